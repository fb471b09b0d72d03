/*
 * Judges a preview by the low and high cuts of its grey histogram, and runs that test over a list
 * of photos on a worker. A higher sensitivity narrows the accepted range from both ends, so more
 * photos are collected.
 */
#include "pix/exposure.h"

#include <algorithm>

#include "pix/loader.h"
#include "pix/pixel_ops.h"

namespace kiv {

exposure_verdict judge_exposure(const pix::bitmap& preview, std::int32_t sensitivity) {
    if (preview.empty()) return exposure_verdict::unknown;
    pix::histogram_set set;
    set.shadow_threshold = 0;
    set.highlight_threshold = 0;
    set.midtone_half_width = 32;
    pix::compute_histograms(preview.width, set, preview, preview.height, 1.0f);
    const pix::channel_histogram& grey = set.channels[pix::hist_grey];
    if (grey.total <= 0) return exposure_verdict::unknown;
    // Widened so that adding 140 cannot overflow for an extreme sensitivity.
    const std::int64_t s = sensitivity;
    const float low_fraction = 0.0008f;
    // Sensitivity 40 gives 4 x 0.0008 = 0.0032; 5 would give half, so it is held at 0.0008.
    const float high_fraction = float(std::max(double(s) / 10.0, 1.0) * 0.0008);
    const int lo = pix::histogram_low_cut(grey, low_fraction);
    const int hi = pix::histogram_high_cut(grey, high_fraction);
    // Compared as unsigned numbers, 95 - s would wrap round above 95 and overexposure would never
    // be found; the limits stay within the tone range instead.
    const std::int64_t under_limit = std::clamp<std::int64_t>(s + 140, 0, 255);
    // At sensitivity 40 the limits are 180 and 55; a picture failing both is reported as under.
    const std::int64_t over_limit = std::clamp<std::int64_t>(95 - s, 0, 255);
    if (hi < under_limit) return exposure_verdict::under;
    if (lo > over_limit) return exposure_verdict::over;
    return exposure_verdict::fine;
}

thread_reponse* reject_bad_exposure_request::execute() {
    thread_reponse* r = thread_request::execute();
    progress.set(0.0f);
    const std::size_t n = photos.size();
    for (std::size_t i = 0; i < n && !is_cancelled(); ++i) {
        pix::bitmap preview;
        load_small_preview(photos[i], preview);
        const exposure_verdict v = judge_exposure(preview, sensitivity);
        // A preview that stays empty is judged unknown and so is not collected.
        if (v == exposure_verdict::under || v == exposure_verdict::over) found.push_back(photos[i]);
        // The last photo sets exactly 100, free of rounding.
        progress.set(i + 1 == n ? 100.0f : float(100.0 / double(n) * double(i + 1)));
    }
    if (r) r->value.set(1);
    return r;
}

}  // namespace kiv
