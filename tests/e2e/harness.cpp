#include "harness.h"

#include "reference.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// How long one run may take before it is killed, so that a hang fails its test.
constexpr auto kRunLimit = std::chrono::seconds(20);

using Clock = std::chrono::steady_clock;

enum class ReadSome { kData, kEnd, kDeadline };

// Waits for what fd has next, until the deadline, and adds it to data. Programs that the child
// started and that kept the pipe (Wine's services, for one) cannot keep a read waiting past
// the deadline.
ReadSome read_some(int fd, std::string* data, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return ReadSome::kDeadline;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ReadSome::kDeadline;
        char buf[4096];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return ReadSome::kEnd;
        data->append(buf, static_cast<size_t>(got));
        return ReadSome::kData;
    }
}

// Reads until the end of fd or the deadline, whichever comes first.
std::string read_all(int fd, Clock::time_point deadline) {
    std::string data;
    while (read_some(fd, &data, deadline) == ReadSome::kData) {
    }
    return data;
}

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

int scratch_file() {
    char name[] = "/tmp/qursetup-io-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    return fd;
}

// Whether a Windows program is built for x86-64: the machine field of its PE header.
bool is_64_bit_windows_program(const char* exe) {
    std::ifstream in(exe, std::ios::binary);
    char head[0x40] = {};
    if (!in.read(head, sizeof head)) return false;
    uint32_t pe = 0;
    memcpy(&pe, head + 0x3C, sizeof pe);
    char header[6] = {};
    in.seekg(pe);
    if (!in.read(header, sizeof header)) return false;
    return memcmp(header, "PE\0\0\x64\x86", 6) == 0;
}

