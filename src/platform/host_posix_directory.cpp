// The run's directory on POSIX hosts, and the program's own package: a run started with
// privileges it was not given by its user is refused or sheds them, root becomes the
// directory's owner, no link is followed where another user may write, one run at a time
// holds the directory's lock, and QURERROR.TXT is found beside the program where the directory
// has none.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#endif

#include "build_info.h"
#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"

namespace {

// ---- A run started with privileges ----

// Whether the program was started set-user-ID or set-group-ID, or with file capabilities: the
// kernel's own word where it gives one (AT_SECURE, issetugid), then the ids themselves.
bool started_set_id() {
#if defined(__linux__)
    if (getauxval(AT_SECURE) != 0) return true;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
    if (issetugid() != 0) return true;
#endif
    return g_posix_calls.getuid() != g_posix_calls.geteuid() ||
           g_posix_calls.getgid() != g_posix_calls.getegid();
}

// Drops every capability the process holds, effective, permitted and inheritable (and with
// them the ambient ones, which the kernel keeps inside the other two), and checks that none is
// left. A process that holds none changes nothing. Only Linux has them.
bool drop_capabilities() {
#if defined(__linux__)
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
    auto none_held = [&] {
        return std::all_of(std::begin(held), std::end(held), [](const auto& set) {
            return set.effective == 0 && set.permitted == 0 && set.inheritable == 0;
        });
    };
    if (g_posix_calls.capget(&header, held) != 0) return false;
    if (none_held()) return true;
    const __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (g_posix_calls.capset(&header, none) != 0) return false;
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    return g_posix_calls.capget(&header, held) == 0 && none_held();
#else
    return true;
#endif
}

// The program is not made to be set-id: such a run is refused. Nor does a run that is not
// root keep capabilities (ambient ones, say), which would let it past every file's mode: it
// sheds them and is an ordinary user. And a run whose standard descriptors could not all be
// filled goes no further, before its first open could become one of them.
bool started_plainly() {
    if (g_unfilled_error != 0) return failed("/dev/null", g_unfilled_error);
    if (started_set_id() || (g_posix_calls.geteuid() != 0 && !drop_capabilities())) {
        host_note_failure(".", Why::kPrivileged);
        return false;
    }
    return true;
}

// ---- Root becomes the directory's owner ----

// The account database is read from the files themselves, not through the C library's
// getpwuid and initgroups: the program is linked statically, and a static glibc answers those
// only by loading the name service modules of the glibc it was built with, which another
// system may not have. An owner known only to a directory service (LDAP, say) is then refused
// as having no account, and the sysop runs the program as that user instead.
constexpr char kPasswdFile[] = "/etc/passwd";
constexpr char kGroupFile[] = "/etc/group";

// The whole of the file at path, into text. False when it cannot be read.
bool read_account_file(const char* path, std::string* text) {
    int fd = g_posix_calls.open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    uint8_t block[4096];
    long got = 0;
    while ((got = read_retrying(g_posix_calls.read, fd, block, sizeof block)) > 0) {
        text->append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
    }
    g_posix_calls.close(fd);
    return got == 0;
}

// The fields of one line of an account file, split at each colon.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
        size_t colon = line.find(':', at);
        fields.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos) return fields;
        at = colon + 1;
    }
}

// A user or group id written in decimal, as the account files hold it, into id: one that fits
// the id types, and not -1, which the set-id calls take for "leave as it is".
bool id_of(std::string_view text, uint32_t* id) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *id = static_cast<uint32_t>(value);
    return value < UINT32_MAX;
}

// Calls seen with the fields of each entry of the account file text: what glibc's files
// module reads, without the blank lines, the comments and the "+" and "-" lines of the old
// NIS compat form, which name no account of the file's own.
template <typename Seen>
void for_each_account(std::string_view text, Seen seen) {
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
        seen(fields_of(line));
    }
}

// The owner's account: its name and its primary group.
struct Account {
    std::string name;
    gid_t gid = 0;
};

enum class Lookup : uint8_t { kFound, kNone, kFailed };

// The first account of the password file with the user id, as getpwuid gives it.
Lookup find_account(uid_t uid, Account* account) {
    std::string text;
    if (!read_account_file(kPasswdFile, &text)) return Lookup::kFailed;
    bool found = false;
    for_each_account(text, [&](const std::vector<std::string_view>& fields) {
        uint32_t id = 0;
        uint32_t gid = 0;
        if (found || fields.size() < 4 || !id_of(fields[2], &id) || id != uid) return;
        if (fields[0].empty() || !id_of(fields[3], &gid)) return;
        *account = {std::string(fields[0]), static_cast<gid_t>(gid)};
        found = true;
    });
    return found ? Lookup::kFound : Lookup::kNone;
}

// Whether the comma-separated member list names the user.
bool is_member(std::string_view members, std::string_view name) {
    while (!members.empty()) {
        size_t comma = members.find(',');
        if (members.substr(0, comma) == name) return true;
        members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
    }
    return false;
}

