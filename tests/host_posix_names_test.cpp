// DOS names and attributes on a POSIX host: which entry a name means, what read-only means
// (the owner's write bit and the read-only bit in the attribute text kept beside a file), and
// a look that could not tell.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "any_failure.h"
#include "host_files.h"
#include "platform/host.h"
#include "platform/host_posix.h"
#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

TEST(DosNames, EqualWithoutRegardToAsciiCase) {
    EXPECT_TRUE(dos_names_equal("START.BAT", "start.bat"));
    EXPECT_TRUE(dos_names_equal("3rdParty.Dat", "3RDPARTY.DAT"));
    EXPECT_FALSE(dos_names_equal("START.BAT", "START.BA"));
    EXPECT_FALSE(dos_names_equal("START.BAT", "START.BATX"));
    EXPECT_FALSE(dos_names_equal("START_BAT", "START.BAT"));
    // Bytes above 127 are not letters to fold.
    EXPECT_FALSE(dos_names_equal("\xc9T", "\xe9T"));
    EXPECT_TRUE(dos_names_equal("\xe9T", "\xe9t"));
}

TEST(DosNames, ExactMatchFirstThenFirstInByteOrder) {
    struct Case {
        std::vector<std::string> entries;
        std::string picked;
    };
    const Case cases[] = {
        {{}, ""},
        {{"OTHER.BAT", "START.BA"}, ""},
        {{"start.bat"}, "start.bat"},
        {{"start.bat", "START.BAT", "Start.Bat"}, "START.BAT"},
        {{"start.bat", "Start.Bat", "sTART.BAT"}, "Start.Bat"},
        {{"stArt.bat", "starT.bat"}, "stArt.bat"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_dos_match(c.entries, "START.BAT"), c.picked);
    }
}

