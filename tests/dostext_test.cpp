/*
 * Checks the text conversion between line feeds and DOS line ends, first on whole strings in
 * memory, then through the reader that cuts a file into pieces. The string tests go through two
 * small wrappers that size the buffers and trim them to the returned length. The file test writes
 * each source to a scratch directory, reads it until a piece of length zero, and compares the
 * result with a plain model that knows nothing of blocks.
 */
#include "platform/dostext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "scratch_cwd.h"

namespace {

std::string encode(const std::string& in) {
    // Room for the worst case, an input of nothing but line feeds, where each byte becomes two.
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
    // A carriage return already there is not taken into account, so encoding text twice would
    // double it.
    EXPECT_EQ(encode("\r\n"), "\r\r\n");
}

struct DecodeCase {
    std::string in;
    std::string out;
    bool ended;
};

TEST(DosText, DecodeDropsCarriageReturnsAndStopsAtCtrlZ) {
    // The Ctrl-Z literal is split in two because a hex escape takes in every hex digit after it,
    // and "cd" would become part of it.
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
        // Left unset because decode() clears it first; the call must therefore come before the
        // check of the flag.
        bool ended;
        EXPECT_EQ(decode(c.in, &ended), c.out) << c.in;
        EXPECT_EQ(ended, c.ended) << c.in;
    }
}

}  // namespace

namespace {

// The pieces of a source as the copy must cut them: its text (carriage returns dropped, cut
// at the first Ctrl-Z), split after every line feed and after every 79 characters.
std::vector<std::string> expected_pieces(const std::string& source) {
    std::string text;
    // Without a Ctrl-Z, find gives npos and substr keeps the whole source.
    for (char c : source.substr(0, source.find('\x1a'))) {
        if (c != '\r') text += c;
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        piece += c;
        // A line feed counts towards the 79: 78 characters and their line feed make one piece, but
        // 79 characters leave the line feed as a piece of its own.
        if (c == '\n' || piece.size() == 79) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

using TextPieces = ScratchCwd;

TEST_F(TextPieces, CutAtLineFeedsAnd79Characters) {
    // Only 40 bytes of the first block remain after it: with 39 more, the carriage return ends
    // that block and the line feed opens the next; with 40, the Ctrl-Z is the next block's first
    // byte.
    const std::string edge(kTextBlockSize - 40, 'e');  // what follows straddles a block's end
    const std::string cases[] = {
        "",
        std::string(79, 'a') + "\n",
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
    };
    for (const std::string& source : cases) {
        SCOPED_TRACE(source.size() > 100 ? "a long source" : source);
        put("SOURCE.DAT", source);
        int h = host_open_read("SOURCE.DAT");
        ASSERT_GE(h, 0);
        TextReader* reader = new TextReader;
        text_reader_init(reader, h);
        // Each piece is stored by its returned length, so zero bytes inside it are compared too.
        std::vector<std::string> pieces;
        char piece[kPieceSize];
        while (size_t n = read_text_piece(reader, piece)) pieces.emplace_back(piece, n);
        EXPECT_FALSE(reader->failed);
        EXPECT_EQ(read_text_piece(reader, piece), 0u) << "the end stays the end";
        delete reader;
        host_close(h);
        EXPECT_EQ(pieces, expected_pieces(source));
    }
}

}  // namespace
