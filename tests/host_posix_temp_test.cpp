// The POSIX host's temporary files and the renames around them: a copy under a name of its own
// until it is whole on the disk, renames that never replace, keep-as by a link or a rename,
// restore, and the sweep of leftovers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "any_failure.h"
#include "file_stat.h"
#include "host_files.h"
#include "install/text_copy.h"
#include "platform/host.h"
#include "platform/host_common.h"
#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

TEST_F(HostFiles, KeepAsLinksTheFileAndLeavesItsName) {
    put("start.bat", "node script");
    ino_t before = inode_of("start.bat");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kLinked);
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
    EXPECT_EQ(inode_of("start.bat"), before);
}

namespace keepas {
int link_refused(const char*, const char*) {
    errno = EPERM;  // what a FAT file system on Linux says
    return -1;
}
}  // namespace keepas

// Where links are refused, keep-as renames: the file itself moves, under its new name alone.
TEST_F(HostFiles, KeepAsRenameMovesTheFileItself) {
    put("start.bat", "original");
    ino_t before = inode_of("start.bat");
    ScopedCalls calls;
    g_posix_calls.link = keepas::link_refused;
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kRenamed);
    EXPECT_FALSE(has("start.bat"));
    EXPECT_EQ(get("OLDSTART.BAT"), "original");
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
}

// The rename never replaces: a backup there in any case, or no file to keep, is refused as
// expected, and a FIFO under the backup's name is in the way.
TEST_F(HostFiles, KeepAsRenameNeverReplaces) {
    ScopedCalls calls;
    g_posix_calls.link = keepas::link_refused;
    put("START.BAT", "new");
    put("oldstart.bat", "backup");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kRefused);
    EXPECT_EQ(get("START.BAT"), "new");
    EXPECT_EQ(get("oldstart.bat"), "backup");
    EXPECT_FALSE(has("OLDSTART.BAT"));

    EXPECT_EQ(host_keep_as("MISSING.BAT", "OTHER.BAT", any_failure()), Kept::kRefused);
    EXPECT_FALSE(has("OTHER.BAT"));

    ASSERT_EQ(unlink("oldstart.bat"), 0);
    ASSERT_EQ(mkfifo("oldstart.bat", 0644), 0);
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kFailed);
    EXPECT_EQ(get("START.BAT"), "new");
}

TEST_F(HostFiles, KeepAsRenamesWhereLinksAreRefused) {
    put("START.BAT", "node script");
    ino_t before = inode_of("START.BAT");
    Kept kept;
    {
        ScopedCalls calls;
        g_posix_calls.link = keepas::link_refused;
        g_posix_calls.rename_noreplace = [](const char*, const char*) {
            errno = EINVAL;  // and no kernel rename without replacing: the fallback's link fails
            return -1;
        };
        kept = host_keep_as("START.BAT", "OLDSTART.BAT", any_failure());
    }
    EXPECT_EQ(kept, Kept::kFailed) << "a rename without replacing needs a link or the kernel";
    EXPECT_EQ(get("START.BAT"), "node script");
    {
        ScopedCalls calls;
        g_posix_calls.link = keepas::link_refused;
        kept = host_keep_as("START.BAT", "OLDSTART.BAT", any_failure());
    }
    EXPECT_EQ(kept, Kept::kRenamed);
    EXPECT_FALSE(has("START.BAT"));
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
}

bool write_temp(int h, const std::string& bytes) {
    return host_write(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                      any_failure());
}

// A read-only file is kept as any other, as DOS's rename keeps it; only the new script may
// then take its name, since it lives on as the backup.
TEST_F(HostFiles, KeepAsNeverReplacesButKeepsAReadOnlyFile) {
    put("START.BAT", "new");
    put("oldstart.bat", "earlier backup");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kRefused);
    EXPECT_EQ(get("oldstart.bat"), "earlier backup");
    EXPECT_FALSE(has("OLDSTART.BAT"));
    EXPECT_EQ(host_keep_as("MISSING.BAT", "OLDSTART.BAT", any_failure()), Kept::kRefused);
    ASSERT_EQ(unlink("oldstart.bat"), 0);

    ASSERT_EQ(chmod("START.BAT", 0444), 0);
    ino_t script = inode_of("START.BAT");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kLinked);
    EXPECT_EQ(inode_of("OLDSTART.BAT"), script);
    EXPECT_EQ(mode_of("OLDSTART.BAT"), 0444u);
}

