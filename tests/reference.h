// The program's rules written a second time, plainly, over whole strings: how standard input
// is cut into reads and read as numbers, keys and lines, what the text copy makes of a file,
// and the exact bytes of the fixed screens and files. The unit tests, the end-to-end tests,
// the soak's model and the fuzzers all check the program against this one reference.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace reference {

// The start script that install writes, as stored.
inline const std::string kOurStartScript = "qurboot.exe %1\r\ncall lss%1.bat %1\r\n";

// A node as the game leaves it: its own start script and its module list.
inline const std::string kHostStartScript = "@echo off\r\ncall lss%1.bat %1\r\n";
inline const std::string kModuleList = "IGMS\\ONE.EXE First\r\nIGMS\\TWO.EXE Second\r\n";

// The file error message as it reaches standard output.
inline const std::string kFileErrorScreen = "Error opening file! READ QURERROR.TXT!\r\n\r\n";

// The banner's notice row for each state of the directory.
inline const std::string kNoticeUnknown = "IGM rotation setup for multi-node boards";
inline const std::string kNoticeNoSettings =
    "No QUR.CFG: any choice ends in an error (QURERROR.TXT)";
inline const std::string kNoticeInstalled = "Installed: each node runs qurboot.exe first";
inline const std::string kNoticeNoCompanion = "Installed, but qurboot.exe is not in this directory";
inline const std::string kNoticeStrayBackups =
    "Backups here, but START.BAT is not the installed one";
inline const std::string kNoticeNoModuleList =
    "No 3RDPARTY.DAT here: is this the game's directory?";
inline const std::string kNoticeNotInstalled = "Not installed: choose 2 to install";

// The notice for a directory that holds these files (names in any case, with their bytes).
inline std::string notice_for(const std::map<std::string, std::string>& files) {
    auto find = [&](const std::string& name) -> const std::string* {
        for (const auto& [file, bytes] : files) {
            if (file.size() != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < name.size(); ++i) {
                same = same && toupper(static_cast<unsigned char>(file[i])) ==
                                   toupper(static_cast<unsigned char>(name[i]));
            }
            if (same) return &bytes;
        }
        return nullptr;
    };
    if (!find("QUR.CFG")) return kNoticeNoSettings;
    const std::string* start = find("START.BAT");
    if (start && *start == kOurStartScript) {
        return find("QURBOOT.EXE") ? kNoticeInstalled : kNoticeNoCompanion;
    }
    if (find("OLDSTART.BAT") || find("QURPARTY.DAT")) return kNoticeStrayBackups;
    if (!find("3RDPARTY.DAT")) return kNoticeNoModuleList;
    return kNoticeNotInstalled;
}

// The text with every line feed as carriage return and line feed, as the console writes it.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// A settings record built by hand: 94 bytes, words low byte first. Every carried word is
// nonzero and asymmetric, so that a lost or swapped byte shows.
struct Settings {
    uint16_t carried_1 = 0x1234;
    uint16_t carried_2 = 0xBEEF;
    uint16_t carried_3 = 0x00FF;
    int16_t day_delay = 3;
    uint16_t carried_4 = 0x8001;
    int16_t igm_amount = 4;
    int16_t random_circulation = 1;
    std::string start_command = "lord.exe /n%1";
    std::string command_tail;  // bytes after the command's zero byte
};

// The record's 94 bytes, before any line-end change.
inline std::string record_bytes(const Settings& s) {
    std::string r;
    for (uint16_t w :
         {s.carried_1, s.carried_2, s.carried_3, static_cast<uint16_t>(s.day_delay), s.carried_4,
          static_cast<uint16_t>(s.igm_amount), static_cast<uint16_t>(s.random_circulation)}) {
        r.push_back(static_cast<char>(w & 0xFF));
        r.push_back(static_cast<char>(w >> 8));
    }
    std::string text = s.start_command;
    text.push_back('\0');
    text += s.command_tail;
    text.resize(80, '\0');
    return r + text;
}

// The record as QUR.CFG holds it.
inline std::string stored_form(const Settings& s) {
    return crlf(record_bytes(s));
}

// One pass of the settings editor up to its prompt, as bytes on standard output. command is
// the startup command's text, up to its zero byte and at most 80 bytes.
inline std::string editor_screen(int16_t day_delay, int16_t igm_amount, const std::string& command,
                                 int16_t random_circulation) {
    return crlf("\x1b[32m\n\n\n\n\n\t(\x1b[33mD\x1b[32m)ay Delay\t\t" + std::to_string(day_delay) +
                "\n\t(\x1b[33mI\x1b[32m)GM Amount\t\t" + std::to_string(igm_amount) +
                "\n\t(\x1b[33mL\x1b[32m)ord Startup Command\t" + command +
                "\n\t(\x1b[33mR\x1b[32m)andom Circulation\t" +
                (random_circulation == 1 ? "YES" : "NO") + "\n\t(\x1b[33mQ\x1b[32m)uit\n") +
           "Enter your choice: ";
}

