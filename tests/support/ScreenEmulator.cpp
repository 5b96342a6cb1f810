/*
 * Runs a program's terminal output through libvterm and reads the resulting screen back. Bytes
 * given to feed are parsed at once, and during that call libvterm reports mode changes and its own
 * replies through the callbacks, which find the emulator by the user pointer. Readers take 1-based
 * columns and rows and turn them into libvterm's 0-based row and column.
 */
#include "tests/support/ScreenEmulator.h"

#include <vterm.h>

#include "platform/Cp437.h"

namespace mv::test {
namespace {

int onTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<ScreenEmulator*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean;
    return 1;
}

// Replies are dropped until onAnswer has set a receiver.
void onOutput(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<ScreenEmulator*>(user);
    if (self->answer_) self->answer_(bytes, length);
}

// The slots go by position, and the fourth is the one for terminal properties. libvterm keeps the
// pointer, so the table must outlive every emulator.
const VTermScreenCallbacks kCallbacks = {nullptr, nullptr, nullptr, onTermProp,
                                         nullptr, nullptr, nullptr, nullptr};

}  // namespace

ScreenEmulator::ScreenEmulator(int columns, int rows)
    : columns_(columns), rows_(rows), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, onOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    // Without this libvterm has no second buffer and ignores requests for the alternate screen, so
    // altScreen_ would stay false.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

ScreenEmulator::~ScreenEmulator() {
    // Frees the screen as well, since it belongs to the terminal.
    vterm_free(vt_);
}

void ScreenEmulator::feed(const std::string& bytes) {
    // The parser keeps its state between calls, so an escape sequence may be split over two feeds.
    vterm_input_write(vt_, bytes.data(), bytes.size());
}

void ScreenEmulator::onAnswer(std::function<void(const char*, std::size_t)> answer) {
    answer_ = std::move(answer);
}

void ScreenEmulator::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
}

std::uint32_t ScreenEmulator::charAt(int column, int row) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    // Only the first code point; textAt also gives the combining marks of a cell.
    return cell.chars[0];
}

std::string ScreenEmulator::textAt(int column, int row, int count) {
    std::string out;
    for (int c = column; c < column + count; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c - 1}, &cell);
        // A blank becomes a space so that the text after it keeps its place in the row.
        if (cell.chars[0] == 0) {
            out.push_back(' ');
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
                appendUtf8(out, static_cast<char32_t>(cell.chars[i]));
        }
    }
    return out;
}

std::string ScreenEmulator::rowText(int row) {
    return textAt(1, row, columns_);
}

std::string ScreenEmulator::screenText() {
    std::string out;
    for (int r = 1; r <= rows_; ++r) {
        if (r > 1) out.push_back('\n');
        out += rowText(r);
    }
    return out;
}

std::uint32_t ScreenEmulator::colourAt(int column, int row, bool fg) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    VTermColor colour = fg ? cell.fg : cell.bg;
    // Swapped before the conversion, which rewrites the copy in place and turns palette and
    // default colours into RGB. Red 255, green 128, blue 0 gives 0xFF8000.
    if (cell.attrs.reverse) colour = fg ? cell.bg : cell.fg;
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return (std::uint32_t(colour.rgb.red) << 16) | (std::uint32_t(colour.rgb.green) << 8) |
           colour.rgb.blue;
}

std::uint32_t ScreenEmulator::foreground(int column, int row) {
    return colourAt(column, row, true);
}

std::uint32_t ScreenEmulator::background(int column, int row) {
    return colourAt(column, row, false);
}

}  // namespace mv::test
