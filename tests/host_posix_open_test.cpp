// How the POSIX host opens and makes files: only a regular file is ever opened, and it must be
// the one that was looked at; temporary files are private from their first call and take only
// a free name; a link is kept as itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file_stat.h"
#include "install/text_copy.h"
#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

using HostOpen = ScratchCwd;

// Every open through the table, as the host asked for it.
struct OpenCall {
    std::string path;
    int flags;
    mode_t mode;
};
std::vector<OpenCall> g_opens;
const PosixCalls kReal = g_posix_calls;
int g_refuse_named = 0;  // this many creations of a named file find the name taken

int recorded_open(const char* path, int flags, mode_t mode) {
    g_opens.push_back({path, flags, mode});
    if ((flags & O_EXCL) != 0 && g_refuse_named > 0) {
        --g_refuse_named;
        errno = EEXIST;  // another run took the name between the look and the open
        return -1;
    }
    return kReal.open(path, flags, mode);
}

// Records every open for the test's lifetime.
struct RecordedOpens {
    explicit RecordedOpens(int refuse_named = 0) {
        g_opens.clear();
        g_refuse_named = refuse_named;
        g_posix_calls.open = recorded_open;
    }
    ScopedCalls calls;
};

bool opened(const std::string& path) {
    for (const OpenCall& call : g_opens) {
        if (call.path == path) return true;
    }
    return false;
}

