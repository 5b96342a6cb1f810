/*
 * Turns the user's tone and framing choices into changed grays and into the short text that
 * reports them. applyTone measures the level ends if auto-levels is on, has buildToneTable fold
 * the whole tone into 256 entries, and then maps the pixels through that table. Pixel work stays
 * inside width x height, with rows kPictureColumns apart in the buffer. stepToneValue edits one
 * tone value at a time, and choicesSummary lists what is in force for summaryText to fit into a
 * width.
 */
#include "picture/Choices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace mv {
namespace {

int clampGray(int value) {
    return std::clamp(value, 0, 255);
}

// n / 100, rounded half away from zero.
int hundredthsRounded(int n) {
    // Dividing the magnitude and restoring the sign keeps rounding symmetric: -2950 gives 3000 /
    // 100 = 30, so -30, just as 2950 gives 30.
    const int q = (std::abs(n) + 50) / 100;
    return n < 0 ? -q : q;
}

// Appended rather than added to a literal, which GCC 12 warns of wrongly (-Wrestrict).
std::string joined(const char* head, const std::string& tail) {
    std::string text(head);
    text += tail;
    return text;
}

std::string signedNumber(int value) {
    return joined(value > 0 ? "+" : "", std::to_string(value));
}

// Trailing zeros are dropped but a zero in the tenths stays: 100 gives "1", 120 "1.2", 105 "1.05".
std::string gammaText(int hundredths) {
    std::string text = std::to_string(hundredths / 100);
    const int rest = hundredths % 100;
    if (rest != 0) {
        text += '.';
        text += static_cast<char>('0' + rest / 10);
        if (rest % 10 != 0) text += static_cast<char>('0' + rest % 10);
    }
    return text;
}

}  // namespace

LevelEnds autoLevelEnds(const Picture& picture) {
    std::array<int, 256> count{};
    for (int r = 0; r < picture.height; ++r) {
        const std::uint8_t* row = picture.buffer->data() + r * kPictureColumns;
        for (int c = 0; c < picture.width; ++c) ++count[row[c]];
    }
    // Rounded down: 240 x 128 pixels give 153, so an end stops at the gray where the count from
    // its side reaches 154.
    const int clipped = picture.width * picture.height * 5 / 1000;
    LevelEnds ends;
    int seen = 0;
    // Stopping at 255, and below at 0, keeps the index in range when no gray exceeds the limit. A
    // picture of one gray ends with low equal to high, and one without pixels with low 255 and
    // high 0; buildToneTable stretches neither.
    for (ends.low = 0; ends.low < 255; ++ends.low) {
        seen += count[static_cast<std::size_t>(ends.low)];
        if (seen > clipped) break;
    }
    seen = 0;
    for (ends.high = 255; ends.high > 0; --ends.high) {
        seen += count[static_cast<std::size_t>(ends.high)];
        if (seen > clipped) break;
    }
    return ends;
}

