// The module's one export, and the terminal database's reading of the environment.
#include <chafa.h>

#include "platform/real/graphics/BlockLibrary.h"

namespace mv::real {

// Judges by the environment variables alone; the terminal itself is not asked here.
EnvironmentGraphics chafaEnvironment(char** environment) {
    EnvironmentGraphics env;
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    env.kitty = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    env.sixel = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    // The richest colour form is tested first, since a terminal with direct colour usually has the
    // 256 colours too.
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        env.colours = BlockColours::direct;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        env.colours = BlockColours::indexed256;
    else
        env.colours = BlockColours::indexed16;
    chafa_term_info_unref(info);
    return env;
}

}  // namespace mv::real

// C linkage keeps the name unmangled, so it can be looked up by its plain text. The table is
// static, and the returned pointer stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const mv::real::BlockLibrary* mv_block_library() {
    static const mv::real::BlockLibrary library{mv::real::makeChafaEncoder,
                                                mv::real::chafaEnvironment};
    return &library;
}
