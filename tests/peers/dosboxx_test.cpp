// The DOS program in DOSBox-X, a second DOS beside Debian's DOSBox: every scenario of the table
// that a DOS can make on a mounted folder, the read-only ones too, since DOSBox-X keeps the
// attribute. Its standard output is read from the session's console text, never through a
// redirection to a file: DOSBox-X now and then crashes at the end of a program whose output
// went to a file. A session that dies anyway is run again, and the retries are shown.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dosbox.h"
#include "dosboxx.h"
#include "fat_image.h"
#include "harness.h"
#include "scenarios.h"

namespace {

const std::string kProgram = QURSETUP_DOS_COM;
constexpr size_t kSessions = 4;  // run at once, each a Node process of its own

// The markers that the batch writes around each run, on the console.
std::string begin_mark(const std::string& folder) {
    return "QXBEGIN " + folder + "\r\n";
}
std::string end_mark(const std::string& folder) {
    return "QXEND " + folder + "\r\n";
}

// The text between "from" and the next "to" after it, or "(missing)" when either is not there.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    size_t start = text.find(from);
    if (start == std::string::npos) return "(missing " + from + ")";
    start += from.size();
    size_t end = text.find(to, start);
    if (end == std::string::npos) return "(missing " + to + ")";
    return text.substr(start, end - start);
}

// DOSBox-X hands its console text over as text: bytes above 127 do not come through.
std::string without_high_bytes(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 128) out += c;
    }
    return out;
}

// What the console gets from a scenario's run. Its output is the console here, so a run that
// ends at the end of input puts the colours back as it goes; a run that quits has put them
// back after reading its choice, and one that ends in the file error ends with its message.
std::string on_the_console(const Scenario& c) {
    std::string out = without_high_bytes(c.out);
    bool reset =
        out.size() >= kNormalColour.size() &&
        out.compare(out.size() - kNormalColour.size(), std::string::npos, kNormalColour) == 0;
    if (c.status == 0 && !reset) out += kNormalColour;
    return out;
}

// Whether the scenario can be made on a DOS drive: no full disk, and no entries but folders.
bool playable(const Scenario& c) {
    if (c.full_disk) return false;
    if (!c.not_in_dosbox.empty() && c.read_only.empty()) return false;
    for (const auto& [name, kind] : c.others) {
        if (kind != Entry::kDirectory) return false;
    }
    return true;
}

class DosboxX : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(have_dosboxx()) << "Node and the npm package emulators are needed";
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
    }
    // A session folder with the program and the read-only guard on its C:.
    std::string session(size_t n) {
        const std::string dir = path("X" + std::to_string(n));
        std::filesystem::create_directories(dir + "/C");
        std::filesystem::copy_file(kProgram, dir + "/C/QURSETUP.COM");
        std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/ROGUARD.COM",
                                   dir + "/C/ROGUARD.COM");
        return dir;
    }
};

struct Played {
    const Scenario* c;
    std::string folder;
    size_t session;
};

// The batch lines for one scenario in its folder: its folders made and its read-only files
// marked, the run between the markers, then its exit status and the attributes of the
// read-only files it leaves, all on the console.
std::string scenario_lines(const Scenario& c, const std::string& folder) {
    std::string lines = "cd \\" + folder + "\n";
    for (const auto& [name, kind] : c.others) lines += "md " + name + "\n";
    for (const std::string& name : c.read_only) lines += "attrib +r " + name + " > NUL\n";
    lines += "echo QXBEGIN " + folder + "\n";
    lines += "\\QURSETUP.COM < IN.TXT\necho QXEND " + folder + "\n";
    lines += "if errorlevel 2 echo QXRC2\nif errorlevel 1 if not errorlevel 2 echo QXRC1\n";
    lines += "if not errorlevel 1 echo QXRC0\n";
    for (const std::string& name : read_only_at_end(c)) lines += "attrib " + name + "\n";
    return lines + "echo QXNEXT\ncd \\\n";
}

