// The calculators a picture is made for: their screens and names.
#pragma once

#include <cstdint>

#include "picture/Picture.h"

namespace mv {

// Kept in the settings by number, so the order is fixed.
enum class CalcTarget : std::uint8_t { ti92 = 0, ti92plus = 1, v200 = 2, ti89 = 3 };
inline constexpr int kCalcTargetCount = 4;

constexpr ScreenSize screenOfTarget(CalcTarget target) {
    return target == CalcTarget::ti89 ? kTi89Screen : kTi92Screen;
}

// "TI-92", "TI-92 Plus", "Voyage 200", "TI-89".
constexpr const char* targetTitle(CalcTarget target) {
    switch (target) {
        case CalcTarget::ti92:
            return "TI-92";
        case CalcTarget::ti92plus:
            return "TI-92 Plus";
        case CalcTarget::v200:
            return "Voyage 200";
        case CalcTarget::ti89:
            return "TI-89";
    }
    return "TI-92";
}

// The file name extension of the target's picture variables (".9xi").
constexpr const char* variableExtension(CalcTarget target) {
    switch (target) {
        case CalcTarget::ti92:
            return ".92i";
        case CalcTarget::ti92plus:
            return ".9xi";
        case CalcTarget::v200:
            return ".v2i";
        case CalcTarget::ti89:
            return ".89i";
    }
    return ".92i";
}

// The file name extension of the target's assembly program variables (".9xz"); empty for
// the TI-92, whose system runs none.
constexpr const char* programExtension(CalcTarget target) {
    switch (target) {
        case CalcTarget::ti92:
            return "";
        case CalcTarget::ti92plus:
            return ".9xz";
        case CalcTarget::v200:
            return ".v2z";
        case CalcTarget::ti89:
            return ".89z";
    }
    return "";
}

// The calculator viewer's name there, and whether the target's system runs it.
inline constexpr const char* kViewerName = "viewer";
constexpr bool runsViewer(CalcTarget target) {
    return target != CalcTarget::ti92;
}

// The Fargo programs of the ASM files and the GlimTAP receiver run on the TI-92 alone.
constexpr bool runsTi92Programs(CalcTarget target) {
    return target == CalcTarget::ti92;
}

}  // namespace mv
