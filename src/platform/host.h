// The host layer: the few services the program takes from the machine it runs on, with the
// rules of DOS kept on every host. It is the only code that includes host headers; each host
// has its own implementation file (host_posix.cpp, host_win32.cpp, host_dos.cpp), and
// host_common.cpp holds what is the same on all of them.
//
// File names passed in are the program's own fixed names, in upper case. Each is looked up in
// the current directory without regard to ASCII case; a file created anew gets the name as given.
// Each call that fails on a file notes which file and why (host_note_failure, host_common.h)
// in the record of the operation it serves, which the operation returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host_common.h"

// Sets up the process once, before anything else: a failed write to a closed pipe or past a
// file-size limit must show as a failed write, not kill the program; an interruption puts the
// terminal back (host_restore_terminal) before it ends the program.
void host_init();

// Takes the current directory for this run, before any file in it is looked at; false, with
// the failure noted, when the run must not go on. Called once, after host_init, and not for
// --version and --help, which touch no file.
// - POSIX, first: a run started set-user-ID, set-group-ID or with file capabilities (the
//   kernel's AT_SECURE, issetugid on the BSDs and macOS, or real and effective ids that
//   differ) is refused (Why::kPrivileged on "."): the program is not made to be set-id. A run
//   that is not root but holds capabilities (ambient ones) sheds them all, and is an ordinary
//   user; where they cannot be shed it is refused the same way. A descriptor 0 to 2 that
//   host_init could not fill from the null device ends the run (the null device's failure),
//   before any open could become standard output.
// - One run at a time: an exclusive lock that the system drops at any exit, so that a crash
//   never leaves it behind. A second run finds it taken and is refused (Why::kInUse on ".":
//   "locked by another program", since on POSIX anyone who may read the directory may hold
//   its lock). POSIX: flock on a descriptor of the directory itself, kept open for the run
//   (the directory's sync uses it too), so no name is made that a DOS program would see; where
//   the file system has no locks (some network file systems), the run goes on without one,
//   and its sweep of leftovers (host_remove_leftovers) is careful.
//   Windows: a named mutex, held for the run, of the directory's volume serial and file index
//   and of its final path (GetFinalPathNameByHandle on the open directory: through its volume's
//   GUID where it has one, else its drive letter; else the full path as this run reached it),
//   with its ASCII letters in one case. So two drive letters, a link or another spelling of
//   the path lead to one lock, and two directories that show one identity (under Wine, the
//   roots of two Unix mounts) to two.
//   DOS: nothing. DOS runs one program at a time; nodes that share a network drive would need
//   SHARE's modes, which the program does not use.
// - POSIX, run as root (effective uid 0), in a directory that another user owns: the process
//   becomes that user's own account, as su and login make it: its uid, its primary group and
//   the groups the group file lists it in, read from /etc/passwd and /etc/group themselves
//   (the static program cannot count on the C library's name services). The directory's group
//   is never taken for its own sake. So nothing the user plants there reaches past what the
//   user may touch, and files made there are the user's. An owner without an account is
//   refused (Why::kNoAccount); so is a step that fails, or that the check after it finds
//   undone, or that leaves a way back to root (Why::kNotOwner). Then the run cannot be traced
//   by that user or leave a core, though it holds the sysop's terminal: on Linux
//   prctl(PR_SET_DUMPABLE, 0), checked. On the BSDs and macOS the kernel itself marks a
//   process that changed its ids (P_SUGID), and its ptrace refuses to let another process of
//   the new user trace it; it leaves no core unless the admin allows it by sysctl
//   (kern.sugid_coredump on FreeBSD and macOS, kern.nosuidcoredump on OpenBSD). Nothing more
//   is done there.
// - POSIX, in a directory that anyone but the user the run now is may write (its group or
//   others by its mode, sticky or not, or its owner where that is another user): no name is
//   followed through a symbolic link (Why::kLink), and QUR.CFG with other hard links is
//   refused (Why::kOtherLinks), whoever runs the program. Everywhere else links are followed:
//   the user's own link in the user's own directory works as ever.
// Windows and DOS have no owners; there only the lock applies.
bool host_take_directory();

// Standard input and output.

// How standard input gives its bytes, which decides how host_read_stdin_line (host_common.h)
// keeps to one line.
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

// Writes all n bytes to standard output. Returns false when any write fails.
bool host_write_stdout(const uint8_t* buf, size_t n);

// Writes all n bytes to standard error. Returns false when any write fails.
bool host_write_stderr(const uint8_t* buf, size_t n);

// Where QURERROR.TXT is when the current directory has none but the program's own package
// does (beside the program, or in the documentation folder beside its bin folder): a path the
// sysop can open, or nullptr.
const char* host_error_text_path();

