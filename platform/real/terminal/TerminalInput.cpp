/*
 * Cuts raw terminal bytes into escape sequences, UTF-8 letters and plain bytes and turns them into
 * PC key codes. escapeLength finds where a sequence ends, mapSequence turns a whole one into keys,
 * and KeyDecoder::decode walks its buffer with both, leaving an unfinished tail for the next feed.
 * splitReply cuts the bytes read after a query in the same way, and isKey tells typed sequences
 * from answers. mapSequence relies on getting a sequence that escapeLength has measured, since it
 * indexes into it without checking every length.
 */
#include "platform/real/terminal/TerminalInput.h"

#include <optional>

#include "platform/Cp437.h"

namespace mv::real {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kLongestString = 4096;  // an OSC/DCS answer longer than this is noise

// Where char is signed, a byte such as 0xC3 would compare as negative, so every range test on raw
// bytes goes through this cast.
std::uint8_t byteAt(const std::string& s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

bool isStringIntroducer(char c) {
    return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

void pushExtended(std::deque<std::uint8_t>& keys, std::uint8_t code) {
    keys.push_back(0);
    keys.push_back(code);
}

// The "CSI n ~" keys of xterm, rxvt and the Linux console.
std::optional<std::uint8_t> tildeKey(int number) {
    switch (number) {
        case 1:
        case 7:
            return 71;  // Home
        case 2:
            return 82;  // Ins
        case 3:
            return 83;  // Del
        case 4:
        case 8:
            return 79;  // End
        case 5:
            return 73;  // PgUp
        case 6:
            return 81;  // PgDn
        case 11:
            return 59;
        case 12:
            return 60;
        case 13:
            return 61;
        case 14:
            return 62;
        case 15:
            return 63;
        case 17:
            return 64;
        case 18:
            return 65;
        case 19:
            return 66;
        case 20:
            return 67;
        case 21:
            return 68;
        case 23:
            return 133;  // F11
        case 24:
            return 134;  // F12
        default:
            return std::nullopt;
    }
}

// Cursor and function keys that end in a letter (after CSI or SS3); modifiers
// are ignored, so Ctrl+Up is Up.
std::optional<std::uint8_t> letterKey(char final) {
    switch (final) {
        case 'A':
            return 72;
        case 'B':
            return 80;
        case 'C':
            return 77;
        case 'D':
            return 75;
        case 'H':
            return 71;
        case 'F':
            return 79;
        case 'P':
            return 59;
        case 'Q':
            return 60;
        case 'R':
            return 61;
        case 'S':
            return 62;
        case 'Z':
            return 15;  // Shift+Tab
        default:
            return std::nullopt;
    }
}

// The numeric keypad in application mode sends SS3 and a letter.
std::optional<std::uint8_t> keypadCharacter(char c) {
    if (c >= 'p' && c <= 'y') return static_cast<std::uint8_t>('0' + (c - 'p'));
    switch (c) {
        case 'M':
            return 13;
        case 'j':
            return '*';
        case 'k':
            return '+';
        case 'l':
            return ',';
        case 'm':
            return '-';
        case 'n':
            return '.';
        case 'o':
            return '/';
        case 'X':
            return '=';
        default:
            return std::nullopt;
    }
}

void mapSequence(const std::string& seq, std::deque<std::uint8_t>& keys) {
    if (seq.size() < 3) return;  // Alt+key: the PC has no byte for it
    if (seq[1] == 'O') {
        // 'Z' means Shift+Tab only after CSI, so it is refused here. letterKey goes first; the
        // keypad table gets the letters it does not know.
        if (auto k = letterKey(seq[2]); k && seq[2] != 'Z') {
            pushExtended(keys, *k);
        } else if (auto c = keypadCharacter(seq[2])) {
            keys.push_back(*c);
        }
        return;
    }
    if (seq[1] != '[') return;  // strings: answers nobody asked for
    if (seq[2] == '[') {        // Linux console F1-F5
        // escapeLength gives this form exactly four bytes, so seq[3] exists; 'A' yields 59 and 'E'
        // yields 63.
        if (seq[3] >= 'A' && seq[3] <= 'E')
            pushExtended(keys, static_cast<std::uint8_t>(59 + seq[3] - 'A'));
        return;
    }
    // Cuts off ESC, '[' and the final byte: ESC [ 1 ; 5 A leaves "1;5", the loop reads the 1 and
    // stops at the semicolon, and the final A gives 72.
    std::string params = seq.substr(2, seq.size() - 3);
    char final = seq.back();
    if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;  // mouse, reports
    int number = 0;
    for (char c : params) {
        if (c < '0' || c > '9') break;
        number = number * 10 + (c - '0');
        // Ends the reading before a long run of digits can overflow the int; the value reaches
        // 10009 at most.
        if (number > 1000) return;
    }
    std::optional<std::uint8_t> k = final == '~' ? tildeKey(number) : letterKey(final);
    if (k) pushExtended(keys, *k);
}

// Whether a complete escape sequence is typed rather than answered: a key
// the decoder knows, SS3 or an Alt pair.
bool isKey(const std::string& seq) {
    // These count as typed even when mapSequence makes no key of them; the test below would take
    // them for answers.
    if (seq.size() < 3 || seq[1] == 'O') return true;
    std::deque<std::uint8_t> keys;
    mapSequence(seq, keys);
    return !keys.empty();
}

std::uint8_t asciiKey(std::uint8_t b) {
    if (b == 127) return 8;  // Backspace, whichever byte the terminal sends
    if (b == '\n') return 13;
    return b;
}

// Decodes the UTF-8 letter at raw[i]: its length, 0 when cut short, -1 when
// the byte starts no letter. `code` is set when CP437 has the letter.
int utf8Letter(const std::string& raw, std::size_t i, std::optional<std::uint8_t>& code) {
    std::uint8_t b = byteAt(raw, i);
    int length = b >= 0xC2 && b <= 0xDF   ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    if (length == 0) return -1;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if (i + k >= raw.size()) return 0;
        std::uint8_t c = byteAt(raw, i + k);
        // A wrong byte here is an error and not a wait for more, so the caller skips only the lead
        // byte and looks at this one afresh.
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
    code = unicodeToCp437(cp);
    return length;
}

}  // namespace

int escapeLength(const std::string& text, std::size_t at) {
    std::size_t n = text.size();
    if (at + 1 >= n) return 0;
    char c = text[at + 1];
    if (c == '[') {
        std::size_t j = at + 2;
        // "ESC [ [" would otherwise pass for a complete sequence, as '[' lies in the range of
        // final bytes, and the letter after it would be read as typed text.
        if (j < n && text[j] == '[') return j + 1 < n ? 4 : 0;
        while (j < n && byteAt(text, j) >= 0x30 && byteAt(text, j) <= 0x3F) ++j;
        while (j < n && byteAt(text, j) >= 0x20 && byteAt(text, j) <= 0x2F) ++j;
        if (j >= n) return 0;
        if (byteAt(text, j) >= 0x40 && byteAt(text, j) <= 0x7E) return static_cast<int>(j - at + 1);
        return -1;
    }
    if (c == 'O') return at + 2 < n ? 3 : 0;
    if (isStringIntroducer(c)) {
        for (std::size_t j = at + 2; j < n; ++j) {
            // Without this limit, a string that does not end would hold back all later input.
            if (j - at > kLongestString) return -1;
            if (text[j] == '\a') return static_cast<int>(j - at + 1);
            if (text[j] == kEsc) {
                if (j + 1 >= n) return 0;
                // Inside a string, ESC may only begin the closing ESC backslash; before any other
                // byte the string is given up.
                return text[j + 1] == '\\' ? static_cast<int>(j - at + 2) : -1;
            }
        }
        return 0;
    }
    // Two ESCs in a row are not an Alt pair: the first is a key, and the second may start a
    // sequence of its own.
    if (c == kEsc) return -1;
    return 2;
}

void KeyDecoder::decode(std::deque<std::uint8_t>& keys, bool settle) {
    std::size_t i = 0;
    while (i < raw_.size()) {
        std::uint8_t b = byteAt(raw_, i);
        if (b == 0x1B) {
            int length = escapeLength(raw_, i);
            if (length == 0 && !settle) break;
            // Only the ESC is consumed, and what follows is decoded as ordinary input: a settled
            // "ESC [" gives 27 and then '['.
            if (length <= 0) {
                keys.push_back(27);
                ++i;
                continue;
            }
            mapSequence(raw_.substr(i, static_cast<std::size_t>(length)), keys);
            i += static_cast<std::size_t>(length);
        } else if (b < 0x80) {
            if (b != 0) keys.push_back(asciiKey(b));  // 0 would pose as an extended key
            ++i;
        } else {
            std::optional<std::uint8_t> code;
            int length = utf8Letter(raw_, i, code);
            if (length == 0 && !settle) break;
            // Skips one byte. The continuation bytes of a cut letter then fail as lead bytes and
            // are dropped in the same way.
            if (length <= 0) {
                ++i;
                continue;
            }
            if (code) keys.push_back(*code);
            i += static_cast<std::size_t>(length);
        }
    }
    // Erases once, after the loop, so that i stays valid while walking; what is left is the
    // unfinished tail that incomplete() reports.
    raw_.erase(0, i);
}

QueryReply splitReply(const std::string& input, char terminator) {
    QueryReply out;
    bool stringEnd = terminator == '\\' || terminator == '\a';
    std::size_t i = 0;
    while (i < input.size()) {
        // Once the answer is complete, everything after it is copied raw, escape sequences
        // included, for the key decoder to handle.
        if (input[i] != kEsc || out.complete) {
            out.others += input[i++];
            continue;
        }
        int length = escapeLength(input, i);
        // The unfinished tail goes to the reply with complete still false, so a caller can read on
        // and split again.
        if (length == 0) {
            out.reply += input.substr(i);
            return out;
        }
        if (length < 0) {
            out.others += input[i++];
            continue;
        }
        std::string seq = input.substr(i, static_cast<std::size_t>(length));
        bool isString = isStringIntroducer(seq[1]);
        char last = seq.back();
        bool matches = stringEnd ? isString && (last == '\\' || last == '\a')
                                 : seq[1] == '[' && last == terminator;
        // The match must come before isKey: with terminator 'R', the answer ESC [ 5 ; 10 R would
        // also map to key 61 and land among the keys.
        if (matches) {
            out.reply += seq;
            out.complete = true;
        } else if (isKey(seq)) {
            out.others += seq;
        } else {
            out.reply += seq;  // another answer to the same request
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace mv::real
