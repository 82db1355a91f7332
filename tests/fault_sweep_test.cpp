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

#include "any_failure.h"
#include "child_node.h"
#include "config/config.h"
#include "frontend/console.h"
#include "frontend/file_error.h"
#include "install/install.h"
#include "install/node_state.h"
#include "platform/host.h"
#include "platform/posix_calls.h"
#include "reference.h"
#include "sweep_invariants.h"

namespace {

using child_node::Files;

using reference::kHostStartScript;
using reference::kModuleList;
using reference::kOurStartScript;
const std::string kFileError = reference::kFileErrorScreen;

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

// What the call that the fault made fail first names, and how it failed: its errno and the
// files, as "NAME" or "FROM/TO" ("." for the directory), for the parent to hold the cause line
// to. Empty while none has fired.
std::string g_fault_names;
int g_fault_error = 0;

// The file of the open descriptor fd, by the name it has in the directory, or "." for the
// directory itself; empty when it cannot be told.
std::string name_of_fd(int fd) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = '\0';
    std::filesystem::path path(target);
    std::error_code ignored;
    if (std::filesystem::equivalent(path, std::filesystem::current_path(), ignored)) return ".";
    return path.filename().string();
}

bool fail_now(int error, const std::string& names = "") {
    ++g_calls;
    bool fire = g_fail_at > 0 && (g_calls == g_fail_at || (g_from_then_on && g_calls > g_fail_at));
    if (fire) {
        if (!g_fired) {
            g_fault_names = names;
            g_fault_error = error;
        }
        g_fired = true;
        errno = error;
    }
    return fire;
}

bool fail_now_on(int error, int fd) {
    return fail_now(error, name_of_fd(fd));
}

bool fail_now_at(int error, const char* path, const char* other = nullptr) {
    std::string names = std::filesystem::path(path).filename().string();
    if (other != nullptr) names += "/" + std::filesystem::path(other).filename().string();
    return fail_now(error, names);
}

// The lookups (stat, lstat, fstat, fcntl and the directory reads) fail as every other call:
// a look that cannot tell whether a file is there must not pass for one that found none.
int faulty_open(const char* p, int f, mode_t m) {
    // A directory is opened where descriptors run out first: at the start, for the run.
    return fail_now_at((f & O_DIRECTORY) != 0 ? EMFILE : EACCES, p) ? -1 : kReal.open(p, f, m);
}
ssize_t faulty_read(int fd, void* b, size_t n) {
    return fail_now_on(EIO, fd) ? -1 : kReal.read(fd, b, n);
}
ssize_t faulty_write(int fd, const void* b, size_t n) {
    if (fail_now_on(ENOSPC, fd)) return -1;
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
    if (fail_now_on(EIO, fd)) {
        g_sync_failed_first = g_sync_failed_first || first;
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_unsynced_lock);
    g_unsynced.erase(fd);
    return kReal.fsync(fd);
}
int faulty_close(int fd) {
    bool fire = fail_now_on(EIO, fd);
    std::lock_guard<std::mutex> hold(g_unsynced_lock);
    if (fire && g_unsynced.count(fd)) kReal.ftruncate(fd, 0);  // the data never got there
    g_unsynced.erase(fd);
    int result = kReal.close(fd);  // the descriptor is gone either way, as on Linux
    return fire ? -1 : result;
}
int faulty_ftruncate(int fd, off_t n) {
    return fail_now_on(EIO, fd) ? -1 : kReal.ftruncate(fd, n);
}
int faulty_rename(const char* a, const char* b) {
    return fail_now_at(EACCES, a, b) ? -1 : kReal.rename(a, b);
}
int faulty_rename_noreplace(const char* a, const char* b) {
    return fail_now_at(EACCES, a, b) ? -1 : kReal.rename_noreplace(a, b);
}
int faulty_link(const char* a, const char* b) {
    return fail_now_at(EACCES, a, b) ? -1 : kReal.link(a, b);
}
bool g_unlink_refused = false;
int faulty_unlink(const char* p) {
    if (!fail_now_at(EACCES, p)) return kReal.unlink(p);
    g_unlink_refused = true;
    return -1;
}
ssize_t faulty_getxattr(const char* p, const char* name, void* v, size_t n) {
    if (blind(p)) return -1;
    return fail_now_at(EIO, p) ? -1 : kReal.getxattr(p, name, v, n);
}
ssize_t faulty_fgetxattr(int fd, const char* name, void* v, size_t n) {
    return fail_now_on(EIO, fd) ? -1 : kReal.fgetxattr(fd, name, v, n);
}
// The lookups (stat, lstat, fstat, fcntl and the directory reads) fail as every other call:
// a look that cannot tell whether a file is there must not pass for one that found none.
int faulty_stat(const char* p, struct stat* st) {
    if (blind(p)) return -1;
    return fail_now_at(EIO, p) ? -1 : kReal.stat(p, st);
}
int faulty_lstat(const char* p, struct stat* st) {
    if (blind(p)) return -1;
    return fail_now_at(EIO, p) ? -1 : kReal.lstat(p, st);
}
int faulty_fstat(int fd, struct stat* st) {
    return fail_now_on(EIO, fd) ? -1 : kReal.fstat(fd, st);
}
int faulty_fcntl(int fd, int cmd, int arg) {
    return fail_now_on(EIO, fd) ? -1 : kReal.fcntl(fd, cmd, arg);
}
DIR* faulty_opendir(const char* p) {
    return fail_now_at(EIO, p) ? nullptr : kReal.opendir(p);
}
dirent* faulty_readdir(DIR* dir) {
    if (blind(".")) return nullptr;
    return fail_now(EIO, ".") ? nullptr : kReal.readdir(dir);
}
int faulty_closedir(DIR* dir) {
    bool fire = fail_now(EIO, ".");
    int result = kReal.closedir(dir);  // the stream is gone either way
    return fire ? -1 : result;
}

