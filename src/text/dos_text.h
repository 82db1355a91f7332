// The DOS text-file rules, used for every file the program writes or reads as text and for
// standard input and output alike:
//  - on writing, each line feed is stored as carriage return and line feed, every other byte
//    unchanged; nothing is added at the end;
//  - on reading, every carriage return is dropped and a Ctrl-Z ends the data for good.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kCtrlZ = 26;

// Encodes n bytes into out, which must hold 2 * n bytes. Returns the count stored.
size_t dos_text_encode(const uint8_t* in, size_t n, uint8_t* out);

// Decodes n bytes into out, which may be in itself. Stops at a Ctrl-Z and sets *ended; the
// Ctrl-Z and what follows it are not delivered. Returns the count stored.
size_t dos_text_decode(const uint8_t* in, size_t n, uint8_t* out, bool* ended);
