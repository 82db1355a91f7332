// The fault sweep: every file operation is run again and again, failing the first host call,
// then the second, and so on until no fault fires, once and from then on. After each run the
// node must still hold its own start script and module list, no partial master copy or
// temporary file may remain, and a run that did not finish its work must say so.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "frontend/console.h"
#include "install/install.h"
#include "platform/posix_calls.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string kHostStartScript = "@echo off\r\ncall lss%1.bat %1\r\n";
const std::string kOurStartScript = "qurboot.exe %1\r\ncall lss%1.bat %1\r\n";
const std::string kModuleList = "IGMS\\ONE.EXE First\r\nIGMS\\TWO.EXE Second\r\n";
const std::string kFileError = "Error opening file! READ QURERROR.TXT!\r\n\r\n";

// The fault plan, in the child that runs the operation.
const PosixCalls kReal = g_posix_calls;
long g_calls = 0;
long g_fail_at = 0;  // 0: never
bool g_from_then_on = false;
bool g_fired = false;
int g_report_fd = -1;

bool fail_now(int error) {
    ++g_calls;
    bool fire = g_fail_at > 0 && (g_calls == g_fail_at || (g_from_then_on && g_calls > g_fail_at));
    if (fire) {
        g_fired = true;
        errno = error;
    }
    return fire;
}

int faulty_open(const char* p, int f, mode_t m) {
    return fail_now(EACCES) ? -1 : kReal.open(p, f, m);
}
ssize_t faulty_read(int fd, void* b, size_t n) {
    return fail_now(EIO) ? -1 : kReal.read(fd, b, n);
}
ssize_t faulty_write(int fd, const void* b, size_t n) {
    return fail_now(ENOSPC) ? -1 : kReal.write(fd, b, n);
}
int faulty_fsync(int fd) {
    return fail_now(EIO) ? -1 : kReal.fsync(fd);
}
int faulty_close(int fd) {
    int result = kReal.close(fd);  // the descriptor is gone either way, as on Linux
    return fail_now(EIO) ? -1 : result;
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
int faulty_link_open_file(int fd, const char* to) {
    return fail_now(EACCES) ? -1 : kReal.link_open_file(fd, to);
}
int faulty_unlink(const char* p) {
    return fail_now(EACCES) ? -1 : kReal.unlink(p);
}

void report_to_parent() {
    char line[64];
    int n = snprintf(line, sizeof line, "%ld %d\n", g_calls, g_fired ? 1 : 0);
    if (write(g_report_fd, line, static_cast<size_t>(n)) < 0) _exit(99);
}

struct RunOutcome {
    std::string out;
    Files files;
    long calls = 0;
    bool fired = false;
    bool exited_zero = false;
};

Files read_dir(const std::string& dir) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Runs operation in a child process on a fresh node made of start, with the fault plan.
RunOutcome run_with_fault(const Files& start, const std::function<void()>& operation, long fail_at,
                          bool from_then_on) {
    char name[] = "/tmp/qursetup-sweep-XXXXXX";
    std::string dir = mkdtemp(name);
    for (const auto& [file, bytes] : start)
        std::ofstream(dir + "/" + file, std::ios::binary) << bytes;
    std::string out_path = dir + ".out";
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || chdir(dir.c_str()) != 0) _exit(98);
        dup2(out, 1);
        console_init();
        g_report_fd = report[1];
        g_fail_at = fail_at;
        g_from_then_on = from_then_on;
        atexit(report_to_parent);  // the program ends through exit, on success and on error
        g_posix_calls = {
            .open = faulty_open,
            .read = faulty_read,
            .write = faulty_write,
            .fsync = faulty_fsync,
            .close = faulty_close,
            .ftruncate = faulty_ftruncate,
            .rename = faulty_rename,
            .rename_noreplace = faulty_rename_noreplace,
            .link = faulty_link,
            .link_open_file = faulty_link_open_file,
            .unlink = faulty_unlink,
        };
        operation();
        end_program();
    }
    close(report[1]);
    RunOutcome outcome;
    FILE* from_child = fdopen(report[0], "r");
    int fired = 0;
    if (fscanf(from_child, "%ld %d", &outcome.calls, &fired) != 2) outcome.calls = -1;
    fclose(from_child);
    outcome.fired = fired != 0;
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream out(out_path, std::ios::binary);
    outcome.out = std::string(std::istreambuf_iterator<char>(out), {});
    outcome.files = read_dir(dir);
    std::filesystem::remove_all(dir);
    std::filesystem::remove(out_path);
    return outcome;
}

