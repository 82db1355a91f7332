// The host layer: the few services the program takes from the machine it runs on, with the
// rules of DOS kept on every host. It is the only code that includes host headers; each host
// has its own implementation file (host_posix.cpp, ...).
//
// File names passed in are the program's own fixed names, in upper case. Each is looked up in
// the current directory without regard to ASCII case; a file created anew gets the name as given.
#pragma once

#include <cstddef>
#include <cstdint>

// Sets up the process once, before anything else: a failed write to a closed pipe or past a
// file-size limit must show as a failed write, not kill the program; an interruption puts the
// terminal back (host_restore_terminal) before it ends the program.
void host_init();

// Standard input and output.

// Reads at most one line of standard input, up to and including its line feed, and at most cap
// bytes, whatever standard input is (terminal, pipe or file). Returns the count, 0 at the end of
// input, -1 on a read error.
long host_read_stdin(uint8_t* buf, size_t cap);

// Writes all n bytes to standard output. Returns false when any write fails.
bool host_write_stdout(const uint8_t* buf, size_t n);

// Whether standard output is a terminal (the device test).
bool host_stdout_is_terminal();

// Blanks the operator's screen and homes the cursor, through the controlling terminal, never
// through standard output. Does nothing when there is no controlling terminal.
void host_clear_screen();

// Puts the operator's terminal back as it was before the program coloured it: colours back to
// normal and, when the program's output stopped inside a row, that row ended. Through the
// controlling terminal only, as the clearing, so standard output gets no byte of it; and only
// when standard output is that terminal, the one the colours went to. (On DOS the console
// driver is reached through standard output alone: there the bytes go to it only when it is
// the console device.) The host does the same by itself when the program is interrupted or
// told to end (Ctrl-C, Ctrl-Break on DOS, SIGTERM, SIGHUP).
void host_restore_terminal();

// Ends the process with the given status.
[[noreturn]] void host_exit(int status);

// The command line.

// Copies the program's first argument into word (cap bytes, zero included; a longer one is cut
// to cap - 1 bytes), or an empty word when there is none. argc and argv are main's; on DOS,
// whose start-up gives main none, the host reads the command tail instead. Where the host's
// own programs ask for help with /? (DOS, Windows), that argument is given as --help.
void host_first_argument(int argc, char** argv, char* word, size_t cap);

// Files by name in the current directory. A handle is a small non-negative number; -1 means
// failure.

// Opens an existing regular file for reading. Fails when it is missing or not a regular file.
int host_open_read(const char* name);

// Opens a file for writing. An existing file is truncated in place, keeping its identity, mode,
// owner, links and extended attributes; a missing one is created with mode 0666 less the umask.
// A read-only file is refused, for every user.
int host_open_write(const char* name);

// Reads up to cap bytes. Returns the count, 0 at the end of the file, -1 on an error.
long host_read(int handle, uint8_t* buf, size_t cap);

// Reads until cap bytes are read or the file ends. Returns the count read, or -1 when a read
// fails.
long host_read_up_to(int handle, uint8_t* buf, size_t cap);

// Writes all n bytes. Returns false when any write fails.
bool host_write(int handle, const uint8_t* buf, size_t n);

// Closes the file. Returns false when the close reports an error, or when putting the file on
// the disk behind the writer failed: its data may not be stored.
bool host_close(int handle);

// Whether a regular file of that name exists, in any case: the entry that the other calls take
// for the name is a file, or a link to one. A directory, a link to nothing, a FIFO or a device
// under the name is no file, so that it is never taken for a backup, a master copy or a script.
bool host_exists(const char* name);

// host_exists for each of n names at once, into found; one look at the directory serves all.
void host_exists_all(const char* const* names, size_t n, bool* found);

// Writes the file's data through to the disk. Returns false when that fails, or when putting
// it on the disk behind the writer failed (see host_write_behind).
bool host_sync(int handle);

// For a file written from start to end: says that a good deal more of it has been written,
// so that the host may start putting it on the disk while the rest is written, where it can.
// A later host_sync then has little left to do, and reports any failure of this. Nothing
// else is promised by it. One file at a time.
void host_write_behind(int handle);

// Creates a new, empty temporary file for writing in the current directory: without a name
// where the host allows it, otherwise under a name of its own, never one of the program's. At
// most one is open at a time. Returns the handle, or -1.
int host_create_temp();

// Gives the temporary file the name, replacing a file of that name (in any case) in one atomic
// step, and makes that durable. Fails, changing nothing, when that file is read-only. The
// handle stays open.
bool host_commit_temp(int handle, const char* name);

// Removes a temporary file that was not committed. The handle stays open.
void host_discard_temp(int handle);

// Renames a file; never replaces one. Fails, changing nothing, when the new name exists in any
// case or the old one does not. Atomic.
bool host_rename(const char* from, const char* to);

// Deletes a file. Returns false, changing nothing, when the file is missing or read-only.
bool host_delete(const char* name);
