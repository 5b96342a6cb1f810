// The module's one export: the entries it holds.
#include "import/PictureCodecs.h"

extern "C" __attribute__((visibility("default"))) const mv::PictureCodecs* mv_tiff_codecs() {
    static const mv::PictureCodecs codecs{.tiff = mv::decodeTiff, .tiffRows = mv::decodeTiffRows};
    return &codecs;
}
