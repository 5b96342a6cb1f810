/*
 * Loads a headerless file of gray bytes whose width and height come from the caller. readRaw wraps
 * readRawPixels and keeps the buffer at 255 outside the picture and after a failure. The size and
 * isEmpty are set last, so a failed load leaves them as they were.
 */
#include <algorithm>

#include "import/FileReading.h"
#include "import/Readers.h"

namespace mv {
namespace {

ResultText readRawPixels(Files& files, const std::string& path, std::int16_t width,
                         std::int16_t height, Picture& picture) {
    std::string refusal;
    std::unique_ptr<InputFile> file = files.openRead(path, refusal);
    if (!file) return refusal.empty() ? "Can't open input file !" : readFailure(refusal);
    if (width > kPictureColumns || height > kPictureRows) return "Picture too big !";
    if (width < 1 || height < 1) return "Picture too small !";

    std::optional<std::uint64_t> size = file->size();
    if (!size) {
        // The size call gives no reason; a read of the same file does.
        std::uint8_t probe = 0;
        ReadResult r = file->read(&probe, 1);
        return readFailure(r.error.value_or("its size is unknown"));
    }
    // The sides are at least 1 by now, so the casts cannot wrap a negative number. With no header,
    // the file must match exactly: 240 x 128 needs 30720 bytes.
    std::uint64_t expected = std::uint64_t(width) * std::uint64_t(height);
    if (*size < expected) return "RAW-filesize too small !";
    if (*size > expected) return "RAW-filesize too big !";

    for (int r = 0; r < height; ++r) {
        // File rows are packed, while buffer rows start kPictureColumns apart, so each row is read
        // separately.
        std::uint8_t* row = picture.buffer->data() + r * kPictureColumns;
        ReadResult got = file->read(row, static_cast<std::size_t>(width));
        if (got.error) return readFailure(*got.error);
        // The file shrank after its size was taken.
        if (got.count < static_cast<std::size_t>(width)) return "RAW-filesize too small !";
        // Keeps gray 1 out of the picture, the same rule as grayOfColour.
        std::replace(row, row + width, std::uint8_t{1}, std::uint8_t{2});
    }
    file->close();

    picture.width = static_cast<std::uint8_t>(width);
    picture.height = static_cast<std::uint8_t>(height);
    picture.isEmpty = false;
    return "OK";
}

}  // namespace

ResultText readRaw(Files& files, const std::string& path, std::int16_t width, std::int16_t height,
                   Picture& picture) {
    picture.buffer->fill(255);
    ResultText result = readRawPixels(files, path, width, height, picture);
    // Rows read before the failure are wiped.
    if (result != "OK") picture.buffer->fill(255);
    return result;
}

}  // namespace mv
