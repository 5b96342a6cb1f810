/*
 * Draws boxes on the text screen and holds the program in a key loop until the user settles them:
 * messages, one-line input and lists. Except for the short list, a box saves the screen with
 * pushScreen and must reach one popScreen on every way out. Message boxes split this over two
 * calls: showMessageBox opens, and closeMessageBox, or a wait that calls it, closes. Both input
 * functions fill a FieldRules and leave the work to editLine. A cancel comes back in the result
 * itself: the text of escapeText, 255 or an empty optional.
 */
#include <algorithm>

#include "platform/TextEscape.h"
#include "ui/Ui.h"

namespace mv {

// Measures the UTF-8 form, as one CP437 character can become two or three bytes: a name can be too
// long for the host while it looks short on screen. Both the whole path and each part between
// slashes have a limit.
bool fitsAsPath(const Text& name) {
    std::string host = cp437ToUtf8(name);
    if (host.size() > kLongestPath) return false;
    std::size_t partStart = 0;
    // Runs one step past the end so that the last part, which no slash closes, is measured too. In
    // "a/bcd" the parts end at 1 and 5, with lengths 1 and 3. Empty parts pass.
    for (std::size_t at = 0; at <= host.size(); ++at) {
        if (at == host.size() || host[at] == '/') {
            if (at - partStart > kLongestName) return false;
            partStart = at + 1;
        }
    }
    return true;
}

// The answer that means cancelled. editLine inserts only codes from 32 up, so typing cannot
// produce it, and an empty line that was accepted stays distinct from it.
const Text& escapeText() {
    static const Text kEscape(1, '\x1b');
    return kEscape;
}

void showMessageBox(Ui& ui, const Text& title, const Text& message) {
    // A message may quote a name from outside, whose control bytes show as escapes.
    const Text text = shownText(message);
    pushScreen(ui);
    // Measured after escaping, since escapes lengthen the text. A longest line of 20 gives columns
    // 28 to 52.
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

// Blocks until one key is read, and that key is used up. The tone has ended before the key is
// awaited.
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

// Closes a box that the caller opened with showMessageBox, so it must not be called without one.
// Other keys are swallowed, as are extended keys whose second code happens to be 13 or 27.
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

namespace {

constexpr int kFieldColumn = 31;
constexpr int kFieldRow = 14;
constexpr std::size_t kFieldCells = 15;

// What one input box takes beyond typing.
struct FieldRules {
    std::size_t longest = kFieldCells;  // in CP437 characters; file names check bytes instead
    bool fileName = false;
    Completions completions;
    NamePicker pick;
    SuffixShown suffixShown;
};

// The one length test for typed keys and completions alike, so both obey the same limit.
bool fits(const FieldRules& rules, const Text& text) {
    return rules.fileName ? fitsAsPath(text) : text.size() <= rules.longest;
}

// Each turn reads a key, changes the text and then repaints, so the empty field is painted before
// the loop. The cursor stays between 0 and the length of the text, where the length means after
// the last character.
Text editLine(Ui& ui, const Text& prompt, const Text& suffix, const FieldRules& rules) {
    TextScreen& s = ui.pc.screen;
    pushScreen(ui);
    drawBox(s, 22, 11, 58, 15, 0x2F, 0x2E);
    writeCentred(s, 12, shownText(prompt));
    writeText(s, kFieldColumn, kFieldRow, Text(kFieldCells, ' ') + suffix);
    paintAttributes(s, kFieldColumn, kFieldRow, static_cast<int>(kFieldCells), 0x70);
    s.moveCursor(kFieldColumn, kFieldRow);
    s.setCursorShape(kCursorShown);
    Text typed;
    std::size_t cursor = 0;  // the character the next one goes before
    std::size_t scroll = 0;  // the first character the field shows
    bool accepted = false;
    std::vector<Text> offered;  // the completions Tab steps through; empty once a key edits
    std::size_t nextOffer = 0;
    for (;;) {
        std::uint8_t k = ui.pc.keys.readKey();
        if (k == 0) {
            std::uint8_t code = ui.pc.keys.readKey();
            // Any key but Tab drops the offers, so the next Tab asks again with the text as it
            // then stands.
            offered.clear();
            if (code == 75 && cursor > 0) --cursor;
            if (code == 77 && cursor < typed.size()) ++cursor;
            if (code == 71) cursor = 0;
            if (code == 79) cursor = typed.size();
            if (code == 83 && cursor < typed.size()) typed.erase(cursor, 1);
            // A picked name ends the box as if it had been entered; picking nothing goes back to
            // the typed text.
            if ((code == 60 || code == 80) && rules.pick) {
                if (std::optional<Text> picked = rules.pick(typed)) {
                    typed = *picked;
                    accepted = true;
                    break;
                }
            }
        } else if (k == 9) {
            if (!rules.completions) continue;
            // The offers are fetched once, on the first Tab. Later Tabs must not ask again,
            // because the text is by then an offer itself. With three offers the steps go 0, 1, 2
            // and back to 0.
            if (offered.empty()) {
                for (Text& t : rules.completions(typed)) {
                    if (fits(rules, t)) offered.push_back(std::move(t));
                }
                nextOffer = 0;
            }
            if (offered.empty()) continue;
            typed = offered[nextOffer];
            cursor = typed.size();
            nextOffer = (nextOffer + 1) % offered.size();
        } else {
            offered.clear();
            if (k == 27) break;
            if (k == 13) {
                accepted = true;
                break;
            }
            if (k >= 32) {
                // Tried on a copy, because the byte length of a file name is known only once the
                // character is in it. A key that does not fit is dropped.
                Text longer = typed;
                longer.insert(cursor, 1, static_cast<char>(k));
                if (fits(rules, longer)) {
                    typed = std::move(longer);
                    ++cursor;
                }
            } else if (k == 8 && cursor > 0) {
                typed.erase(--cursor, 1);
            }
        }
        // A completed name may hold control bytes that no key types: each shows as its escape,
        // so the field is laid out in cells, not characters.
        std::vector<Text> cells(typed.size());
        for (std::size_t i = 0; i < typed.size(); ++i) cells[i] = shownText(Text(1, typed[i]));
        // Cells taken by the characters from `from` up to but not including `to`; an escaped one
        // counts with its full escape.
        auto width = [&cells](std::size_t from, std::size_t to) {
            std::size_t w = 0;
            for (std::size_t i = from; i < to; ++i) w += cells[i].size();
            return w;
        };
        // A box no longer than its field never scrolls; when full, its cursor stays on the last
        // cell.
        if (rules.fileName) {
            // With 20 plain characters and the cursor at the end, scroll stops at 6: 14 cells are
            // shown and the cursor has the fifteenth. After three deletions there, the last loop
            // brings it back to 3, again with 14 cells shown.
            if (cursor < scroll) scroll = cursor;
            while (scroll < cursor && width(scroll, cursor) >= kFieldCells) ++scroll;
            // Deleting at the end brings hidden characters back rather than leaving blank cells.
            while (scroll > 0 && width(scroll - 1, typed.size()) + 1 <= kFieldCells) --scroll;
        }
        Text shown;
        for (std::size_t i = std::min(scroll, typed.size()); i < typed.size(); ++i)
            shown += cells[i];
        // An escape can run over the right edge, so the text is cut to the field; the padding then
        // wipes what an earlier, longer text left.
        if (shown.size() > kFieldCells) shown.resize(kFieldCells);
        shown.resize(kFieldCells, ' ');
        writeText(s, kFieldColumn, kFieldRow, shown);
        // Asked again after each edit, as the answer may depend on the text. Blanks of the same
        // length wipe a suffix drawn before.
        if (rules.suffixShown) {
            writeText(s, kFieldColumn + static_cast<int>(kFieldCells), kFieldRow,
                      rules.suffixShown(typed) ? suffix : Text(suffix.size(), ' '));
        }
        std::size_t cell = std::min(width(std::min(scroll, cursor), cursor), kFieldCells - 1);
        s.moveCursor(kFieldColumn + static_cast<int>(cell), kFieldRow);
    }
    s.setCursorShape(kCursorHidden);
    popScreen(ui);
    // Text typed before Esc is discarded.
    return accepted ? typed : escapeText();
}

}  // namespace

// Without fileName the limit is the 15 characters of the field.
Text readLine(Ui& ui, const Text& prompt, const Text& suffix, const Completions& completions) {
    FieldRules rules;
    rules.completions = completions;
    return editLine(ui, prompt, suffix, rules);
}

// The limit here is the host's path length in bytes, so the text may be longer than the field and
// scrolls in it.
Text readFileName(Ui& ui, const Text& prompt, const Text& suffix, const Completions& completions,
                  const NamePicker& pick, const SuffixShown& suffixShown) {
    FieldRules rules;
    rules.fileName = true;
    rules.completions = completions;
    rules.pick = pick;
    rules.suffixShown = suffixShown;
    return editLine(ui, prompt, suffix, rules);
}

// Slot 0 is the title and slots 1 to count are the choices; initial and the result count from 1 as
// well. The box is left on the screen when the function returns.
std::uint8_t pickFromList(Ui& ui, const PickList& list, int initial, int count) {
    TextScreen& s = ui.pc.screen;
    std::size_t longest = list.slots[0].size();
    for (int i = 1; i <= count; ++i) longest = std::max(longest, list.slots[i].size());
    int width = 6 + static_cast<int>(longest);
    // Choice i stands on row top + 2 + i. With count 4 and a longest text of 10, the box spans
    // rows 10 to 17 and columns 32 to 47, with the choices on rows 13 to 16.
    int top = 12 - count / 2;
    int left = 40 - width / 2;
    drawBox(s, left, top, left + width - 1, top + count + 3, 0x1F, 0x1E);
    writeCentred(s, top + 1, list.slots[0]);
    for (int i = 1; i <= count; ++i) writeCentred(s, top + 2 + i, list.slots[i]);
    int current = top + 2 + initial;
    int shown = 0;
    std::uint8_t last = 0;
    for (;;) {
        // Only the old and new rows are recoloured; 0 means that no row is lit yet.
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

// Gives the index of the entry, or nothing after Esc. Enter does nothing on an empty list.
std::optional<std::size_t> pickFromLongList(Ui& ui, const Text& title,
                                            const std::vector<Text>& entries, std::size_t initial) {
    constexpr int kLeft = 8;
    constexpr int kRight = 72;
    constexpr int kTextCells = kRight - kLeft - 3;
    TextScreen& s = ui.pc.screen;
    const std::size_t page = std::min<std::size_t>(entries.size(), kLongListRows);
    const int top = 12 - static_cast<int>(page) / 2;
    const int bottom = top + static_cast<int>(page) + 3;
    pushScreen(ui);
    drawBox(s, kLeft, top, kRight, bottom, 0x1F, 0x1E);
    writeCentred(s, top + 1, title);
    // An initial index past the end falls back to the last entry.
    std::size_t current = std::min(initial, entries.empty() ? 0 : entries.size() - 1);
    std::size_t first = 0;  // the entry on the list's first row
    std::optional<std::size_t> picked;
    for (;;) {
        // Moves the window just far enough to hold the current entry: with 10 rows and first at 0,
        // entry 12 makes first 3, showing 3 to 12. This also keeps first + row inside the list.
        if (current < first) first = current;
        if (current >= first + page) first = current - page + 1;
        for (std::size_t row = 0; row < page; ++row) {
            Text line = entries[first + row].substr(0, kTextCells);
            // Padded to full width, so that a shorter entry covers the one the row held before.
            line.resize(kTextCells, ' ');
            int y = top + 3 + static_cast<int>(row);
            writeText(s, kLeft + 2, y, line);
            paintAttributes(s, kLeft + 1, y, kTextCells + 2, first + row == current ? 0x4F : 0x1F);
        }
        // Arrows on the frame say that the list goes on beyond the rows shown.
        putCell(s, kRight - 2, top + 2, first > 0 ? 30 : 196, 0x1E);
        putCell(s, kRight - 2, bottom, first + page < entries.size() ? 31 : 220, 0x1E);
        bool extended = false;
        std::uint8_t k = readKeyPair(ui.pc.keys, extended);
        if (extended) {
            const std::size_t last = entries.empty() ? 0 : entries.size() - 1;
            if (k == 72 && current > 0) --current;
            if (k == 80 && current < last) ++current;
            // Compared before subtracting, because the index is unsigned and would wrap below 0.
            if (k == 73) current = current > page ? current - page : 0;
            if (k == 81) current = std::min(last, current + page);
            if (k == 71) current = 0;
            if (k == 79) current = last;
            continue;
        }
        if (k == 27) break;
        if (k == 13 && !entries.empty()) {
            picked = current;
            break;
        }
    }
    popScreen(ui);
    return picked;
}

bool confirmQuit(Ui& ui) {
    showMessageBox(ui, "Quit Morvane", "Are you sure you want to exit this program (Y/N)?");
    std::uint8_t k = 0;
    for (;;) {
        bool extended = false;
        k = readKeyPair(ui.pc.keys, extended);
        // Skipped so that the second code of an extended key cannot pass for a letter.
        if (extended) continue;
        if (k == 13 || k == 27 || k == 'N' || k == 'Y' || k == 'n' || k == 'y') break;
    }
    closeMessageBox(ui);
    // Enter and Esc end the question too, and count as no.
    return k == 'Y' || k == 'y';
}

}  // namespace mv
