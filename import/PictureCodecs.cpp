#include "import/PictureCodecs.h"

#include <atomic>

#include "platform/Module.h"

namespace mv {
namespace {

std::atomic<const PictureCodecs*> linkedIn{nullptr};

}  // namespace

const PictureCodecs* pictureCodecs(PictureLibrary library, ResultText& failure,
                                   const char* format) {
    if (const PictureCodecs* codecs = linkedIn.load()) return codecs;
    const PictureModule& module = pictureModule(library);
    std::string why;
    const PictureCodecs* codecs = moduleTable<PictureCodecs>(module.file, module.entry, why);
    if (!codecs)
        failure = std::string(format ? format : module.format) +
                  ": picture library not available: " + why;
    return codecs;
}

void usePictureCodecs(const PictureCodecs* codecs) {
    linkedIn = codecs;
}

}  // namespace mv
