// The DOS program's own C library, built here under other names so that it runs natively
// beside the real one, under the sanitizers: each case's buffer is exactly as large as the
// bytes it may touch, so a read or write past them is reported.
#include <cstring>

#define memcpy dos_memcpy
#define memmove dos_memmove
#define memset dos_memset
#define memcmp dos_memcmp
#define memchr dos_memchr
#define strlen dos_strlen
#define strnlen dos_strnlen
#include "platform/dos/libc.cpp"
#undef memcpy
#undef memmove
#undef memset
#undef memcmp
#undef memchr
#undef strlen
#undef strnlen

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A heap block of exactly these bytes, so that the sanitizer sees its edges.
std::unique_ptr<char[]> block(const std::string& bytes) {
    std::unique_ptr<char[]> p(new char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), p.get());
    return p;
}

struct MoveCase {
    const char* name;
    size_t from;
    size_t to;
    size_t n;
    std::string expected;  // the whole buffer "0123456789" afterwards
};

TEST(DosLibc, MemmoveKeepsOverlappingBytesInBothDirections) {
    const MoveCase cases[] = {
        {"ForwardByOne", 0, 1, 9, "0012345678"},
        {"ForwardOverlapping", 2, 5, 5, "0123423456"},
        {"BackwardByOne", 1, 0, 9, "1234567899"},
        {"BackwardOverlapping", 5, 2, 5, "0156789789"},
        {"SamePlace", 3, 3, 4, "0123456789"},
        {"Apart", 0, 6, 4, "0123450123"},
        {"WholeBufferOntoItself", 0, 0, 10, "0123456789"},
        {"Nothing", 4, 0, 0, "0123456789"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto buf = block("0123456789");
        EXPECT_EQ(dos_memmove(buf.get() + c.to, buf.get() + c.from, c.n), buf.get() + c.to);
        EXPECT_EQ(std::string(buf.get(), 10), c.expected);
    }
}

TEST(DosLibc, MemchrFindsTheFirstMatchUpToTheLastByte) {
    struct Case {
        std::string bytes;
        int c;
        long at;  // -1: not found
    } cases[] = {
        {"abc", 'a', 0},        {"abc", 'c', 2},
        {"abca", 'a', 0},       {"abc", 'd', -1},
        {"", 'a', -1},          {"x", 'x', 0},
        {"ab\n", '\n', 2},      {"\xff", 0xff, 0},
        {"\xff", -1, 0},        {std::string("a\0b", 3), 0, 1},
        {"aaaz", 'z' + 256, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes + " / " + std::to_string(c.c));
        auto buf = block(c.bytes);
        const void* found = dos_memchr(buf.get(), c.c, c.bytes.size());
        EXPECT_EQ(found == nullptr ? -1 : static_cast<const char*>(found) - buf.get(), c.at);
    }
}

TEST(DosLibc, StrnlenStopsAtTheLimitOrTheEnd) {
    struct Case {
        std::string bytes;  // the whole buffer: no terminator unless given
        size_t limit;
        size_t length;
    } cases[] = {
        {"abc", 3, 3},
        {"abcdef", 4, 4},
        {std::string("ab\0d", 4), 4, 2},
        {std::string("\0", 1), 1, 0},
        {"a", 0, 0},
        {std::string("abc\0", 4), 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.c_str());
        auto buf = block(c.bytes);
        EXPECT_EQ(dos_strnlen(buf.get(), c.limit), c.length);
    }
}

TEST(DosLibc, CopiesFillsComparesAndMeasures) {
    auto to = block("..........");
    EXPECT_EQ(dos_memcpy(to.get() + 2, "abcd", 4), to.get() + 2);
    EXPECT_EQ(std::string(to.get(), 10), "..abcd....");
    EXPECT_EQ(dos_memset(to.get() + 7, 0x100 | 'z', 3), to.get() + 7);
    EXPECT_EQ(std::string(to.get(), 10), "..abcd.zzz");
    auto a = block("abc\x80");
    auto b = block("abc\x01");
    EXPECT_EQ(dos_memcmp(a.get(), b.get(), 3), 0);
    EXPECT_GT(dos_memcmp(a.get(), b.get(), 4), 0);  // bytes compare as unsigned
    EXPECT_LT(dos_memcmp(b.get(), a.get(), 4), 0);
    EXPECT_EQ(dos_memcmp(a.get(), b.get(), 0), 0);
    auto s = block(std::string("QUR.CFG\0", 8));
    EXPECT_EQ(dos_strlen(s.get()), 7u);
}

}  // namespace
