// The keyboard inputs: a buffer of typed bytes with the readers that take numbers, keys and
// lines from it. The console keeps two of them on standard input, one for numbers and keys
// and one for lines; the source of the bytes is a function, so the readers run on any text.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kInputBufferSize = 512;

// Fills buf with the next bytes of input, at most cap; returns the count, 0 at the end of
// input. One call delivers at most one line.
using RefillFn = size_t (*)(uint8_t* buf, size_t cap);

struct InputBuffer {
    RefillFn refill;
    uint8_t data[kInputBufferSize];
    size_t pos;
    size_t len;
};

enum class ReadOutcome {
    kValue,    // a value was read and stored
    kNoValue,  // the input held no such value; the rest of its line has been dropped
    kEnded,    // the input ended; nothing was stored
};

// Whether the byte is a blank: tab, line feed, vertical tab, form feed, carriage return, space.
bool is_blank(int c);

// Reads a signed 16-bit number after any blanks (blank lines included): an optional sign, then
// hexadecimal after 0x or 0X, octal after a leading 0, decimal otherwise. The value wraps
// modulo 2^32 as it is built, and its low 16 bits are stored. The first byte after the digits
// stays unread.
ReadOutcome scan_number(InputBuffer* in, int16_t* dest);

// Reads the first byte after any blanks, whatever it is. The rest of its line stays unread.
ReadOutcome scan_key(InputBuffer* in, char* dest);

// Reads one line into field, without its line feed, followed by a zero byte. A line longer
// than capacity - 1 keeps its first capacity - 1 bytes; the rest of the line is dropped. The
// bytes behind the zero keep what they held. At the end of input before the first byte of a
// line, the field is left alone and kEnded is returned.
ReadOutcome scan_line(InputBuffer* in, char* field, size_t capacity);
