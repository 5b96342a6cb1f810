// The 320x200 preview with threshold adjustment.
#pragma once

#include <cstdint>

#include "import/Import.h"
#include "picture/Calculator.h"
#include "picture/Choices.h"
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// Colour 1 is the preview's text colour; 255 highlights the selected digit and the view marker.
inline constexpr std::uint8_t kTextColour = 1;
inline constexpr std::uint8_t kHighlightColour = 255;

// Gray i div 4 for every entry, except entry 1: the red of the texts.
void buildGrayPalette(Palette& grayPalette);
// Entries 0 and 2-255 take the gray of their level, levelViewGray (with the even grays level k
// shows as gray k x (255 div (count - 1))).
void buildDisplayPalette(Palette& displayPalette, const Palette& grayPalette,
                         const GrayLevelMap& map, int levelCount, const LevelGrays& grays = {});
// Text at a 1-based text cell of the graphics mode, one teletype character at a time.
void drawGraphicsText(Video& video, int column, int row, const Text& text, std::uint8_t colour);
// The wedge of even colours 0-254 at x 308-318, y 10-137, between lines of colour 1.
void drawLevelRamp(Video& video);
// Move threshold `index` of activeLevels one gray step, pushing equal
// neighbours ahead, and rebuild the map.
void raiseThreshold(Levels& levels, int index);
void lowerThreshold(Levels& levels, int index);
// The loaded picture's copy and the choices the framing and tone keys change; the
// picture is made again from them at each change.
struct PreviewChoices {
    const SourceCopy& source;
    PictureChoices& choices;
};
// The text row that says what is in force.
inline constexpr int kChoicesRow = 25;
// The preview of a picture that is not empty, from graphics mode in to graphics mode out:
// keys move the levels' thresholds, D steps the dither mode and H shows or hides the
// picture's histogram with the thresholds beside the picture until Esc; with `framing`,
// other keys frame and tone the picture. The text page is the caller's to keep. A target
// with a smaller screen than the TI-92's has its screen's outline drawn in the text colour
// just right of and below it.
void runPreview(Video& video, Keyboard& keys, Picture& picture, Levels& levels, DitherMode& dither,
                const Palette& grayPalette, PreviewChoices* framing = nullptr,
                CalcTarget target = CalcTarget::ti92);

}  // namespace mv