// The master copy that the text copy makes of a file: cut at the first Ctrl-Z, every carriage
// return dropped, every line feed written as carriage return and line feed.
inline std::string text_copy(const std::string& source) {
    std::string out;
    for (char c : source.substr(0, source.find('\x1a'))) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Standard input as the program takes it: reads of one line, at most 512 bytes, carriage
// returns dropped, nothing from a Ctrl-Z on. A read left empty by that is no read at all.
inline std::vector<std::string> cut_into_reads(const std::string& data) {
    std::vector<std::string> reads;
    size_t start = 0;
    while (start < data.size()) {
        size_t lf = data.find('\n', start);
        size_t end = std::min(lf == std::string::npos ? data.size() : lf + 1, start + 512);
        std::string read = data.substr(start, end - start);
        size_t z = read.find('\x1a');
        std::string kept;
        for (char c : read.substr(0, z)) {
            if (c != '\r') kept += c;
        }
        if (!kept.empty()) reads.push_back(kept);
        if (z != std::string::npos) break;
        start = end;
    }
    return reads;
}

enum class Outcome { kValue, kNoValue, kEnded };

// The two keyboard inputs over one queue of reads: tokens (numbers and keys) and lines each
// keep what is left of their last read.
struct Input {
    std::vector<std::string> reads;
    size_t next = 0;
    struct Side {
        std::string data;
        size_t pos = 0;
    };
    Side tokens;
    Side lines;

    static bool blank(int c) {
        return c > 0 && strchr(" \t\n\v\f\r", c) != nullptr;
    }
    // The digits of every base, in order of value.
    static int digit(int c, int base) {
        static const char kDigits[] = "0123456789abcdef";
        const char* at = c > 0 ? strchr(kDigits, tolower(c)) : nullptr;
        return at != nullptr && at - kDigits < base ? static_cast<int>(at - kDigits) : -1;
    }
    int peek(Side& in) {
        if (in.pos == in.data.size()) {
            if (next == reads.size()) return -1;
            in.data = reads[next++];
            in.pos = 0;
        }
        return static_cast<unsigned char>(in.data[in.pos]);
    }
    // How a number's first characters set its base, tried in turn: "0x" or "0X" for hex, a
    // leading 0 for octal, else decimal. A 0 that no digit of its base follows is the number 0.
    struct Radix {
        const char* prefix;
        int base;
    };
    static constexpr Radix kRadixes[] = {{"0x", 16}, {"0X", 16}, {"0", 8}, {"", 10}};

    // Takes the longest prefix of kRadixes that the input holds. Returns its base.
    int radix() {
        size_t taken = 0;
        for (const Radix& r : kRadixes) {
            size_t length = strlen(r.prefix);
            if (taken > length) continue;
            while (taken < length && peek(tokens) == static_cast<unsigned char>(r.prefix[taken])) {
                ++tokens.pos;
                ++taken;
            }
            if (taken == length) return r.base;
        }
        return 10;
    }
    // A number after blanks, by the rules above; the value is kept modulo 2^16, as a 16-bit
    // word. A failed one drops the rest of its line.
    Outcome number(int16_t* value) {
        int c;
        while (blank(c = peek(tokens))) ++tokens.pos;
        if (c < 0) return Outcome::kEnded;
        bool negative = c == '-';
        if (c == '-' || c == '+') ++tokens.pos;
        bool zero_taken = peek(tokens) == '0';
        int base = radix();
        if (zero_taken && base == 8 && digit(peek(tokens), 8) < 0) {
            *value = 0;
            return Outcome::kValue;
        }
        c = peek(tokens);
        if (c < 0) return Outcome::kEnded;
        if (digit(c, base) < 0) {
            for (; (c = peek(tokens)) >= 0; ++tokens.pos) {
                if (c == '\n') {
                    ++tokens.pos;
                    return Outcome::kNoValue;
                }
            }
            return Outcome::kEnded;
        }
        unsigned word = 0;
        for (int d; (d = digit(peek(tokens), base)) >= 0; ++tokens.pos) {
            word = (word * static_cast<unsigned>(base) + static_cast<unsigned>(d)) % 65536;
        }
        if (negative) word = (65536 - word) % 65536;
        *value = static_cast<int16_t>(static_cast<uint16_t>(word));
        return Outcome::kValue;
    }
    Outcome key(char* k) {
        int c;
        while (blank(c = peek(tokens))) ++tokens.pos;
        if (c < 0) return Outcome::kEnded;
        ++tokens.pos;
        *k = static_cast<char>(c);
        return Outcome::kValue;
    }
    // A line into an 80-byte field: its first 79 bytes and a zero; the bytes behind stay.
    Outcome line(uint8_t* field) {
        if (peek(lines) < 0) return Outcome::kEnded;
        std::string text;
        for (int c; (c = peek(lines)) >= 0;) {
            ++lines.pos;
            if (c == '\n') break;
            if (text.size() < 79) text += static_cast<char>(c);
        }
        memcpy(field, text.data(), text.size());
        field[text.size()] = 0;
        return Outcome::kValue;
    }
};

}  // namespace reference
