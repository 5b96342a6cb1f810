// Key decoding and query answers of the real terminal, fed byte strings as
// terminals send them.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/real/terminal/TerminalInput.h"
#include "tests/support/Support.h"

namespace mv::real {
namespace {

// Decodes after every read, as a sequence may be cut anywhere: "\xc3" alone gives nothing, and
// "\xa9" in the next read completes the letter 130. The keys pile up in one queue and are returned
// as ints to compare with the tables.
std::vector<int> decodeAll(const std::vector<std::string>& reads, bool settleAtEnd) {
    KeyDecoder d;
    std::deque<std::uint8_t> keys;
    for (const std::string& r : reads) {
        d.feed(r);
        d.decode(keys, false);
    }
    // True means that no more bytes are expected, so the decoder must decide about what it still
    // holds.
    if (settleAtEnd) d.decode(keys, true);
    return {keys.begin(), keys.end()};
}

// Input and the PC codes expected for it. An extended key takes two entries, a 0 and its scan
// code, so Up is 0, 72.
struct KeyCase {
    const char* name;
    std::vector<std::string> reads;  // what each read() of the terminal gave
    std::vector<int> keys;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// Rows run without settling, which is why a lone Esc gives nothing here. In the broken UTF-8 row,
// \xc3 lacks its second byte and is dropped, but the '(' after it is a key of its own and stays.
// The NUL row gives its length, since a string made from the bare literal would end at the NUL;
// the NUL itself must vanish because 0 announces an extended key.
std::vector<KeyCase> keyCases() {
    return {
        {"cursor keys, normal mode", {"\x1b[A\x1b[B\x1b[D\x1b[C"}, {0, 72, 0, 80, 0, 75, 0, 77}},
        {"cursor keys, application mode",
         {"\x1bOA\x1bOB\x1bOD\x1bOC"},
         {0, 72, 0, 80, 0, 75, 0, 77}},
        {"modifiers do not change the key", {"\x1b[1;5A\x1b[1;2B"}, {0, 72, 0, 80}},
        {"Home and End, every form",
         {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
         {0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79, 0, 71, 0, 79}},
        {"PgUp PgDn Ins Del", {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"}, {0, 73, 0, 81, 0, 82, 0, 83}},
        {"F1-F4 in SS3 and CSI forms",
         {"\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[11~\x1b[14~\x1b[1;2P"},
         {0, 59, 0, 60, 0, 61, 0, 62, 0, 59, 0, 62, 0, 59}},
        {"F5-F12",
         {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
         {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68, 0, 133, 0, 134}},
        {"Linux console F1-F5", {"\x1b[[A\x1b[[E"}, {0, 59, 0, 63}},
        {"Enter in three forms", {"\r\n\x1bOM"}, {13, 13, 13}},
        {"Backspace whatever the terminal sends", {"\x7f\x08"}, {8, 8}},
        {"plain letters and Tab", {"aZ9\t"}, {'a', 'Z', '9', 9}},
        {"UTF-8 letters become CP437",
         {"\xc3\xa9\xc3\x87\xe2\x94\x80\xc2\xa0"},
         {130, 128, 196, 255}},
        {"letters CP437 lacks are dropped",
         {"\xe2\x82\xac"
          "a\xf0\x9f\x98\x80"},
         {'a'}},
        {"a letter cut between reads", {"\xc3", "\xa9"}, {130}},
        {"a sequence cut between reads", {"\x1b[", "1;5", "B"}, {0, 80}},
        {"broken UTF-8 is dropped", {"\xa9\xc3\x28\xc0\xaf"}, {'('}},
        {"NUL cannot pose as an extended key", {std::string("\0x", 2)}, {'x'}},
        {"unknown, mouse and report sequences give nothing",
         {"\x1b[99~\x1b[<0;3;4M\x1b[?1;2c\x1b[I\x1b]11;rgb:0/0/0\x07"
          "b"},
         {'b'}},
        {"Alt+key gives nothing",
         {"\x1bx"
          "c"},
         {'c'}},
        {"Esc before another Esc", {"\x1b\x1b[A"}, {27, 0, 72}},
        {"a lone Esc waits for its time", {"\x1b"}, {}},
    };
}

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, GivesPcCodes) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(decodeAll(c.reads, false), c.keys);
}

// ValuesIn copies the vector, so the temporary need not outlive this statement.
INSTANTIATE_TEST_SUITE_P(Terminal, KeyDecoding, ::testing::ValuesIn(keyCases()),
                         test::NamedByPrint{});

// An unfinished escape sequence is given out byte by byte as ordinary keys, so no typed Esc is
// lost. An unfinished letter has no key to stand for it and disappears.
TEST(TerminalKeys, SettlingDecidesWhatWaits) {
    struct Case {
        std::string bytes;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"\x1b", {27}},
        {"\x1b[", {27, '['}},  // Alt+[ or an Esc then [: both keys reach the program
        {"x\x1bO", {'x', 27, 'O'}},
        {"\xe2\x94", {}},  // half a letter is dropped
        {"\x1b]52;c;abc", {27, ']', '5', '2', ';', 'c', ';', 'a', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeAll({c.bytes}, true), c.keys);
        // A second decoder, because decodeAll does not hand out its own. After settling nothing
        // may be left waiting, or it would be joined to the next input.
        KeyDecoder d;
        std::deque<std::uint8_t> keys;
        d.feed(c.bytes);
        d.decode(keys, true);
        EXPECT_FALSE(d.incomplete());
    }
}

// The 'a' comes out at once, although the bytes behind it must wait. The "~" then completes Ins, 0
// and 82.
TEST(TerminalKeys, IncompleteInputStaysUntilItEnds) {
    KeyDecoder d;
    std::deque<std::uint8_t> keys;
    d.feed("a\x1b[2");
    d.decode(keys, false);
    EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), std::vector<int>{'a'});
    EXPECT_TRUE(d.incomplete());
    d.feed("~");
    d.decode(keys, false);
    // The queue was not emptied, so 'a' is still in front. The extra parentheses keep the macro
    // from splitting its arguments at the commas in the braces.
    EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), (std::vector<int>{'a', 0, 82}));
    EXPECT_FALSE(d.incomplete());
}

// A positive result is the whole length with the final byte, so "\x1b[12;5~" gives 7. Zero means
// that more bytes are needed, and -1 that these bytes cannot become a sequence: inside a string,
// for example, an Esc must be followed by a backslash.
TEST(TerminalKeys, EscapeLengths) {
    struct Case {
        std::string text;
        int length;
    };
    const Case cases[] = {
        {"\x1b", 0},
        {"\x1b[", 0},
        {"\x1b[12;5", 0},
        {"\x1b[12;5~", 7},
        {"\x1b[A", 3},
        {"\x1bO", 0},
        {"\x1bOP", 3},
        {"\x1b[[", 0},
        {"\x1b[[B", 4},
        {"\x1b]0;t\x07", 6},
        {"\x1b_Gi=1;OK\x1b\\", 11},
        {"\x1b_Gi=1", 0},
        {"\x1b_G\x1bx", -1},
        {"\x1b\x1b", -1},
        {"\x1bq", 2},
        {"\x1b[1\x01", -1},
    };
    for (const Case& c : cases) {
        // Leaves the Esc out of the message. Each text starts with one, so substr(1) is in range
        // even for the shortest.
        SCOPED_TRACE(c.text.substr(1));
        EXPECT_EQ(escapeLength(c.text, 0), c.length);
    }
    // By the rule for unfinished strings this would be 0, and the keys typed after it would wait
    // for an end that may never come.
    std::string endless = "\x1b]" + std::string(5000, 'a');
    EXPECT_EQ(escapeLength(endless, 0), -1) << "an endless string must not hold the keys back";
}

// No byte may get lost: each one of the input ends up in reply or in others, and both keep its
// order. In "keys around it" the letter, the cursor key, Enter and y come back as others for the
// key decoder.
TEST(TerminalQuery, ReplyIsPickedOutOfTheKeys) {
    struct Case {
        const char* name;
        std::string input;
        // The final byte of the last answer expected. A backslash stands for the end of a string
        // answer, which BEL may end as well.
        char terminator;
        std::string reply;
        // False when the terminator was not seen. The beginning of an answer still goes to reply
        // then, not to the keys.
        bool complete;
        std::string others;
    };
    // The final byte alone does not decide, the kind of sequence counts too: "\x1bOc" ends in c
    // but is a key. Once the terminator is found, all that follows belongs to others, even a
    // second answer.
    const Case cases[] = {
        {"alone", "\x1b[?62;4c", 'c', "\x1b[?62;4c", true, ""},
        {"keys around it", "x\x1b[A\x1b[?62;4c\ry", 'c', "\x1b[?62;4c", true, "x\x1b[A\ry"},
        {"a key ending like the reply is no reply", "\x1bOc\x1b[?62c", 'c', "\x1b[?62c", true,
         "\x1bOc"},
        {"string answer ended by ST", "a\x1b_Gi=31;OK\x1b\\", '\\', "\x1b_Gi=31;OK\x1b\\", true,
         "a"},
        {"string answer ended by BEL", "\x1b_Gi=31;OK\x07z", '\\', "\x1b_Gi=31;OK\x07", true, "z"},
        {"several answers up to the terminator",
         "\x1b_Gi=31;OK\x1b\\k\x1b[4;600;800t\x1b[?62;4c\x1b[B", 'c',
         "\x1b_Gi=31;OK\x1b\\\x1b[4;600;800t\x1b[?62;4c", true, "k\x1b[B"},
        {"a CSI ending in a backslash does not end a string answer", "\x1b[5\\\x1bP1$r0m\x1b\\",
         '\\', "\x1b[5\\\x1bP1$r0m\x1b\\", true, ""},
        {"a cursor report looks like a key but ends the answer", "\x1b[B\x1b[12;2R", 'R',
         "\x1b[12;2R", true, "\x1b[B"},
        {"cut short", "k\x1b[?62;", 'c', "\x1b[?62;", false, "k"},
        {"no answer", "abc\x1b[B", 'c', "", false, "abc\x1b[B"},
        {"only the first answer", "\x1b[1c\x1b[2c", 'c', "\x1b[1c", true, "\x1b[2c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryReply r = splitReply(c.input, c.terminator);
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.others, c.others);
    }
}

}  // namespace
}  // namespace mv::real
