// How the POSIX host takes the run's directory: root becomes the owner's own account, each
// step checked after the fact and every failure refused; a run started set-id is refused and a
// run with capabilities sheds them; no link is followed where another user may write; the lock
// taken by another program refuses the run, and a file system without locks lets it go on with
// a careful sweep of leftovers. The ids, groups and capabilities are the call table's, kept by
// a stand-in for the kernel below, so that nothing here changes who the test process is.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

const PosixCalls kReal = g_posix_calls;

// The process's identity as the stand-in kernel holds it, with the faults it is told to make:
// a call named in fail fails; one named in lie answers success and changes nothing.
struct Identity {
    uid_t uid = 0, euid = 0, suid = 0;
    gid_t gid = 0, egid = 0, sgid = 0;
    std::vector<gid_t> groups = {0, 4};
    int dumpable = 1;
    uint32_t caps = 0;  // effective and permitted alike, the first word of them
    std::string fail;
    std::string lie;
    bool passwd_readable = true;
    bool group_readable = true;
    std::vector<int> capset_words;  // the effective words of each capset
};
Identity g_id;

int refused() {
    errno = EPERM;
    return -1;
}

int fake_setgroups(size_t n, const gid_t* list) {
    if (g_id.fail == "setgroups" || g_id.euid != 0) return refused();
    if (g_id.lie != "setgroups") g_id.groups.assign(list, list + n);
    return 0;
}
int fake_getgroups(int cap, gid_t* list) {
    if (g_id.fail == "getgroups") return refused();
    int n = static_cast<int>(g_id.groups.size());
    if (cap == 0) return n;
    if (cap < n) return errno = EINVAL, -1;
    std::copy(g_id.groups.begin(), g_id.groups.end(), list);
    return n;
}
int fake_setgid(gid_t gid) {
    if (g_id.fail == "setgid") return refused();
    if (g_id.lie == "setgid") return 0;
    if (g_id.euid == 0) return g_id.gid = g_id.egid = g_id.sgid = gid, 0;
    return gid == g_id.gid || gid == g_id.sgid ? (g_id.egid = gid, 0) : refused();
}
int fake_setegid(gid_t gid) {
    if (g_id.lie == "setegid") return 0;
    if (g_id.euid == 0 || gid == g_id.gid || gid == g_id.sgid) return g_id.egid = gid, 0;
    return refused();
}
int fake_setuid(uid_t uid) {
    if (g_id.fail == "setuid") return refused();
    if (g_id.lie == "setuid" || (uid == 0 && g_id.lie == "setuid(0)")) return 0;
    if (g_id.euid == 0) {
        g_id.uid = g_id.euid = g_id.suid = uid;
        g_id.caps = 0;  // as the kernel clears them when root becomes another user
        return 0;
    }
    return uid == g_id.uid || uid == g_id.suid ? (g_id.euid = uid, 0) : refused();
}
int fake_seteuid(uid_t uid) {
    if (g_id.lie == "seteuid") return 0;
    if (g_id.euid == 0 || uid == g_id.uid || uid == g_id.suid) return g_id.euid = uid, 0;
    return refused();
}
uid_t fake_getuid() {
    return g_id.uid;
}
uid_t fake_geteuid() {
    return g_id.euid;
}
gid_t fake_getgid() {
    return g_id.gid;
}
gid_t fake_getegid() {
    return g_id.egid;
}
int fake_prctl(int option, unsigned long arg) {
    if (option == PR_SET_DUMPABLE) {
        if (g_id.fail == "prctl") return refused();
        if (g_id.lie != "prctl") g_id.dumpable = static_cast<int>(arg);
        return 0;
    }
    return option == PR_GET_DUMPABLE ? g_id.dumpable : (errno = EINVAL, -1);
}
int fake_capget(void* header, void* data) {
    if (g_id.fail == "capget") return refused();
    auto* sets = static_cast<__user_cap_data_struct*>(data);
    (void)header;
    sets[0] = {g_id.caps, g_id.caps, 0};
    sets[1] = {0, 0, 0};
    return 0;
}
int fake_capset(void* header, const void* data) {
    (void)header;
    const auto* sets = static_cast<const __user_cap_data_struct*>(data);
    g_id.capset_words.push_back(static_cast<int>(sets[0].effective | sets[0].permitted));
    if (g_id.fail == "capset") return refused();
    if (g_id.lie != "capset") g_id.caps = sets[0].effective | sets[0].permitted;
    return 0;
}
// The account files are the test's own, in its scratch directory.
int fake_open(const char* path, int flags, mode_t mode) {
    bool passwd = strcmp(path, "/etc/passwd") == 0;
    bool group = strcmp(path, "/etc/group") == 0;
    if ((passwd && !g_id.passwd_readable) || (group && !g_id.group_readable)) {
        return errno = EACCES, -1;
    }
    return kReal.open(passwd ? "passwd" : group ? "group" : path, flags, mode);
}

