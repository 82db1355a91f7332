// The DOS program in DOSBox under DOSFAULT.COM, a resident shim that logs every DOS call and
// can fail the N-th call of one function: the DOS fault sweep (for every N, the node ends as
// it was or as it should, never with a lost or partial file, and a failed write or commit is
// reported), the order of the copy's calls, a copy cut off midway, and the program started
// with the high half of ESP set.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox.h"
#include "harness.h"
#include "reference.h"
#include "scenarios.h"
#include "sweep_invariants.h"

namespace {

const std::string kProgram = QURSETUP_DOS_COM;
const std::string kFileError = reference::kFileErrorScreen;
using reference::kOurStartScript;

// One DOS call as DOSFAULT logged it.
struct Call {
    unsigned ax = 0, bx = 0, cx = 0, dx = 0, ax_out = 0, flags = 0;
    std::string name, new_name;  // "-" when the call names no file
    unsigned function() const {
        return ax >> 8;
    }
    bool failed() const {
        return (flags & 1) != 0;
    }
};

struct Log {
    bool fired = false;
    std::vector<Call> calls;  // the program's own, from its start to its end
    // The calls of the programs that started it (ERRTO), by function, which the shim counts
    // as well.
    std::map<unsigned, unsigned> before;
};

bool counted(const Call& c);

// The log as DOSFAULT D wrote it, cut to the calls of the program: after the last start
// (4Bh) before it, and up to its end (4Ch).
Log read_log(const std::string& file) {
    std::istringstream in(read_bytes(file));
    Log log;
    std::string first;
    in >> first;
    log.fired = first == "F0001";
    bool started = false;
    Call c;
    while (in >> std::hex >> c.ax >> c.bx >> c.cx >> c.dx >> c.ax_out >> c.flags >> c.name >>
           c.new_name) {
        if (c.function() == 0x4B) {
            // What ran so far started the program: ERRTO, which puts standard error in a file.
            for (const Call& earlier : log.calls)
                log.before[earlier.function()] += counted(earlier);
            log.calls.clear();
            started = true;
            continue;
        }
        if (!started) continue;
        if (c.function() == 0x4C) break;
        log.calls.push_back(c);
    }
    return log;
}

// A call that works on a handle counts for the shim only on a file's (5 and above); delete
// (41h) and attributes (43h) take a name, and always count.
bool counted(const Call& c) {
    unsigned f = c.function();
    bool on_handle = (f >= 0x3E && f <= 0x44 && f != 0x41 && f != 0x43) || f == 0x68;
    return !on_handle || c.bx >= 5;
}

// How the shim makes a call go wrong.
enum Mode { kFail = 1, kEnd = 2, kNothingWritten = 3 };

struct Fault {
    unsigned function;
    unsigned nth;
    Mode mode;
    unsigned error;
};

// The DOS error each function fails with: the one that DOS gives for a bad disk or a refusal.
unsigned error_for(unsigned function) {
    switch (function) {
        case 0x3F:
            return 0x1E;  // read fault
        case 0x40:
            return 0x1D;  // write fault
        case 0x42:
            return 0x19;  // seek error
        case 0x68:
            return 0x1F;  // general failure
        case 0x3E:
        case 0x44:
            return 0x06;  // invalid handle
        default:
            return 0x05;  // access denied
    }
}

class DosFault : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(have_dosbox()) << "dosbox is needed for this test";
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
        std::filesystem::copy_file(kProgram, path("QURSETUP.COM"));
        for (const char* helper : {"DOSFAULT.COM", "ESPHIGH.COM", "ERRTO.COM"}) {
            std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/" + helper, path(helper));
        }
        ours_ = {"QURSETUP.COM", "DOSFAULT.COM", "ESPHIGH.COM", "ERRTO.COM", "RUN.BAT"};
    }
    // A folder of the node's files, the input, and the batch lines that run the program there
    // under the fault, with the shim's log, output, standard error (through ERRTO: the
    // command interpreter redirects only input and output) and exit status in that folder.
    std::string add_case(const std::string& folder, const Files& start, const std::string& input,
                         const Fault& fault) {
        std::filesystem::create_directory(path(folder));
        for (const auto& [name, bytes] : start) write_bytes(path(folder + "/" + name), bytes);
        write_bytes(path(folder + "/IN.TXT"), input);
        ours_.insert(folder);
        char arm[64];
        snprintf(arm, sizeof arm, "\\DOSFAULT.COM A %X %X %X %X\n", fault.function, fault.nth,
                 static_cast<unsigned>(fault.mode), fault.error);
        return "cd \\" + folder + "\n" + arm +
               "\\ERRTO.COM ERR.TXT \\QURSETUP.COM < IN.TXT > OUT.TXT\nif errorlevel 99 goto X" +
               folder + "\nif errorlevel 1 goto E" + folder + "\necho rc0>RC.TXT\ngoto N" + folder +
               "\n:X" + folder + "\necho rc99>RC.TXT\ngoto N" + folder + "\n:E" + folder +
               "\necho rc1>RC.TXT\n:N" + folder + "\n\\DOSFAULT.COM D LOG.TXT\n";
    }
    void run_batch(const std::string& lines) {
        write_bytes(path("RUN.BAT"), dos_lines("@echo off\nDOSFAULT.COM I\n" + lines + "cd \\\n"));
        std::string log = run_dosbox(dir_, "RUN.BAT", 240);
        EXPECT_EQ(log.find("Illegal"), std::string::npos) << log;
        EXPECT_EQ(log.find("Reboot requested"), std::string::npos) << log;
    }
    // Nothing is made outside the nodes' folders, a temporary file least of all.
    void expect_nothing_outside() {
        for (const std::string& name : names()) {
            EXPECT_TRUE(ours_.count(name)) << "made outside the node's folder: " << name;
        }
    }
    std::set<std::string> ours_;
};

