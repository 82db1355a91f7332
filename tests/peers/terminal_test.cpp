// The program at a real terminal: what a sysop sees in an 80 by 25 tmux pane.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "scenarios.h"
#include "tmux_pane.h"

namespace {

constexpr int kBlue = 34;
constexpr int kGreen = 32;
constexpr int kYellow = 33;
constexpr int kMagenta = 35;

// The editor's value column is 33, counted from 1.
std::string setting_row(const std::string& label, const std::string& value) {
    std::string row = "        " + label;
    row.resize(32, ' ');
    return row + value;
}

std::vector<std::string> editor_rows(const std::string& delay, const std::string& amount,
                                     const std::string& command, const std::string& random) {
    return {"",
            "",
            "",
            "",
            "",
            setting_row("(D)ay Delay", delay),
            setting_row("(I)GM Amount", amount),
            setting_row("(L)ord Startup Command", command),
            setting_row("(R)andom Circulation", random),
            "        (Q)uit",
            "Enter your choice:"};
}

// Rows from the top as given, and nothing below them.
std::vector<std::string> screen_of(std::vector<std::string> top) {
    top.resize(25);
    return top;
}

// Every printed character of the row has the colour.
void expect_row_colour(TmuxPane& pane, int row, int fg) {
    const auto cells = pane.cells();
    for (const Cell& cell : cells[static_cast<size_t>(row)]) {
        if (cell.ch == ' ') continue;
        EXPECT_EQ(cell.fg, fg) << "row " << row + 1 << " '" << cell.ch << "'";
    }
}

const std::string kProgram = QURSETUP_PATH;

// The Windows program under Wine as a shell command, or empty without a Windows build.
std::string wine_command() {
    const std::string exe = QURSETUP_WINE_EXE;
    if (exe.empty()) return "";
    const std::string prefix = std::filesystem::path(exe).parent_path().string() + "/wineprefix";
    return "env -u DISPLAY WINEPREFIX=" + shell_quote(prefix) +
           " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' " +
           shell_quote(wine_loader(exe)) + " " + shell_quote(exe);
}

class Terminal : public ScratchTest {
   protected:
    // Something on the screen before the program starts, which its first clearing removes.
    // The shell keeps the program's exit status, since tmux may be slow to see the end.
    // Waits for the file to hold something; false when it stays empty for 10 seconds.
    bool wait_for_file(const std::string& name, std::string& bytes) {
        return poll_until([&] { return !(bytes = get(name)).empty(); });
    }
    std::string started(const std::string& redirect = "") {
        return "printf 'OLD SCREEN\\n'; " + shell_quote(kProgram) + redirect +
               "; echo $? > .exit-status";
    }
    // Waits for the program to end; its exit status, or -1 when it does not end in time.
    int exit_status(TmuxPane& pane) {
        std::string status;
        pane.wait_until([&] { return !(status = get(".exit-status")).empty(); });
        return status.empty() ? -1 : std::stoi(status);
    }
    void settings() {
        put("QUR.CFG", stored_form(Settings{}));
    }  // day 3, IGM 4, YES
};

TEST_F(Terminal, MenuOnAClearedScreen) {
    settings();
    TmuxPane pane(dir_, started());
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    EXPECT_EQ(pane.rows(), screen_of(menu_rows()));
    EXPECT_EQ(pane.cursor(), std::make_pair(10, 10));  // behind the prompt
    for (int row : {2, 3, 6, 7, 8, 9, 10}) expect_row_colour(pane, row, kBlue);
    expect_row_colour(pane, 4, kGreen);
}

TEST_F(Terminal, EditorRedrawsAndReturnsToTheMenu) {
    settings();
    TmuxPane pane(dir_, started());
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("1");
    ASSERT_TRUE(pane.wait_for_row(10, "Enter your choice:"));
    EXPECT_EQ(pane.rows(), screen_of(editor_rows("3", "4", "lord.exe /n%1", "YES")));
    EXPECT_EQ(pane.cursor(), std::make_pair(19, 10));
    auto cells = pane.cells();
    for (int row = 5; row <= 9; ++row) {
        for (int col = 0; col < 80; ++col) {
            const Cell& cell = cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
            if (cell.ch == ' ') continue;
            EXPECT_EQ(cell.fg, col == 9 ? kYellow : kGreen) << "row " << row + 1 << " col " << col;
        }
    }
    expect_row_colour(pane, 10, kGreen);

    pane.type("r");  // the whole screen again, with the change and no trace of the typed key
    ASSERT_TRUE(pane.wait_until(
        [&] { return pane.rows() == screen_of(editor_rows("3", "4", "lord.exe /n%1", "NO")); }));
    pane.type("q");
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    EXPECT_EQ(pane.rows(), screen_of(menu_rows()));
}

TEST_F(Terminal, EveryPromptShowsBeforeTheProgramWaits) {
    settings();
    TmuxPane pane(dir_, started());
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("1");
    ASSERT_TRUE(pane.wait_for_row(10, "Enter your choice:"));
    pane.type("d");
    ASSERT_TRUE(pane.wait_for_row(11, "Enter new value:"));
    EXPECT_EQ(pane.cursor(), std::make_pair(17, 11));
    pane.type("-5");
    ASSERT_TRUE(pane.wait_for_row(5, setting_row("(D)ay Delay", "-5")));
    pane.type("i");
    ASSERT_TRUE(pane.wait_for_row(11, "Enter new value (1-9):"));
    pane.type("12");
    ASSERT_TRUE(pane.wait_for_row(6, setting_row("(I)GM Amount", "9")));
    pane.type("l");
    ASSERT_TRUE(pane.wait_for_row(
        11, "Enter the command for starting Lord (check LSS%1.BAT; %1=nodenum):"));
    EXPECT_EQ(pane.cursor(), std::make_pair(0, 12));  // the command goes on the row below
    pane.type("start.exe %1");
    ASSERT_TRUE(pane.wait_until(
        [&] { return pane.rows() == screen_of(editor_rows("-5", "9", "start.exe %1", "YES")); }));
    pane.type("q");
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("4");
    ASSERT_EQ(exit_status(pane), 0);
    Settings saved;
    saved.day_delay = -5;
    saved.igm_amount = 9;
    saved.start_command = "start.exe %1";
    EXPECT_EQ(get("QUR.CFG"), stored_form(saved));
}

// A start command from the file that would set the title, ask for it to be typed back, and
// forge a row of its own under the editor's: the terminal is shown each control byte as a
// stand-in, the rows stay the editor's, and the file keeps the bytes exactly.
TEST_F(Terminal, ControlsInTheStartCommandAreShownNotObeyed) {
    Settings s;
    s.start_command = "a\x1b]2;t\x07\x1b[21t\x9b\x7f\x08\nb";
    put("QUR.CFG", stored_form(s));
    TmuxPane pane(dir_, started());
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("1");
    ASSERT_TRUE(pane.wait_for_row(10, "Enter your choice:"));
    EXPECT_EQ(pane.rows(), screen_of(editor_rows("3", "4", "a^[]2;t^G^[[21t<9B>^?^H^Jb", "YES")));
    EXPECT_EQ(pane.cursor(), std::make_pair(19, 10));
    pane.type("q");
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("4");
    ASSERT_EQ(exit_status(pane), 0);
    EXPECT_EQ(get("QUR.CFG"), stored_form(s));
}

TEST_F(Terminal, QuitEndsWithStatusZeroAndLeavesTheMenu) {
    settings();
    TmuxPane pane(dir_, started());
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("4");
    ASSERT_EQ(exit_status(pane), 0);
    std::vector<std::string> expected = menu_rows();
    expected[10] = "        > 4";
    EXPECT_EQ(pane.rows(), screen_of(expected));
}

TEST_F(Terminal, FileErrorOnAClearedScreen) {
    TmuxPane pane(dir_, started());
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("4");
    ASSERT_EQ(exit_status(pane), 1);  // the file error's status
    // Standard error is the terminal too: the line that names the file shows under it.
    EXPECT_EQ(pane.rows(), screen_of({"Error opening file! READ QURERROR.TXT!", "",
                                      "qursetup: QUR.CFG: no such file"}));
    EXPECT_EQ(pane.cursor(), std::make_pair(0, 3));
}

TEST_F(Terminal, OutputToAFileStillClearsTheScreen) {
    settings();
    TmuxPane pane(dir_, started(" > out.txt"));
    const std::vector<std::string> blank(25);
    // Waiting at its first read, the program has written its first pass to the file.
    ASSERT_TRUE(pane.wait_until([&] { return get("out.txt") == menu_screen(); }));
    EXPECT_EQ(pane.rows(), blank);  // OLD SCREEN is gone
    pane.type("abc", false);        // the terminal echoes it while the program waits
    ASSERT_TRUE(pane.wait_for_row(0, "abc"));
    pane.type("");  // Enter: no number, so the next pass clears the screen again
    ASSERT_TRUE(pane.wait_until([&] { return pane.rows() == blank; }));
    pane.type("4");
    ASSERT_EQ(exit_status(pane), 0);
    // The file holds exactly what was printed, and nothing of the clearing.
    EXPECT_EQ(get("out.txt"), menu_screen() + kNormalColour + menu_screen() + kNormalColour);
}

// How the program leaves the terminal: colours back to normal and its last row ended, so that
// what the shell prints next stands at the start of a row in the normal colour.
class TerminalLeft : public Terminal {
   protected:
    // The row and colour of the text AFTER, which the shell prints once the program is gone.
    void expect_after_on_a_row_of_its_own(TmuxPane& pane, int row) {
        ASSERT_TRUE(pane.wait_until([&] {
            return pane.rows()[static_cast<size_t>(row)] == "AFTER";
        })) << ::testing::PrintToString(pane.rows());
        const auto cells = pane.cells();
        EXPECT_EQ(cells[static_cast<size_t>(row)][0].fg, 39) << "AFTER is not in the normal colour";
    }
    // The program run so that its process id is in .pid, for send() to signal it. The shell's
    // own report of a program ended by a signal ("Terminated") goes to /dev/null, and with it
    // the program's standard error, which these runs leave empty.
    static std::string with_pid(const std::string& program) {
        return "{ sh -c 'echo $$ > .pid; exec \"$0\"' " + shell_quote(program) + "; } 2>/dev/null";
    }
    void send(int sig) {
        std::string pid;
        ASSERT_TRUE(wait_for_file(".pid", pid));
        ASSERT_EQ(kill(std::stoi(pid), sig), 0);
    }
    // Each run of a table starts without the files that the last one left.
    void forget_the_last_run() {
        std::filesystem::remove(path(".pid"));
        std::filesystem::remove(path(".exit-status"));
    }
    // Menu, editor, L: the prompt on row 12 and the line read waiting on row 13.
    bool at_the_start_command_prompt(TmuxPane& pane) {
        if (!pane.wait_for_row(10, "        >")) return false;
        pane.type("1");
        if (!pane.wait_for_row(10, "Enter your choice:")) return false;
        pane.type("l");
        return pane.wait_for_row(
                   11, "Enter the command for starting Lord (check LSS%1.BAT; %1=nodenum):") &&
               pane.cursor() == std::make_pair(0, 12);
    }
};

TEST_F(TerminalLeft, CtrlCAtTheMenu) {
    settings();
    // The shell outlives the interrupted program (its trap does nothing) and prints AFTER.
    TmuxPane pane(dir_, "trap : INT; " + shell_quote(kProgram) + "; printf AFTER");
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.key("C-c");
    expect_after_on_a_row_of_its_own(pane, 11);
}

TEST_F(TerminalLeft, EndOfInputInTheEditor) {
    settings();
    put("IN.TXT", "1\n");  // the editor shows its green screen, then the input ends
    TmuxPane pane(dir_, shell_quote(kProgram) + " < IN.TXT; printf AFTER");
    expect_after_on_a_row_of_its_own(pane, 11);
}

// The input ends at the menu's number read, where the screen is blue.
TEST_F(TerminalLeft, EndOfInputAtTheMenu) {
    settings();
    put("IN.TXT", "");
    TmuxPane pane(dir_, shell_quote(kProgram) + " < IN.TXT; printf AFTER");
    expect_after_on_a_row_of_its_own(pane, 11);
}

// The terminal gets the reset; standard output, here a file, gets exactly the screens' bytes.
TEST_F(TerminalLeft, StandardOutputKeepsItsBytes) {
    settings();
    put("IN.TXT", "1\n");
    TmuxPane pane(dir_, shell_quote(kProgram) + " < IN.TXT > OUT.TXT; printf AFTER");
    ASSERT_TRUE(pane.wait_until([&] { return pane.rows()[0] == "AFTER"; }))
        << ::testing::PrintToString(pane.rows());
    EXPECT_EQ(get("OUT.TXT"), menu_screen() + kNormalColour + screen(Settings{}));
}

// Signals that another process sends the program: it puts the terminal back, then ends as the
// signal ends a program.
TEST_F(TerminalLeft, ToldToEndAtTheMenu) {
    settings();
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        forget_the_last_run();
        TmuxPane pane(dir_, with_pid(kProgram) + "; echo $? > .exit-status; printf AFTER");
        ASSERT_TRUE(pane.wait_for_row(10, "        >"));
        send(sig);
        expect_after_on_a_row_of_its_own(pane, 11);  // the prompt's row ended, no blank row
        EXPECT_EQ(exit_status(pane), 128 + sig);
    }
}

