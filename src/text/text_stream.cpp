#include "text/text_stream.h"

#if defined(QURSETUP_WIDE_SCAN)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host.h"
#include "text/dos_text.h"

namespace {

struct TextReader {
    int handle;
    bool ended;   // the end of the file or a Ctrl-Z has been reached
    bool failed;  // a read reported an error
    alignas(64) uint8_t block[kTextBlockSize];
};

struct TextWriter {
    int handle;
    bool failed;  // a write failed; later writes are dropped
    size_t len;
    size_t written;  // bytes written to the file so far
    size_t synced;   // bytes of it when its background sync was last asked for
    // Every byte of a block may be a line feed, which doubles it.
    alignas(64) uint8_t block[2 * kTextBlockSize];
};

// The copy's two blocks live here rather than on the stack: they are large, and a host's stack
// may be small (Windows gives 1 MiB). One copy runs at a time.
TextReader g_reader;
TextWriter g_writer;

void text_reader_init(TextReader* reader, int handle) {
    reader->handle = handle;
    reader->ended = false;
    reader->failed = false;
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

// Reads the next block of raw bytes. Returns the count, 0 at the end of the data, after a
// Ctrl-Z or on an error.
size_t read_block(TextReader* reader, Failure& failure) {
    if (reader->ended || reader->failed) return 0;
    long got = host_read(reader->handle, reader->block, kTextBlockSize, failure);
    if (got <= 0) {
        reader->failed = got < 0;
        reader->ended = got == 0;
        return 0;
    }
    return static_cast<size_t>(got);
}

#if defined(__SSE2__)
// The last bytes of a block, one by one.
uint8_t* encode_bytes(const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = in[i];
        if (c == kCtrlZ) {
            *ended = true;
            break;
        }
        if (c == kCarriageReturn) continue;
        if (c == kLineFeed) *out++ = kCarriageReturn;
        *out++ = c;
    }
    return out;
}

// The scan's window: four 16-byte lanes.
constexpr size_t kScanLane = 64;

// One window of the scan at in + *i: it is stored whole at *out, then both move on past its
// first line feed or carriage return only, or past the window when it has none. A window never
// stores past twice what has been taken, since each byte taken gives at most two. Returns
// false at a Ctrl-Z, where both stay.
inline bool scan_window(const uint8_t* in, size_t* i, uint8_t** out) {
    const uint8_t* p = in + *i;
    const __m128i* lanes = reinterpret_cast<const __m128i*>(p);
    const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
    const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
    const __m128i z = _mm_set1_epi8(static_cast<char>(kCtrlZ));
    uint64_t bits = 0;
    for (unsigned j = 0; j < 4; ++j) {
        __m128i v = _mm_loadu_si128(lanes + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(*out) + j, v);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                   _mm_cmpeq_epi8(v, z));
        bits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << 16 * j;
    }
    if (bits == 0) {
        *i += kScanLane;
        *out += kScanLane;
        return true;
    }
    size_t k = static_cast<size_t>(__builtin_ctzll(bits));
    *out += k;
    *i += k;
    if (p[k] == kCtrlZ) return false;
    ++*i;
    if (p[k] == kLineFeed) {
        (*out)[0] = kCarriageReturn;
        (*out)[1] = kLineFeed;
        *out += 2;
    }
    return true;
}
#endif

}  // namespace

#if defined(__SSE2__)
size_t encode_text_lanes(const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    uint8_t* start = out;
    size_t i = 0;
    while (i + kScanLane <= n) {
        if (!scan_window(in, &i, &out)) break;
    }
    return static_cast<size_t>(encode_bytes(in + i, n - i, out, ended) - start);
}
#endif

#if defined(QURSETUP_WIDE_SCAN)
namespace {

// The CR LF that goes where one line feed stood, for the 32 bytes at the low end of v whose
// line feeds are the bits of lf: stored whole at out, which moves on past them.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt")]] inline void expand_half(__m512i v,
                                                                                    uint64_t lf,
                                                                                    uint8_t** out) {
    // Each byte of the output is a bit of where: 1 takes the next byte of v, 0 is a carriage
    // return. Every byte gives two bits, its own at the even place and a line feed's second
    // at the odd one; the odd places of the other bytes are then squeezed out.
    constexpr uint64_t kEven = 0x5555555555555555;
    constexpr uint64_t kOdd = ~kEven;
    uint64_t second = _pdep_u64(lf, kOdd);
    uint64_t where = _pext_u64(_pdep_u64(~lf & 0xFFFFFFFF, kEven) | second, kEven | second);
    __m512i crs = _mm512_set1_epi8(static_cast<char>(kCarriageReturn));
    _mm512_storeu_si512(*out, _mm512_mask_expand_epi8(crs, where, v));
    *out += 32 + static_cast<size_t>(_mm_popcnt_u64(lf));
}

}  // namespace

bool encode_text_wide_available() {
    // Asked of the processor itself, and only when a copy runs: the compiler's own check
    // would ask at every start of the program, where each question may be a trip to the
    // hypervisor of a virtual machine.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    constexpr unsigned kPopcnt = 1u << 23, kOsSaves = 1u << 27;
    if ((c & (kPopcnt | kOsSaves)) != (kPopcnt | kOsSaves)) return false;
    // The system must keep the vector registers, AVX-512's among them, across task switches.
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned kAvx512State = 0xE6;
    if ((low & kAvx512State) != kAvx512State) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    constexpr unsigned kBmi2 = 1u << 8, kAvx512F = 1u << 16, kAvx512Bw = 1u << 30;
    constexpr unsigned kVbmi2 = 1u << 6;
    return (b & (kBmi2 | kAvx512F | kAvx512Bw)) == (kBmi2 | kAvx512F | kAvx512Bw) &&
           (c & kVbmi2) != 0;
}

