// The module's one export: the entries it holds.
#include "import/PictureCodecs.h"

extern "C" __attribute__((visibility("default"))) const mv::PictureCodecs* mv_jxl_codecs() {
    static const mv::PictureCodecs codecs{.jxl = mv::decodeJxl};
    return &codecs;
}