TEST_F(HostFiles, CommitOverKeptReplacesAReadOnlyFileOnlyWhereItLivesOn) {
    put("START.BAT", "node script");
    ASSERT_EQ(chmod("START.BAT", 0444), 0);
    put("OLDSTART.BAT", "another file");
    TempFile h = host_create_temp("START.BAT", "START.BAT", any_failure());
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "new script"));
    EXPECT_FALSE(host_commit_temp(h, "START.BAT", "OLDSTART.BAT", any_failure()));
    EXPECT_EQ(get("START.BAT"), "node script");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);

    ASSERT_EQ(unlink("OLDSTART.BAT"), 0);
    ASSERT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kLinked);
    h = host_create_temp("START.BAT", "START.BAT", any_failure());
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "new script"));
    EXPECT_FALSE(host_commit_temp(h, "START.BAT", nullptr, any_failure()))
        << "the read-only file must stay";
    h = host_create_temp("START.BAT", "START.BAT", any_failure());
    ASSERT_TRUE(write_temp(h.handle, "new script"));
    EXPECT_TRUE(host_commit_temp(h, "START.BAT", "OLDSTART.BAT", any_failure()));
    EXPECT_EQ(get("START.BAT"), "new script");
    EXPECT_EQ(get("OLDSTART.BAT"), "node script");
    EXPECT_EQ(mode_of("OLDSTART.BAT"), 0444u);
}

// What a new file takes from the file it stands in for: the one it replaces gives its
// permission bits and its DOS attributes, unless it is read-only; a copy's source gives its
// permission bits alone; with nothing to stand in for, the file is as a new one.
TEST_F(HostFiles, TemporaryFileTakesWhatTheFileItStandsInForHad) {
    SKIP_WITHOUT_USER_XATTRS();
    struct Case {
        const char* name;
        const char* like;
        mode_t like_mode;  // 0: no such file
        const char* like_attrib;
        mode_t mode;
        const char* attrib;  // nullptr: none
    };
    const Case cases[] = {
        {"START.BAT", "START.BAT", 0600, "0x2", 0600, "0x2"},
        {"START.BAT", "START.BAT", 0640, "", 0640, nullptr},
        {"START.BAT", "START.BAT", 0444, "0x2", 0644, nullptr},  // read-only: kept elsewhere
        {"START.BAT", "START.BAT", 0664, "0x3", 0644, nullptr},  // read-only by its attributes
        {"START.BAT", "START.BAT", 0, "", 0644, nullptr},
        {"QURPARTY.DAT", "3RDPARTY.DAT", 0664, "0x2", 0664, nullptr},
        {"QURPARTY.DAT", "3RDPARTY.DAT", 0400, "", 0400, nullptr},
        {"QURPARTY.DAT", "3RDPARTY.DAT", 0, "", 0644, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " like " + c.like + " " + std::to_string(c.like_mode) +
                     " " + c.like_attrib);
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove_all(entry.path());
        }
        if (c.like_mode != 0) {
            put(c.like, "model");
            if (*c.like_attrib != '\0') set_dos_attrib(c.like, c.like_attrib);
            ASSERT_EQ(chmod(c.like, c.like_mode), 0);
        }
        mode_t old = umask(022);
        TempFile h = host_create_temp(c.name, c.like, any_failure());
        umask(old);
        ASSERT_GE(h.handle, 0);
        ASSERT_TRUE(write_temp(h.handle, "new"));
        ASSERT_TRUE(host_sync(h.handle, any_failure()));
        if (c.like_mode != 0) {
            ASSERT_EQ(chmod(c.like, 0644), 0);  // out of the commit's way
            removexattr(c.like, "user.DOSATTRIB");
        }
        ASSERT_TRUE(host_commit_temp(h, c.name, nullptr, any_failure()));
        EXPECT_EQ(mode_of(c.name), c.mode);
        char value[64] = {};
        ssize_t n = getxattr(c.name, "user.DOSATTRIB", value, sizeof value - 1);
        if (c.attrib == nullptr) {
            EXPECT_LT(n, 0) << value;
        } else {
            EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), c.attrib);
        }
    }
}

