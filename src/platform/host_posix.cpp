// The host layer on POSIX hosts (Linux, macOS, the BSDs): the host calls translated into
// POSIX calls. Which entry a DOS name means and what is read-only as DOS means it are in
// host_posix_names.cpp; the background sync of a large file is in host_posix_sync.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#define HOST_HAS_XATTR 1
#endif
#if defined(__APPLE__)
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

using WriteFn = ssize_t (*)(int, const void*, size_t);
using ReadFn = ssize_t (*)(int, void*, size_t);

// Home the cursor, then erase the whole screen.
constexpr char kClearControl[] = "\x1b[H\x1b[2J";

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

// The names of the open files, by descriptor, for the line that names a failure.
constexpr int kNamedHandles = 64;
char g_handle_names[kNamedHandles][64];

void name_handle(int fd, const char* name) {
    if (fd < 0 || fd >= kNamedHandles) return;
    snprintf(g_handle_names[fd], sizeof g_handle_names[fd], "%s", name);
}

const char* handle_name(int fd) {
    return fd >= 0 && fd < kNamedHandles ? g_handle_names[fd] : "";
}

// The current directory, held open for the run from host_take_directory on: its lock and its
// syncs. -1 before that (the unit tests run the operations without it).
int g_dir = -1;
// Run as root in root's own directory that others may write: no link is followed there.
bool g_no_follow = false;
// The one file that is written in place, never through a new file: under g_no_follow a second
// hard link to it could be any file of the file system.
constexpr char kWrittenInPlace[] = "QUR.CFG";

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
bool failed(const char* name, int error = errno) {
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

// Where DOS emulators, Samba and Wine keep a file's DOS attributes on a Unix host.
constexpr const char* kDosAttribName = "user.DOSATTRIB";

ssize_t fd_getxattr(int fd, void* value, size_t size) {
    return g_posix_calls.fgetxattr(fd, kDosAttribName, value, size);
}

void fd_setxattr(int fd, const void* value, size_t size) {
#if defined(__APPLE__)
    (void)fsetxattr(fd, kDosAttribName, value, size, 0, 0);
#elif defined(HOST_HAS_XATTR)
    (void)fsetxattr(fd, kDosAttribName, value, size, 0);
#else
    (void)fd;
    (void)value;
    (void)size;
#endif
}

// What a new file takes from the file it stands in for: its mode, owner and group, and the
// DOS attributes kept beside it (attrib_len -1 when none are taken).
struct Likeness {
    struct stat st;
    char attrib[256];
    ssize_t attrib_len;
};

// The likeness of the open file model, with its DOS attributes when with_attrib. False when
// the model gives nothing: no regular file, or one to replace that is read-only.
bool likeness_of(int model, bool with_attrib, Likeness* like) {
    like->attrib_len = -1;
    if (g_posix_calls.fstat(model, &like->st) != 0 || !S_ISREG(like->st.st_mode)) return false;
    if (!with_attrib) return true;
    like->attrib_len = fd_getxattr(model, like->attrib, sizeof like->attrib);
    // A value too long to take whole is not taken: a doubt keeps the new file plain.
    if (like->attrib_len < 0 && errno == ERANGE) return false;
    bool read_only = (like->st.st_mode & S_IWUSR) == 0 ||
                     (like->attrib_len >= 0 &&
                      dosattrib_readonly(like->attrib, static_cast<size_t>(like->attrib_len)));
    return !read_only;
}

// Gives the new file fd the likeness: the permission bits for every user, the DOS attributes
// where taken, and as root the owner and group. A file left root's, where the owner cannot be
// given, gets no more than the file it stands in for does. Best done, never a reason to fail:
// the file itself is whole either way, and stays private where the mode cannot be given.
void give_likeness(int fd, const Likeness& like) {
    mode_t mode = like.st.st_mode & 0777;
    if (geteuid() == 0 && fchown(fd, like.st.st_uid, like.st.st_gid) != 0) mode &= default_mode();
    (void)fchmod(fd, mode);
    if (like.attrib_len >= 0) fd_setxattr(fd, like.attrib, static_cast<size_t>(like.attrib_len));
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

// Ends the file's background sync. Returns false, noted, when one of its syncs failed.
bool background_sync_ended(int handle) {
    if (end_background_sync(handle)) return true;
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
    name_handle(fd, path);
    return fd;
}

// The descriptor of the file like to take a likeness from: the one this run holds open under
// its name (the copy's source, so that the copy takes after the very file it reads), or one
// opened here, by the same rules as every open, into *opened. -1 when there is no such file.
int like_descriptor(const char* like, int* opened) {
    *opened = -1;
    std::string path = like != nullptr ? find_name(like) : "";
    if (path.empty()) return -1;
    for (int fd = 0; fd < kNamedHandles; ++fd) {
        if (path == g_handle_names[fd]) return fd;
    }
    *opened = open_regular(path.c_str(), O_RDONLY, 0);
    return *opened;
}

// Which mode, owner and attributes the new file fd for name takes from like (see
// host_create_temp), decided on a descriptor of like, never on a second look by name. Where
// like gives nothing, the mode a new file gets, and as root the directory's owner and group.
void take_likeness(int fd, const char* name, const char* like) {
    int opened = -1;
    int model = like_descriptor(like, &opened);
    Likeness likeness;
    bool replaces = like != nullptr && dos_names_equal(name, like);
    bool taken = model >= 0 && likeness_of(model, replaces, &likeness);
    if (opened >= 0) host_close(opened);
    if (taken) return give_likeness(fd, likeness);
    struct stat dir;
    if (geteuid() == 0 && directory_status(&dir)) (void)fchown(fd, dir.st_uid, dir.st_gid);
    (void)fchmod(fd, default_mode());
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

// The name of host_create_temp's file while it has one of its own; empty while it has none.
char g_temp_name[13] = "";

// Where the temporary names start: at random, so that runs elsewhere, or one that ran before,
// are unlikely to meet this one's names; creation still takes only a name that is free.
unsigned temp_name_seed() {
    unsigned seed = 0;
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__)
    if (getentropy(&seed, sizeof seed) == 0) return seed;
#endif
    return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
}

void next_temp_name(char (&name)[13]) {
    static unsigned serial = temp_name_seed();
    make_temp_name(serial++, name);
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

// Whether a failed naming call means that this way of naming is not to be had here, rather
// than that the name cannot be made.
bool naming_unavailable(int error) {
    return error == ENOENT || error == EPERM || error == EACCES || error == ENOTDIR ||
           error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Creates a new file of its own 8.3 name, so that a DOS program looking at the directory sees
// it as it is. It is private from birth (0600, as mkstemp makes it), and only a free name is
// taken: a name taken meanwhile (EEXIST) means another try. Returns the handle, or -1.
int create_named_temp() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_temp_name(g_temp_name);
        if (!find_name(g_temp_name).empty()) continue;
        int fd = open_regular(g_temp_name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    g_temp_name[0] = '\0';
    return -1;
}

// Copies the unnamed file into a new named one, for a host where it cannot be named itself.
// The copy is synced before it counts. Returns false, leaving no named file, when that fails.
bool name_by_copy(int unnamed) {
    int named = create_named_temp();
    if (named < 0) return false;
    // The copy stands in for the unnamed file: it takes what that one took.
    Likeness likeness;
    likeness.attrib_len = fd_getxattr(unnamed, likeness.attrib, sizeof likeness.attrib);
    if (g_posix_calls.fstat(unnamed, &likeness.st) == 0) give_likeness(named, likeness);
    uint8_t block[16 * 1024];
    bool ok = true;
    for (off_t at = 0; ok;) {
        ssize_t got = g_posix_calls.pread(unnamed, block, sizeof block, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write_all(g_posix_calls.write, named, block, static_cast<size_t>(got));
        at += got;
    }
    ok = ok && g_posix_calls.fsync(named) == 0;
    ok = g_posix_calls.close(named) == 0 && ok;
    if (!ok) {
        g_posix_calls.unlink(g_temp_name);
        g_temp_name[0] = '\0';
    }
    return ok;
}

// Gives the unnamed open file the name. A link never replaces, so the name must be free.
// AT_EMPTY_PATH needs no /proc but a privilege; the /proc way needs /proc but no privilege.
// Returns 0, or -1 with errno of the last way tried.
int link_unnamed(int fd, const char* name) {
#if defined(__linux__)
    if (g_posix_calls.linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    if (!naming_unavailable(errno)) return -1;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return g_posix_calls.linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
#else
    (void)fd;
    (void)name;
    errno = ENOTSUP;
    return -1;
#endif
}

// Gives the unnamed open file a temporary name of its own, a free one: a name taken meanwhile
// (EEXIST) means another try. Returns false, with errno of the last try, when it has none.
bool link_unnamed_to_temp_name(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_temp_name(g_temp_name);
        if (link_unnamed(fd, g_temp_name) == 0) return true;
        if (errno != EEXIST) break;
    }
    int error = errno;
    g_temp_name[0] = '\0';
    errno = error;
    return false;
}

int create_temp_file() {
    g_temp_name[0] = '\0';
#ifdef O_TMPFILE
    // A file without a name cannot be left behind by a failure, whatever fails. It is open
    // for reading too, for the host where it can only be named by copying it.
    int unnamed = g_posix_calls.open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    return create_named_temp();
}

// Renames from to name, replacing target, the entry that name means in the directory (empty
// when there is none). The result is called name as given: where target stands in another
// case, that old entry goes once from has taken its place. Returns false when either step
// fails: an old entry left beside the new one is a second file of the name, and which of the
// two a DOS program then sees is not to be told.
bool replace_name(const char* from, const std::string& target, const char* name) {
    if (g_posix_calls.rename(from, name) != 0) return false;
    return target.empty() || target == name || g_posix_calls.unlink(target.c_str()) == 0;
}

// Whether the entry path, whose stat is st, is the very file that the DOS name kept means.
bool is_kept_file(const struct stat& st, const char* kept) {
    std::string path = kept != nullptr ? find_name(kept) : "";
    struct stat other;
    return !path.empty() && g_posix_calls.stat(path.c_str(), &other) == 0 &&
           other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Names the temporary file. Returns false, changing nothing under name, when that fails. A
// read-only file under name is replaced only when it lives on under the name kept.
bool name_temp(int handle, const char* name, const char* kept = nullptr) {
    bool told = true;
    std::string target = find_name(name, &told);
    // Named where a look could not tell, it may stand beside the file it was to replace.
    if (!told) return false;
    struct stat st;
    // Only a file is replaced: a directory, a FIFO or a link to nothing under the name stays.
    if (!target.empty() && g_posix_calls.lstat(target.c_str(), &st) == 0 &&
        !is_regular_file(target.c_str(), st)) {
        host_note_failure(target.c_str(), why_not_regular(st));
        return false;
    }
    if (!target.empty() && g_posix_calls.stat(target.c_str(), &st) == 0 &&
        is_read_only(target.c_str(), st) && !is_kept_file(st, kept)) {
        host_note_failure(target.c_str(), Why::kReadOnly);
        return false;
    }
    if (g_temp_name[0] == '\0') {
        // Unnamed: a link cannot replace a file, so where there is one to replace, the file
        // first gets a name of its own, and the rename below replaces the old one with it.
        if (target.empty()) {
            if (link_unnamed(handle, name) == 0) return sync_directory();
            if (!naming_unavailable(errno)) return failed(name);
        } else if (!link_unnamed_to_temp_name(handle)) {
            if (!naming_unavailable(errno)) return failed(name);
        }
        // Neither way of naming it is to be had (no privilege and no /proc): a named copy
        // stands in for it.
        if (g_temp_name[0] == '\0' && !name_by_copy(handle)) return failed(name);
    }
    if (!replace_name(g_temp_name, target, name)) return failed(name);
    g_temp_name[0] = '\0';
    return sync_directory();
}

// Removes the temporary file's name, if it has one of its own.
void remove_temp_name() {
    if (g_temp_name[0] != '\0') g_posix_calls.unlink(g_temp_name);
    g_temp_name[0] = '\0';
}

// Whether a failed link means that this file system has no hard links for the program.
bool links_refused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
           error == EXDEV;
}

// The controlling terminal, opened once at start-up; -1 when there is none.
int g_tty = -1;
// Whether standard output is that terminal, and whether what went to it last ended a row.
// Read in a signal handler, so plain flags.
volatile sig_atomic_t g_stdout_is_tty = 0;
volatile sig_atomic_t g_row_open = 0;

constexpr char kNormalColours[] = "\x1b[0m";
constexpr char kEndOfRow[] = "\r\n";

// Only write(2): it runs in a signal handler too.
void restore_terminal() {
    if (g_tty < 0 || !g_stdout_is_tty) return;
    if (write(g_tty, kNormalColours, sizeof kNormalColours - 1) < 0) return;
    if (g_row_open && write(g_tty, kEndOfRow, sizeof kEndOfRow - 1) < 0) return;
    g_row_open = 0;
}

// Standard output is the controlling terminal itself, not just some terminal: the session of
// the terminal it names is asked for, which only the controlling terminal answers. (The
// device numbers cannot tell: /dev/tty's descriptor reports /dev/tty's own device.)
bool stdout_is_controlling_terminal() {
    return g_tty >= 0 && isatty(STDOUT_FILENO) == 1 && tcgetsid(STDOUT_FILENO) == getsid(0);
}

// Ctrl-C typed at the terminal: the terminal has echoed "^C" where the cursor stood, so the row
// is open now whatever the program printed last. Only a signal the terminal sent (si_code
// above zero; kill(2) gives zero or less) is echoed, and only with ECHO and ECHOCTL set.
// tcgetattr is safe in a signal handler.
bool ctrl_c_echoed(int sig, const siginfo_t* info) {
    struct termios mode;
    if (sig != SIGINT || info == nullptr || info->si_code <= 0) return false;
    if (g_tty < 0 || tcgetattr(g_tty, &mode) != 0) return false;
#ifdef ECHOCTL
    return (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ECHOCTL) != 0;
#else
    return false;
#endif
}

void on_interruption(int sig, siginfo_t* info, void* context) {
    (void)context;
    if (ctrl_c_echoed(sig, info)) g_row_open = 1;
    restore_terminal();
    signal(sig, SIG_DFL);  // then end as the signal ends a program, for the caller to see
    raise(sig);
}

void catch_interruption(int sig) {
    struct sigaction old;
    // A signal that the program was started to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_sigaction = on_interruption;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// A descriptor 0 to 2 that the program was started without is opened on the null device, as
// OpenSSH does, so that no file of the node is ever opened as standard input or output.
void fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
        if (null >= 0 && null != fd) close(null);
    }
}

// Becomes the user uid, with the group gid and no supplementary groups, checked step by step,
// and checked to have no way back.
bool become(uid_t uid, gid_t gid) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return false;
    return getuid() == uid && geteuid() == uid && getgid() == gid && getegid() == gid &&
           setuid(0) != 0;
}

// The run's exclusive lock on the directory, which the system drops when the run ends, however
// it ends. A file system without locks gives none, and the run goes on.
bool lock_directory(int dir) {
    for (;;) {
        if (flock(dir, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK && errno != EAGAIN) return true;
        host_note_failure(".", Why::kInUse);
        return false;
    }
}

}  // namespace

bool host_take_directory() {
    int dir = g_posix_calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return failed(".");
    struct stat st;
    if (g_posix_calls.fstat(dir, &st) != 0) {
        failed(".");
        g_posix_calls.close(dir);
        return false;
    }
    g_dir = dir;
    // Root in another user's directory works as that user, as logrotate's su does.
    if (geteuid() == 0 && st.st_uid != 0 && !become(st.st_uid, st.st_gid)) {
        host_note_failure(".", Why::kNotOwner);
        return false;
    }
    // Root in its own directory that others may write follows no link they may have put there,
    // as sudoedit refuses to.
    g_no_follow = geteuid() == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return lock_directory(dir);
}

void host_init() {
    fill_standard_descriptors();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    g_tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    g_stdout_is_tty = stdout_is_controlling_terminal();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_interruption(sig);
}

void host_restore_terminal() {
    restore_terminal();
}

StdinKind host_stdin_kind() {
    // A terminal or pipe cannot give bytes back; a regular file can, unless it cannot seek.
    struct stat st;
    bool file = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
                lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
    return file ? StdinKind::kFile : StdinKind::kStream;
}

long host_read_stdin_raw(uint8_t* buf, size_t cap) {
    return read_retrying(read, STDIN_FILENO, buf, cap);
}

bool host_stdin_give_back(size_t n) {
    return lseek(STDIN_FILENO, -static_cast<off_t>(n), SEEK_CUR) >= 0;
}

bool host_write_stdout(const uint8_t* buf, size_t n) {
    if (n > 0) g_row_open = buf[n - 1] != '\n';
    return write_all(write, STDOUT_FILENO, buf, n);
}

bool host_write_stderr(const uint8_t* buf, size_t n) {
    return write_all(write, STDERR_FILENO, buf, n);
}

const char* host_error_text_path() {
    if (!find_name("QURERROR.TXT").empty()) return nullptr;
    // Beside the program, or where the packages put it: share/doc/qursetup beside bin.
    static char path[4096];
    char exe[4000];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return nullptr;
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash == nullptr) return nullptr;
    *slash = '\0';
    for (const char* place : {"/QURERROR.TXT", "/../share/doc/qursetup/QURERROR.TXT"}) {
        snprintf(path, sizeof path, "%s%s", exe, place);
        char real[4096];
        if (access(path, R_OK) == 0 && realpath(path, real) != nullptr) {
            snprintf(path, sizeof path, "%s", real);
            return path;
        }
    }
    return nullptr;
}

const char* host_line_end() {
    return "\n";
}

bool host_stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void host_clear_screen() {
    if (g_tty < 0) return;
    write_all(write, g_tty, reinterpret_cast<const uint8_t*>(kClearControl),
              sizeof kClearControl - 1);
    if (g_stdout_is_tty) g_row_open = 0;
}

void host_exit(int status) {
    std::exit(status);
}

void host_first_argument(int argc, char** argv, char* word, size_t cap) {
    snprintf(word, cap, "%s", argc > 1 && argv[1] != nullptr ? argv[1] : "");
}

int host_open_read(const char* name) {
    bool told = true;
    std::string path = find_name(name, &told);
    if (!told) return -1;  // noted by the look
    if (path.empty()) return failed(name, ENOENT), -1;
    return open_regular(path.c_str(), O_RDONLY, 0);
}

int host_open_write(const char* name) {
    bool told = true;
    std::string path = find_name(name, &told);
    // A file made anew where a look could not tell may stand beside the one in another case.
    if (!told) return -1;
    if (path.empty()) {
        int fd = open_regular(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) take_likeness(fd, name, nullptr);
        return fd;
    }
    // Looked at first, so that a read-only file is refused as one before an open for writing
    // meets its mode; then decided on the open file itself, which the name may no longer be.
    if (!may_write(path.c_str())) return -1;
    // Writing into the open file, rather than making a new one, keeps the file itself: its
    // inode, mode, owner, links and extended attributes.
    int fd = open_regular(path.c_str(), O_WRONLY, 0);
    if (fd < 0 || !is_read_only_open(fd)) return fd;
    host_note_failure(path.c_str(), Why::kReadOnly);
    host_close(fd);
    return -1;
}

long host_file_size(int handle) {
    struct stat st;
    if (g_posix_calls.fstat(handle, &st) != 0) return failed(handle_name(handle)), -1;
    return static_cast<long>(st.st_size);
}

bool host_set_size(int handle, long size) {
    return g_posix_calls.ftruncate(handle, static_cast<off_t>(size)) == 0 ||
           failed(handle_name(handle));
}

bool host_seek(int handle, long offset) {
    return lseek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ||
           failed(handle_name(handle));
}

long host_read(int handle, uint8_t* buf, size_t cap) {
    long got = read_retrying(g_posix_calls.read, handle, buf, cap);
    if (got < 0) failed(handle_name(handle));
    return got;
}

bool host_write(int handle, const uint8_t* buf, size_t n) {
    // A write that stops short without an error means the disk took no more.
    errno = ENOSPC;
    return write_all(g_posix_calls.write, handle, buf, n) || failed(handle_name(handle));
}

bool host_close(int handle) {
    // Never closed under a sync: the number could be another file's by the time it runs.
    bool background = background_sync_ended(handle);
    bool closed = g_posix_calls.close(handle) == 0 || failed(handle_name(handle));
    name_handle(handle, "");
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
    bool synced = g_posix_calls.fsync(handle) == 0 || failed(handle_name(handle));
    return synced && background;
}

int host_create_temp(const char* name, const char* like) {
    int fd = create_temp_file();
    if (fd < 0) return failed(name), -1;
    take_likeness(fd, name, like);
    name_handle(fd, name);
    return fd;
}

bool host_commit_temp(int handle, const char* name) {
    return host_commit_temp_over_kept(handle, name, nullptr);
}

bool host_commit_temp_over_kept(int handle, const char* name, const char* kept) {
    bool named = name_temp(handle, name, kept);
    if (!named) remove_temp_name();
    host_close(handle);  // after a good sync, a failing close loses nothing
    return named;
}

void host_discard_temp(int handle) {
    remove_temp_name();
    host_close(handle);
}

Kept host_keep_as(const char* name, const char* backup) {
    bool told = true;
    std::string source = find_name(name, &told);
    if (!told) return Kept::kFailed;  // noted by the look
    struct stat st;
    // No file under the name, as host_look means it, or a file under the backup's name: the
    // usual refusal, noted all the same for a caller to which it is no refusal. What stands
    // under the backup's name and is no file is in the way.
    if (source.empty()) return failed(name, ENOENT), Kept::kRefused;
    if (g_posix_calls.lstat(source.c_str(), &st) != 0) return failed(source.c_str()), Kept::kFailed;
    if (!is_regular_file(source.c_str(), st)) {
        host_note_failure(source.c_str(), why_not_regular(st));
        return Kept::kRefused;
    }
    std::string existing = find_name(backup, &told);
    if (!told) return Kept::kFailed;
    if (!existing.empty()) {
        if (g_posix_calls.lstat(existing.c_str(), &st) != 0) {
            return failed(existing.c_str()), Kept::kFailed;
        }
        if (is_regular_file(existing.c_str(), st)) {
            host_note_failure(existing.c_str(), Why::kRefused);
            return Kept::kRefused;
        }
        host_note_failure(existing.c_str(), why_not_regular(st));
        return Kept::kFailed;
    }
    // A read-only file is kept as any other: a link or a rename leaves the file itself as it
    // was, as DOS's rename does. The entry itself is kept: a symbolic link is renamed, never
    // linked, so that the backup is the link and not a second name of the file it points to.
    struct stat seen;
    if (!looks_regular(source.c_str(), &seen)) return Kept::kFailed;
    if (g_posix_calls.lstat(source.c_str(), &st) != 0) return failed(source.c_str()), Kept::kFailed;
    if (S_ISLNK(st.st_mode)) {
        if (rename_noreplace(source.c_str(), backup)) return Kept::kRenamed;
        return failed(source.c_str()), Kept::kFailed;
    }
    if (g_posix_calls.link(source.c_str(), backup) == 0) return Kept::kLinked;
    if (!links_refused(errno)) return failed(source.c_str()), Kept::kFailed;
    if (rename_noreplace(source.c_str(), backup)) return Kept::kRenamed;
    return failed(source.c_str()), Kept::kFailed;
}

bool host_restore(const char* backup, const char* name) {
    bool told = true;
    std::string source = find_name(backup);
    std::string target = find_name(name, &told);
    struct stat st;
    if (source.empty()) return failed(backup, ENOENT);
    // Put back where a look could not tell, it may stand beside the file it was to replace.
    if (!told) return false;
    if (g_posix_calls.stat(source.c_str(), &st) != 0) return failed(source.c_str());
    if (!S_ISREG(st.st_mode)) {
        host_note_failure(source.c_str(), why_not_regular(st));
        return false;
    }
    if (!target.empty() && g_posix_calls.lstat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            host_note_failure(target.c_str(), Why::kDirectory);
            return false;
        }
        if (g_posix_calls.stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            is_read_only(target.c_str(), st)) {
            host_note_failure(target.c_str(), Why::kReadOnly);
            return false;
        }
    }
    return replace_name(source.c_str(), target, name) || failed(source.c_str());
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

void host_remove_leftovers() {
    for (const std::string& name : directory_entries(is_temp_name)) {
        struct stat st;
        if (g_posix_calls.lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            host_delete(name.c_str());
    }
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
    .pread = pread,
    .write = write,
    .fsync = fsync,
    .close = close,
    .ftruncate = ftruncate,
    .rename = rename,
    .rename_noreplace = real_rename_noreplace,
    .link = real_link,
    .linkat = linkat,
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
};
