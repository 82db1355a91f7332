// The terminal, its signals and the standard streams on POSIX hosts: the colours put back
// however the program ends, the screen cleared through the controlling terminal only, and
// standard input read as the host gives it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "platform/host_posix.h"

namespace {

// Home the cursor, then erase the whole screen.
constexpr char kClearControl[] = "\x1b[H\x1b[2J";

// The controlling terminal, opened once at start-up; -1 when there is none.
int g_tty = -1;
// Whether standard output is that terminal, and whether what went to it last ended a row.
// Read in a signal handler, so plain flags.
volatile sig_atomic_t g_stdout_is_tty = 0;
volatile sig_atomic_t g_row_open = 0;

constexpr char kNormalColours[] = "\x1b[0m";
constexpr char kEndOfRow[] = "\r\n";

// Only write(2): it runs in a signal handler too.
void restore_terminal() {
    if (g_tty < 0 || !g_stdout_is_tty) return;
    if (write(g_tty, kNormalColours, sizeof kNormalColours - 1) < 0) return;
    if (g_row_open && write(g_tty, kEndOfRow, sizeof kEndOfRow - 1) < 0) return;
    g_row_open = 0;
}

// Standard output is the controlling terminal itself, not just some terminal: the session of
// the terminal it names is asked for, which only the controlling terminal answers. (The
// device numbers cannot tell: /dev/tty's descriptor reports /dev/tty's own device.)
bool stdout_is_controlling_terminal() {
    return g_tty >= 0 && isatty(STDOUT_FILENO) == 1 && tcgetsid(STDOUT_FILENO) == getsid(0);
}

// Ctrl-C typed at the terminal: the terminal has echoed "^C" where the cursor stood, so the row
// is open now whatever the program printed last. Only a signal the terminal sent (si_code
// above zero; kill(2) gives zero or less) is echoed, and only with ECHO and ECHOCTL set.
// tcgetattr is safe in a signal handler.
bool ctrl_c_echoed(int sig, const siginfo_t* info) {
    struct termios mode;
    if (sig != SIGINT || info == nullptr || info->si_code <= 0) return false;
    if (g_tty < 0 || tcgetattr(g_tty, &mode) != 0) return false;
#ifdef ECHOCTL
    return (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ECHOCTL) != 0;
#else
    return false;
#endif
}

void on_interruption(int sig, siginfo_t* info, void* context) {
    (void)context;
    if (ctrl_c_echoed(sig, info)) g_row_open = 1;
    restore_terminal();
    signal(sig, SIG_DFL);  // then end as the signal ends a program, for the caller to see
    raise(sig);
}

void catch_interruption(int sig) {
    struct sigaction old;
    // A signal that the program was started to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_sigaction = on_interruption;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// A descriptor 0 to 2 that the program was started without is opened on the null device, as
// OpenSSH does, so that no file of the node is ever opened as standard input or output. One
// that cannot be is noted, for host_take_directory to refuse the run.
void fill_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
        if (null == fd) continue;
        int error = null < 0 ? errno : EBADF;  // a lower one was free: one left unfilled
        if (null >= 0) close(null);
        if (g_unfilled_error == 0) g_unfilled_error = error;
    }
}

}  // namespace

int g_unfilled_error = 0;

void host_init() {
    fill_standard_descriptors();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    g_tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    g_stdout_is_tty = stdout_is_controlling_terminal();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) catch_interruption(sig);
}

void host_restore_terminal() {
    restore_terminal();
}

StdinKind host_stdin_kind() {
    // A terminal or pipe cannot give bytes back; a regular file can, unless it cannot seek.
    struct stat st;
    bool file = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
                lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0;
    return file ? StdinKind::kFile : StdinKind::kStream;
}

long host_read_stdin_raw(uint8_t* buf, size_t cap) {
    return read_retrying(read, STDIN_FILENO, buf, cap);
}

bool host_stdin_give_back(size_t n) {
    return lseek(STDIN_FILENO, -static_cast<off_t>(n), SEEK_CUR) >= 0;
}

bool host_write_stdout(const uint8_t* buf, size_t n) {
    if (n > 0) g_row_open = buf[n - 1] != '\n';
    return write_all(write, STDOUT_FILENO, buf, n);
}

bool host_write_stderr(const uint8_t* buf, size_t n) {
    return write_all(write, STDERR_FILENO, buf, n);
}

const char* host_line_end() {
    return "\n";
}

bool host_stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool host_stdout_obeys_controls() {
    return host_stdout_is_terminal();
}

void host_clear_screen() {
    if (g_tty < 0) return;
    write_all(write, g_tty, reinterpret_cast<const uint8_t*>(kClearControl),
              sizeof kClearControl - 1);
    if (g_stdout_is_tty) g_row_open = 0;
}

void host_exit(int status) {
    std::exit(status);
}

void host_first_argument(int argc, char** argv, char* word, size_t cap) {
    snprintf(word, cap, "%s", argc > 1 && argv[1] != nullptr ? argv[1] : "");
}
