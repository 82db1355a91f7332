// The number, key and line readers over scripted input, one chunk per refill as standard
// input delivers one line per read.
#include "frontend/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "reference.h"

namespace {

// The script shared by the tests in this file: input_of fills it and scripted_refill takes from
// its front. Being global, it serves one scripted buffer at a time, and a further input_of call
// discards what an earlier buffer has not yet read.
std::deque<std::string> g_chunks;
// Counts each call of scripted_refill, also one that finds nothing left, so a test can tell
// whether a read waited for more input.
int g_refills = 0;

size_t scripted_refill(uint8_t* buf, size_t cap) {
    ++g_refills;
    // Zero bytes stands for the end of input, and every later call gives it again until input_of
    // sets a new script.
    if (g_chunks.empty()) return 0;
    std::string chunk = g_chunks.front();
    g_chunks.pop_front();
    size_t n = std::min(cap, chunk.size());
    memcpy(buf, chunk.data(), n);
    // A chunk larger than cap is handed out in pieces. The rest goes back to the front, ahead of
    // the following lines, so the bytes keep their order.
    if (n < chunk.size()) g_chunks.push_front(chunk.substr(n));
    return n;
}

// Splits text into lines as the console's refills deliver them.
InputBuffer input_of(const std::string& text) {
    g_chunks.clear();
    g_refills = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        // The line feed stays with its line: "42\n5" becomes "42\n" and "5". Empty text makes no
        // chunk at all, so the first refill already reports the end.
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        g_chunks.push_back(text.substr(start, end - start));
        start = end;
    }
    return InputBuffer{scripted_refill, {}, 0, 0};
}

// What one scan_number gave: the value, "none" or "end".
std::string number_result(InputBuffer* in) {
    // 777 marks a value that was not touched. A reader that stores something although it gives no
    // value shows up as a "-but-stored" result.
    int16_t value = 777;
    ReadOutcome outcome = scan_number(in, &value);
    if (outcome == ReadOutcome::kEnded) return value == 777 ? "end" : "end-but-stored";
    if (outcome == ReadOutcome::kNoValue) return value == 777 ? "none" : "none-but-stored";
    return std::to_string(value);
}

std::string numbers(const std::string& text) {
    InputBuffer in = input_of(text);
    std::string results;
    // The longest row of the table takes five reads. The limit turns a reader that never reports
    // the end into a mismatch instead of an endless loop.
    for (int i = 0; i < 8; ++i) {
        std::string r = number_result(&in);
        results += (results.empty() ? "" : " ") + r;
        if (r == "end") break;
    }
    return results;
}

struct NumberCase {
    std::string input;
    std::string results;  // each read in turn, until the end of input
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, with
// control bytes escaped.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.input);
}

class Numbers : public ::testing::TestWithParam<NumberCase> {};

// The same table holds the reference's reader, written from the rules in another way, to
// them: the fuzzer and the soak compare the program against it.
std::string reference_numbers(const std::string& text) {
    reference::Input input;
    input.reads = reference::cut_into_reads(text);
    std::string results;
    for (int i = 0; i < 8; ++i) {
        int16_t value = 777;
        reference::Outcome outcome = input.number(&value);
        std::string r = outcome == reference::Outcome::kValue   ? std::to_string(value)
                        : outcome == reference::Outcome::kEnded ? "end"
                                                                : "none";
        results += (results.empty() ? "" : " ") + r;
        if (r == "end") break;
    }
    return results;
}

TEST_P(Numbers, ReadInTurn) {
    EXPECT_EQ(numbers(GetParam().input), GetParam().results) << GetParam().input;
    EXPECT_EQ(reference_numbers(GetParam().input), GetParam().results) << "the reference";
}

// Values keep their low 16 bits: 40000 - 65536 is -25536, and 0777777 is octal for 0x3FFFF, which
// leaves 0xFFFF, or -1. In "08" the zero selects octal, 8 is no octal digit, so 0 ends there and 8
// is read next. A failed read drops the rest of its line, so "0xg 5\n6\n" never gives the 5; where
// no line feed follows, as in "abc", it gives "end" rather than "none". The row with a zero byte
// passes its length, since the literal would otherwise stop there.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Numbers,
    ::testing::Values(NumberCase{"42\n", "42 end"}, NumberCase{"  -17\n", "-17 end"},
                      NumberCase{"+5\n", "5 end"}, NumberCase{"-0\n", "0 end"},
                      NumberCase{"0x1F\n0X1f\n", "31 31 end"}, NumberCase{"017\n", "15 end"},
                      NumberCase{"0\n00\n", "0 0 end"}, NumberCase{"08\n", "0 8 end"},
                      NumberCase{"09 0z 0\n", "0 9 0 none end"},
                      NumberCase{"0xffff 0x8000\n", "-1 -32768 end"},
                      NumberCase{"0x\n5\n", "none 5 end"}, NumberCase{"0xg 5\n6\n", "none 6 end"},
                      NumberCase{"0777777\n", "-1 end"}, NumberCase{"-0x10\n", "-16 end"},
                      NumberCase{"12abc\n", "12 none end"}, NumberCase{"abc\n7\n", "none 7 end"},
                      NumberCase{"-\n+\n3\n", "none none 3 end"}, NumberCase{"- 3\n", "none end"},
                      NumberCase{"40000\n70000\n65536\n", "-25536 4464 0 end"},
                      NumberCase{"-32768\n32768\n4294967297\n", "-32768 -32768 1 end"},
                      NumberCase{"99999999999999999999\n", "-1 end"},  // wraps 2^32 on the way
                      NumberCase{"\n\n\t \n1 2\t3\n", "1 2 3 end"}, NumberCase{"\v\f9\n", "9 end"},
                      NumberCase{"", "end"}, NumberCase{"   \n", "end"}, NumberCase{"5", "5 end"},
                      NumberCase{"-", "end"}, NumberCase{"0x", "end"}, NumberCase{"abc", "end"},
                      NumberCase{"0", "0 end"}, NumberCase{"\xff\x80 1\n2\n", "none 2 end"},
                      NumberCase{std::string("\0 1\n2\n", 6), "none 2 end"}));

