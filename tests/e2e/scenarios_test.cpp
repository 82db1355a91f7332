// Plays the scenario table against the program built here (or, with QURSETUP_EXE, the Windows
// one under Wine), with standard input from a pipe and from a file.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "harness.h"
#include "scenarios.h"

namespace {

ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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
    for (const std::string& name : c.read_only) ASSERT_EQ(chmod(path(name).c_str(), 0444), 0);
    for (const auto& [name, kind] : c.others) ASSERT_TRUE(make_entry(dir_, name, kind)) << name;
    if (c.full_disk) fill_up();
    RunResult r = run(c.input, in);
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
}

INSTANTIATE_TEST_SUITE_P(Table, Scenarios,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(Input::kPipe, Input::kFile)),
                         [](const auto& p) {
                             return std::get<0>(p.param).name +
                                    (std::get<1>(p.param) == Input::kPipe ? "_Pipe" : "_File");
                         });

}  // namespace
