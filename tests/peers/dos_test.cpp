// The DOS program QURSETUP.COM in DOSBox: the end-to-end scenario table, the screen as the
// video BIOS shows it, a session typed at the DOS console, and the whole node.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dosbox.h"
#include "file_stat.h"
#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

const std::string kProgram = QURSETUP_DOS_COM;

class Dos : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(have_dosbox()) << "dosbox is needed for this test";
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
        std::filesystem::copy_file(kProgram, path("QURSETUP.COM"));
    }
    // Runs the batch text in DOSBox; fails the test on a crash inside it.
    void run_batch(const std::string& lines, int seconds = 60) {
        put("RUN.BAT", dos_lines("@echo off\n" + lines));
        std::string log = run_dosbox(dir_, "RUN.BAT", seconds);
        EXPECT_EQ(log.find("Illegal"), std::string::npos) << log;
        EXPECT_EQ(log.find("Reboot requested"), std::string::npos) << log;
    }
    // The batch lines that run the program in the current DOS folder, as label n, with
    // standard input from IN.TXT and, with out, standard output to OUT.TXT; the exit status
    // goes to RC.TXT: rc0, rc1, or rc2 for any higher one. With args, the program gets them,
    // and with tag, OUT and RC are followed by it in the two names.
    static std::string program_run(int n, bool out, const std::string& args = "",
                                   const std::string& tag = "") {
        char label[8];
        snprintf(label, sizeof label, "%03d", n);
        const std::string rc = "RC" + tag + ".TXT";
        return "\\QURSETUP.COM" + args + " < IN.TXT" + (out ? " > OUT" + tag + ".TXT" : "") +
               "\nif errorlevel 2 goto H" + label + "\nif errorlevel 1 goto E" + label +
               "\necho rc0>" + rc + "\ngoto N" + label + "\n:H" + label + "\necho rc2>" + rc +
               "\ngoto N" + label + "\n:E" + label + "\necho rc1>" + rc + "\n:N" + label + "\n";
    }
};

// Every scenario that DOSBox can make, in one DOSBox start, each in a folder of its own.
TEST_F(Dos, ScenarioTable) {
    std::string batch;
    std::vector<std::pair<const Scenario*, std::string>> played;
    std::map<std::string, std::map<std::string, ino_t>> inodes;
    for (const Scenario& c : scenarios()) {
        if (!c.not_in_dosbox.empty()) continue;
        char folder[16];
        snprintf(folder, sizeof folder, "S%03zu", played.size());
        std::string dir = path(folder);
        std::filesystem::create_directory(dir);
        for (const auto& [name, bytes] : c.start) {
            write_bytes(dir + "/" + name, bytes);
            inodes[folder][name] = inode_of(dir + "/" + name);
        }
        for (const auto& [name, kind] : c.others) ASSERT_TRUE(make_entry(dir, name, kind)) << name;
        write_bytes(dir + "/IN.TXT", c.input);
        // Standard error goes to ERR.TXT through ERRTO: the command interpreter redirects
        // only standard input and output.
        batch += std::string("cd \\") + folder + "\n\\ERRTO.COM ERR.TXT " +
                 program_run(static_cast<int>(played.size()), true);
        played.emplace_back(&c, folder);
    }
    ASSERT_GT(played.size(), 50u);
    std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/ERRTO.COM", path("ERRTO.COM"));
    run_batch(batch + "cd \\\n", 120);
    for (const auto& [c, folder] : played) {
        SCOPED_TRACE(c->name);
        std::string dir = path(folder);
        EXPECT_EQ(read_bytes(dir + "/RC.TXT"), "rc" + std::to_string(c->status) + "\r\n")
            << "exit status";
        EXPECT_EQ(read_bytes(dir + "/OUT.TXT"), c->out);
        EXPECT_EQ(read_bytes(dir + "/ERR.TXT"), dos_err(c->err)) << "standard error";
        Files left;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name == "IN.TXT" || name == "OUT.TXT" || name == "RC.TXT" || name == "ERR.TXT") {
                continue;
            }
            if (c->others.count(name)) continue;
            left[name] = read_bytes(entry.path().string());
        }
        EXPECT_EQ(left, c->end);
        for (const auto& [name, kind] : c->others) {
            EXPECT_TRUE(entry_is(dir, name, kind)) << name << " is not as it was";
        }
        for (const auto& [from, to] : c->moved) {
            EXPECT_EQ(inode_of(dir + "/" + to), inodes[folder][from]) << to << " was not moved";
        }
    }
}

