#include "text/text_stream.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host.h"
#include "text/dos_text.h"

namespace {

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

// The copy's two blocks live here rather than on the stack: they are large, and a host's stack
// may be small (Windows gives 1 MiB). One copy runs at a time.
TextReader g_reader;
TextWriter g_writer;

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
    writer->written = 0;
    writer->synced = 0;
}

// How much more is written before the host is told again that it may put the file on the
// disk, so that the final flush before the copy gets its name finds little left to do.
constexpr size_t kWritebackStep = 8 * 1024 * 1024;

// Refills an empty reader with raw bytes. Returns false at the end of the data or on an error.
bool fill_block(TextReader* reader) {
    if (reader->ended || reader->failed) return false;
    long got = host_read(reader->handle, reader->block, kTextBlockSize);
    if (got <= 0) {
        reader->failed = got < 0;
        reader->ended = got == 0;
        return false;
    }
    reader->pos = 0;
    reader->len = static_cast<size_t>(got);
    return true;
}

// The first byte of the kPieceSize at p that the text rules act on (line feed, carriage
// return, Ctrl-Z), or kPieceSize when there is none.
size_t first_special(const uint8_t* p) {
#if defined(__SSE2__)
    static_assert(kPieceSize == 80, "five 16-byte lanes");
    // All five lanes at once, with one branch at the end: a line's end is anywhere in it.
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
    const __m128i z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
    auto lane = [&](unsigned i) -> uint64_t {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                   _mm_cmpeq_epi8(v, z));
        return static_cast<uint16_t>(_mm_movemask_epi8(hit));
    };
    uint64_t low = lane(0) | lane(1) << 16 | lane(2) << 32 | lane(3) << 48;
    if (low != 0) return static_cast<size_t>(__builtin_ctzll(low));
    return 64 + static_cast<size_t>(__builtin_ctzll(lane(4) | 0x10000));
#else
    // The plain loop: the 32-bit x86 builds may meet a processor without SSE2, and ARM keeps
    // it too, since a NEON scan has not been timed on a real board (qemu's timings are not).
    for (size_t i = 0; i < kPieceSize; ++i) {
        if (p[i] == kLineFeed || p[i] == kCarriageReturn || p[i] == kCtrlZ) return i;
    }
    return kPieceSize;
#endif
}

// The common pieces, cut from a window of kPieceSize raw bytes with one scan: a plain run of
// 79 characters, or a line ended by a line feed or by carriage return and line feed. Returns
// the count, or 0 when the window needs the byte-by-byte way (a lone carriage return, a
// Ctrl-Z).
inline size_t cut_piece_fast(TextReader* reader, char (&piece)[kPieceSize]) {
    const uint8_t* p = reader->block + reader->pos;
    size_t k = first_special(p);
    memcpy(piece, p, kPieceSize);
    if (k >= kPieceMax) {
        reader->pos += kPieceMax;
        return kPieceMax;
    }
    if (p[k] == kLineFeed) {
        reader->pos += k + 1;
        return k + 1;
    }
    if (p[k] == kCarriageReturn && p[k + 1] == kLineFeed) {
        piece[k] = static_cast<char>(kLineFeed);
        reader->pos += k + 2;
        return k + 1;
    }
    return 0;
}

// The piece loop's two steps, inlined into the copy: a call per piece would cost more than
// the piece itself.
inline size_t next_piece(TextReader* reader, char (&piece)[kPieceSize]) {
    if (reader->len - reader->pos >= kPieceSize) {
        if (size_t n = cut_piece_fast(reader, piece)) return n;
    }
    size_t n = 0;
    while (n < kPieceMax) {
        if (reader->pos == reader->len && !fill_block(reader)) break;
        uint8_t c = reader->block[reader->pos];
        if (c == kCtrlZ) {
            // Nothing from here on is text: every later read finds the end.
            reader->ended = true;
            reader->pos = reader->len;
            break;
        }
        ++reader->pos;
        if (c == kCarriageReturn) continue;
        piece[n++] = static_cast<char>(c);
        if (c == kLineFeed) break;
    }
    return n;
}

// Writes out what the writer holds. Returns false once any write has failed: the first
// failure sticks, and later writes are dropped.
bool flush_text(TextWriter* writer) {
    if (writer->len > 0 && !writer->failed) {
        writer->failed = !host_write(writer->handle, writer->block, writer->len);
        writer->written += writer->len;
        if (writer->written - writer->synced >= kWritebackStep) {
            host_sync_in_background(writer->handle);
            writer->synced = writer->written;
        }
    }
    writer->len = 0;
    return !writer->failed;
}

inline bool put_piece(TextWriter* writer, const char (&piece)[kPieceSize], size_t n) {
    if (writer->len + kPieceSize + 1 > kTextBlockSize) flush_text(writer);
    uint8_t* out = writer->block + writer->len;
    memcpy(out, piece, kPieceSize);
    if (n > 0 && piece[n - 1] == static_cast<char>(kLineFeed)) {
        out[n - 1] = kCarriageReturn;
        out[n] = kLineFeed;
        ++n;
    }
    writer->len += n;
    return !writer->failed;
}

// Copies the reader's text to the writer piece by piece, each through one 80-byte buffer,
// until the data ends or a write fails. Returns false when any read or write failed.
bool copy_pieces(TextReader* reader, TextWriter* writer) {
    // The piece carries its length, so a zero byte in the source is copied like any other.
    char piece[kPieceSize];
    while (size_t n = next_piece(reader, piece)) {
        if (!put_piece(writer, piece, n)) break;
    }
    return flush_text(writer) && !reader->failed;
}

}  // namespace

bool copy_text(int source, int destination) {
    text_reader_init(&g_reader, source);
    text_writer_init(&g_writer, destination);
    return copy_pieces(&g_reader, &g_writer);
}
