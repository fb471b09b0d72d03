/*
 * Holds the export settings as plain fields, shows them in the dialog's controls, and runs the
 * export on a worker whose outputs become an album. A control's event leads to a method that
 * changes the fields and then calls refresh_controls, which writes them back to the controls. W
 * and H hold the size in pixels, while width_text and height_text hold what the boxes show in the
 * current unit. on_export checks the size, asks for a folder, then binds and starts the request;
 * on_export_ended unbinds it, builds the album and tells the outcome. A non-null request_ marks an
 * export being followed and bars a second one.
 */
#include "ingest/export_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "catalog/catalog.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"
#include "ingest/album_key.h"
#include "ingest/dialog_support.h"
#include "ingest/rename_rules.h"
#include "platform/file_dialogs.h"
#include "ui/progress_bar.h"

namespace kiv {

namespace {

constexpr colour dialog_colour{30, 30, 30, 255};
const char* const stack_picture = "/layer/stack_120px.png";
const char* const processing_picture = "/layer/yield_stack_120px.png";

// A row's index is also its position in the pop-up, so the separators need rows too. Print sizes
// are stored with the long side as the width: "4 x 6" is 6 wide and 4 high.
struct preset_size {
    const char* label;
    float width, height;  // pixels; inches for the print sizes
    bool inches;
};
// In pop-up order; empty labels are the separators.
constexpr preset_size presets[] = {
    {"str_custom", 0, 0, false}, {"", 0, 0, false},
    {"320 x 240", 320, 240, false}, {"640 x 480", 640, 480, false},
    {"800 x 600", 800, 600, false}, {"1024 x 768", 1024, 768, false},
    {"1280 x 1024", 1280, 1024, false}, {"", 0, 0, false},
    {"1280 x 720", 1280, 720, false}, {"1980 x 1280", 1980, 1280, false},
    {"", 0, 0, false},
    {"4 x 6 inchs", 6, 4, true}, {"5 x 7 inchs", 7, 5, true}, {"8 x 10 inchs", 10, 8, true},
};
// Taken from the table itself, so choose_preset's range check follows when rows are added.
constexpr int preset_count = static_cast<int>(sizeof presets / sizeof presets[0]);

// A box read as a decimal number: the whole text (blanks around it allowed) must be one finite
// number, so "12abc" or "" is no size at all rather than a silently shortened one.
bool read_number(const std::string& text, float& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    // strtof accepts "inf" and "nan", which the last test turns away; ERANGE catches numbers a
    // float cannot hold. On any failure `value` keeps what the caller put there.
    if (end == begin || errno == ERANGE || !std::isfinite(v)) return false;
    for (; *end; ++end)
        if (*end != ' ' && *end != '\t') return false;
    value = v;
    return true;
}

// Drops the fraction towards zero, far past any useful size clamped so the conversion stays
// defined. A product that misses a whole number only by single-precision rounding (15.24 cm at
// 180 pixel/inch is 1079.99994) counts as that number, so the boxes and W and H agree.
int truncate_pixels(float x) {
    if (!std::isfinite(x)) return 0;
    // The bound lies within a 32-bit int; converting a float outside the int's range would be
    // undefined.
    x = std::clamp(x, -1.0e9f, 1.0e9f);
    const float nearest = std::round(x);
    if (std::fabs(x - nearest) < 1.0e-3f) return static_cast<int>(nearest);
    return static_cast<int>(std::trunc(x));
}

// Gives an empty path when there is no dialog backend; on_export takes an empty path as no folder
// chosen and stops.
std::string ask_for_folder() {
    file_dialog_backend* b = current_file_dialog_backend();
    if (!b) return {};
    file_dialog_request r;
    r.kind = file_dialog_request::folder;
    std::string pictures;
    if (get_special_folder(pictures, special_pictures) && folder_exists(pictures))
        r.initial_folder = pictures;
    return b->run(r);
}

// Passes the end of each photo on to a function set by the dialog. It is called on the worker, not
// on the interface thread.
struct watched_export_request : export_request {
    std::function<void(int)> after_each;
    void after_photo(int i) override {
        if (after_each) after_each(i);
    }
};

}  // namespace

export_view::export_view() = default;

export_view::~export_view() { teardown(); }

void export_view::teardown() {
    // bind reads request_, so the handlers come off before the pointer is cleared. The request is
    // not deleted here, as on_export set auto_delete on it.
    if (request_) {
        // The worker keeps running; its ended hand-off must not reach a destroyed dialog.
        bind(false);
        request_->cancel();
        request_ = nullptr;
    }
    using self = export_view;
    if (hooked_) {
        visible.after_change.remove(funct<self>(this, &self::on_visibility));
        format_popup.item_chosen.remove(funct<self>(this, &self::on_format_item));
        preset_popup.item_chosen.remove(funct<self>(this, &self::on_preset_item));
        fit_popup.item_chosen.remove(funct<self>(this, &self::on_fit_item));
        unit_popup.item_chosen.remove(funct<self>(this, &self::on_unit_item));
        resolution_unit_popup.item_chosen.remove(funct<self>(this, &self::on_resolution_unit_item));
        width_box.edit_ended.remove(funct<self>(this, &self::on_width_ended));
        height_box.edit_ended.remove(funct<self>(this, &self::on_height_ended));
        resolution_box.edit_ended.remove(funct<self>(this, &self::on_resolution_ended));
        export_button.clicked.remove(funct<self>(this, &self::on_export_clicked));
        quality_slider.value_changed.remove(funct<self>(this, &self::on_quality_slider));
        cancel_button.clicked.remove(funct<self>(this, &self::on_cancel));
        hooked_ = false;
    }
    // The active group is shared between dialogs, so it is given up only if it is this one's, and
    // before the controls it refers to are torn down.
    if (focus_group::active_group == &focus) focus.deactivate();
    // The progress box is attached to the dialog's parent, not to the dialog, so it needs a
    // teardown of its own.
    processing.teardown();
    for (layer* l : std::initializer_list<layer*>{
             &title, &format_label, &quality_label, &quality_value, &resize_label, &width_label,
             &height_label, &resolution_label, &size_text, &format_popup, &preset_popup,
             &fit_popup, &unit_popup, &resolution_unit_popup, &portrait_box, &show_alert_box,
             &width_box, &height_box, &resolution_box, &quality_slider, &export_button, &cancel_button})
        l->teardown();
    // From here refresh_controls does nothing and close_dialog no longer reads the checkboxes.
    created_ = false;
    layer::teardown();
}

void export_view::create_dialog(layer* parent, const std::string& resource_folder) {
    create(parent, 100, 100, 460, 380, "", false, resource_folder);
}

void export_view::create(layer* parent, int x, int y, int width, int height,
                         const std::string& dialog_name, bool show, const std::string& resource) {
    using self = export_view;
    opaque.value = true;
    background_color = dialog_colour;
    interactive.value = true;
    layer::create(parent, x, y, width, height, dialog_name, false, false, false, false, false, false,
                  false, show, false);
    if (!resource.empty()) set_nine_slice_skin(resource + "/window/rubber_round", true, true, true);
    const int W0 = width, H0 = height;
    auto skin = [&](const char* path) { return resource.empty() ? std::string() : resource + path; };

    title.create(this, 36, 22, W0 - 72, 20, ingest_text_or("str_export_photos", "Export photos"), false, 5,
                 0, 2);
    // The top edge of the current line of controls. It runs from 60 down to 279 for the size text;
    // the alert box and the two buttons are placed from the bottom edge instead.
    int row = 60;
    // Captures `row` by reference, so a label lands on the line that is current when it is called.
    auto label = [&](textbox& t, const char* key, const char* english) {
        t.create(this, 36, row, 100, 20, ingest_text_or(key, english) + ":", false, 2, 0, 2);
    };
    // `current` indexes the items unchecked, so the settings must hold valid indices before create
    // runs.
    auto popup = [&](popup_button& p, int px, int pw, std::vector<std::string> items, int current) {
        p.items = std::move(items);
        p.current_item = p.items[static_cast<size_t>(current)];
        p.create(this, px, row, pw, 20, "", false, resource, 0);
    };

    label(format_label, "str_file_format", "File Format");
    popup(format_popup, 146, 120, {"Jpeg 8bits", "TIFF 8bits"}, format);
    row += 20 + 9;
    label(quality_label, "str_image_quality", "Quality");
    // A proportional knob of one unit over a range one unit longer: the knob's left edge reads
    // 1 to 11.
    quality_slider.has_buttons.value = false;
    quality_slider.proportional_bar.value = true;
    quality_slider.create(this, 146, row + 4, 120, 12, "quality", false, skin("/slider/horizontal"), quality, 1.0f,
                          12.0f, 1.0f);
    quality_slider.set_range(quality, 1.0f, 12.0f, 1.0f);
    quality_value.create(this, 276, row, 40, 20, "", false, 2, 0, 2);
    row += 20 + 9;
    label(resize_label, "str_resize", "Resize");
    // A label starting with "s" is a text key, one starting with a digit is shown as it stands,
    // and an empty one becomes "separator". One item is added per row, so item and table indices
    // agree.
    std::vector<std::string> preset_items;
    for (const preset_size& p : presets)
        preset_items.push_back(p.label[0] == 's' ? ingest_text_or(p.label, "Custom")
                               : *p.label      ? std::string(p.label)
                                               : std::string("separator"));
    popup(preset_popup, 146, 120, preset_items, preset);
    popup(fit_popup, 276, 100,
          {ingest_text_or("str_fit_into", "Fit into"), ingest_text_or("str_fill", "Fill into")}, fit ? 0 : 1);
    row += 20 + 9;
    const std::string inverse = ingest_text_or("str_inverse_for_portrait", "Inverse dimension for portrait");
    portrait_box.create(this, 146, row, 250, 16, inverse, false, skin("/checkbox/classic_checkbox"),
                        portrait);
    row += 16 + 9;
    for (editbox* b : {&width_box, &height_box, &resolution_box})
        b->background_color = colour{255, 255, 255, 255};
    label(width_label, "str_width", "Width");
    width_box.create(this, 146, row, 120, 20, width_text, false, "", 0);
    popup(unit_popup, 276, 100,
          {ingest_text_or("str_inch", "inchs"), ingest_text_or("str_cm", "cm"), ingest_text_or("str_pixels", "pixels")},
          unit);
    row += 20 + 9;
    label(height_label, "str_height", "Height");
    height_box.create(this, 146, row, 120, 20, height_text, false, "", 0);
    row += 20 + 9;
    label(resolution_label, "str_resolution", "Resolution");
    resolution_box.create(this, 146, row, 120, 20, resolution_text, false, "", 0);
    popup(resolution_unit_popup, 276, 100,
          {ingest_text_or("str_pix_inch", "pixel/inch"), ingest_text_or("str_pix_cm", "pixel/cm")},
          resolution_unit);
    row += 20 + 29;
    size_text.create(this, 36, row, W0 - 72, 40, "", false, 2, 0, 2);
    // A second pass, because the caption colour is set on boxes that have been created and then
    // needs a refresh to be drawn.
    for (editbox* b : {&width_box, &height_box, &resolution_box}) {
        b->caption.text_colour = colour{0, 0, 0, 255};
        b->refresh();
    }
    show_alert_box.create(this, 41, H0 - 57, 160, 16,
                          ingest_text_or("str_show_alert_when_finished", "Show alert when finished"), false,
                          skin("/checkbox/classic_checkbox"), show_alert);
    export_button.create(this, W0 - 116, H0 - 65, 80, 32, ingest_text_or("str_export_to", "Export to..."),
                         false, skin("/button/rubber_button"), 3);
    // Escape answers as Cancel does.
    cancel_button.key_role = 255;
    cancel_button.create(this, W0 - 206, H0 - 65, 80, 32, ingest_text_or("str_cancel", "Cancel"), false,
                         skin("/button/rubber_button"), 3);

    if (!resource.empty()) focus.create_ring(this, resource);
    for (layer* l : std::initializer_list<layer*>{&format_popup, &preset_popup, &fit_popup,
                                                  &portrait_box, &width_box, &unit_popup,
                                                  &height_box, &resolution_box,
                                                  &resolution_unit_popup, &export_button,
                                                  &cancel_button})
        focus.add(l);

    // Attached to the parent, so that it can be shown while this dialog is hidden during the
    // export.
    make_progress_box(processing, ingest_text_or("str_msg_export_photo_processing", "Export photos in processing."),
                      processing_picture, parent, resource);

    // A second create without a teardown must not add the handlers again, or one click would be
    // answered twice.
    if (!hooked_) {
        visible.after_change.add(funct<self>(this, &self::on_visibility));
        format_popup.item_chosen.add(funct<self>(this, &self::on_format_item));
        preset_popup.item_chosen.add(funct<self>(this, &self::on_preset_item));
        fit_popup.item_chosen.add(funct<self>(this, &self::on_fit_item));
        unit_popup.item_chosen.add(funct<self>(this, &self::on_unit_item));
        resolution_unit_popup.item_chosen.add(funct<self>(this, &self::on_resolution_unit_item));
        width_box.edit_ended.add(funct<self>(this, &self::on_width_ended));
        height_box.edit_ended.add(funct<self>(this, &self::on_height_ended));
        resolution_box.edit_ended.add(funct<self>(this, &self::on_resolution_ended));
        export_button.clicked.add(funct<self>(this, &self::on_export_clicked));
        quality_slider.value_changed.add(funct<self>(this, &self::on_quality_slider));
        cancel_button.clicked.add(funct<self>(this, &self::on_cancel));
        hooked_ = true;
    }
    // Must come before refresh_controls, which returns at once while this is false.
    created_ = true;
    refresh_controls();
    if (show) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// ---- Arithmetic ---------------------------------------------------------------------------------

float export_view::read_resolution() const {
    // Text that is no number reads as 0, which the callers treat as having no density.
    float r = 0.0f;
    return read_number(resolution_text, r) ? r : 0.0f;
}

// Pixels per inch whichever unit the box uses: with about 0.3937 inches to a centimetre, 100
// pixel/cm is about 254.
float export_view::dpi() const {
    const float r = read_resolution();
    return resolution_unit == per_inch ? r : r / inches_per_cm;
}

int export_view::inches_to_pixels(float inches) const { return truncate_pixels(inches * dpi()); }

// Divides by the density for inches and centimetres, so it must be above 0; set_width_pixels and
// set_height_pixels test that first. At 72 per inch, 432 pixels are 6 inches or 15.24 cm.
float export_view::pixels_to_display(float p) const {
    switch (unit) {
        case unit_inches: return p / dpi();
        case unit_cm: return p / dpi() / inches_per_cm;
        default: return p;
    }
}

// The way back from a box to pixels, dropping fractions: 4.44 inches at 72 per inch is 319.68 and
// gives 319. With no density a physical size comes out as 0.
int export_view::display_to_pixels(float v) const {
    switch (unit) {
        case unit_inches: return truncate_pixels(v * dpi());
        case unit_cm: return truncate_pixels(v * inches_per_cm * dpi());
        default: return truncate_pixels(v);
    }
}

std::string export_view::shown_number(float v) const {
    // Whole numbers are written without a fraction, 6.0 as "6". The bound keeps the cast to long
    // within range.
    if (v == std::trunc(v) && std::fabs(v) < 1.0e9f) return std::to_string(static_cast<long>(v));
    return float_to_string(2, v);
}

// Sets the box first and then reads W back from its text, so the pixel size follows the rounded
// number on show and not the exact one passed in.
void export_view::set_width_pixels(float p) {
    // Without a density a physical size cannot be shown; the boxes keep what they show.
    if (unit != unit_pixels && !(dpi() > 0.0f)) return;
    width_text = shown_number(pixels_to_display(p));
    float v = 0.0f;
    W = read_number(width_text, v) ? static_cast<float>(display_to_pixels(v)) : 0.0f;
    refresh_controls();
}

// Same rule as for the width, with its own density test, since either may be called alone.
void export_view::set_height_pixels(float p) {
    if (unit != unit_pixels && !(dpi() > 0.0f)) return;
    height_text = shown_number(pixels_to_display(p));
    float v = 0.0f;
    H = read_number(height_text, v) ? static_cast<float>(display_to_pixels(v)) : 0.0f;
    refresh_controls();
}

std::string export_view::resulting_size() const {
    return "Resulting Size (" + std::to_string(static_cast<long>(W)) + " x " +
           std::to_string(static_cast<long>(H)) + ") pixels";
}

int export_view::jpeg_quality_for(float slider) {
    // Maps 1 to 11 onto 10 to 100 in steps of 9 per unit: 6 gives 55, and 5.5 gives 50.5, which
    // rounds to 51. The clamp keeps out-of-range values within those ends.
    const float s = std::clamp(slider, 1.0f, 11.0f);
    return static_cast<int>(std::lround(10.0f + 9.0f * (s - 1.0f)));
}

// ---- Settings ------------------------------------------------------------------------------------

void export_view::choose_format(int item) {
    // Anything but 1 means JPEG, including the -1 of an item that was not found.
    format = item == 1 ? 1 : 0;
    refresh_controls();
}

void export_view::set_quality(float slider) {
    // Snaps to half steps: 7.3 doubles to 14.6, rounds to 15 and becomes 7.5.
    quality = std::clamp(std::round(slider * 2.0f) / 2.0f, 1.0f, 11.0f);
    refresh_controls();
}

void export_view::choose_preset(int item) {
    // Also stops the -1 that item_index gives for an unknown item.
    if (item < 0 || item >= preset_count) return;
    const preset_size& p = presets[item];
    if (p.width <= 0) return;  // "Custom" and the separators
    // Set before the sizes, whose setters already refresh the controls and would otherwise show
    // the old preset.
    preset = item;
    if (p.inches) {
        // Print sizes use the density of this moment: "4 x 6 inchs" gives 432 x 288 at 72 per inch
        // and 1800 x 1200 at 300.
        set_width_pixels(static_cast<float>(inches_to_pixels(p.width)));
        set_height_pixels(static_cast<float>(inches_to_pixels(p.height)));
    } else {
        set_width_pixels(p.width);
        set_height_pixels(p.height);
    }
    refresh_controls();
}

void export_view::choose_fit(bool fit_into) {
    fit = fit_into;
    refresh_controls();
}

void export_view::choose_display_unit(int u) {
    if (u < unit_inches || u > unit_pixels) return;
    // Changed before the two calls below, which convert the pixel size into the new unit: 432
    // pixels at 72 per inch turn from "432" into "15.24" for centimetres.
    unit = u;
    set_width_pixels(W);
    set_height_pixels(H);
    refresh_controls();
}

void export_view::commit_width(const std::string& text) {
    // A typed size is no longer a preset, so the pop-up goes back to item 0, the custom one.
    preset = 0;
    width_text = text;
    float v = 0.0f;
    // Unreadable text stays in the box as typed and makes W 0, which size_problem refuses at
    // export.
    W = read_number(text, v) ? static_cast<float>(display_to_pixels(v)) : 0.0f;
    refresh_controls();
}

void export_view::commit_height(const std::string& text) {
    preset = 0;
    height_text = text;
    float v = 0.0f;
    // Converted with the unit and density now in force, as for the width.
    H = read_number(text, v) ? static_cast<float>(display_to_pixels(v)) : 0.0f;
    refresh_controls();
}

void export_view::commit_resolution(const std::string& text) {
    resolution_text = text;
    // In inches or centimetres the boxes keep their numbers and the pixels change: 6 inches go
    // from 432 to 1800 when 72 per inch becomes 300. Sizes given in pixels do not depend on the
    // resolution.
    if (unit != unit_pixels) {
        float v = 0.0f;
        W = read_number(width_text, v) ? static_cast<float>(display_to_pixels(v)) : 0.0f;
        H = read_number(height_text, v) ? static_cast<float>(display_to_pixels(v)) : 0.0f;
    }
    refresh_controls();
}

void export_view::choose_resolution_unit(int u) {
    if (u != per_inch && u != per_cm) return;
    // Converts the number so that the density stays the same apart from rounding: 300 pixel/inch
    // becomes 118.11 pixel/cm. Choosing the unit already in use must not convert again.
    if (u != resolution_unit) {
        float r = 0.0f;
        if (read_number(resolution_text, r))
            resolution_text = shown_number(u == per_inch ? r / inches_per_cm : r * inches_per_cm);
        resolution_unit = u;
    }
    refresh_controls();
}

// Returns the first problem found as text for the message box, or an empty string when the size
// can be exported.
std::string export_view::size_problem() const {
    float r = 0.0f;
    if (!read_number(resolution_text, r) || !(r > 0.0f))
        return "Please enter a resolution above 0.";
    // Catches the 0 left by an unreadable box as well as sizes below one pixel; written as a
    // negation, the test would refuse a NaN too.
    if (!(W >= 1.0f)) return "Please enter a width of at least one pixel.";
    if (!(H >= 1.0f)) return "Please enter a height of at least one pixel.";
    auto too_large = [](const char* side, float pixels) {
        const std::string limit = std::to_string(static_cast<long>(size_limit));
        return std::string("A ") + side + " of " + std::to_string(static_cast<long>(pixels)) +
               " pixels is more than TAMOR can export: please enter a " + side + " below " + limit + " pixels.";
    };
    // The limit itself is refused, so the largest size allowed lies just below it.
    if (W >= size_limit) return too_large("width", W);
    if (H >= size_limit) return too_large("height", H);
    return {};
}

// The one place where the fields are written to the controls. Controls are mostly set only where
// they differ, so a change that started in a control does not come round again.
void export_view::refresh_controls() {
    // Before create the setters change just the fields; create then builds the controls from them.
    if (!created_) return;
    const bool jpeg = format == 0;
    for (layer* l : std::initializer_list<layer*>{&quality_label, &quality_slider, &quality_value})
        if (l->visible.value != jpeg) l->visible.set(jpeg);
    if (quality_slider.value.value != quality) quality_slider.set_value(quality);
    // The label drops the half step: a quality of 7.5 reads "7" while the slider stands at 7.5.
    quality_value.name.set(std::to_string(static_cast<int>(quality)));
    auto show_item = [](popup_button& p, int i) {
        // An index outside the items leaves the pop-up as it is.
        if (i < 0 || i >= static_cast<int>(p.items.size())) return;
        if (p.current_item != p.items[static_cast<size_t>(i)]) {
            p.current_item = p.items[static_cast<size_t>(i)];
            p.name.set(p.current_item);
        }
    };
    show_item(format_popup, format);
    show_item(preset_popup, preset);
    show_item(fit_popup, fit ? 0 : 1);
    show_item(unit_popup, unit);
    show_item(resolution_unit_popup, resolution_unit);
    if (width_box.text() != width_text) width_box.set_text(width_text);
    if (height_box.text() != height_text) height_box.set_text(height_text);
    if (resolution_box.text() != resolution_text) resolution_box.set_text(resolution_text);
    size_text.name.set(resulting_size());
    // Every choice comes through here while the dialog is open: what it shows goes to the
    // screen at once, not at the next change of something else.
    redraw();
    present();
}

// ---- Control handlers ---------------------------------------------------------------------------

namespace {
// Finds the chosen item by its text, so equal texts give the first of them: any separator in the
// presets yields index 1, which choose_preset ignores. Gives -1 when nothing matches.
int item_index(const popup_button& p) {
    for (size_t i = 0; i < p.items.size(); ++i)
        if (p.items[i] == p.current_item) return static_cast<int>(i);
    return -1;
}
}  // namespace

void export_view::on_format_item() { choose_format(item_index(format_popup)); }
void export_view::on_preset_item() { choose_preset(item_index(preset_popup)); }
// Index 0 is "Fit into"; any other result counts as filling.
void export_view::on_fit_item() { choose_fit(item_index(fit_popup) == 0); }
void export_view::on_unit_item() { choose_display_unit(item_index(unit_popup)); }
void export_view::on_resolution_unit_item() { choose_resolution_unit(item_index(resolution_unit_popup)); }
void export_view::on_width_ended() { commit_width(width_box.text()); }
void export_view::on_height_ended() { commit_height(height_box.text()); }
void export_view::on_resolution_ended() { commit_resolution(resolution_box.text()); }
void export_view::on_export_clicked() { on_export(); }
void export_view::on_quality_slider() {
    // set_quality moves the slider to the snapped value, which may bring the event back here; by
    // then both are equal and it ends.
    if (quality_slider.value.value != quality) set_quality(quality_slider.value.value);
}

// Keyboard focus follows the visibility, whoever changed it, so showing and hiding need no focus
// calls of their own.
void export_view::on_visibility() {
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
}

void export_view::close_dialog() {
    focus.deactivate();
    // Ends the edit while the dialog is still up, so that text being typed is committed through
    // edit_ended.
    editbox::end_current_edit();
    if (created_) {
        // The two checkboxes have no handler; their state reaches the fields here. on_export
        // therefore closes the dialog before it copies `portrait` into the request.
        portrait = portrait_box.checked.value;
        show_alert = show_alert_box.checked.value;
    }
    if (visible.value) visible.set(false);
    redraw();
    present();
}

void export_view::on_cancel() { close_dialog(); }

void export_view::show_processing() {
    // Brings the box up only while an export runs, and not a second time when it is already
    // showing.
    if (request_ && !processing.visible.value) processing.show_centered(false);
}

// ---- The export ---------------------------------------------------------------------------------

void export_view::bind(bool on) {
    // Needs request_ set in both directions, so callers set it before bind(true) and clear it
    // after bind(false).
    const auto done = funct<export_view>(this, &export_view::on_export_ended);
    if (on)
        request_->ended_event.add(done);
    else
        request_->ended_event.remove(done);
    // The stack's own bar only while the catalog still holds the stack.
    follow_request(request_, processing, stack_ && owner && owner->contains_stack(stack_) ? stack_ : nullptr, on);
}

bool export_view::on_export() {
    if (request_) return false;
    // Commits a size still being typed; otherwise the check below would judge the old one.
    if (created_) editbox::end_current_edit();
    const std::string problem = size_problem();
    if (!problem.empty()) {
        last_message = problem;
        show_message(ingest_text_or("str_export_photos", "Export photos"), "", problem, find_viewport());
        return false;
    }
    const std::string folder = ask_for_folder();
    if (folder.empty()) return false;
    close_dialog();
    // Without a catalog or a current stack there is nothing to export, and the method ends without
    // a message.
    if (!owner || !owner->current_stack) return false;
    stack_desc* stack = owner->current_stack;
    open_option_list inputs;
    stack->collect_selected(inputs);
    if (inputs.empty()) {
        last_message = ingest_text_or("str_msg_selection_empty",
                               "Please select one or more photos before you continue!");
        show_message(ingest_text_or("str_export_photos", "Export photos"), "", last_message,
                     find_viewport());
        return false;
    }

    auto* r = new watched_export_request;
    r->after_each = after_each_photo;
    r->auto_delete = true;
    // The album is made from the outputs, which only the returned worker may be read for.
    r->hand_over_when_cancelled = true;
    r->begin();
    r->destination_folder = folder;
    // size_problem has already held W and H to at least 1 and below the limit, so these casts
    // start from checked sizes.
    r->width = static_cast<int>(W);
    r->height = static_cast<int>(H);
    r->resolution = read_resolution();
    r->resolution_unit = resolution_unit == per_inch ? 1 : 2;
    r->extension = format == 0 ? ".jpg" : ".tif";
    r->sixteen_bits = false;
    r->fit = fit;
    r->portrait = portrait;
    r->display_profile = true;
    r->jpeg_quality = jpeg_quality_for(quality);
    r->inputs = std::move(inputs);
    // Kept apart from the request, so the end can compare it with the number of photos written.
    requested_ = r->inputs.size();
    // Both pointers are set before bind, which reads them, and bind comes before start, so a very
    // quick export cannot end unheard.
    request_ = r;
    stack_ = stack;
    bind(true);
    owner->set_current_stack(nullptr);
    // When the start fails, the connections are undone and the request is deleted by hand, since
    // no worker ran that could hand it back or free it.
    if (r->start() != 0) {
        bind(false);
        request_ = nullptr;
        stack_ = nullptr;
        r->end();
        delete r;
        last_message = "The export could not be started.";
        show_message(ingest_text_or("str_export_photos", "Export photos"), "", last_message,
                     find_viewport());
        return false;
    }
    return true;
}

void export_view::on_export_ended() {
    export_request* r = request_;
    // An end that arrives after the request was let go is ignored.
    if (!r) return;
    // Must run before the two pointers are cleared, as it finds the handlers to remove through
    // them.
    bind(false);
    request_ = nullptr;
    stack_ = nullptr;
    if (processing.visible.value) processing.visible.set(false);
    // Reset before the early return, so a cancelled run does not leave the previous run's album
    // here.
    last_album = nullptr;
    // A cancelled export makes no album, though photos written before the cancel remain in the
    // folder. `finished` still fires, so whoever waits for the end is told.
    if (r->cancelled.value || !owner) {
        finished.fire();
        return;
    }
    std::string name = ingest_text_or("str_untitled_stack", "untitled stack");
    std::string folder_name;
    // An export into a folder named "out" gives an album called "out/"; without a folder name the
    // untitled text stays.
    if (folder_name_of(r->destination_folder, folder_name) && !folder_name.empty())
        name = folder_name + "/";
    stack_desc* album = owner->new_stack(name);
    album->kind = kind_album;
    // The current time as text, which the standard platforms count in seconds since 1970.
    album->date = std::to_string(static_cast<long long>(std::time(nullptr)));
    album->path = unique_album_key(*owner, "EXPORT-");
    // Filled before it joins the catalog, so the catalog receives the album with its photos.
    album->add_photos(r->outputs, true);
    owner->add_stack(album);
    last_album = album;
    const std::size_t written = r->outputs.size();
    // Photos refused for their target and photos whose conversion failed both lower the count: 5
    // written of 7 gives "5 of 7 photos were exported".
    if (written == requested_)
        last_message = ingest_text_or("str_msg_export_photo_completed", "Your photos are exported.");
    else
        last_message = std::to_string(written) + " of " + std::to_string(requested_) +
                       " photos were exported; the others could not be read or written.";
    for (const std::string& refusal : r->refused) last_message += "\n" + refusal;
    // A refusal is told whether or not the person asked to hear of the end.
    if (show_alert || !r->refused.empty()) show_message(ingest_text_or("str_export_photos", "Export photos"), stack_picture,
                                 last_message, find_viewport());
    // Fired last, when last_album and last_message are set, so its handlers can read both.
    finished.fire();
}

}  // namespace kiv