// The text screen as SCRDUMP wrote it.
struct Screen {
    int columns = 0;
    int rows = 0;
    int cursor_row = -1;  // zero-based
    int cursor_column = -1;
    std::string cells;  // character, attribute, row by row

    char ch(int row, int column) const {
        return cells[static_cast<size_t>(2 * (row * columns + column))];
    }
    int attribute(int row, int column) const {
        return static_cast<unsigned char>(
            cells[static_cast<size_t>(2 * (row * columns + column) + 1)]);
    }
    std::string text(int row) const {
        std::string line;
        for (int c = 0; c < columns; ++c) line += ch(row, c);
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
};

Screen read_screen(const std::string& file) {
    std::string bytes = read_bytes(file);
    Screen s;
    if (bytes.size() < 8 || bytes.compare(0, 4, "SCR1") != 0) return s;
    s.columns = static_cast<unsigned char>(bytes[4]);
    s.rows = static_cast<unsigned char>(bytes[5]);
    s.cursor_row = static_cast<unsigned char>(bytes[6]);
    s.cursor_column = static_cast<unsigned char>(bytes[7]);
    s.cells = bytes.substr(8);
    if (s.cells.size() != static_cast<size_t>(2 * s.columns * s.rows)) s.columns = 0;
    return s;
}

// DOSBox's console driver gives the SGR colours these attributes (no bold: 33 is brown).
constexpr int kBlue = 0x01;
constexpr int kGreen = 0x02;
constexpr int kYellow = 0x06;
constexpr int kNormal = 0x07;

class DosScreen : public Dos {
   protected:
    // Runs the program with standard input from a file and its output on the screen, then
    // dumps the screen.
    Screen run_on_screen(const std::string& input, const char* status = "rc0\r\n") {
        put("IN.TXT", input);
        std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/SCRDUMP.COM",
                                   path("SCRDUMP.COM"));
        run_batch(program_run(0, false) + "SCRDUMP.COM SCREEN.BIN\n");
        EXPECT_EQ(get("RC.TXT"), status);
        return read_screen(path("SCREEN.BIN"));
    }
};

TEST_F(DosScreen, MenuRowsColoursAndCursor) {
    put("QUR.CFG", stored_form(Settings{}));
    Screen s = run_on_screen("4\n");
    ASSERT_EQ(s.columns, 80);
    ASSERT_EQ(s.rows, 25);
    const std::vector<std::string>& rows = menu_rows();
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(s.text(r), r < 11 ? rows[static_cast<size_t>(r)] : "") << "row " << r + 1;
    }
    EXPECT_EQ(s.attribute(2, 16), kBlue);    // the title
    EXPECT_EQ(s.attribute(3, 21), kBlue);    // the version
    EXPECT_EQ(s.attribute(4, 22), kGreen);   // the notice
    EXPECT_EQ(s.attribute(6, 8), kBlue);     // a choice
    EXPECT_EQ(s.attribute(10, 8), kBlue);    // the prompt
    EXPECT_EQ(s.attribute(20, 0), kNormal);  // blanked in the start-up colour
    EXPECT_EQ(s.cursor_row, 10);             // row 11, behind the prompt
    EXPECT_EQ(s.cursor_column, 10);
}

// After a screen with text on its last row and the blink bit in the colour at the cursor
// (SCRPREP), every row is blanked, the last one too, in that colour without the blink bit.
TEST_F(DosScreen, BlanksEveryRowInTheStartUpColourWithoutBlink) {
    put("QUR.CFG", stored_form(Settings{}));
    put("IN.TXT", "4\n");
    for (const char* helper : {"SCRDUMP.COM", "SCRPREP.COM"}) {
        std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/" + helper, path(helper));
    }
    run_batch("SCRPREP.COM\n" + program_run(0, false) + "SCRDUMP.COM SCREEN.BIN\n");
    EXPECT_EQ(get("RC.TXT"), "rc0\r\n");
    Screen s = read_screen(path("SCREEN.BIN"));
    ASSERT_EQ(s.rows, 25);
    EXPECT_EQ(s.text(9), "        (4) - Quit");
    for (int r = 11; r < 25; ++r) {
        EXPECT_EQ(s.text(r), "") << "row " << r + 1;
        for (int column : {0, 5, 79}) {
            EXPECT_EQ(s.attribute(r, column), kNormal) << "row " << r + 1 << ", column " << column;
        }
    }
}