// The start command's prompt ends its row, and the line read waits below it: a signal there
// puts the colours back and adds no blank row.
TEST_F(TerminalLeft, SignalWhileTheRowIsClosed) {
    settings();
    TmuxPane pane(dir_, with_pid(kProgram) + "; printf AFTER");
    ASSERT_TRUE(at_the_start_command_prompt(pane));
    send(SIGTERM);
    expect_after_on_a_row_of_its_own(pane, 12);
}

// Ctrl-C at the start command's line read: the terminal echoes "^C" on the row the read waits
// on, behind whatever was typed, and that row is ended before the shell prints again.
TEST_F(TerminalLeft, CtrlCAtTheStartCommandPrompt) {
    settings();
    for (const std::string typed : {"", "start.exe"}) {
        SCOPED_TRACE("typed '" + typed + "'");
        forget_the_last_run();
        TmuxPane pane(dir_, "trap : INT; " + shell_quote(kProgram) +
                                "; echo $? > .exit-status; printf AFTER");
        ASSERT_TRUE(at_the_start_command_prompt(pane));
        pane.type(typed, false);
        ASSERT_TRUE(pane.wait_for_row(12, typed));
        pane.key("C-c");
        expect_after_on_a_row_of_its_own(pane, 13);
        EXPECT_EQ(pane.rows()[12], typed + "^C");
        EXPECT_EQ(exit_status(pane), 128 + SIGINT);
    }
}

