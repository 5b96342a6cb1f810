// Feeds arbitrary bytes to the BMP reader as a file and checks what it leaves:
// either a whole picture without the gray 1, or a short message and nothing.
#include <cstdio>
#include <cstdlib>

#include "fuzz/Require.h"
#include "import/Readers.h"
#include "platform/sim/SimFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mv::sim::SimFiles files;
    files.put("f.BMP", std::vector<std::uint8_t>(data, data + size));
    mv::Picture picture;
    mv::Levels levels;
    startFresh(picture, levels);

    mv::ResultText result = mv::readBmp(files, "f.BMP", picture, levels);
    require(files.openInputs == 0, "file left open");
    require(picture.levelCount == levels.activeLevels.count, "level count and table differ");
    if (result == "OK") {
        require(picture.levelCount == 2 || picture.levelCount == 4 || picture.levelCount == 7,
                "level count");
    }
    requireWholeOrNothing(result, picture);
    return 0;
}
