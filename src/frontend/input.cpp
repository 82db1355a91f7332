/*
 * Takes numbers, single keys and whole lines out of a byte buffer that refills itself. The readers
 * look at the next byte through peek and consume it by advancing pos, so the byte that ends a
 * number is still there for the next read. scan_number and scan_key pass over blanks first,
 * including a line feed left by an earlier read; scan_line does not, and takes such a line feed as
 * an empty line.
 */
#include "frontend/input.h"

namespace {

constexpr int kEnd = -1;

int peek(InputBuffer* in) {
    // Equal pos and len mean the buffer is used up. At the end of input they stay equal, so a
    // later call asks refill again.
    if (in->pos == in->len) {
        size_t got = in->refill(in->data, kInputBufferSize);
        if (got == 0) return kEnd;
        in->pos = 0;
        in->len = got;
    }
    return in->data[in->pos];
}

// Skips blanks, refilling as often as needed; returns the first byte that is not one.
int skip_blanks(InputBuffer* in) {
    int c = peek(in);
    while (is_blank(c)) {
        ++in->pos;
        c = peek(in);
    }
    return c;
}

int digit_value(int c, unsigned base) {
    unsigned value;
    if (c >= '0' && c <= '9') {
        value = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
        value = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
        value = static_cast<unsigned>(c - 'A' + 10);
    } else {
        return -1;
    }
    return value < base ? static_cast<int>(value) : -1;
}

// A failed read gives up the rest of its line, so that the next read waits for a new one
// instead of failing again on the same bytes.
ReadOutcome drop_rest_of_line(InputBuffer* in) {
    for (;;) {
        // The byte that failed is still unread: after "-" and a line feed, only that line feed
        // goes and the next line stays whole.
        int c = peek(in);
        if (c == kEnd) return ReadOutcome::kEnded;
        ++in->pos;
        if (c == '\n') return ReadOutcome::kNoValue;
    }
}

}  // namespace

bool is_blank(int c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

ReadOutcome scan_number(InputBuffer* in, int16_t* dest) {
    int c = skip_blanks(in);
    if (c == kEnd) return ReadOutcome::kEnded;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++in->pos;
    }
    unsigned base = 10;
    if (peek(in) == '0') {
        ++in->pos;
        c = peek(in);
        if (c == 'x' || c == 'X') {
            ++in->pos;
            base = 16;
        } else if (digit_value(c, 8) >= 0) {
            base = 8;
        } else {
            *dest = 0;
            return ReadOutcome::kValue;
        }
    }
    c = peek(in);
    if (c == kEnd) return ReadOutcome::kEnded;
    if (digit_value(c, base) < 0) return drop_rest_of_line(in);
    uint32_t value = 0;
    for (int digit; (digit = digit_value(peek(in), base)) >= 0; ++in->pos) {
        value = value * base + static_cast<uint32_t>(digit);
    }
    // Unsigned negation wraps: -1 becomes 0xFFFFFFFF, whose low 16 bits store as -1, while 40000
    // stores as -25536.
    if (negative) value = 0u - value;
    *dest = static_cast<int16_t>(static_cast<uint16_t>(value));
    return ReadOutcome::kValue;
}

ReadOutcome scan_key(InputBuffer* in, char* dest) {
    int c = skip_blanks(in);
    if (c == kEnd) return ReadOutcome::kEnded;
    ++in->pos;
    *dest = static_cast<char>(c);
    return ReadOutcome::kValue;
}

ReadOutcome scan_line(InputBuffer* in, char* field, size_t capacity) {
    size_t count = 0;
    for (;;) {
        int c = peek(in);
        if (c == kEnd) {
            if (count == 0) return ReadOutcome::kEnded;
            break;
        }
        ++in->pos;
        if (c == '\n') break;
        // One byte stays free for the zero, so capacity must be at least 1.
        if (count + 1 < capacity) field[count++] = static_cast<char>(c);
    }
    field[count] = '\0';
    return ReadOutcome::kValue;
}
