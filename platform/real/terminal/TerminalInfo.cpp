/*
 * Turns the terminfo entry named by TERM into ready strings for drawing, entering and leaving the
 * screen, and ringing the bell. setupterm has to succeed first, since the later lookups read the
 * entry it loads. The colour mode chosen from the capabilities then decides the 256 attribute
 * strings and whether the palette is set on entry and reset on leaving. A failure comes back as a
 * message for the user, success as nullopt.
 */
#include "platform/real/terminal/TerminalInfo.h"

#include <cstdlib>
#include <cstring>

// Last: term.h names every capability as a macro.
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <term.h>

namespace mv::real {
namespace {

// Terminals that wait out padding today ignore it; the marks must not reach them.
std::string withoutPadding(const char* s) {
    std::string out;
    if (s == nullptr) return out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            // A mark without its closing '>' is kept as ordinary text.
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

std::string capability(const char* name) {
    char* s = tigetstr(name);
    // tigetstr gives null for an absent capability and -1 for a name that is no string capability;
    // both become empty, so callers test only for that.
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return withoutPadding(s);
}

std::string expand(const std::string& format, int a) {
    return format.empty() ? std::string() : withoutPadding(tiparm(format.c_str(), a));
}

bool announcesTruecolour() {
    const char* c = std::getenv("COLORTERM");
    return c != nullptr && (std::strcmp(c, "truecolor") == 0 || std::strcmp(c, "24bit") == 0);
}

}  // namespace

std::optional<std::string> loadTerminalInfo(int fd, TerminalInfo& info) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') return "Morvane needs TERM to name the terminal";
    int error = 0;
    // With an error pointer given, setupterm returns its failure instead of printing a message and
    // ending the program.
    if (setupterm(nullptr, fd, &error) != OK) {
        return std::string("Morvane does not know the terminal \"") + term + "\"";
    }
    std::string cup = capability("cup");
    std::string clearScreen = capability("clear");
    if (cup.empty() || clearScreen.empty()) {
        return std::string("Morvane cannot place text on the terminal \"") + term + "\"";
    }
    TerminalCodes& codes = info.codes;
    // cup is captured by value because the function is called long after this one has returned.
    codes.moveTo = [cup](int row, int column) {
        return withoutPadding(tiparm(cup.c_str(), row, column));
    };
    std::string sgr0 = capability("sgr0");
    codes.clear = sgr0 + clearScreen;
    codes.hideCursor = capability("civis");
    codes.showCursor = capability("cnorm");
    bool autoMargins = tigetflag("am") > 0;
    std::string marginsOff = capability("rmam");
    std::string marginsOn = capability("smam");
    bool switchMargins = autoMargins && !marginsOff.empty() && !marginsOn.empty();
    // With xenl the wrap waits for the next character, so filling the last cell scrolls nothing;
    // switching the margins off has the same effect.
    codes.lastCellScrolls = autoMargins && tigetflag("xenl") <= 0 && !switchMargins;

    int colours = tigetnum("colors");
    std::string setaf = capability("setaf");
    std::string setab = capability("setab");
    bool settable = !setaf.empty() && !setab.empty();
    bool rgbEntry = settable && tigetflag("RGB") > 0 && colours >= 0x1000000;
    std::string initc = capability("initc");
    std::string originalColours = capability("oc");
    // Without oc the changed palette could not be put back on leaving, so it is not touched then.
    bool canRedefine = tigetflag("ccc") > 0 && !initc.empty() && !originalColours.empty();
    // A count of 0 rules out the modes that need setaf and setab; direct colour stays possible
    // through COLORTERM, as its sequences are written without them.
    info.mode =
        chooseColourMode(settable ? colours : 0, rgbEntry || announcesTruecolour(), canRedefine);
    int base = redefinedBase(colours);
    std::string bold = capability("bold");
    std::string reverse = capability("rev");
    for (int a = 0; a < 256; ++a) {
        auto attribute = static_cast<std::uint8_t>(a);
        std::string& s = codes.attributes[static_cast<std::size_t>(a)];
        // Here only COLORTERM promises 24-bit colour, so the entry's setaf is not relied on to
        // take 0xRRGGBB numbers.
        if (info.mode == ColourMode::direct && !rgbEntry) {
            s = directColourSgr(attribute);
            continue;
        }
        CellColours c = cellColours(info.mode, attribute, base);
        // Resetting first keeps bold or reverse from the previous attribute out of this one. In
        // the eight-colour mode 0x1E becomes reset, bold, foreground 3, background 4.
        s = sgr0;
        if (c.bold) s += bold;
        if (c.reverse) s += reverse;
        if (info.mode != ColourMode::none)
            s += expand(setaf, c.foreground) + expand(setab, c.background);
    }

    info.enter = capability("smcup");
    if (switchMargins) info.enter += marginsOff;  // the bottom-right cell must not scroll the page
    if (info.mode == ColourMode::redefined) {
        for (int i = 0; i < 16; ++i) {
            std::uint32_t rgb = kVgaColours[static_cast<std::size_t>(i)];
            info.enter += withoutPadding(tiparm(initc.c_str(), base + i,
                                                toPermille(static_cast<int>(rgb >> 16)),
                                                toPermille(static_cast<int>((rgb >> 8) & 0xFF)),
                                                toPermille(static_cast<int>(rgb & 0xFF))));
        }
    }
    // Built in full now, because the guard may have to write it from a signal handler. It undoes
    // what enter sets, with the return to the normal screen last.
    info.leave = sgr0 + capability("op");
    if (info.mode == ColourMode::redefined) info.leave += originalColours;
    info.leave += codes.showCursor;
    if (switchMargins) info.leave += marginsOn;
    info.leave += capability("rmcup");
    info.bellSound = capability("bel");
    if (info.bellSound.empty()) info.bellSound = "\a";
    return std::nullopt;
}

}  // namespace mv::real