// A signal that the shell started the program to ignore stays ignored: the program goes on
// and quits with status 0. Ctrl-C comes from the keyboard, as a sysop's would.
TEST_F(TerminalLeft, IgnoredSignalsStayIgnored) {
    settings();
    for (const char* name : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(name);
        forget_the_last_run();
        TmuxPane pane(dir_, std::string("trap '' ") + name + "; " + with_pid(kProgram) +
                                "; echo $? > .exit-status");
        ASSERT_TRUE(pane.wait_for_row(10, "        >"));
        if (std::string(name) == "INT") {
            pane.key("C-c");
            ASSERT_TRUE(pane.wait_for_row(10, "        > ^C"));
        } else {
            send(std::string(name) == "TERM" ? SIGTERM : SIGHUP);
        }
        pane.type("4");
        EXPECT_EQ(exit_status(pane), 0);
    }
}

// Standard output is a terminal, but not the controlling one (the program started in one pane
// writes to another): the screens go to the other terminal, and at the end of input the
// program's own terminal, which only the clearing reached, gets no reset and no row end. The
// colour its shell set stays.
TEST_F(TerminalLeft, StandardOutputIsAnotherTerminal) {
    settings();
    TmuxPane other(dir_, "tty > OTHER.TTY; exec sleep 600", "other");
    std::string tty;
    ASSERT_TRUE(other.wait_until([&] { return !(tty = get("OTHER.TTY")).empty(); }));
    tty.erase(tty.find_last_not_of('\n') + 1);
    TmuxPane pane(dir_, "printf '\\033[35m'; " + shell_quote(kProgram) + " > " + shell_quote(tty) +
                            "; echo $? > .exit-status; printf AFTER");
    ASSERT_TRUE(other.wait_for_row(10, "        >"));
    EXPECT_EQ(other.rows(), screen_of(menu_rows()));
    pane.key("C-d");  // the end of input at the menu's read: the program puts the terminal back
    ASSERT_EQ(exit_status(pane), 0);
    ASSERT_TRUE(pane.wait_for_row(0, "AFTER")) << ::testing::PrintToString(pane.rows());
    EXPECT_EQ(pane.rows(), screen_of({"AFTER"}));
    EXPECT_EQ(pane.cells()[0][0].fg, kMagenta);
    EXPECT_EQ(other.rows(), screen_of(menu_rows()));
    EXPECT_EQ(other.cursor(), std::make_pair(10, 10));
}

