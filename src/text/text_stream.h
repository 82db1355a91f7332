// Text files read and written through large blocks, so that neither side costs a system call
// per line, and the copy that drives them: the source's text, piece by piece, into the
// destination, by the rules of dos_text.h.
#pragma once

#include <cstddef>

// The size of each stream's block. DOS moves at most 64 KiB a call and has one 64 KiB segment
// for everything, stack included.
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

// Copies the text of the open file source to the open file destination, from where each
// stands: carriage returns are dropped, a Ctrl-Z ends the source, and every line feed is
// written as carriage return and line feed. The copy holds one piece at a time and stops at
// the end of the source or at a read error; after a failed write it writes nothing more.
// Returns false when any read or write failed. One copy runs at a time: its two blocks are
// static.
bool copy_text(int source, int destination);