constexpr uid_t kOwner = 4321;
constexpr gid_t kOwnersGroup = 4322;
constexpr gid_t kBoardGroup = 4400;
constexpr gid_t kDirectoryGroup = 4500;

// The owner's account, a second one of the same uid (which getpwuid does not give), and the
// forms the files module passes by: a comment, a blank line, the old compat lines.
const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "# a comment\n"
    "\n"
    "+nisuser::::::\n"
    "owner:x:4321:4322::/home/owner:/bin/sh\n"
    "owner2:x:4321:9999::/home/owner2:/bin/sh\n";
// The owner is a member of board and of nothing else: ownerx and the directory's group are
// not its own, and a "+" line names no group.
const char kGroup[] =
    "root:x:0:\n"
    "owner:x:4322:\n"
    "board:x:4400:someone,owner\n"
    "dirgroup:x:4500:ownerx\n"
    "+:::\n";

class TakeDirectory : public ScratchCwd {
   protected:
    void SetUp() override {
        ScratchCwd::SetUp();
        g_id = Identity();
        put("passwd", kPasswd);
        put("group", kGroup);
        g_posix_calls.open = fake_open;
        g_posix_calls.setgroups = fake_setgroups;
        g_posix_calls.getgroups = fake_getgroups;
        g_posix_calls.setgid = fake_setgid;
        g_posix_calls.setegid = fake_setegid;
        g_posix_calls.setuid = fake_setuid;
        g_posix_calls.seteuid = fake_seteuid;
        g_posix_calls.getuid = fake_getuid;
        g_posix_calls.geteuid = fake_geteuid;
        g_posix_calls.getgid = fake_getgid;
        g_posix_calls.getegid = fake_getegid;
        g_posix_calls.prctl = fake_prctl;
        g_posix_calls.capget = fake_capget;
        g_posix_calls.capset = fake_capset;
        // The directory as it stands to the take: the owner's (a fake fstat of the real one,
        // so that no chown is needed), of a group of its own, with a mode.
        g_posix_calls.fstat = [](int fd, struct stat* st) {
            if (kReal.fstat(fd, st) != 0) return -1;
            if (fd == g_dir || S_ISDIR(st->st_mode)) {
                st->st_uid = g_dir_owner;
                st->st_gid = kDirectoryGroup;
                st->st_mode = S_IFDIR | g_dir_mode;
            }
            return 0;
        };
        g_dir_owner = kOwner;
        g_dir_mode = 0755;
    }
    void TearDown() override {
        if (g_dir >= 0) close(g_dir);
        g_dir = -1;
        g_no_follow = false;
        g_unlocked = false;
        g_unfilled_error = 0;
        ScratchCwd::TearDown();
    }
    // Takes the directory: what failed, and why, or an empty name.
    static Failure take() {
        host_clear_failure();
        return host_outcome(host_take_directory());
    }

    ScopedCalls calls_;
    static uid_t g_dir_owner;
    static mode_t g_dir_mode;
};
uid_t TakeDirectory::g_dir_owner = kOwner;
mode_t TakeDirectory::g_dir_mode = 0755;

