// The POSIX host layer on real files: DOS names in any case, read-only as DOS means it,
// renames that never replace, and standard input one line per read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_stat.h"
#include "install/text_copy.h"
#include "platform/host.h"
#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

using HostFiles = ScratchCwd;

std::string read_whole(int handle) {
    std::string data;
    uint8_t buf[7];  // small, so that a read returns part of the file
    for (long n; (n = host_read(handle, buf, sizeof buf)) > 0;) {
        data.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return data;
}

bool write_through_host(const char* name, const std::string& bytes) {
    int h = host_open_write(name);
    if (h < 0) return false;
    bool ok = host_write(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return host_close(h) && ok;
}

// Whether this file system keeps user extended attributes: without them it cannot hold the
// DOS attributes either, and the tests that need them skip.
bool user_xattrs_supported() {
    char name[] = "/tmp/qursetup-xattr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    bool ok = fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
    close(fd);
    unlink(name);
    return ok;
}

// Skips the test, saying why, when the file system lacks what it needs.
#define SKIP_UNLESS(supported, why)              \
    do {                                         \
        if (!(supported)) GTEST_SKIP() << (why); \
    } while (0)
#define SKIP_WITHOUT_USER_XATTRS() \
    SKIP_UNLESS(user_xattrs_supported(), "this file system keeps no user extended attributes")

void set_dos_attrib(const char* name, const std::string& value) {
    ASSERT_EQ(setxattr(name, "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}

TEST_F(HostFiles, OpenReadFindsAnyCaseAndOnlyRegularFiles) {
    put("start.bat", "lower");
    int h = host_open_read("START.BAT");
    ASSERT_GE(h, 0);
    EXPECT_EQ(read_whole(h), "lower");
    EXPECT_TRUE(host_close(h));

    put("START.BAT", "exact");
    h = host_open_read("START.BAT");
    EXPECT_EQ(read_whole(h), "exact");  // the exact name wins
    host_close(h);

    EXPECT_LT(host_open_read("MISSING.DAT"), 0);
    ASSERT_EQ(mkdir("qur.cfg", 0755), 0);
    EXPECT_LT(host_open_read("QUR.CFG"), 0);
    ASSERT_EQ(mkfifo("3RDPARTY.DAT", 0644), 0);
    EXPECT_LT(host_open_read("3RDPARTY.DAT"), 0);  // refused at once, no wait for a writer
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
    host_look_all(names.data(), names.size(), found);
    for (size_t i = 0; i < std::size(cases); ++i) {
        Look expected = cases[i].present ? Look::kPresent : Look::kAbsent;
        EXPECT_EQ(host_look(cases[i].name), expected) << cases[i].entry;
        EXPECT_EQ(found[i], expected) << cases[i].entry << " among the others";
    }
    // A directory in one case and a file in another: the first in byte order is taken.
    ASSERT_EQ(mkdir("Oldstart.bat", 0755), 0);
    put("oldstart.bat", "file");
    EXPECT_EQ(host_look("OLDSTART.BAT"), Look::kAbsent);
    put("OLDSTART.BAT", "exact");
    EXPECT_EQ(host_look("OLDSTART.BAT"), Look::kPresent);
}

// Whether the directory is scanned is decided by every name: one that is there only in another
// case is found, whatever the names after it are.
TEST_F(HostFiles, LookAllScansForANameInAnotherCaseBeforeExactOnes) {
    put("oldstart.bat", "backup");
    put("QURBOOT.EXE", "companion");
    put("START.BAT", "script");
    const char* names[] = {"OLDSTART.BAT", "QURBOOT.EXE", "START.BAT"};
    Look found[3] = {};
    host_look_all(names, 3, found);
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
            EXPECT_EQ(host_look("OLDSTART.BAT"), c.expected);
            host_look_all(names, 2, found);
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
    int temp = host_create_temp("QURPARTY.DAT", "QURPARTY.DAT");
    ASSERT_GE(temp, 0);
    {
        ScopedCalls calls;
        g_posix_calls.readdir = blind::readdir_fails;
        EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kFailed);
        EXPECT_LT(host_open_write("QUR.CFG"), 0);
        EXPECT_LT(host_open_read("QUR.CFG"), 0);
        EXPECT_FALSE(host_commit_temp(temp, "QURPARTY.DAT"));
        // A file put back under a name that stands in another case.
        EXPECT_FALSE(host_restore("START.BAT", "OLDSTART.BAT"));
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

TEST_F(HostFiles, OpenWriteCreatesUpperCaseWithUmask) {
    mode_t old = umask(027);
    EXPECT_TRUE(write_through_host("START.BAT", "new"));
    umask(old);
    EXPECT_EQ(get("START.BAT"), "new");
    EXPECT_EQ(mode_of("START.BAT"), 0640u);
}

TEST_F(HostFiles, OpenWriteWritesTheExistingFileInPlace) {
    put("qur.cfg", std::string(500, 'x'));
    ASSERT_EQ(chmod("qur.cfg", 0604), 0);
    ASSERT_EQ(link("qur.cfg", "other-link"), 0);
    ino_t before = inode_of("qur.cfg");
    SKIP_WITHOUT_USER_XATTRS();
    ASSERT_EQ(setxattr("qur.cfg", "user.note", "kept", 4, 0), 0);

    // Opening never truncates: the old bytes stay until the writer cuts the file.
    EXPECT_TRUE(write_through_host("QUR.CFG", "short"));
    EXPECT_EQ(get("qur.cfg"), "short" + std::string(495, 'x'));
    int h = host_open_write("QUR.CFG");
    ASSERT_GE(h, 0);
    EXPECT_EQ(host_file_size(h), 500);
    EXPECT_TRUE(host_set_size(h, 5));
    EXPECT_TRUE(host_close(h));

    EXPECT_FALSE(has("QUR.CFG"));
    EXPECT_EQ(get("qur.cfg"), "short");
    EXPECT_EQ(get("other-link"), "short");
    EXPECT_EQ(inode_of("qur.cfg"), before);
    EXPECT_EQ(mode_of("qur.cfg"), 0604u);
    char value[8] = {};
    EXPECT_EQ(getxattr("qur.cfg", "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

TEST_F(HostFiles, ReadOnlyWithoutOwnerWriteIsRefusedEvenForRoot) {
    put("QUR.CFG", "keep");
    ASSERT_EQ(chmod("QUR.CFG", 0466), 0);  // others may write: DOS looks at the owner only
    EXPECT_LT(host_open_write("QUR.CFG"), 0);
    EXPECT_FALSE(host_delete("QUR.CFG"));
    EXPECT_EQ(get("QUR.CFG"), "keep");
    int h = host_open_read("QUR.CFG");  // reading is allowed
    EXPECT_GE(h, 0);
    host_close(h);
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
        int h = host_open_write("START.BAT");
        EXPECT_EQ(h < 0, c.read_only);
        if (h >= 0) host_close(h);
        EXPECT_EQ(host_delete("START.BAT"), !c.read_only);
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
        int h = host_open_write("QUR.CFG");
        EXPECT_EQ(h < 0, c.read_only);
        if (h >= 0) host_close(h);
        EXPECT_EQ(host_delete("QUR.CFG"), !c.read_only);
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
    EXPECT_LT(host_open_write("QUR.CFG"), 0);
    EXPECT_FALSE(host_delete("QUR.CFG"));
    EXPECT_EQ(get("QUR.CFG"), "keep");
    EXPECT_GE(g_reads, 3) << "the whole value was never asked for";
}

TEST_F(HostFiles, KeepAsLinksTheFileAndLeavesItsName) {
    put("start.bat", "node script");
    ino_t before = inode_of("start.bat");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kLinked);
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
    EXPECT_EQ(inode_of("start.bat"), before);
}

namespace keepas {
int link_refused(const char*, const char*) {
    errno = EPERM;  // what a FAT file system on Linux says
    return -1;
}
}  // namespace keepas

// Where links are refused, keep-as renames: the file itself moves, under its new name alone.
TEST_F(HostFiles, KeepAsRenameMovesTheFileItself) {
    put("start.bat", "original");
    ino_t before = inode_of("start.bat");
    ScopedCalls calls;
    g_posix_calls.link = keepas::link_refused;
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kRenamed);
    EXPECT_FALSE(has("start.bat"));
    EXPECT_EQ(get("OLDSTART.BAT"), "original");
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
}

// The rename never replaces: a backup there in any case, or no file to keep, is refused as
// expected, and a FIFO under the backup's name is in the way.
TEST_F(HostFiles, KeepAsRenameNeverReplaces) {
    ScopedCalls calls;
    g_posix_calls.link = keepas::link_refused;
    put("START.BAT", "new");
    put("oldstart.bat", "backup");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kRefused);
    EXPECT_EQ(get("START.BAT"), "new");
    EXPECT_EQ(get("oldstart.bat"), "backup");
    EXPECT_FALSE(has("OLDSTART.BAT"));

    EXPECT_EQ(host_keep_as("MISSING.BAT", "OTHER.BAT"), Kept::kRefused);
    EXPECT_FALSE(has("OTHER.BAT"));

    ASSERT_EQ(unlink("oldstart.bat"), 0);
    ASSERT_EQ(mkfifo("oldstart.bat", 0644), 0);
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kFailed);
    EXPECT_EQ(get("START.BAT"), "new");
}

TEST_F(HostFiles, KeepAsRenamesWhereLinksAreRefused) {
    put("START.BAT", "node script");
    ino_t before = inode_of("START.BAT");
    Kept kept;
    {
        ScopedCalls calls;
        g_posix_calls.link = keepas::link_refused;
        g_posix_calls.rename_noreplace = [](const char*, const char*) {
            errno = EINVAL;  // and no kernel rename without replacing: the fallback's link fails
            return -1;
        };
        kept = host_keep_as("START.BAT", "OLDSTART.BAT");
    }
    EXPECT_EQ(kept, Kept::kFailed) << "a rename without replacing needs a link or the kernel";
    EXPECT_EQ(get("START.BAT"), "node script");
    {
        ScopedCalls calls;
        g_posix_calls.link = keepas::link_refused;
        kept = host_keep_as("START.BAT", "OLDSTART.BAT");
    }
    EXPECT_EQ(kept, Kept::kRenamed);
    EXPECT_FALSE(has("START.BAT"));
    EXPECT_EQ(inode_of("OLDSTART.BAT"), before);
}

bool write_temp(int h, const std::string& bytes) {
    return host_write(h, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A read-only file is kept as any other, as DOS's rename keeps it; only the new script may
// then take its name, since it lives on as the backup.
TEST_F(HostFiles, KeepAsNeverReplacesButKeepsAReadOnlyFile) {
    put("START.BAT", "new");
    put("oldstart.bat", "earlier backup");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kRefused);
    EXPECT_EQ(get("oldstart.bat"), "earlier backup");
    EXPECT_FALSE(has("OLDSTART.BAT"));
    EXPECT_EQ(host_keep_as("MISSING.BAT", "OLDSTART.BAT"), Kept::kRefused);
    ASSERT_EQ(unlink("oldstart.bat"), 0);

    ASSERT_EQ(chmod("START.BAT", 0444), 0);
    ino_t script = inode_of("START.BAT");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kLinked);
    EXPECT_EQ(inode_of("OLDSTART.BAT"), script);
    EXPECT_EQ(mode_of("OLDSTART.BAT"), 0444u);
}

TEST_F(HostFiles, CommitOverKeptReplacesAReadOnlyFileOnlyWhereItLivesOn) {
    put("START.BAT", "node script");
    ASSERT_EQ(chmod("START.BAT", 0444), 0);
    put("OLDSTART.BAT", "another file");
    int h = host_create_temp("START.BAT", "START.BAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "new script"));
    EXPECT_FALSE(host_commit_temp_over_kept(h, "START.BAT", "OLDSTART.BAT"));
    EXPECT_EQ(get("START.BAT"), "node script");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);

    ASSERT_EQ(unlink("OLDSTART.BAT"), 0);
    ASSERT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kLinked);
    h = host_create_temp("START.BAT", "START.BAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "new script"));
    EXPECT_FALSE(host_commit_temp(h, "START.BAT")) << "the read-only file must stay";
    h = host_create_temp("START.BAT", "START.BAT");
    ASSERT_TRUE(write_temp(h, "new script"));
    EXPECT_TRUE(host_commit_temp_over_kept(h, "START.BAT", "OLDSTART.BAT"));
    EXPECT_EQ(get("START.BAT"), "new script");
    EXPECT_EQ(get("OLDSTART.BAT"), "node script");
    EXPECT_EQ(mode_of("OLDSTART.BAT"), 0444u);
}

// What a new file takes from the file it stands in for: the one it replaces gives its
// permission bits and its DOS attributes, unless it is read-only; a copy's source gives its
// permission bits alone; with nothing to stand in for, the file is as a new one.
TEST_F(HostFiles, TemporaryFileTakesWhatTheFileItStandsInForHad) {
    SKIP_WITHOUT_USER_XATTRS();
    struct Case {
        const char* name;
        const char* like;
        mode_t like_mode;  // 0: no such file
        const char* like_attrib;
        mode_t mode;
        const char* attrib;  // nullptr: none
    };
    const Case cases[] = {
        {"START.BAT", "START.BAT", 0600, "0x2", 0600, "0x2"},
        {"START.BAT", "START.BAT", 0640, "", 0640, nullptr},
        {"START.BAT", "START.BAT", 0444, "0x2", 0644, nullptr},  // read-only: kept elsewhere
        {"START.BAT", "START.BAT", 0664, "0x3", 0644, nullptr},  // read-only by its attributes
        {"START.BAT", "START.BAT", 0, "", 0644, nullptr},
        {"QURPARTY.DAT", "3RDPARTY.DAT", 0664, "0x2", 0664, nullptr},
        {"QURPARTY.DAT", "3RDPARTY.DAT", 0400, "", 0400, nullptr},
        {"QURPARTY.DAT", "3RDPARTY.DAT", 0, "", 0644, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " like " + c.like + " " + std::to_string(c.like_mode) +
                     " " + c.like_attrib);
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove_all(entry.path());
        }
        if (c.like_mode != 0) {
            put(c.like, "model");
            if (*c.like_attrib != '\0') set_dos_attrib(c.like, c.like_attrib);
            ASSERT_EQ(chmod(c.like, c.like_mode), 0);
        }
        mode_t old = umask(022);
        int h = host_create_temp(c.name, c.like);
        umask(old);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(write_temp(h, "new"));
        ASSERT_TRUE(host_sync(h));
        if (c.like_mode != 0) {
            ASSERT_EQ(chmod(c.like, 0644), 0);  // out of the commit's way
            removexattr(c.like, "user.DOSATTRIB");
        }
        ASSERT_TRUE(host_commit_temp(h, c.name));
        EXPECT_EQ(mode_of(c.name), c.mode);
        char value[64] = {};
        ssize_t n = getxattr(c.name, "user.DOSATTRIB", value, sizeof value - 1);
        if (c.attrib == nullptr) {
            EXPECT_LT(n, 0) << value;
        } else {
            EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), c.attrib);
        }
    }
}

// A failed install takes back the master copy it made, read-only or not; nothing else goes.
TEST_F(HostFiles, TakeBackRemovesTheFileWhateverItsMode) {
    put("qurparty.dat", "copy");
    ASSERT_EQ(chmod("qurparty.dat", 0444), 0);
    EXPECT_TRUE(host_take_back("QURPARTY.DAT"));
    EXPECT_FALSE(has("qurparty.dat"));
    EXPECT_FALSE(host_take_back("QURPARTY.DAT"));
    ASSERT_EQ(mkdir("QURPARTY.DAT", 0755), 0);
    EXPECT_FALSE(host_take_back("QURPARTY.DAT"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "QURPARTY.DAT"));
}

TEST_F(HostFiles, RestoreReplacesTheFileInAnyCaseUnderTheGivenName) {
    put("start.bat", "installed script");
    put("OLDSTART.BAT", "node script");
    ino_t backup = inode_of("OLDSTART.BAT");
    EXPECT_TRUE(host_restore("OLDSTART.BAT", "START.BAT"));
    EXPECT_EQ(inode_of("START.BAT"), backup);
    EXPECT_FALSE(has("start.bat"));
    EXPECT_FALSE(has("OLDSTART.BAT"));

    put("QURPARTY.DAT", "list");  // with nothing to replace
    EXPECT_TRUE(host_restore("QURPARTY.DAT", "3RDPARTY.DAT"));
    EXPECT_EQ(get("3RDPARTY.DAT"), "list");
    EXPECT_FALSE(host_restore("QURPARTY.DAT", "3RDPARTY.DAT"));  // no backup any more
}

TEST_F(HostFiles, RestoreLeavesAReadOnlyFileOrADirectoryAndItsBackup) {
    put("START.BAT", "kept");
    put("OLDSTART.BAT", "node script");
    ASSERT_EQ(chmod("START.BAT", 0444), 0);
    EXPECT_FALSE(host_restore("OLDSTART.BAT", "START.BAT"));
    EXPECT_EQ(get("START.BAT"), "kept");
    EXPECT_EQ(get("OLDSTART.BAT"), "node script");

    ASSERT_EQ(mkdir("3rdparty.dat", 0755), 0);
    put("QURPARTY.DAT", "list");
    EXPECT_FALSE(host_restore("QURPARTY.DAT", "3RDPARTY.DAT"));
    EXPECT_EQ(get("QURPARTY.DAT"), "list");
}

TEST_F(HostFiles, SetSizeGrowsWithZeroBytes) {
    put("QUR.CFG", "ab");
    int h = host_open_write("QUR.CFG");
    ASSERT_GE(h, 0);
    EXPECT_TRUE(host_set_size(h, 5));
    EXPECT_EQ(host_file_size(h), 5);
    EXPECT_TRUE(host_seek(h, 1));
    ASSERT_TRUE(host_write(h, reinterpret_cast<const uint8_t*>("X"), 1));
    EXPECT_TRUE(host_close(h));
    EXPECT_EQ(get("QUR.CFG"), std::string("aX\0\0\0", 5));
}

TEST_F(HostFiles, LeftoversAreOnlyTheTemporaryNames) {
    const std::vector<std::string> leftovers = {"QUR12345.TMP", "qur00000.tmp", "QUR99999.TMP"};
    const std::vector<std::string> others = {"QUR1234.TMP",   "QUR123456.TMP", "QUR12345.TMPX",
                                             "XQUR12345.TMP", "QURA2345.TMP",  "QUR12345.DAT",
                                             "QURPARTY.DAT"};
    for (const std::string& name : leftovers) put(name.c_str(), "partial copy");
    for (const std::string& name : others) put(name.c_str(), "sysop's");
    ASSERT_EQ(mkdir("QUR00001.TMP", 0755), 0);
    host_remove_leftovers();
    for (const std::string& name : leftovers) EXPECT_FALSE(has(name.c_str())) << name;
    for (const std::string& name : others) EXPECT_EQ(get(name.c_str()), "sysop's") << name;
    EXPECT_TRUE(std::filesystem::is_directory("QUR00001.TMP"));
}

TEST_F(HostFiles, DeleteFindsAnyCaseAndIgnoresMissing) {
    put("3rdparty.dat", "x");
    EXPECT_TRUE(host_delete("3RDPARTY.DAT"));
    EXPECT_FALSE(has("3rdparty.dat"));
    EXPECT_FALSE(host_delete("3RDPARTY.DAT"));
}

// The names in the scratch directory, in byte order.
std::vector<std::string> entries_of(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Until it is committed, the new file is under a temporary name of its own alone.
TEST_F(HostFiles, TemporaryFileHasItsFinalNameOnlyWhenCommitted) {
    mode_t old = umask(022);
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    umask(old);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "whole copy"));
    ASSERT_TRUE(host_sync(h));
    std::vector<std::string> before = entries_of(dir_);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(is_temp_name(before[0].c_str())) << before[0];
    EXPECT_EQ(get(before[0].c_str()), "whole copy");
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));  // and closes it
    EXPECT_LT(host_file_size(h), 0) << "the handle is still open";
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"QURPARTY.DAT"});
    EXPECT_EQ(get("QURPARTY.DAT"), "whole copy");
    EXPECT_EQ(mode_of("QURPARTY.DAT"), 0644u);
}

