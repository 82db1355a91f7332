// The POSIX host layer on real files: DOS names in any case, read-only as DOS means it,
// renames that never replace, and standard input one line per read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "platform/host.h"
#include "scratch_cwd.h"

namespace {

using HostFiles = ScratchCwd;

ino_t inode_of(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? st.st_ino : 0;
}

mode_t mode_of(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string read_whole(int handle) {
    std::string data;
    uint8_t buf[7];  // small, so that a read returns part of the file
    for (long n; (n = host_read(handle, buf, sizeof buf)) > 0;) {
        data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return data;
}

bool write_through_host(const char* name, const std::string& bytes) {
    int h = host_open_write(name);
    if (h < 0) return false;
    bool ok = host_write(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return host_close(h) && ok;
}

// Sets the DOS attribute text, or skips the test where the file system keeps no user
// attributes (it then cannot hold the DOS attribute either).
void set_dos_attrib(const char* name, const char* value) {
    if (setxattr(name, "user.DOSATTRIB", value, strlen(value) + 1, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
}

TEST_F(HostFiles, OpenReadFindsAnyCaseAndOnlyRegularFiles) {
    put("start.bat", "lower");
    int h = host_open_read("START.BAT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_whole(h), "lower");
    EXPECT_TRUE(host_close(h));

    put("START.BAT", "exact");
    h = host_open_read("START.BAT");
    EXPECT_EQ(read_whole(h), "exact");  // the exact name wins
    host_close(h);

    EXPECT_LT(host_open_read("MISSING.DAT"), 0);
    ASSERT_EQ(mkdir("qur.cfg", 0755), 0);
    EXPECT_LT(host_open_read("QUR.CFG"), 0);
    ASSERT_EQ(mkfifo("3RDPARTY.DAT", 0644), 0);
    EXPECT_LT(host_open_read("3RDPARTY.DAT"), 0);  // refused at once, no wait for a writer
}

TEST_F(HostFiles, OpenWriteCreatesUpperCaseWithUmask) {
    mode_t old = umask(027);
    EXPECT_TRUE(write_through_host("START.BAT", "new"));
    umask(old);
    EXPECT_EQ(get("START.BAT"), "new");
    EXPECT_EQ(mode_of("START.BAT"), 0640u);
}

TEST_F(HostFiles, OpenWriteTruncatesTheExistingFileInPlace) {
    put("qur.cfg", std::string(500, 'x'));
    ASSERT_EQ(chmod("qur.cfg", 0604), 0);
    ASSERT_EQ(link("qur.cfg", "other-link"), 0);
    ino_t before = inode_of("qur.cfg");
    bool has_attr = setxattr("qur.cfg", "user.note", "kept", 4, 0) == 0;

    EXPECT_TRUE(write_through_host("QUR.CFG", "short"));

    EXPECT_FALSE(has("QUR.CFG"));
    EXPECT_EQ(get("qur.cfg"), "short");
    EXPECT_EQ(get("other-link"), "short");
    EXPECT_EQ(inode_of("qur.cfg"), before);
    EXPECT_EQ(mode_of("qur.cfg"), 0604u);
    if (has_attr) {
        char value[8] = {};
        EXPECT_EQ(getxattr("qur.cfg", "user.note", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

TEST_F(HostFiles, ReadOnlyWithoutOwnerWriteIsRefusedEvenForRoot) {
    put("QUR.CFG", "keep");
    ASSERT_EQ(chmod("QUR.CFG", 0466), 0);  // others may write: DOS looks at the owner only
    EXPECT_LT(host_open_write("QUR.CFG"), 0);
    EXPECT_FALSE(host_delete("QUR.CFG"));
    EXPECT_EQ(get("QUR.CFG"), "keep");
    int h = host_open_read("QUR.CFG");  // reading is allowed
    EXPECT_GE(h, 0);
    host_close(h);
}

TEST_F(HostFiles, DosAttributeReadOnlyIsRefused) {
    put("start.bat", "keep");
    set_dos_attrib("start.bat", "0x21");
    EXPECT_LT(host_open_write("START.BAT"), 0);
    EXPECT_FALSE(host_delete("START.BAT"));
    EXPECT_EQ(get("start.bat"), "keep");

    set_dos_attrib("start.bat", "0x20");
    EXPECT_TRUE(write_through_host("START.BAT", "new"));
    EXPECT_EQ(get("start.bat"), "new");
    EXPECT_TRUE(host_delete("START.BAT"));
    EXPECT_FALSE(has("start.bat"));
}

TEST_F(HostFiles, RenameMovesTheFileItself) {
    put("start.bat", "original");
    ino_t before = inode_of("start.bat");
    EXPECT_TRUE(host_rename("START.BAT", "OLDSTART.BAT"));
    EXPECT_FALSE(has("start.bat"));
    EXPECT_EQ(get("OLDSTART.BAT"), "original");
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
}

TEST_F(HostFiles, RenameNeverReplaces) {
    put("START.BAT", "new");
    put("oldstart.bat", "backup");
    EXPECT_FALSE(host_rename("START.BAT", "OLDSTART.BAT"));
    EXPECT_EQ(get("START.BAT"), "new");
    EXPECT_EQ(get("oldstart.bat"), "backup");
    EXPECT_FALSE(has("OLDSTART.BAT"));

    EXPECT_FALSE(host_rename("MISSING.BAT", "OTHER.BAT"));
    EXPECT_FALSE(has("OTHER.BAT"));
}

TEST_F(HostFiles, DeleteFindsAnyCaseAndIgnoresMissing) {
    put("3rdparty.dat", "x");
    EXPECT_TRUE(host_delete("3RDPARTY.DAT"));
    EXPECT_FALSE(has("3rdparty.dat"));
    EXPECT_FALSE(host_delete("3RDPARTY.DAT"));
}

bool write_temp(int h, const std::string& bytes) {
    return host_write(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST_F(HostFiles, TemporaryFileAppearsOnlyWhenCommitted) {
    mode_t old = umask(022);
    int h = host_create_temp();
    umask(old);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "whole copy"));
    ASSERT_TRUE(host_sync(h));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));  // nothing under any name yet
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));
    EXPECT_TRUE(host_close(h));
    EXPECT_EQ(get("QURPARTY.DAT"), "whole copy");
    EXPECT_EQ(mode_of("QURPARTY.DAT"), 0644u);
}

TEST_F(HostFiles, CommitReplacesAFileOfTheNameInAnyCase) {
    put("qurparty.dat", "old and longer");
    int h = host_create_temp();
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "new"));
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));
    host_close(h);
    EXPECT_EQ(get("qurparty.dat"), "new");
    EXPECT_FALSE(has("QURPARTY.DAT"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(HostFiles, CommitRefusesAReadOnlyFileAndDiscardLeavesNothing) {
    put("QURPARTY.DAT", "kept");
    ASSERT_EQ(chmod("QURPARTY.DAT", 0444), 0);
    int h = host_create_temp();
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "new"));
    EXPECT_FALSE(host_commit_temp(h, "QURPARTY.DAT"));
    host_discard_temp(h);
    host_close(h);
    EXPECT_EQ(get("QURPARTY.DAT"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// Standard input, whatever it is, gives one line per read.
class HostStdin : public ::testing::Test {
   protected:
    void SetUp() override {
        saved_ = dup(0);
    }
    void TearDown() override {
        dup2(saved_, 0);
        close(saved_);
    }
    std::string next(size_t cap = 512) {
        std::string buf(cap, '\0');
        long n = host_read_stdin(reinterpret_cast<uint8_t*>(buf.data()), cap);
        return n < 0 ? "<error>" : buf.substr(0, static_cast<size_t>(n));
    }
    // The reads of kLines after its first line: a line longer than a read comes in two.
    void expect_lines_after_first() {
        EXPECT_EQ(next(), "\n");
        EXPECT_EQ(next(), "cd\n");
        EXPECT_EQ(next(), std::string(512, 'x'));
        EXPECT_EQ(next(), std::string(88, 'x') + "\n");
        EXPECT_EQ(next(), "last");
        EXPECT_EQ(next(), "");
    }
    int saved_ = -1;
};

const std::string kLines = "ab\n\ncd\n" + std::string(600, 'x') + "\nlast";

TEST_F(HostStdin, PipeDeliversOneLinePerRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], kLines.data(), kLines.size()), static_cast<ssize_t>(kLines.size()));
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    EXPECT_EQ(next(), "ab\n");
    expect_lines_after_first();
}

TEST_F(HostStdin, FileDeliversOneLinePerReadAndKeepsTheRest) {
    char name[] = "/tmp/qursetup-stdin-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_EQ(write(fd, kLines.data(), kLines.size()), static_cast<ssize_t>(kLines.size()));
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    close(fd);
    EXPECT_EQ(next(), "ab\n");
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), 3);  // what follows the line is left for whoever reads next
    expect_lines_after_first();
}

}  // namespace
