// DOS names and DOS attributes on a POSIX host: which directory entry a DOS name means, found
// without regard to ASCII case, and whether a file is read-only as DOS means it, by its mode
// and by the DOS attributes that emulators and file servers keep beside it.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_posix.h"
#include "platform/posix_calls.h"

namespace {

unsigned char fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Notes a look that could not tell whether a name is there, for the file error it may end in.
void could_not_tell(const char* path, int error, Failure& failure) {
    note_failure(failure, path, error == EACCES ? Why::kDenied : Why::kDiskError);
}

// Whether a failed lstat means that the name is not there, rather than that it could not be
// told.
bool absent(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

// Calls seen with the name of every entry of the current directory. Returns false, noted, when
// the directory cannot be read to its end: what it did not list may be there.
template <typename Seen>
bool for_each_entry(Seen seen, Failure& failure) {
    DIR* dir = g_posix_calls.opendir(".");
    if (dir == nullptr) {
        could_not_tell(".", errno, failure);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = g_posix_calls.readdir(dir);
        if (entry == nullptr) break;
        seen(entry->d_name);
    }
    bool whole = errno == 0;
    if (!whole) could_not_tell(".", errno, failure);
    g_posix_calls.closedir(dir);
    return whole;
}

bool attribute_missing(int error) {
#ifdef ENOATTR
    if (error == ENOATTR) return true;
#endif
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// The kept DOS attributes, read by get (getxattr of a name or of an open file). The value is
// read whole, however long: file servers store the text "0x21" followed by a zero byte and a
// binary blob. A value that cannot be read for any reason but its absence counts as read-only,
// so that a doubt never opens a file for writing.
template <typename Get>
bool dos_attribute_readonly(Get get) {
    char small[128];
    ssize_t n = get(small, sizeof small);
    if (n >= 0) return dosattrib_readonly(small, static_cast<size_t>(n));
    if (attribute_missing(errno)) return false;
    if (errno != ERANGE) return true;
    // Longer than the buffer: ask its size, then read it all. It may change in between.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = get(nullptr, 0);
        if (size < 0) break;
        std::vector<char> value(static_cast<size_t>(size) + 1);
        n = get(value.data(), value.size());
        if (n >= 0) return dosattrib_readonly(value.data(), static_cast<size_t>(n));
        if (errno != ERANGE) break;
    }
    return true;
}

}  // namespace

bool dos_names_equal(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) {
            return false;
        }
        if (*a == '\0') return true;
    }
}

std::string pick_dos_match(const std::vector<std::string>& entries, const char* name) {
    const std::string* best = nullptr;
    for (const std::string& entry : entries) {
        if (entry == name) return entry;
        if (!dos_names_equal(entry.c_str(), name)) continue;
        if (best == nullptr || entry < *best) best = &entry;
    }
    return best ? *best : std::string();
}

bool dosattrib_readonly(const char* value, size_t n) {
    if (n < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
    // Only the lowest hexadecimal digit holds the read-only bit; the value ends at the first
    // byte that is no hex digit (the stored text usually carries a trailing zero byte).
    int last = -1;
    for (size_t i = 2; i < n; ++i) {
        int digit = hex_value(value[i]);
        if (digit < 0) break;
        last = digit;
    }
    return last >= 0 && (last & 0x1) != 0;
}

void find_names(const char* const* names, size_t n, std::string* entries, struct stat* stats,
                bool* told, Failure& failure) {
    // The exact names first, so the common case costs no directory scan. A name whose lstat
    // fails, for whatever reason, is looked for in the scan: only the scan can tell it is not
    // there.
    std::vector<std::vector<std::string>> matches(n);  // for the names without an exact entry
    std::vector<bool> scan(n, false);
    bool missing = false;
    for (size_t i = 0; i < n; ++i) {
        struct stat st;
        scan[i] = g_posix_calls.lstat(names[i], stats != nullptr ? &stats[i] : &st) != 0;
        entries[i] = scan[i] ? "" : names[i];
        if (told != nullptr) told[i] = true;
        missing = missing || scan[i];
    }
    if (!missing) return;
    bool whole = for_each_entry(
        [&](const char* entry) {
            for (size_t i = 0; i < n; ++i) {
                if (scan[i] && dos_names_equal(entry, names[i])) matches[i].emplace_back(entry);
            }
        },
        failure);
    for (size_t i = 0; i < n; ++i) {
        if (!scan[i]) continue;
        // A directory that could not be read to its end tells nothing of the names it was
        // asked for, not even of the ones it listed: a better match may lie past the failure.
        if (!whole) {
            if (told != nullptr) told[i] = false;
            continue;
        }
        entries[i] = pick_dos_match(matches[i], names[i]);
        if (stats == nullptr || entries[i].empty()) continue;
        if (g_posix_calls.lstat(entries[i].c_str(), &stats[i]) == 0) continue;
        // Gone since the scan, or there but not to be looked at.
        if (!absent(errno)) {
            could_not_tell(entries[i].c_str(), errno, failure);
            if (told != nullptr) told[i] = false;
        }
        entries[i].clear();
    }
}

std::string find_name(const char* name, bool* told, Failure& failure) {
    std::string entry;
    find_names(&name, 1, &entry, nullptr, told, failure);
    return entry;
}

std::string find_name(const char* name) {
    Failure unread = no_failure();
    return find_name(name, nullptr, unread);
}

std::vector<std::string> directory_entries(bool (*wanted)(const char* entry)) {
    std::vector<std::string> kept;
    Failure unread = no_failure();  // a directory read in part gives the part: no caller's failure
    for_each_entry(
        [&](const char* entry) {
            if (wanted(entry)) kept.emplace_back(entry);
        },
        unread);
    return kept;
}

bool is_regular_file(const char* path, const struct stat& entry) {
    struct stat st;
    if (!S_ISLNK(entry.st_mode)) return S_ISREG(entry.st_mode);
    return g_posix_calls.stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_read_only(const char* path, const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0 || dos_attribute_readonly([&](void* value, size_t size) {
               return g_posix_calls.getxattr(path, kDosAttribName, value, size);
           });
}

bool is_read_only_open(int fd) {
    struct stat st;
    if (g_posix_calls.fstat(fd, &st) != 0) return true;  // a doubt is no leave to write
    return (st.st_mode & S_IWUSR) == 0 || dos_attribute_readonly([&](void* value, size_t size) {
               return g_posix_calls.fgetxattr(fd, kDosAttribName, value, size);
           });
}