// An operation of the program on a node: its files, its input, the files it leaves.
struct Operation {
    const char* name;
    Files start;
    std::string input;
    Files expected;
};

const std::string kList = kModuleList;

// Built on first use: kNode and kInstalled are globals of the harness, which need not be
// built yet while this file's globals are.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"FirstInstall", kNode, "2\n4\n", kInstalled},
        {"SaveConfig", kNode, "1\nd\n-9\nq\n4\n",
         [] {
             Settings s;
             s.day_delay = -9;
             return with(kNode, {{"QUR.CFG", stored_form(s)}});
         }()},
        {"UninstallAfterInstall", kInstalled, "3\n4\n", kNode},
    };
    return all;
}

// The program's temporary file: QURnnnnn.TMP.
bool temporary_name(const std::string& name) {
    if (name.size() != 12 || name.compare(0, 3, "QUR") != 0 || name.compare(8, 4, ".TMP") != 0) {
        return false;
    }
    return std::all_of(name.begin() + 3, name.begin() + 8,
                       [](char ch) { return ch >= '0' && ch <= '9'; });
}

using sweep::file_of;

// The files that a run adds beside the node's: its input, output, standard error, status and
// the shim's log.
const char* const kRunFiles[] = {"IN.TXT", "OUT.TXT", "ERR.TXT", "RC.TXT", "LOG.TXT"};

Files node_files(Files files) {
    for (const char* name : kRunFiles) files.erase(name);
    return files;
}

// The call that the fault made fail, by the names it was given or, for a call on a handle,
// the name that the handle was opened or made under; and the reasons that fit its error.
sweep::FaultedCall faulted_call(const Fault& fault, const Log& log) {
    sweep::FaultedCall faulted;
    std::map<unsigned, std::string> handles;
    unsigned seen = log.before.count(fault.function) ? log.before.at(fault.function) : 0;
    for (const Call& c : log.calls) {
        unsigned f = c.function();
        bool opens = f == 0x3C || f == 0x3D || f == 0x5B;
        if (opens && !c.failed()) handles[c.ax_out] = c.name;
        if (f != fault.function || !counted(c) || ++seen != fault.nth) continue;
        bool on_handle = (f >= 0x3E && f <= 0x44 && f != 0x41 && f != 0x43) || f == 0x68;
        if (on_handle && handles.count(c.bx)) faulted.names.insert(handles[c.bx]);
        for (const std::string* name : {&c.name, &c.new_name}) {
            if (!on_handle && *name != "-") faulted.names.insert(*name);
        }
        break;
    }
    if (fault.mode == kNothingWritten) {
        faulted.reasons = {"disk full"};
    } else if (fault.error == 0x05) {
        faulted.reasons = {"permission denied", "read-only", "is a directory"};
    } else {
        faulted.reasons = {"refused", "disk error"};
    }
    return faulted;
}

