// The console's printing, run in a child process whose standard output is a file.
#include "frontend/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Runs prints in a child that then ends the program; returns what reached standard output,
// and into err what reached standard error.
std::string printed(const std::function<void()>& prints, int* status = nullptr,
                    std::string* err = nullptr) {
    char name[] = "/tmp/qursetup-console-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    char err_name[] = "/tmp/qursetup-console-XXXXXX";
    int err_fd = mkstemp(err_name);
    unlink(err_name);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal to clear
        dup2(fd, 1);
        dup2(err_fd, 2);
        console_init();
        prints();
        end_program();
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (status) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    std::string out(4096, '\0');
    out.resize(static_cast<size_t>(pread(fd, out.data(), out.size(), 0)));
    close(fd);
    if (err) {
        err->assign(4096, '\0');
        err->resize(static_cast<size_t>(pread(err_fd, err->data(), err->size(), 0)));
    }
    close(err_fd);
    return out;
}

// printed, with standard output a terminal of its own (a pseudo-terminal in raw mode, so that
// the bytes come through as the program wrote them), and no controlling terminal.
std::string printed_at_a_terminal(const std::function<void()>& prints) {
    int master = -1;
    int slave = -1;
    struct termios raw = {};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return "no pseudo-terminal";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(slave, 1);
        console_init();
        prints();
        end_program();
    }
    std::string out;
    char buf[4096];
    // Read while the child writes: the terminal holds only so much. It ends once the child
    // and this process have closed the terminal (EIO).
    close(slave);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
    close(master);
    return out;
}

// The shown form of a byte from a file: controls as stand-ins, every other byte as itself.
TEST(Console, ShownFormOfEachKindOfByte) {
    const std::pair<uint8_t, std::string> cases[] = {
        {0x00, "^@"},   {0x01, "^A"},   {0x07, "^G"},   {0x08, "^H"},   {0x09, "^I"},
        {0x0a, "^J"},   {0x0d, "^M"},   {0x1a, "^Z"},   {0x1b, "^["},   {0x1f, "^_"},
        {' ', " "},     {'^', "^"},     {'~', "~"},     {0x7f, "^?"},   {0x80, "<80>"},
        {0x8f, "<8F>"}, {0x90, "<90>"}, {0x9b, "<9B>"}, {0x9d, "<9D>"}, {0x9f, "<9F>"},
        {0xa0, "\xa0"}, {0xc2, "\xc2"}, {0xe9, "\xe9"}, {0xff, "\xff"},
    };
    for (const auto& [byte, shown] : cases) {
        SCOPED_TRACE(static_cast<int>(byte));
        char form[kShownFormMax] = {};
        size_t n = shown_form(byte, form);
        EXPECT_EQ(std::string(form, n), shown);
    }
}

// No byte's shown form holds a byte that acts on a terminal, and a byte shown as itself is
// one that acts on none.
TEST(Console, NoShownFormHoldsAControl) {
    auto acts = [](uint8_t b) { return b < 0x20 || b == 0x7f || (b >= 0x80 && b <= 0x9f); };
    for (unsigned byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        char form[kShownFormMax] = {};
        size_t n = shown_form(static_cast<uint8_t>(byte), form);
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, kShownFormMax);
        for (size_t i = 0; i < n; ++i) EXPECT_FALSE(acts(static_cast<uint8_t>(form[i])));
        EXPECT_EQ(n == 1, !acts(static_cast<uint8_t>(byte)));
    }
}

// At a terminal the start command's controls are shown, also where stand-ins of each width
// make a field up to four times as wide and cross the output buffer's end (the test build has
// ASan); into a file its bytes go out exactly.
TEST(Console, ShownBytesAtATerminalAndExactIntoAFile) {
    const std::string command = "a\x1b]2;t\x07\x1b[21t\x9b\x7f\nb\xe9";
    std::string wide;
    std::string wide_shown;
    for (int i = 0; i < 80; ++i) {
        const char* const kinds[][2] = {{"\x9b", "<9B>"}, {"\x1b", "^["}, {"x", "x"}};
        wide += kinds[i % 3][0];
        wide_shown += kinds[i % 3][1];
    }
    auto prints = [&] {
        print_shown(command.data(), command.size());
        print_text("|");
        print_text(std::string(500, '.').c_str());
        print_shown(wide.data(), wide.size());
    };
    EXPECT_EQ(printed_at_a_terminal(prints),
              "a^[]2;t^G^[[21t<9B>^?^Jb\xe9|" + std::string(500, '.') + wide_shown);
    EXPECT_EQ(printed(prints),
              "a\x1b]2;t\x07\x1b[21t\x9b\x7f\r\nb\xe9|" + std::string(500, '.') + wide);
}

