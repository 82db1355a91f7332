// What every host shares, written once on top of the calls each host gives (host.h): the
// record of what an operation failed on, the one-line read of standard input, the loop that
// reads a file up to a count, and the temporary names.
#pragma once

#include <cstddef>
#include <cstdint>

// Why a file call failed, as the line that the file error prints on standard error says it.
enum class Why : uint8_t {
    kMissing,     // "no such file"
    kReadOnly,    // "read-only"
    kDiskFull,    // "disk full"
    kDenied,      // "permission denied"
    kDirectory,   // "is a directory"
    kNotRegular,  // "not a regular file"
    kDiskError,   // "disk error"
    kRefused,     // "refused"
    kLink,        // "a link, which is not followed here"
    kOtherLinks,  // "has other links, which are not followed here"
    kInUse,       // "locked by another program"
    kNotOwner,    // "cannot run as the directory's owner"
    kTooMany,     // "too many open files"
    kNoAccount,   // "its owner has no account"
    kPrivileged,  // "started set-id or with capabilities, which it refuses"
};

// What an operation failed on: the file as it stands in the directory, and why. The program's
// operations (load and save of the settings, install, uninstall, the copy) return one; only the
// front end ends the program on it.
struct Failure {
    bool failed;    // the operation did not do its work
    Why why;        // meaningful where name is not empty
    char name[62];  // an 8.3 name, or "."; empty when no file call noted a failure
};

// Starts the record of a new operation: nothing has failed yet.
void host_clear_failure();

// Notes that a call on the file name (as it stands in the directory) failed, and why. The host
// files call it at each failure; the record keeps the last one noted.
void host_note_failure(const char* name, Why why);

// The outcome of the operation whose record is kept: nothing when ok, otherwise the last
// failure noted since host_clear_failure.
Failure host_outcome(bool ok);

// Reads at most one line of standard input, up to and including its line feed, and at most cap
// bytes, whatever standard input is (terminal, pipe or file), and leaves what follows the line
// for the next read. Returns the count, 0 at the end of input, -1 on a read error. Built on
// host_stdin_kind, host_read_stdin_raw and host_stdin_give_back.
long host_read_stdin_line(uint8_t* buf, size_t cap);

// Reads until cap bytes are read or the file ends (host_read in a loop). Returns the count
// read, or -1 when a read fails.
long host_read_up_to(int handle, uint8_t* buf, size_t cap);

// Whether the name is one of the temporary names QURnnnnn.TMP: "QUR", five digits, ".TMP",
// without regard to ASCII case.
bool is_temp_name(const char* name);

// The temporary name for the serial number (taken modulo 100000) into name.
void make_temp_name(unsigned serial, char (&name)[13]);
