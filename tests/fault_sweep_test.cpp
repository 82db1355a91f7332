// The fault sweep: every file operation is run again and again, failing the first host call,
// then the second, and so on until no fault fires, once and from then on. After each run the
// node must still hold its own start script and module list, no partial master copy or
// temporary file may remain, and a run that did not finish its work must say so.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_node.h"
#include "config/config.h"
#include "frontend/console.h"
#include "frontend/file_error.h"
#include "install/install.h"
#include "install/node_state.h"
#include "platform/host.h"
#include "platform/posix_calls.h"
#include "reference.h"

namespace {

using child_node::Files;

using reference::kHostStartScript;
using reference::kModuleList;
using reference::kOurStartScript;
const std::string kFileError = reference::kFileErrorScreen;
// The line after the file error: a file of the node (in any case, as it stands in the
// directory), or the directory itself, and why.
const std::regex kCauseLine(
    "^qursetup: (QUR\\.CFG|START\\.BAT|OLDSTART\\.BAT|3RDPARTY\\.DAT|QURPARTY\\.DAT|"
    "QUR[0-9]{5}\\.TMP|\\.): [a-z' -]+( \\(QURERROR\\.TXT is [^)]*\\))?\r?\n$",
    std::regex::icase);

// The fault plan, in the child that runs the operation.
const PosixCalls kReal = g_posix_calls;
// A large copy is synced behind its writer by another thread, so the counts are atomic.
std::atomic<long> g_calls{0};
long g_fail_at = 0;  // 0: never
bool g_from_then_on = false;
std::atomic<bool> g_fired{false};
bool g_fail_behind = false;  // every sync made by a thread other than the program's fails
std::thread::id g_program_thread;
int g_report_fd = -1;

// Every look at one name fails, as on a dying disk: its stat, lstat and attributes, by the
// name as it stands in the directory; for ".", every read of the directory. Empty: none.
std::string g_blind;

bool blind(const char* path) {
    if (g_blind.empty() || g_blind != path) return false;
    g_fired = true;
    errno = EIO;
    return true;
}

// Descriptors written since their last sync. A failing close of one loses what was written,
// as a deferred write error does: a program that ignores the close then shows it.
std::set<int> g_unsynced;
std::mutex g_unsynced_lock;

bool fail_now(int error) {
    ++g_calls;
    bool fire = g_fail_at > 0 && (g_calls == g_fail_at || (g_from_then_on && g_calls > g_fail_at));
    if (fire) {
        g_fired = true;
        errno = error;
    }
    return fire;
}

// The lookups (stat, lstat, fstat, fcntl and the directory reads) fail as every other call:
// a look that cannot tell whether a file is there must not pass for one that found none.
bool lookup_fails_now(int error) {
    return fail_now(error);
}

int faulty_open(const char* p, int f, mode_t m) {
    // A directory is opened where descriptors run out first: at the start, for the run.
    return fail_now((f & O_DIRECTORY) != 0 ? EMFILE : EACCES) ? -1 : kReal.open(p, f, m);
}
ssize_t faulty_read(int fd, void* b, size_t n) {
    return fail_now(EIO) ? -1 : kReal.read(fd, b, n);
}
ssize_t faulty_write(int fd, const void* b, size_t n) {
    if (fail_now(ENOSPC)) return -1;
    std::lock_guard<std::mutex> hold(g_unsynced_lock);
    g_unsynced.insert(fd);
    return kReal.write(fd, b, n);
}
// The first fault that fired was a sync's, of a file or of the directory: what it was to make
// durable may be lost at a power cut, so the run cannot end as a success.
bool g_sync_failed_first = false;
int faulty_fsync(int fd) {
    if (g_fail_behind && std::this_thread::get_id() != g_program_thread) {
        g_fired = true;
        errno = EIO;
        return -1;
    }
    bool first = !g_fired;
    if (fail_now(EIO)) {
        g_sync_failed_first = g_sync_failed_first || first;
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_unsynced_lock);
    g_unsynced.erase(fd);
    return kReal.fsync(fd);
}
int faulty_close(int fd) {
    bool fire = fail_now(EIO);
    std::lock_guard<std::mutex> hold(g_unsynced_lock);
    if (fire && g_unsynced.count(fd)) kReal.ftruncate(fd, 0);  // the data never got there
    g_unsynced.erase(fd);
    int result = kReal.close(fd);  // the descriptor is gone either way, as on Linux
    return fire ? -1 : result;
}
int faulty_ftruncate(int fd, off_t n) {
    return fail_now(EIO) ? -1 : kReal.ftruncate(fd, n);
}
int faulty_rename(const char* a, const char* b) {
    return fail_now(EACCES) ? -1 : kReal.rename(a, b);
}
int faulty_rename_noreplace(const char* a, const char* b) {
    return fail_now(EACCES) ? -1 : kReal.rename_noreplace(a, b);
}
int faulty_link(const char* a, const char* b) {
    return fail_now(EACCES) ? -1 : kReal.link(a, b);
}
bool g_unlink_refused = false;
int faulty_unlink(const char* p) {
    if (!fail_now(EACCES)) return kReal.unlink(p);
    g_unlink_refused = true;
    return -1;
}
ssize_t faulty_getxattr(const char* p, const char* name, void* v, size_t n) {
    if (blind(p)) return -1;
    return fail_now(EIO) ? -1 : kReal.getxattr(p, name, v, n);
}
ssize_t faulty_fgetxattr(int fd, const char* name, void* v, size_t n) {
    return fail_now(EIO) ? -1 : kReal.fgetxattr(fd, name, v, n);
}
int faulty_stat(const char* p, struct stat* st) {
    if (blind(p)) return -1;
    return lookup_fails_now(EIO) ? -1 : kReal.stat(p, st);
}
int faulty_lstat(const char* p, struct stat* st) {
    if (blind(p)) return -1;
    return lookup_fails_now(EIO) ? -1 : kReal.lstat(p, st);
}
int faulty_fstat(int fd, struct stat* st) {
    return lookup_fails_now(EIO) ? -1 : kReal.fstat(fd, st);
}
int faulty_fcntl(int fd, int cmd, int arg) {
    return lookup_fails_now(EIO) ? -1 : kReal.fcntl(fd, cmd, arg);
}
DIR* faulty_opendir(const char* p) {
    return lookup_fails_now(EIO) ? nullptr : kReal.opendir(p);
}
dirent* faulty_readdir(DIR* dir) {
    if (blind(".")) return nullptr;
    return lookup_fails_now(EIO) ? nullptr : kReal.readdir(dir);
}
int faulty_closedir(DIR* dir) {
    bool fire = lookup_fails_now(EIO);
    int result = kReal.closedir(dir);  // the stream is gone either way
    return fire ? -1 : result;
}

off_t faulty_lseek(int fd, off_t at, int whence) {
    return fail_now(EIO) ? -1 : kReal.lseek(fd, at, whence);
}
int faulty_fchown(int fd, uid_t owner, gid_t group) {
    return fail_now(EPERM) ? -1 : kReal.fchown(fd, owner, group);
}
int faulty_fchmod(int fd, mode_t mode) {
    return fail_now(EIO) ? -1 : kReal.fchmod(fd, mode);
}
ssize_t faulty_readlink(const char* p, char* buf, size_t n) {
    return fail_now(EIO) ? -1 : kReal.readlink(p, buf, n);
}

// The whole table, every entry failing by the plan but these, which stay real: who the run is
// (geteuid cannot fail, and the run is root in root's own directory, where it changes no id),
// the directory's lock (a run without one leaves young leftovers be), the DOS attributes given
// to a new file (best done, never a reason to fail) and the temporary names' seed.
const PosixCalls kFaulty = {
    .open = faulty_open,
    .read = faulty_read,
    .write = faulty_write,
    .fsync = faulty_fsync,
    .close = faulty_close,
    .ftruncate = faulty_ftruncate,
    .rename = faulty_rename,
    .rename_noreplace = faulty_rename_noreplace,
    .link = faulty_link,
    .unlink = faulty_unlink,
    .getxattr = faulty_getxattr,
    .fgetxattr = faulty_fgetxattr,
    .stat = faulty_stat,
    .lstat = faulty_lstat,
    .fstat = faulty_fstat,
    .fcntl = faulty_fcntl,
    .opendir = faulty_opendir,
    .readdir = faulty_readdir,
    .closedir = faulty_closedir,
    .lseek = faulty_lseek,
    .fchown = faulty_fchown,
    .fchmod = faulty_fchmod,
    .geteuid = geteuid,
    .readlink = faulty_readlink,
    .fsetxattr = kReal.fsetxattr,
    .flock = kReal.flock,
    .setgroups = kReal.setgroups,
    .getgroups = kReal.getgroups,
    .setgid = kReal.setgid,
    .setegid = kReal.setegid,
    .setuid = kReal.setuid,
    .seteuid = kReal.seteuid,
    .getuid = kReal.getuid,
    .getgid = kReal.getgid,
    .getegid = kReal.getegid,
    .prctl = kReal.prctl,
    .capget = kReal.capget,
    .capset = kReal.capset,
    .getrandom = kReal.getrandom,
};

void report_to_parent() {
    char line[64];
    int n = snprintf(line, sizeof line, "%ld %d %d %d\n", g_calls.load(), g_fired ? 1 : 0,
                     g_unlink_refused ? 1 : 0, g_sync_failed_first ? 1 : 0);
    if (write(g_report_fd, line, static_cast<size_t>(n)) < 0) _exit(99);
}

struct RunOutcome {
    std::string out;
    std::string err;  // standard error: the line that says which file failed, and why
    Files files;
    long calls = 0;
    bool fired = false;
    bool unlink_refused = false;     // a file could not be removed: a temporary one may stay
    bool sync_failed_first = false;  // the first fault that fired was a sync's
    int status = -1;                 // the exit status; -1 when it did not end by exiting
};

// Runs operation in a child process on a fresh node made of start, with the fault plan.
RunOutcome run_with_fault(const Files& start, const std::function<void()>& operation, long fail_at,
                          bool from_then_on) {
    child_node::Outcome child = child_node::run("qursetup-sweep", start, [&](int report_fd) {
        g_report_fd = report_fd;
        g_fail_at = fail_at;
        g_from_then_on = from_then_on;
        atexit(report_to_parent);  // the program ends through exit, on success and on error
        g_program_thread = std::this_thread::get_id();
        // A leftover of an earlier run that cannot be removed: read-only.
        for (const auto& [name, bytes] : start) {
            if (name.size() == 12 && name.compare(8, 4, ".TMP") == 0) chmod(name.c_str(), 0444);
        }
        g_posix_calls = kFaulty;
        // As the program starts: the directory is taken for the run before any file is looked at.
        host_clear_failure();
        report_file_error(host_outcome(host_take_directory()));
        operation();
        end_program();
    });
    RunOutcome outcome;
    outcome.out = child.out;
    outcome.err = child.err;
    outcome.files = child.files;
    outcome.status = child.status;
    int fired = 0;
    int unlink_refused = 0;
    int sync_failed_first = 0;
    if (sscanf(child.report.c_str(), "%ld %d %d %d", &outcome.calls, &fired, &unlink_refused,
               &sync_failed_first) != 4) {
        outcome.calls = -1;
    }
    outcome.sync_failed_first = sync_failed_first != 0;
    outcome.fired = fired != 0;
    outcome.unlink_refused = unlink_refused != 0;
    return outcome;
}

std::string settings(int16_t day_delay = 3) {
    reference::Settings s;
    s.day_delay = day_delay;
    return reference::stored_form(s);
}

struct Operation {
    const char* name;
    Files start;
    std::function<void()> run;
    Files expected;  // every file after a run without a fault
};

void uninstall() {
    report_file_error(uninstall_rotation());
}

void load_and_install() {
    ConfigRecord record = {};
    report_file_error(load_config(record));
    report_file_error(install_rotation(record));
}

void load_change_and_save() {
    ConfigRecord record = {};
    report_file_error(load_config(record));
    record.day_delay = 77;
    report_file_error(save_config(record));
}

const Files kFreshNode = {
    {"QUR.CFG", settings()}, {"START.BAT", kHostStartScript}, {"3RDPARTY.DAT", kModuleList}};
const Files kInstalledNode = {{"QUR.CFG", settings()},
                              {"START.BAT", kOurStartScript},
                              {"OLDSTART.BAT", kHostStartScript},
                              {"3RDPARTY.DAT", "rotated since\r\n"},
                              {"QURPARTY.DAT", kModuleList}};
const Files kNodeWithoutScript = {{"QUR.CFG", settings()}, {"3RDPARTY.DAT", kModuleList}};
const Files kFreshInstalled = {{"QUR.CFG", settings()},
                               {"START.BAT", kOurStartScript},
                               {"OLDSTART.BAT", kHostStartScript},
                               {"3RDPARTY.DAT", kModuleList},
                               {"QURPARTY.DAT", kModuleList}};
const Files kInstalledWithoutScript = {{"QUR.CFG", settings()},
                                       {"START.BAT", kOurStartScript},
                                       {"3RDPARTY.DAT", kModuleList},
                                       {"QURPARTY.DAT", kModuleList}};

// The node as a sysop's tools may leave it: names in lower case, which only a scan of the
// directory finds, so that a scan that fails matters.
const Files kLowerCaseFreshNode = {
    {"qur.cfg", settings()}, {"start.bat", kHostStartScript}, {"3rdparty.dat", kModuleList}};
const Files kLowerCaseInstalledNode = {{"QUR.CFG", settings()},
                                       {"START.BAT", kOurStartScript},
                                       {"oldstart.bat", kHostStartScript},
                                       {"3RDPARTY.DAT", "rotated since\r\n"},
                                       {"qurparty.dat", kModuleList}};
// A read-only leftover of an earlier run, which the sweep of leftovers cannot remove.
Files with_stuck_leftover(Files node) {
    node["QUR00001.TMP"] = "x";
    return node;
}

const Operation kOperations[] = {
    {"SaveConfig",
     kFreshNode,
     load_change_and_save,
     {{"QUR.CFG", settings(77)}, {"START.BAT", kHostStartScript}, {"3RDPARTY.DAT", kModuleList}}},
    {"FirstInstall", kFreshNode, load_and_install, kFreshInstalled},
    {"SecondInstall", kInstalledNode, load_and_install, kInstalledNode},
    {"InstallWithoutStartScript", kNodeWithoutScript, load_and_install, kInstalledWithoutScript},
    {"UninstallAfterInstall", kInstalledNode, uninstall, kFreshNode},
    {"FirstInstallLowerCase",
     kLowerCaseFreshNode,
     load_and_install,
     {{"qur.cfg", settings()},
      {"START.BAT", kOurStartScript},
      {"OLDSTART.BAT", kHostStartScript},
      {"3rdparty.dat", kModuleList},
      {"QURPARTY.DAT", kModuleList}}},
    {"SecondInstallLowerCase", kLowerCaseInstalledNode, load_and_install, kLowerCaseInstalledNode},
    {"UninstallLowerCase", kLowerCaseInstalledNode, uninstall, kFreshNode},
    {"SecondInstallWithStuckLeftover", with_stuck_leftover(kInstalledNode), load_and_install,
     with_stuck_leftover(kInstalledNode)},
    {"UninstallWithStuckLeftover", with_stuck_leftover(kInstalledNode), uninstall,
     with_stuck_leftover(kFreshNode)},
};

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return toupper(static_cast<unsigned char>(x)) ==
                      toupper(static_cast<unsigned char>(y));
           });
}

