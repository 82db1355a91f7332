#include "platform/dostext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string& in) {
    std::string out(2 * in.size(), '\0');
    size_t n = dos_text_encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                               reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

std::string decode(std::string in, bool* ended) {
    *ended = false;
    uint8_t* data = reinterpret_cast<uint8_t*>(in.data());
    in.resize(dos_text_decode(data, in.size(), data, ended));  // in place, as the console does
    return in;
}

TEST(DosText, EncodeChangesOnlyLineFeeds) {
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("a\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(encode("\n\n"), "\r\n\r\n");
    EXPECT_EQ(encode(std::string("\r\x1a\0\xff\t\x1b[0m", 9)),
              std::string("\r\x1a\0\xff\t\x1b[0m", 9));
    EXPECT_EQ(encode("\r\n"), "\r\r\n");
}

struct DecodeCase {
    std::string in;
    std::string out;
    bool ended;
};

TEST(DosText, DecodeDropsCarriageReturnsAndStopsAtCtrlZ) {
    const DecodeCase cases[] = {
        {"", "", false},
        {"a\r\nb\r\n", "a\nb\n", false},
        {"\r\r\ra\rb\r", "ab", false},
        {"ab\x1a"
         "cd",
         "ab", true},
        {"\x1a", "", true},
        {std::string("\0\xff\n", 3), std::string("\0\xff\n", 3), false},
    };
    for (const DecodeCase& c : cases) {
        bool ended;
        EXPECT_EQ(decode(c.in, &ended), c.out) << c.in;
        EXPECT_EQ(ended, c.ended) << c.in;
    }
}

}  // namespace
