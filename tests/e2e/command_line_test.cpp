// The command line: --version and --help answer on standard output and end with status 0,
// without reading standard input, clearing the screen or touching a file; any other argument
// is ignored. /? is --help on Windows (under Wine here) and DOS, and ignored elsewhere.
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

// Outside the console dialogue, the program's lines end as the host's own lines do.
const std::string kVersionLine =
    "qursetup " QURSETUP_VERSION " (Version 1.00L)" + program_line_end();

bool under_wine() {
    const char* exe = getenv("QURSETUP_EXE");
    return exe != nullptr && *exe != '\0';
}

// What the program is asked for, and whether it answers with the usage, the version or the
// menu (the arguments ignored).
enum class Answer { kUsage, kVersion, kMenu };
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    Answer answer;
};

// The usage: its first line, the menu's four choices, where QURERROR.TXT is and the exit
// statuses, told truly (choice 4 too ends in the file error without QUR.CFG), as lines of at
// most 79 columns with the host's own line ends and no control sequence.
void expect_usage(const std::string& out) {
    const std::string end = program_line_end();
    EXPECT_EQ(out.rfind("Usage: qursetup [--help | --version]" + end, 0), 0u) << out;
    std::string flat = out;
    for (size_t at; (at = flat.find(end)) != std::string::npos;) flat.replace(at, end.size(), " ");
    for (const char* part :
         {"  1  Change Config", "  2  Install", "  3  Uninstall", "  4  Quit", "current directory",
          "QURERROR.TXT",
          "Exit status: 1 after the file error, which any choice meets when QUR.CFG is missing "
          "(choice 4 too), and 0 after choice 4 or at the end of input otherwise."}) {
        EXPECT_NE(flat.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    size_t start = 0;
    for (size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        size_t text_end = lf + 1 - end.size();
        EXPECT_EQ(out.substr(text_end, end.size()), end) << "not the host's line end";
        EXPECT_EQ(out.find('\r', start), end.size() == 2 ? text_end : std::string::npos)
            << "a stray carriage return";
        EXPECT_LE(text_end - start, 79u) << out.substr(start, lf - start);
    }
    EXPECT_EQ(start, out.size()) << "the last line is not ended";
}

std::vector<ArgumentCase> argument_cases(bool answered);

class Arguments : public ScratchTest, public ::testing::WithParamInterface<ArgumentCase> {};
using Answered = Arguments;
using Ignored = Arguments;
using CommandLine = ScratchTest;

// In a node, with a script on standard input that would install: the shell behind the
// program passes on what is left of standard input, which must be all of it, and the
// node's files stay exactly as they were.
TEST_P(Answered, WithoutTouchingInputOrFiles) {
    const ArgumentCase& c = GetParam();
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    const std::string input = "2\n4\n";
    RunResult r = run_qursetup(dir_, input, Input::kPipe, Output::kPipe, 0,
                               "\"$0\" \"$@\"; echo \" status $?\"; cat", c.args);
    EXPECT_TRUE(r.exited);
    const std::string tail = " status 0\n" + input;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail)
        << "read input, or did not end with 0";
    std::string answer = r.out.substr(0, r.out.size() - tail.size());
    Files left;
    for (const std::string& name : names()) left[name] = get(name);
    EXPECT_EQ(left, kNode);
    if (c.answer == Answer::kVersion) {
        EXPECT_EQ(answer, kVersionLine);
    } else if (c.answer == Answer::kUsage) {
        expect_usage(answer);
    }
}

// The same arguments with the menu's own run: an argument that is ignored leaves the program
// as it is without one.
TEST_P(Ignored, LeaveTheMenuAsItIs) {
    const ArgumentCase& c = GetParam();
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    RunResult r = run_qursetup(dir_, "2\n4\n", Input::kPipe, Output::kPipe, 0, "", c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, menu_screen(reference::kNoticeNotInstalled) + kNormalColour +
                         menu_screen(reference::kNoticeNoCompanion) + kNormalColour);
    EXPECT_EQ(get("START.BAT"), reference::kOurStartScript);
}

std::vector<ArgumentCase> argument_cases(bool answered) {
    const std::vector<ArgumentCase> all = {
        {"Version", {"--version"}, Answer::kVersion},
        {"Help", {"--help"}, Answer::kUsage},
        {"HelpWithMore", {"--help", "--version", "x"}, Answer::kUsage},
        {"VersionWithMore", {"--version", "--help"}, Answer::kVersion},
        {"OtherOption", {"--verbose"}, Answer::kMenu},
        {"ShortHelp", {"-h"}, Answer::kMenu},
        {"HelpInCapitals", {"--HELP"}, Answer::kMenu},
        {"HelpWithValue", {"--help=all"}, Answer::kMenu},
        {"LongerThanAnyOption", {"--version" + std::string(40, 'x')}, Answer::kMenu},
        {"EmptyArgument", {""}, Answer::kMenu},
        {"HelpSecond", {"x", "--help"}, Answer::kMenu},
    };
    std::vector<ArgumentCase> some;
    for (const ArgumentCase& c : all) {
        if ((c.answer != Answer::kMenu) == answered) some.push_back(c);
    }
    return some;
}

std::string name_of(const ::testing::TestParamInfo<ArgumentCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Answered, ::testing::ValuesIn(argument_cases(true)), name_of);
INSTANTIATE_TEST_SUITE_P(CommandLine, Ignored, ::testing::ValuesIn(argument_cases(false)), name_of);

// Windows programs ask for help with /?; elsewhere it is an argument like any other.
TEST_F(CommandLine, SlashQuestionMarkIsHelpOnWindowsOnly) {
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    RunResult r = run_qursetup(dir_, "4\n", Input::kPipe, Output::kPipe, 0, "", {"/?"});
    EXPECT_EQ(r.status, 0);
    if (under_wine()) {
        expect_usage(r.out);
    } else {
        EXPECT_EQ(r.out, menu_screen(reference::kNoticeNotInstalled) + kNormalColour);
    }
}

}  // namespace
