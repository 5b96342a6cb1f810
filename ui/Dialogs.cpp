#include <algorithm>

#include "platform/TextEscape.h"
#include "ui/Ui.h"

namespace mv {

const Text& escapeText() {
    static const Text kEscape(1, '\x1b');
    return kEscape;
}

void showMessageBox(Ui& ui, const Text& title, const Text& message) {
    // A message may quote a name from outside, whose control bytes show as escapes.
    const Text text = shownText(message);
    pushScreen(ui);
    int w = static_cast<int>(std::max(title.size(), text.size()));
    TextScreen& s = ui.pc.screen;
    drawBox(s, 38 - w / 2, 10, w / 2 + 42, 14, 0x4F, 0x4A);
    writeCentred(s, 11, title);
    writeCentred(s, 13, text);
    s.flush();  // a progress box must be visible while the work runs
}

void closeMessageBox(Ui& ui) {
    popScreen(ui);
}

void showAlert(Ui& ui, const Text& title, const Text& text, bool beep) {
    showMessageBox(ui, title, text);
    if (beep) {
        ui.pc.speaker.tone(220);
        ui.pc.speaker.delayMs(200);
        ui.pc.speaker.silence();
    }
    bool extended = false;
    readKeyPair(ui.pc.keys, extended);
    closeMessageBox(ui);
}

std::uint8_t waitEnterOrEsc(Ui& ui) {
    for (;;) {
        bool extended = false;
        std::uint8_t k = readKeyPair(ui.pc.keys, extended);
        if (!extended && (k == 13 || k == 27)) {
            closeMessageBox(ui);
            return k;
        }
    }
}

Text readLine(Ui& ui, const Text& prompt, const Text& suffix, const Completions& completions,
              const SuffixShown& suffixShown) {
    constexpr std::size_t kField = 15;
    TextScreen& s = ui.pc.screen;
    pushScreen(ui);
    drawBox(s, 22, 11, 58, 15, 0x2F, 0x2E);
    writeCentred(s, 12, shownText(prompt));
    writeText(s, 31, 14, Text(kField, ' ') + suffix);
    paintAttributes(s, 31, 14, static_cast<int>(kField), 0x70);
    s.moveCursor(31, 14);
    s.setCursorShape(kCursorShown);
    Text typed;
    bool accepted = false;
    std::vector<Text> offered;  // the completions Tab steps through; empty once a key edits
    std::size_t nextOffer = 0;
    for (;;) {
        std::uint8_t k = ui.pc.keys.readKey();
        if (k == 0) {
            ui.pc.keys.readKey();
            continue;
        }
        if (k == 9) {
            if (!completions) continue;
            if (offered.empty()) {
                for (Text& t : completions(typed)) {
                    if (shownText(t).size() <= kField) offered.push_back(std::move(t));
                }
                nextOffer = 0;
            }
            if (offered.empty()) continue;
            typed = offered[nextOffer];
            nextOffer = (nextOffer + 1) % offered.size();
        } else {
            offered.clear();
            if (k == 27) break;
            if (k == 13) {
                accepted = true;
                break;
            }
            if (k >= 32) {
                if (shownText(typed).size() < kField) typed.push_back(static_cast<char>(k));
            } else if (k == 8 && !typed.empty()) {
                typed.pop_back();
            }
        }
        // A completed name may hold control bytes that no key types: they show as escapes.
        const Text shown = shownText(typed);
        writeText(s, 31, 14, Text(kField, ' '));
        if (suffixShown) {
            const bool applies = suffixShown(typed);
            writeText(s, 31 + static_cast<int>(kField), 14,
                      applies ? suffix : Text(suffix.size(), ' '));
        }
        writeText(s, 31, 14, shown);
        if (shown.size() < kField) s.moveCursor(31 + static_cast<int>(shown.size()), 14);
    }
    s.setCursorShape(kCursorHidden);
    popScreen(ui);
    return accepted ? typed : escapeText();
}

std::uint8_t pickFromList(Ui& ui, const PickList& list, int initial, int count) {
    TextScreen& s = ui.pc.screen;
    std::size_t longest = list.slots[0].size();
    for (int i = 1; i <= count; ++i) longest = std::max(longest, list.slots[i].size());
    int width = 6 + static_cast<int>(longest);
    int top = 12 - count / 2;
    int left = 40 - width / 2;
    drawBox(s, left, top, left + width - 1, top + count + 3, 0x1F, 0x1E);
    writeCentred(s, top + 1, list.slots[0]);
    for (int i = 1; i <= count; ++i) writeCentred(s, top + 2 + i, list.slots[i]);
    int current = top + 2 + initial;
    int shown = 0;
    std::uint8_t last = 0;
    for (;;) {
        if (shown != current) {
            if (shown != 0) paintAttributes(s, left + 2, shown, width - 4, 0x1F);
            paintAttributes(s, left + 2, current, width - 4, 0x4F);
            shown = current;
        }
        bool extended = false;
        std::uint8_t k = readKeyPair(ui.pc.keys, extended);
        if (extended) {
            if (k == 72 && current > top + 3) --current;
            if (k == 80 && current < top + count + 2) ++current;
            continue;
        }
        if (k == 13 || k == 27) {
            last = k;
            break;
        }
    }
    return last == 27 ? 255 : static_cast<std::uint8_t>(current - top - 2);
}

bool confirmQuit(Ui& ui) {
    showMessageBox(ui, "Quit Morvane", "Are you sure you want to exit this program (Y/N)?");
    std::uint8_t k = 0;
    for (;;) {
        bool extended = false;
        k = readKeyPair(ui.pc.keys, extended);
        if (extended) continue;
        if (k == 13 || k == 27 || k == 'N' || k == 'Y' || k == 'n' || k == 'y') break;
    }
    closeMessageBox(ui);
    return k == 'Y' || k == 'y';
}

}  // namespace mv
