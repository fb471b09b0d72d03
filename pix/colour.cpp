/*
 * Opens, builds, inspects and saves ICC profiles as Little CMS handles, and runs pixels through
 * transforms made from two of them. `transform_pixels` does a whole bitmap by creating a
 * transform, applying it and deleting it; a caller working in bands can spread the same three
 * steps over several calls. The display profile is shared between threads as immutable bytes
 * behind a mutex, so replacing it does not disturb a conversion under way. Handles are raw:
 * whoever opens or creates one must close or delete it.
 */
#include "pix/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace pix {

namespace {

// Guards the pointer below, not the bytes: they are const once published, so a reader copies the
// pointer under the lock and reads after letting go.
std::mutex display_mutex;
std::shared_ptr<const std::vector<std::uint8_t>> display_bytes;  // null: sRGB

void cms_error(cmsContext, cmsUInt32Number, const char*) { std::fputs("cms err\n", stderr); }

// Little CMS reports through one process-wide handler; it only prints, and the library carries on.
void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(cms_error); });
}

// Zero marks a format with no layout here, such as 4; `create_colour_transform` turns it into
// nullptr before the library sees it.
cmsUInt32Number cms_layout(int format) {
    switch (format) {
        case 3: return TYPE_RGB_8;
        case 5: return TYPE_RGBA_8;
        case 10: return TYPE_RGB_16;
        default: return 0;
    }
}

}  // namespace

void set_display_profile(std::vector<std::uint8_t> icc_bytes) {
    std::shared_ptr<const std::vector<std::uint8_t>> next;
    if (!icc_bytes.empty()) next = std::make_shared<const std::vector<std::uint8_t>>(std::move(icc_bytes));
    // The new block is built before locking, so readers do not wait for its allocation.
    std::lock_guard lock(display_mutex);
    display_bytes = std::move(next);
}

colour_profile open_profile_from_memory(const void* data, std::size_t length) {
    install_error_handler();
    // An ICC header alone takes 128 bytes, and a length past 32 bits would be cut short by the
    // cast below.
    if (!data || length < 128 || length > 0xFFFFFFFFu) return nullptr;
    return cmsOpenProfileFromMem(data, cmsUInt32Number(length));
}

colour_profile open_srgb_profile() {
    install_error_handler();
    return cmsCreate_sRGBProfile();
}

colour_profile build_rgb_profile(const double white[2], const double primaries[3][2],
                                 const std::uint16_t* const curves[3]) {
    install_error_handler();
    const cmsCIExyY white_point = {white[0], white[1], 1.0};
    const cmsCIExyYTRIPLE prims = {{primaries[0][0], primaries[0][1], 1.0},
                                   {primaries[1][0], primaries[1][1], 1.0},
                                   {primaries[2][0], primaries[2][1], 1.0}};
    cmsToneCurve* tones[3] = {};
    // Each curve can fail on its own: the profile needs all three, and those that were built are
    // freed either way, as the profile keeps its own copies.
    for (int c = 0; c < 3; ++c) tones[c] = cmsBuildTabulatedToneCurve16(nullptr, 256, curves[c]);
    cmsHPROFILE profile = nullptr;
    if (tones[0] && tones[1] && tones[2]) profile = cmsCreateRGBProfile(&white_point, &prims, tones);
    for (cmsToneCurve* t : tones)
        if (t) cmsFreeToneCurve(t);
    return profile;
}

void close_profile(colour_profile profile) {
    if (profile) cmsCloseProfile(profile);
}

bool profile_is_rgb(colour_profile profile) { return profile && cmsGetColorSpace(profile) == cmsSigRgbData; }

int profile_intent(colour_profile profile) { return profile ? int(cmsGetHeaderRenderingIntent(profile)) : 0; }

namespace {
std::string profile_text(colour_profile profile, cmsInfoType which) {
    if (!profile) return {};
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile, which, "en", "US", text, sizeof text) == 0) return {};
    return text;
}
}  // namespace

std::string profile_product_name(colour_profile profile) { return profile_text(profile, cmsInfoModel); }
std::string profile_description(colour_profile profile) { return profile_text(profile, cmsInfoDescription); }

std::vector<std::uint8_t> save_profile(colour_profile profile) {
    std::vector<std::uint8_t> out;
    cmsUInt32Number length = 0;
    // With a null buffer the call just reports the length needed; the second call fills the block.
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &length) || length == 0) return out;
    out.resize(length);
    if (!cmsSaveProfileToMem(profile, out.data(), &length)) out.clear();
    return out;
}

colour_transform create_colour_transform(colour_profile input, colour_profile output, int format, int intent) {
    const cmsUInt32Number layout = cms_layout(format);
    if (!input || !output || layout == 0) return nullptr;
    if (intent < 0 || intent > 3) intent = INTENT_PERCEPTUAL;
    // Without this flag Little CMS does not write the alpha byte, so a separate target would keep
    // whatever it held.
    const cmsUInt32Number flags = format == 5 ? cmsFLAGS_COPY_ALPHA : 0;
    return cmsCreateTransform(input, layout, output, layout, cmsUInt32Number(intent), flags);
}

void apply_colour_transform(colour_transform transform, const std::uint8_t* from, std::uint8_t* to,
                            std::int64_t pixels) {
    // The library counts pixels in 32 bits; the pixel cap keeps a whole picture well inside that,
    // and longer runs are split anyway.
    constexpr std::int64_t most = std::int64_t(1) << 30;
    if (!transform || pixels < 1) return;
    const cmsUInt32Number layout = cmsGetTransformInputFormat(static_cast<cmsHTRANSFORM>(transform));
    // The pixel size comes from the transform, so callers pass no format: 8-bit RGBA gives (3 + 1)
    // x 1 = 4 bytes, 16-bit RGB gives (3 + 0) x 2 = 6.
    const std::int64_t pixel_bytes = std::int64_t(T_CHANNELS(layout) + T_EXTRA(layout)) * T_BYTES(layout);
    while (pixels > 0) {
        const std::int64_t n = std::min(pixels, most);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), from, to, cmsUInt32Number(n));
        from += n * pixel_bytes;
        to += n * pixel_bytes;
        pixels -= n;
    }
}

void delete_colour_transform(colour_transform transform) {
    if (transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
}

bool transform_pixels(colour_profile input, colour_profile output, const bitmap& source, bitmap& target,
                      int intent) {
    if (source.empty() || target.data == nullptr || target.format != source.format || target.width != source.width ||
        target.height != source.height)
        return false;
    colour_transform transform = create_colour_transform(input, output, source.format, intent);
    if (!transform) return false;
    // Bitmap rows have no gaps, so the picture goes through as one run of width x height pixels.
    apply_colour_transform(transform, source.data, target.data, std::int64_t(source.width) * source.height);
    delete_colour_transform(transform);
    return true;
}

}  // namespace pix

namespace kiv {

pix::colour_profile open_display_profile() {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    {
        std::lock_guard lock(pix::display_mutex);
        bytes = pix::display_bytes;
    }
    if (!bytes) return pix::open_srgb_profile();
    // Little CMS copies the block when it opens it for reading, so the handle outlives `bytes`.
    return pix::open_profile_from_memory(bytes->data(), bytes->size());
}

}  // namespace kiv