TEST_F(HostFiles, RestoreReplacesTheFileInAnyCaseUnderTheGivenName) {
    put("start.bat", "installed script");
    put("OLDSTART.BAT", "node script");
    ino_t backup = inode_of("OLDSTART.BAT");
    EXPECT_TRUE(host_restore("OLDSTART.BAT", "START.BAT", any_failure()));
    EXPECT_EQ(inode_of("START.BAT"), backup);
    EXPECT_FALSE(has("start.bat"));
    EXPECT_FALSE(has("OLDSTART.BAT"));

    put("QURPARTY.DAT", "list");  // with nothing to replace
    EXPECT_TRUE(host_restore("QURPARTY.DAT", "3RDPARTY.DAT", any_failure()));
    EXPECT_EQ(get("3RDPARTY.DAT"), "list");
    EXPECT_FALSE(
        host_restore("QURPARTY.DAT", "3RDPARTY.DAT", any_failure()));  // no backup any more
}

TEST_F(HostFiles, RestoreLeavesAReadOnlyFileOrADirectoryAndItsBackup) {
    put("START.BAT", "kept");
    put("OLDSTART.BAT", "node script");
    ASSERT_EQ(chmod("START.BAT", 0444), 0);
    EXPECT_FALSE(host_restore("OLDSTART.BAT", "START.BAT", any_failure()));
    EXPECT_EQ(get("START.BAT"), "kept");
    EXPECT_EQ(get("OLDSTART.BAT"), "node script");

    ASSERT_EQ(mkdir("3rdparty.dat", 0755), 0);
    put("QURPARTY.DAT", "list");
    EXPECT_FALSE(host_restore("QURPARTY.DAT", "3RDPARTY.DAT", any_failure()));
    EXPECT_EQ(get("QURPARTY.DAT"), "list");
}

TEST_F(HostFiles, LeftoversAreOnlyTheTemporaryNames) {
    const std::vector<std::string> leftovers = {"QUR12345.TMP", "qur00000.tmp", "QUR99999.TMP"};
    const std::vector<std::string> others = {"QUR1234.TMP",   "QUR123456.TMP", "QUR12345.TMPX",
                                             "XQUR12345.TMP", "QURA2345.TMP",  "QUR12345.DAT",
                                             "QURPARTY.DAT"};
    for (const std::string& name : leftovers) put(name.c_str(), "partial copy");
    for (const std::string& name : others) put(name.c_str(), "sysop's");
    ASSERT_EQ(mkdir("QUR00001.TMP", 0755), 0);
    host_remove_leftovers();
    for (const std::string& name : leftovers) EXPECT_FALSE(has(name.c_str())) << name;
    for (const std::string& name : others) EXPECT_EQ(get(name.c_str()), "sysop's") << name;
    EXPECT_TRUE(std::filesystem::is_directory("QUR00001.TMP"));
}

// The names in the scratch directory, in byte order.
std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Until it is committed, the new file is under a temporary name of its own alone.
TEST_F(HostFiles, TemporaryFileHasItsFinalNameOnlyWhenCommitted) {
    mode_t old = umask(022);
    TempFile h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT", any_failure());
    umask(old);
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "whole copy"));
    ASSERT_TRUE(host_sync(h.handle, any_failure()));
    std::vector<std::string> before = entries_of(dir_);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(is_temp_name(before[0].c_str())) << before[0];
    EXPECT_EQ(get(before[0].c_str()), "whole copy");
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT", nullptr, any_failure()));  // and closes it
    EXPECT_LT(host_file_size(h.handle, any_failure()), 0) << "the handle is still open";
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"QURPARTY.DAT"});
    EXPECT_EQ(get("QURPARTY.DAT"), "whole copy");
    EXPECT_EQ(mode_of("QURPARTY.DAT"), 0644u);
}

