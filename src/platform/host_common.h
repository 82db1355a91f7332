// The platform's own internals, which only src/platform/ includes: what every host shares,
// written once on top of the calls each host gives (host.h), and the few calls that each host
// gives only to the shared code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/failure.h"
#include "platform/host.h"

// Fills the record with the call on the file name (as it stands in the directory) that failed,
// and why, only while it is empty: the first failure of an operation is its cause. The host
// files call it at each failure. Returns false, for the caller to pass on.
bool note_failure(Failure& failure, const char* name, Why why);

// How standard input gives its bytes, which decides how host_read_stdin_line keeps to one line.
enum class StdinKind : uint8_t {
    kLine,    // one read gives one line at the most: the console (DOS, Windows), read at Enter
    kFile,    // a file: a read gives what is asked for, across line ends, and bytes can be given
              // back by moving the position
    kStream,  // a terminal (POSIX) or a pipe: bytes cannot be given back, so one at a time
};
StdinKind host_stdin_kind();

// One read of standard input of up to cap bytes, as the host gives it, across line ends where
// it is a file. Returns the count, 0 at the end of input, -1 on a read error. On DOS a Ctrl-C
// typed at the console ends the program here as Ctrl-C does elsewhere.
long host_read_stdin_raw(uint8_t* buf, size_t cap);

// Moves standard input, a kFile, back by n bytes, so that the next read gives them again.
// Returns false when the position cannot be moved.
bool host_stdin_give_back(size_t n);

// Whether the name is one of the temporary names QURnnnnn.TMP: "QUR", five digits, ".TMP",
// without regard to ASCII case.
bool is_temp_name(const char* name);

// The temporary name for the serial number (taken modulo 100000) into name.
void make_temp_name(unsigned serial, char (&name)[13]);

// The one step that each host gives host_create_temp, which names the temporary file: creates
// the file temp anew, empty and open for writing, never taking a name that is there in any
// case, and gives it what it takes from like (see host_create_temp). A failure on it names
// name, the file it is to become. Returns the handle; kNameTaken when a file of that name is
// there (the next name is then tried), -1 with the failure noted otherwise.
constexpr int kNameTaken = -2;
int host_create_new(const char* temp, const char* name, const char* like, Failure& failure);

// A number that differs from run to run, where the temporary names start counting.
unsigned host_temp_seed();