// The file of that name, in any case, as the program would take it: the exact name first.
std::string get(const Files& files, const std::string& name) {
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    for (const auto& [entry, bytes] : files) {
        if (same_name(entry, name)) return bytes;
    }
    return "<missing>";
}

bool is_temporary(const std::string& name) {
    return name.size() == 12 && same_name(name.substr(0, 3), "QUR") &&
           same_name(name.substr(8), ".TMP");
}

// What must hold after every run, faulted or not.
void check_invariants(const Operation& op, const RunOutcome& run, const Files& expected,
                      const std::string& where) {
    SCOPED_TRACE(where);
    // A node that had a start script keeps one: it has to boot, ours or its own.
    if (get(op.start, "START.BAT") != "<missing>") {
        EXPECT_NE(get(run.files, "START.BAT"), "<missing>") << "the node is left without START.BAT";
    }
    if (get(op.start, "START.BAT") == kHostStartScript) {
        EXPECT_TRUE(get(run.files, "START.BAT") == kHostStartScript ||
                    get(run.files, "OLDSTART.BAT") == kHostStartScript)
            << "the node's own start script is lost";
    }
    if (get(op.start, "OLDSTART.BAT") != "<missing>") {
        EXPECT_TRUE(get(run.files, "START.BAT") == kHostStartScript ||
                    get(run.files, "OLDSTART.BAT") == kHostStartScript)
            << "the node's own start script is lost";
    }
    EXPECT_TRUE(get(run.files, "3RDPARTY.DAT") == kModuleList ||
                get(run.files, "QURPARTY.DAT") == kModuleList)
        << "the module list is lost";
    if (get(run.files, "QURPARTY.DAT") != "<missing>") {
        EXPECT_EQ(get(run.files, "QURPARTY.DAT"), kModuleList) << "a partial master copy";
    }
    for (const auto& [name, bytes] : run.files) {
        EXPECT_TRUE(op.start.count(name) || expected.count(name) ||
                    (is_temporary(name) && run.unlink_refused))
            << "left behind: " << name;
    }
    // A sync that failed, the file's or the directory's after a rename, leaves the change to
    // chance at a power cut: the work is not done, however the files look now.
    if (run.sync_failed_first) {
        EXPECT_EQ(run.out, kFileError) << "a failed sync passed over in silence";
    }
    // Silence means the work was done; anything else must be said, and told by the status.
    if (run.out.empty()) {
        EXPECT_EQ(run.files, expected) << "a failure passed over in silence";
        EXPECT_EQ(run.status, 0);
    } else {
        EXPECT_EQ(run.out, kFileError);
        EXPECT_EQ(run.status, 1) << "a failure that ends as a success";
        EXPECT_TRUE(std::regex_search(run.err, kCauseLine))
            << "no cause line naming a file of the node: \"" << run.err << "\"";
        // A leftover of an earlier run is never what this run failed on.
        for (const auto& [name, bytes] : op.start) {
            if (!is_temporary(name)) continue;
            EXPECT_EQ(run.err.find(name), std::string::npos) << run.err;
        }
    }
}

