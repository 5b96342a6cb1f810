/*
 * Turns RGBA pixels into sRGB with Little CMS. Each of the public use methods builds a colour
 * transform from a profile, two of them through a shared helper, and convert() then runs that
 * transform over the pixels in place. One transform is held at a time, beside a flag telling
 * whether its input is CMYK, so a use call has to succeed before convert() changes anything.
 */
#include "import/libraries/common/ColourProfile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

namespace mv {
namespace {

// RGBA bytes read as gray from red, the other three skipped: the decoders give gray as RGBA.
constexpr cmsUInt32Number kGrayInRgba =
    COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

}  // namespace

SrgbConversion::~SrgbConversion() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

// Takes over the handle and closes it on every path, so callers pass a freshly opened profile, or
// null when opening failed, and clean up nothing themselves.
bool SrgbConversion::useProfile(void* handle) {
    auto source = static_cast<cmsHPROFILE>(handle);
    if (!source) return false;
    // A damaged header may hold any four bytes here: read them as a number, not as the enum.
    const auto space = static_cast<std::uint32_t>(cmsGetColorSpace(source));
    if (space != cmsSigRgbData && space != cmsSigGrayData) {
        cmsCloseProfile(source);
        return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, space == cmsSigRgbData ? TYPE_RGBA_8 : kGrayInRgba, srgb,
                           TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    // A finished transform no longer needs its profiles, so both are closed before the result is
    // checked.
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    if (!transform) return false;
    // The old transform goes only once the new one exists: a failed call leaves an earlier
    // conversion in force.
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    transform_ = transform;
    inks_ = false;
    return true;
}

bool SrgbConversion::useCmykIcc(const std::uint8_t* icc, std::size_t size, bool inverted) {
    if (!icc || size < 132) return false;
    cmsHPROFILE source = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size));
    if (!source) return false;
    if (static_cast<std::uint32_t>(cmsGetColorSpace(source)) != cmsSigCmykData) {
        cmsCloseProfile(source);
        return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                                 srgb, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    if (!transform) return false;
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    transform_ = transform;
    // Changed together with the transform, since convert() chooses by it how to treat the fourth
    // byte.
    inks_ = true;
    return true;
}

bool SrgbConversion::useIcc(const std::uint8_t* icc, std::size_t size) {
    // An ICC profile starts with a 128-byte header and a four-byte tag count, so anything shorter
    // cannot be one.
    if (!icc || size < 132) return false;
    return useProfile(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size)));
}

bool SrgbConversion::useNamed(const NamedColourSpace& space) {
    const cmsCIExyY white{space.whiteX, space.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{space.redX, space.redY, 1.0},
                                    {space.greenX, space.greenY, 1.0},
                                    {space.blueX, space.blueY, 1.0}};
    // Parameters of lcms curve type 4 in the order g, a, b, c, d: (a*x + b)^g from d upwards, c*x
    // below it. An input of 0.02 thus gives 0.02 / 12.92, about 0.00155.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = space.gamma > 0 ? cmsBuildGamma(nullptr, space.gamma)
                                          : cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    if (!curve) return false;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copy by now; the three channels share this one curve, so it is
    // freed once.
    cmsFreeToneCurve(curve);
    return useProfile(profile);
}

void SrgbConversion::convert(std::uint8_t* rgba, std::size_t count) const {
    if (!transform_) return;
    if (inks_) {
        // The inks are read from a copy: the fourth of them is no alpha to keep.
        constexpr std::size_t kBatch = 1024;
        std::uint8_t inks[kBatch * 4];
        // 2500 pixels go through as 1024, 1024 and 452; a count of zero does nothing.
        for (std::size_t done = 0; done < count; done += kBatch) {
            const std::size_t n = std::min(kBatch, count - done);
            std::uint8_t* at = rgba + done * 4;
            std::memcpy(inks, at, n * 4);
            cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), inks, at,
                           static_cast<cmsUInt32Number>(n));
            // The transform skips the extra output byte, so without this the black ink would stay
            // behind as alpha.
            for (std::size_t i = 0; i < n; ++i) at[i * 4 + 3] = 255;
        }
        return;
    }
    // In batches, each pixel's alpha kept aside while the transform writes its colour.
    constexpr std::size_t kBatch = 1024;
    std::uint8_t alpha[kBatch];
    for (std::size_t done = 0; done < count; done += kBatch) {
        const std::size_t n = std::min(kBatch, count - done);
        std::uint8_t* at = rgba + done * 4;
        for (std::size_t i = 0; i < n; ++i) alpha[i] = at[i * 4 + 3];
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), at, at,
                       static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i) at[i * 4 + 3] = alpha[i];
    }
}

}  // namespace mv