// The Windows program under Wine, whose console Wine shows in the pane: at the end of input
// it gives the console its start-up attributes back.
TEST_F(TerminalLeft, WindowsProgramAtTheEndOfInput) {
    const std::string wine = wine_command();
    if (wine.empty()) GTEST_SKIP() << "no Windows build configured (QURSETUP_WINE_EXE)";
    settings();
    put("IN.TXT", "1\n");
    TmuxPane pane(dir_, wine + " < IN.TXT; printf AFTER");
    expect_after_on_a_row_of_its_own(pane, 11);
}

// Ctrl-C at the Windows program's menu: its handler puts the console back and lets the
// program end; a handler that kept Ctrl-C to itself would leave the program reading on, and
// without one the console keeps the menu's colour and open row.
TEST_F(TerminalLeft, WindowsProgramCtrlCAtTheMenu) {
    const std::string wine = wine_command();
    if (wine.empty()) GTEST_SKIP() << "no Windows build configured (QURSETUP_WINE_EXE)";
    settings();
    TmuxPane pane(dir_, "trap : INT; " + wine + "; printf AFTER");
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.key("C-c");
    expect_after_on_a_row_of_its_own(pane, 11);
}

// Standard output to a file: the console gets the clearing and nothing of the restore.
TEST_F(TerminalLeft, WindowsProgramWithStandardOutputToAFile) {
    const std::string wine = wine_command();
    if (wine.empty()) GTEST_SKIP() << "no Windows build configured (QURSETUP_WINE_EXE)";
    settings();
    put("IN.TXT", "1\n");
    TmuxPane pane(dir_, wine + " < IN.TXT > OUT.TXT; printf AFTER");
    ASSERT_TRUE(pane.wait_until([&] { return pane.rows() == screen_of({"AFTER"}); }))
        << ::testing::PrintToString(pane.rows());
    EXPECT_EQ(pane.cursor(), std::make_pair(5, 0));
    EXPECT_EQ(get("OUT.TXT"), menu_screen() + kNormalColour + screen(Settings{}));
}

