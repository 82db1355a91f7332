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
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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
    // A second run, in dir (the scratch directory by default) and through the wrapper if
    // any: refused at once, with the file error, the cause and nothing touched.
    void expect_refused(const std::string& input, const std::string& dir = "",
                        const std::string& wrapper = "") {
        const std::string& in = dir.empty() ? dir_ : dir;
        Files before = files_in(in);
        RunResult r = run_qursetup(in, input, Input::kPipe, Output::kPipe, 0, wrapper);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, file_error_screen());
        EXPECT_EQ(r.err, kInUse);
        EXPECT_EQ(files_in(in), before) << "a refused run changed the node";
    }
    static Files files_in(const std::string& dir) {
        Files left;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream file(entry.path(), std::ios::binary);
            left[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(file), {});
        }
        return left;
    }
    static void node_in(const std::string& dir) {
        for (const auto& [name, bytes] : kNode) std::ofstream(dir + "/" + name) << bytes;
    }
};

// Whether the program under test is the Windows one, under Wine.
bool under_wine() {
    const char* exe = getenv("QURSETUP_EXE");
    return exe != nullptr && std::string_view(exe).ends_with(".exe");
}

// A drive letter of the Wine prefix of the program under test, which the test gives a folder
// (a link in the prefix's dosdevices, as winecfg makes one) and takes back at its end.
struct WineDrive {
    explicit WineDrive(const std::string& folder) {
        std::string exe = getenv("QURSETUP_EXE");
        link = std::filesystem::path(exe).parent_path().string() + "/wineprefix/dosdevices/y:";
        unlink(link.c_str());  // one that a killed run left
        made = symlink(folder.c_str(), link.c_str()) == 0;
    }
    ~WineDrive() {
        if (made) unlink(link.c_str());
    }
    WineDrive(const WineDrive&) = delete;
    WineDrive& operator=(const WineDrive&) = delete;
    std::string link;
    bool made = false;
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

// One directory reached by two paths is one directory: while a run holds it, a run by the
// other path is refused. Under Wine the first run is in it by a drive letter of its own
// (Y:\NODE) and the second by a link on the Z: drive (Z:\...\ALIAS), two paths, each with
// its own drive letter and volume serial, that the system resolves to one directory.
TEST_F(Concurrent, ASecondRunByAnotherPathIsRefused) {
    const std::string drive = path("DRIVE");
    const std::string node = drive + "/NODE";
    const std::string alias = path("ALIAS");
    ASSERT_TRUE(std::filesystem::create_directories(node));
    node_in(node);
    ASSERT_EQ(symlink(node.c_str(), alias.c_str()), 0);
    std::optional<WineDrive> letter;
    if (under_wine()) {
        letter.emplace(drive);
        ASSERT_TRUE(letter->made) << strerror(errno);
    }
    Session first(node);
    ASSERT_TRUE(first.wait_for(menu_screen(kNoticeNotInstalled)));
    // Wine takes the run's directory from PWD where that names it, links and all.
    expect_refused("3\n4\n", alias, "PWD='" + alias + "'; export PWD; exec \"$0\" \"$@\"");
    first.send("4\n");
    RunResult r = first.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The Windows path of a Unix one, on Wine's drive Z: (the Unix root), in upper case.
std::string upper_case_z_path(const std::string& path) {
    std::string dos = "Z:" + path;
    for (char& c : dos) c = c == '/' ? '\\' : static_cast<char>(toupper(c));
    return dos;
}

// A second run started in the directory by its path in upper case (by cmd's cd, Windows' own
// way there) is refused while the first holds it by its path as made.
TEST_F(Concurrent, WindowsProgramRefusesASecondRunStartedByThePathInUpperCase) {
    if (!under_wine()) GTEST_SKIP() << "the Windows program's lock";
    const std::string exe = getenv("QURSETUP_EXE");
    ASSERT_EQ((dir_ + exe).find_first_of(" '\"&^%"), std::string::npos) << "a path cmd splits";
    node();
    Session first(dir_);
    ASSERT_TRUE(first.wait_for(menu_screen(kNoticeNotInstalled)));
    expect_refused("3\n4\n", dir_,
                   "exec \"$0\" cmd /c 'cd /d " + upper_case_z_path(dir_) + " && " +
                       upper_case_z_path(exe) + "'");
    first.send("4\n");
    RunResult r = first.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// On a file system that finds a name in any case, as FAT does (a FAT image, through FUSE
// here), one directory is reached by every spelling of its path; the Windows program's lock
// holds across them. (FUSE takes each spelling for a node of its own: with use_ino the
// directory keeps the one number FAT gives it, as its file index on Windows does.)
TEST_F(Concurrent, WindowsProgramRefusesASecondRunByThePathInOtherCase) {
    if (!under_wine()) GTEST_SKIP() << "the Windows program's lock";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a FAT image needs root";
    const std::string image = path("FAT.IMG");
    const std::string fat = path("FAT");
    ASSERT_TRUE(std::filesystem::create_directory(fat));
    std::string make = "mkfs.fat -C " + image + " 4096 >/dev/null 2>&1";
    std::string mount = "fusefat -o rw+,use_ino " + image + " " + fat + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.fat (dosfstools) is missing";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "fusefat cannot mount here";
    if (std::filesystem::create_directory(fat + "/Node")) {
        node_in(fat + "/Node");
        Session first(fat + "/Node");
        EXPECT_TRUE(first.wait_for(menu_screen(kNoticeNotInstalled)));
        expect_refused("3\n4\n", fat + "/NODE");
        first.send("4\n");
        RunResult r = first.end();
        EXPECT_EQ(r.status, 0) << r.err;
    } else {
        ADD_FAILURE() << "no folder on the FAT image";
    }
    umount2(fat.c_str(), MNT_DETACH);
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
