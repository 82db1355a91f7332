// The Windows program's file calls in the order it makes them, as Wine's relay log shows every
// call the program makes into KERNEL32: each file that gets a name is written, then flushed
// to the disk, then named; QUR.CFG is written in place, cut to length and flushed; and the
// node's START.BAT gets its second name before the new script takes its place.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "reference.h"
#include "scenarios.h"
#include "tmux_pane.h"

namespace {

// One call of the program's own into KERNEL32: its name, its arguments as Wine prints them,
// and what it returned.
struct Call {
    std::string name;
    std::vector<std::string> args;
    std::string result;
};

// The call's arguments: a string argument as its text, any other as its hexadecimal value.
std::vector<std::string> parse_args(const std::string& text) {
    static const std::regex arg(R"re([0-9a-f]+(?: L?"((?:[^"\\]|\\.)*)")?)re");
    std::vector<std::string> args;
    for (std::sregex_iterator it(text.begin(), text.end(), arg), end; it != end; ++it) {
        args.push_back((*it)[1].matched ? (*it)[1].str() : it->str());
    }
    return args;
}

// The calls made from the program's own code (the image at 140000000), in order.
std::vector<Call> program_calls(const std::string& log) {
    static const std::regex call(R"(^[0-9a-f]+:Call KERNEL32\.(\w+)\((.*)\) ret=14[0-9a-f]+$)");
    static const std::regex ret(R"(^[0-9a-f]+:Ret  KERNEL32\.(\w+)\(.*\) retval=([0-9a-f]+) .*$)");
    std::vector<Call> calls;
    std::vector<size_t> open;  // calls still waiting for their return line
    std::istringstream lines(log);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, call)) {
            calls.push_back({m[1], parse_args(m[2]), ""});
            open.push_back(calls.size() - 1);
        } else if (std::regex_match(line, m, ret) && !open.empty() &&
                   calls[open.back()].name == m[1]) {
            calls[open.back()].result = m[2];
            open.pop_back();
        }
    }
    return calls;
}

// A handle as the low 32 bits of its hexadecimal value.
std::string low32(const std::string& hex) {
    return hex.size() > 8 ? hex.substr(hex.size() - 8) : std::string(8 - hex.size(), '0') + hex;
}

// What happened to one open file, by the index of each call in the log.
struct FileCalls {
    std::string name;
    std::vector<size_t> writes;
    std::vector<size_t> flushes;
    std::vector<size_t> cuts;
    size_t closed = 0;
};

// Every file the program opened for writing, each open in the order of the log.
std::vector<FileCalls> written_files(const std::vector<Call>& calls) {
    std::vector<FileCalls> files;
    std::map<std::string, size_t> by_handle;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        const std::string handle = c.args.empty() ? "" : low32(c.args[0]);
        auto at = by_handle.find(handle);
        if (c.name == "CreateFileA" && c.args.size() > 1 && c.args[1] == "40000000") {
            by_handle[low32(c.result)] = files.size();
            files.push_back({c.args[0], {}, {}, {}, 0});
        } else if (at == by_handle.end()) {
            continue;
        } else if (c.name == "WriteFile") {
            files[at->second].writes.push_back(i);
        } else if (c.name == "FlushFileBuffers") {
            files[at->second].flushes.push_back(i);
        } else if (c.name == "SetEndOfFile") {
            files[at->second].cuts.push_back(i);
        } else if (c.name == "CloseHandle") {
            files[at->second].closed = i;
            by_handle.erase(at);
        }
    }
    return files;
}

// The index of the first call of that name whose arguments begin as given; calls.size() if
// there is none.
size_t find_call(const std::vector<Call>& calls, const std::string& name,
                 const std::vector<std::string>& args) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name != name || calls[i].args.size() < args.size()) continue;
        if (std::equal(args.begin(), args.end(), calls[i].args.begin())) return i;
    }
    return calls.size();
}

constexpr unsigned long kReplace = 1;       // MOVEFILE_REPLACE_EXISTING
constexpr unsigned long kWriteThrough = 8;  // MOVEFILE_WRITE_THROUGH