class FaultSweep : public ::testing::TestWithParam<Operation> {};

TEST_P(FaultSweep, EveryFaultPointKeepsTheNodeWhole) {
    const Operation& op = GetParam();
    RunOutcome clean = run_with_fault(op.start, op.run, 0, false);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.out, "");
    ASSERT_GT(clean.calls, 0);
    ASSERT_EQ(clean.files, op.expected);
    long points = 0;
    for (bool from_then_on : {false, true}) {
        for (long n = 1;; ++n) {
            RunOutcome run = run_with_fault(op.start, op.run, n, from_then_on);
            if (!run.fired) break;
            ++points;
            check_invariants(
                op, run, op.expected,
                std::string(from_then_on ? "from" : "only at") + " call " + std::to_string(n));
            ASSERT_LT(n, 1000) << "the fault points never end";
        }
    }
    RecordProperty("fault_points", static_cast<int>(points));
    printf("%s: %ld fault points swept (%ld host calls without a fault)\n", op.name, points,
           clean.calls);
}

// Every look at one name fails, for each name of the node and for the directory's scan: a look
// that cannot tell must never pass for one that found no file.
TEST_P(FaultSweep, EveryLookAtOneNameFailing) {
    const Operation& op = GetParam();
    std::set<std::string> names = {"."};
    for (const Files* files : {&op.start, &op.expected}) {
        for (const auto& [name, bytes] : *files) names.insert(name);
    }
    for (const std::string& name : names) {
        g_blind = name;
        RunOutcome run = run_with_fault(op.start, op.run, 0, false);
        g_blind.clear();
        if (run.fired) check_invariants(op, run, op.expected, "every look at " + name + " failing");
    }
}

