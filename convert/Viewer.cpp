// The calculators' picture viewer (calc/viewer/viewer.s), written beside the
// picture variables and sent with them.
#include "convert/Convert.h"
#include "export/PictureVariable.h"
#include "generated/ViewerCode.h"

namespace mv::convert {

bool viewerBuilt() {
    return generated::kViewerBuilt;
}

// The cut keeps the slash: "out/cat" gives the folder "out/", while "cat" gives an empty one and
// so a path relative to the current folder.
std::string viewerPathBeside(real::CalcModel model, const std::string& picturePath) {
    const std::size_t slash = picturePath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : picturePath.substr(0, slash + 1);
    return folder + kViewerName + real::programExtension(model);
}

ResultText writeViewer(Files& files, real::CalcModel model, const std::string& path) {
    // Tested first, so a build without the viewer gives this reason before the library is asked
    // for.
    if (!viewerBuilt())
        return "the calculator viewer was not built (no m68k binutils when Morvane was built)";
    std::string failure;
    const real::CalcLibrary* library = real::calcLibrary(failure);
    if (!library) return "the calculator library is not available: " + failure;
    const std::vector<std::uint8_t> code(generated::kViewerCode.begin(),
                                         generated::kViewerCode.end());
    std::vector<std::uint8_t> bytes;
    // Here an empty text lets the write go on, unlike the "OK" that writePictureVariables tests
    // for. On an error nothing has been written to path yet.
    if (ResultText e = library->programFile(model, kViewerName, code, bytes); !e.empty()) return e;
    return writeVariableFile(files, path, bytes);
}

}  // namespace mv::convert
