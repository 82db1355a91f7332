// The main menu end to end: what reaches standard output, how the program ends, and what it
// leaves in the directory.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

// The menu's own fixture: a fresh directory for each test.
using Menu = ScratchTest;

// Without QUR.CFG the first choice that is read ends the program, whatever it is, with the
// file error's exit status.
class MissingSettings : public ScratchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingSettings, FirstChoiceEndsWithFileError) {
    RunResult r = run(std::string(GetParam()) + "\n4\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              menu_screen(reference::kNoticeNoSettings) + kNormalColour + file_error_screen());
    EXPECT_TRUE(names().empty());
}

INSTANTIATE_TEST_SUITE_P(Choices, MissingSettings,
                         ::testing::Values("4", "1", "2", "3", "0", "-1", "32767"));

TEST_F(Menu, UnreadChoiceLoadsNothing) {
    RunResult r = run("abc\n");
    EXPECT_EQ(r.status, 0);
    const std::string menu = menu_screen(reference::kNoticeNoSettings);
    EXPECT_EQ(r.out, menu + kNormalColour + menu);
}

TEST_F(Menu, DirectoryNamedLikeSettingsIsNoFile) {
    ASSERT_EQ(mkdir(path("QUR.CFG").c_str(), 0755), 0);
    RunResult r = run("4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              menu_screen(reference::kNoticeNoSettings) + kNormalColour + file_error_screen());
}

// Settings files that load without a report and are left exactly as they were.
struct SettingsFile {
    const char* name;
    const char* file_name;
    std::string bytes;
};

const SettingsFile kSettingsFiles[] = {
    {"Regular", "QUR.CFG", stored_form(Settings{})},
    {"LowerCaseName", "qur.cfg", stored_form(Settings{})},
    {"MixedCaseName", "Qur.Cfg", stored_form(Settings{})},
    {"Empty", "QUR.CFG", ""},
    {"Short", "QUR.CFG", "\x01\x02\x03"},
    {"Long", "QUR.CFG", stored_form(Settings{}) + std::string(300, 'x')},
    {"CtrlZAndCarriageReturns", "QUR.CFG", std::string("\r\x1a\r\r\n\x1a", 6)},
};

void PrintTo(const SettingsFile& f, std::ostream* os) {
    *os << f.name;
}

class SettingsFiles : public ScratchTest, public ::testing::WithParamInterface<SettingsFile> {};

TEST_P(SettingsFiles, LoadAndStayUnchanged) {
    const SettingsFile& f = GetParam();
    put(f.file_name, f.bytes);
    RunResult r = run("0\n5\n4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, passes(3, End::kQuit));
    EXPECT_EQ(get(f.file_name), f.bytes);
    EXPECT_EQ(names(), std::vector<std::string>{f.file_name});
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsFiles, ::testing::ValuesIn(kSettingsFiles),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Menu, ReadOnlySettingsStillLoad) {
    put("QUR.CFG", stored_form(Settings{}));
    ASSERT_EQ(chmod(path("QUR.CFG").c_str(), 0444), 0);
    RunResult r = run("0\n4\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, passes(2, End::kQuit));
}

// Standard output that is no terminal: a file gets the same bytes as a pipe, and output that
// cannot be written costs nothing but the output.
TEST_F(Menu, OutputToFileIsByteForByteTheScreen) {
    put("QUR.CFG", stored_form(Settings{}));
    RunResult piped = run("0 5\n4\n");
    RunResult filed = run("0 5\n4\n", Input::kPipe, Output::kFile);
    EXPECT_EQ(filed.status, 0);
    EXPECT_EQ(filed.out, passes(3, End::kQuit));
    EXPECT_EQ(filed.out, piped.out);
}

class LostOutput : public ScratchTest, public ::testing::WithParamInterface<Output> {};

// Output that cannot be written costs the output and nothing else: every way out still ends
// with its own status, and the settings are still saved.
TEST_P(LostOutput, EndsNormallyAndStillSaves) {
    const std::string cfg = stored_form(Settings{});
    for (const char* input : {"0\n", "1\n", "", "4\n"}) {
        put("QUR.CFG", cfg);
        RunResult r = run(input, Input::kPipe, GetParam());
        EXPECT_TRUE(r.exited) << input;
        EXPECT_EQ(r.status, 0) << input;
        EXPECT_EQ(get("QUR.CFG"), cfg) << input;
    }
    Settings changed;
    changed.day_delay = 5;
    RunResult saved = run("1\nd\n5\nq\n4\n", Input::kPipe, GetParam());
    EXPECT_EQ(saved.status, 0);
    EXPECT_EQ(get("QUR.CFG"), stored_form(changed));
    // The file error, reached without QUR.CFG, ends with its status all the same.
    std::filesystem::remove(path("QUR.CFG"));
    RunResult error = run("4\n", Input::kPipe, GetParam());
    EXPECT_TRUE(error.exited);
    EXPECT_EQ(error.status, 1);
    EXPECT_TRUE(names().empty());
}

INSTANTIATE_TEST_SUITE_P(Outputs, LostOutput,
                         ::testing::Values(Output::kDevFull, Output::kClosedPipe),
                         [](const auto& p) {
                             return std::string(p.param == Output::kDevFull ? "DevFull"
                                                                            : "ClosedPipe");
                         });

}  // namespace
