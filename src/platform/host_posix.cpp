// The host layer on POSIX hosts (Linux, macOS, the BSDs): the file calls translated into
// POSIX calls, through the call table. Which entry a DOS name means and what is read-only as
// DOS means it are in host_posix_names.cpp; temporary files, keep-as and restore in
// host_posix_temp.cpp; the run's directory in host_posix_directory.cpp; the terminal, its
// signals and the standard streams in host_posix_terminal.cpp; the background sync of a large
// file in host_posix_sync.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#define HOST_HAS_XATTR 1
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__)
#include <sys/random.h>
#endif

#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"

namespace {

int real_open(const char* path, int flags, mode_t mode) {
    return open(path, flags, mode);
}

int real_rename_noreplace(const char* from, const char* to) {
#if defined(__linux__)
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(__APPLE__)
    return renamex_np(from, to, RENAME_EXCL);
#else
    (void)from;
    (void)to;
    errno = ENOTSUP;
    return -1;
#endif
}

ssize_t real_getxattr(const char* path, const char* name, void* value, size_t size) {
#if defined(__APPLE__)
    return getxattr(path, name, value, size, 0, 0);
#elif defined(HOST_HAS_XATTR)
    return getxattr(path, name, value, size);
#else
    (void)path;
    (void)name;
    (void)value;
    (void)size;
    errno = ENOTSUP;
    return -1;
#endif
}

ssize_t real_fgetxattr(int fd, const char* name, void* value, size_t size) {
#if defined(__APPLE__)
    return fgetxattr(fd, name, value, size, 0, 0);
#elif defined(HOST_HAS_XATTR)
    return fgetxattr(fd, name, value, size);
#else
    (void)fd;
    (void)name;
    (void)value;
    (void)size;
    errno = ENOTSUP;
    return -1;
#endif
}

int real_fsetxattr(int fd, const char* name, const void* value, size_t size) {
#if defined(__APPLE__)
    return fsetxattr(fd, name, value, size, 0, 0);
#elif defined(HOST_HAS_XATTR)
    return fsetxattr(fd, name, value, size, 0);
#else
    (void)fd;
    (void)name;
    (void)value;
    (void)size;
    errno = ENOTSUP;
    return -1;
#endif
}

int real_setgroups(size_t n, const gid_t* groups) {
#if defined(__linux__)
    return setgroups(n, groups);
#else
    return setgroups(static_cast<int>(n), groups);  // the BSDs and macOS count in an int
#endif
}

int real_prctl(int option, unsigned long arg) {
#if defined(__linux__)
    return prctl(option, arg, 0UL, 0UL, 0UL);
#else
    (void)option;
    (void)arg;
    errno = ENOSYS;
    return -1;
#endif
}

// The raw system calls: the C library's wrappers come with libcap, which the program does
// without.
int real_capget(void* header, void* data) {
#if defined(__linux__)
    return static_cast<int>(syscall(SYS_capget, header, data));
#else
    (void)header;
    (void)data;
    errno = ENOSYS;
    return -1;
#endif
}

int real_capset(void* header, const void* data) {
#if defined(__linux__)
    return static_cast<int>(syscall(SYS_capset, header, data));
#else
    (void)header;
    (void)data;
    errno = ENOSYS;
    return -1;
#endif
}

ssize_t real_getrandom(void* buf, size_t n, unsigned flags) {
#if defined(__linux__) || defined(__FreeBSD__)
    return getrandom(buf, n, flags);
#elif defined(__APPLE__) || defined(__OpenBSD__)
    // getentropy never blocks there: the kernel's pool is seeded before any program runs.
    (void)flags;
    return getentropy(buf, n) == 0 ? static_cast<ssize_t>(n) : -1;
#else
    (void)buf;
    (void)n;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// A hard link of the entry itself: a symbolic link is never followed (link(2) follows one on
// macOS and the BSDs).
int real_link(const char* from, const char* to) {
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int real_fcntl(int fd, int cmd, int arg) {
    return fcntl(fd, cmd, arg);
}

int real_stat(const char* path, struct stat* st) {
    return stat(path, st);
}

int real_lstat(const char* path, struct stat* st) {
    return lstat(path, st);
}

int real_fstat(int fd, struct stat* st) {
    return fstat(fd, st);
}

// Open files by the small numbers the rest of the program uses, each with its name as it
// stands in the directory, for the line that names a failure: any descriptor can be named,
// however many the program was started with.
constexpr int kMaxHandles = 16;
struct OpenFile {
    bool used;
    int fd;
    char name[64];
};
OpenFile g_files[kMaxHandles];

}  // namespace

// The handle for the open file fd, opened under name; -1, with fd closed, when every handle
// is taken.
int add_handle(int fd, const char* name) {
    if (fd < 0) return -1;
    for (int handle = 0; handle < kMaxHandles; ++handle) {
        if (g_files[handle].used) continue;
        g_files[handle].used = true;
        g_files[handle].fd = fd;
        snprintf(g_files[handle].name, sizeof g_files[handle].name, "%s", name);
        return handle;
    }
    g_posix_calls.close(fd);
    host_note_failure(name, Why::kTooMany);
    return -1;
}

namespace {

void drop_handle(int handle) {
    if (handle >= 0 && handle < kMaxHandles) g_files[handle] = {};
}

const char* handle_name(int handle) {
    return handle >= 0 && handle < kMaxHandles && g_files[handle].used ? g_files[handle].name : "";
}

}  // namespace

int handle_fd(int handle) {
    return handle >= 0 && handle < kMaxHandles && g_files[handle].used ? g_files[handle].fd : -1;
}

int open_file_fd(const char* path) {
    for (const OpenFile& file : g_files) {
        if (file.used && strcmp(path, file.name) == 0) return file.fd;
    }
    return -1;
}

bool write_all(WriteFn write_fn, int fd, const uint8_t* buf, size_t n) {
    while (n > 0) {
        ssize_t done = write_fn(fd, buf, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        buf += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

ssize_t read_retrying(ReadFn read_fn, int fd, uint8_t* buf, size_t cap) {
    for (;;) {
        ssize_t got = read_fn(fd, buf, cap);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The current directory, held open for the run from host_take_directory on: its lock and its
// syncs. -1 before that (the unit tests run the operations without it).
int g_dir = -1;
// Run in a directory that another user may write: no link is followed there.
bool g_no_follow = false;
// The run goes on without the directory's lock (see host_posix_directory.cpp).
bool g_unlocked = false;

namespace {

// The one file that is written in place, never through a new file: under g_no_follow a second
// hard link to it could be any file of the file system.
constexpr char kWrittenInPlace[] = "QUR.CFG";

}  // namespace

Why why_of(int error) {
    switch (error) {
        case ENOENT:
            return Why::kMissing;
        case EROFS:
            return Why::kReadOnly;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Why::kDiskFull;
        case EACCES:
        case EPERM:
            return Why::kDenied;
        case EISDIR:
            return Why::kDirectory;
        case EIO:
            return Why::kDiskError;
        case EMFILE:
        case ENFILE:
            return Why::kTooMany;
        case ELOOP:
            return g_no_follow ? Why::kLink : Why::kRefused;
        default:
            return Why::kRefused;
    }
}

// Notes that a call on name failed with errno. Returns false, for the caller to pass on.
bool failed(const char* name, int error) {
    host_note_failure(name, why_of(error));
    return false;
}

// Why a name that is there is not a regular file.
Why why_not_regular(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? Why::kDirectory : Why::kNotRegular;
}

// The mode that a new file gets by default: 0666 less the umask, as open(2) would give it.
mode_t default_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The directory's own status: from the descriptor held for the run where there is one.
bool directory_status(struct stat* st) {
    return g_dir >= 0 ? g_posix_calls.fstat(g_dir, st) == 0 : g_posix_calls.stat(".", st) == 0;
}

// Looks at the entry path before anything opens it: a regular file, or, where links are
// followed, a link to one. Into seen goes the file's status, which the open must then find
// again. Notes why not.
bool looks_regular(const char* path, struct stat* seen) {
    if (g_posix_calls.lstat(path, seen) != 0) return failed(path);
    if (S_ISLNK(seen->st_mode)) {
        if (g_no_follow) {
            host_note_failure(path, Why::kLink);
            return false;
        }
        if (g_posix_calls.stat(path, seen) != 0) return failed(path);
    }
    if (!S_ISREG(seen->st_mode)) {
        host_note_failure(path, why_not_regular(*seen));
        return false;
    }
    return true;
}

// Whether the file at path, which is there, may be written or replaced: a regular file, not
// read-only. Notes why not.
bool may_write(const char* path) {
    struct stat st;
    if (!looks_regular(path, &st)) return false;
    if (is_read_only(path, st)) {
        host_note_failure(path, Why::kReadOnly);
        return false;
    }
    return true;
}

namespace {

// Ends the file's background sync. Returns false, noted, when one of its syncs failed.
bool background_sync_ended(int handle) {
    if (end_background_sync(handle_fd(handle))) return true;
    host_note_failure(handle_name(handle), Why::kDiskError);
    return false;
}

// Whether the file just opened as fd under path may be used: a regular file, the one that the
// look before the open found (seen) unless this call made it, and, where no link is followed,
// not QUR.CFG with other links. Notes why not.
bool opened_as_looked(int fd, const char* path, bool made, const struct stat& seen) {
    struct stat st;
    if (g_posix_calls.fstat(fd, &st) != 0) return failed(path);
    Why why = Why::kRefused;  // another file took the name between the look and the open
    if (!S_ISREG(st.st_mode)) {
        why = why_not_regular(st);
    } else if (g_no_follow && st.st_nlink > 1 && dos_names_equal(path, kWrittenInPlace)) {
        why = Why::kOtherLinks;
    } else if (made || (st.st_dev == seen.st_dev && st.st_ino == seen.st_ino)) {
        return true;
    }
    host_note_failure(path, why);
    return false;
}

}  // namespace

// Opens only a regular file: what is not one is never opened (a device may act on an open),
// and the open itself neither blocks on a FIFO nor takes a terminal. The open file is then
// checked to be the file that was looked at. Where no link is followed, the open follows none
// either. A file made here (O_CREAT with O_EXCL) gets mode.
int open_regular(const char* path, int flags, mode_t mode) {
    bool made = (flags & O_CREAT) != 0;
    struct stat seen = {};
    if (!made && !looks_regular(path, &seen)) return -1;
    int no_follow = g_no_follow ? O_NOFOLLOW : 0;
    int fd = g_posix_calls.open(path, flags | no_follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return failed(path), -1;
    if (!opened_as_looked(fd, path, made, seen)) {
        g_posix_calls.close(fd);
        // A file that this call made (O_EXCL) is its own: it goes again, rather than stay empty.
        if ((flags & O_EXCL) != 0) g_posix_calls.unlink(path);
        return -1;
    }
    int fl = g_posix_calls.fcntl(fd, F_GETFL, 0);
    if (fl >= 0) g_posix_calls.fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// A new name lives in the directory: sync that too, or a power cut may lose it. Some file
// systems cannot sync a directory at all (they keep it on the disk by themselves), so only an
// error that says the disk failed counts; a directory that could not be opened for lack of
// descriptors is no such file system.
bool sync_directory() {
    int dir = g_dir;
    if (dir < 0) dir = g_posix_calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return errno == EMFILE || errno == ENFILE ? failed(".") : true;
    bool lost =
        g_posix_calls.fsync(dir) != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT);
    if (lost) failed(".");
    if (dir != g_dir) g_posix_calls.close(dir);
    return !lost;
}

// Renames without replacing: the kernel's no-replace rename where the file system has it,
// otherwise a hard link and an unlink, which fail on an existing name just the same.
bool rename_noreplace(const char* from, const char* to) {
    if (g_posix_calls.rename_noreplace(from, to) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (g_posix_calls.link(from, to) != 0) return false;
    if (g_posix_calls.unlink(from) == 0) return true;
    g_posix_calls.unlink(to);
    return false;
}

int host_open_read(const char* name) {
    bool told = true;
    std::string path = find_name(name, &told);
    if (!told) return -1;  // noted by the look
    if (path.empty()) return failed(name, ENOENT), -1;
    return add_handle(open_regular(path.c_str(), O_RDONLY, 0), path.c_str());
}

int host_open_write(const char* name) {
    bool told = true;
    std::string path = find_name(name, &told);
    // A file made anew where a look could not tell may stand beside the one in another case.
    if (!told) return -1;
    if (path.empty()) {
        int fd = open_regular(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) take_likeness(fd, name, nullptr);
        return add_handle(fd, name);
    }
    // Looked at first, so that a read-only file is refused as one before an open for writing
    // meets its mode; then decided on the open file itself, which the name may no longer be.
    if (!may_write(path.c_str())) return -1;
    // Writing into the open file, rather than making a new one, keeps the file itself: its
    // inode, mode, owner, links and extended attributes.
    int fd = open_regular(path.c_str(), O_WRONLY, 0);
    if (fd < 0 || !is_read_only_open(fd)) return add_handle(fd, path.c_str());
    host_note_failure(path.c_str(), Why::kReadOnly);
    g_posix_calls.close(fd);
    return -1;
}

long host_file_size(int handle) {
    struct stat st;
    if (g_posix_calls.fstat(handle_fd(handle), &st) != 0) return failed(handle_name(handle)), -1;
    return static_cast<long>(st.st_size);
}

bool host_set_size(int handle, long size) {
    return g_posix_calls.ftruncate(handle_fd(handle), static_cast<off_t>(size)) == 0 ||
           failed(handle_name(handle));
}

bool host_seek(int handle, long offset) {
    off_t at = static_cast<off_t>(offset);
    return g_posix_calls.lseek(handle_fd(handle), at, SEEK_SET) == at ||
           failed(handle_name(handle));
}

long host_read(int handle, uint8_t* buf, size_t cap) {
    long got = read_retrying(g_posix_calls.read, handle_fd(handle), buf, cap);
    if (got < 0) failed(handle_name(handle));
    return got;
}

bool host_write(int handle, const uint8_t* buf, size_t n) {
    // A write that stops short without an error means the disk took no more.
    errno = ENOSPC;
    return write_all(g_posix_calls.write, handle_fd(handle), buf, n) || failed(handle_name(handle));
}

bool host_close(int handle) {
    // Never closed under a sync: the number could be another file's by the time it runs.
    bool background = background_sync_ended(handle);
    bool closed = g_posix_calls.close(handle_fd(handle)) == 0 || failed(handle_name(handle));
    drop_handle(handle);
    return closed && background;
}

Look host_look(const char* name) {
    Look found = Look::kUnknown;
    host_look_all(&name, 1, &found);
    return found;
}

void host_look_all(const char* const* names, size_t n, Look* found) {
    // Each name goes by the entry that the other calls take for it.
    std::vector<std::string> entries(n);
    std::vector<struct stat> stats(n);
    std::unique_ptr<bool[]> told(new bool[n]);
    find_names(names, n, entries.data(), stats.data(), told.get());
    for (size_t i = 0; i < n; ++i) {
        bool file = !entries[i].empty() && is_regular_file(entries[i].c_str(), stats[i]);
        found[i] = !told[i] ? Look::kUnknown : file ? Look::kPresent : Look::kAbsent;
    }
}

bool host_sync(int handle) {
    bool background = background_sync_ended(handle);
    bool synced = g_posix_calls.fsync(handle_fd(handle)) == 0 || failed(handle_name(handle));
    return synced && background;
}

bool host_sync_directory() {
    return sync_directory();
}

bool host_take_back(const char* name) {
    std::string path = find_name(name);
    struct stat st;
    // Only a file goes, whatever its mode: this run made it.
    if (path.empty() || g_posix_calls.lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if (g_posix_calls.unlink(path.c_str()) != 0) return false;
    int dir = g_posix_calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return true;
    // As in sync_directory: only an error that says the disk failed counts.
    bool lost =
        g_posix_calls.fsync(dir) != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT);
    g_posix_calls.close(dir);
    return !lost;
}

bool host_delete(const char* name) {
    std::string path = find_name(name);
    struct stat st;
    if (path.empty() || g_posix_calls.lstat(path.c_str(), &st) != 0) return failed(name, ENOENT);
    if (S_ISREG(st.st_mode) && is_read_only(path.c_str(), st)) {
        host_note_failure(path.c_str(), Why::kReadOnly);
        return false;
    }
    return g_posix_calls.unlink(path.c_str()) == 0 || failed(path.c_str());
}

PosixCalls g_posix_calls = {
    .open = real_open,
    .read = read,
    .write = write,
    .fsync = fsync,
    .close = close,
    .ftruncate = ftruncate,
    .rename = rename,
    .rename_noreplace = real_rename_noreplace,
    .link = real_link,
    .unlink = unlink,
    .getxattr = real_getxattr,
    .fgetxattr = real_fgetxattr,
    .stat = real_stat,
    .lstat = real_lstat,
    .fstat = real_fstat,
    .fcntl = real_fcntl,
    .opendir = opendir,
    .readdir = readdir,
    .closedir = closedir,
    .lseek = lseek,
    .fchown = fchown,
    .fchmod = fchmod,
    .geteuid = geteuid,
    .readlink = readlink,
    .fsetxattr = real_fsetxattr,
    .flock = flock,
    .setgroups = real_setgroups,
    .getgroups = getgroups,
    .setgid = setgid,
    .setegid = setegid,
    .setuid = setuid,
    .seteuid = seteuid,
    .getuid = getuid,
    .getgid = getgid,
    .getegid = getegid,
    .prctl = real_prctl,
    .capget = real_capget,
    .capset = real_capset,
    .getrandom = real_getrandom,
};
