// The POSIX host's background sync of a large file behind its writer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "any_failure.h"
#include "platform/host.h"
#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

#if defined(__linux__)
// Syncing a large file behind its writer: the syncs run on another thread while the file is
// written, the file's own sync and its close wait for them, and a failure of any of them is
// reported by that sync or close, though the kernel tells it to one sync only.
namespace behind {

const PosixCalls kReal = g_posix_calls;
std::atomic<int> g_calls{0};
std::atomic<bool> g_in_sync{false};
std::atomic<bool> g_overlapped{false};  // two syncs at once, or a close during one
std::atomic<bool> g_first_on_other_thread{false};
int g_fail_call = 0;  // the call that fails, from 1; 0 for none
std::thread::id g_main;

int fsync(int fd) {
    int call = ++g_calls;
    if (call == 1) g_first_on_other_thread = std::this_thread::get_id() != g_main;
    if (g_in_sync.exchange(true)) g_overlapped = true;
    usleep(20000);  // long enough for a caller that does not wait to get in meanwhile
    g_in_sync = false;
    if (call == g_fail_call) {
        errno = EIO;
        return -1;
    }
    return kReal.fsync(fd);
}
int close(int fd) {
    if (g_in_sync) g_overlapped = true;
    return kReal.close(fd);
}

}  // namespace behind

class SyncBehind : public ScratchCwd {
   protected:
    void SetUp() override {
        ScratchCwd::SetUp();
        behind::g_calls = 0;
        behind::g_overlapped = false;
        behind::g_first_on_other_thread = false;
        behind::g_fail_call = 0;
        behind::g_main = std::this_thread::get_id();
        g_posix_calls.fsync = behind::fsync;
        g_posix_calls.close = behind::close;
    }
    ScopedCalls calls_;
    // A new file with one range written and said to be written behind.
    static int written_behind() {
        TempFile fd = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT", any_failure());
        EXPECT_GE(fd.handle, 0);
        std::string range(64 * 1024, 'x');
        EXPECT_TRUE(host_write(fd.handle, reinterpret_cast<const uint8_t*>(range.data()),
                               range.size(), any_failure()));
        host_sync_in_background(fd.handle);
        return fd.handle;
    }
};

struct BehindCase {
    const char* name;
    int fail_call;  // 1: the sync behind the writer; 2: the file's own sync
    bool sync_first;
    bool ok;  // what the sync, or the close without one, says
};

const BehindCase kBehindCases[] = {
    {"AllGoodSync", 0, true, true},      {"AllGoodClose", 0, false, true},
    {"BehindFailsSync", 1, true, false}, {"BehindFailsClose", 1, false, false},
    {"OwnSyncFails", 2, true, false},
};

class SyncBehindCases : public SyncBehind, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(SyncBehindCases, WaitsForTheSyncBehindAndReportsIt) {
    behind::g_fail_call = GetParam().fail_call;
    int fd = written_behind();
    bool ok = GetParam().sync_first ? host_sync(fd, any_failure()) : true;
    bool closed = host_close(fd, any_failure());
    EXPECT_EQ(ok && closed, GetParam().ok);
    EXPECT_TRUE(behind::g_first_on_other_thread);
    EXPECT_FALSE(behind::g_overlapped);
    EXPECT_EQ(behind::g_calls, GetParam().sync_first ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SyncBehindCases, ::testing::ValuesIn(kBehindCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SyncBehind, AFailureIsForThatFileOnly) {
    behind::g_fail_call = 1;
    int failed = written_behind();
    EXPECT_FALSE(host_close(failed, any_failure()));
    int next = written_behind();
    EXPECT_TRUE(host_sync(next, any_failure()));
    EXPECT_TRUE(host_close(next, any_failure()));
}

// Two background syncs of one file, the first failing: the second, good one does not clear
// that failure, for the first may have lost what was written before it.
TEST_F(SyncBehind, ALaterGoodSyncKeepsAnEarlierFailure) {
    behind::g_fail_call = 1;
    int fd = written_behind();
    // Asked again until the second sync has started: a call while one runs starts none.
    while (behind::g_calls < 2) {
        host_sync_in_background(fd);
        std::this_thread::yield();
    }
    EXPECT_FALSE(host_sync(fd, any_failure()));
    host_close(fd, any_failure());
}

TEST_F(SyncBehind, ForkedChildSyncsBehindOfItsOwn) {
    int fd = written_behind();  // this process now has the thread
    ASSERT_TRUE(host_sync(fd, any_failure()));
    ASSERT_TRUE(host_close(fd, any_failure()));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a child waiting for a thread it does not have would hang
        behind::g_calls = 0;
        behind::g_main = std::this_thread::get_id();
        int child = written_behind();
        bool ok = host_sync(child, any_failure()) && host_close(child, any_failure()) &&
                  behind::g_first_on_other_thread;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