// A name that is no regular file is never opened, not even to be refused: a device may act on
// an open (a watchdog arms, a tape rewinds).
TEST_F(HostOpen, WhatIsNoRegularFileIsNeverOpened) {
    ASSERT_EQ(mkfifo("3RDPARTY.DAT", 0644), 0);
    ASSERT_EQ(symlink("3RDPARTY.DAT", "START.BAT"), 0);  // a link to it
    ASSERT_EQ(symlink("/dev/null", "QURPARTY.DAT"), 0);  // a link to a device
    RecordedOpens opens;
    for (const char* name : {"3RDPARTY.DAT", "START.BAT", "QURPARTY.DAT"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(host_open_read(name), 0);
        EXPECT_LT(host_open_write(name), 0);
        EXPECT_FALSE(opened(name));
    }
    // Nor is it opened to be the file a new one takes its owner from.
    int h = host_create_temp("OTHER.DAT", "3RDPARTY.DAT");
    ASSERT_GE(h, 0);
    host_discard_temp(h);
    EXPECT_FALSE(opened("3RDPARTY.DAT"));
}

// A file put in the place of the one looked at, between the look and the open, is refused.
TEST_F(HostOpen, AFileSwappedInAfterTheLookIsRefused) {
    put("QUR.CFG", "looked at");
    put("OTHER", "swapped in");
    ScopedCalls calls;
    g_posix_calls.open = [](const char* path, int flags, mode_t mode) {
        if (std::string(path) == "QUR.CFG") rename("OTHER", "QUR.CFG");
        return kReal.open(path, flags, mode);
    };
    EXPECT_LT(host_open_read("QUR.CFG"), 0);
    put("OTHER", "swapped in");
    EXPECT_LT(host_open_write("QUR.CFG"), 0);
    EXPECT_EQ(get("QUR.CFG"), "swapped in");
}

// Run as root, a new file is given its owner through its descriptor: that of the file it
// stands in for, or the directory's where there is none. Root is played through the call
// table, and the owners the host gives are recorded, not given.
namespace owners {
std::vector<std::pair<uid_t, gid_t>> g_given;
int fchown(int, uid_t owner, gid_t group) {
    g_given.emplace_back(owner, group);
    return 0;
}
}  // namespace owners

TEST_F(HostOpen, AsRootANewFileTakesTheOwnerOfWhatItStandsInFor) {
    ScopedCalls calls;
    g_posix_calls.geteuid = [] { return static_cast<uid_t>(0); };
    g_posix_calls.fchown = owners::fchown;
    put("3RDPARTY.DAT", "list");
    // Where the test may, the source is another user's, so that it and the directory differ.
    static const uid_t source_owner = geteuid() == 0 ? 4242 : getuid();
    static const gid_t source_group = geteuid() == 0 ? 4243 : getgid();
    ASSERT_EQ(chown("3RDPARTY.DAT", source_owner, source_group), 0);
    struct stat dir;
    ASSERT_EQ(stat(".", &dir), 0);
    struct Case {
        const char* what;
        int (*make)();
        uid_t owner;
        gid_t group;
    };
    const Case cases[] = {
        {"a QUR.CFG made anew: the directory's", [] { return host_open_write("QUR.CFG"); },
         dir.st_uid, dir.st_gid},
        {"a copy: its source's", [] { return host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT"); },
         source_owner, source_group},
        {"a file with nothing to stand in for: the directory's",
         [] { return host_create_temp("START.BAT", "START.BAT"); }, dir.st_uid, dir.st_gid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owners::g_given.clear();
        int h = c.make();
        ASSERT_GE(h, 0);
        EXPECT_TRUE(host_close(h));
        ASSERT_EQ(owners::g_given.size(), 1u);
        EXPECT_EQ(owners::g_given[0].first, c.owner);
        EXPECT_EQ(owners::g_given[0].second, c.group);
    }
}

// A temporary file is private from the call that makes it: 0600, never over an existing name
// (O_EXCL), under a temporary name of its own. Only then does it get its mode, through its
// descriptor.
TEST_F(HostOpen, TemporaryFileIsPrivateFromItsFirstCall) {
    RecordedOpens opens;
    mode_t mask = umask(022);
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    umask(mask);
    ASSERT_GE(h, 0);
    std::vector<std::string> made;
    for (const OpenCall& call : g_opens) {
        if ((call.flags & O_CREAT) == 0) continue;
        made.push_back(call.path);
        EXPECT_EQ(call.mode, 0600u) << call.path;
        EXPECT_NE(call.flags & O_EXCL, 0) << call.path;
        EXPECT_TRUE(is_temp_name(call.path.c_str())) << call.path;
    }
    ASSERT_EQ(made.size(), 1u) << "one file is made";
    EXPECT_EQ(mode_of(made[0].c_str()), 0644u) << "given its mode through its descriptor";
    ASSERT_TRUE(host_sync(h));
    ASSERT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));
    EXPECT_EQ(mode_of("QURPARTY.DAT"), 0644u) << "the mode a new file gets, once it is whole";
    EXPECT_FALSE(has(made[0].c_str()));
}

// The new START.BAT's DOS attributes are given through its own descriptor, taken from the old
// one's but read-only (here hidden and archive, 0x22); a file system that keeps none refuses
// them, and the new file is whole all the same.
std::vector<std::pair<int, std::string>> g_attributes_given;
TEST_F(HostOpen, DosAttributesAreGivenOnTheNewFilesDescriptor) {
    ScopedCalls calls;
    g_posix_calls.fgetxattr = [](int, const char*, void* value, size_t size) -> ssize_t {
        static const char kHiddenArchive[] = "0x22";
        if (size < sizeof kHiddenArchive) return errno = ERANGE, -1;
        memcpy(value, kHiddenArchive, sizeof kHiddenArchive);
        return static_cast<ssize_t>(sizeof kHiddenArchive);
    };
    g_posix_calls.fsetxattr = [](int fd, const char* name, const void* value, size_t size) {
        g_attributes_given.emplace_back(
            fd, std::string(name) + "=" + std::string(static_cast<const char*>(value), size));
        errno = ENOTSUP;
        return -1;
    };
    put("START.BAT", "old");
    g_attributes_given.clear();
    int h = host_create_temp("START.BAT", "START.BAT");
    ASSERT_GE(h, 0);
    ASSERT_EQ(g_attributes_given.size(), 1u);
    EXPECT_EQ(g_attributes_given[0].second, std::string("user.DOSATTRIB=0x22") + '\0');
    struct stat given;
    struct stat made;
    ASSERT_EQ(fstat(g_attributes_given[0].first, &given), 0);
    ASSERT_EQ(fstat(handle_fd(h), &made), 0);
    EXPECT_EQ(given.st_ino, made.st_ino) << "given on another file than the new one";
    ASSERT_TRUE(host_write(h, reinterpret_cast<const uint8_t*>("new"), 3));
    ASSERT_TRUE(host_sync(h));
    ASSERT_TRUE(host_commit_temp(h, "START.BAT"));
    EXPECT_EQ(get("START.BAT"), "new");
}

// A temporary name that another run took meanwhile is passed over for a free one.
TEST_F(HostOpen, TemporaryNameTakenMeanwhileIsPassedOver) {
    RecordedOpens opens(3);
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    ASSERT_GE(h, 0);
    std::vector<std::string> tried;
    for (const OpenCall& call : g_opens) {
        if ((call.flags & O_EXCL) != 0) tried.push_back(call.path);
    }
    ASSERT_EQ(tried.size(), 4u);
    for (size_t i = 1; i < tried.size(); ++i) EXPECT_NE(tried[i], tried[0]);
    EXPECT_TRUE(has(tried.back().c_str()));
    host_discard_temp(h);
    EXPECT_FALSE(has(tried.back().c_str()));
}

// A link at START.BAT is kept as the link itself, by a rename: never linked, for link(2)
// follows a symbolic link on some hosts and would give the backup the file it points to.
TEST_F(HostOpen, KeepAsKeepsALinkItselfByRenaming) {
    put("NODE.BAT", "node script");
    ASSERT_EQ(symlink("NODE.BAT", "START.BAT"), 0);
    static int links;
    links = 0;
    ScopedCalls calls;
    g_posix_calls.link = [](const char* from, const char* to) {
        ++links;
        return kReal.link(from, to);
    };
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kRenamed);
    EXPECT_EQ(links, 0);
    struct stat st;
    ASSERT_EQ(lstat("OLDSTART.BAT", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(has("START.BAT"));
    EXPECT_EQ(get("NODE.BAT"), "node script");
}

// Root's own directory that others may write, for the test's lifetime: no link is followed.
struct FollowingNoLink {
    FollowingNoLink() {
        g_no_follow = true;
    }
    ~FollowingNoLink() {
        g_no_follow = false;
    }
};

// Where no link is followed, no open follows one either: a link put in after the look would
// otherwise be followed by the open itself.
TEST_F(HostOpen, WhereNoLinkIsFollowedEveryOpenFollowsNone) {
    put("QUR.CFG", "settings");
    put("START.BAT", "node script");
    put("3RDPARTY.DAT", "IGMS\\ONE.EXE\r\n");
    FollowingNoLink rule;
    RecordedOpens opens;
    int h = host_open_read("QUR.CFG");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(host_close(h));
    h = host_open_write("QUR.CFG");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(host_close(h));
    h = host_open_write("NEW.DAT");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(host_close(h));
    EXPECT_FALSE(copy_text_file("3RDPARTY.DAT", "QURPARTY.DAT").failed);
    h = host_create_temp("START.BAT", "START.BAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(host_sync(h));
    EXPECT_TRUE(host_commit_temp(h, "START.BAT"));
    size_t files = 0;
    for (const OpenCall& call : g_opens) {
        if ((call.flags & O_DIRECTORY) != 0) continue;
        ++files;
        EXPECT_NE(call.flags & O_NOFOLLOW, 0) << call.path;
    }
    EXPECT_GE(files, 6u);
}

// The file that the open gives is decided on as itself: one made read-only between the look
// and the open is refused for writing, though the look found it writable.
TEST_F(HostOpen, AFileMadeReadOnlyAtItsOpenIsRefused) {
    put("QUR.CFG", "settings");
    ScopedCalls calls;
    g_posix_calls.open = [](const char* path, int flags, mode_t mode) {
        int fd = kReal.open(path, flags, mode);
        if (std::string(path) == "QUR.CFG") chmod(path, 0444);
        return fd;
    };
    host_clear_failure();
    EXPECT_LT(host_open_write("QUR.CFG"), 0);
    Failure failure = host_outcome(false);
    EXPECT_STREQ(failure.name, "QUR.CFG");
    EXPECT_EQ(failure.why, Why::kReadOnly);
}

// The master copy takes after the very file that the copy reads, through the descriptor that
// reads it: a file renamed over the list once it is open gives the copy nothing.
TEST_F(HostOpen, TheCopyTakesTheModeOfTheFileItReads) {
    put("3RDPARTY.DAT", "IGMS\\ONE.EXE\r\n");
    ASSERT_EQ(chmod("3RDPARTY.DAT", 0640), 0);
    put("OTHER", "swapped in\r\n");
    ASSERT_EQ(chmod("OTHER", 0600), 0);
    ScopedCalls calls;
    g_posix_calls.open = [](const char* path, int flags, mode_t mode) {
        int fd = kReal.open(path, flags, mode);
        if (std::string(path) == "3RDPARTY.DAT") rename("OTHER", "3RDPARTY.DAT");
        return fd;
    };
    mode_t mask = umask(022);
    Failure failure = copy_text_file("3RDPARTY.DAT", "QURPARTY.DAT");
    umask(mask);
    EXPECT_FALSE(failure.failed);
    EXPECT_EQ(get("QURPARTY.DAT"), "IGMS\\ONE.EXE\r\n");
    EXPECT_EQ(mode_of("QURPARTY.DAT"), 0640u);
}

// As root, a new file that cannot be given its model's owner (vfat, NFS with root squash) is
// left root's: then it gets no more than the umask allows, so that it does not open the list
// to everyone; given the owner, it takes the model's mode whole.
TEST_F(HostOpen, AsRootACopyLeftRootsKeepsToTheUmask) {
    struct Case {
        const char* what;
        int (*fchown)(int, uid_t, gid_t);
        mode_t mode;
    };
    const Case cases[] = {
        {"the owner given", [](int, uid_t, gid_t) { return 0; }, 0666},
        {"the owner refused",
         [](int, uid_t, gid_t) {
             errno = EPERM;
             return -1;
         },
         0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("3RDPARTY.DAT", "list");
        ASSERT_EQ(chmod("3RDPARTY.DAT", 0666), 0);
        ScopedCalls calls;
        g_posix_calls.geteuid = [] { return static_cast<uid_t>(0); };
        g_posix_calls.fchown = c.fchown;
        mode_t mask = umask(022);
        int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
        umask(mask);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(host_sync(h));
        ASSERT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));
        EXPECT_EQ(mode_of("QURPARTY.DAT"), c.mode);
        ASSERT_EQ(unlink("QURPARTY.DAT"), 0);
    }
}

}  // namespace
