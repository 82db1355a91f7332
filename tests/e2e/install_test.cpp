// Install and uninstall end to end, on real files in a scratch directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "file_stat.h"
#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

using reference::kOurStartScript;
const std::string kMenuPass = menu_screen() + kNormalColour;
const std::string kCfg = stored_form(Settings{});

class Install : public ScratchTest {
   protected:
    void node() {
        for (const auto& [name, bytes] : kNode) put(name, bytes);
    }
    const std::string cfg_ = kCfg;
    const std::vector<std::string> kInstalledNames = {"3RDPARTY.DAT", "OLDSTART.BAT", "QUR.CFG",
                                                      "QURPARTY.DAT", "START.BAT"};
};

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};

Owner owner_of(const std::string& file) {
    struct stat st = {};
    stat(file.c_str(), &st);
    return Owner{st.st_uid, st.st_gid, st.st_mode & 0777};
}

// Run with sudo in root's own directory, the program leaves every file to the user it was:
// each file it makes takes the owner and group of the file it stands in for, the master copy
// the list's permission bits too, and a file with nothing to stand in for the directory's.
TEST_F(Install, AsRootInItsOwnDirectoryEachFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "Windows files have no such owner";
    auto owner = [&](const std::string& name) { return owner_of(path(name)); };
    auto give = [&](const std::string& name, Owner o) {
        ASSERT_EQ(chown(path(name).c_str(), o.uid, o.gid), 0);
        ASSERT_EQ(chmod(path(name).c_str(), o.mode), 0);
    };
    const Owner board = {4321, 4322, 0640};
    const Owner list = {4331, 4332, 0664};
    const Owner script = {4341, 4342, 0750};
    give(".", {0, 1112, 0755});
    node();
    give("QUR.CFG", board);
    give("3RDPARTY.DAT", list);
    give("START.BAT", script);

    ASSERT_EQ(run("2\n4\n").status, 0);
    EXPECT_EQ(owner("QUR.CFG"), board);
    EXPECT_EQ(owner("QURPARTY.DAT"), list);
    EXPECT_EQ(owner("OLDSTART.BAT"), script);
    EXPECT_EQ(owner("START.BAT"), script);

    ASSERT_EQ(run("3\n4\n").status, 0);
    EXPECT_EQ(owner("3RDPARTY.DAT"), list) << "the companion could not rewrite its list";
    EXPECT_EQ(owner("START.BAT"), script);

    // Without a START.BAT to stand in for, the new one is the directory's.
    ASSERT_EQ(unlink(path("START.BAT").c_str()), 0);
    ASSERT_EQ(run("2\n4\n").status, 0);
    EXPECT_EQ(owner("START.BAT").uid, 0u);
    EXPECT_EQ(owner("START.BAT").gid, 1112u);
}

// Run with sudo in the board user's directory, the program works as that user: what it makes
// is the user's, and what it keeps stays as it was. The user is an account of the system (a
// scratch one), as an owner must be.
TEST_F(Install, AsRootInTheBoardUsersDirectoryTheUserMakesItsFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "Windows files have no such owner";
    auto owner = [&](const std::string& name) { return owner_of(path(name)); };
    Owner board = {0, 0, 0640};
    std::string why = scratch_account("qurboard", &board.uid, &board.gid);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(chown(dir_.c_str(), board.uid, board.gid), 0);
    node();
    for (const char* name : {"QUR.CFG", "3RDPARTY.DAT", "START.BAT"}) {
        ASSERT_EQ(chown(path(name).c_str(), board.uid, board.gid), 0);
        ASSERT_EQ(chmod(path(name).c_str(), board.mode), 0);
    }
    mode_t mask = umask(022);
    RunResult installed = run("2\n4\n");
    umask(mask);
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(owner("QUR.CFG"), board);
    EXPECT_EQ(owner("OLDSTART.BAT"), board);
    // Made by the board user, each with the mode of the file it stands in for.
    EXPECT_EQ(owner("QURPARTY.DAT"), board);
    EXPECT_EQ(owner("START.BAT"), board);
    ASSERT_EQ(run("3\n4\n").status, 0);
    EXPECT_EQ(owner("3RDPARTY.DAT").uid, board.uid);
    EXPECT_EQ(owner("START.BAT"), board);
}

