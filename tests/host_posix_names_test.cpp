// DOS names and attributes on a POSIX host: which entry a name means, and the read-only bit
// in the attribute text kept beside a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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
    EXPECT_LT(host_open_write("QUR.CFG"), 0);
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
    host_clear_failure();
    EXPECT_EQ(host_look("QUR.CFG"), Look::kUnknown);
    Failure failure = host_outcome(false);
    EXPECT_STREQ(failure.name, "qur.cfg");
    EXPECT_EQ(failure.why, Why::kDenied);
}

}  // namespace