// The host's own line end, for the program's own lines outside the console dialogue (the
// version, the usage, the line that names a failure): a line feed on POSIX, carriage return
// and line feed on DOS and Windows.
const char* host_line_end();

// Whether standard output is a terminal: a character device on DOS and Windows (the console,
// but NUL too), a terminal on POSIX.
bool host_stdout_is_terminal();

// Whether standard output is a terminal that acts on control bytes (moves the cursor, rings,
// sets its title, types back reports), so that bytes from a file must be shown rather than
// sent: POSIX, a terminal (any, not only the controlling one); Windows, the console with its
// control processing on (ENABLE_PROCESSED_OUTPUT, and with it the escape sequences of
// ENABLE_VIRTUAL_TERMINAL_PROCESSING). DOS prints every byte as it is, to the console driver
// the screens are made for: there it is false at compile time, so the program keeps no code
// for the other case.
#if defined(QURSETUP_DOS)
inline bool host_stdout_obeys_controls() {
    return false;
}
#else
bool host_stdout_obeys_controls();
#endif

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

// Ends the process with the given status, as exit does (POSIX and Windows flush and run the
// exit handlers).
[[noreturn]] void host_exit(int status);

// The command line.

// Copies the program's first argument into word (cap bytes, zero included; a longer one is cut
// to cap - 1 bytes), or an empty word when there is none. argc and argv are main's; on DOS,
// whose start-up gives main none, the host reads the command tail instead. Where the host's
// own programs ask for help with /? (DOS, Windows), that argument is given as --help.
void host_first_argument(int argc, char** argv, char* word, size_t cap);

// Files by name in the current directory. A handle is a small non-negative number; -1 means
// failure.

// Opens an existing regular file for reading, at its start. Returns the handle, or -1 when it is
// missing or not a regular file (a FIFO is refused at once, without waiting for a writer). On
// POSIX a name that is no regular file is never opened at all, and the file opened must be the
// one that was looked at (see host_take_directory for root's other rules).
int host_open_read(const char* name);

// Opens a file for writing in place. An existing file is neither truncated nor replaced, so it
// keeps its identity, mode, owner, links and extended attributes (a symbolic link still points
// where it did); a missing one is created with mode 0666 less the umask. A read-only file is
// refused, for every user (see host_delete for what read-only means), as seen on the open file
// itself. The position is at the start. Returns the handle, or -1.
int host_open_write(const char* name);

// The size of the open file in bytes, or -1 when it cannot be told.
long host_file_size(int handle);

// Cuts the open file to size bytes, or extends it with zero bytes to that size. Returns false
// when that fails. The position is left where the host leaves it: seek before writing.
bool host_set_size(int handle, long size);

// Moves the position of the open file to offset bytes from its start. Returns false on failure.
bool host_seek(int handle, long offset);

// Reads up to cap bytes at the position and moves it on. Returns the count, which may be fewer
// than cap before the end, 0 at the end of the file, -1 on an error.
long host_read(int handle, uint8_t* buf, size_t cap);

// Writes all n bytes at the position. Returns false when any write fails; a write that takes
// fewer bytes without an error counts as a full disk.
bool host_write(int handle, const uint8_t* buf, size_t n);

// Closes the file, after waiting for its background sync (see host_sync_in_background). Returns
// false when the close reports an error, or when a background sync of the file failed: its
// data may not be stored. The handle is gone either way.
bool host_close(int handle);

// What a look at a name found.
enum class Look : uint8_t {
    kAbsent,   // no file under the name, in any case
    kPresent,  // a file
    kUnknown,  // the look could not tell (a disk error, a directory that cannot be read)
};

// Whether a regular file of that name is there, in any case: the entry that the other calls
// take for the name is a file, or a link to one. A directory, a link to nothing, a FIFO or a
// device under the name is no file (kAbsent), so that it is never taken for a backup, a master
// copy or a script. A look that could not tell is kUnknown, with the failure noted: it is
// neither, and "no backup" or "free" is never decided on it.
Look host_look(const char* name);

// host_look for each of n names at once, into found; one look at the directory serves all (on
// POSIX one scan for the names not there in their exact case; DOS and Windows ask for each
// name, their file systems being without case already).
void host_look_all(const char* const* names, size_t n, Look* found);

// Writes the file's data through to the disk, after waiting for its background sync. Returns
// false when that fails, or when a background sync of the file failed (see
// host_sync_in_background). On DOS before 3.3, which has no commit call, it does nothing and
// succeeds: the close writes the file out.
bool host_sync(int handle);