TEST_F(HostFiles, CommitReplacesAFileOfTheNameInAnyCase) {
    put("qurparty.dat", "old and longer");
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "new"));
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));
    // A new file gets the name as given, and the old entry in another case goes.
    EXPECT_EQ(get("QURPARTY.DAT"), "new");
    EXPECT_FALSE(has("qurparty.dat"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(HostFiles, CommitRefusesAReadOnlyFileAndDiscardLeavesNothing) {
    put("QURPARTY.DAT", "kept");
    ASSERT_EQ(chmod("QURPARTY.DAT", 0444), 0);
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "new"));
    EXPECT_FALSE(host_commit_temp(h, "QURPARTY.DAT"));  // removes the copy and closes it
    EXPECT_LT(host_file_size(h), 0) << "the handle is still open";
    EXPECT_EQ(get("QURPARTY.DAT"), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A name that appears while the copy is renamed to it, where none stood before, is refused by
// the rename (EEXIST): the copy must not replace the new file, and goes.
TEST_F(HostFiles, CommitNeverReplacesANameThatAppearsAtTheRename) {
    static const PosixCalls real = g_posix_calls;
    ScopedCalls calls;
    g_posix_calls.rename_noreplace = [](const char* from, const char* to) {
        ScratchCwd::put(to, "appeared");
        return real.rename_noreplace(from, to);
    };
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "copy"));
    ASSERT_TRUE(host_sync(h));
    EXPECT_FALSE(host_commit_temp(h, "QURPARTY.DAT"));
    EXPECT_EQ(get("QURPARTY.DAT"), "appeared");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A file system with neither a no-replace rename nor hard links (a FAT one) still gets the
// copy: a plain rename names it.
TEST_F(HostFiles, CommitNamesTheCopyWhereNeitherNoReplaceNorLinksAreHad) {
    ScopedCalls calls;
    g_posix_calls.rename_noreplace = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    g_posix_calls.link = [](const char*, const char*) {
        errno = EPERM;
        return -1;
    };
    int h = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(write_temp(h, "copy"));
    ASSERT_TRUE(host_sync(h));
    EXPECT_TRUE(host_commit_temp(h, "QURPARTY.DAT"));
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"QURPARTY.DAT"});
    EXPECT_EQ(get("QURPARTY.DAT"), "copy");
}

