// Run as root in a directory that a board user owns, the program becomes that user, and takes
// no group with it that the user's account does not hold: none of root's supplementary groups
// reaches files that the board user could not reach itself. The board user is the scratch
// account of the hostile-directory tests; root is this test process, given supplementary
// groups of its own for the run to inherit.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "scenarios.h"

namespace {

constexpr char kBoardUser[] = "qurboard";
// Supplementary groups that root holds and the board user's account does not.
const std::vector<gid_t> kRootsGroups = {0, 4242, 4243};

// The scratch board user, made where it is missing, as the hostile-directory tests make it
// (tests in other processes may be making it at the same moment). Null when it cannot be had.
const passwd* board_account() {
    for (int attempt = 0; attempt < 20 && getpwnam(kBoardUser) == nullptr; ++attempt) {
        std::string make = std::string("useradd --system --no-create-home --user-group ") +
                           "--shell /usr/sbin/nologin " + kBoardUser + " >/dev/null 2>&1";
        if (system(make.c_str()) != 0) usleep(100000);
    }
    return getpwnam(kBoardUser);
}

// Every group that the account holds, as the account database tells it.
std::vector<gid_t> account_groups(const passwd& account) {
    std::vector<gid_t> groups(64);
    int n = static_cast<int>(groups.size());
    if (getgrouplist(account.pw_name, account.pw_gid, groups.data(), &n) < 0) n = 0;
    groups.resize(static_cast<size_t>(n));
    return groups;
}

// The ids on a line of the running process pid's status ("Uid:", "Groups:"); none when the
// process has no such line.
std::vector<unsigned> status_ids(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::vector<unsigned> ids;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) != 0) continue;
        std::istringstream values(line.substr(field.size()));
        for (unsigned id; values >> id;) ids.push_back(id);
    }
    return ids;
}

class OwnerGroups : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "becoming the directory's owner needs root";
        if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "another build: owners are POSIX";
        account_ = board_account();
        if (account_ == nullptr) GTEST_SKIP() << "no scratch user could be made";
        saved_.resize(static_cast<size_t>(getgroups(0, nullptr)));
        ASSERT_GE(getgroups(static_cast<int>(saved_.size()), saved_.data()), 0);
    }
    void TearDown() override {
        if (account_ != nullptr) setgroups(saved_.size(), saved_.data());
        ScratchTest::TearDown();
    }
    const passwd* account_ = nullptr;
    std::vector<gid_t> saved_;  // this process's own groups, given back at the end
};

TEST_F(OwnerGroups, RootInTheBoardUsersDirectoryHoldsOnlyTheUsersGroups) {
    for (const auto& [name, bytes] : kNode) {
        put(name, bytes);
        ASSERT_EQ(chown(path(name).c_str(), account_->pw_uid, account_->pw_gid), 0);
    }
    ASSERT_EQ(chown(dir_.c_str(), account_->pw_uid, account_->pw_gid), 0);
    const std::vector<gid_t> held = account_groups(*account_);
    for (gid_t group : kRootsGroups) {
        ASSERT_EQ(std::count(held.begin(), held.end(), group), 0)
            << "the board user's account holds group " << group;
    }
    ASSERT_EQ(setgroups(kRootsGroups.size(), kRootsGroups.data()), 0);
    Session session(dir_);
    ASSERT_EQ(setgroups(saved_.size(), saved_.data()), 0);
    // At the menu the directory is taken, and the run is the board user.
    ASSERT_TRUE(session.wait_for(menu_screen(reference::kNoticeNotInstalled)));
    const std::vector<unsigned> uids = status_ids(session.pid(), "Uid:");
    ASSERT_EQ(uids.size(), 4u) << "no status of the run";
    EXPECT_EQ(uids[1], account_->pw_uid) << "the run did not become the board user";
    for (unsigned group : status_ids(session.pid(), "Groups:")) {
        EXPECT_EQ(std::count(held.begin(), held.end(), group), 1)
            << "the run holds group " << group << ", which the board user does not";
    }
    session.send("4\n");
    RunResult result = session.end();
    EXPECT_EQ(result.status, 0);
}

}  // namespace
