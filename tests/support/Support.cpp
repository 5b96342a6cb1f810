/*
 * Gives tests a started program on a simulated PC and the checks and small converters they share.
 * The assertion helpers read the simulated screen or compare bytes and describe the first
 * mismatch, so a failed test shows the place and both values. The rest turns descriptions, number
 * lists, files and base64 text into the names and bytes that tests need.
 */
#include "tests/support/Support.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mv::test {

// The simulated PC is declared before the program state, so it exists when the state takes its
// platform and is destroyed after it.
SimApp::SimApp() {
    startUp(app);
}

::testing::AssertionResult rowHolds(const sim::SimScreen& screen, int column, int row,
                                    const std::string& text) {
    // The number of cells read is the byte length of the text, so expected text needs one byte per
    // cell.
    std::string actual = screen.textAt(column, row, static_cast<int>(text.size()));
    if (actual == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "row " << row << " column " << column << " holds \""
                                         << actual << "\", expected \"" << text << "\"";
}

::testing::AssertionResult attrsAre(const sim::SimScreen& screen, int column, int row, int count,
                                    std::uint8_t attr) {
    for (int i = 0; i < count; ++i) {
        int c = column + i;
        if (screen.attrAt(c, row) != attr) {
            std::ostringstream o;
            // The position is written before std::hex and stays decimal; the int casts keep the
            // attributes from printing as characters.
            o << "cell (" << c << "," << row << ") has attribute 0x" << std::hex
              << int(screen.attrAt(c, row)) << ", expected 0x" << int(attr);
            return ::testing::AssertionFailure() << o.str();
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult bytesEqual(const std::vector<std::uint8_t>& actual,
                                      const std::vector<std::uint8_t>& expected) {
    // The common part is compared first, so a differing byte is reported even when the sizes
    // differ too.
    std::size_t n = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (actual[i] != expected[i]) {
            std::ostringstream o;
            o << "byte " << i << " is 0x" << std::hex << int(actual[i]) << ", expected 0x"
              << int(expected[i]);
            return ::testing::AssertionFailure() << o.str();
        }
    }
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure()
               << "size " << actual.size() << ", expected " << expected.size();
    return ::testing::AssertionSuccess();
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool screenShows(const sim::SimScreen& screen, const std::string& text) {
    for (int row = 1; row <= kRows; ++row)
        if (screen.rowText(row).find(text) != std::string::npos) return true;
    return false;
}

// Only running out of keys is caught; any other exception goes on to the test.
bool runsOutOfKeys(const std::function<void()>& run) {
    try {
        run();
    } catch (const sim::OutOfKeys&) {
        return true;
    }
    return false;
}

// Different descriptions can give one name: "a-b" and "a b" both become "AB", and GoogleTest needs
// the names in a suite to be unique.
std::string caseName(const std::string& description) {
    std::string name;
    bool wordStart = true;
    for (char c : description) {
        // std::isalnum is undefined for negative values, which a plain char may hold.
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        // Two numbers in a row stay apart: "240x128, 4 levels" -> "240x128_4Levels".
        if (wordStart && !name.empty() && std::isdigit(static_cast<unsigned char>(name.back())) &&
            std::isdigit(u))
            name += '_';
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name.empty() ? "Unnamed" : name;
}

// Zero or a negative count gives an empty string.
std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    // Values wrap to a byte: 256 becomes 0 and -1 becomes 255.
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::vector<std::uint8_t> readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes; a file that cannot be opened gives an empty
    // result, not an error.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each character adds six bits, and a byte leaves as soon as eight are there. "TWFu" has the
// values 19, 22, 5 and 46: the first two make 1238, which gives byte 77 and keeps 6 in four bits,
// and the others give 97 and 110. Bits left over at the end are dropped.
std::vector<std::uint8_t> base64Decode(const std::string& text) {
    std::vector<std::uint8_t> out;
    int buffer = 0, bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        if (v < 0) continue;
        buffer = buffer << 6 | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits & 0xff));
            // Keeps only the bits not yet written, so the buffer stays small however long the text
            // is.
            buffer &= (1 << bits) - 1;
        }
    }
    return out;
}

}  // namespace mv::test
