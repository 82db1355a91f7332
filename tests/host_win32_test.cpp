// The Windows host's failure branches, run under Wine: a call of the host's table (Win32Calls)
// is made to fail, or is watched, and the host must answer as its contract says. Each test runs
// in a fresh directory of its own, made the current one.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "install/install.h"
#include "platform/host.h"
#include "platform/win32_calls.h"
#include "reference.h"
#include "scratch_files.h"

namespace {

// What the fakes below fail: the calls on one name (in any case), from the from-th look at it
// on, with the error given.
struct NameFault {
    std::string name;
    DWORD error = ERROR_UNEXP_NET_ERR;  // a share that answers nothing for a while
    int from = 1;
    int looks = 0;  // the looks at the name so far, GetFileAttributes each
};
NameFault g_fault;

bool is_faulted_name(const char* name) {
    return !g_fault.name.empty() && lstrcmpiA(name, g_fault.name.c_str()) == 0;
}

bool faulted(const char* name) {
    return is_faulted_name(name) && g_fault.looks >= g_fault.from;
}

DWORD WINAPI fail_attributes(const char* name) {
    if (is_faulted_name(name)) ++g_fault.looks;
    if (!faulted(name)) return GetFileAttributesA(name);
    SetLastError(g_fault.error);
    return INVALID_FILE_ATTRIBUTES;
}

HANDLE WINAPI fail_listing(const char* name, WIN32_FIND_DATAA* found) {
    if (!faulted(name)) return FindFirstFileA(name, found);
    SetLastError(g_fault.error);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI fail_link(const char*, const char*, SECURITY_ATTRIBUTES*) {
    SetLastError(g_fault.error);
    return FALSE;
}

BOOL WINAPI fail_move(const char*, const char*, DWORD) {
    SetLastError(g_fault.error);
    return FALSE;
}

// The lock's calls: the names of the mutexes asked for, and which kinds of final path fail.
std::vector<std::string> g_mutexes;
bool g_no_guid_path = false;
bool g_no_dos_path = false;

HANDLE WINAPI watch_mutex(SECURITY_ATTRIBUTES* security, BOOL owned, const char* name) {
    g_mutexes.push_back(name);
    return CreateMutexA(security, owned, name);
}

DWORD WINAPI fail_final_path(HANDLE dir, wchar_t* path, DWORD cap, DWORD flags) {
    bool guid = (flags & VOLUME_NAME_GUID) != 0;
    if ((guid && g_no_guid_path) || (!guid && g_no_dos_path)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // a redirector that cannot tell
        return 0;
    }
    return GetFinalPathNameByHandleW(dir, path, cap, flags);
}

HANDLE WINAPI fail_create(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa,
                          DWORD how, DWORD flags, HANDLE model) {
    if (is_faulted_name(name)) {
        SetLastError(g_fault.error);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, access, share, sa, how, flags, model);
}

BOOL WINAPI fail_information(HANDLE, BY_HANDLE_FILE_INFORMATION*) {
    SetLastError(g_fault.error);
    return FALSE;
}

HANDLE WINAPI refuse_mutex(SECURITY_ATTRIBUTES*, BOOL, const char*) {
    SetLastError(g_fault.error);
    return nullptr;
}

// The sweep's fault: the at-th call through the table fails, counting every call from the
// start of the operation; 0 fails none.
long g_calls = 0;
long g_fail_at = 0;
bool g_fired = false;

bool fire() {
    if (++g_calls != g_fail_at) return false;
    g_fired = true;
    SetLastError(ERROR_UNEXP_NET_ERR);
    return true;
}

HANDLE WINAPI sweep_create(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa,
                           DWORD how, DWORD flags, HANDLE model) {
    return fire() ? INVALID_HANDLE_VALUE : CreateFileA(name, access, share, sa, how, flags, model);
}
BOOL WINAPI sweep_read(HANDLE h, void* buf, DWORD n, DWORD* got, OVERLAPPED* at) {
    return !fire() && ReadFile(h, buf, n, got, at);
}
BOOL WINAPI sweep_write(HANDLE h, const void* buf, DWORD n, DWORD* done, OVERLAPPED* at) {
    if (++g_calls != g_fail_at) return WriteFile(h, buf, n, done, at);
    g_fired = true;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI sweep_seek(HANDLE h, LARGE_INTEGER to, LARGE_INTEGER* at, DWORD how) {
    return !fire() && SetFilePointerEx(h, to, at, how);
}
BOOL WINAPI sweep_cut(HANDLE h) {
    return !fire() && SetEndOfFile(h);
}
BOOL WINAPI sweep_size(HANDLE h, LARGE_INTEGER* size) {
    return !fire() && GetFileSizeEx(h, size);
}
BOOL WINAPI sweep_flush(HANDLE h) {
    return !fire() && FlushFileBuffers(h);
}
BOOL WINAPI sweep_close(HANDLE h) {
    // A close that reports an error has closed the handle all the same.
    bool failing = fire();
    return CloseHandle(h) && !failing;
}
BOOL WINAPI sweep_move(const char* from, const char* to, DWORD flags) {
    return !fire() && MoveFileExA(from, to, flags);
}
BOOL WINAPI sweep_link(const char* name, const char* to, SECURITY_ATTRIBUTES* sa) {
    return !fire() && CreateHardLinkA(name, to, sa);
}
BOOL WINAPI sweep_delete(const char* name) {
    return !fire() && DeleteFileA(name);
}
DWORD WINAPI sweep_attributes(const char* name) {
    return fire() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(name);
}
HANDLE WINAPI sweep_listing(const char* name, WIN32_FIND_DATAA* found) {
    return fire() ? INVALID_HANDLE_VALUE : FindFirstFileA(name, found);
}

// The table with every call on files counted, the at-th failing.
Win32Calls sweeping(long at) {
    g_calls = 0;
    g_fail_at = at;
    g_fired = false;
    Win32Calls calls = g_win32_calls;
    calls.create_file = sweep_create;
    calls.read_file = sweep_read;
    calls.write_file = sweep_write;
    calls.set_file_pointer = sweep_seek;
    calls.set_end_of_file = sweep_cut;
    calls.get_file_size = sweep_size;
    calls.flush_file_buffers = sweep_flush;
    calls.close_handle = sweep_close;
    calls.move_file = sweep_move;
    calls.create_hard_link = sweep_link;
    calls.delete_file = sweep_delete;
    calls.get_file_attributes = sweep_attributes;
    calls.find_first_file = sweep_listing;
    return calls;
}

// The record of the host calls a test makes, as an operation's.
Failure g_noted;

// The failure noted since the operation began.
Failure noted() {
    return g_noted;
}

class Win32Host : public ::testing::Test {
   protected:
    void SetUp() override {
        static int serial = 0;
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("qursetup-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++serial) + "-Node");
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        g_fault = NameFault{};
        g_mutexes.clear();
        g_no_guid_path = g_no_dos_path = false;
        g_noted = no_failure();
    }
    void TearDown() override {
        g_win32_calls = saved_;
        std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static void put(const char* name, const std::string& bytes) {
        put_file(name, bytes);
    }
    static std::string get(const char* name) {
        return get_file(name);
    }
    static bool has(const char* name) {
        return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
    }
    // Looks at name through the table fail from its from-th look on.
    static void fail_looks_at(const char* name, int from = 1) {
        g_fault.name = name;
        g_fault.from = from;
        g_win32_calls.get_file_attributes = fail_attributes;
        g_win32_calls.find_first_file = fail_listing;
    }

    std::filesystem::path dir_;
    std::filesystem::path old_;
    const Win32Calls saved_ = g_win32_calls;
};

using reference::kHostStartScript;
using reference::kModuleList;

// A START.BAT that cannot be looked at (a share that does not answer) is neither kept nor
// taken for none: keeping it fails, with the script named, and nothing changes.
TEST_F(Win32Host, KeepAsFailsOnAStartScriptThatCannotBeLookedAt) {
    put("START.BAT", kHostStartScript);
    fail_looks_at("START.BAT");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", g_noted), Kept::kFailed);
    Failure failure = noted();
    EXPECT_STREQ(failure.name, "START.BAT");
    g_win32_calls = saved_;
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
    EXPECT_FALSE(has("OLDSTART.BAT"));
}

// Install, with START.BAT's looks failing from each one on in turn: whatever it decides, the
// node's own script is never replaced unless OLDSTART.BAT holds it.
TEST_F(Win32Host, InstallNeverReplacesTheStartScriptWithoutItsBackup) {
    int reached = 0;
    for (int from = 1; from <= 20; ++from) {
        SCOPED_TRACE(from);
        for (const char* name : {"START.BAT", "OLDSTART.BAT", "QURPARTY.DAT", "QUR.CFG"}) {
            DeleteFileA(name);
        }
        put("START.BAT", kHostStartScript);
        put("3RDPARTY.DAT", kModuleList);
        fail_looks_at("START.BAT", from);
        ConfigRecord record = {};
        Failure failure = no_failure();
        bool done = install_rotation(record, failure);
        int looks = g_fault.looks;
        g_win32_calls = saved_;
        if (looks < from) break;  // this install never got to the from-th look
        ++reached;
        if (get("START.BAT") != kHostStartScript) {
            EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript) << "the node's script is lost";
        }
        if (!done) {
            EXPECT_STREQ(failure.name, "START.BAT");
        }
    }
    EXPECT_GT(reached, 1);
}

// Where START.BAT takes no second name, it moves, as on DOS; where it can neither take one nor
// move, keeping it fails with it named. A second name refused because the backup's name is
// taken, by an entry that shows no attributes, is no file in the way: it fails on the backup.
TEST_F(Win32Host, KeepAsMovesWhereNoSecondNameIsTaken) {
    put("START.BAT", kHostStartScript);
    g_fault.error = ERROR_INVALID_FUNCTION;  // FAT: no hard links
    g_win32_calls.create_hard_link = fail_link;
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", g_noted), Kept::kRenamed);
    EXPECT_FALSE(has("START.BAT"));
    EXPECT_EQ(get("OLDSTART.BAT"), kHostStartScript);

    ASSERT_TRUE(MoveFileA("OLDSTART.BAT", "START.BAT"));
    g_win32_calls.move_file = fail_move;
    g_noted = no_failure();
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", g_noted), Kept::kFailed);
    EXPECT_STREQ(noted().name, "START.BAT");
    EXPECT_EQ(get("START.BAT"), kHostStartScript);

    g_win32_calls = saved_;
    g_fault.error = ERROR_ALREADY_EXISTS;
    g_win32_calls.create_hard_link = fail_link;
    g_noted = no_failure();
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", g_noted), Kept::kFailed);
    Failure failure = noted();
    EXPECT_STREQ(failure.name, "OLDSTART.BAT");
    EXPECT_EQ(failure.why, Why::kNotRegular);
}

// Every file a directory holds, by name.
std::map<std::string, std::string> files_here() {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::ifstream file(entry.path(), std::ios::binary);
        found[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(file), {});
    }
    return found;
}

// Install and uninstall, with the first call on files failing, then the second, and so on
// until none fails: the node keeps its own start script and module list under one of their
// names, an operation that did not do its work says so and names a file, and one that says
// it did has done it. A plain uninstall afterwards gives the node back, nothing left over.
TEST_F(Win32Host, EachFailedCallLeavesTheNodeWhole) {
    const Win32Calls real = g_win32_calls;
    for (bool installing : {true, false}) {
        long at = 1;
        for (; at < 400; ++at) {
            SCOPED_TRACE((installing ? "install, call " : "uninstall, call ") + std::to_string(at));
            for (const auto& [name, bytes] : files_here()) DeleteFileA(name.c_str());
            put("START.BAT", kHostStartScript);
            put("3RDPARTY.DAT", kModuleList);
            if (!installing) {
                Failure before = no_failure();
                ASSERT_TRUE(install_rotation(ConfigRecord{}, before));
            }
            g_win32_calls = sweeping(at);
            Failure failure = no_failure();
            bool done = installing ? install_rotation(ConfigRecord{}, failure)
                                   : uninstall_rotation(failure);
            g_win32_calls = real;
            if (!g_fired) break;
            std::map<std::string, std::string> left = files_here();
            EXPECT_TRUE(left["START.BAT"] == kHostStartScript ||
                        left["OLDSTART.BAT"] == kHostStartScript)
                << "the node's own start script is lost";
            EXPECT_TRUE(left["3RDPARTY.DAT"] == kModuleList || left["QURPARTY.DAT"] == kModuleList)
                << "the module list is lost";
            if (!done) {
                EXPECT_NE(failure.name[0], '\0') << "a failure that names no file";
            } else if (installing) {
                EXPECT_EQ(left["START.BAT"], reference::kOurStartScript);
                EXPECT_EQ(left["OLDSTART.BAT"], kHostStartScript);
                EXPECT_EQ(left["QURPARTY.DAT"], kModuleList);
            } else {
                EXPECT_EQ(left["START.BAT"], kHostStartScript);
                EXPECT_FALSE(left.count("OLDSTART.BAT"));
            }
            Failure after = no_failure();
            ASSERT_TRUE(uninstall_rotation(after));
            left = files_here();
            left.erase("QUR.CFG");
            // Under Wine a move between two names of one file does nothing (rename(2)), so
            // the second name that a failed install gave START.BAT may stay as it is.
            auto kept = left.find("OLDSTART.BAT");
            if (kept != left.end() && kept->second == kHostStartScript) left.erase(kept);
            std::map<std::string, std::string> node = {{"START.BAT", kHostStartScript},
                                                       {"3RDPARTY.DAT", kModuleList}};
            EXPECT_EQ(left, node) << "uninstall did not give the node back";
        }
        EXPECT_GT(at, 5) << "the operation made few calls on files";
        EXPECT_LT(at, 400) << "a fault still fired at the last call tried";
    }
}

// The mutex that host_take_directory asks for from the current directory; the lock stays
// taken for the rest of the process, as for a run.
std::string lock_name() {
    g_mutexes.clear();
    host_take_directory(g_noted);
    return g_mutexes.empty() ? "" : g_mutexes.back();
}

struct PathCase {
    const char* name;
    bool no_guid_path;
    bool no_dos_path;
};

class Win32Lock : public Win32Host, public ::testing::WithParamInterface<PathCase> {};

// The lock's name is the directory's, however the path to it is spelled, and another
// directory's differs: with the final path through the volume's GUID, through the drive
// letter where the volume has no GUID, and through the current directory's full path where
// the system gives no final path at all.
TEST_P(Win32Lock, IsOneForTheDirectoryInAnyCase) {
    g_win32_calls.create_mutex = watch_mutex;
    g_win32_calls.get_final_path = fail_final_path;
    g_no_guid_path = GetParam().no_guid_path;
    g_no_dos_path = GetParam().no_dos_path;
    std::filesystem::create_directory(dir_ / "Other");
    std::string name = lock_name();
    ASSERT_TRUE(name.starts_with("Global\\qursetup-")) << name;
    std::string upper = dir_.string();
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string lower = upper;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (const std::string& spelling : {upper, lower}) {
        ASSERT_TRUE(SetCurrentDirectoryA(spelling.c_str())) << spelling;
        EXPECT_EQ(lock_name(), name) << spelling;
        EXPECT_EQ(noted().why, Why::kInUse) << "a second take of one directory";
    }
    ASSERT_TRUE(SetCurrentDirectoryA((dir_ / "Other").string().c_str()));
    EXPECT_NE(lock_name(), name);
}

INSTANTIATE_TEST_SUITE_P(Paths, Win32Lock,
                         ::testing::Values(PathCase{"VolumeGuid", false, false},
                                           PathCase{"DriveLetter", true, false},
                                           PathCase{"FullPath", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A directory that cannot be opened or told apart fails to be taken, with "." named; a mutex
// that another user's run holds, which this one may not open, is in use; any other refusal of
// the mutex is a failure of its own.
TEST_F(Win32Host, TakingTheDirectoryFailsWhereItCannotBeToldOrLocked) {
    g_fault.name = ".";
    g_win32_calls.create_file = fail_create;
    EXPECT_FALSE(host_take_directory(g_noted));
    EXPECT_STREQ(noted().name, ".");
    EXPECT_NE(noted().why, Why::kInUse);

    g_win32_calls = saved_;
    g_win32_calls.get_file_information = fail_information;
    g_noted = no_failure();
    EXPECT_FALSE(host_take_directory(g_noted));
    EXPECT_STREQ(noted().name, ".");
    EXPECT_NE(noted().why, Why::kInUse);

    g_win32_calls = saved_;
    g_win32_calls.create_mutex = refuse_mutex;
    g_fault.error = ERROR_ACCESS_DENIED;
    g_noted = no_failure();
    EXPECT_FALSE(host_take_directory(g_noted));
    EXPECT_EQ(noted().why, Why::kInUse);

    g_fault.error = ERROR_INVALID_HANDLE;
    g_noted = no_failure();
    EXPECT_FALSE(host_take_directory(g_noted));
    EXPECT_STREQ(noted().name, ".");
    EXPECT_NE(noted().why, Why::kInUse);
}

}  // namespace
