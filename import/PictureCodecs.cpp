#include "import/PictureCodecs.h"

#include <mutex>

#include "platform/Module.h"

namespace mv {
namespace {

struct Loaded {
    std::once_flag once;
    const PictureCodecs* codecs = nullptr;
    ResultText failure;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

}  // namespace

const PictureCodecs* pictureCodecs(ResultText& failure) {
    Loaded& state = loaded();
    std::call_once(state.once, [&] {
        if (state.codecs) return;
        std::string why;
        using Entry = const PictureCodecs* (*)();
        auto entry =
            reinterpret_cast<Entry>(moduleSymbol(kPictureModule, kPictureModuleEntry, why));
        if (entry) state.codecs = entry();
        if (!state.codecs) state.failure = "picture libraries not available: " + why;
    });
    if (!state.codecs) failure = state.failure;
    return state.codecs;
}

void usePictureCodecs(const PictureCodecs* codecs) {
    Loaded& state = loaded();
    state.codecs = codecs;
}

}  // namespace mv