TEST_F(HostFiles, CommitReplacesAFileOfTheNameInAnyCase) {
    put("qurparty.dat", "old and longer");
    TempFile h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT", any_failure());
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "new"));
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT", nullptr, any_failure()));
    // A new file gets the name as given, and the old entry in another case goes.
    EXPECT_EQ(get("QURPARTY.DAT"), "new");
    EXPECT_FALSE(has("qurparty.dat"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(HostFiles, CommitRefusesAReadOnlyFileAndDiscardLeavesNothing) {
    put("QURPARTY.DAT", "kept");
    ASSERT_EQ(chmod("QURPARTY.DAT", 0444), 0);
    TempFile h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT", any_failure());
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "new"));
    EXPECT_FALSE(host_commit_temp(h, "QURPARTY.DAT", nullptr,
                                  any_failure()));  // removes the copy and closes it
    EXPECT_LT(host_file_size(h.handle, any_failure()), 0) << "the handle is still open";
    EXPECT_EQ(get("QURPARTY.DAT"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A name that appears while the copy is renamed to it, where none stood before, is refused by
// the rename (EEXIST): the copy must not replace the new file, and goes.
TEST_F(HostFiles, CommitNeverReplacesANameThatAppearsAtTheRename) {
    static const PosixCalls real = g_posix_calls;
    ScopedCalls calls;
    g_posix_calls.rename_noreplace = [](const char* from, const char* to) {
        ScratchCwd::put(to, "appeared");
        return real.rename_noreplace(from, to);
    };
    TempFile h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT", any_failure());
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "copy"));
    ASSERT_TRUE(host_sync(h.handle, any_failure()));
    EXPECT_FALSE(host_commit_temp(h, "QURPARTY.DAT", nullptr, any_failure()));
    EXPECT_EQ(get("QURPARTY.DAT"), "appeared");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A file system with neither a no-replace rename nor hard links (a FAT one) still gets the
// copy: a plain rename names it.
TEST_F(HostFiles, CommitNamesTheCopyWhereNeitherNoReplaceNorLinksAreHad) {
    ScopedCalls calls;
    g_posix_calls.rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    g_posix_calls.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    TempFile h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT", any_failure());
    ASSERT_GE(h.handle, 0);
    ASSERT_TRUE(write_temp(h.handle, "copy"));
    ASSERT_TRUE(host_sync(h.handle, any_failure()));
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT", nullptr, any_failure()));
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"QURPARTY.DAT"});
    EXPECT_EQ(get("QURPARTY.DAT"), "copy");
}

// The host calls of one text copy, in order, each with what it worked on: "named" for the
// copy under its temporary name, "dir" for the directory.
namespace calllog {

std::vector<std::string> g_log;
std::map<int, std::string> g_kinds;
const PosixCalls kReal = g_posix_calls;

std::string kind(int fd) {
    auto it = g_kinds.find(fd);
    return it == g_kinds.end() ? "other" : it->second;
}
void note(const std::string& event) {
    g_log.push_back(event);
}

int open(const char* p, int f, mode_t m) {
    int fd = kReal.open(p, f, m);
    if (fd < 0) return fd;
    g_kinds[fd] = (f & O_DIRECTORY) ? "dir" : is_temp_name(p) ? "named" : "file";
    note("open " + g_kinds[fd]);
    return fd;
}
ssize_t write(int fd, const void* b, size_t n) {
    note("write " + kind(fd));
    return kReal.write(fd, b, n);
}
int fsync(int fd) {
    note("fsync " + kind(fd));
    return kReal.fsync(fd);
}
int close(int fd) {
    note("close " + kind(fd));
    g_kinds.erase(fd);
    return kReal.close(fd);
}
int rename(const char* from, const char* to) {
    note(std::string("rename ") + to);
    return kReal.rename(from, to);
}
int rename_noreplace(const char* from, const char* to) {
    note(std::string("rename ") + to);
    return kReal.rename_noreplace(from, to);
}

}  // namespace calllog