// The line that names the failed file says where the guide is when the directory has none:
// beside the program, or where the packages put it beside its bin folder.
TEST_F(Install, FileErrorLineSaysWhereQurerrorIsWhenTheNodeHasNone) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "the Windows layout is the .zip's";
    const std::filesystem::path prefix = dir_ + ".prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/doc/qursetup");
    std::filesystem::copy_file(QURSETUP_PATH, prefix / "bin/qursetup");
    std::filesystem::path guide = prefix / "share/doc/qursetup/QURERROR.TXT";
    { std::ofstream(guide) << "the guide\r\n"; }
    const std::string program = (prefix / "bin/qursetup").string();
    RunResult r = run_qursetup(dir_, "4\n", Input::kPipe, Output::kPipe, 0, "exec " + program);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: QUR.CFG: no such file (QURERROR.TXT is " +
                         std::filesystem::canonical(guide).string() + ")\n");
    put("QURERROR.TXT", "the node's own copy\r\n");
    r = run_qursetup(dir_, "4\n", Input::kPipe, Output::kPipe, 0, "exec " + program);
    EXPECT_EQ(r.err, "qursetup: QUR.CFG: no such file\n");
    std::filesystem::remove_all(prefix);
}

TEST_F(Install, UninstallDropsChangesToTheListAndInstallAgainStartsAfresh) {
    node();
    ASSERT_EQ(run("2\n4\n").status, 0);
    put("3RDPARTY.DAT", "rotated by the companion\r\n");
    ASSERT_EQ(run("3\n4\n").status, 0);
    EXPECT_EQ(get("3RDPARTY.DAT"), kModuleList);
    put("3RDPARTY.DAT", "a new list\r\n");
    put("START.BAT", "a new script\r\n");
    ASSERT_EQ(run("2\n4\n").status, 0);
    EXPECT_EQ(names(), kInstalledNames);
    EXPECT_EQ(get("QURPARTY.DAT"), "a new list\r\n");
    EXPECT_EQ(get("OLDSTART.BAT"), "a new script\r\n");
    EXPECT_EQ(get("START.BAT"), kOurStartScript);
}

TEST_F(Install, LowerCaseNamesAreTheFilesMeant) {
    put("qur.cfg", cfg_ + "x");
    put("start.bat", kHostStartScript);
    put("3rdparty.dat", kModuleList);
    ino_t script = inode_of(path("start.bat"));
    // A file put in the place of another gets the program's upper-case name; Windows keeps
    // the case of the name it replaces. Either way one file stands for each DOS name.
    const bool windows = getenv("QURSETUP_EXE") != nullptr;
    const std::string start = windows ? "start.bat" : "START.BAT";
    const std::string list = windows ? "3rdparty.dat" : "3RDPARTY.DAT";
    ASSERT_EQ(run("2\n4\n").status, 0);
    std::vector<std::string> installed = {"3rdparty.dat", "OLDSTART.BAT", "QURPARTY.DAT", start,
                                          "qur.cfg"};
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(names(), installed);
    EXPECT_EQ(inode_of(path("OLDSTART.BAT")), script);
    EXPECT_EQ(get(start), kOurStartScript);
    EXPECT_EQ(get("QURPARTY.DAT"), kModuleList);
    EXPECT_EQ(get("qur.cfg"), cfg_);
    ASSERT_EQ(run("3\n4\n").status, 0);
    std::vector<std::string> restored = {list, start, "qur.cfg"};
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(names(), restored);
    EXPECT_EQ(get(start), kHostStartScript);
    EXPECT_EQ(get(list), kModuleList);
}