TEST_F(DosScreen, EditorValuesInColumn33) {
    Settings settings;
    settings.day_delay = -5;
    put("QUR.CFG", stored_form(settings));
    Screen s = run_on_screen("1\n");
    ASSERT_EQ(s.columns, 80);
    EXPECT_EQ(s.text(5), "        (D)ay Delay             -5");
    EXPECT_EQ(s.text(6), "        (I)GM Amount            4");
    EXPECT_EQ(s.text(7), "        (L)ord Startup Command  lord.exe /n%1");
    EXPECT_EQ(s.text(8), "        (R)andom Circulation    YES");
    EXPECT_EQ(s.text(9), "        (Q)uit");
    EXPECT_EQ(s.text(10), "Enter your choice:");
    for (int r = 5; r <= 8; ++r) {
        EXPECT_NE(s.ch(r, 32), ' ') << "row " << r + 1 << " has its value in column 33";
        EXPECT_EQ(s.ch(r, 31), ' ') << "row " << r + 1;
    }
    EXPECT_EQ(s.attribute(5, 9), kYellow);  // the D
    EXPECT_EQ(s.attribute(5, 10), kGreen);  // the rest of the label
    EXPECT_EQ(s.attribute(5, 32), kGreen);  // the value
    EXPECT_EQ(s.cursor_row, 10);
    EXPECT_EQ(s.cursor_column, 19);
}

TEST_F(DosScreen, FileErrorOnACleanedScreen) {
    Screen s = run_on_screen("4\n", "rc1\r\n");  // no QUR.CFG: the file error
    ASSERT_EQ(s.columns, 80);
    EXPECT_EQ(s.text(0), "Error opening file! READ QURERROR.TXT!");
    // Standard error is the console: the line that names the file shows under the message.
    EXPECT_EQ(s.text(2), "QURSETUP: QUR.CFG: no such file");
    for (int r = 3; r < 25; ++r) EXPECT_EQ(s.text(r), "") << "row " << r + 1;
    EXPECT_EQ(s.text(1), "");
    EXPECT_EQ(s.cursor_row, 3);  // the start of row 4
    EXPECT_EQ(s.cursor_column, 0);
}

// --version, --help and /? answer on standard output with ERRORLEVEL 0, and neither read the
// installing script on standard input nor clear the screen; another argument is ignored.
TEST_F(DosScreen, VersionAndHelpTouchNeitherInputNorScreen) {
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/SCRDUMP.COM", path("SCRDUMP.COM"));
    put("IN.TXT", "2\n4\n");
    run_batch("echo LEFT ON THE SCREEN\n" + program_run(0, true, " --version", "V") +
              program_run(1, true, " --help", "H") + program_run(2, true, " /?", "S") +
              "SCRDUMP.COM SCREEN.BIN\n" + program_run(3, true, " --verbose", "M"));
    EXPECT_EQ(get("OUTV.TXT"), "qursetup " QURSETUP_VERSION " (Version 1.00L)\r\n");
    const std::string usage = get("OUTH.TXT");
    EXPECT_EQ(usage.rfind("Usage: qursetup [--help | --version]\r\n", 0), 0u) << usage;
    EXPECT_NE(usage.find("  beside QURSETUP.COM, in the DOS .zip,\r\n"
                         "  %DOSDIR%\\DOC\\QURSETUP\\QURERROR.TXT from the FreeDOS package.\r\n"),
              std::string::npos)
        << usage;
    EXPECT_EQ(get("OUTS.TXT"), usage);
    for (const char* tag : {"V", "H", "S", "M"}) {
        EXPECT_EQ(get(std::string("RC") + tag + ".TXT"), "rc0\r\n") << tag;
    }
    Screen s = read_screen(path("SCREEN.BIN"));
    bool kept = false;
    for (int r = 0; r < s.rows; ++r) kept = kept || s.text(r) == "LEFT ON THE SCREEN";
    EXPECT_TRUE(kept) << "the screen was cleared";
    // Only the last run, with an argument it ignores, read the script and installed.
    EXPECT_EQ(get("OUTM.TXT"), menu_screen(reference::kNoticeNotInstalled) + kNormalColour +
                                   menu_screen(reference::kNoticeNoCompanion) + kNormalColour);
    EXPECT_EQ(get("START.BAT"), reference::kOurStartScript);
    EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript);
}

