// A picture's bit plane as the calculators' own picture variable holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/Calculator.h"
#include "picture/Picture.h"
#include "platform/Platform.h"

namespace mv {

// A picture variable's bits: `height` rows of ceil(width / 8) bytes, the
// leftmost pixel in the high bit, 1 for a black pixel.
struct PictureBits {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rows;
};

// The bits of plane `plane` (0 to the level count's planes - 1) row by row,
// the BIN file's bits of that plane; the bits past its width are 0, as the
// calculator draws them.
ResultText pictureBitsOf(const LevelImage& image, int plane, PictureBits& out);

// Why the calculator would not take `name` (in any letter case) as a variable's name:
// "is not 1 to 8 characters", "does not begin with a letter", "holds more than letters,
// digits and _"; empty when it takes it.
std::string variableNameRefusal(const std::string& name);

// The picture variables one picture takes: one for 2 levels, one a plane for
// 4 and 7. The file name's stem, in lower case, must be 1-8 letters, digits and _
// beginning with a letter; a plane's name is its first 7 characters and the
// plane's number (1-3). "OK" or why the name cannot be.
struct VariableFile {
    std::string name;  // on the calculator, in the folder main
    std::string path;  // the file
};
ResultText pictureVariablesOf(const std::string& path, int planes, std::vector<VariableFile>& out);

// The bytes of the variable file main\name of the target holding `bits`; empty or why not.
using PictureFileMaker =
    std::function<ResultText(CalcTarget target, const std::string& name, const PictureBits& bits,
                             std::vector<std::uint8_t>& out)>;
// Writes a variable file's bytes to `path`, replacing a file there whole. "OK" or why not.
ResultText writeVariableFile(Files& files, const std::string& path,
                             const std::vector<std::uint8_t>& bytes);
// Writes the picture variables of the image, named after `path`, through the Files facet;
// `written` gets their files in plane order. "OK" or why not.
ResultText writePictureVariables(Files& files, const PictureFileMaker& maker, CalcTarget target,
                                 const LevelImage& image, const std::string& path,
                                 std::vector<VariableFile>& written);

}  // namespace mv
