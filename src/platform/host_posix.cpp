// The host layer on POSIX hosts (Linux, macOS, the BSDs).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#define HOST_HAS_XATTR 1
#endif

#include "platform/dosrules.h"
#include "platform/host.h"

namespace {

// Where DOS emulators, Samba and Wine keep a file's DOS attributes on a Unix host.
constexpr const char* kDosAttribName = "user.DOSATTRIB";

// Home the cursor, then erase the whole screen.
constexpr char kClearControl[] = "\x1b[H\x1b[2J";

bool write_all(int fd, const uint8_t* buf, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, buf, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        buf += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

ssize_t read_retrying(int fd, uint8_t* buf, size_t cap) {
    for (;;) {
        ssize_t got = read(fd, buf, cap);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The name in the current directory that the DOS name means, or empty when there is none.
// The exact name is tried first, so the common case costs no directory scan.
std::string find_name(const char* name) {
    struct stat st;
    if (lstat(name, &st) == 0) return name;
    DIR* dir = opendir(".");
    if (dir == nullptr) return std::string();
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(dir)) {
        if (dos_names_equal(entry->d_name, name)) matches.emplace_back(entry->d_name);
    }
    closedir(dir);
    return pick_dos_match(matches, name);
}

bool dos_attribute_readonly(const char* path) {
#ifdef HOST_HAS_XATTR
    char value[64];
#ifdef __APPLE__
    ssize_t n = getxattr(path, kDosAttribName, value, sizeof value, 0, 0);
#else
    ssize_t n = getxattr(path, kDosAttribName, value, sizeof value);
#endif
    return n > 0 && dosattrib_readonly(value, static_cast<size_t>(n));
#else
    (void)path;
    (void)kDosAttribName;
    return false;
#endif
}

// Read-only as DOS means it: no owner write permission (how DOS emulators map the attribute),
// or the read-only bit in the kept DOS attributes. Root is held to it as well.
bool is_read_only(const char* path, const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0 || dos_attribute_readonly(path);
}

// Opens without blocking on a FIFO or device that carries one of the program's names, and
// accepts only a regular file.
int open_regular(const char* path, int flags) {
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Renames without replacing: the kernel's no-replace rename where the file system has it,
// otherwise a hard link and an unlink, which fail on an existing name just the same.
bool rename_noreplace(const char* from, const char* to) {
#if defined(__linux__)
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#elif defined(__APPLE__)
    if (renamex_np(from, to, RENAME_EXCL) == 0) return true;
    if (errno != ENOTSUP) return false;
#endif
    if (link(from, to) != 0) return false;
    if (unlink(from) == 0) return true;
    unlink(to);
    return false;
}

}  // namespace

void host_init() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

long host_read_stdin(uint8_t* buf, size_t cap) {
    struct stat st;
    off_t start = -1;
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
        start = lseek(STDIN_FILENO, 0, SEEK_CUR);
    }
    if (start >= 0) {
        // A seekable file: read a block, then give back what lies past the first line.
        ssize_t got = read_retrying(STDIN_FILENO, buf, cap);
        if (got <= 0) return got;
        const void* lf = memchr(buf, '\n', static_cast<size_t>(got));
        if (lf == nullptr) return got;
        ssize_t line = static_cast<const uint8_t*>(lf) - buf + 1;
        if (line < got) lseek(STDIN_FILENO, start + line, SEEK_SET);
        return line;
    }
    // A terminal or pipe cannot give bytes back, so take one at a time up to the line feed.
    size_t count = 0;
    while (count < cap) {
        ssize_t got = read_retrying(STDIN_FILENO, buf + count, 1);
        if (got < 0) return count > 0 ? static_cast<long>(count) : -1;
        if (got == 0) break;
        if (buf[count++] == '\n') break;
    }
    return static_cast<long>(count);
}

bool host_write_stdout(const uint8_t* buf, size_t n) {
    return write_all(STDOUT_FILENO, buf, n);
}

bool host_stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void host_clear_screen() {
    static int tty = -2;
    if (tty == -2) tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    write_all(tty, reinterpret_cast<const uint8_t*>(kClearControl), sizeof kClearControl - 1);
}

void host_exit(int status) {
    std::exit(status);
}

int host_open_read(const char* name) {
    std::string path = find_name(name);
    if (path.empty()) return -1;
    return open_regular(path.c_str(), O_RDONLY);
}

int host_open_write(const char* name) {
    std::string path = find_name(name);
    if (path.empty()) return open_regular(name, O_WRONLY | O_CREAT | O_EXCL);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (is_read_only(path.c_str(), st)) return -1;
    // Truncating the open file, rather than making a new one, keeps the file itself: its
    // inode, mode, owner, links and extended attributes.
    int fd = open_regular(path.c_str(), O_WRONLY);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long host_read(int handle, uint8_t* buf, size_t cap) {
    return read_retrying(handle, buf, cap);
}

bool host_write(int handle, const uint8_t* buf, size_t n) {
    return write_all(handle, buf, n);
}

bool host_close(int handle) {
    return close(handle) == 0;
}

bool host_exists(const char* name) {
    return !find_name(name).empty();
}

bool host_sync(int handle) {
    return fsync(handle) == 0;
}

int host_create_temp(char name[kTempNameSize]) {
    // An 8.3 name, so that a DOS program looking at the directory sees it as it is.
    static unsigned serial = static_cast<unsigned>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        snprintf(name, kTempNameSize, "QUR%05u.TMP", serial++ % 100000);
        if (!find_name(name).empty()) continue;
        int fd = open_regular(name, O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool host_replace(const char* temp, const char* name) {
    std::string target = find_name(name);
    if (target.empty()) {
        target = name;
    } else {
        struct stat st;
        if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            is_read_only(target.c_str(), st)) {
            return false;
        }
    }
    if (rename(temp, target.c_str()) != 0) return false;
    // The new name lives in the directory: sync it too, or a power cut may lose the move.
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool host_rename(const char* from, const char* to) {
    std::string source = find_name(from);
    if (source.empty() || !find_name(to).empty()) return false;
    return rename_noreplace(source.c_str(), to);
}

bool host_delete(const char* name) {
    std::string path = find_name(name);
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode) && is_read_only(path.c_str(), st)) return false;
    return unlink(path.c_str()) == 0;
}
