// The module's table: every entry the program reaches it by.
#include "import/PictureCodecs.h"

extern "C" __attribute__((visibility("default"))) const mv::PictureCodecs* mv_picture_codecs() {
    static const mv::PictureCodecs codecs{mv::decodePng,  mv::decodeJpeg, mv::decodeGif,
                                          mv::decodeWebp, mv::decodeTiff, mv::encodeGrayPng};
    return &codecs;
}