TEST(DosAttrib, ReadOnlyBitInTextForm) {
    struct Case {
        std::string value;
        bool read_only;
    };
    const Case cases[] = {
        {std::string("0x1\0", 4), true},
        {"0x21", true},
        {"0X01", true},
        {std::string("0x20\0", 5), false},
        {"0x20", false},
        {"0x0", false},
        {"0x23", true},
        {"0x2f", true},
        {"0x2E", false},
        {"0x", false},
        {"21", false},
        {"", false},
        {"x1", false},
        {"0xg1", false},
        // Binary forms that newer file servers store are not read as text.
        {std::string("\0\0\x03\0", 4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dosattrib_readonly(c.value.data(), c.value.size()), c.read_only)
            << "value '" << c.value << "'";
    }
}

using HostNames = ScratchCwd;

const PosixCalls kReal = g_posix_calls;

// Whether the open file is read-only is decided on its own status: where that cannot be had,
// a doubt is no leave to write. The first fstat checks that the open file is the one looked
// at; the second, failing here, reads its mode.
TEST_F(HostNames, AnOpenFileWhoseModeCannotBeReadIsRefusedForWriting) {
    put("QUR.CFG", "settings");
    static int fstats;
    fstats = 0;
    ScopedCalls calls;
    g_posix_calls.fstat = [](int fd, struct stat* st) {
        if (++fstats == 2) {
            errno = EIO;
            return -1;
        }
        return kReal.fstat(fd, st);
    };
    EXPECT_LT(host_open_write("QUR.CFG", any_failure()), 0);
    EXPECT_EQ(fstats, 2);
    EXPECT_EQ(get("QUR.CFG"), "settings");
}

// An entry that may not be looked at (SELinux, AppArmor, a directory without search
// permission) is said to be so, not taken for a failing disk.
TEST_F(HostNames, AnEntryThatMayNotBeLookedAtSaysPermissionDenied) {
    put("qur.cfg", "settings");  // in another case: found by the scan, then looked at
    ScopedCalls calls;
    g_posix_calls.lstat = [](const char* path, struct stat* st) {
        if (std::string(path) == "qur.cfg") {
            errno = EACCES;
            return -1;
        }
        return kReal.lstat(path, st);
    };
    Failure failure = no_failure();
    EXPECT_EQ(host_look("QUR.CFG", failure), Look::kUnknown);
    EXPECT_STREQ(failure.name, "qur.cfg");
    EXPECT_EQ(failure.why, Why::kDenied);
}

// What each kind of entry under a name counts as: only a regular file, or a link to one, is
// there. With entries in two cases, the one the other calls take decides: the exact name,
// otherwise the first in byte order.
TEST_F(HostFiles, LookFindsOnlyARegularFileOfTheName) {
    put("target.dat", "x");
    struct Case {
        const char* name;   // the name asked for
        const char* entry;  // the entry made under it
        void (*make)(const char* entry);
        bool present;
    };
    const Case cases[] = {
        {"A.DAT", "A.DAT", [](const char* e) { std::ofstream(e) << "file"; }, true},
        {"B.DAT", "b.dat", [](const char* e) { std::ofstream(e) << "file"; }, true},
        {"C.DAT", "C.DAT", [](const char* e) { mkdir(e, 0755); }, false},
        {"D.DAT", "d.dat", [](const char* e) { mkdir(e, 0755); }, false},
        {"E.DAT", "e.dat", [](const char* e) { symlink("nowhere.dat", e); }, false},
        {"F.DAT", "F.DAT", [](const char* e) { symlink("nowhere.dat", e); }, false},
        {"G.DAT", "g.dat", [](const char* e) { symlink("target.dat", e); }, true},
        {"H.DAT", "H.DAT", [](const char* e) { symlink(".", e); }, false},
        {"I.DAT", "i.dat", [](const char* e) { mkfifo(e, 0644); }, false},
        {"MISSING.DAT", "other.dat", [](const char*) {}, false},
    };
    std::vector<const char*> names;
    for (const Case& c : cases) {
        c.make(c.entry);
        names.push_back(c.name);
    }
    Look found[std::size(cases)] = {};
    host_look_all(names.data(), names.size(), found, any_failure());
    for (size_t i = 0; i < std::size(cases); ++i) {
        Look expected = cases[i].present ? Look::kPresent : Look::kAbsent;
        EXPECT_EQ(host_look(cases[i].name, any_failure()), expected) << cases[i].entry;
        EXPECT_EQ(found[i], expected) << cases[i].entry << " among the others";
    }
    // A directory in one case and a file in another: the first in byte order is taken.
    ASSERT_EQ(mkdir("Oldstart.bat", 0755), 0);
    put("oldstart.bat", "file");
    EXPECT_EQ(host_look("OLDSTART.BAT", any_failure()), Look::kAbsent);
    put("OLDSTART.BAT", "exact");
    EXPECT_EQ(host_look("OLDSTART.BAT", any_failure()), Look::kPresent);
}

// Whether the directory is scanned is decided by every name: one that is there only in another
// case is found, whatever the names after it are.
TEST_F(HostFiles, LookAllScansForANameInAnotherCaseBeforeExactOnes) {
    put("oldstart.bat", "backup");
    put("QURBOOT.EXE", "companion");
    put("START.BAT", "script");
    const char* names[] = {"OLDSTART.BAT", "QURBOOT.EXE", "START.BAT"};
    Look found[3] = {};
    host_look_all(names, 3, found, any_failure());
    EXPECT_EQ(found[0], Look::kPresent) << "the name in another case";
    EXPECT_EQ(found[1], Look::kPresent);
    EXPECT_EQ(found[2], Look::kPresent);
}

namespace blind {

const PosixCalls kReal = g_posix_calls;
const char* g_name = "";  // the one name whose every lstat fails

int lstat_fails_for_name(const char* path, struct stat* st) {
    if (strcmp(path, g_name) != 0) return kReal.lstat(path, st);
    errno = EIO;
    return -1;
}
dirent* readdir_fails(DIR*) {
    errno = EIO;
    return nullptr;
}
DIR* opendir_fails(const char*) {
    errno = EIO;
    return nullptr;
}

// How a look is made blind: every lstat of the one name, the scan's reads, or its open.
enum class Fault { kLstatOfName, kReaddir, kOpendir };

void make_blind(Fault fault, const char* name) {
    g_name = name;
    if (fault == Fault::kLstatOfName) g_posix_calls.lstat = lstat_fails_for_name;
    if (fault == Fault::kReaddir) g_posix_calls.readdir = readdir_fails;
    if (fault == Fault::kOpendir) g_posix_calls.opendir = opendir_fails;
}

}  // namespace blind

// A look that could not tell says so, and is never taken for "no file": the second lstat of a
// name found in another case, a scan that cannot be read to its end or opened. A name there
// in its exact case needs no scan, and a failure that means "gone" is an answer.
TEST_F(HostFiles, ALookThatCannotTellIsUnknown) {
    using blind::Fault;
    struct Case {
        const char* entry;  // the file there, "" for none
        Fault fault;
        const char* blind_name;
        Look expected;
    };
    const Case cases[] = {
        {"oldstart.bat", Fault::kLstatOfName, "oldstart.bat", Look::kUnknown},
        {"OLDSTART.BAT", Fault::kLstatOfName, "OLDSTART.BAT", Look::kUnknown},
        {"oldstart.bat", Fault::kReaddir, "", Look::kUnknown},
        {"", Fault::kReaddir, "", Look::kUnknown},
        {"oldstart.bat", Fault::kOpendir, "", Look::kUnknown},
        {"OLDSTART.BAT", Fault::kReaddir, "", Look::kPresent},
        {"OLDSTART.BAT", Fault::kOpendir, "", Look::kPresent},
        {"oldstart.bat", Fault::kLstatOfName, "OLDSTART.BAT", Look::kPresent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " with " + std::to_string(static_cast<int>(c.fault)));
        if (*c.entry != '\0') put(c.entry, "backup");
        const char* names[] = {"START.BAT", "OLDSTART.BAT"};
        Look found[2] = {};
        {
            ScopedCalls calls;
            blind::make_blind(c.fault, c.blind_name);
            EXPECT_EQ(host_look("OLDSTART.BAT", any_failure()), c.expected);
            host_look_all(names, 2, found, any_failure());
        }
        EXPECT_EQ(found[1], c.expected) << "among the others";
        EXPECT_EQ(found[0], c.fault == Fault::kLstatOfName ? Look::kAbsent : Look::kUnknown);
        if (*c.entry != '\0') {
            ASSERT_EQ(unlink(c.entry), 0);
        }
    }
}

// Where the scan fails, no call takes "not found" for "free": nothing is made, kept or put back
// beside a file of the name in another case, and each call fails.
TEST_F(HostFiles, NoSecondFileOfANameWhereTheScanFails) {
    put("START.BAT", "ours");
    put("oldstart.bat", "the node's own");
    put("qur.cfg", "settings");
    put("qurparty.dat", "master copy");
    TempFile temp = host_create_temp("QURPARTY.DAT", "QURPARTY.DAT", any_failure());
    ASSERT_GE(temp.handle, 0);
    {
        ScopedCalls calls;
        g_posix_calls.readdir = blind::readdir_fails;
        EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT", any_failure()), Kept::kFailed);
        EXPECT_LT(host_open_write("QUR.CFG", any_failure()), 0);
        EXPECT_LT(host_open_read("QUR.CFG", any_failure()), 0);
        EXPECT_FALSE(host_commit_temp(temp, "QURPARTY.DAT", nullptr, any_failure()));
        // A file put back under a name that stands in another case.
        EXPECT_FALSE(host_restore("START.BAT", "OLDSTART.BAT", any_failure()));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"START.BAT", "oldstart.bat", "qur.cfg", "qurparty.dat"}));
    EXPECT_EQ(get("START.BAT"), "ours");
}

