// The module's one export: the entries it holds.
#include "import/PictureCodecs.h"

extern "C" __attribute__((visibility("default"))) const mv::PictureCodecs* mv_gif_codecs() {
    static const mv::PictureCodecs codecs{.gif = mv::decodeGif, .gifRows = mv::decodeGifRows};
    return &codecs;
}
