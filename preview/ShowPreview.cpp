/*
 * Runs the preview as a loop that redraws what changed, presents, waits for a key and acts on it.
 * Framing keys are tried first, then tone keys, then the view and threshold keys. The frame
 * normally holds gray numbers and the DAC alone gives the calculator look; with a dither mode on,
 * the frame holds the level image instead. frameShowsLevels records which of the two is there, so
 * code that redraws the picture area must keep it right.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "preview/Preview.h"

namespace mv {
namespace {

constexpr int kDigitRow = 24;
constexpr int kMarkerColumn = 3;
constexpr int kOriginalMarkerRow = 19;
constexpr int kCalculatorMarkerRow = 20;
constexpr int kDitherRow = 23;
constexpr int kDitherNameColumn = 13;
constexpr std::size_t kDitherNameWidth = 15;  // the longest name; shorter ones are padded

enum class ViewMode { original, calculator };

// Extended keys, as readKeyPair gives them.
constexpr std::uint8_t kUp = 0x48;
constexpr std::uint8_t kDown = 0x50;
constexpr std::uint8_t kLeft = 0x4B;
constexpr std::uint8_t kRight = 0x4D;
constexpr std::uint8_t kPageUp = 0x49;
constexpr std::uint8_t kPageDown = 0x51;
constexpr std::uint8_t kBackspace = 8;
constexpr std::size_t kChoicesWidth = 39;  // the 40th cell would move the cursor off the row

// The region of the framing at its zoom 1 and unmoved: no crop needed for it.
CropRect plainRegion(const SourceCopy& source, Framing framing) {
    // The framing is a by-value copy, so the caller's crop survives this.
    framing.crop.reset();
    return framedRegion(source, framing);
}

// A crop the framing's plain region already gives is dropped, so that the choices
// stay neutral where they show nothing.
void settleCrop(const SourceCopy& source, Framing& framing) {
    if (framing.zoomStep == 0 && framing.crop && *framing.crop == plainRegion(source, framing))
        framing.crop.reset();
}

// A framing key applied; false when the key is none of them.
bool frameByKey(const SourceCopy& source, Framing& f, std::uint8_t key, bool extended) {
    const int w = seenWidth(source, f);
    const int h = seenHeight(source, f);
    // The flag is tested first, since an extended code can equal a letter: Right is 0x4D, which is
    // also 'M'.
    if (extended) {
        // Paging repeats the call as the ordinary Z or X key and so shares their limits.
        if (key == kPageUp || key == kPageDown)
            return frameByKey(source, f, key == kPageUp ? 'Z' : 'X', false);
        if (key != kUp && key != kDown && key != kLeft && key != kRight) return false;
        if (!f.fill && f.zoomStep == 0) return true;
        CropRect r = framedRegion(source, f);
        // A twentieth of the visible region per press, at least one pixel: a width of 240 moves by
        // 12, while a width of 15 would give 0 and moves by 1.
        const int dx = std::max(1, r.width / 20);
        const int dy = std::max(1, r.height / 20);
        if (key == kLeft) r.x = std::max(0, r.x - dx);
        // The far limit is the full size less the region, so the region stops at the edge with its
        // size kept: with w 640 and width 240, x ends at 400.
        if (key == kRight) r.x = std::min(w - r.width, r.x + dx);
        if (key == kUp) r.y = std::max(0, r.y - dy);
        if (key == kDown) r.y = std::min(h - r.height, r.y + dy);
        f.crop = r;
        settleCrop(source, f);
        return true;
    }
    switch (key) {
        case 'F':
        case 'f':
            f.fill = !f.fill;
            f.crop.reset();
            f.zoomStep = 0;
            return true;
        case 'Z':
        case 'z':
        case 'X':
        case 'x': {
            const bool in = key == 'Z' || key == 'z';
            const int step = f.zoomStep + (in ? 1 : -1);
            // Past either end of kZoomHalves the key is used up and the framing stays as it was.
            if (step < 0 || step >= static_cast<int>(kZoomHalves.size())) return true;
            // The region now in view is taken before the step changes, because the new one is
            // built around it.
            const CropRect around = framedRegion(source, f);
            f.zoomStep = step;
            f.crop = zoomedRegion(source, f, step, around);
            settleCrop(source, f);
            return true;
        }
        case 'R':
        case 'r':
            // A fourth turn comes back to 0. The old crop was measured on the unturned picture, so
            // it is dropped; a zoomed framing gets a new one from the plain region, and panning is
            // lost.
            f.quarterTurns = (f.quarterTurns + 1) % 4;
            f.crop.reset();
            if (f.zoomStep > 0)
                f.crop = zoomedRegion(source, f, f.zoomStep, plainRegion(source, f));
            return true;
        case 'M':
        case 'm':
            f.mirror = !f.mirror;
            // Reflects the region so that the same part stays in view: with w 320, x 20 and width
            // 100 the new x is 200.
            if (f.crop) f.crop->x = w - f.crop->x - f.crop->width;
            return true;
        default:
            return false;
    }
}

// The histogram beside the picture (H): gray g on row g / 2, dark at the top as in the
// level ramp, its bar growing right; the thresholds as lines across it and as numbers in
// the text row under the picture.
constexpr int kHistogramLeft = 244;
constexpr int kHistogramBars = 60;  // the longest bar, in pixels
constexpr int kMarkLeft = 242;
constexpr int kMarkRight = 305;  // last pixel of a threshold line
constexpr int kThresholdRow = 17;

using Histogram = std::array<int, kPictureRows>;  // the pixels of each row's two grays

// Counts the picture's own pixels, not the rest of the buffer around a smaller picture. Two grays
// share a row, so 254 and 255 land on row 127 and kPictureRows must be at least 128.
Histogram histogramOf(const Picture& picture) {
    Histogram rows{};
    const PictureBuffer& buffer = *picture.buffer;
    for (int y = 0; y < picture.height && y < kPictureRows; ++y)
        for (int x = 0; x < picture.width && x < kPictureColumns; ++x)
            ++rows[buffer[static_cast<std::size_t>(y * kPictureColumns + x)] / 2];
    return rows;
}

// Blanks the full width of the threshold lines, which covers the bars too, and columns 2-39 of the
// text row. drawHistogram starts with it, so shorter bars and moved lines leave no remains.
void clearHistogram(Video& video) {
    Frame& frame = video.frame();
    for (int y = 0; y < kPictureRows; ++y)
        std::memset(&frame[static_cast<std::size_t>(y * kFrameWidth + kMarkLeft)], 0,
                    kMarkRight - kMarkLeft + 1);
    drawGraphicsText(video, 2, kThresholdRow, Text(38, ' '), kTextColour);
}

void drawHistogram(Video& video, const Histogram& rows, const LevelTable& table) {
    clearHistogram(video);
    Frame& frame = video.frame();
    // Bars scale to the fullest row: with 6000 pixels there, 3000 give a bar of 30 and 50 give 0,
    // raised to 1.
    const int most = *std::max_element(rows.begin(), rows.end());
    for (int y = 0; y < kPictureRows; ++y) {
        const int count = rows[static_cast<std::size_t>(y)];
        // Any gray the picture holds shows, however few its pixels.
        const int length = count == 0 ? 0 : std::max(1, count * kHistogramBars / std::max(most, 1));
        std::memset(&frame[static_cast<std::size_t>(y * kFrameWidth + kHistogramLeft)], kTextColour,
                    static_cast<std::size_t>(length));
    }
    Text numbers = "Thresholds";
    for (int k = 0; k + 1 < table.count; ++k) {
        const int t = table.thresholds[static_cast<std::size_t>(k)];
        std::memset(&frame[static_cast<std::size_t>(t / 2 * kFrameWidth + kMarkLeft)],
                    kHighlightColour, kMarkRight - kMarkLeft + 1);
        numbers += ' ';
        numbers += std::to_string(t);
    }
    drawGraphicsText(video, 2, kThresholdRow, numbers, kTextColour);
}

// Four levels give "1,2,3". One character stands for each number, so this holds up to ten levels,
// and drawDigit relies on the spacing.
Text thresholdDigits(int levelCount) {
    Text digits;
    for (int k = 1; k < levelCount; ++k) {
        if (k > 1) digits += ',';
        digits += static_cast<char>('0' + k);
    }
    return digits;
}

// Digits stand two cells apart from column 2, so selection 2 is the "3" at column 6.
void drawDigit(Video& video, int selection, std::uint8_t colour) {
    drawGraphicsText(video, 2 * selection + 2, kDigitRow,
                     Text(1, static_cast<char>('1' + selection)), colour);
}

void drawDitherName(Video& video, DitherMode dither) {
    Text name = ditherModeName(dither);
    name.resize(kDitherNameWidth, ' ');
    drawGraphicsText(video, kDitherNameColumn, kDitherRow, name, kTextColour);
}

// Copies whole rows of the picture area, so a smaller picture leaves nothing of a larger one. That
// also wipes an outline inside the area, which the caller must draw again afterwards.
void drawGrays(Video& video, const Picture& picture) {
    Frame& frame = video.frame();
    const PictureBuffer& buffer = *picture.buffer;
    for (int r = 0; r < kPictureRows; ++r) {
        std::memcpy(&frame[static_cast<std::size_t>(r * kFrameWidth)],
                    &buffer[static_cast<std::size_t>(r * kPictureColumns)], kPictureColumns);
    }
}

// Under the display palette a colour shows the gray of its level, so each level is
// drawn in a colour of that level: 0 for level 0, its threshold (never 1) above.
void drawLevels(Video& video, const LevelImage& image, const LevelTable& table) {
    std::array<std::uint8_t, 16> colourOf{};
    for (int k = 1; k < table.count; ++k)
        colourOf[static_cast<std::size_t>(k)] = table.thresholds[static_cast<std::size_t>(k)];
    Frame& frame = video.frame();
    for (int r = 0; r < kPictureRows; ++r) {
        std::uint8_t* out = &frame[static_cast<std::size_t>(r * kFrameWidth)];
        const std::uint8_t* in = &image.level[static_cast<std::size_t>(r * kPictureColumns)];
        for (int x = 0; x < kPictureColumns; ++x) out[x] = colourOf[in[x]];
    }
}

// Outside the picture area the buffer is white, so a smaller screen's edge needs a line.
void drawScreenOutline(Video& video, ScreenSize screen) {
    if (screen.width >= kPictureColumns && screen.height >= kPictureRows) return;
    Frame& frame = video.frame();
    for (int y = 0; y <= screen.height; ++y)
        frame[static_cast<std::size_t>(y * kFrameWidth + screen.width)] = kTextColour;
    std::memset(&frame[static_cast<std::size_t>(screen.height * kFrameWidth)], kTextColour,
                static_cast<std::size_t>(screen.width));
}

// Sets up the screen once; later drawing goes over single parts of it. Rows 18-24 are filled here,
// while row 17 is left to the histogram's numbers and kChoicesRow to the summary.
void drawScreen(Video& video, const Picture& picture, DitherMode dither, CalcTarget target) {
    drawGraphicsText(video, 2, 18, "+/- adjust contrast", kTextColour);
    drawGraphicsText(video, 2, 19, "<O> display Original picture", kTextColour);
    drawGraphicsText(video, 2, 20, "<T> display picture as it will", kTextColour);
    drawGraphicsText(video, 6, 21, std::string("appear on your ") + targetTitle(target),
                     kTextColour);
    drawGraphicsText(video, 2, 22, "<ESC> Back to menu", kTextColour);
    drawGraphicsText(video, 2, kDitherRow, "<D> dither", kTextColour);
    drawDitherName(video, dither);
    drawGraphicsText(video, 2, kDigitRow, thresholdDigits(picture.levelCount), kTextColour);
    drawLevelRamp(video);
    drawGrays(video, picture);
}

}  // namespace

void drawGraphicsText(Video& video, int column, int row, const Text& text, std::uint8_t colour) {
    video.moveTextCursor(column, row);
    for (char c : text) video.teletype(static_cast<std::uint8_t>(c), colour);
}

// Line y holds colour 2 x (y - 10), so y 74 is 128. Drawn once: the display palette turns these
// colours into the grays of their levels, so a moved threshold shows here through the DAC alone.
void drawLevelRamp(Video& video) {
    Frame& frame = video.frame();
    auto line = [&frame](int y, std::uint8_t colour) {
        std::memset(&frame[static_cast<std::size_t>(y * kFrameWidth + 308)], colour, 11);
    };
    line(9, kTextColour);
    for (int y = 10; y <= 137; ++y) line(y, static_cast<std::uint8_t>(2 * (y - 10)));
    line(138, kTextColour);
}

// Picture, levels, dither mode and choices are changed in the caller's objects as keys come in, so
// Esc leaves the preview without undoing anything.
void runPreview(Video& video, Keyboard& keys, Picture& picture, Levels& levels, DitherMode& dither,
                const Palette& grayPalette, PreviewChoices* framing, CalcTarget target) {
    const int levelCount = picture.levelCount;
    const ScreenSize screen = screenOfTarget(target);
    Palette displayPalette{};
    auto image = std::make_unique<LevelImage>();  // once per preview, never per key
    bool frameShowsLevels = false;
    // The framing pointer is followed only when this holds. Otherwise the framing and tone keys do
    // nothing, and + and - go straight to the thresholds.
    const bool choosing = framing && !framing->source.empty();
    // The framed grays before the tone, made again only when the framing changes.
    Picture framed;
    bool framedValid = false;
    ToneValue picked = ToneValue::none;
    std::string shownSummary;
    ToneValue shownPicked = ToneValue::none;

    // Without dithering the frame keeps the grays and the palette levels them through the
    // same map; with it the frame holds the level image itself.
    auto showCalculatorView = [&] {
        buildDisplayPalette(displayPalette, grayPalette, levels.grayLevelMap, levelCount,
                            levels.grays);
        video.loadDac(displayPalette);
        // With a dither mode the level image is rebuilt on each call; without one, a threshold
        // step costs a DAC load and no pixel drawing.
        if (dither != DitherMode::none) {
            buildLevelImage(*image, picture, levels, dither);
            drawLevels(video, *image, levels.activeLevels);
            drawScreenOutline(video, screen);
            frameShowsLevels = true;
        } else if (frameShowsLevels) {
            drawGrays(video, picture);
            drawScreenOutline(video, screen);
            frameShowsLevels = false;
        }
    };

    video.setMode(0x13);
    drawScreen(video, picture, dither, target);
    drawScreenOutline(video, screen);
    showCalculatorView();
    ViewMode mode = ViewMode::calculator;
    // shownMode and shownSelection start unlike the true state, so the first pass draws the marker
    // and the digit; -2 because -1 already means no digit.
    ViewMode shownMode = ViewMode::original;
    int selection = 0;
    int shownSelection = -2;
    bool leave = false;
    bool histogramShown = false;
    Histogram histogram{};
    auto redrawHistogram = [&] {
        if (histogramShown) drawHistogram(video, histogram, levels.activeLevels);
    };

    // The picture made again from the copy and the choices, then shown in the view in force.
    auto remake = [&](bool framingChanged) {
        if (!framed.buffer) framed.buffer = std::make_unique<PictureBuffer>();
        if (framingChanged || !framedValid) {
            frameIntoPicture(framing->source, framing->choices.framing, framed);
            framedValid = true;
        }
        *picture.buffer = *framed.buffer;
        picture.width = framed.width;
        picture.height = framed.height;
        // The tone is applied to picture while framed stays untoned, so each tone change starts
        // from the same grays and steps do not pile up.
        applyTone(framing->choices.tone, picture);
        // A dithered level image has to be made from the new grays. Otherwise drawing the grays is
        // enough, since the DAC of the view in force is already loaded.
        if (mode == ViewMode::calculator && dither != DitherMode::none) {
            showCalculatorView();
        } else {
            drawGrays(video, picture);
            drawScreenOutline(video, screen);
            frameShowsLevels = false;
        }
        // The histogram is of the picture as it now is.
        if (histogramShown) {
            histogram = histogramOf(picture);
            redrawHistogram();
        }
    };
    auto drawSummary = [&] {
        bool brief = false;
        const std::vector<SummaryPart> parts = choicesSummary(framing->choices, picked);
        const std::string text = summaryText(parts, kChoicesWidth, brief);
        if (text == shownSummary && picked == shownPicked) return;
        Text padded = text;
        // Blanks cover the tail of a longer text: 22 characters after 30 get 8.
        if (padded.size() < shownSummary.size()) padded.resize(shownSummary.size(), ' ');
        drawGraphicsText(video, 1, kChoicesRow, padded, kTextColour);
        int column = 1;
        // Picked words are drawn again over the line in the highlight colour. Their columns are
        // counted here, so the gaps of one or two cells must match those summaryText puts in.
        for (const SummaryPart& part : parts) {
            const std::string& word = brief ? part.brief : part.text;
            if (part.picked &&
                column + static_cast<int>(word.size()) <= 1 + static_cast<int>(kChoicesWidth))
                drawGraphicsText(video, column, kChoicesRow, word, kHighlightColour);
            column += static_cast<int>(word.size()) + (brief ? 1 : 2);
        }
        shownSummary = text;
        shownPicked = picked;
    };

    while (!leave) {
        // While a tone value is picked, + and - step that value, so no digit is highlighted.
        const int highlighted = picked == ToneValue::none ? selection : -1;
        if (highlighted != shownSelection) {
            if (shownSelection >= 0) drawDigit(video, shownSelection, kTextColour);
            if (highlighted >= 0) drawDigit(video, highlighted, kHighlightColour);
            shownSelection = highlighted;
        }
        if (choosing) drawSummary();
        if (mode != shownMode) {
            bool original = mode == ViewMode::original;
            drawGraphicsText(video, kMarkerColumn, kOriginalMarkerRow, "O",
                             original ? kHighlightColour : kTextColour);
            drawGraphicsText(video, kMarkerColumn, kCalculatorMarkerRow, "T",
                             original ? kTextColour : kHighlightColour);
            shownMode = mode;
        }
        video.present();

        bool extended = false;
        std::uint8_t key = readKeyPair(keys, extended);
        if (choosing && frameByKey(framing->source, framing->choices.framing, key, extended)) {
            remake(true);
            continue;
        }
        // Extended codes stop here because the switch below would take them for letters: Up is
        // 0x48, which is also 'H'.
        if (extended) continue;
        if (choosing) {
            Tone& tone = framing->choices.tone;
            bool toned = true;
            switch (key) {
                case 'B':
                case 'b':
                    picked = ToneValue::brightness;
                    toned = false;
                    break;
                case 'C':
                case 'c':
                    picked = ToneValue::contrast;
                    toned = false;
                    break;
                case 'G':
                case 'g':
                    picked = ToneValue::gamma;
                    toned = false;
                    break;
                case 'A':
                case 'a':
                    tone.autoLevels = !tone.autoLevels;
                    break;
                case 'I':
                case 'i':
                    tone.invert = !tone.invert;
                    break;
                case '+':
                case '-':
                    // With nothing picked the key goes on to the threshold switch further down.
                    if (picked == ToneValue::none) {
                        toned = false;
                        break;
                    }
                    stepToneValue(tone, picked, key == '+');
                    break;
                case '0':
                case kBackspace: {
                    // Asked before the choices are cleared. If only the tone was set, the framed
                    // grays are used again. The thresholds stay as they are.
                    const bool framingChanged = !framing->choices.framing.isNeutral() ||
                                                framing->choices.framing.zoomStep != 0;
                    framing->choices = PictureChoices{};
                    picked = ToneValue::none;
                    remake(framingChanged);
                    continue;
                }
                default:
                    toned = false;
                    break;
            }
            if (toned) {
                remake(false);
                continue;
            }
            if (key == 'B' || key == 'b' || key == 'C' || key == 'c' || key == 'G' || key == 'g')
                continue;
        }
        switch (key) {
            case 'T':
            case 't':
                showCalculatorView();
                mode = ViewMode::calculator;
                break;
            case 'O':
            case 'o':
                // The gray palette shows the same pixels unlevelled, so the picture is redrawn
                // only when a level image took their place.
                video.loadDac(grayPalette);
                if (frameShowsLevels) {
                    drawGrays(video, picture);
                    drawScreenOutline(video, screen);
                }
                frameShowsLevels = false;
                mode = ViewMode::original;
                break;
            case 'D':
            case 'd':
                dither = nextDitherMode(dither);
                drawDitherName(video, dither);
                showCalculatorView();
                mode = ViewMode::calculator;
                break;
            case '+':
                // The threshold moves first, as that rebuilds the map the view is made from. The
                // histogram follows because its lines move too, though its counts do not change.
                raiseThreshold(levels, selection);
                showCalculatorView();
                redrawHistogram();
                mode = ViewMode::calculator;
                break;
            case '-':
                lowerThreshold(levels, selection);
                showCalculatorView();
                redrawHistogram();
                mode = ViewMode::calculator;
                break;
            case 'H':
            case 'h':
                histogramShown = !histogramShown;
                if (histogramShown) {
                    histogram = histogramOf(picture);
                    redrawHistogram();
                } else {
                    clearHistogram(video);
                }
                break;
            case 27:
                leave = true;
                break;
            default:
                // Four levels accept 1 to 3. Taking a digit also lets go of the tone value, which
                // gives + and - back to the thresholds.
                if (key >= '1' && key <= '9' && key - '1' <= levelCount - 2) {
                    selection = key - '1';
                    picked = ToneValue::none;
                }
                break;
        }
    }
    video.setMode(3);
}

}  // namespace mv
