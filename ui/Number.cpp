/*
 * Parses text strictly into a signed 16-bit number, with no value for anything malformed or out of
 * range.
 */
#include "ui/Ui.h"

namespace mv {

std::optional<std::int16_t> textToInt16(const Text& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stops long before a long could overflow; 32768 itself must pass, as -32768 is valid.
        if (value > 32768) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 32767) return std::nullopt;
    return static_cast<std::int16_t>(value);
}

}  // namespace mv
