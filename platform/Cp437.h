// The PC character set and its Unicode twins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mv {

// The Unicode code point shown for a CP437 byte (0 shows as a blank).
char32_t cp437ToUnicode(std::uint8_t code);
// The CP437 byte of a code point, if the set has it.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);
// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);
// One code point of UTF-8 from `at`, moving past it; none on a bad sequence.
std::optional<char32_t> nextUtf8CodePoint(const std::string& s, std::size_t& at);
// A host name (UTF-8) in CP437; none when it is not valid UTF-8 or has a letter CP437 lacks.
std::optional<std::string> utf8ToCp437(const std::string& s);

}  // namespace mv
