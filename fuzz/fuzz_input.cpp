// Fuzzes the number, key and line readers against plain reference readers that work on the
// whole input at once, so the way the input is cut into reads must not matter.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/input.h"
#include "platform/dostext.h"

namespace {

// The input as the console's refills deliver it: one line (at most 512 bytes) a read, with
// carriage returns dropped and a Ctrl-Z ending it.
std::vector<std::string> g_reads;
size_t g_next_read = 0;

size_t scripted_refill(uint8_t* buf, size_t cap) {
    while (g_next_read < g_reads.size()) {
        const std::string& read = g_reads[g_next_read++];
        size_t n = std::min(cap, read.size());
        memcpy(buf, read.data(), n);
        if (n > 0) return n;
    }
    return 0;
}

// Cuts data into reads and returns the text both readers see in all.
std::string cut_into_reads(const std::string& data) {
    g_reads.clear();
    g_next_read = 0;
    std::string text;
    bool ended = false;
    size_t start = 0;
    while (start < data.size() && !ended) {
        size_t lf = data.find('\n', start);
        size_t end = std::min(lf == std::string::npos ? data.size() : lf + 1, start + 512);
        std::string read = data.substr(start, end - start);
        read.resize(dos_text_decode(reinterpret_cast<const uint8_t*>(read.data()), read.size(),
                                    reinterpret_cast<uint8_t*>(read.data()), &ended));
        g_reads.push_back(read);
        text += read;
        start = end;
    }
    return text;
}

// The reference: the same rules, read off one string.
struct Reference {
    std::string s;
    size_t p = 0;

    bool at_end() const {
        return p >= s.size();
    }
    bool blank(char c) const {
        return c == ' ' || (c >= 9 && c <= 13);
    }
    int digit(size_t at, int base) const {
        if (at >= s.size()) return -1;
        char c = s[at];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
        return v < base ? v : -1;
    }
    std::string drop_line() {
        size_t lf = s.find('\n', p);
        if (lf == std::string::npos) {
            p = s.size();
            return "end";
        }
        p = lf + 1;
        return "none";
    }
    std::string number() {
        while (!at_end() && blank(s[p])) ++p;
        if (at_end()) return "end";
        bool negative = s[p] == '-';
        if (s[p] == '-' || s[p] == '+') ++p;
        int base = 10;
        if (p < s.size() && s[p] == '0') {
            ++p;
            if (p < s.size() && (s[p] == 'x' || s[p] == 'X')) {
                ++p;
                base = 16;
            } else if (digit(p, 8) >= 0) {
                base = 8;
            } else {
                return "0";
            }
        }
        if (at_end()) return "end";
        if (digit(p, base) < 0) return drop_line();
        uint32_t value = 0;
        while (digit(p, base) >= 0)
            value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit(p++, base));
        if (negative) value = ~value + 1;
        return std::to_string(static_cast<int16_t>(value & 0xFFFF));
    }
    std::string key() {
        while (!at_end() && blank(s[p])) ++p;
        if (at_end()) return "end";
        return std::string(1, s[p++]);
    }
};

std::string read_with_program(InputBuffer* in, bool want_number) {
    if (want_number) {
        int16_t value = 12345;
        ReadOutcome outcome = scan_number(in, &value);
        if (outcome == ReadOutcome::kValue) return std::to_string(value);
        if (value != 12345) __builtin_trap();  // stored without a value
        return outcome == ReadOutcome::kEnded ? "end" : "none";
    }
    char key = '#';
    return scan_key(in, &key) == ReadOutcome::kEnded ? "end" : std::string(1, key);
}

void check_lines(const std::string& data, const std::string& text) {
    cut_into_reads(data);
    InputBuffer in = {scripted_refill, {}, 0, 0};
    size_t p = 0;
    for (;;) {
        char field[80];
        memset(field, 'x', sizeof field);
        ReadOutcome outcome = scan_line(&in, field, sizeof field);
        if (p >= text.size()) {
            if (outcome != ReadOutcome::kEnded) __builtin_trap();
            return;
        }
        size_t lf = text.find('\n', p);
        std::string line = text.substr(p, lf == std::string::npos ? std::string::npos : lf - p);
        p = lf == std::string::npos ? text.size() : lf + 1;
        line.resize(std::min<size_t>(line.size(), 79));
        if (outcome != ReadOutcome::kValue || memcmp(field, line.data(), line.size()) != 0 ||
            field[line.size()] != '\0') {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t choices = data[0];  // which reads come as numbers and which as keys
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    Reference reference{cut_into_reads(input)};
    InputBuffer in = {scripted_refill, {}, 0, 0};
    for (int i = 0; i < 64; ++i) {
        bool want_number = ((choices >> (i % 8)) & 1) != 0;
        std::string expected = want_number ? reference.number() : reference.key();
        std::string got = read_with_program(&in, want_number);
        if (got != expected) __builtin_trap();
        if (got == "end") break;
    }
    check_lines(input, reference.s);
    return 0;
}
