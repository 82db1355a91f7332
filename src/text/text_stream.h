// Text files read and written through large blocks, so that neither side costs a system call
// per line, and the copy that drives them: the source's text, block by block, into the
// destination, by the rules of dos_text.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/failure.h"

// The size of the source's block: each is read with one call, and its text written with one.
// The destination's block is twice as large, since every byte may be a line feed. The build
// chooses it for its host (QURSETUP_TEXT_BLOCK_KIB): DOS moves at most 64 KiB a call and has
// one 64 KiB segment for everything, stack included, so 8 there. Elsewhere the two stay small
// enough for the caches nearest a core, where the scan then finds them: 128.
constexpr size_t kTextBlockSize = QURSETUP_TEXT_BLOCK_KIB * 1024;

// The build may choose the copy's one-pass loop of string instructions
// (QURSETUP_TEXT_STRING_LOOP) for a 386 without a vector unit: the DOS build does, where a
// scan with the C library's memchr would be a byte loop three times over each block.

// Copies the text of the open file source to the open file destination, from where each
// stands: carriage returns are dropped, a Ctrl-Z ends the source, and every line feed is
// written as carriage return and line feed. The copy holds one block at a time and stops at
// the end of the source or at a read error; after a failed write it writes nothing more.
// Returns false when any read or write failed, with the cause in failure. One copy runs at a
// time: its two blocks are static.
bool copy_text(int source, int destination, Failure& failure);

// The block's encoders behind copy_text, each a pure function for the tests: the n raw bytes
// at in are stored at out with every carriage return dropped and every line feed as carriage
// return and line feed, up to the first Ctrl-Z, which sets *ended. Each returns the count
// stored, at most 2 * n. encode_text_block takes the fastest that the processor has, and may
// change the bytes at in.
size_t encode_text_block(uint8_t* in, size_t n, uint8_t* out, bool* ended);
#if defined(__SSE2__)
// The SSE2 scan, which every x86-64 processor has.
size_t encode_text_lanes(const uint8_t* in, size_t n, uint8_t* out, bool* ended);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// x86-64 processors with AVX-512 (VBMI2) and BMI2 build whole windows of line feeds without a
// branch per line. encode_text_wide may run only where encode_text_wide_available says so.
#define QURSETUP_WIDE_SCAN 1
bool encode_text_wide_available();
size_t encode_text_wide(const uint8_t* in, size_t n, uint8_t* out, bool* ended);
#endif