class CopyNaming : public ScratchCwd {
   protected:
    void SetUp() override {
        ScratchCwd::SetUp();
        calllog::g_log.clear();
        calllog::g_kinds.clear();
        g_posix_calls.open = calllog::open;
        g_posix_calls.write = calllog::write;
        g_posix_calls.fsync = calllog::fsync;
        g_posix_calls.close = calllog::close;
        g_posix_calls.rename = calllog::rename;
        g_posix_calls.rename_noreplace = calllog::rename_noreplace;
    }
    ScopedCalls calls_;
    // The index of the first event that starts with prefix, after from; -1 if none.
    static long find(const std::string& prefix, long from = -1) {
        for (size_t i = static_cast<size_t>(from + 1); i < calllog::g_log.size(); ++i) {
            if (calllog::g_log[i].compare(0, prefix.size(), prefix) == 0) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    static long find_last(const std::string& prefix) {
        long last = -1;
        for (long i = find(prefix); i >= 0; i = find(prefix, i)) last = i;
        return last;
    }
    // The copy is whole on the disk before it gets its name, and the name after.
    static void expect_durable_order() {
        SCOPED_TRACE(::testing::PrintToString(calllog::g_log));
        long last_write = find_last("write named");
        long synced = find("fsync named", last_write);
        long named = find("rename QURPARTY.DAT");
        ASSERT_GE(last_write, 0);
        ASSERT_GE(synced, 0) << "the copy is never synced after its last write";
        ASSERT_GE(named, 0) << "the copy is never renamed to its name";
        EXPECT_LT(synced, named) << "named before it was synced";
        EXPECT_EQ(find("rename", named), -1) << "renamed twice";
        EXPECT_GE(find("fsync dir", named), 0) << "the directory is not synced after";
    }
};

TEST_F(CopyNaming, SyncedBeforeItsNameAndTheDirectoryAfter) {
    put("3RDPARTY.DAT", "one\ntwo\r\n");
    EXPECT_TRUE(copy_text_file("3RDPARTY.DAT", "QURPARTY.DAT", any_failure()));
    EXPECT_EQ(get("QURPARTY.DAT"), "one\r\ntwo\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
    expect_durable_order();
}

TEST_F(CopyNaming, ReplacesAFileOfTheNameInAnyCase) {
    put("3RDPARTY.DAT", "new\n");
    put("qurparty.dat", "old and longer\r\n");
    EXPECT_TRUE(copy_text_file("3RDPARTY.DAT", "QURPARTY.DAT", any_failure()));
    EXPECT_EQ(get("QURPARTY.DAT"), "new\r\n");
    EXPECT_FALSE(has("qurparty.dat"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
    expect_durable_order();
}

// Another program creates the new name just before the rename: the rename must still not
// replace it, whatever the any-case check saw before.
TEST_F(HostFiles, RenameNeverReplacesAFileThatAppearsMeanwhile) {
    static const PosixCalls real = g_posix_calls;
    ScopedCalls calls;
    auto racing = [](const char* from, const char* to) {
        ScratchCwd::put(to, "appeared");
        return real.rename_noreplace(from, to);
    };
    auto racing_plain = [](const char* from, const char* to) {
        ScratchCwd::put(to, "appeared");
        return real.rename(from, to);
    };
    g_posix_calls.rename_noreplace = racing;
    g_posix_calls.rename = racing_plain;
    g_posix_calls.link = keepas::link_refused;
    put("START.BAT", "original");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kFailed);
    EXPECT_EQ(get("OLDSTART.BAT"), "appeared");
    EXPECT_EQ(get("START.BAT"), "original");
}

}  // namespace
