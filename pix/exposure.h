// The bad-exposure test: finds the photos whose brightest tones are too dark or whose darkest
// tones are too bright, judged on a 64-pixel preview at a sensitivity chosen by the user.
#pragma once

#include <cstdint>

#include "framework/open_option.h"
#include "framework/thread_request.h"
#include "pix/bitmap.h"

namespace kiv {

// The dialog's choices.
inline constexpr std::int32_t exposure_sensitivity_low = 5;
inline constexpr std::int32_t exposure_sensitivity_medium = 40;
inline constexpr std::int32_t exposure_sensitivity_high = 60;

enum class exposure_verdict { fine, under, over, unknown };

// The verdict on one picture (format 3 or 5). Both limits are compared as signed numbers and
// kept within the 0 ... 255 tone range, so every sensitivity finds both faults; a picture
// without pixels cannot be judged.
exposure_verdict judge_exposure(const pix::bitmap& preview, std::int32_t sensitivity);

class reject_bad_exposure_request : public thread_request {
public:
    // On the worker: tests each photo in order until cancelled, appending the badly exposed ones
    // to `found`; progress runs from 0 to 100.
    thread_reponse* execute() override;

    open_option_list photos;
    std::int32_t sensitivity = exposure_sensitivity_medium;
    open_option_list found;
};

}  // namespace kiv