TEST_F(HostFiles, ReadOnlyWithoutOwnerWriteIsRefusedEvenForRoot) {
    put("QUR.CFG", "keep");
    ASSERT_EQ(chmod("QUR.CFG", 0466), 0);  // others may write: DOS looks at the owner only
    EXPECT_LT(host_open_write("QUR.CFG", any_failure()), 0);
    EXPECT_FALSE(host_delete("QUR.CFG", any_failure()));
    EXPECT_EQ(get("QUR.CFG"), "keep");
    int h = host_open_read("QUR.CFG", any_failure());  // reading is allowed
    EXPECT_GE(h, 0);
    host_close(h, any_failure());
}

// DOS attribute values as file servers and emulators store them: the hex text, often with a
// zero byte and a binary blob behind it, of any length.
struct AttribCase {
    const char* name;
    std::string value;
    bool read_only;
};

std::string padded(const char* text, size_t size, char fill) {
    std::string value(text, strlen(text) + 1);
    value.resize(size, fill);
    return value;
}

const AttribCase kAttribCases[] = {
    {"Text4", std::string("0x21", 4), true},
    {"Text4Archive", std::string("0x20", 4), false},
    {"Blob64", padded("0x21", 64, '\xA5'), true},
    {"Blob65", padded("0x21", 65, '\xA5'), true},
    {"Blob100", padded("0x21", 100, '\x01'), true},
    {"Blob100Writable", padded("0x20", 100, '\x01'), false},
    {"Blob300", padded("0x1", 300, '\0'), true},
};

