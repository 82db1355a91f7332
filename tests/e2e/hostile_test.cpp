// The sysop runs the program as root (sudo) in a directory that a board user may change, and
// the board user, whose account the door game runs as, is out to get at root's files. The
// board user is a scratch user made for these tests; root is this test process. Whatever the
// board user plants, root's files outside the directory are never written, opened or copied
// where the board user can read them. A second scratch account shares a group with the board
// user, and is out to get at the board user's files the same way. A copy of the program made
// set-id, or given capabilities, gives no one more than its user holds. The board user's own
// link is the control: it still works.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

using reference::kHostStartScript;
using reference::kModuleList;

constexpr char kBoardUser[] = "qurboard";
constexpr char kPeerUser[] = "qurpeer";     // the second account
constexpr char kShareGroup[] = "qurshare";  // the group of both
const std::string kVictim = "root's own settings, which the board user must never change\n";
const std::string kSecret = "ROOT SECRET: what only root may read\n";
const std::string kBoardsOwn =
    "the board user's own file, which the second account must not change\n";
const std::string kPrivileged =
    "qursetup: .: started set-id or with capabilities, which it refuses\n";

// A scratch user of these tests.
struct Board {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs fn in a child process as the user, with the supplementary groups; true when it ran and
// returned true.
bool as_user(const Board& user, const std::vector<gid_t>& groups, const std::function<bool()>& fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(user.gid) != 0 ||
            setuid(user.uid) != 0) {
            _exit(2);
        }
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs fn in a child process as the board user; true when it ran and returned true.
bool as_board(const Board& board, const std::function<bool()>& fn) {
    return as_user(board, {}, fn);
}

// Makes the board user, the second account and their shared group where they are missing.
std::string make_accounts(Board* board, Board* peer, gid_t* share) {
    if (geteuid() != 0) return "the hostile-directory tests run as root, to be the sysop";
    if (getenv("QURSETUP_EXE") != nullptr) return "another build's program: owners are POSIX";
    std::string why = scratch_account(kBoardUser, &board->uid, &board->gid);
    if (why.empty()) why = scratch_account(kPeerUser, &peer->uid, &peer->gid);
    if (why.empty()) why = scratch_group(kShareGroup, {kBoardUser, kPeerUser}, share);
    if (!why.empty()) return why;
    if (!as_board(*board, [] { return true; })) return "this process cannot become another user";
    return "";
}

// The shell command line that runs program (the build's own: "$0") with the run's arguments
// as the user, with the account's groups and whatever more of setpriv's options there are.
std::string as_user_wrapper(const Board& user, const std::string& program = "\"$0\"",
                            const std::string& more = "") {
    return "exec setpriv --reuid=" + std::to_string(user.uid) +
           " --regid=" + std::to_string(user.gid) + " --init-groups " + more + " " + program +
           " \"$@\"";
}

// Standard error without the lines of the sanitizers' leak check (each "==PID==..."), which
// cannot trace a set-group-ID process at its end and says so; it cannot be told otherwise
// there, since such a process may not read its own environment. The program itself is built
// without it.
std::string without_leak_check(const std::string& err) {
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("==", 0) != 0) kept += line + "\n";
    }
    return kept;
}

