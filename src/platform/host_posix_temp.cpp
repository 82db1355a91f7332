// Temporary files, keep-as and restore on POSIX hosts: a new file is made under a name of its
// own, QURnnnnn.TMP, private from birth, written and synced, and then renamed over the file it
// stands in for; a file is kept under a second name by a link, or a rename where links are
// refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#if defined(__linux__) || defined(__FreeBSD__)
#include <sys/random.h>
#endif

#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"

namespace {

// Where DOS emulators, Samba and Wine keep a file's DOS attributes on a Unix host.
constexpr const char* kDosAttribName = "user.DOSATTRIB";

ssize_t fd_getxattr(int fd, void* value, size_t size) {
    return g_posix_calls.fgetxattr(fd, kDosAttribName, value, size);
}

void fd_setxattr(int fd, const void* value, size_t size) {
    (void)g_posix_calls.fsetxattr(fd, kDosAttribName, value, size);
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
    if (g_posix_calls.geteuid() == 0 &&
        g_posix_calls.fchown(fd, like.st.st_uid, like.st.st_gid) != 0) {
        mode &= default_mode();
    }
    (void)g_posix_calls.fchmod(fd, mode);
    if (like.attrib_len >= 0) fd_setxattr(fd, like.attrib, static_cast<size_t>(like.attrib_len));
}

// The descriptor of the file like to take a likeness from: the one this run holds open under
// its name (the copy's source, so that the copy takes after the very file it reads), or one
// opened here, by the same rules as every open, into *opened. -1 when there is no such file.
int like_descriptor(const char* like, int* opened) {
    *opened = -1;
    std::string path = like != nullptr ? find_name(like) : "";
    if (path.empty()) return -1;
    int held = open_file_fd(path.c_str());
    if (held >= 0) return held;
    *opened = open_regular(path.c_str(), O_RDONLY, 0);
    return *opened;
}

// The name of host_create_temp's file while it has one of its own; empty while it has none.
char g_temp_name[13] = "";

#if !defined(GRND_NONBLOCK)
#define GRND_NONBLOCK 0  // getentropy, which stands in there, never blocks
#endif

void next_temp_name(char (&name)[13]) {
    static unsigned serial = temp_name_seed();
    make_temp_name(serial++, name);
}

// Creates a new file of its own 8.3 name, so that a DOS program looking at the directory sees
// it as it is. It is private from birth (0600, as mkstemp makes it), and only a free name is
// taken: a name taken meanwhile (EEXIST) means another try. Returns the descriptor, or -1.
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

// Whether a failed link means that this file system has no hard links for the program.
bool links_refused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK ||
           error == EXDEV;
}

// Renames the temporary file to name, replacing target (see replace_name). Where nothing stood
// under the name, the rename replaces nothing that appears there meanwhile, as a link would
// not; a file system with neither a no-replace rename nor links gets a plain one.
bool commit_name(const std::string& target, const char* name) {
    if (!target.empty()) return replace_name(g_temp_name, target, name);
    if (rename_noreplace(g_temp_name, name)) return true;
    return links_refused(errno) && g_posix_calls.rename(g_temp_name, name) == 0;
}

// Names the temporary file. Returns false, changing nothing under name, when that fails. A
// read-only file under name is replaced only when it lives on under the name kept.
bool name_temp(const char* name, const char* kept) {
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
    if (g_temp_name[0] == '\0' || !commit_name(target, name)) return failed(name);
    g_temp_name[0] = '\0';
    return sync_directory();
}

// Removes the temporary file's name, if it has one of its own.
void remove_temp_name() {
    if (g_temp_name[0] != '\0') g_posix_calls.unlink(g_temp_name);
    g_temp_name[0] = '\0';
}

}  // namespace

// Where the temporary names start: at random, so that runs elsewhere, or one that ran before,
// are unlikely to meet this one's names. The names' safety is O_EXCL's, not the seed's, so the
// seed never waits for the kernel's pool (a small board just booted may take seconds to fill
// it): where the pool is not ready, the process id and the time stand in.
unsigned temp_name_seed() {
    unsigned seed = 0;
    if (g_posix_calls.getrandom(&seed, sizeof seed, GRND_NONBLOCK) == sizeof seed) return seed;
    return static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(time(nullptr));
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
    if (opened >= 0) g_posix_calls.close(opened);
    if (taken) return give_likeness(fd, likeness);
    struct stat dir;
    if (g_posix_calls.geteuid() == 0 && directory_status(&dir)) {
        (void)g_posix_calls.fchown(fd, dir.st_uid, dir.st_gid);
    }
    (void)g_posix_calls.fchmod(fd, default_mode());
}

int host_create_temp(const char* name, const char* like) {
    int fd = create_named_temp();
    if (fd < 0) return failed(name), -1;
    take_likeness(fd, name, like);
    int handle = add_handle(fd, name);
    if (handle < 0) remove_temp_name();
    return handle;
}

bool host_commit_temp(int handle, const char* name) {
    return host_commit_temp_over_kept(handle, name, nullptr);
}

bool host_commit_temp_over_kept(int handle, const char* name, const char* kept) {
    bool named = name_temp(name, kept);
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
    // No file under the name, as host_look means it, or a file under the backup's name: the
    // usual refusal, noted all the same for a caller to which it is no refusal. What stands
    // under the backup's name and is no file is in the way.
    if (source.empty()) return failed(name, ENOENT), Kept::kRefused;
    struct stat entry;
    if (g_posix_calls.lstat(source.c_str(), &entry) != 0) {
        return failed(source.c_str()), Kept::kFailed;
    }
    if (!is_regular_file(source.c_str(), entry)) {
        host_note_failure(source.c_str(), why_not_regular(entry));
        return Kept::kRefused;
    }
    std::string existing = find_name(backup, &told);
    if (!told) return Kept::kFailed;
    if (!existing.empty()) {
        struct stat st;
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
    // linked, so that the backup is the link and not a second name of the file it points to;
    // where root follows no link, a link under the name is not kept at all.
    if (S_ISLNK(entry.st_mode)) {
        if (g_no_follow) {
            host_note_failure(source.c_str(), Why::kLink);
            return Kept::kFailed;
        }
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

namespace {

// How long a leftover is left alone where the directory has no lock: another run may still be
// writing it, and a run's writes and syncs touch it far more often than that.
constexpr time_t kLeftoverAge = 60;

// Whether the temporary file, whose lstat is st, is a leftover that this run may remove: in a
// sticky directory (or one whose mode cannot be told) only the run's user's own, as the kernel
// would let only those go; without the directory's lock only one that nothing has written for
// a while.
bool may_sweep(const struct stat& st, bool own_only) {
    if (!S_ISREG(st.st_mode)) return false;
    if (own_only && st.st_uid != g_posix_calls.geteuid()) return false;
    return !g_unlocked || time(nullptr) - st.st_mtime > kLeftoverAge;
}

}  // namespace

void host_remove_leftovers() {
    struct stat dir;
    bool own_only = !directory_status(&dir) || (dir.st_mode & S_ISVTX) != 0;
    for (const std::string& name : directory_entries(is_temp_name)) {
        struct stat st;
        if (g_posix_calls.lstat(name.c_str(), &st) == 0 && may_sweep(st, own_only)) {
            host_delete(name.c_str());
        }
    }
}