// Every scenario that a DOS drive can hold, spread over a few sessions that run at once, each
// scenario in a folder of its own; each session is one DOSBox-X start.
TEST_F(DosboxX, ScenarioTable) {
    std::vector<std::string> dirs;
    std::vector<std::string> batches(kSessions, "@echo off\nROGUARD.COM > NUL\n");
    for (size_t n = 0; n < kSessions; ++n) dirs.push_back(session(n));
    std::vector<Played> played;
    for (const Scenario& c : scenarios()) {
        if (!playable(c)) continue;
        char folder[16];
        snprintf(folder, sizeof folder, "S%03zu", played.size());
        const size_t n = played.size() % kSessions;
        const std::string node = dirs[n] + "/C/" + folder;
        std::filesystem::create_directories(node);
        for (const auto& [name, bytes] : c.start) write_bytes(node + "/" + name, bytes);
        write_bytes(node + "/IN.TXT", c.input);
        batches[n] += scenario_lines(c, folder);
        played.push_back({&c, folder, n});
    }
    ASSERT_GT(played.size(), 60u);
    std::vector<DosboxxSession> runs(kSessions);
    std::vector<std::thread> threads;
    for (size_t n = 0; n < kSessions; ++n) {
        write_bytes(dirs[n] + "/C/RUN.BAT", dos_lines(batches[n]));
        threads.emplace_back([&, n] { runs[n] = run_dosboxx(dirs[n], 120); });
    }
    for (std::thread& t : threads) t.join();
    int retries = 0;
    for (size_t n = 0; n < kSessions; ++n) {
        ASSERT_TRUE(runs[n].ok) << "session " << n << " died " << runs[n].attempts
                                << " times; last:\n"
                                << runs[n].log;
        retries += runs[n].attempts - 1;
    }
    std::cout << "DOSBox-X: " << played.size() << " scenarios in " << kSessions << " sessions, "
              << retries << " session(s) retried after dying\n";
    RecordProperty("dosboxx_retries", retries);

    // Nothing is made outside the nodes' folders.
    const Files helpers = {
        {"QURSETUP.COM", read_bytes(kProgram)},
        {"ROGUARD.COM", read_bytes(std::string(DOS_HELPERS_DIR) + "/ROGUARD.COM")}};
    for (size_t n = 0; n < kSessions; ++n) {
        Files root = files_in(dirs[n] + "/BACK");
        root.erase("RUN.BAT");
        EXPECT_EQ(root, helpers) << "files outside the nodes' folders in session " << n;
    }
    for (const Played& p : played) {
        const Scenario& c = *p.c;
        SCOPED_TRACE(c.name);
        const std::string& output = runs[p.session].output;
        EXPECT_EQ(between(output, begin_mark(p.folder), end_mark(p.folder)), on_the_console(c));
        const std::string after = between(output, end_mark(p.folder), "QXNEXT\r\n");
        EXPECT_EQ(after.substr(0, 7), "QXRC" + std::to_string(c.status) + "\r\n") << "exit status";
        std::vector<std::string> folders;
        Files left = files_in(dirs[p.session] + "/BACK/" + p.folder, &folders);
        left.erase("IN.TXT");
        EXPECT_EQ(left, c.end);
        std::vector<std::string> directories;
        for (const auto& [name, kind] : c.others) directories.push_back(name);
        std::sort(folders.begin(), folders.end());
        EXPECT_EQ(folders, directories);
        // ATTRIB lists a file as "  A    R\tC:\S001\QUR.CFG": R before its path.
        for (const std::string& name : read_only_at_end(c)) {
            const std::string where = "C:\\" + p.folder + "\\" + name + "\r\n";
            size_t at = after.find(where);
            size_t line = after.rfind('\n', at == std::string::npos ? 0 : at);
            line = line == std::string::npos ? 0 : line + 1;
            EXPECT_TRUE(at != std::string::npos &&
                        after.substr(line, at - line).find('R') != std::string::npos)
                << name << " lost its read-only attribute:\n"
                << after;
        }
    }
}

