// Plays the scenario table against the program built here (or, with QURSETUP_EXE, the Windows
// one under Wine), with standard input from a pipe and from a file.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "file_stat.h"
#include "harness.h"
#include "scenarios.h"

namespace {

// The board's user, for the scenarios that it runs rather than root.
constexpr uid_t kBoardUser = 4321;

// Where DOS emulators, Samba and Wine keep a file's DOS attributes.
const char* const kDosAttrib = "user.DOSATTRIB";
constexpr unsigned kHiddenBit = 0x2;

bool hide(const std::string& path) {
    return setxattr(path.c_str(), kDosAttrib, "0x2", 3, 0) == 0;
}

// Whether the DOS attributes kept beside the file, in their text form "0x...", say hidden.
bool is_hidden(const std::string& path) {
    char value[64] = {};
    ssize_t n = getxattr(path.c_str(), kDosAttrib, value, sizeof value - 1);
    return n > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') &&
           (strtoul(value + 2, nullptr, 16) & kHiddenBit) != 0;
}

// Whether the program under test is the Windows one, which keeps no POSIX modes of its own.
bool windows_program() {
    return program_line_end() == "\r\n";
}

// The file that takes what a full file system has left.
const char* const kFiller = "FILLER";

class Scenarios : public ScratchTest,
                  public ::testing::WithParamInterface<std::tuple<Scenario, Input>> {
   protected:
    void TearDown() override {
        if (mounted_) umount(dir_.c_str());
        ScratchTest::TearDown();
    }
    // As root, a small file system of its own, filled up once the start files are there.
    void mount_small_disk() {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
        mounted_ = true;
    }
    void fill_up() {
        int fd = open(path(kFiller).c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    bool mounted_ = false;
};

TEST_P(Scenarios, OutputAndEveryFileLeft) {
    const auto& [c, in] = GetParam();
    const char* exe = getenv("QURSETUP_EXE");
    if (exe != nullptr && *exe != '\0' && !c.not_under_wine.empty()) {
        GTEST_SKIP() << c.not_under_wine;
    }
    if (c.full_disk) mount_small_disk();
    if (IsSkipped()) return;
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, bytes] : c.start) {
        put(name, bytes);
        inodes[name] = inode_of(path(name));
    }
    for (const auto& [name, mode] : c.modes) ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    for (const std::string& name : c.hidden) {
        if (!hide(path(name))) GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    for (const std::string& name : c.read_only) ASSERT_EQ(chmod(path(name).c_str(), 0444), 0);
    for (const auto& [name, kind] : c.others) ASSERT_TRUE(make_entry(dir_, name, kind)) << name;
    if (c.full_disk) fill_up();
    // Root hands the directory to the board's user and runs the program as that user; the
    // Windows program keeps to root, whose Wine prefix it is.
    std::string wrapper;
    if (c.as_board_user && geteuid() == 0 && !windows_program()) {
        wrapper = "exec setpriv --reuid=" + std::to_string(kBoardUser) +
                  " --regid=" + std::to_string(kBoardUser) + " --clear-groups \"$0\" \"$@\"";
        // A build in a folder only root may enter (a clone under mktemp -d) cannot be started
        // by the board's user: the script that hands a cross build to qemu cannot be read.
        if (run_qursetup(dir_, "", Input::kPipe, Output::kPipe, 0, wrapper, {"--version"}).status !=
            0) {
            GTEST_SKIP() << "the board's user cannot start the program from where it was built";
        }
        ASSERT_EQ(chown(dir_.c_str(), kBoardUser, kBoardUser), 0);
        for (const std::string& name : names()) {
            ASSERT_EQ(lchown(path(name).c_str(), kBoardUser, kBoardUser), 0);
        }
    }
    mode_t mask = umask(c.umask);
    RunResult r = run_qursetup(dir_, c.input, in, Output::kPipe, 0, wrapper);
    umask(mask);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    Files left;
    for (const std::string& name : names()) {
        if (!c.others.count(name) && !(c.full_disk && name == kFiller)) left[name] = get(name);
    }
    EXPECT_EQ(left, c.end);
    for (const auto& [name, kind] : c.others) {
        EXPECT_TRUE(entry_is(dir_, name, kind)) << name << " is not as it was";
    }
    for (const auto& [from, to] : c.moved) {
        EXPECT_EQ(inode_of(path(to)), inodes[from]) << to << " is not the file " << from << " was";
    }
    for (const std::string& name : read_only_at_end(c)) {
        EXPECT_EQ(mode_of(path(name)) & 0222, 0u) << name << " is no longer read-only";
    }
    if (!windows_program()) {
        for (const auto& [name, mode] : c.end_modes) {
            EXPECT_EQ(mode_of(path(name)), mode) << name << "'s mode";
        }
    }
    std::vector<std::string> hidden;
    for (const auto& [name, bytes] : left) {
        if (is_hidden(path(name))) hidden.push_back(name);
    }
    EXPECT_EQ(hidden, c.end_hidden) << "the hidden files";
}

// The install rows of the table for the Windows program on a FAT disk, where no file takes a
// second name: CreateHardLink is refused, so START.BAT must move to OLDSTART.BAT as on DOS. The
// disk is an image of its own, through FUSE (fusefat), since this kernel may mount no FAT.
class FatDisk : public ScratchTest {
   protected:
    void TearDown() override {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        if (!image_.empty()) unlink(image_.c_str());
        ScratchTest::TearDown();
    }
    // A fresh FAT image mounted over the empty scratch directory; false with the reason.
    bool mount_fat(std::string& why) {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        mounted_ = false;
        image_ = dir_ + ".img";
        unlink(image_.c_str());
        std::string make = "mkfs.fat -C " + image_ + " 4096 >/dev/null 2>&1";
        std::string mount = "fusefat -o rw+ " + image_ + " " + dir_ + " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return why = "mkfs.fat (dosfstools) is missing", false;
        if (std::system(mount.c_str()) != 0) return why = "fusefat cannot mount here", false;
        mounted_ = true;
        return true;
    }
    bool mounted_ = false;
    std::string image_;
};

// Rows that install and that a FAT disk can hold as they are: no read-only files, modes,
// hidden files, entries that are no files, full disk or second user.
bool installs_on_plain_fat(const Scenario& c) {
    return c.input.find('2') != std::string::npos && c.not_on_fat_image.empty() &&
           c.not_under_wine.empty() && !c.full_disk && c.read_only.empty() && c.others.empty() &&
           c.modes.empty() && c.hidden.empty() && !c.as_board_user;
}

TEST_F(FatDisk, WindowsProgramInstallsWhereFilesTakeNoSecondName) {
    if (!windows_program()) GTEST_SKIP() << "for the Windows program under Wine";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FAT image needs root";
    size_t played = 0;
    for (const Scenario& c : scenarios()) {
        if (!installs_on_plain_fat(c)) continue;
        SCOPED_TRACE(c.name);
        std::string why;
        if (!mount_fat(why)) GTEST_SKIP() << why;
        put("PROBE", "");
        ASSERT_NE(link(path("PROBE").c_str(), path("LINKED").c_str()), 0) << "a second name";
        ASSERT_EQ(unlink(path("PROBE").c_str()), 0);
        for (const auto& [name, bytes] : c.start) put(name, bytes);
        RunResult r = run_qursetup(dir_, c.input);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        Files left;
        for (const std::string& name : names()) left[name] = get(name);
        EXPECT_EQ(left, c.end);
        ++played;
    }
    printf("%zu install rows played on FAT\n", played);
    EXPECT_GT(played, 5u);
}

// A FAT disk through FUSE refuses every cut of a file, even to the length the file has: a
// save of the same length, which needs none, succeeds as on any disk.
TEST_F(FatDisk, SaveOfTheSameLengthSucceeds) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FAT image needs root";
    std::string why;
    if (!mount_fat(why)) GTEST_SKIP() << why;
    put("QUR.CFG", stored_form(kBase));
    RunResult r = run_qursetup(dir_, "1\nD\n5\nQ\n4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Settings changed = kBase;
    changed.day_delay = 5;
    EXPECT_EQ(get("QUR.CFG"), stored_form(changed));
}

INSTANTIATE_TEST_SUITE_P(Table, Scenarios,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(Input::kPipe, Input::kFile)),
                         [](const auto& p) {
                             return std::get<0>(p.param).name +
                                    (std::get<1>(p.param) == Input::kPipe ? "_Pipe" : "_File");
                         });

}  // namespace
