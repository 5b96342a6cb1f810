// The RAW reader on arbitrary input: the first four bytes give the width and
// the height as typed (signed 16-bit), the rest is the file.
#include <cstdio>
#include <cstdlib>

#include "fuzz/Require.h"
#include "import/Readers.h"
#include "platform/sim/SimFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Low byte first: F0 00 gives 240 and FF FF gives -1, so negative and oversized values reach
    // the reader too.
    auto width = static_cast<std::int16_t>(data[0] | data[1] << 8);
    auto height = static_cast<std::int16_t>(data[2] | data[3] << 8);
    std::vector<std::uint8_t> file(data + 4, data + size);
    mv::sim::SimFiles files;
    files.put("f.RAW", file);
    mv::Picture picture;
    picture.buffer = std::make_unique<mv::PictureBuffer>();
    picture.buffer->fill(9);

    mv::ResultText result = mv::readRaw(files, "f.RAW", width, height, picture);
    require(files.openInputs == 0, "file left open");
    if (result == "OK") {
        require(!picture.isEmpty, "loaded but empty");
        require(width >= 1 && width <= 240 && height >= 1 && height <= 128, "size range");
        // The range test has passed here, so the product lies between 1 and 30720 and the cast
        // cannot wrap.
        require(file.size() == static_cast<std::size_t>(width * height), "size mismatch loaded");
        for (int r = 0; r < mv::kPictureRows; ++r) {
            for (int c = 0; c < mv::kPictureColumns; ++c) {
                std::uint8_t g = (*picture.buffer)[static_cast<std::size_t>(r * 240 + c)];
                if (c < width && r < height) {
                    // File rows are `width` bytes long, buffer rows 240: with width 10, row 2 and
                    // column 3 are file byte 23 and buffer byte 483.
                    std::uint8_t want = file[static_cast<std::size_t>(r * width + c)];
                    require(g == (want == 1 ? 2 : want), "pixel differs from the file");
                } else {
                    require(g == 255, "fill changed");
                }
            }
        }
    } else {
        require(picture.isEmpty, "failed but not empty");
        require(!result.empty() && result.size() <= 66, "message length");
        // The buffer started at 9, so even an early refusal has to leave it filled with 255.
        for (std::uint8_t g : *picture.buffer) require(g == 255, "half-loaded picture");
    }
    return 0;
}