class WineCalls : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (exe_.empty()) GTEST_SKIP() << "no Windows build configured (QURSETUP_WINE_EXE)";
    }
    // The program's calls in a run with that input.
    std::vector<Call> calls_of(const std::string& input) {
        put("IN.TXT", input);
        const std::string prefix =
            std::filesystem::path(exe_).parent_path().string() + "/wineprefix";
        const std::string command =
            "cd " + shell_quote(dir_) + " && env -u DISPLAY WINEPREFIX=" + shell_quote(prefix) +
            " WINEDEBUG=+relay WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' timeout "
            "60 " +
            shell_quote(wine_loader(exe_)) + " " + shell_quote(exe_) +
            " < IN.TXT > OUT.TXT 2> ../" + std::filesystem::path(dir_).filename().string() + ".log";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string log_path = dir_ + ".log";
        std::ifstream in(log_path, std::ios::binary);
        std::string log(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(log_path);
        std::filesystem::remove(path("IN.TXT"));
        std::filesystem::remove(path("OUT.TXT"));
        return program_calls(log);
    }
    const std::string exe_ = QURSETUP_WINE_EXE;
};

// Each file that is given a name is whole on the disk first: written, flushed, closed, then
// moved with its move written through.
TEST_F(WineCalls, EveryCopyIsFlushedBeforeItIsNamed) {
    for (const auto& [name, bytes] : kNode) put(name, bytes);
    std::vector<Call> calls = calls_of("2\n4\n");
    ASSERT_FALSE(calls.empty()) << "no relay log: the call log needs Wine's relay channel";
    size_t named = 0;
    for (const FileCalls& file : written_files(calls)) {
        if (file.name.find(".TMP") == std::string::npos) continue;
        SCOPED_TRACE(file.name);
        size_t move = find_call(calls, "MoveFileExA", {file.name});
        ASSERT_LT(move, calls.size()) << "never named";
        ASSERT_FALSE(file.writes.empty());
        ASSERT_FALSE(file.flushes.empty()) << "never flushed";
        EXPECT_LT(file.writes.back(), file.flushes.back());
        EXPECT_LT(file.flushes.back(), move);
        EXPECT_LT(file.closed, move);
        unsigned long flags = std::stoul(calls[move].args.at(2), nullptr, 16);
        EXPECT_EQ(flags & (kReplace | kWriteThrough), kReplace | kWriteThrough);
        ++named;
    }
    EXPECT_EQ(named, 2u) << "the master copy and the new START.BAT";
    // The node's own script has its second name before the new one takes START.BAT.
    size_t linked = find_call(calls, "CreateHardLinkA", {"OLDSTART.BAT", "START.BAT"});
    size_t replaced = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "MoveFileExA" && calls[i].args.size() > 1 &&
            calls[i].args[1] == "START.BAT") {
            replaced = i;
        }
    }
    ASSERT_LT(replaced, calls.size());
    EXPECT_LT(linked, replaced);
    EXPECT_EQ(get("START.BAT"), reference::kOurStartScript);
    EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript);
}

// QUR.CFG is written over in place, cut to its length, and flushed before it is closed.
TEST_F(WineCalls, SettingsAreWrittenInPlaceCutAndFlushed) {
    put("QUR.CFG", stored_form(Settings{}) + "old tail");
    std::vector<Call> calls = calls_of("1\nq\n4\n");
    std::vector<FileCalls> files = written_files(calls);
    ASSERT_EQ(files.size(), 1u);
    const FileCalls& cfg = files[0];
    EXPECT_EQ(cfg.name, "QUR.CFG");
    ASSERT_FALSE(cfg.writes.empty());
    ASSERT_FALSE(cfg.cuts.empty());
    ASSERT_FALSE(cfg.flushes.empty());
    EXPECT_LT(cfg.writes.back(), cfg.cuts.back());
    EXPECT_LT(cfg.cuts.back(), cfg.flushes.back());
    EXPECT_LT(cfg.flushes.back(), cfg.closed);
    EXPECT_EQ(find_call(calls, "DeleteFileA", {"QUR.CFG"}), calls.size());
    EXPECT_EQ(get("QUR.CFG"), stored_form(Settings{}));
}

// Uninstall puts each backup back with one replacing move, written through.
TEST_F(WineCalls, UninstallReplacesInOneStep) {
    for (const auto& [name, bytes] : kInstalled) put(name, bytes);
    std::vector<Call> calls = calls_of("3\n4\n");
    for (const auto& [backup, host_file] :
         {std::pair<std::string, std::string>{"QURPARTY.DAT", "3RDPARTY.DAT"},
          {"OLDSTART.BAT", "START.BAT"}}) {
        SCOPED_TRACE(backup);
        size_t move = find_call(calls, "MoveFileExA", {backup, host_file});
        ASSERT_LT(move, calls.size());
        unsigned long flags = std::stoul(calls[move].args.at(2), nullptr, 16);
        EXPECT_EQ(flags & (kReplace | kWriteThrough), kReplace | kWriteThrough);
        EXPECT_EQ(find_call(calls, "DeleteFileA", {host_file}), calls.size())
            << "deleted first: a crash in between would leave neither";
    }
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
}

}  // namespace
