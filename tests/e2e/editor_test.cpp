// The settings editor end to end: its screen, its commands, and what it saves.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

// The editor's own fixture: a fresh directory for each test.
using Editor = ScratchTest;

const std::string kMenuPass = menu_screen() + kNormalColour;

// Settings outside their ranges are shown as stored and saved as they were.
TEST_F(Editor, LoadedValuesShownAsStored) {
    for (auto [igm, random] : {std::pair{0, 0}, {15, 2}, {-3, 256}}) {
        Settings s;
        s.igm_amount = static_cast<int16_t>(igm);
        s.random_circulation = static_cast<int16_t>(random);
        s.day_delay = -32768;
        put("QUR.CFG", stored_form(s));
        RunResult r = run("1\nq\n4\n");
        EXPECT_EQ(r.out, kMenuPass + screen(s) + kMenuPass);
        EXPECT_EQ(get("QUR.CFG"), stored_form(s));
    }
}

TEST_F(Editor, CommandWithoutZeroByteShowsItsEightyBytes) {
    Settings s;
    s.start_command = std::string(40, 'a') + std::string(40, 'b');
    put("QUR.CFG", stored_form(s) + "after the record");
    RunResult r = run("1\nq\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(s) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(s));  // the bytes after the record are gone
}

TEST_F(Editor, QuitWithoutChangeRewritesTheRecordByteForByte) {
    Settings s;
    s.day_delay = 2570;                  // stored as two pairs 13 10
    s.carried_4 = 0x0A0D;                // a lone 13 and a 10
    s.command_tail = "\x1a\r\r\n tail";  // carried behind the zero
    put("qur.cfg", stored_form(s));
    ASSERT_EQ(chmod(path("qur.cfg").c_str(), 0640), 0);
    RunResult r = run("1\nq\n1\nq\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(s) + kMenuPass + screen(s) + kMenuPass);
    EXPECT_EQ(names(), std::vector<std::string>{"qur.cfg"});
    EXPECT_EQ(get("qur.cfg"), stored_form(s));
    struct stat st;
    ASSERT_EQ(stat(path("qur.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Editor, SavedSettingsReachTheNextPass) {
    // A day delay of 13 or 26 comes back after the save, with every change saved beside it.
    put("QUR.CFG", stored_form(kBase));
    Settings s = kBase;
    s.day_delay = 26;
    s.igm_amount = 2;
    Settings t = s;
    t.day_delay = 13;
    RunResult r = run("1\nd\n26\ni\n2\nq\n1\nd\n13\nq\n1\nq\n4\n");
    Settings d26 = kBase;
    d26.day_delay = 26;
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kDayDelayPrompt + screen(d26) + kIgmAmountPrompt +
                         screen(s) + kMenuPass + screen(s) + kDayDelayPrompt + screen(t) +
                         kMenuPass + screen(t) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(t));
}

TEST_F(Editor, SeveralCommandsOnOneLine) {
    put("QUR.CFG", stored_form(kBase));
    Settings off = kBase;
    off.random_circulation = 0;
    RunResult r = run("1\n  r x  q  \n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + screen(off) + screen(off) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(off));
}

TEST_F(Editor, OneAndQOnTheMenuLine) {
    Settings s;
    s.day_delay = 7;
    put("QUR.CFG", stored_form(s) + "extra");
    RunResult r = run("1q\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(s) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(s));  // Q saved
}

TEST_F(Editor, LineAfterLIsTheNextLineNotTheRestOfItsOwn) {
    put("QUR.CFG", stored_form(kBase));
    Settings typed = kBase;
    typed.start_command = "next line";
    typed.command_tail = "n%1";
    Settings toggled = typed;
    toggled.random_circulation = 0;
    // The r after the l is a command of its own, read after the line.
    RunResult r = run("1\nlr\nnext line\nq\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kStartCommandPrompt + screen(typed) +
                         screen(toggled) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(toggled));
}

TEST_F(Editor, EmptyLineAfterLEmptiesTheCommand) {
    put("QUR.CFG", stored_form(kBase));
    Settings empty = kBase;
    empty.start_command = "";
    empty.command_tail = "ord.exe /n%1";  // the old text behind the new zero byte
    RunResult r = run("1\nl\n\nq\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kStartCommandPrompt + screen(empty) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(empty));
}

TEST_F(Editor, LongLineAfterLKeeps79Characters) {
    put("QUR.CFG", stored_form(kBase));
    std::string line;
    for (int i = 0; i < 2000; ++i) line.push_back(static_cast<char>('A' + i % 26));
    Settings cut = kBase;
    cut.start_command = line.substr(0, 79);
    RunResult r = run("1\nl\n" + line + "\nq\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kStartCommandPrompt + screen(cut) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(cut));
    EXPECT_EQ(get("QUR.CFG").size(), 94u);
}

// The input ends inside the editor: the program ends, saves nothing, and exits 0.
TEST_F(Editor, EndOfInputInsideTheEditorSavesNothing) {
    struct Case {
        std::string input;
        std::string after_screen;
    };
    const Case cases[] = {
        {"1\n", ""},
        {"1\nd\n", kDayDelayPrompt},
        {"1\ni\n\n\n", kIgmAmountPrompt},
        {"1\nd\n-", kDayDelayPrompt},
        {"1\nr\x1aq\n4\n", ""},  // Ctrl-Z ends the input before the q
    };
    const std::string cfg = stored_form(kBase) + "long";
    for (const Case& c : cases) {
        put("QUR.CFG", cfg);
        RunResult r = run(c.input);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        std::string expected = kMenuPass + screen(kBase) + c.after_screen;
        if (c.input.find('r') != std::string::npos) {
            Settings off = kBase;
            off.random_circulation = 0;
            expected += screen(off);
        }
        EXPECT_EQ(r.out, expected) << c.input;
        EXPECT_EQ(get("QUR.CFG"), cfg) << c.input;
    }
}

TEST_F(Editor, EndOfInputAtTheLineLeavesTheCommand) {
    put("QUR.CFG", stored_form(kBase));
    RunResult r = run("1\nl\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kStartCommandPrompt + screen(kBase));
    EXPECT_EQ(get("QUR.CFG"), stored_form(kBase));
}

TEST_F(Editor, ReadOnlySettingsOnQuitEndWithFileError) {
    const std::string cfg = stored_form(kBase);
    put("QUR.CFG", cfg);
    ASSERT_EQ(chmod(path("QUR.CFG").c_str(), 0444), 0);
    Settings changed = kBase;
    changed.day_delay = 99;
    RunResult r = run("1\nd\n99\nq\n4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              kMenuPass + screen(kBase) + kDayDelayPrompt + screen(changed) + file_error_screen());
    EXPECT_EQ(get("QUR.CFG"), cfg);
}

TEST_F(Editor, SettingsThatVanishedAreCreatedAnewOnQuit) {
    put("qur.cfg", stored_form(kBase));
    ASSERT_EQ(chmod(path("qur.cfg").c_str(), 0600), 0);
    mode_t old_mask = umask(022);
    Session session(dir_);
    umask(old_mask);
    session.send("1\n");
    ASSERT_TRUE(session.wait_for(kChoicePrompt));
    ASSERT_EQ(unlink(path("qur.cfg").c_str()), 0);
    session.send("d\n8\nq\n4\n");
    RunResult r = session.end();
    EXPECT_EQ(r.status, 0);
    Settings saved = kBase;
    saved.day_delay = 8;
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kDayDelayPrompt + screen(saved) + kMenuPass);
    EXPECT_EQ(names(), std::vector<std::string>{"QUR.CFG"});
    EXPECT_EQ(get("QUR.CFG"), stored_form(saved));
    struct stat st;
    ASSERT_EQ(stat(path("QUR.CFG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Root in root's own directory stays root, and a QUR.CFG that it makes anew takes the
// directory's owner and group, as every file with nothing to stand in for does: under sudo
// the board's group can still read and save it. (In another user's directory root works as
// that user, whose files are the user's anyway.)
TEST_F(Editor, AsRootSettingsMadeAnewTakeTheDirectorysOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (getenv("QURSETUP_EXE") != nullptr) GTEST_SKIP() << "Windows files have no such owner";
    constexpr gid_t kBoardGroup = 1112;
    ASSERT_EQ(chown(dir_.c_str(), 0, kBoardGroup), 0);
    put("QUR.CFG", stored_form(kBase));
    Session session(dir_);
    session.send("1\n");
    ASSERT_TRUE(session.wait_for(kChoicePrompt));
    ASSERT_EQ(unlink(path("QUR.CFG").c_str()), 0);
    session.send("q\n4\n");
    RunResult r = session.end();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("QUR.CFG"), stored_form(kBase));
    struct stat st;
    ASSERT_EQ(stat(path("QUR.CFG").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, kBoardGroup);
}

}  // namespace

namespace {

// A short QUR.CFG fills the record from its start; the rest is what the loop's record held:
// zeros on the first load, the earlier load's bytes later in the same run.
TEST_F(Editor, ShortFirstLoadLeavesZeros) {
    put("QUR.CFG", "\x01\x02\x03");
    Settings zero;
    zero.carried_1 = 0x0201;
    zero.carried_2 = 0x0003;
    zero.carried_3 = 0;
    zero.day_delay = 0;
    zero.carried_4 = 0;
    zero.igm_amount = 0;
    zero.random_circulation = 0;
    zero.start_command = "";
    RunResult r = run("1\nq\n4\n");
    EXPECT_EQ(r.out, kMenuPass + screen(zero) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(zero));
}

TEST_F(Editor, ShortLaterLoadKeepsTheEarlierBytes) {
    put("QUR.CFG", stored_form(kBase));
    Session session(dir_);
    session.send("0\n");
    ASSERT_TRUE(session.wait_for(kMenuPass + menu_screen()));
    put("QUR.CFG", std::string("\x09\x00\x00\x00\x00\x00\x2a", 7));
    session.send("1\nq\n4\n");
    RunResult r = session.end();
    Settings mixed = kBase;
    mixed.carried_1 = 9;
    mixed.carried_2 = 0;
    mixed.carried_3 = 0;
    mixed.day_delay = static_cast<int16_t>((kBase.day_delay & 0xFF00) | 0x2a);
    EXPECT_EQ(r.out, kMenuPass + kMenuPass + screen(mixed) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(mixed));
}

// The startup command's prompt is on the screen before the program waits for the line, also
// when standard output is no terminal and collects what is printed.
TEST_F(Editor, CommandPromptIsShownBeforeTheLineIsRead) {
    put("QUR.CFG", stored_form(kBase));
    Session session(dir_);
    session.send("1\nl\n");
    ASSERT_TRUE(session.wait_for(kStartCommandPrompt)) << "the prompt never came";
    session.send("door.exe %1\nq\n4\n");
    RunResult r = session.end();
    Settings typed = kBase;
    typed.start_command = "door.exe %1";
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kStartCommandPrompt + screen(typed) + kMenuPass);
}

// A hidden QUR.CFG (its DOS attributes kept as a file server and Wine keep them) is saved in
// place and stays hidden.
TEST_F(Editor, HiddenSettingsAreSavedAndStayHidden) {
    put("QUR.CFG", stored_form(kBase));
    if (setxattr(path("QUR.CFG").c_str(), "user.DOSATTRIB", "0x2", 4, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    RunResult r = run("1\nd\n8\nq\n4\n");
    Settings saved = kBase;
    saved.day_delay = 8;
    EXPECT_EQ(r.out, kMenuPass + screen(kBase) + kDayDelayPrompt + screen(saved) + kMenuPass);
    EXPECT_EQ(get("QUR.CFG"), stored_form(saved));
    char value[16] = {};
    ssize_t n = getxattr(path("QUR.CFG").c_str(), "user.DOSATTRIB", value, sizeof value);
    ASSERT_GT(n, 0) << "the attributes are gone";
    EXPECT_NE(strtoul(value, nullptr, 16) & 0x2, 0u) << "no longer hidden: " << value;
}

}  // namespace
