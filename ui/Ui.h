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
// Whether the box's suffix applies to the name typed so far.
using SuffixShown = std::function<bool(const Text& typed)>;
// Up to 15 typed characters; Esc gives escapeText(). With completions, Tab puts the first
// completion of what was typed in the field, and each further Tab the next one. With
// suffixShown, the suffix shows only while it answers true for the typed name.
Text readLine(Ui& ui, const Text& prompt, const Text& suffix,
              const Completions& completions = nullptr, const SuffixShown& suffixShown = nullptr);
std::uint8_t pickFromList(Ui& ui, const PickList& list, int initial, int count);
bool confirmQuit(Ui& ui);

// The whole text must be a decimal integer in the signed 16-bit range: an
// optional sign, digits, nothing else (no blanks).
std::optional<std::int16_t> textToInt16(const Text& text);

}  // namespace mv
