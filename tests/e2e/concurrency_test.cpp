// Runs of the program at once in one directory: one runs, the others are refused at once and
// touch nothing, so that no interleaving of runs loses a file of the node.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

using reference::kHostStartScript;
using reference::kModuleList;
using reference::kNoticeNotInstalled;

const std::string kInUse = "qursetup: .: locked by another program" + program_line_end();

class Concurrent : public ScratchTest {
   protected:
    void node() {
        for (const auto& [name, bytes] : kNode) put(name, bytes);
    }
    Files files() const {
        Files left;
        for (const std::string& name : names()) left[name] = get(name);
        return left;
    }
    // A second run: refused at once, with the file error, the cause and nothing touched.
    void expect_refused(const std::string& input) {
        Files before = files();
        RunResult r = run(input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, file_error_screen());
        EXPECT_EQ(r.err, kInUse);
        EXPECT_EQ(files(), before) << "a refused run changed the node";
    }
};

// While one run holds the directory, at its menu or held up in the middle of its install, a
// second one is refused; --version and --help need no directory and still answer. The Windows
// program, which has a lock of its own, plays it under Wine too.
TEST_F(Concurrent, ASecondRunIsRefusedWhileOneHoldsTheDirectory) {
    node();
    std::string list;
    while (list.size() < (2u << 20)) list += kModuleList;  // an install that takes a while
    put("3RDPARTY.DAT", list);
    Session first(dir_);
    ASSERT_TRUE(first.wait_for(menu_screen(kNoticeNotInstalled)));
    expect_refused("3\n4\n");
    RunResult version = run_qursetup(dir_, "", Input::kPipe, Output::kPipe, 0, "", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");

    // Held up wherever the install has got to: before its commit, or past it.
    first.send("2\n");
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    expect_refused("3\n4\n");
    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    first.send("4\n");
    RunResult r = first.end();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript);
    EXPECT_EQ(get("QURPARTY.DAT"), list);
    EXPECT_EQ(get("START.BAT"), reference::kOurStartScript);

    // Once it has ended, the next run has the directory.
    EXPECT_EQ(run("3\n4\n").status, 0);
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
}

// Two node directories are two directories, even where each is the root of a file system of
// its own, with the same inode number there (and, under Wine, the same volume serial): a run
// in one never holds the other.
TEST_F(Concurrent, RunsInTwoNodesOfTheirOwnFileSystemsAreBothAllowed) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a file system for each node needs root";
    const std::string nodes[] = {path("NODE1"), path("NODE2")};
    for (const std::string& dir : nodes) {
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
        for (const auto& [name, bytes] : kNode) std::ofstream(dir + "/" + name) << bytes;
    }
    Session first(nodes[0]);
    EXPECT_TRUE(first.wait_for(menu_screen(kNoticeNotInstalled)));
    RunResult second = run_qursetup(nodes[1], "4\n");
    first.send("4\n");
    RunResult r = first.end();
    for (const std::string& dir : nodes) umount(dir.c_str());
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(r.status, 0) << r.err;
}

// Several runs at once, each a script of random choices: whatever runs and whatever is refused,
// the node keeps its own start script and module list, QUR.CFG holds one whole record, nothing
// is left behind, and uninstall gives the node back.
TEST_F(Concurrent, RunsAtOnceLoseNoFile) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "the POSIX lock of the native build";
    node();
    Settings changed;
    changed.day_delay = 9;
    const std::vector<std::string> choices = {"2\n", "3\n", "1\nd\n9\nq\n"};
    constexpr size_t kRuns = 4;
    constexpr int kRounds = 40;
    std::vector<std::vector<RunResult>> results(kRuns);
    std::vector<std::thread> runs;
    for (size_t i = 0; i < kRuns; ++i) {
        runs.emplace_back([&, i] {
            std::mt19937 pick(20261225u + static_cast<unsigned>(i));
            for (int round = 0; round < kRounds; ++round) {
                std::string script;
                for (int n = 0; n < 3; ++n) script += choices[pick() % choices.size()];
                results[i].push_back(run_qursetup(dir_, script + "4\n"));
            }
        });
    }
    for (std::thread& run : runs) run.join();
    int done = 0;
    for (const auto& of_one : results) {
        for (const RunResult& r : of_one) {
            if (r.status == 0) ++done;
            // A run ends done, or refused at its start: no other failure is to be had here.
            if (r.status != 0) {
                EXPECT_EQ(r.err, kInUse);
            }
        }
    }
    EXPECT_GT(done, 0);

    Files left = files();
    EXPECT_TRUE(left["START.BAT"] == kHostStartScript || left["OLDSTART.BAT"] == kHostStartScript)
        << "the node's own start script is lost";
    EXPECT_TRUE(left["3RDPARTY.DAT"] == kModuleList || left["QURPARTY.DAT"] == kModuleList)
        << "the module list is lost";
    EXPECT_TRUE(left["QUR.CFG"] == stored_form(Settings{}) ||
                left["QUR.CFG"] == stored_form(changed))
        << "QUR.CFG holds no whole record";
    for (const auto& [name, bytes] : left) {
        EXPECT_TRUE(kInstalled.count(name)) << "left behind: " << name;
    }
    ASSERT_EQ(run("3\n4\n").status, 0);
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
    EXPECT_EQ(get("3RDPARTY.DAT"), kModuleList);
    EXPECT_FALSE(has("OLDSTART.BAT"));
    EXPECT_FALSE(has("QURPARTY.DAT"));
}

// Whether the program's descriptor fd comes to be the null device within a few seconds, as
// /proc shows it. (Before the program's own start the loader may hold anything there.)
bool comes_to_be_null(pid_t pid, int fd) {
    std::string at = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    for (int wait = 0; wait < 5000; ++wait) {
        std::error_code none;
        if (std::filesystem::read_symlink(at, none) == "/dev/null") return true;
        usleep(1000);
    }
    return false;
}

// Started with standard output or standard error closed, the program opens the null device on
// it, before any file: no file of the node ever becomes its output.
TEST_F(Concurrent, ClosedStandardDescriptorsAreTheNullDevice) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "POSIX descriptors";
    node();
    for (int closed : {1, 2}) {
        SCOPED_TRACE(closed);
        int input[2];
        int started[2];  // ends at the exec: the descriptors are the program's from then on
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(started[0]);
            dup2(input[0], 0);
            close(input[0]);
            close(input[1]);
            int null = open("/dev/null", O_WRONLY);  // the other one: nothing on the screen
            dup2(null, 1);
            dup2(null, 2);
            close(null);
            close(closed);
            if (chdir(dir_.c_str()) != 0) _exit(98);
            execl(QURSETUP_PATH, QURSETUP_PATH, static_cast<char*>(nullptr));
            _exit(99);
        }
        close(input[0]);
        close(started[1]);
        char none;
        EXPECT_EQ(read(started[0], &none, 1), 0);
        close(started[0]);
        // At the menu, waiting for a choice that never comes until the input ends.
        EXPECT_TRUE(comes_to_be_null(pid, closed));
        close(input[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(get("QUR.CFG"), stored_form(Settings{}));
    }
}

}  // namespace
