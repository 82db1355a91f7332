// The run's directory on POSIX hosts, and the program's own package: root becomes the
// directory's owner or follows no link there, one run at a time holds the directory's lock,
// and QURERROR.TXT is found beside the program where the directory has none.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_info.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"

namespace {

// Becomes the user uid, with the group gid and no supplementary groups, checked step by step,
// and checked to have no way back.
bool become(uid_t uid, gid_t gid) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return false;
    return getuid() == uid && geteuid() == uid && getgid() == gid && getegid() == gid &&
           setuid(0) != 0;
}

// The run's exclusive lock on the directory, which the system drops when the run ends, however
// it ends. A file system without locks gives none, and the run goes on.
bool lock_directory(int dir, Failure& failure) {
    for (;;) {
        if (flock(dir, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK && errno != EAGAIN) return true;
        return note_failure(failure, ".", Why::kInUse);
    }
}

}  // namespace

bool host_take_directory(Failure& failure) {
    int dir = g_posix_calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return failed(failure, ".");
    struct stat st;
    if (g_posix_calls.fstat(dir, &st) != 0) {
        failed(failure, ".");
        g_posix_calls.close(dir);
        return false;
    }
    RunDirectory& run = run_directory();
    run.fd = dir;
    // Root in another user's directory works as that user, as logrotate's su does.
    if (g_posix_calls.geteuid() == 0 && st.st_uid != 0 && !become(st.st_uid, st.st_gid)) {
        return note_failure(failure, ".", Why::kNotOwner);
    }
    // Root in its own directory that others may write follows no link they may have put there,
    // as sudoedit refuses to.
    run.no_follow = g_posix_calls.geteuid() == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return lock_directory(dir, failure);
}

const char* host_error_text_path() {
    if (!find_name("QURERROR.TXT").empty()) return nullptr;
    // Beside the program, or where the packages put it: share/doc/qursetup beside bin.
    static char path[4096];
    char exe[4000];
    ssize_t n = g_posix_calls.readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return nullptr;
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash == nullptr) return nullptr;
    *slash = '\0';
    for (const char* place : {"/QURERROR.TXT", "/" QURSETUP_GUIDE_FROM_PROGRAM}) {
        snprintf(path, sizeof path, "%s%s", exe, place);
        char real[4096];
        if (access(path, R_OK) == 0 && realpath(path, real) != nullptr) {
            snprintf(path, sizeof path, "%s", real);
            return path;
        }
    }
    return nullptr;
}
