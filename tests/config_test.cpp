// The settings record: its exact bytes, its stored form in both directions, and a load and
// save through real files.
#include "config/config.h"

#include "platform/posix_calls.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

ConfigRecord sample() {
    ConfigRecord r = {};
    r.carried_1 = 0x1234;
    r.carried_2 = 0x5678;
    r.carried_3 = 0x9ABC;
    r.day_delay = -2;
    r.carried_4 = 0xDEF0;
    r.igm_amount = 7;
    r.random_circulation = 0x0201;
    strcpy(r.start_command, "lord.exe %1");
    r.start_command[79] = 'Z';
    return r;
}

std::string bytes_of(const ConfigRecord& r) {
    uint8_t bytes[kRecordSize];
    record_to_bytes(r, bytes);
    return std::string(reinterpret_cast<char*>(bytes), kRecordSize);
}

std::string stored_of(const ConfigRecord& r) {
    uint8_t out[kStoredMaxSize];
    size_t n = encode_stored(r, out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Loads stored bytes over a record filled with 0xEE, as the loop's record of an earlier pass.
std::string placed_over_ee(const std::string& stored, size_t* placed = nullptr) {
    uint8_t bytes[kRecordSize];
    memset(bytes, 0xEE, sizeof bytes);
    size_t n = decode_stored(reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), bytes);
    if (placed) *placed = n;
    return std::string(reinterpret_cast<char*>(bytes), kRecordSize);
}

TEST(RecordBytes, FieldsAtTheirOffsetsLowByteFirst) {
    std::string b = bytes_of(sample());
    ASSERT_EQ(b.size(), 94u);
    EXPECT_EQ(b.substr(0, 14),
              std::string("\x34\x12\x78\x56\xBC\x9A\xFE\xFF\xF0\xDE\x07\x00\x01\x02", 14));
    EXPECT_EQ(b.substr(14, 12), std::string("lord.exe %1\0", 12));
    EXPECT_EQ(b[93], 'Z');
}

TEST(RecordBytes, RoundTripKeepsEveryByte) {
    uint8_t bytes[kRecordSize];
    for (size_t i = 0; i < kRecordSize; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    uint8_t again[kRecordSize];
    record_to_bytes(record_from_bytes(bytes), again);
    EXPECT_EQ(memcmp(bytes, again, kRecordSize), 0);
}

TEST(StoredForm, LineFeedsBecomePairs) {
    ConfigRecord r = sample();
    EXPECT_EQ(stored_of(r), bytes_of(r));  // no byte 10: exactly the 94 bytes
    r.day_delay = 10;
    std::string s = stored_of(r);
    EXPECT_EQ(s.size(), 95u);
    EXPECT_EQ(s.substr(6, 3), std::string("\r\n\0", 3));
    r.day_delay = 2570;
    EXPECT_EQ(stored_of(r).substr(6, 4), "\r\n\r\n");
    uint8_t tens[kRecordSize];
    memset(tens, 10, sizeof tens);
    std::string pairs;
    for (int i = 0; i < 94; ++i) pairs += "\r\n";
    EXPECT_EQ(stored_of(record_from_bytes(tens)), pairs);
}

TEST(StoredForm, SaveThenLoadGivesTheRecordBack) {
    // Values whose bytes are 10, 13 or 26 included: each comes back as it was saved.
    for (int delay : {0, 10, 13, 26, 269, 282, -243, -230, 3328, 6656, 2570, -1}) {
        ConfigRecord r = sample();
        r.day_delay = static_cast<int16_t>(delay);
        r.start_command[40] = '\r';
        r.start_command[41] = '\x1a';
        r.start_command[79] = '\r';  // a 13 as the very last byte
        size_t placed;
        EXPECT_EQ(placed_over_ee(stored_of(r), &placed), bytes_of(r)) << delay;
        EXPECT_EQ(placed, 94u);
    }
}

TEST(StoredForm, LoadPlacesFromTheStartAndLeavesTheRest) {
    struct Case {
        const char* name;
        std::string stored;
        std::string first;  // the bytes placed from offset 0
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"short", "abc", "abc"},
        {"pairs from elsewhere", "a\r\nb\r\n", "a\nb\n"},
        {"lone carriage returns are data", "a\rb\r", "a\rb\r"},
        {"Ctrl-Z is data",
         "a\x1a"
         "b",
         "a\x1a"
         "b"},
        {"pair split by the end", "ab\r", "ab\r"},
        {"carriage return before a pair", "\r\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        size_t placed;
        std::string loaded = placed_over_ee(c.stored, &placed);
        EXPECT_EQ(placed, c.first.size()) << c.name;
        EXPECT_EQ(loaded, c.first + std::string(94 - c.first.size(), '\xEE')) << c.name;
    }
}

TEST(StoredForm, LongFileLoadsItsFirst94Bytes) {
    std::string stored = std::string(100, 'x') + "yyy";
    EXPECT_EQ(placed_over_ee(stored), std::string(94, 'x'));
    std::string pairs;
    for (int i = 0; i < 100; ++i) pairs += "\r\n";
    EXPECT_EQ(placed_over_ee(pairs), std::string(94, '\n'));
}

// Load and save through real files in a scratch directory.
using ConfigFile = ScratchCwd;

TEST_F(ConfigFile, ShortFileLeavesTheRecordTail) {
    put("QUR.CFG", std::string("\x01\x00\x02\x00", 4));
    ConfigRecord r = sample();
    EXPECT_FALSE(load_config(r).failed);
    EXPECT_EQ(r.carried_1, 1);
    EXPECT_EQ(r.carried_2, 2);
    EXPECT_EQ(r.carried_3, 0x9ABC);
    EXPECT_STREQ(r.start_command, "lord.exe %1");
}

TEST_F(ConfigFile, SaveWritesTheStoredFormInPlace) {
    put("qur.cfg", std::string(300, 'o'));
    ConfigRecord r = sample();
    r.day_delay = 10;
    EXPECT_FALSE(save_config(r).failed);
    EXPECT_EQ(get("qur.cfg"), stored_of(r));
    EXPECT_FALSE(std::filesystem::exists("QUR.CFG"));  // the existing file, not a second one
    ConfigRecord back = {};
    EXPECT_FALSE(load_config(back).failed);
    EXPECT_EQ(bytes_of(back), bytes_of(r));
}

// A file system that refuses every cut, even to the length the file has (a FAT one through
// FUSE does): a save of the file's length needs none and succeeds, while one that must drop an
// old tail fails on it.
TEST_F(ConfigFile, SaveOfTheFilesLengthCutsNothing) {
    ScopedCalls calls;
    g_posix_calls.ftruncate = [](int, off_t) {
        errno = EPERM;
        return -1;
    };
    ConfigRecord r = sample();
    put("QUR.CFG", std::string(stored_of(r).size(), 'o'));
    EXPECT_FALSE(save_config(r).failed);
    EXPECT_EQ(get("QUR.CFG"), stored_of(r));
    put("QUR.CFG", std::string(300, 'o'));
    Failure f = save_config(r);
    EXPECT_TRUE(f.failed);
    EXPECT_STREQ(f.name, "QUR.CFG");
    EXPECT_EQ(f.why, Why::kDenied);
}

// The file keeps its identity through a save: its inode, mode, other links and extended
// attributes; a symbolic link still points where it did. That holds whether the new stored
// form is shorter than the file, as long, or longer (a record full of line feeds).
TEST_F(ConfigFile, SaveKeepsTheFileItself) {
    ConfigRecord longer = sample();
    memset(longer.start_command, '\n', sizeof longer.start_command);
    for (const ConfigRecord& r : {sample(), longer}) {
        for (size_t old_size : {size_t{0}, size_t{94}, size_t{500}}) {
            SCOPED_TRACE(std::to_string(old_size) + " bytes before");
            for (const auto& entry : std::filesystem::directory_iterator(".")) {
                std::filesystem::remove(entry.path());
            }
            put("real.cfg", std::string(old_size, 'o'));
            ASSERT_EQ(chmod("real.cfg", 0640), 0);
            ASSERT_EQ(link("real.cfg", "other-link"), 0);
            ASSERT_EQ(symlink("real.cfg", "QUR.CFG"), 0);
            bool xattrs = setxattr("real.cfg", "user.note", "kept", 4, 0) == 0;
            struct stat before;
            ASSERT_EQ(stat("real.cfg", &before), 0);
            EXPECT_FALSE(save_config(r).failed);
            struct stat after;
            ASSERT_EQ(stat("real.cfg", &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode & 07777, 0640u);
            EXPECT_EQ(get("other-link"), stored_of(r));
            char target[16] = {};
            EXPECT_EQ(readlink("QUR.CFG", target, sizeof target - 1), 8);
            EXPECT_STREQ(target, "real.cfg");
            char value[8] = {};
            if (xattrs) {
                EXPECT_EQ(getxattr("real.cfg", "user.note", value, sizeof value), 4);
            }
        }
    }
}

}  // namespace