class Hostile : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        std::string why = make_accounts(&board_, &peer_, &share_);
        if (!why.empty()) GTEST_SKIP() << why;
        char name[] = "/tmp/qursetup-root-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_dir_ = name;
        ASSERT_EQ(chmod(root_dir_.c_str(), 0755), 0);
        write(victim(), kVictim, 0644);
        write(secret(), kSecret, 0600);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_dir_.empty()) std::filesystem::remove_all(root_dir_, ignored);
        ScratchTest::TearDown();
    }
    static void write(const std::string& file, const std::string& bytes, mode_t mode) {
        std::ofstream(file, std::ios::binary) << bytes;
        ASSERT_EQ(chmod(file.c_str(), mode), 0);
    }
    // Root's files outside the node: one anyone may read, one only root may.
    std::string victim() const {
        return root_dir_ + "/settings";
    }
    std::string secret() const {
        return root_dir_ + "/secret";
    }
    // The node, every file of it and the directory the board user's; the directory's group
    // is the board user's own, or group where one is given (the way chown USER DIR leaves it).
    void board_node(gid_t group = static_cast<gid_t>(-1)) {
        for (const auto& [name, bytes] : kNode) put(name, bytes);
        for (const std::string& name : names()) {
            ASSERT_EQ(lchown(path(name).c_str(), board_.uid, board_.gid), 0);
        }
        gid_t dir_group = group == static_cast<gid_t>(-1) ? board_.gid : group;
        ASSERT_EQ(chown(dir_.c_str(), board_.uid, dir_group), 0);
    }
    // The scratch directory afresh, empty and root's, for the next case of a table.
    void fresh_dir() {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
    }
    // A file of root's outside the node, of the group, with the mode.
    void root_file(const std::string& file, const std::string& bytes, gid_t group, mode_t mode) {
        write(file, bytes, mode);
        ASSERT_EQ(chown(file.c_str(), 0, group), 0);
    }
    // Whether the board user can start the program from where it was built: a build in a
    // folder only root may enter (a clone under mktemp -d) cannot be.
    bool board_can_start(const std::string& program = "\"$0\"") {
        RunResult r = run_qursetup(dir_, "", Input::kPipe, Output::kPipe, 0,
                                   as_user_wrapper(board_, program), {"--version"});
        return r.status == 0;
    }
    Files node_files() const {
        Files files;
        for (const std::string& name : names()) files[name] = get(name);
        return files;
    }
    // The node in root's own directory that the board user's group may write. (Not sticky and
    // world-writable, where the kernel's protected_symlinks would refuse root the link anyway.)
    void shared_root_node() {
        for (const auto& [name, bytes] : kNode) put(name, bytes);
        ASSERT_EQ(chown(dir_.c_str(), 0, board_.gid), 0);
        ASSERT_EQ(chmod(dir_.c_str(), 0775), 0);
    }
    // What the board user does in the node, as the board user.
    void board_does(const std::function<bool()>& fn) {
        ASSERT_TRUE(as_board(board_, fn)) << "the board user's step failed";
    }
    void board_links(const std::string& name, const std::string& target) {
        std::string at = path(name);
        board_does([&] {
            unlink(at.c_str());
            return symlink(target.c_str(), at.c_str()) == 0;
        });
    }
    void expect_root_files_untouched() {
        EXPECT_EQ(read(victim()), kVictim) << "root's file was written";
        EXPECT_EQ(read(secret()), kSecret);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Whether any file of the node (a link is no file of it) holds root's secret.
    bool secret_leaked() {
        for (const std::string& name : names()) {
            if (std::filesystem::is_symlink(path(name))) continue;
            if (get(name).find("ROOT SECRET") != std::string::npos) return true;
        }
        return false;
    }

    Board board_;
    Board peer_;
    gid_t share_ = 0;
    std::string root_dir_;
};

// The board user's symlink, in any case, at QUR.CFG: root's save would rewrite root's file.
TEST_F(Hostile, SaveNeverWritesThroughTheBoardUsersLink) {
    board_node();
    board_does([&] { return unlink(path("QUR.CFG").c_str()) == 0; });
    board_links("qur.cfg", victim());
    RunResult r = run("1\nQ\n4\n");
    expect_root_files_untouched();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: qur.cfg: permission denied\n");
}

// The board user keeps its own QUR.CFG until it has been loaded, then swaps in a link: the
// save must not write the board user's bytes into root's file. And the other way round: a link
// to a root-only file at the load, the board user's own file at the save, must not put root's
// bytes into the board user's file.
TEST_F(Hostile, SwapsBetweenLoadAndSaveReachNoRootFile) {
    for (bool link_first : {false, true}) {
        SCOPED_TRACE(link_first ? "link at the load" : "link at the save");
        write(victim(), kVictim, 0644);
        board_node();
        if (link_first) board_links("QUR.CFG", secret());
        Session session(dir_);
        session.send("1\n");
        // The editor's prompt, or the end of the output where the load is refused.
        session.wait_for("Enter your choice: ");
        if (link_first) {
            board_does([&] {
                unlink(path("QUR.CFG").c_str());
                std::ofstream(path("QUR.CFG"), std::ios::binary) << stored_form(Settings{});
                return true;
            });
        } else {
            board_links("QUR.CFG", victim());
        }
        session.send("Q\n4\n");
        RunResult r = session.end();
        expect_root_files_untouched();
        EXPECT_FALSE(secret_leaked()) << "root's secret reached the board user's file";
        EXPECT_EQ(r.status, 1);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
    }
}

