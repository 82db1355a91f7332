// The POSIX host's standard input: whatever it is, a pipe or a file, one line per read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/host.h"

namespace {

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
        long n = host_read_stdin_line(reinterpret_cast<uint8_t*>(buf.data()), cap);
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