off_t faulty_lseek(int fd, off_t at, int whence) {
    return fail_now_on(EIO, fd) ? -1 : kReal.lseek(fd, at, whence);
}
int faulty_fchown(int fd, uid_t owner, gid_t group) {
    return fail_now_on(EPERM, fd) ? -1 : kReal.fchown(fd, owner, group);
}
int faulty_fchmod(int fd, mode_t mode) {
    return fail_now_on(EIO, fd) ? -1 : kReal.fchmod(fd, mode);
}
ssize_t faulty_readlink(const char* p, char* buf, size_t n) {
    return fail_now_at(EIO, p) ? -1 : kReal.readlink(p, buf, n);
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
    char line[160];
    int n = snprintf(line, sizeof line, "%ld %d %d %d %d %s\n", g_calls.load(), g_fired ? 1 : 0,
                     g_unlink_refused ? 1 : 0, g_sync_failed_first ? 1 : 0, g_fault_error,
                     g_fault_names.empty() ? "-" : g_fault_names.c_str());
    if (write(g_report_fd, line, static_cast<size_t>(n)) < 0) _exit(99);
}

struct RunOutcome {
    std::string out;
    std::string err;  // standard error: the line that says which file failed, and why
    Files files;
    long calls = 0;
    bool fired = false;
    bool unlink_refused = false;        // a file could not be removed: a temporary one may stay
    bool sync_failed_first = false;     // the first fault that fired was a sync's
    int status = -1;                    // the exit status; -1 when it did not end by exiting
    int fault_error = 0;                // how the first call that the fault made fail failed
    std::set<std::string> fault_names;  // the files that call names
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
        report_file_error(host_take_directory(any_failure()), last_failure());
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
    char names[128] = "";
    if (sscanf(child.report.c_str(), "%ld %d %d %d %d %127s", &outcome.calls, &fired,
               &unlink_refused, &sync_failed_first, &outcome.fault_error, names) != 6) {
        outcome.calls = -1;
    }
    outcome.sync_failed_first = sync_failed_first != 0;
    std::string listed = names;
    for (size_t at = 0; listed != "-" && at <= listed.size();) {
        size_t end = std::min(listed.find('/', at), listed.size());
        if (end > at) outcome.fault_names.insert(listed.substr(at, end - at));
        at = end + 1;
    }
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
    report_file_error(uninstall_rotation(any_failure()), last_failure());
}

void load_and_install() {
    ConfigRecord record = {};
    report_file_error(load_config(record, any_failure()), last_failure());
    report_file_error(install_rotation(record, any_failure()), last_failure());
}

void load_change_and_save() {
    ConfigRecord record = {};
    report_file_error(load_config(record, any_failure()), last_failure());
    record.day_delay = 77;
    report_file_error(save_config(record, any_failure()), last_failure());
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

using sweep::file_of;
using sweep::is_temporary;

// The reasons that fit the fault's errno: a doubt about the DOS attributes, or about the open
// file's own status, counts as read-only, so that it never opens a file for writing.
std::set<std::string> reasons_for(int error) {
    switch (error) {
        case EIO:
            return {"disk error", "read-only"};
        case EACCES:
        case EPERM:
            return {"permission denied"};
        case ENOSPC:
            return {"disk full"};
        case EMFILE:
            return {"too many open files"};
        default:
            return {};
    }
}

// What must hold after every run, faulted or not; single says that one call alone failed.
void check_invariants(const Operation& op, const RunOutcome& run, const Files& expected,
                      const std::string& where, bool single = false) {
    SCOPED_TRACE(where);
    sweep::expect_node_whole(op.start, run.files, sweep::Keeping::kSecondName);
    sweep::expect_nothing_left(op.start, expected, run.files, run.unlink_refused);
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
        sweep::FaultedCall faulted = {run.fault_names, reasons_for(run.fault_error)};
        sweep::expect_cause_line(run.err, single ? &faulted : nullptr);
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
                std::string(from_then_on ? "from" : "only at") + " call " + std::to_string(n),
                !from_then_on);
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
