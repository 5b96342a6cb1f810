/*
 * Replaces bytes that could drive a terminal with visible backslash escapes. For UTF-8 text a
 * single walk, escapeBytes, does the work: quotedName uses its result and its changed flag to
 * choose how to quote, while escapedText drops the flag. CP437 text goes byte by byte through
 * shownText instead, as its bytes above 0x7F are glyphs of their own and not parts of UTF-8
 * sequences.
 */
#include "platform/TextEscape.h"

#include <algorithm>
#include <cstdint>

#include "platform/Cp437.h"

namespace mv {
namespace {

bool isControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The escape of one control byte, as bash reads it inside $'...'.
std::string escapeOf(unsigned char c) {
    switch (c) {
        case 0x1B:
            return "\\e";
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\v':
            return "\\v";
        default:
            break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    // Two digits even for small values: bash reads at most two after \x, so 0x01 followed by the
    // letter a gives \x01a and the a stays a letter.
    return std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
}

// Code points a terminal acts on or that reorder the text around them.
bool isUnicodeControl(char32_t cp) {
    // U+009B, for one, is a CSI to terminals that heed C1 codes, and U+202E turns the text after
    // it right to left.
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

// Escapes what `escaped` must not show as it is; `changed` tells whether anything was.
std::string escapeBytes(const std::string& text, bool inQuotes, bool& changed) {
    std::string out;
    changed = false;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (isControlByte(c)) {
                out += escapeOf(c);
                changed = true;
            } else if (inQuotes && (c == '\\' || c == '\'')) {
                // Leaves changed alone: quotedName looks for the quote itself, and a backslash by
                // itself needs no $'...'.
                out += '\\';
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(c);
            }
            ++at;
            continue;
        }
        std::size_t next = at;
        std::optional<char32_t> cp = nextUtf8CodePoint(text, next);
        // Overlong forms and surrogates are no UTF-8 either.
        const std::size_t length = next - at;
        const bool valid = cp && !(length == 2 && *cp < 0x80) && !(length == 3 && *cp < 0x800) &&
                           !(length == 4 && *cp < 0x10000) && !(*cp >= 0xD800 && *cp <= 0xDFFF) &&
                           *cp <= 0x10FFFF;
        if (!valid) {
            // Spends only this one byte and tries again at the next, so a broken lead byte does
            // not swallow a sound character behind it.
            out += escapeOf(c);
            changed = true;
            ++at;
            continue;
        }
        if (isUnicodeControl(*cp)) {
            // The bytes are escaped one by one: U+202E becomes \xe2\x80\xae.
            for (std::size_t k = at; k < next; ++k)
                out += escapeOf(static_cast<unsigned char>(text[k]));
            changed = true;
        } else {
            out.append(text, at, length);
        }
        at = next;
    }
    return out;
}

// Characters the shell reads as its own; ls quotes a name holding any of them
// (# and ~ only where they start it).
bool isShellSpecial(unsigned char c) {
    static constexpr char kSpecial[] = " !\"$&'()*;<=>?[\\]^`{|}";
    // The - 1 keeps the literal's closing zero out of the search.
    return std::find(std::begin(kSpecial), std::end(kSpecial) - 1, static_cast<char>(c)) !=
           std::end(kSpecial) - 1;
}

}  // namespace

std::string quotedName(const std::string& name) {
    bool changed = false;
    std::string escaped = escapeBytes(name, true, changed);
    // Plain '...' cannot hold a quote, so it's becomes $'it\'s'. The other forms return name and
    // not escaped, since inside '...' a doubled backslash would stay doubled.
    if (changed || name.find('\'') != std::string::npos) return "$'" + escaped + "'";
    if (name.empty() || name[0] == '#' || name[0] == '~' ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return isShellSpecial(static_cast<unsigned char>(c)); }))
        return "'" + name + "'";
    return name;
}

std::string escapedText(const std::string& text) {
    bool changed = false;
    return escapeBytes(text, false, changed);
}

Text shownText(const Text& text) {
    Text out;
    for (unsigned char c : text) {
        if (isControlByte(c))
            out += escapeOf(c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool hasControlCharacter(const Text& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isControlByte(static_cast<unsigned char>(c)); });
}

}  // namespace mv
