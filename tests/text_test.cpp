#include <errno.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "any_failure.h"
#include "platform/host.h"
#include "platform/posix_calls.h"
#include "reference.h"
#include "scratch_cwd.h"
#include "text/dos_text.h"
#include "text/text_stream.h"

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

// The copy over real files, through its entry, against the reference copy. The cases put line
// feeds, carriage returns and Ctrl-Z bytes on the edges of an 80-byte piece and of a block,
// where the copy's fast and slow ways meet.
class TextCopy : public ScratchCwd {
   protected:
    // Copies SOURCE.DAT into COPY.DAT. Returns false when the copy reported a failure.
    static bool copy() {
        std::filesystem::remove("COPY.DAT");
        int in = host_open_read("SOURCE.DAT", any_failure());
        int out = host_open_write("COPY.DAT", any_failure());
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        bool ok = copy_text(in, out, any_failure());
        host_close(in, any_failure());
        host_close(out, any_failure());
        return ok;
    }
};

TEST_F(TextCopy, EveryEdgeOfAPieceAndABlock) {
    const std::string edge(kTextBlockSize - 40, 'e');  // what follows straddles a block's end
    // Windows whose last byte is a carriage return: at the very end of a full block, and at
    // the end of a shorter second block whose byte 81 still holds a line feed from the first.
    // A copy that looks one byte past the window reads past its block, or finds that stale
    // line feed.
    std::string lines = std::string(63, 'p') + "\n";
    while (lines.size() < kTextBlockSize - 80) lines += std::string(79, 'l') + "\n";
    std::string stale(kTextBlockSize, 's');
    stale[81] = '\n';
    stale.back() = '\n';
    const std::string cases[] = {
        "",
        std::string(79, 'a') + "\n",
        "x\n" + std::string(79, 'a') + "\n",  // the line feed of an 80-byte line, not at 0
        "x\n" + std::string(79, 'a') + "\r\n",
        "x\n" + std::string(78, 'a') + "\r",
        std::string(78, 'a') + "\r\n" + std::string(80, 'b') + "\r\n",
        std::string(200, 'c') + "\n",
        "ab\r\ncd",
        "a\rb\r\r\nc\r",
        "one\r\ntw\x1ao\r\nthree\r\n",
        std::string("z\0y\r\n\0", 6),
        edge + std::string(60, 'x') + "\r\n" + std::string(30, 'y'),
        edge + std::string(39, 'x') + "\r\n" + "tail",
        edge + std::string(40, 'x') + "\x1a" + "dropped",
        edge + std::string(20, '\r') + std::string(100, 'q') + "\n",
        lines + std::string(79, 'a') + "\r",
        stale + "\n" + std::string(79, 'a') + "\r",
    };
    for (const std::string& source : cases) {
        SCOPED_TRACE(source.size() > 100 ? "a long source" : source);
        put("SOURCE.DAT", source);
        ASSERT_TRUE(copy());
        EXPECT_EQ(get("COPY.DAT"), reference::text_copy(source));
    }
}