// Standard input, whatever it is, gives one line per read.
class HostStdin : public ::testing::Test {
   protected:
    void SetUp() override {
        saved_ = dup(0);
    }
    void TearDown() override {
        dup2(saved_, 0);
        close(saved_);
    }
    std::string next(size_t cap = 512) {
        std::string buf(cap, '\0');
        long n = host_read_stdin_line(reinterpret_cast<uint8_t*>(buf.data()), cap);
        return n < 0 ? "<error>" : buf.substr(0, static_cast<size_t>(n));
    }
    // The reads of kLines after its first line: a line longer than a read comes in two.
    void expect_lines_after_first() {
        EXPECT_EQ(next(), "\n");
        EXPECT_EQ(next(), "cd\n");
        EXPECT_EQ(next(), std::string(512, 'x'));
        EXPECT_EQ(next(), std::string(88, 'x') + "\n");
        EXPECT_EQ(next(), "last");
        EXPECT_EQ(next(), "");
    }
    int saved_ = -1;
};

const std::string kLines = "ab\n\ncd\n" + std::string(600, 'x') + "\nlast";

TEST_F(HostStdin, PipeDeliversOneLinePerRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], kLines.data(), kLines.size()), static_cast<ssize_t>(kLines.size()));
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    EXPECT_EQ(next(), "ab\n");
    expect_lines_after_first();
}

