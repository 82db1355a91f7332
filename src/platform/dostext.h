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

// Text files read and written through large blocks, so that neither side costs a system call
// per line. The structs are large (a block each) and live on the caller's stack.
constexpr size_t kTextBlockSize = 64 * 1024;

struct TextReader {
    int handle;
    bool ended;   // the end of the file or a Ctrl-Z has been reached
    bool failed;  // a read reported an error
    size_t pos;
    size_t len;
    uint8_t block[kTextBlockSize];
};

struct TextWriter {
    int handle;
    bool failed;  // a write failed; later writes are dropped
    size_t len;
    uint8_t block[kTextBlockSize];
};

void text_reader_init(TextReader* reader, int handle);
void text_writer_init(TextWriter* writer, int handle);

// Reads the next piece of text: the bytes up to and including the next line feed, at most cap
// of them. Returns the count, 0 at the end of the data or on a read error (see failed).
size_t read_text_piece(TextReader* reader, char* piece, size_t cap);

// Adds n bytes (n at most kTextBlockSize / 2) to the file, each line feed as carriage return
// and line feed. Returns false once any write has failed.
bool write_text(TextWriter* writer, const char* bytes, size_t n);

// Writes out what the writer holds. Returns false once any write has failed.
bool flush_text(TextWriter* writer);
