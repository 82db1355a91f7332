// What the POSIX host's files share: host_posix.cpp translates the file calls and holds the
// open files by handle, and takes from host_posix_names.cpp which entry a DOS name means and
// whether a file is read-only as DOS means it, and from host_posix_sync.cpp the wait for a
// file's background sync. host_posix_temp.cpp, host_posix_directory.cpp and
// host_posix_terminal.cpp build on these.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

// ---- Open files and the file calls (host_posix.cpp) ----

// The handle for the open file fd, opened under name (as it stands in the directory): a small
// number of the program's own, so that a failure on any descriptor can name its file. -1 when
// fd is -1, or, with fd closed and the failure noted, when every handle is taken.
int add_handle(int fd, const char* name);

// The descriptor of the open file handle, or -1 when the handle is not open.
int handle_fd(int handle);

// The descriptor of the file that this run holds open under path, or -1 when it holds none.
int open_file_fd(const char* path);

// write(2) and read(2) in the form of the call table, for write_all and read_retrying.
using WriteFn = ssize_t (*)(int, const void*, size_t);
using ReadFn = ssize_t (*)(int, void*, size_t);

// Writes all n bytes, again after an interruption. False when a write fails or takes none.
bool write_all(WriteFn write_fn, int fd, const uint8_t* buf, size_t n);

// One read, again after an interruption: the count, 0 at the end, -1 on an error.
ssize_t read_retrying(ReadFn read_fn, int fd, uint8_t* buf, size_t cap);

// The current directory, held open for the run from host_take_directory on: its lock and its
// syncs. -1 before that (the unit tests run the operations without it).
extern int g_dir;
// Run in a directory that another user may write: no link is followed there.
extern bool g_no_follow;
// The run goes on without the directory's lock, which this file system does not give: another
// run may be at work in the directory at the same time.
extern bool g_unlocked;

// The error that kept host_init from opening the null device on a descriptor 0 to 2 that the
// program was started without; 0 when all three are open. host_take_directory refuses the run
// on it, before any open could become one of them.
extern int g_unfilled_error;

// Notes that a call on name failed with errno. Returns false, for the caller to pass on.
bool failed(const char* name, int error = errno);

// Why a name that is there is not a regular file.
Why why_not_regular(const struct stat& st);

// The mode that a new file gets by default: 0666 less the umask, as open(2) would give it.
mode_t default_mode();

// The directory's own status: from the descriptor held for the run where there is one.
bool directory_status(struct stat* st);

// Looks at the entry path before anything opens it: a regular file, or, where links are
// followed, a link to one. Into seen goes the file's status. Notes why not.
bool looks_regular(const char* path, struct stat* seen);

// Opens only a regular file, checked to be the one looked at (see host_posix.cpp). Returns the
// descriptor, or -1 with the failure noted.
int open_regular(const char* path, int flags, mode_t mode);

// Syncs the current directory, for its new names. False, noted, when the disk failed.
bool sync_directory();

// Renames without replacing: the kernel's no-replace rename where the file system has it,
// otherwise a hard link and an unlink.
bool rename_noreplace(const char* from, const char* to);

// ---- New files (host_posix_temp.cpp) ----

// Where the temporary names start (see host_posix_temp.cpp): never waits for the kernel's pool.
unsigned temp_name_seed();

// Gives the new file fd for name the mode, owner and attributes that it takes from like (see
// host_create_temp), decided on a descriptor of like, never on a second look by name.
void take_likeness(int fd, const char* name, const char* like);

// ---- Names and attributes (host_posix_names.cpp) ----

// Whether two names are equal without regard to ASCII case (bytes above 127 compare exactly).
bool dos_names_equal(const char* a, const char* b);

// The entry among the directory's names that the DOS name means: the exact match when there is
// one, otherwise the first match in byte order. Empty when none matches.
std::string pick_dos_match(const std::vector<std::string>& entries, const char* name);

// Whether an attribute value in its text form "0x..." (hexadecimal DOS attribute bits) has the
// read-only bit 0x1 set. Any other form counts as not read-only.
bool dosattrib_readonly(const char* value, size_t n);

// The entry in the current directory that each of n DOS names means, into entries: the exact
// name when it is there, otherwise what pick_dos_match takes among the entries in any case;
// empty when there is none. One scan of the directory serves every name without an exact entry.
// Where stats is given, it gets the lstat of each entry found; an entry whose lstat fails then
// counts as none. Where told is given, it gets whether each answer is sure: false, with the
// failure noted, where the scan could not read the directory to its end or an entry's lstat
// failed with the entry still there; an empty entry then says nothing.
void find_names(const char* const* names, size_t n, std::string* entries,
                struct stat* stats = nullptr, bool* told = nullptr);

// find_names for one name.
std::string find_name(const char* name, bool* told = nullptr);

// The names of the current directory's entries that wanted keeps; those read before the
// failure when it cannot be read to its end.
std::vector<std::string> directory_entries(bool (*wanted)(const char* entry));

// Whether the entry at path, whose lstat is entry, is a regular file or a link to one: not a
// directory, a FIFO, a device or a link to nothing.
bool is_regular_file(const char* path, const struct stat& entry);

// Read-only as DOS means it: no owner write permission (how DOS emulators map the attribute),
// or the read-only bit in the DOS attributes kept beside the file. Root is held to it as well.
bool is_read_only(const char* path, const struct stat& st);

// is_read_only for the open file fd, by its own status and attributes.
bool is_read_only_open(int fd);

// ---- The background sync (host_posix_sync.cpp) ----

// Waits until no background sync of the file is being done, and ends its background syncing.
// Returns false when one of its background syncs failed. To be called before the file's own
// sync and before its close: the descriptor could be another file's by the time a sync runs.
bool end_background_sync(int fd);
