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
// per line. The structs are large (a block each): the copy keeps its pair in static storage.
// DOS moves at most 64 KiB a call and has one 64 KiB segment for everything, stack included.
#if defined(QURSETUP_DOS)
constexpr size_t kTextBlockSize = 8 * 1024;
#else
constexpr size_t kTextBlockSize = 256 * 1024;
#endif

// A piece of text: at most 79 characters of one line, up to and including its line feed, in
// an 80-byte buffer. The buffer is always copied whole, so that the copy costs the same for
// every piece; only the count says how much of it is the piece.
constexpr size_t kPieceSize = 80;
constexpr size_t kPieceMax = kPieceSize - 1;

struct TextReader {
    int handle;
    bool ended;   // the end of the file or a Ctrl-Z has been reached
    bool failed;  // a read reported an error
    size_t pos;   // the next raw byte of block
    size_t len;
    uint8_t block[kTextBlockSize];
};

struct TextWriter {
    int handle;
    bool failed;  // a write failed; later writes are dropped
    size_t len;
    size_t written;  // bytes written to the file so far
    size_t synced;   // bytes of it when its background sync was last asked for
    uint8_t block[kTextBlockSize];
};

void text_reader_init(TextReader* reader, int handle);
void text_writer_init(TextWriter* writer, int handle);

// Reads the next piece of text into piece, every carriage return dropped: the characters up
// to and including the next line feed, at most 79 of them. A Ctrl-Z ends the data for good.
// Returns the count, 0 at the end of the data or on a read error (see failed).
size_t read_text_piece(TextReader* reader, char (&piece)[kPieceSize]);

// Writes out what the writer holds. Returns false once any write has failed.
bool flush_text(TextWriter* writer);

// Copies the reader's text to the writer piece by piece, each through one 80-byte buffer,
// until the data ends or a write fails. Returns false when any read or write failed.
bool copy_text_pieces(TextReader* reader, TextWriter* writer);