// Root in the owner's directory becomes the owner's account: its uid, its primary group and
// the groups it is a member of, with no way back, untraceable, without a capability.
TEST_F(TakeDirectory, RootBecomesTheOwnersAccount) {
    g_id.caps = 0x3;
    Failure f = take();
    EXPECT_FALSE(f.failed) << f.name;
    EXPECT_EQ(g_id.uid, kOwner);
    EXPECT_EQ(g_id.euid, kOwner);
    EXPECT_EQ(g_id.suid, kOwner);
    EXPECT_EQ(g_id.gid, kOwnersGroup);
    EXPECT_EQ(g_id.egid, kOwnersGroup);
    EXPECT_EQ(g_id.groups, std::vector<gid_t>({kOwnersGroup, kBoardGroup}));
    EXPECT_EQ(g_id.dumpable, 0);
    EXPECT_EQ(g_id.caps, 0u);
    EXPECT_FALSE(g_no_follow);
}

// Each step of becoming the owner that fails, or that the kernel says it did but did not, or
// that leaves a way back to root, refuses the run, as does an owner without an account.
TEST_F(TakeDirectory, EachFailedStepOfBecomingTheOwnerRefusesTheRun) {
    struct Case {
        const char* what;
        void (*fault)();
        Why why;
    };
    const Case cases[] = {
        {"no account", [] { g_dir_owner = 4242; }, Why::kNoAccount},
        {"password file unreadable", [] { g_id.passwd_readable = false; }, Why::kNotOwner},
        {"group file unreadable", [] { g_id.group_readable = false; }, Why::kNotOwner},
        {"setgroups fails", [] { g_id.fail = "setgroups"; }, Why::kNotOwner},
        {"setgid fails", [] { g_id.fail = "setgid"; }, Why::kNotOwner},
        {"setuid fails", [] { g_id.fail = "setuid"; }, Why::kNotOwner},
        {"setgroups changes nothing", [] { g_id.lie = "setgroups"; }, Why::kNotOwner},
        {"setgid changes nothing", [] { g_id.lie = "setgid"; }, Why::kNotOwner},
        {"setuid changes nothing", [] { g_id.lie = "setuid"; }, Why::kNotOwner},
        {"getgroups fails", [] { g_id.fail = "getgroups"; }, Why::kNotOwner},
        {"setegid back to root's group", [] { g_id.lie = "setegid"; }, Why::kNotOwner},
        {"seteuid back to root", [] { g_id.lie = "seteuid"; }, Why::kNotOwner},
        {"setuid back to root", [] { g_id.lie = "setuid(0)"; }, Why::kNotOwner},
        {"not dumpable refused", [] { g_id.fail = "prctl"; }, Why::kNotOwner},
        {"still dumpable", [] { g_id.lie = "prctl"; }, Why::kNotOwner},
        {"capabilities cannot be told", [] { g_id.fail = "capget"; }, Why::kNotOwner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (g_dir >= 0) close(g_dir);
        g_dir = -1;
        g_id = Identity();
        g_dir_owner = kOwner;
        c.fault();
        Failure f = take();
        EXPECT_TRUE(f.failed);
        EXPECT_STREQ(f.name, ".");
        EXPECT_EQ(f.why, c.why);
    }
}

// The account of the owner is the first of the password file with its uid; a line of the
// group file names it only as a whole member name.
TEST_F(TakeDirectory, TheAccountIsTheFirstOfItsUid) {
    put("passwd", "other:x:43210:1::/:/bin/sh\nowner:x:04321:4322::/:/bin/sh\n");
    put("group", "a:x:4400:ownerx,xowner\nb:x:4401:owner\nc:x:4402\nd:x:4403:x,owner,y\n");
    Failure f = take();
    EXPECT_FALSE(f.failed) << f.name;
    EXPECT_EQ(g_id.gid, kOwnersGroup);
    EXPECT_EQ(g_id.groups, std::vector<gid_t>({kOwnersGroup, 4401, 4403}));
}

// A run started set-id is refused; a run that is not root but holds capabilities sheds them
// all and goes on, or is refused where they cannot be shed; one whose standard descriptors
// could not all be filled goes no further.
TEST_F(TakeDirectory, PrivilegesItWasNotGivenAreRefusedOrShed) {
    struct Case {
        const char* what;
        void (*start)();
        bool taken;
        const char* name;
        Why why;
    };
    const Case cases[] = {
        {"set-user-ID", [] { g_id.uid = 1000; }, false, ".", Why::kPrivileged},
        {"set-group-ID", [] { g_id.gid = 1000; }, false, ".", Why::kPrivileged},
        {"capabilities shed", [] { g_id.caps = 0x2; }, true, "", Why::kRefused},
        {"capabilities kept", [] { g_id.caps = 0x2, g_id.lie = "capset"; }, false, ".",
         Why::kPrivileged},
        {"capset refused", [] { g_id.caps = 0x2, g_id.fail = "capset"; }, false, ".",
         Why::kPrivileged},
        {"no null device", [] { g_unfilled_error = ENOENT; }, false, "/dev/null", Why::kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (g_dir >= 0) close(g_dir);
        g_dir = -1;
        g_unfilled_error = 0;
        g_id = Identity();
        g_id.uid = g_id.euid = g_id.suid = kOwner;
        g_id.gid = g_id.egid = g_id.sgid = kOwnersGroup;
        c.start();
        Failure f = take();
        EXPECT_EQ(f.failed, !c.taken);
        EXPECT_STREQ(f.name, c.name);
        if (!c.taken) {
            EXPECT_EQ(f.why, c.why);
        } else {
            EXPECT_EQ(g_id.caps, 0u);
        }
        for (int given : g_id.capset_words) EXPECT_EQ(given, 0) << "a capability was kept";
    }
}

// No link is followed where anyone but the user the run now is may write: the directory's
// group or others, sticky or not, or its owner where that is another user.
TEST_F(TakeDirectory, NoLinkIsFollowedWhereAnotherUserMayWrite) {
    struct Case {
        uid_t run_as;  // 0: root, who becomes the owner
        mode_t mode;
        bool no_follow;
    };
    const Case cases[] = {
        {0, 0755, false},     {0, 0775, true},       {0, 0757, true},
        {0, 01777, true},     {0, 02775, true},      {kOwner, 0700, false},
        {kOwner, 0770, true}, {kOwner, 01733, true}, {1000, 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "run as " << c.run_as << ", mode 0" << std::oct << c.mode);
        if (g_dir >= 0) close(g_dir);
        g_dir = -1;
        g_no_follow = false;
        g_id = Identity();
        if (c.run_as != 0) {
            g_id.uid = g_id.euid = g_id.suid = c.run_as;
            g_id.gid = g_id.egid = g_id.sgid = kOwnersGroup;
        }
        g_dir_mode = c.mode;
        EXPECT_FALSE(take().failed);
        EXPECT_EQ(g_no_follow, c.no_follow);
    }
    // Root in root's own directory stays root, by the same rule.
    for (mode_t mode : {mode_t{0755}, mode_t{0775}}) {
        if (g_dir >= 0) close(g_dir);
        g_dir = -1;
        g_id = Identity();
        g_dir_owner = 0;
        g_dir_mode = mode;
        EXPECT_FALSE(take().failed);
        EXPECT_EQ(g_id.euid, 0u);
        EXPECT_EQ(g_no_follow, mode == 0775);
    }
}

int g_flock_error = 0;
int g_flock_calls = 0;

// The lock held by another program refuses the run; an interrupted flock is made again; a
// file system without locks lets the run go on without one.
TEST_F(TakeDirectory, TheLockSaysWhatIsKnown) {
    g_posix_calls.flock = [](int fd, int operation) {
        ++g_flock_calls;
        if (g_flock_error == EINTR && g_flock_calls == 1) return errno = EINTR, -1;
        if (g_flock_error != 0 && g_flock_error != EINTR) return errno = g_flock_error, -1;
        return kReal.flock(fd, operation);
    };
    struct Case {
        int error;
        bool taken;
        bool unlocked;
        int calls;
    };
    const Case cases[] = {
        {0, true, false, 1},     {EINTR, true, false, 2},     {EWOULDBLOCK, false, false, 1},
        {ENOLCK, true, true, 1}, {EOPNOTSUPP, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strerror(c.error));
        if (g_dir >= 0) close(g_dir);
        g_dir = -1;
        g_unlocked = false;
        g_id = Identity();
        g_flock_error = c.error;
        g_flock_calls = 0;
        Failure f = take();
        EXPECT_EQ(f.failed, !c.taken);
        if (!c.taken) {
            EXPECT_STREQ(f.name, ".");
            EXPECT_EQ(f.why, Why::kInUse);
        }
        EXPECT_EQ(g_unlocked, c.unlocked);
        EXPECT_EQ(g_flock_calls, c.calls);
    }
}

using Leftovers = ScratchCwd;

void age(const char* name, time_t seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
}

// Without the directory's lock another run may be writing its own temporary file: only those
// that nothing has written for a minute are swept. In a sticky directory only the run's user's
// own are.
TEST_F(Leftovers, WithoutTheLockOrInAStickyDirectoryTheSweepIsCareful) {
    ScopedCalls calls;
    struct Case {
        const char* what;
        bool unlocked;
        bool sticky;
        bool others;  // the leftovers are another user's
        bool young_goes;
        bool old_goes;
    };
    const Case cases[] = {
        {"locked", false, false, false, true, true},
        {"unlocked", true, false, false, false, true},
        {"sticky, own", false, true, false, true, true},
        {"sticky, another user's", false, true, true, false, false},
        {"not sticky, another user's", false, false, true, true, true},
    };
    static uid_t run_as;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("QUR00001.TMP", "young");
        put("QUR00002.TMP", "old");
        age("QUR00002.TMP", 120);
        ASSERT_EQ(chmod(".", c.sticky ? 01777 : 0700), 0);
        g_unlocked = c.unlocked;
        run_as = geteuid() + (c.others ? 1 : 0);
        g_posix_calls.geteuid = [] { return run_as; };
        host_remove_leftovers();
        EXPECT_EQ(!has("QUR00001.TMP"), c.young_goes);
        EXPECT_EQ(!has("QUR00002.TMP"), c.old_goes);
        unlink("QUR00001.TMP");
        unlink("QUR00002.TMP");
    }
    g_unlocked = false;
    ASSERT_EQ(chmod(".", 0700), 0);
}

unsigned g_random_flags = ~0u;
ssize_t g_random_result = -1;

// The temporary names' seed asks the kernel's pool without waiting, and takes the pool's
// bytes where it has them; where it is not ready yet, the process id and the time stand in.
TEST(TempNameSeed, NeverWaitsForTheKernelsPool) {
    ScopedCalls calls;
    g_posix_calls.getrandom = [](void* buf, size_t n, unsigned flags) -> ssize_t {
        g_random_flags = flags;
        if (g_random_result < 0) return errno = EAGAIN, -1;
        memset(buf, 0x5A, n);
        return static_cast<ssize_t>(n);
    };
    g_random_result = 4;
    EXPECT_EQ(temp_name_seed(), 0x5A5A5A5Au);
    EXPECT_EQ(g_random_flags, static_cast<unsigned>(GRND_NONBLOCK));
    g_random_result = -1;
    time_t before = time(nullptr);
    unsigned seed = temp_name_seed();
    time_t after = time(nullptr);
    unsigned pid_part = static_cast<unsigned>(getpid()) * 2654435761u;
    EXPECT_TRUE(seed == (pid_part ^ static_cast<unsigned>(before)) ||
                seed == (pid_part ^ static_cast<unsigned>(after)));
}

}  // namespace
