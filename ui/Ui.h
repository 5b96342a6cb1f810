// Text screen primitives and the modal dialogs built from them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace mv {

// ---- Primitives (columns 1-80, rows 1-25; nothing is clipped but shadows) ----
void drawBox(TextScreen& s, int x1, int y1, int x2, int y2, std::uint8_t fillAttr,
             std::uint8_t frameAttr);
void writeText(TextScreen& s, int x, int y, const Text& text);
void writeCentred(TextScreen& s, int y, const Text& text);
void paintAttributes(TextScreen& s, int x, int y, int count, std::uint8_t attr);
void putCell(TextScreen& s, int x, int y, std::uint8_t character, std::uint8_t attr);

// A copy of the visible page, kept while a box or a dialog covers it; a copy that cannot be
// allocated ends the program with the out-of-memory error.
using SavedScreen = std::unique_ptr<TextPage>;
SavedScreen saveScreen(Platform& pc);
void restoreScreen(TextScreen& s, SavedScreen saved);

struct ScreenStack {
    std::vector<SavedScreen> copies;
};

// The context every dialog needs: the machine and the shared screen stack.
struct Ui {
    Platform& pc;
    ScreenStack stack;
    explicit Ui(Platform& platform) : pc(platform) {}
};

void pushScreen(Ui& ui);
void popScreen(Ui& ui);

inline constexpr std::uint16_t kCursorShown = 0x0607;
inline constexpr std::uint16_t kCursorHidden = 0x1000;

// ---- Dialogs -------------------------------------------------------------
inline constexpr int kPickSlots = 22;
struct PickList {
    std::array<Text, kPickSlots> slots;  // slot 0 is the title, 1..21 the entries
};

// The one-character text returned by readLine on Esc.
const Text& escapeText();

void showMessageBox(Ui& ui, const Text& title, const Text& text);
void closeMessageBox(Ui& ui);
void showAlert(Ui& ui, const Text& title, const Text& text, bool beep);
std::uint8_t waitEnterOrEsc(Ui& ui);
// The texts that may complete a typed prefix, in the order Tab offers them.
using Completions = std::function<std::vector<Text>(const Text& prefix)>;
// Gives a name for a file-name box to accept at once, or nothing to go back to the box.
using NamePicker = std::function<std::optional<Text>(const Text& typed)>;
// The system's NAME_MAX and PATH_MAX, less the terminating zero, in host (UTF-8) bytes.
inline constexpr std::size_t kLongestName = 255;
inline constexpr std::size_t kLongestPath = 4095;
// Every part of the name within kLongestName and the whole within kLongestPath.
bool fitsAsPath(const Text& name);
// Up to 15 typed characters; Esc gives escapeText(). Left, Right, Home, End move the cursor,
// Backspace and Del delete beside it. With completions, Tab puts the first completion of
// what was typed in the field, and each further Tab the next one.
Text readLine(Ui& ui, const Text& prompt, const Text& suffix,
              const Completions& completions = nullptr);
// Whether the box's suffix applies to the name typed so far.
using SuffixShown = std::function<bool(const Text& typed)>;
// readLine for a name of up to kLongestName bytes a part and kLongestPath in all, the
// 15-cell field scrolling over it; F2 or Down asks the picker, whose name is accepted.
// With suffixShown, the suffix shows only while it answers true for the typed name.
Text readFileName(Ui& ui, const Text& prompt, const Text& suffix, const Completions& completions,
                  const NamePicker& pick, const SuffixShown& suffixShown = nullptr);
std::uint8_t pickFromList(Ui& ui, const PickList& list, int initial, int count);
// The pick-list dialog for a list of any length, a page of kLongListRows at a time; Up,
// Down, PgUp, PgDn, Home, End move the bar. The entry's index on Enter, nothing on Esc.
inline constexpr std::size_t kLongListRows = 16;
std::optional<std::size_t> pickFromLongList(Ui& ui, const Text& title,
                                            const std::vector<Text>& entries,
                                            std::size_t initial = 0);
bool confirmQuit(Ui& ui);

// The whole text must be a decimal integer in the signed 16-bit range: an
// optional sign, digits, nothing else (no blanks).
std::optional<std::int16_t> textToInt16(const Text& text);

}  // namespace mv