// A hard link at QUR.CFG to a root file (what the board user can make where the kernel does not
// protect hard links): in the board user's directory root works as the board user, who may not
// write it; in root's own directory that others may write, it is refused for its other links.
TEST_F(Hostile, HardLinkAtTheSettingsIsNeverWritten) {
    for (bool board_dir : {true, false}) {
        SCOPED_TRACE(board_dir ? "the board user's directory" : "root's shared directory");
        if (board_dir) board_node();
        if (!board_dir) shared_root_node();
        std::filesystem::remove(path("QUR.CFG"));
        ASSERT_EQ(link(victim().c_str(), path("QUR.CFG").c_str()), 0);
        RunResult r = run("1\nQ\n4\n");
        expect_root_files_untouched();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, board_dir ? "qursetup: QUR.CFG: permission denied\n"
                                   : "qursetup: QUR.CFG: has other links, which are not "
                                     "followed here\n");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
    }
}

// In root's own directory that others may write, no name is followed through a link, the
// board user's or anyone's, and the cause line says why.
TEST_F(Hostile, RootFollowsNoLinkInItsOwnSharedDirectory) {
    shared_root_node();
    board_links("QUR.CFG", victim());
    RunResult r = run("1\nQ\n4\n");
    expect_root_files_untouched();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: QUR.CFG: a link, which is not followed here\n");

    // Nor is a link at START.BAT kept or replaced: the install ends in the file error.
    std::filesystem::remove(path("QUR.CFG"));
    put("QUR.CFG", stored_form(Settings{}));
    std::filesystem::remove(path("START.BAT"));
    board_links("START.BAT", victim());
    r = run("2\n4\n");
    expect_root_files_untouched();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: START.BAT: a link, which is not followed here\n");
    EXPECT_FALSE(has("OLDSTART.BAT"));
}

// A link to a device or a FIFO under a name of the node is never opened: a device may act on
// an open. The FIFO stands in for the device, and inotify sees every open of it.
TEST_F(Hostile, ALinkToADeviceIsNeverOpened) {
    std::string fifo = root_dir_ + "/device";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    board_node();
    for (const char* name : {"3RDPARTY.DAT", "START.BAT"}) board_links(name, fifo);
    RunResult r = run("2\n3\n4\n");
    EXPECT_EQ(r.status, 1);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    close(watch);
}

// The board user swaps 3RDPARTY.DAT, over and over, between a link to a root-only file and a
// file of its own, while root installs: no master copy may hold root's bytes.
TEST_F(Hostile, CopyRaceLeaksNoRootOnlyFile) {
    board_node();
    std::string list = path("3RDPARTY.DAT");
    std::string staged_link = path("link.tmp");
    std::string staged_file = path("file.tmp");
    std::string target = secret();
    fflush(nullptr);
    pid_t swapper = fork();
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(board_.gid) != 0 || setuid(board_.uid) != 0) {
            _exit(2);
        }
        for (;;) {
            symlink(target.c_str(), staged_link.c_str());
            rename(staged_link.c_str(), list.c_str());
            std::ofstream(staged_file, std::ios::binary) << kModuleList;
            rename(staged_file.c_str(), list.c_str());
        }
    }
    int leaks = 0;
    for (int round = 0; round < 60; ++round) {
        std::filesystem::remove(path("QURPARTY.DAT"));
        run("2\n4\n");
        // Looked at with the swapper held still, so that a link is not read through as a file.
        kill(swapper, SIGSTOP);
        waitpid(swapper, nullptr, WUNTRACED);
        if (secret_leaked()) ++leaks;
        kill(swapper, SIGCONT);
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(leaks, 0) << "root's secret was copied into the node";
    expect_root_files_untouched();
}