// Every scenario with a read-only file, on a FAT floppy image that DOSBox-X mounts, with no
// guard: DOSBox-X's FAT driver writes a read-only file, so only the program's own rule makes
// each (QUR.CFG at a save, START.BAT at a reinstall, a list at uninstall) end as on a real DOS.
// The image is marked on this side and read back with mtools after the session.
TEST_F(DosboxX, ReadOnlyFilesOnAnImageWithoutTheGuard) {
    ASSERT_TRUE(have_fat_tools()) << "mtools and dosfstools are needed for this test";
    const std::string dir = session(0);
    std::string batch = "@echo off\nimgmount d D.IMG -t floppy > NUL\nd:\n";
    std::vector<std::string> read_only;
    std::vector<Played> played;
    for (const Scenario& c : scenarios()) {
        if (!playable(c) || c.read_only.empty()) continue;
        char folder[16];
        snprintf(folder, sizeof folder, "S%03zu", played.size());
        const std::string node = path("TREE/") + folder;
        std::filesystem::create_directories(node);
        for (const auto& [name, bytes] : c.start) write_bytes(node + "/" + name, bytes);
        for (const auto& [name, kind] : c.others)
            std::filesystem::create_directory(node + "/" + name);
        write_bytes(node + "/IN.TXT", c.input);
        for (const std::string& name : c.read_only) {
            read_only.push_back("::/" + std::string(folder) + "/" + name);
        }
        batch += "cd \\" + std::string(folder) + "\necho QXBEGIN " + folder +
                 "\nC:\\QURSETUP.COM < IN.TXT\necho QXEND " + folder +
                 "\nif errorlevel 1 echo QXRC1\nif not errorlevel 1 echo QXRC0\necho QXNEXT\n";
        played.push_back({&c, folder, 0});
    }
    ASSERT_GE(played.size(), 3u);
    const std::string image = dir + "/C/D.IMG";
    fat_make(image);
    fat_put(image, path("TREE"));
    fat_set_read_only(image, read_only);
    write_bytes(dir + "/C/RUN.BAT", dos_lines(batch + "c:\n"));
    DosboxxSession run = run_dosboxx(dir, 120);
    ASSERT_TRUE(run.ok) << run.log;
    const std::string back = dir + "/BACK/D.IMG";
    fat_get(back, path("BACK"));
    for (const Played& p : played) {
        const Scenario& c = *p.c;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(between(run.output, begin_mark(p.folder), end_mark(p.folder)), on_the_console(c));
        const std::string after = between(run.output, end_mark(p.folder), "QXNEXT\r\n");
        EXPECT_EQ(after, "QXRC" + std::to_string(c.status) + "\r\n") << "exit status";
        std::vector<std::string> folders;
        Files left = files_in(path("BACK/" + p.folder), &folders);
        left.erase("IN.TXT");
        EXPECT_EQ(left, c.end);
        for (const std::string& name : read_only_at_end(c)) {
            EXPECT_TRUE(fat_is_read_only(back, "::/" + p.folder + "/" + name))
                << name << " lost its read-only attribute";
        }
    }
}

// A session that never ends (the program waits at the console for keys that never come) is
// taken for dead, started again, and counted; the test above stops on one that dies each time.
TEST_F(DosboxX, DyingSessionIsRetriedAndCounted) {
    const std::string dir = session(0);
    write_bytes(dir + "/C/QUR.CFG", stored_form(Settings{}));
    write_bytes(dir + "/C/RUN.BAT", dos_lines("@echo off\nQURSETUP.COM\n"));
    DosboxxSession run = run_dosboxx(dir, 4, 2);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.attempts, 2);
    EXPECT_NE(run.log.find("session died"), std::string::npos) << run.log;

    write_bytes(dir + "/C/IN.TXT", "4\n");
    write_bytes(dir + "/C/RUN.BAT", dos_lines("@echo off\necho QXBEGIN\nQURSETUP.COM < IN.TXT\n"
                                              "echo QXEND\n"));
    run = run_dosboxx(dir, 30, 2);
    ASSERT_TRUE(run.ok) << run.log;
    EXPECT_EQ(run.attempts, 1);
    EXPECT_EQ(between(run.output, "QXBEGIN\r\n", "QXEND\r\n"), menu_screen() + kNormalColour);
}

// Ctrl-C at the console, while the program waits at the menu: DOSBox-X's console read calls
// int 23h at once, as DOS does, and the program ends there, before any Enter, with the colours
// put back after DOS's "^C". (Debian's DOSBox hands the Ctrl-C over with the line, at Enter.)
// DOSBox-X then also stops the batch file that ran the program, so its ERRORLEVEL cannot be
// read here; the test of Debian's DOSBox reads it.
TEST_F(DosboxX, CtrlCAtTheConsoleEndsAtOnce) {
    const std::string dir = session(0);
    write_bytes(dir + "/C/QUR.CFG", stored_form(Settings{}));
    write_bytes(dir + "/C/RUN.BAT", dos_lines("@echo off\necho QXBEGIN\nQURSETUP.COM\n"));
    // No Enter is typed: a Ctrl-C that waited for one would leave the session to its deadline.
    write_bytes(dir + "/KEYS.TXT", "wait (4) - Quit\npress 341+67\n");
    DosboxxSession run = run_dosboxx(dir, 20, 1);
    ASSERT_TRUE(run.ok) << run.log;
    EXPECT_NE(run.output.find("QXBEGIN\r\n" + menu_screen() + "^C\r\n" + kNormalColour),
              std::string::npos)
        << run.output;
}

}  // namespace