TEST_F(HostStdin, FileDeliversOneLinePerReadAndKeepsTheRest) {
    char name[] = "/tmp/qursetup-stdin-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_EQ(write(fd, kLines.data(), kLines.size()), static_cast<ssize_t>(kLines.size()));
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    close(fd);
    EXPECT_EQ(next(), "ab\n");
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), 3);  // what follows the line is left for whoever reads next
    expect_lines_after_first();
}

// The host calls of one text copy, in order, each with what it worked on: "named" for the
// copy under its temporary name, "dir" for the directory.
namespace calllog {

std::vector<std::string> g_log;
std::map<int, std::string> g_kinds;
const PosixCalls kReal = g_posix_calls;

std::string kind(int fd) {
    auto it = g_kinds.find(fd);
    return it == g_kinds.end() ? "other" : it->second;
}
void note(const std::string& event) {
    g_log.push_back(event);
}

int open(const char* p, int f, mode_t m) {
    int fd = kReal.open(p, f, m);
    if (fd < 0) return fd;
    g_kinds[fd] = (f & O_DIRECTORY) ? "dir" : is_temp_name(p) ? "named" : "file";
    note("open " + g_kinds[fd]);
    return fd;
}
ssize_t write(int fd, const void* b, size_t n) {
    note("write " + kind(fd));
    return kReal.write(fd, b, n);
}
int fsync(int fd) {
    note("fsync " + kind(fd));
    return kReal.fsync(fd);
}
int close(int fd) {
    note("close " + kind(fd));
    g_kinds.erase(fd);
    return kReal.close(fd);
}
int rename(const char* from, const char* to) {
    note(std::string("rename ") + to);
    return kReal.rename(from, to);
}
int rename_noreplace(const char* from, const char* to) {
    note(std::string("rename ") + to);
    return kReal.rename_noreplace(from, to);
}

}  // namespace calllog