[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi2,popcnt")]] size_t encode_text_wide(
    const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    // The two common windows take no branch per line: one of line feeds alone, whose output
    // is built with one expanding move per half, and one of DOS text, each carriage return
    // right before its line feed, which is the output already. Any other takes the lanes' way.
    const __m512i lfs = _mm512_set1_epi8(static_cast<char>(kLineFeed));
    const __m512i crs = _mm512_set1_epi8(static_cast<char>(kCarriageReturn));
    const __m512i zs = _mm512_set1_epi8(static_cast<char>(kCtrlZ));
    uint8_t* start = out;
    size_t i = 0;
    while (i + kScanLane <= n) {
        __m512i v = _mm512_loadu_si512(in + i);
        uint64_t lf = _mm512_cmpeq_epi8_mask(v, lfs);
        uint64_t cr = _mm512_cmpeq_epi8_mask(v, crs);
        uint64_t z = _mm512_cmpeq_epi8_mask(v, zs);
        if ((cr | z) == 0) {
            expand_half(v, lf & 0xFFFFFFFF, &out);
            expand_half(_mm512_maskz_loadu_epi8(0xFFFFFFFF, in + i + 32), lf >> 32, &out);
            i += kScanLane;
        } else if (z == 0 && cr == lf >> 1 && (lf & 1) == 0) {
            _mm512_storeu_si512(out, v);
            out += kScanLane;
            i += kScanLane;
        } else if (!scan_window(in, &i, &out)) {
            break;
        }
    }
    return static_cast<size_t>(encode_bytes(in + i, n - i, out, ended) - start);
}
#endif

#if defined(QURSETUP_TEXT_STRING_LOOP)
namespace {

// A 386 has no vector unit, and a scan with memchr would pass over the block three times: one
// pass, each byte loaded and stored with the string instructions (SI, DI and CX in 16-bit
// code, ESI, EDI and ECX in 32-bit code). The count left is 0 at the end of the block, or
// counts the Ctrl-Z and what follows it.
size_t encode_text_string_ops(const uint8_t* in, size_t n, uint8_t* out, bool* ended) {
    if (n == 0) return 0;
    uint8_t* end = out;
    asm volatile(
        "1:\n\t"
        "lodsb\n\t"
        "cmpb $13, %%al\n\t"
        "je 2f\n\t"
        "cmpb $10, %%al\n\t"
        "je 3f\n\t"
        "cmpb $26, %%al\n\t"
        "je 4f\n\t"
        "stosb\n"
        "2:\n\t"
        "loop 1b\n\t"
        "jmp 4f\n"
        "3:\n\t"
        "movw $0x0A0D, %%ax\n\t"
        "stosw\n\t"
        "loop 1b\n"
        "4:"
        : "+S"(in), "+D"(end), "+c"(n)
        :
        : "eax", "memory", "cc");
    if (n != 0) *ended = true;
    return static_cast<size_t>(end - out);
}

}  // namespace
#endif

size_t encode_text_block(uint8_t* in, size_t n, uint8_t* out, bool* ended) {
#if defined(QURSETUP_WIDE_SCAN)
    static const bool wide = encode_text_wide_available();  // asked once
    if (wide) return encode_text_wide(in, n, out, ended);
#endif
#if defined(__SSE2__)
    return encode_text_lanes(in, n, out, ended);
#elif defined(QURSETUP_TEXT_STRING_LOOP)
    return encode_text_string_ops(in, n, out, ended);
#else
    // The runs between the bytes that change, found with memchr: the carriage returns are
    // taken out in place, then the line feeds are doubled on the way out. The 32-bit x86
    // builds may meet a processor without SSE2, and ARM keeps this too, since a NEON scan has
    // not been timed on a real board (qemu's timings are not).
    n = dos_text_decode(in, n, in, ended);
    return dos_text_encode(in, n, out);
#endif
}

namespace {

// Writes out what the writer holds, with one call. Returns false once any write has failed:
// the first failure sticks, and later writes are dropped.
bool flush_text(TextWriter* writer, Failure& failure) {
    if (writer->len > 0 && !writer->failed) {
        writer->failed = !host_write(writer->handle, writer->block, writer->len, failure);
        writer->written += writer->len;
        if (writer->written - writer->synced >= kWritebackStep) {
            host_sync_in_background(writer->handle);
            writer->synced = writer->written;
        }
    }
    writer->len = 0;
    return !writer->failed;
}

// Copies the reader's text to the writer block by block, each read once and written once,
// until the data ends or a write fails. Returns false when any read or write failed.
bool copy_blocks(TextReader* reader, TextWriter* writer, Failure& failure) {
    // The counts carry the lengths, so a zero byte in the source is copied like any other.
    while (size_t n = read_block(reader, failure)) {
        writer->len = encode_text_block(reader->block, n, writer->block, &reader->ended);
        if (!flush_text(writer, failure)) return false;
    }
    return !reader->failed;
}

}  // namespace

bool copy_text(int source, int destination, Failure& failure) {
    text_reader_init(&g_reader, source);
    text_writer_init(&g_writer, destination);
    return copy_blocks(&g_reader, &g_writer, failure);
}
