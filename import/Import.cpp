/*
 * Turns a typed name into a file name through resolveInputName and hands it to the BMP or RAW
 * reader, whose answer returns unchanged.
 */
#include "import/Import.h"

#include "import/Readers.h"

namespace mv {

ResultText importBmp(Files& files, const Text& name, Picture& picture, Levels& levels) {
    return readBmp(files, resolveInputName(files, name, ".BMP"), picture, levels);
}

ResultText importRaw(Files& files, const Text& name, std::int16_t width, std::int16_t height,
                     Picture& picture) {
    return readRaw(files, resolveInputName(files, name, ".RAW"), width, height, picture);
}

}  // namespace mv
