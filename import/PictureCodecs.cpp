/*
 * Finds the table of decoder functions for a library, turning a failed module load into a refusal
 * text.
 */
#include "import/PictureCodecs.h"

#include "platform/Module.h"

namespace mv {

const PictureCodecs* pictureCodecs(PictureCodecsSource source, PictureLibrary library,
                                   ResultText& failure, const char* format) {
    if (source.linkedIn) return source.linkedIn;
    const PictureModule& module = pictureModule(library);
    std::string why;
    const PictureCodecs* codecs = moduleTable<PictureCodecs>(module.file, module.entry, why);
    // On success `failure` keeps whatever it held, so only the null result marks a refusal.
    if (!codecs)
        failure = std::string(format ? format : module.format) +
                  ": picture library not available: " + why;
    return codecs;
}

}  // namespace mv