TEST(NumberReader, DigitsSpanningRefills) {
    // A line longer than the buffer arrives in several refills; the number goes on across them.
    EXPECT_EQ(numbers(std::string(1000, ' ') + std::string(600, '0') + "12\n"), "10 end");
    // The digit 1 is byte 512 of the line, with 2 and 3 just behind it, so a split after 512 bytes
    // falls inside the number.
    EXPECT_EQ(numbers(std::string(511, ' ') + "123\n"), "123 end");
}

TEST(NumberReader, FailureDropsTheWholeLongLine) {
    // The single "none" shows that the discarding goes on across refills up to the line feed.
    // Stopping earlier would give further "none" results or the 5.
    EXPECT_EQ(numbers(std::string(2000, 'a') + " 5\n6\n"), "none 6 end");
}

TEST(NumberReader, LeftoverLineFeedIsNoWait) {
    // After "42" the line feed stays; the next read skips it and refills only for the next line.
    InputBuffer in = input_of("42\n43\n");
    EXPECT_EQ(number_result(&in), "42");
    EXPECT_EQ(g_refills, 1);
    EXPECT_EQ(number_result(&in), "43");
    EXPECT_EQ(g_refills, 2);
}

std::string keys(InputBuffer* in, int count) {
    std::string got;
    for (int i = 0; i < count; ++i) {
        // If scan_key reported a key without storing one, this '#' would appear in the result.
        char key = '#';
        if (scan_key(in, &key) == ReadOutcome::kEnded) return got + "<end>";
        got.push_back(key);
    }
    return got;
}

TEST(KeyReader, SkipsBlanksAndTakesAnyByte) {
    InputBuffer in = input_of("  q  \nrq\n\n\t5?\x01\xe9\n");
    // Asking for ten keys when only seven are there makes the eighth read reach the end, which
    // proves that nothing else was taken as a key.
    EXPECT_EQ(keys(&in, 10), "qrq5?\x01\xe9<end>");
}

TEST(KeyReader, RestOfLineServesWithoutRefill) {
    InputBuffer in = input_of("rq\n");
    keys(&in, 1);
    EXPECT_EQ(g_refills, 1);
    EXPECT_EQ(keys(&in, 1), "q");
    EXPECT_EQ(g_refills, 1);
}

// The reference to an array keeps its size, so sizeof field is 80; as a plain pointer parameter it
// would be the size of a pointer.
std::string line_of(InputBuffer* in, char (&field)[80]) {
    ReadOutcome outcome = scan_line(in, field, sizeof field);
    return outcome == ReadOutcome::kEnded ? "<end>" : std::string(field);
}

TEST(LineReader, TakesWholeLinesAsTyped) {
    InputBuffer in = input_of("lord.exe %1\n\ntab\there \x01\nlast");
    char field[80];
    EXPECT_EQ(line_of(&in, field), "lord.exe %1");
    EXPECT_EQ(line_of(&in, field), "");
    EXPECT_EQ(line_of(&in, field), "tab\there \x01");
    EXPECT_EQ(line_of(&in, field), "last");
    EXPECT_EQ(line_of(&in, field), "<end>");
    EXPECT_STREQ(field, "last");  // the end of input leaves the field alone
}

TEST(LineReader, LongLineKeepsItsStartAndNeverOverruns) {
    std::string long_line;
    for (int i = 0; i < 2000; ++i) long_line.push_back(static_cast<char>('a' + i % 26));
    InputBuffer in = input_of(long_line + "\nnext\n");
    // Arrays of char need no padding between them, so guard starts right behind field and a write
    // past byte 79 changes one of its marks.
    struct {
        char field[80];
        char guard[16];
    } area;
    memset(&area, '#', sizeof area);
    // This must stop the test on failure: the area was filled with '#', so without a stored line
    // field has no terminating zero for the next check.
    ASSERT_EQ(scan_line(&in, area.field, sizeof area.field), ReadOutcome::kValue);
    // The 80 bytes hold 79 characters and the terminating zero.
    EXPECT_EQ(std::string(area.field), long_line.substr(0, 79));
    EXPECT_EQ(std::string(area.guard, 16), std::string(16, '#'));
    char field[80];
    EXPECT_EQ(line_of(&in, field), "next");  // the rest of the long line is gone
}

TEST(LineReader, BytesBehindTheZeroAreKept) {
    InputBuffer in = input_of("ab\n");
    char field[80];
    memset(field, 'x', sizeof field);
    ASSERT_EQ(scan_line(&in, field, sizeof field), ReadOutcome::kValue);
    // The explicit length of 6 carries the comparison past the zero to the three bytes behind it.
    // A reader that padded the field with zeros, as strncpy does, would fail here.
    EXPECT_EQ(std::string(field, 6), std::string("ab\0xxx", 6));
    EXPECT_EQ(field[79], 'x');
}

TEST(Blanks, ExactlyTheSixBlankBytes) {
    std::string blanks;
    // Counting in an int reaches all 256 byte values without a negative char, and it fixes the
    // order of the expected string: 9 to 13, then 32.
    for (int c = 0; c < 256; ++c) {
        if (is_blank(c)) blanks.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(blanks, "\t\n\v\f\r ");
}

}  // namespace