// What a child runs: its words and its whole environment, with the pointers execvpe takes.
// All of it is made before the fork: the test's other threads may hold the allocator's lock
// at that moment, and a child that allocates would then wait for it for ever.
struct ExecPlan {
    std::vector<std::string> words;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// Sets name=value in the plan's environment, in the place of any value it had.
void plan_setenv(ExecPlan* plan, const std::string& name, const std::string& value) {
    std::string prefix = name + "=";
    std::erase_if(plan->env, [&](const std::string& e) { return e.starts_with(prefix); });
    plan->env.push_back(prefix + value);
}

// The program under test with the arguments: the build's own, or with QURSETUP_EXE set, a
// Windows build under Wine, headless, with its prefix beside the .exe, or another Linux build
// (a cross build's program, or the script that runs it under qemu-user) as it is. With a
// wrapper, a shell runs it with the program's words as $0 and on.
ExecPlan exec_plan(const std::string& wrapper, const std::vector<std::string>& args) {
    ExecPlan plan;
    for (char** e = environ; *e != nullptr; ++e) plan.env.emplace_back(*e);
    const char* exe = getenv("QURSETUP_EXE");
    bool other = exe != nullptr && *exe != '\0';
    bool wine = other && std::string_view(exe).ends_with(".exe");
    if (!wrapper.empty()) plan.words = {"/bin/sh", "-c", wrapper};
    if (wine) {
        std::string prefix = std::filesystem::path(exe).parent_path().string() + "/wineprefix";
        plan_setenv(&plan, "WINEPREFIX", prefix);
        plan_setenv(&plan, "WINEDEBUG", "-all");
        plan_setenv(&plan, "WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d");
        std::erase_if(plan.env, [](const std::string& e) { return e.starts_with("DISPLAY="); });
        std::string loader = wine_loader(exe);
        if (loader != "wine") plan_setenv(&plan, "WINELOADER", loader);
        plan.words.insert(plan.words.end(), {loader, exe});
    } else {
        plan.words.push_back(other ? exe : QURSETUP_PATH);
    }
    plan.words.insert(plan.words.end(), args.begin(), args.end());
    for (std::string& word : plan.words) plan.argv.push_back(word.data());
    plan.argv.push_back(nullptr);
    for (std::string& e : plan.env) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    return plan;
}

// Starts qursetup in dir on the given standard input and output, without a controlling
// terminal, so that nothing reaches the developer's screen. A run that takes too long is
// killed, so a hang fails the test instead of stalling it.
pid_t spawn(const std::string& dir, int in_fd, int out_fd, std::initializer_list<int> parent_fds,
            size_t file_size_limit = 0, const std::string& wrapper = "", int err_fd = -1,
            const std::vector<std::string>& args = {}) {
    ExecPlan plan = exec_plan(wrapper, args);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // its own process group, so that a kill at the deadline takes all of it
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        // Its own standard error: whatever it starts (Wine's services) must not hold the
        // runner's, or the runner waits for them.
        int quiet = err_fd >= 0 ? err_fd : open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        if (quiet > 2) close(quiet);
        if (in_fd > 2) close(in_fd);
        if (out_fd > 2) close(out_fd);
        for (int fd : parent_fds) {
            if (fd > 2) close(fd);
        }
        if (file_size_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails; it does not kill
            struct rlimit limit = {file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child until the deadline; past it, kills its whole process group.
RunResult finish(pid_t pid, Clock::time_point deadline) {
    RunResult result;
    int wait_status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exited = WIFEXITED(wait_status);
    result.status = result.exited ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    return result;
}

}  // namespace

RunResult run_qursetup(const std::string& dir, const std::string& input, Input in, Output out,
                       size_t file_size_limit, const std::string& wrapper,
                       const std::vector<std::string>& args) {
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2] = {-1, -1};
    int in_fd;
    if (in == Input::kPipe) {
        EXPECT_EQ(pipe(in_pipe), 0);
        in_fd = in_pipe[0];
    } else {
        in_fd = scratch_file();
        write_all(in_fd, input);
        lseek(in_fd, 0, SEEK_SET);
    }
    int out_pipe[2] = {-1, -1};
    int out_fd;
    if (out == Output::kPipe || out == Output::kClosedPipe) {
        EXPECT_EQ(pipe(out_pipe), 0);
        out_fd = out_pipe[1];
        if (out == Output::kClosedPipe) {
            close(out_pipe[0]);
            out_pipe[0] = -1;
        }
    } else if (out == Output::kFile) {
        out_fd = scratch_file();
    } else {
        out_fd = open("/dev/full", O_WRONLY);
    }

    // Standard error to a file of its own: a pipe could be held open by what Wine starts.
    int err_fd = scratch_file();
    pid_t pid = spawn(dir, in_fd, out_fd, {in_pipe[1], out_pipe[0]}, file_size_limit, wrapper,
                      err_fd, args);

    std::thread feeder;
    if (in == Input::kPipe) {
        close(in_pipe[0]);
        feeder = std::thread([fd = in_pipe[1], &input] {
            write_all(fd, input);
            close(fd);
        });
    } else {
        close(in_fd);
    }
    Clock::time_point deadline = Clock::now() + kRunLimit;
    std::string captured;
    if (out_pipe[0] >= 0) {
        close(out_pipe[1]);
        captured = read_all(out_pipe[0], deadline);
        close(out_pipe[0]);
    }
    RunResult result = finish(pid, deadline);
    if (feeder.joinable()) feeder.join();
    if (out == Output::kFile) {
        lseek(out_fd, 0, SEEK_SET);
        captured = read_all(out_fd, Clock::now() + kRunLimit);
    }
    if (out != Output::kPipe) close(out_fd);
    result.out = captured;
    lseek(err_fd, 0, SEEK_SET);
    result.err = read_all(err_fd, Clock::now() + kRunLimit);
    close(err_fd);
    return result;
}

Session::Session(const std::string& dir) {
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2];
    int out_pipe[2];
    EXPECT_EQ(pipe(in_pipe), 0);
    EXPECT_EQ(pipe(out_pipe), 0);
    pid_ = spawn(dir, in_pipe[0], out_pipe[1], {in_pipe[1], out_pipe[0]});
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_ = in_pipe[1];
    from_ = out_pipe[0];
    deadline_ = Clock::now() + kRunLimit;
}

Session::~Session() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Session::send(const std::string& input) {
    write_all(to_, input);
}

bool Session::wait_for(const std::string& text) {
    // Reads until the output so far ends with text, the output ends, or the deadline.
    while (out_.size() < text.size() ||
           out_.compare(out_.size() - text.size(), text.size(), text) != 0) {
        if (read_some(from_, &out_, deadline_) != ReadSome::kData) return false;
    }
    return true;
}

void Session::kill() {
    ::kill(-pid_, SIGKILL);
}

RunResult Session::end() {
    close(to_);
    to_ = -1;
    out_ += read_all(from_, deadline_);
    close(from_);
    from_ = -1;
    RunResult result = finish(pid_, deadline_);
    pid_ = -1;
    result.out = out_;
    return result;
}

void ScratchTest::SetUp() {
    char name[] = "/tmp/qursetup-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
}

void ScratchTest::TearDown() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchTest::path(const std::string& name) const {
    return dir_ + "/" + name;
}

void ScratchTest::put(const std::string& name, const std::string& bytes) {
    std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
    file << bytes;
    ASSERT_TRUE(file.good());
}

std::string ScratchTest::get(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool ScratchTest::has(const std::string& name) const {
    return std::filesystem::exists(path(name));
}

std::vector<std::string> ScratchTest::names() const {
    std::vector<std::string> list;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        list.push_back(entry.path().filename().string());
    }
    std::sort(list.begin(), list.end());
    return list;
}

namespace {

// Runs the account tool's command line until check holds: a tool that fails counts only when
// check still fails afterwards, since another process may have made the same change, or hold
// the account files' lock just then.
bool change_accounts(const std::string& command, const std::function<bool()>& check) {
    for (int attempt = 0; attempt < 20 && !check(); ++attempt) {
        if (system((command + " >/dev/null 2>&1").c_str()) != 0) usleep(100000);
    }
    return check();
}

}  // namespace

std::string scratch_account(const std::string& name, uid_t* uid, gid_t* gid) {
    auto found = [&] {
        const passwd* pw = getpwnam(name.c_str());
        if (pw != nullptr) *uid = pw->pw_uid, *gid = pw->pw_gid;
        return pw != nullptr;
    };
    if (change_accounts("useradd --system --no-create-home --user-group --shell "
                        "/usr/sbin/nologin " +
                            name,
                        found)) {
        return "";
    }
    return "the scratch user " + name + " could not be made (useradd failed or is missing)";
}

std::string scratch_group(const std::string& name, const std::vector<std::string>& members,
                          gid_t* gid) {
    auto found = [&] {
        const group* gr = getgrnam(name.c_str());
        if (gr != nullptr) *gid = gr->gr_gid;
        return gr != nullptr;
    };
    if (!change_accounts("groupadd --system " + name, found)) {
        return "the scratch group " + name + " could not be made (groupadd failed or is missing)";
    }
    for (const std::string& member : members) {
        auto joined = [&] {
            const group* gr = getgrnam(name.c_str());
            for (char** m = gr != nullptr ? gr->gr_mem : nullptr; m != nullptr && *m; ++m) {
                if (member == *m) return true;
            }
            return false;
        };
        if (!change_accounts("usermod -a -G " + name + " " + member, joined)) {
            return member + " could not be made a member of " + name + " (usermod failed)";
        }
    }
    return "";
}

std::string program_line_end() {
    const char* exe = getenv("QURSETUP_EXE");
    bool windows = exe != nullptr && std::string_view(exe).ends_with(".exe");
    return windows ? "\r\n" : "\n";
}

std::string wine_loader(const std::string& exe) {
    // With 32-bit Wine installed, "wine" is its 32-bit loader, which starts a 64-bit program
    // in a new process and is gone: a test would wait for the loader and kill it, not the
    // program. The 64-bit loader runs such a program in the process itself.
    const char* wine64 = "/usr/lib/wine/wine64";
    return is_64_bit_windows_program(exe.c_str()) && access(wine64, X_OK) == 0 ? wine64 : "wine";
}

std::string crlf(const std::string& text) {
    return reference::crlf(text);
}

std::string menu_screen(const std::string& notice) {
    return crlf(
        "\n\x1b[34m\n\t\tRotamond (Quarvelle)\n"
        "\t\t     Version 1.00L\x1b[32m\n"
        "\t\t      " +
        (notice.empty() ? reference::kNoticeNoModuleList : notice) +
        "\n\x1b[34m\n"
        "\t(1) - Change Config\n"
        "\t(2) - Install\n"
        "\t(3) - Uninstall\n"
        "\t(4) - Quit\n"
        "\t> ");
}

std::string file_error_screen() {
    return reference::kFileErrorScreen;
}