void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(kOperations),
                         [](const auto& p) { return std::string(p.param.name); });

// What the menu's look at the directory met is not the install's: a scan that fails while the
// notice row is made, and works again by the choice, leaves a good install to succeed.
TEST(MenuLook, AFailedScanInTheMenuIsNotTheInstalls) {
    const Operation& op = *std::find_if(
        std::begin(kOperations), std::end(kOperations),
        [](const Operation& o) { return std::string(o.name) == "FirstInstallLowerCase"; });
    g_blind = ".";
    RunOutcome run = run_with_fault(
        op.start,
        [] {
            probe_node();
            ASSERT_TRUE(g_fired) << "the menu's look made no scan";
            g_blind.clear();
            load_and_install();
        },
        0, false);
    g_blind.clear();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.files, op.expected);
}

// A large copy is synced behind its writer. The kernel tells a failed write to one sync only,
// so when a sync behind fails, the copy's own sync may succeed: the install must still end
// in the file error and leave the node as it was.
TEST(SyncBehindFault, FailedSyncBehindEndsInTheFileError) {
    std::string list;
    for (size_t i = 0; list.size() < (18u << 20); ++i) {
        list +=
            "IGMS\\M" + std::to_string(100000 + i) + ".EXE " + std::string(i % 120, 'x') + "\r\n";
    }
    const Files start = {
        {"QUR.CFG", settings()}, {"START.BAT", kHostStartScript}, {"3RDPARTY.DAT", list}};
    g_fail_behind = true;
    RunOutcome run = run_with_fault(start, load_and_install, 0, false);
    g_fail_behind = false;
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.fired) << "no sync was made behind the copy";
    EXPECT_EQ(run.out, kFileError);
    EXPECT_TRUE(run.files == start) << "the node changed";
}

}  // namespace
