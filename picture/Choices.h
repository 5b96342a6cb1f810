// What the user chose to do to the loaded picture: its framing (turn, mirror, the
// region shown) and its tone (a table over the grays). In force until the next load.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/Picture.h"

namespace mv {

// A rectangle in the pixels of the picture as the user sees it: upright, then turned
// and mirrored, at the file's own size.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const CropRect&) const = default;
};

struct Framing {
    bool fill = false;  // without a crop: the centred region of the screen's shape
    std::optional<CropRect> crop;
    int quarterTurns = 0;  // clockwise, 0-3
    bool mirror = false;   // left-right, after the turn
    int zoomStep = 0;      // the preview's zoom (kZoomHalves); the crop holds its region
    bool operator==(const Framing&) const = default;
    bool isNeutral() const { return !fill && !crop && quarterTurns == 0 && !mirror; }
};

// The preview's zoom steps in halves: 1x, 1.5x, 2x, 3x, 4x, 6x, 8x.
inline constexpr std::array<int, 7> kZoomHalves = {2, 3, 4, 6, 8, 12, 16};

inline constexpr int kMostBrightness = 255;
inline constexpr int kMostContrast = 100;
inline constexpr int kLeastGammaHundredths = 10;
inline constexpr int kMostGammaHundredths = 1000;

struct Tone {
    int brightness = 0;         // -255..255, added
    int contrast = 0;           // -100..100, percent more or less spread around 128
    int gammaHundredths = 100;  // 0.10..10.00
    bool autoLevels = false;    // stretched so that 0.5 % of the pixels clip at each end
    bool invert = false;
    bool operator==(const Tone&) const = default;
    bool isNeutral() const { return *this == Tone{}; }
};

struct PictureChoices {
    Framing framing;
    Tone tone;
    bool operator==(const PictureChoices&) const = default;
    bool isNeutral() const { return framing.isNeutral() && tone.isNeutral(); }
};

using ToneTable = std::array<std::uint8_t, 256>;

// The grays auto-levels maps to 0 and 255 in the picture's width x height: the least
// gray with more than 0.5 % (rounded down) of the pixels at or below it, the greatest
// with more than that at or above it.
struct LevelEnds {
    int low = 0;
    int high = 255;
};
LevelEnds autoLevelEnds(const Picture& picture);
// The table of the tone; `ends` are used when the tone asks for auto-levels.
void buildToneTable(const Tone& tone, LevelEnds ends, ToneTable& table);
// The tone applied in place to the picture's width x height grays.
void applyTone(const Tone& tone, Picture& picture);

// The tone value + and - move in the preview once B, C or G picked it.
enum class ToneValue { none, brightness, contrast, gamma };
// One step of + (up) or - on the value, kept within its range.
void stepToneValue(Tone& tone, ToneValue value, bool up);

// The words the preview shows for what is in force ("fill 1.5x  G1.2"), the picked
// value among them even at its neutral setting; nothing when nothing is.
struct SummaryPart {
    std::string text;
    std::string brief;  // when the words do not fit: "R90" for "turn 90"
    bool picked = false;
};
std::vector<SummaryPart> choicesSummary(const PictureChoices& choices,
                                        ToneValue picked = ToneValue::none);
// The parts two blanks apart, or their brief forms one blank apart when that is longer
// than `width`; `brief` says which.
std::string summaryText(const std::vector<SummaryPart>& parts, std::size_t width, bool& brief);

}  // namespace mv
