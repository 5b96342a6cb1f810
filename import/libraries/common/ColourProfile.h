// Decoded pixels to sRGB through the colour profile a file carries, shared by the
// modules whose formats carry one (PNG, JPEG, TIFF, WebP, HEIF, JPEG XL).
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/Decoded.h"

namespace mv {

// The colour space a file names by its primaries and transfer (HEIF's nclx).
struct NamedColourSpace {
    double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
    double gamma;  // 0: the sRGB curve
};

class SrgbConversion {
  public:
    SrgbConversion() = default;
    ~SrgbConversion();
    SrgbConversion(const SrgbConversion&) = delete;
    SrgbConversion& operator=(const SrgbConversion&) = delete;

    // Through an RGB or gray ICC profile; false, and nothing done later, when it cannot be used.
    bool useIcc(const std::uint8_t* icc, std::size_t size);
    // Through a CMYK ICC profile, for pixels of four inks (stored inverted, as Adobe
    // writes them, when `inverted`) that convert() makes opaque RGBA; false as useIcc.
    bool useCmykIcc(const std::uint8_t* icc, std::size_t size, bool inverted);
    // Through the profile the named space makes; false when it cannot be made.
    bool useNamed(const NamedColourSpace& space);
    bool active() const { return transform_ != nullptr; }
    // RGBA pixels in place; alpha is kept (CMYK ones become opaque).
    void convert(std::uint8_t* rgba, std::size_t count) const;
    void convert(RgbaImage& image) const { convert(image.pixels.data(), image.pixels.size() / 4); }

  private:
    bool useProfile(void* profile);
    void* transform_ = nullptr;
    bool inks_ = false;
};

}  // namespace mv