TEST_F(Install, SavesTheSettingsTheEditorSaved) {
    node();
    Settings s;
    s.igm_amount = 6;
    RunResult r = run("1\ni\n6\nq\n2\n4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("QUR.CFG"), stored_form(s));
    EXPECT_EQ(get("START.BAT"), kOurStartScript);
    EXPECT_EQ(names(), kInstalledNames);
}

// Text of exactly n bytes: lines of 78 characters and a line feed, then a last piece.
std::string lines_to(size_t n) {
    std::string text;
    text.reserve(n);
    while (text.size() < n) {
        text.append(std::min<size_t>(78, n - text.size()),
                    static_cast<char>('a' + text.size() % 26));
        if (text.size() < n) text += '\n';
    }
    return text;
}

// The text copy, seen through the master copy that install makes.
struct CopyCase {
    const char* name;
    std::string source;
    std::string copy;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

const CopyCase kCopyCases[] = {
    {"Empty", "", ""},
    {"DosText", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    {"LineFeedsAlone", "one\ntwo\n", "one\r\ntwo\r\n"},
    {"Line79", std::string(79, 'a') + "\n", std::string(79, 'a') + "\r\n"},
    {"Line200", std::string(200, 'b') + "\r\n" + "c\n", std::string(200, 'b') + "\r\nc\r\n"},
    {"NoFinalLineFeed", "one\r\nlast", "one\r\nlast"},
    {"CtrlZInTheMiddle", "one\r\ntw\x1ao\r\nthree\r\n", "one\r\ntw"},
    {"LoneCarriageReturn", "a\rb\r\r\n\r", "ab\r\n"},
    {"ZeroByte", std::string("a\0b\r\n\0\n", 7), std::string("a\0b\r\n\0\r\n", 8)},
    {"HighBytes", "\x80\xe9\xff\r\n\xfe", "\x80\xe9\xff\r\n\xfe"},
    {"BlankLines", "\n\n\r\n", "\r\n\r\n\r\n"},
    // Sources past one block: what ends the data, and line ends, across a block's edge.
    {"CtrlZInTheFirstBlockEndsTheWholeFile", lines_to(1000) + "\x1a" + lines_to(600000),
     crlf(lines_to(1000))},
    {"CtrlZInALaterBlock", lines_to(300000) + "ab\x1a" + lines_to(5000),
     crlf(lines_to(300000)) + "ab"},
    {"CarriageReturnAt64KiB", lines_to(65535) + "\r\n" + lines_to(1000),
     crlf(lines_to(65535)) + "\r\n" + crlf(lines_to(1000))},
    {"CarriageReturnAt256KiB", lines_to(262143) + "\r\n" + lines_to(1000),
     crlf(lines_to(262143)) + "\r\n" + crlf(lines_to(1000))},
    {"LineAcrossTheBlockEdge", lines_to(262100) + std::string(200, 'L') + "\n",
     crlf(lines_to(262100)) + std::string(200, 'L') + "\r\n"},
    {"CtrlZAt256KiB", lines_to(262144) + "\x1a" + lines_to(1000), crlf(lines_to(262144))},
    {"LoneCarriageReturnsAtTheBlockEdges", lines_to(65535) + "\ra\r" + lines_to(196606) + "\r\r\rb",
     crlf(lines_to(65535)) + "a" + crlf(lines_to(196606)) + "b"},
};

class TextCopy : public ScratchTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(TextCopy, MasterCopyBytes) {
    put("QUR.CFG", stored_form(Settings{}));
    put("3RDPARTY.DAT", GetParam().source);
    put("QURPARTY.DAT.old", "");  // a file of another name is no concern of the copy
    ASSERT_EQ(run("2\n4\n").status, 0);
    EXPECT_EQ(get("QURPARTY.DAT"), GetParam().copy);
    EXPECT_EQ(get("3RDPARTY.DAT"), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(Sources, TextCopy, ::testing::ValuesIn(kCopyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A big module list with lines of every length and both line ends, and its expected copy.
void big_list(size_t lines, std::string* source, std::string* copy) {
    uint32_t seed = 12345;
    for (size_t i = 0; i < lines; ++i) {
        seed = seed * 1103515245 + 12345;
        size_t length = (seed >> 8) % 300;
        std::string line(length, static_cast<char>('!' + i % 90));
        *source += line + ((seed & 1) ? "\r\n" : "\n");
        *copy += line + "\r\n";
    }
}

TEST_F(Install, MultiMegabyteListIsCopiedWhole) {
    std::string source, copy;
    // Over two of the ranges that are put on the disk while the copy goes on.
    big_list(120000, &source, &copy);
    ASSERT_GT(source.size(), 17u << 20);
    put("QUR.CFG", stored_form(Settings{}));
    put("3RDPARTY.DAT", source);
    ASSERT_EQ(run("2\n4\n").status, 0);
    EXPECT_TRUE(get("QURPARTY.DAT") == copy);
}

// A copy that cannot be written whole leaves no master copy and no temporary file, and ends
// with the file error before START.BAT is touched.
void expect_failed_copy(ScratchTest& t, const RunResult& r, const std::string& start) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              menu_screen(reference::kNoticeNotInstalled) + kNormalColour + file_error_screen());
    EXPECT_FALSE(std::filesystem::exists(t.path("QURPARTY.DAT")));
    for (const std::string& name : t.names()) EXPECT_EQ(name.find(".TMP"), std::string::npos);
    EXPECT_EQ(t.get("START.BAT"), start);
}

TEST_F(Install, CopyPastTheFileSizeLimitLeavesNothing) {
    std::string source, copy;
    big_list(2000, &source, &copy);
    put("QUR.CFG", stored_form(Settings{}));
    put("3RDPARTY.DAT", source);
    put("START.BAT", kHostStartScript);
    RunResult r = run_qursetup(dir_, "2\n4\n", Input::kPipe, Output::kPipe, 64 * 1024);
    expect_failed_copy(*this, r, kHostStartScript);
}

// As root, a real full file system: a small tmpfs.
class FullDisk : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount(dir_.c_str());
        ScratchTest::TearDown();
    }
    // Takes what the file system has left.
    void fill_up() {
        int fd = open(path("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    bool mounted_ = false;
};

TEST_F(FullDisk, CopyOnAFullDiskLeavesNothing) {
    std::string source, copy;
    big_list(1000, &source, &copy);  // about 150 KiB: the list fits, its copy does not
    put("QUR.CFG", stored_form(Settings{}));
    put("3RDPARTY.DAT", source);
    put("START.BAT", kHostStartScript);
    RunResult r = run("2\n4\n");
    expect_failed_copy(*this, r, kHostStartScript);
}

TEST_F(FullDisk, StartScriptOnAFullDiskEndsWithFileError) {
    put("QUR.CFG", stored_form(Settings{}));
    put("QURPARTY.DAT", kModuleList);
    put("START.BAT", kHostStartScript);
    fill_up();
    RunResult r = run("2\n4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              menu_screen(reference::kNoticeStrayBackups) + kNormalColour + file_error_screen());
    // The new script is written whole before the node's own is touched: that one stays.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"FILLER", "QUR.CFG", "QURPARTY.DAT", "START.BAT"}));
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
    EXPECT_EQ(get("QUR.CFG"), stored_form(Settings{}));
}

// A disk with room for the master copy but for no more files: the new script cannot be made,
// and the failed install takes back the copy it made. The node is as it was but for QUR.CFG,
// which install saves first, and the disk is left as it was found.
TEST_F(FullDisk, FailedInstallTakesBackTheMasterCopyItMade) {
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir_.c_str(), &fs), 0);
    const std::string one_more =
        "size=256k,nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree + 1);
    ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, one_more.c_str()), 0)
        << strerror(errno);
    RunResult r = run("2\n4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              menu_screen(reference::kNoticeNotInstalled) + kNormalColour + file_error_screen());
    EXPECT_EQ(r.err, "qursetup: START.BAT: disk full" + program_line_end());
    Files left;
    for (const std::string& name : names()) left[name] = get(name);
    EXPECT_EQ(left, kNode);
    ASSERT_EQ(statvfs(dir_.c_str(), &fs), 0);
    EXPECT_EQ(fs.f_ffree, 1u) << "the copy's inode was not given back";
}

// A first install where /proc cannot serve, as in a chroot or a bare container, and without
// the privilege to read past permissions: the copy is still made whole and named.
TEST_F(Install, FirstInstallWithoutProc) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "the Windows program has no /proc";
    if (system("command -v unshare >/dev/null && command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "needs unshare and setpriv (util-linux)";
    }
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    // An empty file system over the program's own /proc/PID/fd (the shell's pid is the
    // program's after exec): /proc/self/fd serves nothing, while the rest of /proc, which the
    // sanitizers need, stays.
    const std::string wrapper =
        "exec unshare -m sh -c 'mount -t tmpfs none /proc/$$/fd && exec setpriv "
        "--bounding-set=-dac_read_search --inh-caps=-dac_read_search \"$0\"' \"$0\"";
    RunResult r = run_qursetup(dir_, "2\n4\n", Input::kPipe, Output::kPipe, 0, wrapper);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, menu_screen(reference::kNoticeNotInstalled) + kNormalColour +
                         menu_screen(reference::kNoticeNoCompanion) + kNormalColour);
    Files left;
    for (const std::string& name : names()) left[name] = get(name);
    EXPECT_EQ(left, kInstalled);
}

// Started without standard output and error where no null device can stand in for them (an
// empty /dev, as in a bare container), the run ends at once with status 1, before any open of
// a file of the node could become descriptor 1 or 2 and take the program's output.
TEST_F(Install, WithoutTheNullDeviceAClosedStreamEndsTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "the Windows program has no /dev";
    if (system("command -v unshare >/dev/null") != 0) GTEST_SKIP() << "needs unshare";
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    const std::string wrapper =
        "exec unshare -m sh -c 'mount -t tmpfs none /dev && exec \"$0\" >&- 2>&-' \"$0\"";
    RunResult r = run_qursetup(dir_, "1\nD\n9\nQ\n4\n", Input::kPipe, Output::kPipe, 0, wrapper);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Files left;
    for (const std::string& name : names()) left[name] = get(name);
    EXPECT_EQ(left, kNode);
}

// Whether a process of the run's session (it leads its own) holds a temporary file in dir
// open: the copy is at work. The session, not the process alone: a loader such as Wine's may
// run the program in a process of its own.
bool copying(pid_t session, const std::string& dir) {
    std::error_code ignored;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while its file is read, which an ifstream reports by throwing.
        std::string stat;
        int stat_fd = open((proc.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (stat_fd < 0) continue;
        char block[512];
        ssize_t got;
        while ((got = read(stat_fd, block, sizeof block)) > 0)
            stat.append(block, static_cast<size_t>(got));
        ::close(stat_fd);
        // pid (comm) state ppid pgrp session ...: the comm may hold blanks, so count from ')'.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0, group = 0, sid = 0;
        if (!(rest >> state >> ppid >> group >> sid) || sid != session) continue;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ignored)) {
            std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            if (target.find(dir) == 0 && target.find(".TMP") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// A node whose module list is source, with no master copy yet.
void lay_big_node(ScratchTest* test, const std::string& source) {
    std::filesystem::remove(test->path("QURPARTY.DAT"));
    test->put("QUR.CFG", stored_form(Settings{}));
    test->put("3RDPARTY.DAT", source);
    test->put("START.BAT", kHostStartScript);
}

// Chooses install in the session and waits until its copy is at work (true), or until the
// install got past it first (false). The session is left running.
bool install_until_copying(const ScratchTest& test, const std::string& dir, Session* session) {
    session->send("2\n");
    for (int wait = 0; wait < 100000 && test.get("START.BAT") == kHostStartScript; ++wait) {
        if (copying(session->pid(), dir)) return true;
        usleep(100);
    }
    return false;
}

TEST_F(Install, CopyKilledHalfwayLeavesNoPartialMasterCopy) {
    std::string source, copy;
    big_list(400000, &source, &copy);  // some 60 MiB, so that the kill lands inside the copy
    // On a busy machine the copy may be over before it is seen: then the run is tried again.
    bool killed_in_copy = false;
    for (int attempt = 0; attempt < 5 && !killed_in_copy; ++attempt) {
        lay_big_node(this, source);
        Session session(dir_);
        // Kill it as soon as the copy has begun, unless the install got past it first.
        killed_in_copy = install_until_copying(*this, dir_, &session);
        session.kill();
        RunResult r = session.end();
        EXPECT_FALSE(r.exited);
        if (has("QURPARTY.DAT")) {
            EXPECT_TRUE(get("QURPARTY.DAT") == copy) << "a master copy must be complete";
        }
        EXPECT_TRUE(get("START.BAT") == kHostStartScript || get("START.BAT") == kOurStartScript);
    }
    EXPECT_TRUE(killed_in_copy) << "the copy was never caught at work";
}

// Ctrl-C in the middle of a big copy ends the program as Ctrl-C does, and its temporary file
// goes with it: only a power cut leaves one for the next run to sweep.
TEST_F(ScratchTest, CopyInterruptedLeavesNoTemporaryFile) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "the POSIX signal handler";
    std::string source, copy;
    big_list(400000, &source, &copy);
    bool interrupted_in_copy = false;
    for (int attempt = 0; attempt < 5 && !interrupted_in_copy; ++attempt) {
        lay_big_node(this, source);
        Session session(dir_);
        interrupted_in_copy = install_until_copying(*this, dir_, &session);
        ASSERT_EQ(kill(session.pid(), SIGINT), 0);
        RunResult r = session.end();
        EXPECT_FALSE(r.exited) << "ended as the signal ends a program";
        for (const std::string& name : names()) {
            EXPECT_FALSE(name.size() == 12 && name.compare(8, 4, ".TMP") == 0) << "left: " << name;
        }
        EXPECT_TRUE(get("START.BAT") == kHostStartScript || get("START.BAT") == kOurStartScript);
    }
    EXPECT_TRUE(interrupted_in_copy) << "the copy was never caught at work";
}

}  // namespace

// Few descriptors to be had (ulimit -n): the install is done whole, or it ends in the file error
// with the cause, and the node keeps its own files; a run that could not do it never passes for
// one that did.
TEST_F(Install, FewDescriptorsInstallWholeOrSayWhy) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "a POSIX limit";
    int refused = 0;
    int done = 0;
    // Each limit counts the descriptors the run inherits too, so a range is tried.
    for (int limit = 4; limit <= 16; ++limit) {
        SCOPED_TRACE(limit);
        for (const std::string& name : names()) std::filesystem::remove(path(name));
        for (const auto& [name, bytes] : kNode) put(name, bytes);
        // The leak checker of a sanitized build needs descriptors of its own at the end.
        std::string wrapper = "ulimit -n " + std::to_string(limit) +
                              " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                              "exec \"$0\"";
        RunResult r = run_qursetup(dir_, "2\n4\n", Input::kPipe, Output::kPipe, 0, wrapper);
        // Too few for the loader to start a sanitized build at all: no run of the program.
        if (r.err.find("error while loading shared libraries") != std::string::npos) continue;
        Files left;
        for (const std::string& name : names()) left[name] = get(name);
        if (r.status == 0) {
            EXPECT_EQ(left, kInstalled);
            ++done;
            continue;
        }
        ++refused;
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("qursetup: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(": too many open files" + program_line_end())) << r.err;
        EXPECT_TRUE(left["START.BAT"] == kHostStartScript ||
                    left["OLDSTART.BAT"] == kHostStartScript);
        EXPECT_EQ(left["3RDPARTY.DAT"], kModuleList);
        for (const auto& [name, bytes] : left) EXPECT_TRUE(kInstalled.count(name)) << name;
    }
    EXPECT_GT(refused, 0) << "no limit was low enough to be felt";
    EXPECT_GT(done, 0) << "no limit was high enough";
}

// A board program that starts the setup with many descriptors open: a full disk still names the
// file that did not fit, whatever number its descriptor has.
TEST_F(Install, FullDiskNamesTheFilePastManyInheritedDescriptors) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "POSIX descriptors";
    std::string list;
    for (int i = 0; list.size() < 3000; ++i)
        list += "IGMS\\M" + std::to_string(1000 + i) + ".EXE\r\n";
    Files start = kNode;
    start["3RDPARTY.DAT"] = list;
    for (const auto& [name, bytes] : start) put(name, bytes);
    std::vector<int> inherited;  // up to descriptor 100, left open across the exec
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd <= 100;
         fd = open("/dev/null", O_RDONLY)) {
        inherited.push_back(fd);
    }
    ASSERT_GE(inherited.back(), 100);
    RunResult r = run_qursetup(dir_, "2\n4\n", Input::kPipe, Output::kPipe, 2048);
    for (int fd : inherited) close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qursetup: QURPARTY.DAT: disk full" + program_line_end());
    Files left;
    for (const std::string& name : names()) left[name] = get(name);
    EXPECT_EQ(left, start);
}

// The line that names the failed file is cut where the guide's path is long, but it always
// ends as a line: the program in a directory of 240 characters.
TEST_F(Install, FileErrorLineEndsAsALineWhereTheGuidesPathIsLong) {
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "the Windows layout is the .zip's";
    std::string beside = dir_ + ".";
    beside += std::string(240 - beside.size(), 'p');
    ASSERT_EQ(beside.size(), 240u);
    const std::filesystem::path folder = beside;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(QURSETUP_PATH, folder / "qursetup");
    { std::ofstream(folder / "QURERROR.TXT") << "the guide\r\n"; }
    RunResult r = run_qursetup(dir_, "4\n", Input::kPipe, Output::kPipe, 0,
                               "exec " + (folder / "qursetup").string());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(r.status, 1);
    const std::string whole =
        "qursetup: QUR.CFG: no such file (QURERROR.TXT is " + beside + "/QURERROR.TXT)";
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n') << r.err;
    const std::string line = r.err.substr(0, r.err.size() - 1);
    EXPECT_LT(line.size(), whole.size()) << "the line is not cut: make the path longer";
    EXPECT_EQ(whole.substr(0, line.size()), line);
}