// A whole session typed at the DOS console: keys put into the BIOS keyboard buffer, read by
// DOS as if typed. The buffer holds 15 keys, so the session is typed in few lines: what is
// left of a line serves the next key or number read.
TEST_F(Dos, SessionTypedAtTheConsole) {
    put("QUR.CFG", stored_form(Settings{}));
    put("3RDPARTY.DAT", kModuleList);
    put("START.BAT", kHostStartScript);
    std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/KEYS.COM", path("KEYS.COM"));
    // The menu's 1, then the editor's D 5, I 7 and L; the line X; R, Q, and then install and
    // quit at the menu.
    // (DOSBox makes the file of a redirection even when the IF before it is false.)
    run_batch(
        "KEYS.COM 1d5i7l^X^rq2^4^\nif not errorlevel 1 goto TYPED\necho lost>LOST.TXT\n"
        ":TYPED\n\\QURSETUP.COM > OUT.TXT\n");
    EXPECT_FALSE(has("LOST.TXT")) << "the keys did not fit the keyboard buffer";
    Settings s0;  // as loaded, then after D 5, I 7, L X and R
    Settings s1 = s0;
    s1.day_delay = 5;
    Settings s2 = s1;
    s2.igm_amount = 7;
    Settings s3 = s2;
    s3.start_command = "X";
    s3.command_tail = "rd.exe /n%1";  // what lay behind the shorter new text
    Settings typed = s3;
    typed.random_circulation = 0;
    const std::string before = menu_screen(reference::kNoticeNotInstalled) + kNormalColour;
    const std::string after = menu_screen(reference::kNoticeNoCompanion) + kNormalColour;
    EXPECT_EQ(get("OUT.TXT"), before + screen(s0) + kDayDelayPrompt + screen(s1) +
                                  kIgmAmountPrompt + screen(s2) + kStartCommandPrompt + screen(s3) +
                                  screen(typed) + before + after);
    EXPECT_EQ(get("QUR.CFG"), stored_form(typed));
    EXPECT_EQ(get("START.BAT"), reference::kOurStartScript);
    EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript);
    EXPECT_EQ(get("QURPARTY.DAT"), kModuleList);
}

// The demo node, as run.sh gives it to a sysop: choice 2 shows the installed state, and a
// node started with CALL START.BAT 1 then runs the stand-in companion and the node's script.
TEST_F(DosScreen, DemoNodeRunsWholeAfterInstall) {
    for (const auto& entry : std::filesystem::directory_iterator(DEMO_NODE_DIR)) {
        std::filesystem::copy_file(entry.path(), path(entry.path().filename().string()));
    }
    std::filesystem::copy_file(std::string(DEMO_NODE_DIR) + "/../../docs/QURERROR.TXT",
                               path("QURERROR.TXT"));
    std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/SCRDUMP.COM", path("SCRDUMP.COM"));
    put("IN.TXT", "2\n4\n");
    run_batch(program_run(0, true) + "cls\ncall START.BAT 1\nSCRDUMP.COM SCREEN.BIN\n");
    EXPECT_EQ(get("RC.TXT"), "rc0\r\n");
    const std::string out = get("OUT.TXT");
    EXPECT_NE(out.find(reference::kNoticeNotInstalled), std::string::npos);
    EXPECT_NE(out.find(reference::kNoticeInstalled), std::string::npos) << out;
    Screen s = read_screen(path("SCREEN.BIN"));
    ASSERT_EQ(s.columns, 80);
    EXPECT_EQ(s.text(0), "qurboot.exe (the demo stand-in): started for node 1");
    EXPECT_EQ(s.text(1), "Node 1: the door game would start here (lord.exe 1)");
}

// The demo node's qurboot.exe is what examples/qurboot.asm assembles to.
TEST_F(Dos, DemoCompanionIsBuiltFromItsSource) {
    const std::string source = std::string(DEMO_NODE_DIR) + "/../qurboot.asm";
    ASSERT_EQ(std::system(("nasm -f bin -o " + path("QURBOOT.BIN") + " " + source).c_str()), 0);
    EXPECT_TRUE(get("QURBOOT.BIN") == read_bytes(std::string(DEMO_NODE_DIR) + "/qurboot.exe"))
        << "assemble examples/qurboot.asm into examples/demo-node/qurboot.exe again";
}

