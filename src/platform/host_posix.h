// What the POSIX host's files share: host_posix.cpp translates the host calls, and takes from
// host_posix_names.cpp which entry a DOS name means and whether a file is read-only as DOS
// means it, and from host_posix_sync.cpp the wait for a file's background sync.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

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