// What must hold after every run with a fault.
void check_invariants(const Operation& op, const Fault& fault, const Log& log, const Files& files,
                      const std::string& out, const std::string& err, const std::string& rc) {
    // Cut off, it ends where it stands; otherwise the file error ends it with status 1.
    const bool reported = out.find(kFileError) != std::string::npos;
    EXPECT_EQ(rc, fault.mode == kEnd ? "rc99\r\n" : reported ? "rc1\r\n" : "rc0\r\n");
    // A FAT rename moves START.BAT away before the new one is named.
    sweep::expect_node_whole(op.start, files, sweep::Keeping::kFatRename);
    // A temporary file may stay only where the program was cut off, or its deletion failed.
    bool may_leave_temp = fault.mode == kEnd || fault.function == 0x41;
    sweep::expect_nothing_left(op.start, op.expected, node_files(files), may_leave_temp);
    if (fault.mode == kEnd) return;
    if (!reported) {
        EXPECT_EQ(node_files(files), op.expected) << "a failure passed over in silence";
    } else {
        // Each run fails one call alone.
        sweep::FaultedCall faulted = faulted_call(fault, log);
        sweep::expect_cause_line(err, &faulted);
    }
    // Create (3Ch) truncates a file that is there: a failed open of one must not fall back
    // on it, or a sharing violation would empty the live settings.
    for (const Call& c : log.calls) {
        if (c.function() != 0x3C) continue;
        EXPECT_FALSE(op.start.count(c.name)) << "3Ch on " << c.name;
    }
    // A write of a file that failed or stored less than asked, a failed commit, or a
    // temporary file not made, is reported.
    bool lost = false;
    for (const Call& c : log.calls) {
        unsigned f = c.function();
        if ((f == 0x40 || f == 0x68) && c.bx < 5) continue;
        if ((f == 0x40 || f == 0x68 || f == 0x5B) && c.failed()) lost = true;
        if (f == 0x40 && !c.failed() && c.ax_out < c.cx) lost = true;
    }
    if (lost) {
        EXPECT_NE(out.find(kFileError), std::string::npos) << "the failure was not reported";
    }
}

class DosFaultSweep : public DosFault, public ::testing::WithParamInterface<Operation> {};

// A run of the operation without a fault, for its calls; then, in one more DOSBox start, a run
// for each of its calls failing, a write that stores nothing, and the program cut off at each
// write and commit of a file.
TEST_P(DosFaultSweep, EveryFailingCallKeepsTheNodeWhole) {
    const Operation& op = GetParam();
    run_batch(add_case("CLEAN", op.start, op.input, {0, 0, kFail, 0}));
    Log clean = read_log(path("CLEAN/LOG.TXT"));
    ASSERT_FALSE(clean.calls.empty()) << read_bytes(path("CLEAN/LOG.TXT"));
    const std::string clean_out = read_bytes(path("CLEAN/OUT.TXT"));
    Files clean_files = node_files(files_in(path("CLEAN")));
    ASSERT_EQ(clean_files, op.expected);
    ASSERT_EQ(clean_out.find(kFileError), std::string::npos);
    std::filesystem::remove_all(path("CLEAN"));
    ours_.erase("CLEAN");

    std::map<unsigned, unsigned> counts;  // function: calls that the shim counts
    for (const Call& c : clean.calls) {
        if (counted(c)) ++counts[c.function()];
    }
    std::vector<std::pair<std::string, Fault>> faults;
    for (const auto& [function, n] : counts) {
        // The shim counts ERRTO's calls too, which come first.
        unsigned first = clean.before.count(function) ? clean.before.at(function) + 1 : 1;
        for (unsigned nth = first; nth < first + n; ++nth) {
            faults.push_back({"", {function, nth, kFail, error_for(function)}});
            if (function == 0x40) faults.push_back({"", {function, nth, kNothingWritten, 0}});
            if (function == 0x40 || function == 0x68 || function == 0x56) {
                faults.push_back({"", {function, nth, kEnd, 0}});
            }
        }
    }
    std::string batch;
    for (size_t i = 0; i < faults.size(); ++i) {
        char folder[32];
        snprintf(folder, sizeof folder, "F%03zu", i % 1000);
        faults[i].first = folder;
        batch += add_case(folder, op.start, op.input, faults[i].second);
    }
    run_batch(batch);
    for (const auto& [folder, fault] : faults) {
        char where[64];
        snprintf(where, sizeof where, "function %02Xh, call %u, mode %d", fault.function, fault.nth,
                 static_cast<int>(fault.mode));
        SCOPED_TRACE(where);
        Log log = read_log(path(folder + "/LOG.TXT"));
        EXPECT_TRUE(log.fired) << "the fault never fired";
        check_invariants(
            op, fault, log, files_in(path(folder)), read_bytes(path(folder + "/OUT.TXT")),
            read_bytes(path(folder + "/ERR.TXT")), read_bytes(path(folder + "/RC.TXT")));
    }
    expect_nothing_outside();
    printf("%s: %zu DOS fault points swept (%zu DOS calls without a fault)\n", op.name,
           faults.size(), clean.calls.size());
}