// Keys typed at the DOS console (KEYS.COM: ^ Enter, ~ Ctrl-Z, ! Ctrl-C) for the program with
// its output on the screen; then a line of the batch file, which must show in the start-up
// colour, and the screen dumped. The exit status goes to RC.TXT: rc0, rc130 or other.
class DosConsole : public DosScreen {
   protected:
    Screen type_at_console(const std::string& keys) {
        put("QUR.CFG", stored_form(Settings{}));
        for (const char* helper : {"KEYS.COM", "SCRDUMP.COM"}) {
            std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/" + helper, path(helper));
        }
        run_batch(
            "KEYS.COM " + keys +
                "\n\\QURSETUP.COM\nif errorlevel 131 goto OTHER\nif errorlevel 130 goto INT\n"
                "if errorlevel 1 goto OTHER\necho rc0>RC.TXT\ngoto DONE\n:INT\necho rc130>RC.TXT\n"
                "goto DONE\n:OTHER\necho other>RC.TXT\n:DONE\necho AFTER THE PROGRAM\n"
                "SCRDUMP.COM SCREEN.BIN\n",
            30);  // a program left waiting for keys is stopped then
        return read_screen(path("SCREEN.BIN"));
    }
    // The attribute of the row that the batch file wrote after the program, or -1.
    static int attribute_after(const Screen& s) {
        for (int r = 0; r < s.rows; ++r) {
            if (s.text(r) == "AFTER THE PROGRAM") return s.attribute(r, 0);
        }
        return -1;
    }
};

// A way to end the program at the menu, typed at the console, and the status it ends with.
struct ConsoleEnd {
    const char* name;
    const char* keys;
    const char* rc;
};

// Ctrl-Z and Enter end the input: the program ends as at choice 4. Ctrl-C ends it too,
// instead of being a bad choice after which the menu waits for the next one. Either way the
// colours are back for what follows.
const ConsoleEnd kConsoleEnds[] = {
    {"EndOfInput", "~^", "rc0\r\n"},
    {"CtrlC", "!^", "rc130\r\n"},
};

class DosConsoleEnds : public DosConsole, public ::testing::WithParamInterface<ConsoleEnd> {};

TEST_P(DosConsoleEnds, AtTheMenuPutsTheColoursBack) {
    Screen s = type_at_console(GetParam().keys);
    EXPECT_EQ(get("RC.TXT"), GetParam().rc);
    ASSERT_EQ(s.columns, 80);
    EXPECT_EQ(s.text(2), "                Rotamond (Quarvelle)");
    EXPECT_EQ(attribute_after(s), kNormal);
}

INSTANTIATE_TEST_SUITE_P(Keys, DosConsoleEnds, ::testing::ValuesIn(kConsoleEnds),
                         [](const auto& p) { return std::string(p.param.name); });

// Ctrl-C in the middle of an answer, in the settings editor, ends it all the same, and
// saves nothing.
TEST_F(DosConsole, CtrlCInTheEditorSavesNothing) {
    Screen s = type_at_console("1^d^5!^q^");
    EXPECT_EQ(get("RC.TXT"), "rc130\r\n");
    EXPECT_EQ(attribute_after(s), kNormal);
    EXPECT_EQ(get("QUR.CFG"), stored_form(Settings{}));
}

// The node as DOS runs it: install, a node's start-up, uninstall, and its start-up again.
TEST_F(Dos, WholeNodeInstallsAndUninstalls) {
    const std::string own = "@echo off\r\necho original %1>ORIG.LOG\r\n";
    put("QUR.CFG", stored_form(Settings{}));
    put("3RDPARTY.DAT", kModuleList);
    put("START.BAT", own);
    put("LSS3.BAT", "@echo off\r\necho called %1>LSS.LOG\r\n");
    put("qurboot.exe", stub_companion());
    put("IN.TXT", "2\n4\n");
    put("UN.TXT", "3\n4\n");
    run_batch(
        "\\QURSETUP.COM < IN.TXT > NUL\ncall START.BAT 3\n"
        "if not exist ORIG.LOG goto RAN\necho own script ran>WRONG.TXT\n:RAN\n"
        "\\QURSETUP.COM < UN.TXT > NUL\ncall START.BAT 3\n");
    EXPECT_EQ(get("QURBOOT.LOG"), " 3");  // the companion got the node number
    EXPECT_EQ(get("LSS.LOG"), "called 3\r\n");
    EXPECT_FALSE(has("WRONG.TXT")) << "the installed node ran its own script";
    EXPECT_EQ(get("ORIG.LOG"), "original 3\r\n");  // after uninstall, its own script again
    EXPECT_EQ(get("START.BAT"), own);
    EXPECT_EQ(get("3RDPARTY.DAT"), kModuleList);
    EXPECT_FALSE(has("OLDSTART.BAT"));
    EXPECT_FALSE(has("QURPARTY.DAT"));
}

}  // namespace
