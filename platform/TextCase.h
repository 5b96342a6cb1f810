// Letter case in names typed or written on another system: ASCII letters only, as
// the C locale has them, so a name compares the same on every machine.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace mv {

inline char lowerLetter(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

inline std::string lowerCase(std::string s) {
    for (char& c : s) c = lowerLetter(c);
    return s;
}

inline bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerLetter(x) == lowerLetter(y);
           });
}

inline bool startsWithIgnoringCase(const std::string& text, const std::string& start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(),
                      [](char x, char y) { return lowerLetter(x) == lowerLetter(y); });
}

inline bool endsWithIgnoringCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           std::equal(end.rbegin(), end.rend(), text.rbegin(),
                      [](char x, char y) { return lowerLetter(x) == lowerLetter(y); });
}

}  // namespace mv