TEST_F(HostFiles, DosAttributeReadOnlyIsSeenAtAnyLength) {
    SKIP_WITHOUT_USER_XATTRS();
    for (const AttribCase& c : kAttribCases) {
        SCOPED_TRACE(c.name);
        put("START.BAT", "keep");
        set_dos_attrib("START.BAT", c.value);
        int h = host_open_write("START.BAT", any_failure());
        EXPECT_EQ(h < 0, c.read_only);
        if (h >= 0) host_close(h, any_failure());
        EXPECT_EQ(host_delete("START.BAT", any_failure()), !c.read_only);
        if (c.read_only) {
            EXPECT_EQ(get("START.BAT"), "keep");
        }
        unlink("START.BAT");
    }
}

// A table whose attribute read fails with a given error, for the test's lifetime.
struct FailingAttributeRead {
    explicit FailingAttributeRead(int error) {
        g_error = error;
        g_posix_calls.getxattr = [](const char*, const char*, void*, size_t) -> ssize_t {
            errno = g_error;
            return -1;
        };
    }
    static inline int g_error = 0;
    ScopedCalls calls;
};

TEST_F(HostFiles, AttributeThatCannotBeReadCountsAsReadOnly) {
    const struct {
        int error;
        bool read_only;
    } cases[] = {{ENODATA, false}, {ENOTSUP, false}, {EIO, true}, {EACCES, true}, {ENOMEM, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strerror(c.error));
        put("QUR.CFG", "keep");
        FailingAttributeRead failing(c.error);
        int h = host_open_write("QUR.CFG", any_failure());
        EXPECT_EQ(h < 0, c.read_only);
        if (h >= 0) host_close(h, any_failure());
        EXPECT_EQ(host_delete("QUR.CFG", any_failure()), !c.read_only);
        unlink("QUR.CFG");
    }
}

// A long DOS attribute: the first read finds it longer than its buffer, the size query says
// how long it is, and then the read of the whole value fails. A doubt counts as read-only.
TEST_F(HostFiles, LongAttributeWhoseWholeReadFailsCountsAsReadOnly) {
    put("QUR.CFG", "keep");
    ScopedCalls calls;
    static int g_reads;
    g_reads = 0;
    g_posix_calls.getxattr = [](const char*, const char*, void* value, size_t) -> ssize_t {
        ++g_reads;
        if (value == nullptr) return 300;  // the size query succeeds
        errno = g_reads == 1 ? ERANGE : EIO;
        return -1;
    };
    EXPECT_LT(host_open_write("QUR.CFG", any_failure()), 0);
    EXPECT_FALSE(host_delete("QUR.CFG", any_failure()));
    EXPECT_EQ(get("QUR.CFG"), "keep");
    EXPECT_GE(g_reads, 3) << "the whole value was never asked for";
}

}  // namespace
