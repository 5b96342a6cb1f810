// The module's one export: the entries it holds.
#include "import/PictureCodecs.h"

// Returns the address of one static table of the PNG decoders and encoders; the caller must not
// free it, and every call returns the same pointer.
extern "C" __attribute__((visibility("default"))) const mv::PictureCodecs* mv_png_codecs() {
    static const mv::PictureCodecs codecs{.png = mv::decodePng,
                                          .grayPng = mv::encodeGrayPng,
                                          .palettePng = mv::encodePalettePng,
                                          .pngRows = mv::decodePngRows};
    return &codecs;
}