INSTANTIATE_TEST_SUITE_P(Operations, DosFaultSweep, ::testing::ValuesIn(operations()),
                         [](const auto& p) { return std::string(p.param.name); });

// The copy is made in a temporary file, which is committed with its own handle once it is
// whole and only then gets its name; the DOS program makes it in the node's folder.
TEST_F(DosFault, CopyIsCommittedBeforeItGetsItsName) {
    run_batch(add_case("NODE", kNode, "2\n4\n", {0, 0, kFail, 0}));
    Log log = read_log(path("NODE/LOG.TXT"));
    size_t create = log.calls.size();
    for (size_t i = 0; i < log.calls.size() && create == log.calls.size(); ++i) {
        if (log.calls[i].function() == 0x5B && !log.calls[i].failed()) create = i;
    }
    ASSERT_LT(create, log.calls.size()) << "no temporary file was made";
    const unsigned temp = log.calls[create].ax_out;
    const std::string temp_name = log.calls[create].name;
    // A name without a path: the file is made in the current folder.
    EXPECT_TRUE(temporary_name(temp_name)) << temp_name << " is not in the current folder";
    size_t last_write = 0, commit = 0, close = 0, rename = 0;
    for (size_t i = create + 1; i < log.calls.size(); ++i) {
        const Call& c = log.calls[i];
        if (c.function() == 0x40 && c.bx == temp) last_write = i;
        if (c.function() == 0x68 && c.bx == temp && commit == 0) commit = i;
        if (c.function() == 0x3E && c.bx == temp && close == 0) close = i;
        if (c.function() == 0x56 && c.name == temp_name && rename == 0) rename = i;
    }
    ASSERT_GT(last_write, 0u) << "nothing was written to the temporary file";
    ASSERT_GT(rename, 0u) << "the temporary file was never named";
    EXPECT_EQ(log.calls[rename].new_name, "QURPARTY.DAT");
    ASSERT_GT(commit, 0u) << "the temporary file was never committed with its handle";
    EXPECT_LT(last_write, commit) << "written after its commit";
    EXPECT_LT(commit, rename) << "named before its commit";
    EXPECT_TRUE(close == 0 || commit < close) << "closed before its commit";
    EXPECT_EQ(files_in(path("NODE")).count("QURPARTY.DAT"), 1u);
}

// A DOS with a write-back cache (SMARTDRV) holds the directory's sectors until a disk reset:
// install and uninstall reset the disk (0Dh) after their last rename (56h), before the menu
// comes back.
TEST_F(DosFault, RenamesAreWrittenOutByADiskReset) {
    std::string batch = add_case("INSTALL", kNode, "2\n4\n", {0, 0, kFail, 0});
    batch += add_case("UNINST", kInstalled, "3\n4\n", {0, 0, kFail, 0});
    run_batch(batch);
    for (const char* folder : {"INSTALL", "UNINST"}) {
        SCOPED_TRACE(folder);
        Log log = read_log(path(std::string(folder) + "/LOG.TXT"));
        size_t last_rename = log.calls.size();
        size_t reset = log.calls.size();
        for (size_t i = 0; i < log.calls.size(); ++i) {
            if (log.calls[i].function() == 0x56 && !log.calls[i].failed()) last_rename = i;
        }
        ASSERT_LT(last_rename, log.calls.size()) << "nothing was renamed";
        for (size_t i = last_rename + 1; i < log.calls.size() && reset == log.calls.size(); ++i) {
            if (log.calls[i].function() == 0x0D) reset = i;
        }
        EXPECT_LT(reset, log.calls.size()) << "no disk reset after the last rename";
    }
}

