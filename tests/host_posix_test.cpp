// The POSIX host's file calls on real files: opens that find a DOS name in any case and only
// a regular file, writes into the file itself, sizes, deletes and taking back a file made.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "any_failure.h"
#include "file_stat.h"
#include "host_files.h"
#include "platform/host.h"

namespace {

std::string read_whole(int handle) {
    std::string data;
    uint8_t buf[7];  // small, so that a read returns part of the file
    for (long n; (n = host_read(handle, buf, sizeof buf, any_failure())) > 0;) {
        data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return data;
}

bool write_through_host(const char* name, const std::string& bytes) {
    int h = host_open_write(name, any_failure());
    if (h < 0) return false;
    bool ok =
        host_write(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), any_failure());
    return host_close(h, any_failure()) && ok;
}

TEST_F(HostFiles, OpenReadFindsAnyCaseAndOnlyRegularFiles) {
    put("start.bat", "lower");
    int h = host_open_read("START.BAT", any_failure());
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_whole(h), "lower");
    EXPECT_TRUE(host_close(h, any_failure()));

    put("START.BAT", "exact");
    h = host_open_read("START.BAT", any_failure());
    EXPECT_EQ(read_whole(h), "exact");  // the exact name wins
    host_close(h, any_failure());

    EXPECT_LT(host_open_read("MISSING.DAT", any_failure()), 0);
    ASSERT_EQ(mkdir("qur.cfg", 0755), 0);
    EXPECT_LT(host_open_read("QUR.CFG", any_failure()), 0);
    ASSERT_EQ(mkfifo("3RDPARTY.DAT", 0644), 0);
    EXPECT_LT(host_open_read("3RDPARTY.DAT", any_failure()),
              0);  // refused at once, no wait for a writer
}

TEST_F(HostFiles, OpenWriteCreatesUpperCaseWithUmask) {
    mode_t old = umask(027);
    EXPECT_TRUE(write_through_host("START.BAT", "new"));
    umask(old);
    EXPECT_EQ(get("START.BAT"), "new");
    EXPECT_EQ(mode_of("START.BAT"), 0640u);
}

TEST_F(HostFiles, OpenWriteWritesTheExistingFileInPlace) {
    put("qur.cfg", std::string(500, 'x'));
    ASSERT_EQ(chmod("qur.cfg", 0604), 0);
    ASSERT_EQ(link("qur.cfg", "other-link"), 0);
    ino_t before = inode_of("qur.cfg");
    SKIP_WITHOUT_USER_XATTRS();
    ASSERT_EQ(setxattr("qur.cfg", "user.note", "kept", 4, 0), 0);

    // Opening never truncates: the old bytes stay until the writer cuts the file.
    EXPECT_TRUE(write_through_host("QUR.CFG", "short"));
    EXPECT_EQ(get("qur.cfg"), "short" + std::string(495, 'x'));
    int h = host_open_write("QUR.CFG", any_failure());
    ASSERT_GE(h, 0);
    EXPECT_EQ(host_file_size(h, any_failure()), 500);
    EXPECT_TRUE(host_set_size(h, 5, any_failure()));
    EXPECT_TRUE(host_close(h, any_failure()));

    EXPECT_FALSE(has("QUR.CFG"));
    EXPECT_EQ(get("qur.cfg"), "short");
    EXPECT_EQ(get("other-link"), "short");
    EXPECT_EQ(inode_of("qur.cfg"), before);
    EXPECT_EQ(mode_of("qur.cfg"), 0604u);
    char value[8] = {};
    EXPECT_EQ(getxattr("qur.cfg", "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

// A failed install takes back the master copy it made, read-only or not; nothing else goes.
TEST_F(HostFiles, TakeBackRemovesTheFileWhateverItsMode) {
    put("qurparty.dat", "copy");
    ASSERT_EQ(chmod("qurparty.dat", 0444), 0);
    EXPECT_TRUE(host_take_back("QURPARTY.DAT"));
    EXPECT_FALSE(has("qurparty.dat"));
    EXPECT_FALSE(host_take_back("QURPARTY.DAT"));
    ASSERT_EQ(mkdir("QURPARTY.DAT", 0755), 0);
    EXPECT_FALSE(host_take_back("QURPARTY.DAT"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "QURPARTY.DAT"));
}

TEST_F(HostFiles, SetSizeGrowsWithZeroBytes) {
    put("QUR.CFG", "ab");
    int h = host_open_write("QUR.CFG", any_failure());
    ASSERT_GE(h, 0);
    EXPECT_TRUE(host_set_size(h, 5, any_failure()));
    EXPECT_EQ(host_file_size(h, any_failure()), 5);
    EXPECT_TRUE(host_seek(h, 1, any_failure()));
    ASSERT_TRUE(host_write(h, reinterpret_cast<const uint8_t*>("X"), 1, any_failure()));
    EXPECT_TRUE(host_close(h, any_failure()));
    EXPECT_EQ(get("QUR.CFG"), std::string("aX\0\0\0", 5));
}

TEST_F(HostFiles, DeleteFindsAnyCaseAndIgnoresMissing) {
    put("3rdparty.dat", "x");
    EXPECT_TRUE(host_delete("3RDPARTY.DAT", any_failure()));
    EXPECT_FALSE(has("3rdparty.dat"));
    EXPECT_FALSE(host_delete("3RDPARTY.DAT", any_failure()));
}

}  // namespace