void buildToneTable(const Tone& tone, LevelEnds ends, ToneTable& table) {
    // gammaHundredths must not be 0. Above 100 the exponent falls below 1 and the middle grays
    // brighten: at 200, gray 64 becomes 128.
    const double exponent = 100.0 / tone.gammaHundredths;
    for (int g = 0; g < 256; ++g) {
        int v = g;
        if (tone.autoLevels && ends.high > ends.low) {
            const int span = ends.high - ends.low;
            // Adding span before dividing by 2 * span rounds to nearest: with ends 50 and 150,
            // gray 75 gives (12750 + 100) / 200 = 64.
            v = g <= ends.low    ? 0
                : g >= ends.high ? 255
                                 : (510 * (g - ends.low) + span) / (2 * span);
        }
        // The steps run in a fixed order, and each clamp cuts off detail that later steps cannot
        // bring back. Clamping also keeps the base of the power below within 0 to 1.
        v = clampGray(v + tone.brightness);
        // 128 stays put and the distance from it is scaled: at contrast 50, gray 100 gives -28 *
        // 150 = -4200, so 128 - 42 = 86. At -100 every gray becomes 128.
        v = clampGray(128 + hundredthsRounded((v - 128) * (100 + tone.contrast)));
        if (tone.gammaHundredths != 100)
            v = static_cast<int>(std::lround(255 * std::pow(v / 255.0, exponent)));
        if (tone.invert) v = 255 - v;
        // Gray 1 is the preview's text colour, which no reader makes either.
        table[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(v == 1 ? 2 : v);
    }
}

void applyTone(const Tone& tone, Picture& picture) {
    if (tone.isNeutral()) return;
    ToneTable table{};
    // The ends must be measured before the loop below overwrites the grays. As the result replaces
    // its own input, a second call works on toned grays and adds to the first.
    buildToneTable(tone, tone.autoLevels ? autoLevelEnds(picture) : LevelEnds{}, table);
    for (int r = 0; r < picture.height; ++r) {
        std::uint8_t* row = picture.buffer->data() + r * kPictureColumns;
        for (int c = 0; c < picture.width; ++c) row[c] = table[row[c]];
    }
}

// The limits are whole steps away from the neutral values, so stepping from neutral to a limit and
// back lands on neutral again.
void stepToneValue(Tone& tone, ToneValue value, bool up) {
    const int sign = up ? 1 : -1;
    switch (value) {
        case ToneValue::brightness:
            tone.brightness =
                std::clamp(tone.brightness + 5 * sign, -kMostBrightness, kMostBrightness);
            break;
        case ToneValue::contrast:
            tone.contrast = std::clamp(tone.contrast + 5 * sign, -kMostContrast, kMostContrast);
            break;
        case ToneValue::gamma:
            tone.gammaHundredths = std::clamp(tone.gammaHundredths + 10 * sign,
                                              kLeastGammaHundredths, kMostGammaHundredths);
            break;
        case ToneValue::none:
            break;
    }
}

std::vector<SummaryPart> choicesSummary(const PictureChoices& choices, ToneValue picked) {
    const Framing& f = choices.framing;
    const Tone& t = choices.tone;
    std::vector<SummaryPart> parts;
    if (f.fill || f.crop || f.zoomStep > 0) {
        std::string frame = f.fill ? "fill" : "fit";
        if (f.zoomStep > 0) {
            // zoomStep indexes the table unchecked, so it must stay below its size. An odd count
            // of halves prints the half: 3 gives "1.5x".
            const int halves = kZoomHalves[static_cast<std::size_t>(f.zoomStep)];
            frame += ' ';
            frame += std::to_string(halves / 2);
            frame += halves % 2 ? ".5x" : "x";
        }
        parts.push_back({frame, frame});
    }
    if (f.quarterTurns != 0)
        parts.push_back({joined("turn ", std::to_string(90 * f.quarterTurns)),
                         joined("R", std::to_string(90 * f.quarterTurns))});
    if (f.mirror) parts.push_back({"mirror", "M"});
    if (t.autoLevels) parts.push_back({"auto", "A"});
    if (t.brightness != 0 || picked == ToneValue::brightness)
        parts.push_back({joined("B", signedNumber(t.brightness)),
                         joined("B", signedNumber(t.brightness)), picked == ToneValue::brightness});
    if (t.contrast != 0 || picked == ToneValue::contrast)
        parts.push_back({joined("C", signedNumber(t.contrast)),
                         joined("C", signedNumber(t.contrast)), picked == ToneValue::contrast});
    if (t.gammaHundredths != 100 || picked == ToneValue::gamma)
        parts.push_back({joined("G", gammaText(t.gammaHundredths)),
                         joined("G", gammaText(t.gammaHundredths)), picked == ToneValue::gamma});
    if (t.invert) parts.push_back({"invert", "I"});
    return parts;
}

std::string summaryText(const std::vector<SummaryPart>& parts, std::size_t width, bool& brief) {
    // Text of exactly `width` characters still fits. "turn 90  invert" takes 15; at width 14 it
    // becomes "R90 I", and brief forms that are still too long are cut off at the width.
    std::string text;
    for (const SummaryPart& p : parts) text += (text.empty() ? "" : "  ") + p.text;
    brief = text.size() > width;
    if (!brief) return text;
    text.clear();
    for (const SummaryPart& p : parts) text += (text.empty() ? "" : " ") + p.brief;
    return text.substr(0, width);
}

}  // namespace mv
