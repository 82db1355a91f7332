// The sysop runs the program as root (sudo) in a directory that a board user may change, and
// the board user, whose account the door game runs as, is out to get at root's files. The
// board user is a scratch user made for these tests; root is this test process. Whatever the
// board user plants, root's files outside the directory are never written, opened or copied
// where the board user can read them. The board user's own link is the control: it still
// works.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

using reference::kHostStartScript;
using reference::kModuleList;

constexpr char kBoardUser[] = "qurboard";
const std::string kVictim = "root's own settings, which the board user must never change\n";
const std::string kSecret = "ROOT SECRET: what only root may read\n";

// The scratch board user, made once; empty with why not in reason where it cannot be.
struct Board {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool find_board(Board* board) {
    const passwd* pw = getpwnam(kBoardUser);
    if (pw == nullptr) return false;
    *board = {pw->pw_uid, pw->pw_gid};
    return true;
}

// Runs fn in a child process as the board user; true when it ran and returned true.
bool as_board(const Board& board, const std::function<bool()>& fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(board.gid) != 0 || setuid(board.uid) != 0) {
            _exit(2);
        }
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes the board user where it is missing. Tests in other processes may be making it at the
// same moment: a failed useradd counts only when the user is still missing afterwards.
std::string make_board(Board* board) {
    if (geteuid() != 0) return "the hostile-directory tests run as root, to be the sysop";
    if (getenv("QURSETUP_EXE") != nullptr) return "another build's program: owners are POSIX";
    for (int attempt = 0; attempt < 20 && !find_board(board); ++attempt) {
        std::string make = std::string("useradd --system --no-create-home --user-group ") +
                           "--shell /usr/sbin/nologin " + kBoardUser + " >/dev/null 2>&1";
        if (system(make.c_str()) != 0) usleep(100000);
    }
    if (!find_board(board)) return "no scratch user could be made (useradd failed or is missing)";
    if (!as_board(*board, [] { return true; })) return "this process cannot become another user";
    return "";
}

class Hostile : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        std::string why = make_board(&board_);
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
    // The node, every file of it and the directory the board user's.
    void board_node() {
        for (const auto& [name, bytes] : kNode) put(name, bytes);
        for (const std::string& name : names()) {
            ASSERT_EQ(lchown(path(name).c_str(), board_.uid, board_.gid), 0);
        }
        ASSERT_EQ(chown(dir_.c_str(), board_.uid, board_.gid), 0);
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
                                   : "qursetup: QUR.CFG: has other links, which root does not "
                                     "follow here\n");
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
    EXPECT_EQ(r.err, "qursetup: QUR.CFG: a link, which root does not follow here\n");

    // Nor is a link at START.BAT kept or replaced: the install ends in the file error.
    std::filesystem::remove(path("QUR.CFG"));
    put("QUR.CFG", stored_form(Settings{}));
    std::filesystem::remove(path("START.BAT"));
    board_links("START.BAT", victim());
    r = run("2\n4\n");
    expect_root_files_untouched();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: START.BAT: a link, which root does not follow here\n");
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

}  // namespace
