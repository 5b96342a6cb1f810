/*
 * Saves a level picture as calculator variable files, one for each bit plane.
 * writePictureVariables checks the picture against the target's screen, settles all names and
 * paths, then packs, converts and writes plane after plane, stopping at the first failure. Success
 * is told in two ways: pictureBitsOf and the maker return an empty text, the naming and writing
 * steps return "OK", so the two must not be tested alike.
 */
#include "export/PictureVariable.h"

#include <memory>

namespace mv {
namespace {

std::string lowerCase(std::string s) {
    // Only ASCII letters change; other bytes pass through and are left for the name check to
    // refuse.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

ResultText pictureBitsOf(const LevelImage& image, int plane, PictureBits& out) {
    const int planes = planeCountOfLevels(image.levelCount);
    if (plane < 0 || plane >= planes)
        return std::to_string(image.levelCount) + " levels have no plane " + std::to_string(plane);
    if (image.width == 0 || image.height == 0) return "the picture is empty";
    out.width = image.width;
    out.height = image.height;
    const int stride = (image.width + 7) / 8;
    // The plane's bits beyond the width carry the fill level, which may be black.
    const int spare = stride * 8 - image.width;
    // Keeps the bits that belong to the picture in a row's last byte. A width of 13 gives stride
    // 2, spare 3 and mask 0xF8; a multiple of 8 gives 0xFF, which clears nothing.
    const auto lastMask = static_cast<std::uint8_t>(0xFF << spare);
    out.rows.assign(static_cast<std::size_t>(stride) * image.height, 0);
    for (int row = 1; row <= image.height; ++row) {
        for (int column = 1; column <= stride; ++column) {
            std::uint8_t byte = packPlaneByte(image, column, row, plane);
            if (column == stride) byte &= lastMask;
            // packPlaneByte counts rows and columns from 1, the packed rows from 0.
            out.rows[static_cast<std::size_t>((row - 1) * stride + column - 1)] = byte;
        }
    }
    return {};
}

// Returns the end of a sentence, for the caller to put the name before it; empty means the name
// will do. Capitals are accepted because the test runs on the lower-case form.
std::string variableNameRefusal(const std::string& name) {
    const std::string lower = lowerCase(name);
    if (lower.empty() || lower.size() > 8) return "is not 1 to 8 characters";
    if (lower[0] < 'a' || lower[0] > 'z') return "does not begin with a letter";
    for (char c : lower)
        if (!nameCharacter(c)) return "holds more than letters, digits and _";
    return {};
}

ResultText pictureVariablesOf(const std::string& path, int planes, std::vector<VariableFile>& out) {
    out.clear();
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = path.substr(folder.size());
    // Searched in the base name only, so a dot in a folder's name is not taken for the start of an
    // extension.
    const std::size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    const std::string name = lowerCase(stem);
    if (std::string why = variableNameRefusal(stem); !why.empty())
        return "the variable name " + stem + " (the file name's stem) " + why;
    if (planes == 1) {
        out.push_back({name, path});
        return "OK";
    }
    for (int plane = 1; plane <= planes; ++plane) {
        const std::string digit = std::to_string(plane);
        // The stem is cut to 7 characters so that the digit still fits into 8. With two planes
        // "out/Portrait.bin" gives portrai1 in out/Portrai1.bin and portrai2 in out/Portrai2.bin:
        // the variable is lower case, the file keeps its capitals.
        out.push_back({name.substr(0, 7) + digit, folder + stem.substr(0, 7) + digit + extension});
    }
    return "OK";
}

// Takes the finished bytes in a single write. The output is discarded when that write fails, and
// "OK" is returned only after the close has succeeded as well.
ResultText writeVariableFile(Files& files, const std::string& path,
                             const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<OutputFile> out = files.create(path);
    if (!out) return "Couldn't create the file: " + path + " !";
    if (!out->write(bytes.data(), bytes.size())) {
        out->discard();
        return "Couldn't write the file: " + path + " !";
    }
    if (!out->close()) return "Couldn't write the file: " + path + " !";
    return "OK";
}

ResultText writePictureVariables(Files& files, const PictureFileMaker& maker, CalcTarget target,
                                 const LevelImage& image, const std::string& path,
                                 std::vector<VariableFile>& written) {
    written.clear();
    const ScreenSize screen = screenOfTarget(target);
    if (image.width > screen.width || image.height > screen.height)
        return "the picture is " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + ", more than the " + targetTitle(target) +
               "'s screen";
    std::vector<VariableFile> variables;
    ResultText named = pictureVariablesOf(path, planeCountOfLevels(image.levelCount), variables);
    if (named != "OK") return named;
    // Planes count from 0 but the digits in the names from 1, so with several planes the variable
    // ending in 1 holds plane 0.
    for (std::size_t plane = 0; plane < variables.size(); ++plane) {
        PictureBits bits;
        if (ResultText e = pictureBitsOf(image, static_cast<int>(plane), bits); !e.empty())
            return e;
        std::vector<std::uint8_t> bytes;
        if (ResultText e = maker(target, variables[plane].name, bits, bytes); !e.empty()) return e;
        if (ResultText e = writeVariableFile(files, variables[plane].path, bytes); e != "OK")
            return e;
    }
    // Filled only after the last plane's file is done; on any earlier return the list stays empty,
    // as cleared at the start.
    written = variables;
    return "OK";
}

}  // namespace mv
