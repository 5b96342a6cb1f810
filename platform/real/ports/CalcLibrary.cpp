#include "platform/real/ports/CalcLibrary.h"

#include "platform/Module.h"

namespace mv::real {

const CalcLibrary* calcLibrary(std::string& failure) {
    std::string why;
    const CalcLibrary* library = moduleTable<CalcLibrary>(kCalcModule, kCalcModuleEntry, why);
    if (!library) failure = "calculator library not available: " + why;
    return library;
}

const char* pictureExtension(CalcModel model) {
    switch (model) {
        case CalcModel::ti92:
            return ".92i";
        case CalcModel::ti92plus:
            return ".9xi";
        case CalcModel::v200:
            return ".v2i";
        case CalcModel::ti89:
            return ".89i";
    }
    return ".92i";
}

const char* programExtension(CalcModel model) {
    switch (model) {
        case CalcModel::ti92:
            return "";
        case CalcModel::ti92plus:
            return ".9xz";
        case CalcModel::v200:
            return ".v2z";
        case CalcModel::ti89:
            return ".89z";
    }
    return "";
}

}  // namespace mv::real
