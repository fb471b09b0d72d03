/*
 * Builds the preferences panel and carries values between its controls and the settings. create()
 * lays out the controls and hooks three handlers, and showing the panel then runs on_visibility(),
 * which fills the controls through load_values(). on_ok() writes them back, on_cancel() leaves the
 * settings alone, and both end in close_panel(). The index ties three arrays together: boxes 0 to
 * 4 pair with links 0 to 4, while box 5 edits the picture loader's ICC flag directly.
 */
#include "app/preference_view.h"

#include <charconv>
#include <cmath>

#include "app/app_text.h"
#include "app/dialog_panel.h"
#include "framework/text.h"
#include "pix/loader.h"
#include "ui/system_text.h"

namespace kiv {

namespace {

constexpr colour panel_colour{30, 30, 30, 255};

struct box_text {
    const char* key;
    const char* english;
};
// The order is that of `boxes` and `links`, so moving a row here means moving its gap and its link
// too; the last row has no link.
constexpr box_text box_texts[6] = {
    {"str_flow_view_scroll_animate", "Animate when Scroll - Flow View"},
    {"str_flow_view_reject_animate", "Animate when Reject - Flow View"},
    {"str_check_for_update_version", "When application start checking for version updates"},
    {"str_write_meta_to_sidecar_file", "Write metadata to sidecar file instead of inside a RAW file"},
    {"str_on_double_click_thumbnail_launch_app", "Launch default application by double-clicking on thumbnail"},
    {"str_read_apply_cms_profile_file", "Apply ICC Color Profile"},
};
// The gap above each box: the update check starts a group of its own.
constexpr int box_gaps[6] = {0, 4, 15, 4, 4, 4};

}  // namespace

// Trims, normalises and then parses the whole text: " +1,5 " becomes "1.5" and gives 1.5, while
// "1,234.5" becomes "1.234.5" and is refused at its second point. With a maximum of 3600, "5000"
// gives 3600.
std::optional<double> parse_cache_threshold(const std::string& text, double max_seconds) {
    std::string t = text;
    const auto first = t.find_first_not_of(" \t");
    // Blank text leaves here, so the search for the last non-blank below is sure to find one.
    if (first == std::string::npos) return std::nullopt;
    t = t.substr(first, t.find_last_not_of(" \t") - first + 1);
    // Typed on a desktop whose decimal mark is the comma.
    for (char& c : t)
        if (c == ',') c = '.';
    // std::from_chars accepts a minus sign but no leading plus.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    double value = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // Stopping before the end means trailing characters, so "1.5s" is refused instead of read as
    // 1.5.
    if (error != std::errc() || end != t.data() + t.size()) return std::nullopt;
    // from_chars also understands "inf" and "nan", which must not reach the settings.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    // "-0" passes the sign test above, so zero is replaced by a plain 0.0.
    return std::min(value == 0 ? 0.0 : value, max_seconds);
}

bool icc_profiles_applied() { return image_cms_read_transform.load(); }
void apply_icc_profiles(bool on) { image_cms_read_transform.store(on); }
double cache_threshold() { return cache_if_opening_time_greater_than.load(); }
void set_cache_threshold(double seconds) { cache_if_opening_time_greater_than.store(seconds); }

preference_view::preference_view() = default;

preference_view::~preference_view() { teardown(); }

void preference_view::teardown() {
    using self = preference_view;
    // Handlers come off before the controls are torn down, and the flag lets a second call, such
    // as the one from the destructor, skip this step.
    if (hooked_) {
        visible.after_change.remove(funct<self>(this, &self::on_visibility));
        ok_button.clicked.remove(funct<self>(this, &self::on_ok));
        cancel_button.clicked.remove(funct<self>(this, &self::on_cancel));
        hooked_ = false;
    }
    // Another panel may own the active focus group; that one is left alone.
    if (focus_group::active_group == &focus) focus.deactivate();
    title.teardown();
    for (checkbox& b : boxes) b.teardown();
    for (layer* l : std::initializer_list<layer*>{&cache_label, &cache_field, &unit_label, &ok_button, &cancel_button})
        l->teardown();
    layer::teardown();
}

void preference_view::create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                             bool draw_now, const std::string& resource) {
    using self = preference_view;
    using namespace kivapp;
    create_dialog_panel(*this, parent, x, y, width, height, name_text, resource);
    const int W = width, H = height;
    // An empty resource folder gives an empty path, not one that starts at the file system root.
    auto skin = [&](const char* path) { return resource.empty() ? std::string() : resource + path; };

    title.create(this, 36, 22, W - 72, 20, app_text("str_preference", "Preferences"), false, 5, 0, 2);
    int y_at = 61;
    for (int i = 0; i < 6; ++i) {
        // The gap goes in before the box and 16 pixels of box height after it, so the boxes stand
        // at 61, 81, 112, 132, 152 and 172, and the cache row at 188 + 19 = 207.
        y_at += box_gaps[i];
        boxes[i].create(this, 36, y_at, W - 72, 16, app_text(box_texts[i].key, box_texts[i].english), false,
                        skin("/checkbox/classic_checkbox"), false);
        y_at += 16;
    }
    const int cache_y = y_at + 19;
    const std::string label = app_text("str_cache_if_opening_time", "Cache if image reading time is greather than");
    // The field follows the measured label, since a translated text can have another width: a
    // label 150 wide puts the field at 194 and the unit at 242.
    const int label_w = measure_text(label, 2).x;
    cache_label.create(this, 36, cache_y, label_w, 20, label, false, 2, 0, 2);
    const int field_x = 36 + label_w + 8;
    cache_field.background_color = panel_colour;
    cache_field.create(this, field_x, cache_y, 40, 20, "", false, "", 0);
    cache_field.set_autoresize(false, false, false, true, true, false);
    unit_label.create(this, field_x + 48, cache_y, 100, 20, app_text("str_seconds", "Seconds"), false, 2, 0, 2);

    create_dialog_button(ok_button, this, W - 116, H - 65, app_text("str_ok", "OK"), resource);
    // Escape answers as Cancel does.
    cancel_button.key_role = 255;
    create_dialog_button(cancel_button, this, W - 206, H - 65, app_text("str_cancel", "Cancel"), resource);
    // The ring is built from controls created above, in their order on the panel: the field, then
    // Cancel, then OK to its right.
    build_focus_ring(focus, this, resource, {&cache_field, &cancel_button, &ok_button});

    // A second create() without a teardown() between must not add the handlers twice, or one click
    // would run them twice.
    if (!hooked_) {
        visible.after_change.add(funct<self>(this, &self::on_visibility));
        ok_button.clicked.add(funct<self>(this, &self::on_ok));
        cancel_button.clicked.add(funct<self>(this, &self::on_cancel));
        hooked_ = true;
    }
    redraw();
    if (draw_now) present();
}