TEST(Console, NumbersInPlainDecimal) {
    EXPECT_EQ(printed([] {
                  for (int v : {0, -1, 1, 32767, -32768, 10, -100}) {
                      print_number(static_cast<int16_t>(v));
                      print_char(' ');
                  }
              }),
              "0 -1 1 32767 -32768 10 -100 ");
}

TEST(Console, LineFeedsBecomeCarriageReturnLineFeedAndNothingElseChanges) {
    EXPECT_EQ(printed([] {
                  print_text("a\nb\r\x1a\t\x1b[33m\xe9\n");
                  print_bytes("z\0\n", 3);
              }),
              std::string("a\r\nb\r\x1a\t\x1b[33m\xe9\r\nz\0\r\n", 19));
}

TEST(Console, LongOutputPassesThroughTheBufferWhole) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += (i % 7 == 0) ? '\n' : static_cast<char>('a' + i % 26);
    std::string expected;
    for (char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(printed([&] { print_text(text.c_str()); }), expected);
}

// A line feed on each side of the 512-byte output buffer's end: its carriage return and line
// feed go out whole, and nothing is written past the buffer (the test build has ASan).
TEST(Console, LineEndsAtTheEdgeOfTheOutputBuffer) {
    for (size_t before : {510u, 511u, 512u, 1023u}) {
        SCOPED_TRACE(before);
        const std::string text = std::string(before, 'a') + "\nb";
        int status = -1;
        EXPECT_EQ(printed([&] { print_text(text.c_str()); }, &status),
                  std::string(before, 'a') + "\r\nb");
        EXPECT_EQ(status, 0);
    }
}

// An operation that did its work goes on, whatever else its record holds.
TEST(Console, FailureThatDidNotFailDoesNothing) {
    int status = -1;
    EXPECT_EQ(printed(
                  [] {
                      report_file_error(Failure{});
                      report_file_error(Failure{false, Why::kDiskError, "QUR.CFG"});
                      report_file_error(Failure{false, Why::kMissing, ""});
                      print_text("still here");
                  },
                  &status),
              "still here");
    EXPECT_EQ(status, 0);
}

TEST(Console, FileErrorShowsTheMessageAndEndsWithStatusOne) {
    int status = -1;
    EXPECT_EQ(printed(
                  [] {
                      print_text("before ");
                      report_file_error(Failure{true, Why::kMissing, ""});
                      print_text("never");
                  },
                  &status),
              "before Error opening file! READ QURERROR.TXT!\r\n\r\n");
    EXPECT_EQ(status, 1);
}

// An operation's failure ends the program in the file error, with the failed file and why on
// standard error; one that did its work does nothing, and a failure that noted no file shows
// the message alone. In a directory with its own QURERROR.TXT, the line says no more.
TEST(Console, FailureEndsWithItsCauseLine) {
    struct Case {
        Failure failure;
        std::string out;
        std::string err;
        int status;
    };
    const std::string message = "Error opening file! READ QURERROR.TXT!\r\n\r\n";
    const Case cases[] = {
        {{false, Why::kReadOnly, "START.BAT"}, "still here", "", 0},
        {{true, Why::kReadOnly, "START.BAT"}, message, "qursetup: START.BAT: read-only\n", 1},
        {{true, Why::kOtherLinks, "qur.cfg"},
         message,
         "qursetup: qur.cfg: has other links, which are not followed here\n",
         1},
        {{true, Why::kDiskError, "."}, message, "qursetup: .: disk error\n", 1},
        {{true, Why::kDiskFull, ""}, message, "", 1},
    };
    char dir[] = "/tmp/qursetup-console-dir-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string help = std::string(dir) + "/QURERROR.TXT";
    close(open(help.c_str(), O_WRONLY | O_CREAT, 0644));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        int status = -1;
        std::string err;
        EXPECT_EQ(printed(
                      [&] {
                          if (chdir(dir) != 0) _exit(98);
                          report_file_error(c.failure);
                          print_text("still here");
                      },
                      &status, &err),
                  c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(status, c.status);
    }
    unlink(help.c_str());
    rmdir(dir);
}

}  // namespace
