/*
 * Converts between stored DOS text and plain line feeds, and buffers both directions in blocks. A
 * reader decodes each block in place as it is filled, then hands out pieces from it; a writer
 * encodes into its block and writes it out when the next text might not fit. Errors stay recorded
 * in the structs, and the last block reaches the file only through a final flush_text.
 */
#include "platform/dostext.h"

#include <algorithm>
#include <cstring>

#include "platform/host.h"

// Both directions work in runs between the bytes that change, found with memchr, since a
// module list may be hundreds of megabytes long.

size_t dos_text_encode(const uint8_t* in, size_t n, uint8_t* out) {
    // The three bytes "a", line feed, "b" become four; input of line feeds alone doubles, which is
    // why out needs 2 * n bytes.
    size_t count = 0;
    while (n > 0) {
        const void* lf = memchr(in, kLineFeed, n);
        size_t run = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - in) : n;
        memcpy(out + count, in, run);
        count += run;
        if (!lf) break;
        out[count++] = kCarriageReturn;
        out[count++] = kLineFeed;
        in += run + 1;
        n -= run + 1;
    }
    return count;
}

size_t dos_text_decode(const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    // Cut at the Ctrl-Z first, so that nothing behind it is decoded. *ended is only ever set here,
    // never cleared: the caller must initialize it.
    if (const void* z = memchr(in, kCtrlZ, n)) {
        n = static_cast<size_t>(static_cast<const uint8_t*>(z) - in);
        *ended = true;
    }
    size_t count = 0;
    while (n > 0) {
        const void* cr = memchr(in, kCarriageReturn, n);
        size_t run = cr ? static_cast<size_t>(static_cast<const uint8_t*>(cr) - in) : n;
        // When decoding in place, nothing moves until a carriage return has been dropped; from
        // then on the ranges may overlap, hence memmove.
        if (out + count != in) memmove(out + count, in, run);  // out may be in itself
        count += run;
        if (!cr) break;
        in += run + 1;
        n -= run + 1;
    }
    return count;
}

void text_reader_init(TextReader* reader, int handle) {
    reader->handle = handle;
    reader->ended = false;
    reader->failed = false;
    reader->pos = 0;
    reader->len = 0;
}

void text_writer_init(TextWriter* writer, int handle) {
    writer->handle = handle;
    writer->failed = false;
    writer->len = 0;
}

namespace {

// Refills an empty reader. Returns false at the end of the data or on an error.
bool fill_block(TextReader* reader) {
    // A loop, because a block of nothing but carriage returns decodes to no bytes and the next one
    // must be read. Bytes decoded before a Ctrl-Z are still delivered, since ended is looked at
    // only once the block is empty.
    while (reader->pos == reader->len) {
        if (reader->ended || reader->failed) return false;
        long got = host_read(reader->handle, reader->block, kTextBlockSize);
        if (got <= 0) {
            reader->failed = got < 0;
            reader->ended = got == 0;
            return false;
        }
        reader->pos = 0;
        reader->len =
            dos_text_decode(reader->block, static_cast<size_t>(got), reader->block, &reader->ended);
    }
    return true;
}

}  // namespace

// A piece may span two blocks, and a line longer than cap comes in several. No zero byte is added.
size_t read_text_piece(TextReader* reader, char* piece, size_t cap) {
    size_t n = 0;
    while (n < cap && fill_block(reader)) {
        const uint8_t* start = reader->block + reader->pos;
        size_t avail = std::min(reader->len - reader->pos, cap - n);
        const void* lf = memchr(start, kLineFeed, avail);
        size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) + 1 : avail;
        memcpy(piece + n, start, take);
        n += take;
        reader->pos += take;
        if (lf) break;
    }
    return n;
}

bool write_text(TextWriter* writer, const char* bytes, size_t n) {
    // Room is made for the worst case, every byte a line feed. A single call may therefore pass at
    // most half a block.
    if (writer->len + 2 * n > kTextBlockSize) flush_text(writer);
    writer->len +=
        dos_text_encode(reinterpret_cast<const uint8_t*>(bytes), n, writer->block + writer->len);
    return !writer->failed;
}

bool flush_text(TextWriter* writer) {
    if (writer->len > 0 && !writer->failed) {
        writer->failed = !host_write(writer->handle, writer->block, writer->len);
    }
    // Emptied even after a failure, so that later text still fits the block while it is being
    // dropped.
    writer->len = 0;
    return !writer->failed;
}
