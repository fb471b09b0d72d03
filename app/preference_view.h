// The "Preferences" panel: six check boxes (the flow view's two animations, the update check at
// start, raw metadata to sidecar files, launching the first program on a thumbnail double click,
// applying ICC profiles) and the decoding time above which a photo goes into the image cache.
//
// The controls are filled from the settings each time the panel is shown and written back only
// by OK; Cancel changes nothing. The five flag settings are reached through links the owner
// sets (a null link leaves its box working without effect); the ICC flag and the cache threshold
// are the picture loader's own process-wide settings.
//
// The cache field takes only a finite number of 0 or more, read in the C locale (a decimal comma
// counts as the point): anything else keeps the threshold in force, because a threshold of 0
// would write every decoded photo into the cache.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "framework/event.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/text_box.h"

namespace kiv {

// The cache threshold typed by the user, or nothing when the text is not a number of 0 or more.
// Values above `max_seconds` are held to it.
std::optional<double> parse_cache_threshold(const std::string& text, double max_seconds);

// The picture loader's two process-wide settings the panel edits: applying embedded ICC
// profiles, and the decoding time in seconds above which a photo is cached.
bool icc_profiles_applied();
void apply_icc_profiles(bool on);
double cache_threshold();
void set_cache_threshold(double seconds);

class preference_view : public layer {
public:
    using layer::create;
    preference_view();
    ~preference_view() override;
    void teardown() override;

    // Built hidden with its top at -10.
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& resource_folder);

    // Handlers.
    void load_values();
    void on_ok();
    void on_cancel();
    void on_visibility();

    // Flow view scroll and reject animations, update check, metadata to sidecar, double click.
    std::array<pbool*, 5> links{};
    // The highest threshold kept (seconds).
    double max_cache_seconds = 3600.0;

    textbox title;
    std::array<checkbox, 6> boxes;
    textbox cache_label, unit_label;
    editbox cache_field;
    button ok_button, cancel_button;
    focus_group focus;

private:
    void close_panel();
    bool hooked_ = false;
};

}  // namespace kiv