// Sources that put the bytes the rules act on where one block of the source ends and the next
// begins: each row is the end of a first block, exactly kTextBlockSize long, and the start of
// the second. The output block's worst and best cases are rows too: a block of line feeds alone
// fills it to twice the block, one of carriage returns alone leaves it empty.
TEST_F(TextCopy, EveryEdgeOfTheSourceBlock) {
    struct Row {
        const char* what;
        std::string end;   // the first block's last bytes
        std::string next;  // what follows the block
    };
    const Row rows[] = {
        {"CR LF split across the blocks", "ab\r", "\ncd\r\n"},
        {"a line feed last in the block", "ab\n", "cd\n"},
        {"a line feed first in the next block", "ab", "\ncd"},
        {"a lone carriage return last in the block", "ab\r", "cd\n"},
        {"a Ctrl-Z last in the block", "ab\x1a", "dropped\n"},
        {"a Ctrl-Z first in the next block", "ab\r\n",
         "\x1a"
         "dropped\n"},
        {"the source ends with the block", "ab\r\n", ""},
        {"one byte more than a block", "ab", "c"},
        {"a DOS text window over the edge", std::string(40, 'd') + "\r\nd\r", "\n"},
        {"line feeds alone, all of them", std::string(kTextBlockSize, '\n'), "\n\n"},
        {"carriage returns alone, all of them", std::string(kTextBlockSize, '\r'), "x\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string source(kTextBlockSize - row.end.size(), 'l');
        for (size_t i = 63; i < source.size(); i += 64) source[i] = '\n';  // lines of 64
        source += row.end + row.next;
        put("SOURCE.DAT", source);
        ASSERT_TRUE(copy());
        EXPECT_EQ(get("COPY.DAT"), reference::text_copy(source));
    }
}

// Each block encoder the copy may pick, against the reference, on lines of every length from
// 0 to 130 with each kind of line end: the scan's 64-byte windows and their 32-byte halves then
// find line feeds and carriage returns at every place, on both sides of their edges. A Ctrl-Z
// ends each source once more at every place of a window.
TEST(TextEncode, EveryEncoderOnEveryPlaceOfAWindow) {
    using Encoder = size_t (*)(const std::string&, std::string*, bool*);
    std::vector<std::pair<const char*, Encoder>> encoders = {
        {"the copy's pick",
         [](const std::string& in, std::string* out, bool* ended) {
             std::string copy = in;
             return encode_text_block(reinterpret_cast<uint8_t*>(copy.data()), copy.size(),
                                      reinterpret_cast<uint8_t*>(out->data()), ended);
         }},
#if defined(__SSE2__)
        {"SSE2",
         [](const std::string& in, std::string* out, bool* ended) {
             return encode_text_lanes(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                      reinterpret_cast<uint8_t*>(out->data()), ended);
         }},
#endif
    };
#if defined(QURSETUP_WIDE_SCAN)
    if (encode_text_wide_available()) {
        encoders.push_back({"AVX-512", [](const std::string& in, std::string* out, bool* ended) {
                                return encode_text_wide(
                                    reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                    reinterpret_cast<uint8_t*>(out->data()), ended);
                            }});
    } else {
        std::cout << "This processor has no AVX-512 VBMI2: its encoder is not tested.\n";
    }
#endif
    auto check = [&](const std::string& in, const char* what, size_t where) {
        for (const auto& [name, encode] : encoders) {
            SCOPED_TRACE(name);
            std::string out(2 * in.size(), '\0');
            bool ended = false;
            out.resize(encode(in, &out, &ended));
            EXPECT_EQ(out, reference::text_copy(in)) << what << ' ' << where;
            EXPECT_EQ(ended, in.find('\x1a') != std::string::npos) << what << ' ' << where;
        }
    };
    const std::string ends[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n", ""};
    for (const std::string& end : ends) {
        std::string source;
        for (size_t length = 0; length <= 130; ++length) {
            source += std::string(length, static_cast<char>('a' + length % 26)) + end;
        }
        source += std::string("\0z\0", 3);
        for (size_t skip = 0; skip < 64; skip += 7) {  // every alignment of the windows
            check(source.substr(skip), "skip", skip);
        }
        for (size_t cut = 8000; cut < 8130; ++cut) {
            check(source.substr(0, cut) + '\x1a' + source.substr(cut), "Ctrl-Z at", cut);
        }
    }
}

// The POSIX calls with write failing on its first call, and only then.
class FirstWriteFails {
   public:
    FirstWriteFails() : saved_(g_posix_calls) {
        writes_ = 0;
        g_posix_calls.write = [](int fd, const void* buf, size_t n) -> ssize_t {
            if (writes_++ == 0) {
                errno = ENOSPC;
                return -1;
            }
            return kReal.write(fd, buf, n);
        };
    }
    ~FirstWriteFails() {
        g_posix_calls = saved_;
    }
    static int writes() {
        return writes_;
    }

   private:
    static inline const PosixCalls kReal = g_posix_calls;
    static inline int writes_ = 0;
    PosixCalls saved_;
};

// A write that failed is not made good by a later one: the copy of two blocks and more, whose
// first block could not be written, fails.
TEST_F(TextCopy, AFailedWriteStaysFailed) {
    put("SOURCE.DAT", std::string(3 * kTextBlockSize, 'w'));
    FirstWriteFails fails;
    EXPECT_FALSE(copy());
    EXPECT_EQ(FirstWriteFails::writes(), 1) << "nothing more is written after the failure";
}

}  // namespace