void preference_view::load_values() {
    for (std::size_t i = 0; i < links.size(); ++i) {
        // Without a link there is nothing to load, and the box keeps the state it last had.
        if (!links[i]) continue;
        boxes[i].checked.set(links[i]->value);
        boxes[i].redraw();
    }
    boxes[5].checked.set(image_cms_read_transform.load());
    boxes[5].redraw();
    cache_field.set_text(float_to_string(2, float(cache_if_opening_time_greater_than.load())));
    cache_field.redraw();
    redraw();
}

// Runs after `visible` has changed. Loading at each showing is what discards edits left behind by
// Cancel.
void preference_view::on_visibility() {
    if (!visible.value) {
        focus.deactivate();
        return;
    }
    load_values();
    focus.activate();
    present();
}

// Hiding goes through `visible`, whose handler returns early without presenting, so the redraw and
// present are done here.
void preference_view::close_panel() {
    visible.set(false);
    redraw();
    present();
}

// The open edit must end before cache_field is read below. An unusable threshold does not hold the
// panel open: the boxes are stored and the old threshold stays.
void preference_view::on_ok() {
    focus.deactivate();
    // A value typed and not yet committed still counts.
    editbox::end_current_edit();
    image_cms_read_transform.store(boxes[5].checked.value);
    for (std::size_t i = 0; i < links.size(); ++i)
        if (links[i]) links[i]->set(boxes[i].checked.value);
    if (const auto seconds = parse_cache_threshold(cache_field.text(), max_cache_seconds))
        cache_if_opening_time_greater_than.store(*seconds);
    close_panel();
}

// The edit is ended here too, so that none stays open in a hidden field; its text is replaced at
// the next showing.
void preference_view::on_cancel() {
    focus.deactivate();
    editbox::end_current_edit();
    close_panel();
}

}  // namespace kiv