// The Windows program's clearing blanks the whole console: back from the editor, the menu
// stands exactly as it did at the start, with nothing of the editor's longer rows left.
TEST_F(Terminal, WindowsProgramClearsEveryRow) {
    const std::string wine = wine_command();
    if (wine.empty()) GTEST_SKIP() << "no Windows build configured (QURSETUP_WINE_EXE)";
    settings();
    TmuxPane pane(dir_, wine);
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    const std::vector<std::string> menu = pane.rows();
    pane.type("1");
    ASSERT_TRUE(pane.wait_for_row(10, "Enter your choice:"));
    pane.type("q");
    EXPECT_TRUE(pane.wait_until([&] { return pane.rows() == menu; }))
        << ::testing::PrintToString(pane.rows());
}

// The Windows program at Wine's console, which processes its output: the start command's
// controls are shown as the native program shows them. (Wine's console sets its own tab
// stops, so the row is taken from its label on.)
TEST_F(Terminal, WindowsProgramShowsTheStartCommandsControls) {
    const std::string wine = wine_command();
    if (wine.empty()) GTEST_SKIP() << "no Windows build configured (QURSETUP_WINE_EXE)";
    Settings s;
    s.start_command = "a\x1b]2;t\x07\x1b[21t\x9b\x7f\x08\nb";
    put("QUR.CFG", stored_form(s));
    TmuxPane pane(dir_, wine);
    ASSERT_TRUE(pane.wait_for_row(10, "        >"));
    pane.type("1");
    ASSERT_TRUE(pane.wait_for_row(10, "Enter your choice:"));
    const std::vector<std::string> rows = pane.rows();
    EXPECT_TRUE(rows[7].starts_with("        (L)ord Startup Command ")) << rows[7];
    EXPECT_TRUE(rows[7].ends_with(" a^[]2;t^G^[[21t<9B>^?^H^Jb")) << rows[7];
    EXPECT_TRUE(rows[8].starts_with("        (R)andom Circulation ")) << rows[8];
    EXPECT_EQ(rows[9], "        (Q)uit");
}

}  // namespace
