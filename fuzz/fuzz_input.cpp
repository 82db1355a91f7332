// Fuzzes the number, key and line readers against the plain reference readers, over the same
// reads of standard input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/input.h"
#include "reference.h"

namespace {

// The input as the console's refills deliver it: one line (at most 512 bytes) a read, with
// carriage returns dropped and a Ctrl-Z ending it.
std::vector<std::string> g_reads;
// Goes back to 0 whenever g_reads is replaced; otherwise a new run would start partway through its
// reads.
size_t g_next_read = 0;

// Gives one read per call, and 0 at every call once they are used up. The index moves on even when
// cap cuts a read short, so the cut tail is never delivered.
size_t scripted_refill(uint8_t* buf, size_t cap) {
    if (g_next_read == g_reads.size()) return 0;
    const std::string& read = g_reads[g_next_read++];
    size_t n = std::min(cap, read.size());
    memcpy(buf, read.data(), n);
    return n;
}

// Turns a result into text so that both sides compare as strings. A value is a decimal number or a
// single character, so it can never equal "end" or "none".
std::string shown(reference::Outcome outcome, const std::string& value) {
    if (outcome == reference::Outcome::kValue) return value;
    return outcome == reference::Outcome::kEnded ? "end" : "none";
}

std::string read_with_reference(reference::Input* in, bool want_number) {
    if (want_number) {
        int16_t value = 0;
        reference::Outcome outcome = in->number(&value);
        return shown(outcome, std::to_string(value));
    }
    char key = 0;
    reference::Outcome outcome = in->key(&key);
    return shown(outcome, std::string(1, key));
}

std::string read_with_program(InputBuffer* in, bool want_number) {
    if (want_number) {
        // A marker that shows whether scan_number wrote to value without reporting one. A typed
        // 12345 returns before the check, so it does not trap.
        int16_t value = 12345;
        ReadOutcome outcome = scan_number(in, &value);
        if (outcome == ReadOutcome::kValue) return std::to_string(value);
        if (value != 12345) __builtin_trap();  // stored without a value
        return outcome == ReadOutcome::kEnded ? "end" : "none";
    }
    char key = '#';
    return scan_key(in, &key) == ReadOutcome::kEnded ? "end" : std::string(1, key);
}

void check_lines(const std::vector<std::string>& reads) {
    g_reads = reads;
    g_next_read = 0;
    reference::Input expected;
    expected.reads = reads;
    InputBuffer in = {scripted_refill, {}, 0, 0};
    for (;;) {
        char field[80];
        uint8_t want[80];
        // Both fields start with the same filler, so comparing all 80 bytes also covers what lies
        // behind the text and what the field holds at the end of input.
        memset(field, 'x', sizeof field);
        memset(want, 'x', sizeof want);
        ReadOutcome outcome = scan_line(&in, field, sizeof field);
        reference::Outcome want_outcome = expected.line(want);
        if ((outcome == ReadOutcome::kEnded) != (want_outcome == reference::Outcome::kEnded) ||
            memcmp(field, want, sizeof want) != 0) {
            __builtin_trap();
        }
        if (outcome == ReadOutcome::kEnded) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t choices = data[0];  // which reads come as numbers and which as keys
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> reads = reference::cut_into_reads(input);
    g_reads = reads;
    g_next_read = 0;
    reference::Input expected;
    expected.reads = reads;
    InputBuffer in = {scripted_refill, {}, 0, 0};
    for (int i = 0; i < 64; ++i) {
        // Bit i modulo 8 picks the reader: with choices at 5, calls 0, 2, 8 and 10 read numbers
        // while calls 1 and 3 read keys.
        bool want_number = ((choices >> (i % 8)) & 1) != 0;
        std::string want = read_with_reference(&expected, want_number);
        std::string got = read_with_program(&in, want_number);
        if (got != want) __builtin_trap();
        if (got == "end") break;
    }
    // Starts again from the first read with a fresh buffer, whatever the loop above left unread.
    check_lines(reads);
    return 0;
}