// Every group of the account, as initgroups gives them: its primary group, then each group
// of the group file that lists it as a member, once each.
bool groups_of(const Account& account, std::vector<gid_t>* groups) {
    std::string text;
    if (!read_account_file(kGroupFile, &text)) return false;
    groups->assign(1, account.gid);
    for_each_account(text, [&](const std::vector<std::string_view>& fields) {
        uint32_t gid = 0;
        if (fields.size() < 4 || !id_of(fields[2], &gid) || !is_member(fields[3], account.name)) {
            return;
        }
        if (std::find(groups->begin(), groups->end(), gid) == groups->end()) {
            groups->push_back(static_cast<gid_t>(gid));
        }
    });
    return true;
}

// Whether the process holds exactly the groups as its supplementary groups (the BSDs give the
// effective group among them too, which is the first of them).
bool holds_only(const std::vector<gid_t>& groups) {
    int n = g_posix_calls.getgroups(0, nullptr);
    if (n < 0) return false;
    std::vector<gid_t> held(static_cast<size_t>(n) + 1);
    n = g_posix_calls.getgroups(n, held.data());
    if (n < 0) return false;
    held.resize(static_cast<size_t>(n));
    auto among = [](const std::vector<gid_t>& set, gid_t gid) {
        return std::find(set.begin(), set.end(), gid) != set.end();
    };
    return std::all_of(held.begin(), held.end(), [&](gid_t gid) { return among(groups, gid); }) &&
           std::all_of(groups.begin(), groups.end(), [&](gid_t gid) { return among(held, gid); });
}

// Becomes the user uid, with the primary group gid and the groups, each step checked after the
// fact, as OpenSSH's permanently_set_uid does: the ids are the user's, the groups are the
// account's, and no way back is left (a saved id, a kept capability). A call that should fail
// and does not has given root back; the run ends all the same, before any file is touched.
bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    gid_t old_gid = g_posix_calls.getegid();
    if (g_posix_calls.setgroups(groups.size(), groups.data()) != 0 ||
        g_posix_calls.setgid(gid) != 0 || g_posix_calls.setuid(uid) != 0) {
        return false;
    }
    if (g_posix_calls.getuid() != uid || g_posix_calls.geteuid() != uid ||
        g_posix_calls.getgid() != gid || g_posix_calls.getegid() != gid || !holds_only(groups)) {
        return false;
    }
    if (old_gid != gid && g_posix_calls.setegid(old_gid) == 0) return false;
    return g_posix_calls.seteuid(0) != 0 && g_posix_calls.setuid(0) != 0;
}

// Keeps the user whom root became from tracing the run or reading its core: it still holds
// the sysop's terminal. Linux keeps a process that changed its ids traceable where
// fs.suid_dumpable allows it; see host.h for the other hosts.
bool untraceable() {
#if defined(__linux__)
    return g_posix_calls.prctl(PR_SET_DUMPABLE, 0) == 0 &&
           g_posix_calls.prctl(PR_GET_DUMPABLE, 0) == 0;
#else
    return true;
#endif
}

// Root in another user's directory works as that user's own account, as su and login make it:
// its uid, its primary group and the groups it is a member of, never the directory's group for
// its own sake. Notes why not.
bool become_owner(uid_t uid) {
    Account account;
    Lookup found = find_account(uid, &account);
    if (found == Lookup::kNone) {
        host_note_failure(".", Why::kNoAccount);
        return false;
    }
    std::vector<gid_t> groups;
    if (found == Lookup::kFailed || !groups_of(account, &groups) ||
        !become(uid, account.gid, groups) || !untraceable() || !drop_capabilities()) {
        host_note_failure(".", Why::kNotOwner);
        return false;
    }
    return true;
}

// ---- Links and the lock ----

// Whether anyone but the user the run now is may write the directory: its owner, where that is
// another user, or its group or others by its mode. Sticky or not: the sticky bit keeps others
// from removing what is there, not from adding a link of their own.
bool others_may_write(const struct stat& dir) {
    return dir.st_uid != g_posix_calls.geteuid() || (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The run's exclusive lock on the directory, which the system drops when the run ends, however
// it ends. Anyone who may read the directory may hold it, so a lock taken says no more than
// that another program holds it. A file system without locks gives none, and the run goes on.
bool lock_directory(int dir) {
    for (;;) {
        if (g_posix_calls.flock(dir, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            host_note_failure(".", Why::kInUse);
            return false;
        }
        g_unlocked = true;
        return true;
    }
}

}  // namespace

bool host_take_directory() {
    if (!started_plainly()) return false;
    int dir = g_posix_calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0) return failed(".");
    struct stat st;
    if (g_posix_calls.fstat(dir, &st) != 0) {
        failed(".");
        g_posix_calls.close(dir);
        return false;
    }
    g_dir = dir;
    if (g_posix_calls.geteuid() == 0 && st.st_uid != 0 && !become_owner(st.st_uid)) return false;
    // As sudoedit refuses to, no run follows a link that another user may have put there.
    g_no_follow = others_may_write(st);
    return lock_directory(dir);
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