std::string settings() {
    std::string record(94, '\0');
    record[6] = 3;   // day delay
    record[10] = 4;  // IGM amount
    record.replace(14, 8, "lord.exe");
    return record;
}

struct Operation {
    const char* name;
    Files start;
    std::function<void()> run;
};

void load_and_install() {
    ConfigRecord record = {};
    load_config(record);
    install_rotation(record);
}

void load_change_and_save() {
    ConfigRecord record = {};
    load_config(record);
    record.day_delay = 77;
    save_config(record);
}

const Files kFreshNode = {
    {"QUR.CFG", settings()}, {"START.BAT", kHostStartScript}, {"3RDPARTY.DAT", kModuleList}};
const Files kInstalledNode = {{"QUR.CFG", settings()},
                              {"START.BAT", kOurStartScript},
                              {"OLDSTART.BAT", kHostStartScript},
                              {"3RDPARTY.DAT", "rotated since\r\n"},
                              {"QURPARTY.DAT", kModuleList}};

const Operation kOperations[] = {
    {"SaveConfig", kFreshNode, load_change_and_save},
    {"FirstInstall", kFreshNode, load_and_install},
    {"SecondInstall", kInstalledNode, load_and_install},
    {"InstallWithoutStartScript",
     {{"QUR.CFG", settings()}, {"3RDPARTY.DAT", kModuleList}},
     load_and_install},
    {"UninstallAfterInstall", kInstalledNode, uninstall_rotation},
};

std::string get(const Files& files, const std::string& name) {
    auto it = files.find(name);
    return it == files.end() ? "<missing>" : it->second;
}

// What must hold after every run, faulted or not.
void check_invariants(const Operation& op, const RunOutcome& run, const Files& expected,
                      const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_TRUE(run.exited_zero);
    if (op.start.count("START.BAT") && get(op.start, "START.BAT") == kHostStartScript) {
        EXPECT_TRUE(get(run.files, "START.BAT") == kHostStartScript ||
                    get(run.files, "OLDSTART.BAT") == kHostStartScript)
            << "the node's own start script is lost";
    }
    if (op.start.count("OLDSTART.BAT")) {
        EXPECT_TRUE(get(run.files, "START.BAT") == kHostStartScript ||
                    get(run.files, "OLDSTART.BAT") == kHostStartScript)
            << "the node's own start script is lost";
    }
    EXPECT_TRUE(get(run.files, "3RDPARTY.DAT") == kModuleList ||
                get(run.files, "QURPARTY.DAT") == kModuleList)
        << "the module list is lost";
    if (run.files.count("QURPARTY.DAT")) {
        EXPECT_EQ(get(run.files, "QURPARTY.DAT"), kModuleList) << "a partial master copy";
    }
    for (const auto& [name, bytes] : run.files) {
        EXPECT_TRUE(op.start.count(name) || expected.count(name)) << "left behind: " << name;
    }
    // Silence means the work was done; anything else must be said.
    if (run.out.empty()) {
        EXPECT_EQ(run.files, expected) << "a failure passed over in silence";
    } else {
        EXPECT_EQ(run.out, kFileError);
    }
}

class FaultSweep : public ::testing::TestWithParam<Operation> {};

TEST_P(FaultSweep, EveryFaultPointKeepsTheNodeWhole) {
    const Operation& op = GetParam();
    RunOutcome clean = run_with_fault(op.start, op.run, 0, false);
    ASSERT_TRUE(clean.exited_zero);
    ASSERT_EQ(clean.out, "");
    ASSERT_GT(clean.calls, 0);
    check_invariants(op, clean, clean.files, "without a fault");
    long points = 0;
    for (bool from_then_on : {false, true}) {
        for (long n = 1;; ++n) {
            RunOutcome run = run_with_fault(op.start, op.run, n, from_then_on);
            if (!run.fired) break;
            ++points;
            check_invariants(
                op, run, clean.files,
                std::string(from_then_on ? "from" : "only at") + " call " + std::to_string(n));
            ASSERT_LT(n, 1000) << "the fault points never end";
        }
    }
    RecordProperty("fault_points", static_cast<int>(points));
    printf("%s: %ld fault points swept (%ld host calls without a fault)\n", op.name, points,
           clean.calls);
}

void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(kOperations),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