class CopyNaming : public ScratchCwd {
   protected:
    void SetUp() override {
        ScratchCwd::SetUp();
        calllog::g_log.clear();
        calllog::g_kinds.clear();
        g_posix_calls.open = calllog::open;
        g_posix_calls.write = calllog::write;
        g_posix_calls.fsync = calllog::fsync;
        g_posix_calls.close = calllog::close;
        g_posix_calls.rename = calllog::rename;
        g_posix_calls.rename_noreplace = calllog::rename_noreplace;
    }
    ScopedCalls calls_;
    // The index of the first event that starts with prefix, after from; -1 if none.
    static long find(const std::string& prefix, long from = -1) {
        for (size_t i = static_cast<size_t>(from + 1); i < calllog::g_log.size(); ++i) {
            if (calllog::g_log[i].compare(0, prefix.size(), prefix) == 0) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    static long find_last(const std::string& prefix) {
        long last = -1;
        for (long i = find(prefix); i >= 0; i = find(prefix, i)) last = i;
        return last;
    }
    // The copy is whole on the disk before it gets its name, and the name after.
    static void expect_durable_order() {
        SCOPED_TRACE(::testing::PrintToString(calllog::g_log));
        long last_write = find_last("write named");
        long synced = find("fsync named", last_write);
        long named = find("rename QURPARTY.DAT");
        ASSERT_GE(last_write, 0);
        ASSERT_GE(synced, 0) << "the copy is never synced after its last write";
        ASSERT_GE(named, 0) << "the copy is never renamed to its name";
        EXPECT_LT(synced, named) << "named before it was synced";
        EXPECT_EQ(find("rename", named), -1) << "renamed twice";
        EXPECT_GE(find("fsync dir", named), 0) << "the directory is not synced after";
    }
};

TEST_F(CopyNaming, SyncedBeforeItsNameAndTheDirectoryAfter) {
    put("3RDPARTY.DAT", "one\ntwo\r\n");
    EXPECT_FALSE(copy_text_file("3RDPARTY.DAT", "QURPARTY.DAT").failed);
    EXPECT_EQ(get("QURPARTY.DAT"), "one\r\ntwo\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
    expect_durable_order();
}

TEST_F(CopyNaming, ReplacesAFileOfTheNameInAnyCase) {
    put("3RDPARTY.DAT", "new\n");
    put("qurparty.dat", "old and longer\r\n");
    EXPECT_FALSE(copy_text_file("3RDPARTY.DAT", "QURPARTY.DAT").failed);
    EXPECT_EQ(get("QURPARTY.DAT"), "new\r\n");
    EXPECT_FALSE(has("qurparty.dat"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
    expect_durable_order();
}

// Another program creates the new name just before the rename: the rename must still not
// replace it, whatever the any-case check saw before.
TEST_F(HostFiles, RenameNeverReplacesAFileThatAppearsMeanwhile) {
    static const PosixCalls real = g_posix_calls;
    ScopedCalls calls;
    auto racing = [](const char* from, const char* to) {
        ScratchCwd::put(to, "appeared");
        return real.rename_noreplace(from, to);
    };
    auto racing_plain = [](const char* from, const char* to) {
        ScratchCwd::put(to, "appeared");
        return real.rename(from, to);
    };
    g_posix_calls.rename_noreplace = racing;
    g_posix_calls.rename = racing_plain;
    g_posix_calls.link = keepas::link_refused;
    put("START.BAT", "original");
    EXPECT_EQ(host_keep_as("START.BAT", "OLDSTART.BAT"), Kept::kFailed);
    EXPECT_EQ(get("OLDSTART.BAT"), "appeared");
    EXPECT_EQ(get("START.BAT"), "original");
}

#if defined(__linux__)
// Syncing a large file behind its writer: the syncs run on another thread while the file is
// written, the file's own sync and its close wait for them, and a failure of any of them is
// reported by that sync or close, though the kernel tells it to one sync only.
namespace behind {

const PosixCalls kReal = g_posix_calls;
std::atomic<int> g_calls{0};
std::atomic<bool> g_in_sync{false};
std::atomic<bool> g_overlapped{false};  // two syncs at once, or a close during one
std::atomic<bool> g_first_on_other_thread{false};
int g_fail_call = 0;  // the call that fails, from 1; 0 for none
std::thread::id g_main;

int fsync(int fd) {
    int call = ++g_calls;
    if (call == 1) g_first_on_other_thread = std::this_thread::get_id() != g_main;
    if (g_in_sync.exchange(true)) g_overlapped = true;
    usleep(20000);  // long enough for a caller that does not wait to get in meanwhile
    g_in_sync = false;
    if (call == g_fail_call) {
        errno = EIO;
        return -1;
    }
    return kReal.fsync(fd);
}
int close(int fd) {
    if (g_in_sync) g_overlapped = true;
    return kReal.close(fd);
}

}  // namespace behind

class SyncBehind : public ScratchCwd {
   protected:
    void SetUp() override {
        ScratchCwd::SetUp();
        behind::g_calls = 0;
        behind::g_overlapped = false;
        behind::g_first_on_other_thread = false;
        behind::g_fail_call = 0;
        behind::g_main = std::this_thread::get_id();
        g_posix_calls.fsync = behind::fsync;
        g_posix_calls.close = behind::close;
    }
    ScopedCalls calls_;
    // A new file with one range written and said to be written behind.
    static int written_behind() {
        int fd = host_create_temp("QURPARTY.DAT", "3RDPARTY.DAT");
        EXPECT_GE(fd, 0);
        std::string range(64 * 1024, 'x');
        EXPECT_TRUE(host_write(fd, reinterpret_cast<const uint8_t*>(range.data()), range.size()));
        host_sync_in_background(fd);
        return fd;
    }
};

struct BehindCase {
    const char* name;
    int fail_call;  // 1: the sync behind the writer; 2: the file's own sync
    bool sync_first;
    bool ok;  // what the sync, or the close without one, says
};

const BehindCase kBehindCases[] = {
    {"AllGoodSync", 0, true, true},      {"AllGoodClose", 0, false, true},
    {"BehindFailsSync", 1, true, false}, {"BehindFailsClose", 1, false, false},
    {"OwnSyncFails", 2, true, false},
};

class SyncBehindCases : public SyncBehind, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(SyncBehindCases, WaitsForTheSyncBehindAndReportsIt) {
    behind::g_fail_call = GetParam().fail_call;
    int fd = written_behind();
    bool ok = GetParam().sync_first ? host_sync(fd) : true;
    bool closed = host_close(fd);
    EXPECT_EQ(ok && closed, GetParam().ok);
    EXPECT_TRUE(behind::g_first_on_other_thread);
    EXPECT_FALSE(behind::g_overlapped);
    EXPECT_EQ(behind::g_calls, GetParam().sync_first ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SyncBehindCases, ::testing::ValuesIn(kBehindCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SyncBehind, AFailureIsForThatFileOnly) {
    behind::g_fail_call = 1;
    int failed = written_behind();
    EXPECT_FALSE(host_close(failed));
    int next = written_behind();
    EXPECT_TRUE(host_sync(next));
    EXPECT_TRUE(host_close(next));
}

// Two background syncs of one file, the first failing: the second, good one does not clear
// that failure, for the first may have lost what was written before it.
TEST_F(SyncBehind, ALaterGoodSyncKeepsAnEarlierFailure) {
    behind::g_fail_call = 1;
    int fd = written_behind();
    // Asked again until the second sync has started: a call while one runs starts none.
    while (behind::g_calls < 2) {
        host_sync_in_background(fd);
        std::this_thread::yield();
    }
    EXPECT_FALSE(host_sync(fd));
    host_close(fd);
}

TEST_F(SyncBehind, ForkedChildSyncsBehindOfItsOwn) {
    int fd = written_behind();  // this process now has the thread
    ASSERT_TRUE(host_sync(fd));
    ASSERT_TRUE(host_close(fd));
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a child waiting for a thread it does not have would hang
        behind::g_calls = 0;
        behind::g_main = std::this_thread::get_id();
        int child = written_behind();
        bool ok = host_sync(child) && host_close(child) && behind::g_first_on_other_thread;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
