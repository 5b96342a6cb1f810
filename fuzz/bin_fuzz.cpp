// The BIN reader behind morvane-convert --decode on arbitrary bytes: every level
// within the file's level count, or a message saying where the file is wrong.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/BinDecode.h"
#include "fuzz/Require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    mv::DecodedBin bin;
    const mv::ResultText result = mv::decodeBin(file, bin);
    if (result != "OK") {
        require(!result.empty() && result.size() <= 100, "message length");
        return 0;
    }
    require(bin.width >= 1 && bin.width <= mv::kPictureColumns, "width");
    require(bin.height >= 1 && bin.height <= mv::kPictureRows, "height");
    require(bin.levelCount == 2 || bin.levelCount == 4 || bin.levelCount == 7, "level count");
    require(bin.levels.size() == static_cast<std::size_t>(bin.width * bin.height), "level bytes");
    for (std::uint8_t level : bin.levels) require(level < bin.levelCount, "level out of range");
    return 0;
}