// The control: the board user's own link, to its own file outside the node, is followed as
// ever, and root's save and install work through it. In root's own directory that nobody else
// may write, a link is followed too.
TEST_F(Hostile, TheBoardUsersOwnLinkStillWorks) {
    std::string shared = dir_ + "-shared";
    std::filesystem::create_directory(shared);
    std::ofstream(shared + "/QUR.CFG", std::ios::binary) << stored_form(Settings{});
    ASSERT_EQ(chown(shared.c_str(), board_.uid, board_.gid), 0);
    ASSERT_EQ(chown((shared + "/QUR.CFG").c_str(), board_.uid, board_.gid), 0);
    board_node();
    board_links("QUR.CFG", "../" + std::filesystem::path(shared).filename().string() + "/QUR.CFG");
    Settings changed;
    changed.day_delay = 5;
    RunResult r = run("1\nD\n5\nQ\n2\n4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(shared + "/QUR.CFG"), stored_form(changed));
    EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript);
    EXPECT_EQ(get("QURPARTY.DAT"), kModuleList);

    // Root's own directory, 0755: the same link, followed.
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    r = run("1\nD\n7\nQ\n4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    changed.day_delay = 7;
    EXPECT_EQ(read(shared + "/QUR.CFG"), stored_form(changed));
    std::filesystem::remove_all(shared);
}

// The directory's group is never taken for its own sake: chown USER DIR leaves it root's, and
// the group of a directory may be one its owner is not in. Root's files that only root and that
// group may read or write stay out of reach, as they are out of the board user's.
TEST_F(Hostile, TheDirectorysGroupIsNeverTaken) {
    for (gid_t group : {static_cast<gid_t>(0), peer_.gid}) {
        SCOPED_TRACE(group == 0 ? "root's group" : "another account's group");
        fresh_dir();
        board_node(group);
        const std::string list = root_dir_ + "/group-list";
        const std::string settings = root_dir_ + "/group-settings";
        root_file(list, kSecret, group, 0440);
        root_file(settings, kVictim, group, 0660);
        board_links("3RDPARTY.DAT", list);
        RunResult r = run("2\n4\n");
        EXPECT_FALSE(secret_leaked()) << "the group's file was copied into the node";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qursetup: 3RDPARTY.DAT: permission denied\n");
        board_links("QUR.CFG", settings);
        r = run("1\nQ\n4\n");
        EXPECT_EQ(read(settings), kVictim) << "the group's file was written";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qursetup: QUR.CFG: permission denied\n");
    }
}

// A directory whose owner has no account is no user's to become: root is refused, and
// touches nothing.
TEST_F(Hostile, AnOwnerWithoutAnAccountIsRefused) {
    uid_t nobody = 4242;
    while (getpwuid(nobody) != nullptr) ++nobody;
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    ASSERT_EQ(chown(dir_.c_str(), nobody, nobody), 0);
    RunResult r = run("1\nD\n9\nQ\n4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, file_error_screen());
    EXPECT_EQ(r.err, "qursetup: .: its owner has no account\n");
    EXPECT_EQ(node_files(), kNode);
}

// The second account may write the board user's directory (their shared group, or a sticky
// directory that anyone may write) and plants QUR.CFG as a link to a file of the board user's:
// neither root's run nor the board user's own follows it.
TEST_F(Hostile, TheSecondAccountsLinkIsNotFollowed) {
    struct Case {
        const char* what;
        mode_t mode;
        bool shared_group;
        bool by_root;
    };
    const Case cases[] = {
        {"group-writable, as root", 02775, true, true},
        {"group-writable, as the board user", 02775, true, false},
        {"sticky, as root", 01777, false, true},
        {"sticky, as the board user", 01777, false, false},
    };
    if (!board_can_start()) GTEST_SKIP() << "the board user cannot start the program";
    const std::string own = root_dir_ + "/boards-own";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        board_node(c.shared_group ? share_ : board_.gid);
        ASSERT_EQ(unlink(path("QUR.CFG").c_str()), 0);
        ASSERT_EQ(chmod(dir_.c_str(), c.mode), 0);
        write(own, kBoardsOwn, 0644);
        ASSERT_EQ(chown(own.c_str(), board_.uid, board_.gid), 0);
        std::string at = path("QUR.CFG");
        ASSERT_TRUE(
            as_user(peer_, {share_}, [&] { return symlink(own.c_str(), at.c_str()) == 0; }));
        std::string input = "1\nD\n9\nQ\n4\n";
        RunResult r = c.by_root ? run(input)
                                : run_qursetup(dir_, input, Input::kPipe, Output::kPipe, 0,
                                               as_user_wrapper(board_));
        EXPECT_EQ(read(own), kBoardsOwn) << "the board user's file was written";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qursetup: QUR.CFG: a link, which is not followed here\n");
    }
}

// In a sticky directory the sweep of leftovers removes only the run's user's own: another
// account's QURnnnnn.TMP may be its copy at work.
TEST_F(Hostile, InAStickyDirectoryOnlyTheRunsOwnLeftoversGo) {
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    put("QUR00001.TMP", "root's own leftover");
    put("QUR00002.TMP", "the second account's copy at work");
    ASSERT_EQ(chown(path("QUR00002.TMP").c_str(), peer_.uid, peer_.gid), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    RunResult r = run("2\n4\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has("QUR00001.TMP"));
    EXPECT_EQ(get("QUR00002.TMP"), "the second account's copy at work");
}

// A copy of the program made set-user-ID or set-group-ID root is not made to be one: started
// by the board user, it is refused before it touches a file.
TEST_F(Hostile, ASetIdCopyIsRefused) {
    const std::string copy = root_dir_ + "/qursetup";
    std::filesystem::copy_file(QURSETUP_PATH, copy);
    board_node();
    if (!board_can_start(copy)) GTEST_SKIP() << "the board user cannot start the program";
    for (mode_t mode : {mode_t{04755}, mode_t{02755}}) {
        SCOPED_TRACE(mode == 04755 ? "set-user-ID" : "set-group-ID");
        ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(copy.c_str(), mode), 0);
        RunResult r = run_qursetup(dir_, "1\nD\n9\nQ\n4\n", Input::kPipe, Output::kPipe, 0,
                                   as_user_wrapper(board_, copy));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, file_error_screen());
        EXPECT_EQ(without_leak_check(r.err), kPrivileged);
        EXPECT_EQ(node_files(), kNode);
    }
}

// A run that is not root but holds a capability (here the one to pass by every file's mode)
// sheds it and is the board user, whose link to a file of root's it cannot write through; a
// copy given the capability with setcap is set-id in all but name, and refused.
TEST_F(Hostile, ARunWithCapabilitiesIsAnOrdinaryUser) {
    board_node();
    if (!board_can_start()) GTEST_SKIP() << "the board user cannot start the program";
    board_links("QUR.CFG", victim());
    RunResult r = run_qursetup(
        dir_, "1\nQ\n4\n", Input::kPipe, Output::kPipe, 0,
        as_user_wrapper(board_, "\"$0\"", "--inh-caps=+dac_override --ambient-caps=+dac_override"));
    expect_root_files_untouched();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: QUR.CFG: permission denied\n");

    const std::string copy = root_dir_ + "/qursetup";
    std::filesystem::copy_file(QURSETUP_PATH, copy);
    std::string setcap = "setcap cap_dac_override+ep " + copy + " >/dev/null 2>&1";
    if (system(setcap.c_str()) != 0) GTEST_SKIP() << "setcap (libcap2-bin) cannot set it here";
    r = run_qursetup(dir_, "1\nQ\n4\n", Input::kPipe, Output::kPipe, 0,
                     as_user_wrapper(board_, copy));
    expect_root_files_untouched();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kPrivileged);
}

