// The one fatal path: a file that had to be opened or written and could not be. The settings
// file, install and the text copy return what failed; the front end ends the program here.
#pragma once

#include <cstdint>

#include "platform/failure.h"

// The one error code: a file that had to be opened (or written) and could not be.
constexpr int16_t kFileError = 1;

// Clears the screen, shows the file error message, names the failed file of cause on standard
// error (nothing when it names none) and ends the program with exit status 1, so that a script
// that ran it can tell.
[[noreturn]] void end_with_file_error(const Failure& cause);

// With kFileError: ends the program as end_with_file_error does, and never returns; every
// call in the program passes kFileError, so each call is an end. Any other code does nothing.
// Inline, so that the compiler sees the end at each call as well.
inline void report_file_error(int16_t code) {
    if (code == kFileError) end_with_file_error(Failure{});
}

// With an operation that failed (done false): ends the program as end_with_file_error does,
// with its cause, the failed file and why, as the line on standard error. An operation that
// did its work does nothing.
void report_file_error(bool done, const Failure& cause);
