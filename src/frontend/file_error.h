// The one fatal path: a file that had to be opened or written and could not be. The settings
// file, install and the text copy return what failed; the front end ends the program here.
#pragma once

#include "platform/host_common.h"

// Clears the screen, shows the file error message, names the failed file of cause on standard
// error (nothing when it names none) and ends the program with exit status 1, so that a script
// that ran it can tell.
[[noreturn]] void end_with_file_error(const Failure& cause);

// With a failure (failed set): ends the program as end_with_file_error does, with the failed
// file and why as the line on standard error. An operation that did its work does nothing.
void report_file_error(const Failure& failure);