// A copy of some 100 KiB, whole, and cut off at two of its writes, as by a power cut: the
// temporary file is only ever in the node's folder, and no partial master copy is left.
TEST_F(DosFault, LargeCopyCutOffLeavesNothingOutsideTheNode) {
    std::string list;
    for (size_t i = 0; list.size() < 100000; ++i) {
        list += "IGMS\\M" + std::to_string(1000 + i) + ".EXE " + std::string(i % 70, 'x') + "\r\n";
    }
    const Files start = with(kNode, {{"3RDPARTY.DAT", list}});
    // The settings take the first two file writes; the copy's 8 KiB blocks come next.
    std::string batch = add_case("WHOLE", start, "2\n4\n", {0, 0, kFail, 0});
    batch += add_case("CUT5", start, "2\n4\n", {0x40, 5, kEnd, 0});
    batch += add_case("CUT11", start, "2\n4\n", {0x40, 11, kEnd, 0});
    run_batch(batch);
    expect_nothing_outside();
    Files whole = files_in(path("WHOLE"));
    EXPECT_TRUE(file_of(whole, "QURPARTY.DAT") == list) << "the copy is not whole";
    for (const char* folder : {"CUT5", "CUT11"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(read_bytes(path(std::string(folder) + "/RC.TXT")), "rc99\r\n");
        Files files = files_in(path(folder));
        EXPECT_FALSE(files.count("QURPARTY.DAT")) << "a master copy from a cut-off copy";
        EXPECT_EQ(file_of(files, "START.BAT"), kHostStartScript);
        EXPECT_EQ(file_of(files, "3RDPARTY.DAT"), list);
        int temporary = 0;
        for (const auto& [name, bytes] : files) temporary += temporary_name(name) ? 1 : 0;
        EXPECT_EQ(temporary, 1) << "the cut-off copy is not in the node's folder";
    }
}

// Before each write-open (3Dh for writing) or delete (41h) of a file, the program reads its
// attributes (43h) and refuses a read-only file itself. When that read fails, the program does
// not take the file for writable: it ends in the file error without the open or the delete.
TEST_F(DosFault, AttributesThatCannotBeReadRefuseTheWriteOrDelete) {
    std::string batch;
    const std::vector<Operation>& ops = operations();
    for (size_t k = 0; k < ops.size(); ++k) {
        batch += add_case("OP" + std::to_string(k), ops[k].start, ops[k].input, {0, 0, kFail, 0});
    }
    run_batch(batch);
    // Each 43h that is followed at once by a write-open or a delete of the same name fails in
    // a run of its own, all in one more DOSBox start.
    std::vector<std::pair<std::string, std::string>> cases;  // folder, what it fails
    batch.clear();
    for (size_t k = 0; k < ops.size(); ++k) {
        const Operation& op = ops[k];
        Log log = read_log(path("OP" + std::to_string(k) + "/LOG.TXT"));
        unsigned nth = 0;
        for (size_t i = 0; i + 1 < log.calls.size(); ++i) {
            const Call& c = log.calls[i];
            if (c.function() != 0x43) continue;
            ++nth;
            const Call& next = log.calls[i + 1];
            bool changes = next.ax == 0x3D41 || next.function() == 0x41;
            if (!changes || next.name != c.name) continue;
            char folder[16];
            snprintf(folder, sizeof folder, "A%03zu", cases.size());
            cases.emplace_back(
                folder, std::string(op.name) + ": " + c.name + ", 43h call " + std::to_string(nth));
            batch += add_case(folder, op.start, op.input, {0x43, nth, kFail, 0x1F});
        }
    }
    ASSERT_GE(cases.size(), 3u) << "the operations write and delete fewer files than thought";
    run_batch(batch);
    for (const auto& [folder, what] : cases) {
        SCOPED_TRACE(what);
        Log log = read_log(path(folder + "/LOG.TXT"));
        EXPECT_TRUE(log.fired);
        EXPECT_NE(read_bytes(path(folder + "/OUT.TXT")).find(kFileError), std::string::npos)
            << "a failed look at the attributes taken for writable";
        EXPECT_EQ(read_bytes(path(folder + "/RC.TXT")), "rc1\r\n");
        for (size_t j = 0; j + 1 < log.calls.size(); ++j) {
            const Call& f = log.calls[j];
            if (f.function() != 0x43 || !f.failed()) continue;
            const Call& after = log.calls[j + 1];
            EXPECT_FALSE((after.ax == 0x3D41 || after.function() == 0x41) && after.name == f.name)
                << "the file was changed after its attributes could not be read";
        }
    }
    expect_nothing_outside();
    for (const auto& [folder, what] : cases)
        printf("failed the attributes' read: %s\n", what.c_str());
}

// Started by a program that leaves the high half of ESP set, the program still runs: its
// start-up code clears it before compiled code forms an address from ESP.
TEST_F(DosFault, RunsWithTheHighHalfOfEspSet) {
    std::string batch = add_case("NODE", kNode, "2\n4\n", {0, 0, kFail, 0});
    size_t at = batch.find("\\QURSETUP.COM");
    batch.replace(at, 0, "\\ESPHIGH.COM ");
    run_batch(batch);
    EXPECT_EQ(read_bytes(path("NODE/RC.TXT")), "rc0\r\n");
    EXPECT_EQ(read_bytes(path("NODE/OUT.TXT")),
              menu_screen(reference::kNoticeNotInstalled) + kNormalColour +
                  menu_screen(reference::kNoticeNoCompanion) + kNormalColour);
    EXPECT_EQ(node_files(files_in(path("NODE"))), kInstalled);
}

}  // namespace