// For a large file written from start to end, called each time a good deal more of it has been
// written: syncs the file in the background while the rest of it is written, so that the
// final host_sync has little left to do. On Linux a thread of the host's own syncs the file
// over and over; the other hosts do nothing here. Reports nothing itself: a background sync
// that fails makes the file's next host_sync or host_close fail. One file at a time.
void host_sync_in_background(int handle);

// Creates a new, empty temporary file for writing in the current directory, under a name
// QURnnnnn.TMP of its own (see is_temp_name), never one of the program's. It is to become the
// file name: a failure on it names that file. On POSIX it is made 0600 with O_EXCL under a
// free name (the names count on from a random start, asked of the kernel without waiting for
// its pool), and only then given its mode through its
// descriptor. It takes what it can
// of the file like stands for: where like is name itself, the file it is to replace, its
// permission bits (POSIX) and its DOS attributes but read-only, as DOS's truncation keeps them;
// where like is another name, the file it is copied from, that file's permission bits alone. A
// read-only file to replace, or none, gives nothing: the new file is as DOS creates one where
// none stood. Run as root on POSIX, it takes like's owner and group too (from the file this
// run holds open under that name, if any), or the directory's where like gives nothing, so that
// the board's user keeps its files under sudo. At most one is open at a time. Returns the
// handle, or -1.
int host_create_temp(const char* name, const char* like);

// Gives the temporary file the name, replacing a file of that name (in any case), and makes the
// new name durable. The caller has synced the file's data first. Fails, changing nothing, when
// that file is read-only. Takes the handle over and closes it, and on failure removes the
// temporary file. POSIX and Windows replace in one atomic step; DOS has no replacing rename, so
// there a file of that name is deleted first, and a crash in between leaves neither.
bool host_commit_temp(int handle, const char* name);

// host_commit_temp, where host_keep_as has kept the file name under the name kept just
// before: a read-only file under name is replaced too when it is that very file (POSIX and NTFS
// keep it by a second name), as DOS renames a read-only file away and then creates the new one.
bool host_commit_temp_over_kept(int handle, const char* name, const char* kept);

// Removes a temporary file that was not committed, whatever was written to it. Takes the handle
// over and closes it.
void host_discard_temp(int handle);

// How host_keep_as kept a file.
enum class Kept {
    kLinked,   // backup is a second name of the file, which stays under name
    kRenamed,  // the file is under backup alone
    kRefused,  // nothing to keep: name holds no file, or backup holds one already
    kFailed,   // the file could not be kept, or a look could not tell; noted
};

// Keeps the file name under the name backup as well, before it is replaced. Where the file
// system has hard links (POSIX, NTFS), backup becomes a second name of the same file and name
// stays (kLinked), so that a later host_commit_temp_over_kept replaces name in one step. Where
// links are refused (FAT, DOS, a read-only file on Windows), the file is renamed (kRenamed),
// and name is missing until then; so is a symbolic link on POSIX, which is kept as itself and
// never linked. A read-only file is kept as any other: DOS's rename ignores the attribute.
// Never replaces: changing nothing, it refuses (kRefused) when name holds no file or backup
// holds one, in any case, and fails (kFailed) when anything else stands under backup or a look
// cannot tell. The change is durable once host_sync_directory returns.
Kept host_keep_as(const char* name, const char* backup);

// Puts the file backup in the place of name: the file called name, in any case, is replaced,
// and the result is called name as given. Fails, changing nothing, when backup is missing or
// the file called name is read-only. One atomic step on POSIX and Windows (where name stood in
// another case, that old entry is removed once backup has taken its place); a delete and then
// a rename on DOS.
bool host_restore(const char* backup, const char* name);

// Deletes a file. Returns false, changing nothing, when the file is missing or read-only.
// Read-only is as DOS means it: the read-only attribute on DOS and Windows; on POSIX no owner
// write permission, or the read-only bit in the DOS attributes that emulators and file servers
// keep beside the file (user.DOSATTRIB), for root as well.
bool host_delete(const char* name);

// Removes the file name that this run made, whatever its attributes, and makes the removal
// durable: an install that fails takes back the master copy it made. Notes no failure, so that
// the file error still names the cause. Returns false when the file stays.
bool host_take_back(const char* name);

// Makes the current directory's changes durable: new names, renames and deletes. POSIX syncs
// the directory; Windows writes its directory changes through already and does nothing; DOS
// writes out all of its buffers. Returns false when the host reports a failure.
bool host_sync_directory();

// Deletes every file in the current directory whose name is one that host_create_temp gives
// (QURnnnnn.TMP, see is_temp_name): what a crash in the middle of a copy can leave behind. On
// POSIX, in a sticky directory only the run's user's own go, and a run without the directory's
// lock (see host_take_directory) leaves those written in the last minute, which another run
// may still be writing.
void host_remove_leftovers();