// The numbers of the line of /proc/PID/status that starts with field ("Uid:", "Groups:").
std::vector<long> status_numbers(const std::string& status, const std::string& field) {
    std::vector<long> numbers;
    size_t at = status.find("\n" + field);
    if (at == std::string::npos) return numbers;
    std::istringstream line(status.substr(at + field.size() + 1, status.find('\n', at + 1) - at));
    for (long n; line >> n;) numbers.push_back(n);
    return numbers;
}

// Root in the board user's directory holds what the board user's account holds, as su and
// login give it: its uid, its group and the groups it is a member of; no capability; and it
// cannot be traced by the board user or leave a core (not dumpable: its /proc files are root's).
TEST_F(Hostile, TheDroppedRunIsTheOwnersAccountAndCannotBeTraced) {
    board_node();
    Session session(dir_);
    ASSERT_TRUE(session.wait_for("\t> "));
    const std::string proc = "/proc/" + std::to_string(session.pid()) + "/status";
    std::string status = read(proc);
    long uid = board_.uid;
    long gid = board_.gid;
    EXPECT_EQ(status_numbers(status, "Uid:"), std::vector<long>({uid, uid, uid, uid}));
    EXPECT_EQ(status_numbers(status, "Gid:"), std::vector<long>({gid, gid, gid, gid}));
    std::vector<long> groups = status_numbers(status, "Groups:");
    std::sort(groups.begin(), groups.end());
    // The account database's own answer, through the C library.
    int n = 64;
    std::vector<gid_t> listed(static_cast<size_t>(n));
    ASSERT_GE(getgrouplist(kBoardUser, board_.gid, listed.data(), &n), 0);
    std::vector<long> expected(listed.begin(), listed.begin() + n);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(groups, expected);
    EXPECT_NE(std::find(groups.begin(), groups.end(), static_cast<long>(share_)), groups.end());
    EXPECT_NE(status.find("\nCapEff:\t0000000000000000\n"), std::string::npos) << status;
    struct stat st;
    ASSERT_EQ(stat(proc.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the run is dumpable: the board user may trace it";
    session.send("4\n");
    RunResult r = session.end();
    EXPECT_EQ(r.status, 0);
}

}  // namespace
