#include "editing/gpx_geotag.h"

#include "catalog/catalog.h"
#include "catalog/photo_ref.h"
#include "editing/coordinate_geotag.h"
#include "framework/file_system.h"
#include "framework/write_queue.h"
#include "meta/gps.h"
#include "meta/reader.h"
#include "platform/file_dialogs.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"
#include "ui/progress_bar.h"
#include "ui/system_text.h"
#include "ui/viewport.h"

#include <algorithm>
#include <filesystem>
#include <climits>
#include <cmath>
#include <memory>

namespace kiv {

// ---- Times -------------------------------------------------------------------------------------

void get_photo_date(const stack_item_desc& photo, time_value& t) {
    const std::string path = photo.local_path();
    meta::tag_list tags;
    meta::read_exif_tags(path, tags);
    time_value taken = no_time;
    if (meta::read_date_taken(tags, taken)) {
        if (taken != no_time) t = taken;
        return;
    }
    // No Exif date: the file's birth time where the file system keeps one, else its last change.
    time_value created = no_time, modified = no_time, accessed = no_time;
    std::int64_t size = 0;
    if (!get_file_info(path, created, modified, accessed, size)) return;
    if (created > 0)
        t = created;
    else if (modified > 0)
        t = modified;
}

time_value shift_time_checked(time_value t, long long days, long long hours, long long minutes, long long seconds) {
    if (t == no_time) return no_time;
    long long a, b, c, sum = t;
    if (__builtin_mul_overflow(days, 86400LL, &a) || __builtin_mul_overflow(hours, 3600LL, &b) ||
        __builtin_mul_overflow(minutes, 60LL, &c) || __builtin_add_overflow(sum, a, &sum) ||
        __builtin_add_overflow(sum, b, &sum) || __builtin_add_overflow(sum, c, &sum) ||
        __builtin_add_overflow(sum, seconds, &sum))
        return no_time;
    // Before 1970 is no time either: -1 would read as "none", and the calendar can't show it.
    return sum < 0 ? no_time : sum;
}

std::string popover_time_text(time_value t) { return t == no_time ? std::string() : format_time(t, "%d/%m/%Y %H:%M:%S"); }

// ---- The popover -------------------------------------------------------------------------------

namespace {

const char* const info_keys[7][2] = {
    {"str_gps_first_photo_created_time", "First Photo Created Time"},
    {"str_gps_last_photo_created_time", "Last Photo Created Time"},
    {"str_gps_first_location_created_time", "First Location Time"},
    {"str_gps_last_location_created_time", "Last Location Time"},
    {"str_gps_coordinates", "GPS Coordinates"},
    {"str_gps_first_photo_shifted_time", "First Photo Time Shifted"},
    {"str_gps_last_photo_shifted_time", "Last Photo Time Shifted"},
};
const char* const field_keys[5][2] = {
    {"str_gps_tolerance_gap_in_sec", "Time Tolerance Gap in Seconds"},
    {"str_days", "Days"},
    {"str_hours", "Hours"},
    {"str_minutes", "Minutes"},
    {"str_seconds", "Seconds"},
};

// The shifted time the popover shows: the fields read as decimal numbers (a days field of 1.5
// adds 36 hours here), summed in floating point; empty when the result is no time.
std::string shifted_text(time_value t, const std::array<editbox, 5>& f) {
    if (t == no_time) return "";
    const double shift = leading_decimal(f[1].text()) * 86400 + leading_decimal(f[2].text()) * 3600 +
                         leading_decimal(f[3].text()) * 60 + leading_decimal(f[4].text());
    const double shifted = static_cast<double>(t) + shift;
    if (!std::isfinite(shifted) || shifted < 0 || shifted > 253402300799.0) return "";  // up to year 9999
    return popover_time_text(static_cast<time_value>(shifted));
}

}  // namespace

gps_advanced_popover::gps_advanced_popover() {
    const time_value now = time_now();
    first_location_time = last_location_time = first_photo_time = last_photo_time = now;
}

gps_advanced_popover::~gps_advanced_popover() { teardown(); }

void gps_advanced_popover::create(layer* owner, int x, int y, int width, int height, const std::string& name_text,
                                  bool draw_now, const std::string& skin) {
    popover::create(owner, x, y, width, height, name_text, false, skin);
    if (!parent) return;
    visible.set(false);
    const int W = frame.width;
    // Escape closes the popover, as a press outside it does; the dialog's Cancel answers the next.
    close.key_role = 255;
    close.create(this, W - 100, 14, 80, 20, ui_text("str_close_x", "Close (X)"), false, "", 9);
    const int label_width = W / 2 - 40;
    int row_y = 29;
    for (int i = 0; i < 7; ++i) {
        if (i > 0) row_y += (i == 2 || i == 5) ? 30 : 20;
        info_labels[i].create(this, 36, row_y, label_width, 16, ui_text(info_keys[i][0], info_keys[i][1]) + ":", false,
                              3, 0, 2);
        info_values[i].create(this, label_width + 41, row_y, (W - 72) - label_width - 41, 16, "", false, 2, 0, 2);
    }
    separator.create_simple(this, 36, 210, W - 72, 6, "separator", false);
    if (!skin.empty()) separator.set_three_slice_skin(skin + "/separator/horizontal/small", true, true, false);
    section_title.create(this, 36, 220, W - 72, 20, ui_text("str_gps_photo_time_shift", "Photo Time-Shift") + ":",
                         false, 5, 0, 0);
    gps_auto.create(this, W - 126, 218, 90, 32, ui_text("str_gps_auto", "GPS Auto"), false,
                    skin + "/button/rubber_button", 3);
    const std::string box_skin = skin.empty() ? "" : skin + "/searchbox/editbox";
    auto row = [&](int i, int at_x, int at_y, int label_w, int box_w, const char* initial) {
        field_labels[i].create(this, at_x, at_y, label_w, 16, ui_text(field_keys[i][0], field_keys[i][1]) + ":", false,
                               2, 0, 0);
        fields[i].create(this, at_x + label_w + 9, at_y, box_w, 16, initial, false, "", 9);
        fields[i].background_color = colour{30, 30, 30, 255};
        fields[i].refresh();
        return at_x + label_w + 9 + box_w;
    };
    const std::string tolerance_text = ui_text(field_keys[0][0], field_keys[0][1]) + ":";
    row(0, 36, 246, measure_text(tolerance_text, 2).x + 45, 51, "1");
    const int days_y = gps_auto.frame.y + gps_auto.frame.height + 19;
    // The days box takes the room its label's text leaves: GPS Auto writes there a shift of as
    // many days as lie between the photos and the track, up to seven digits and a sign, which a
    // box of the hours' width cuts. The hours box stays where it was.
    const int days_label = std::min(60, measure_text(ui_text(field_keys[1][0], field_keys[1][1]) + ":", 2).x);
    int right = row(1, 36, days_y, days_label, 31 + 60 - days_label, "0");
    right = row(2, right + 9, days_y, 60, 41, "0");
    right = row(3, right + 9, days_y, 60, 41, "0");
    row(4, right + 9, days_y, 60, 41, "0");

    focus.clear();
    focus.add(&close);
    focus.add(&gps_auto);
    for (editbox& f : fields) focus.add(&f);
    if (!hooked_) {
        close.clicked.add(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_close));
        gps_auto.clicked.add(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_gps_auto));
        for (editbox& f : fields)
            f.edit_ended.add(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_field_edited));
        visible.after_change.add(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_visibility));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    }
}

void gps_advanced_popover::teardown() {
    if (hooked_) {
        close.clicked.remove(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_close));
        gps_auto.clicked.remove(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_gps_auto));
        for (editbox& f : fields)
            f.edit_ended.remove(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_field_edited));
        visible.after_change.remove(funct<gps_advanced_popover>(this, &gps_advanced_popover::on_visibility));
        hooked_ = false;
    }
    focus.clear();
    for (int i = 4; i >= 0; --i) {
        fields[i].teardown();
        field_labels[i].teardown();
    }
    gps_auto.teardown();
    section_title.teardown();
    separator.teardown();
    for (int i = 6; i >= 0; --i) {
        info_values[i].teardown();
        info_labels[i].teardown();
    }
    close.teardown();
    layer::teardown();
}

void gps_advanced_popover::set_time_shift(long long days, long long hours, long long minutes, long long seconds) {
    const long long parts[4] = {days, hours, minutes, seconds};
    for (int i = 0; i < 4; ++i) fields[i + 1].set_text(std::to_string(parts[i]));
    show_photo_times();
}

std::array<long long, 4> gps_advanced_popover::time_shift(bool* overflow) const {
    std::array<long long, 4> shift{};
    if (overflow) *overflow = false;
    for (int i = 0; i < 4; ++i) {
        bool over = false;
        shift[i] = leading_integer64(fields[i + 1].text(), &over);
        if (over && overflow) *overflow = true;
    }
    return shift;
}

int gps_advanced_popover::tolerance() const {
    const long long t = leading_integer64(fields[0].text());
    return t < 1 ? 1 : t > INT_MAX ? INT_MAX : static_cast<int>(t);
}

void gps_advanced_popover::show_track_times() {
    info_values[4].name.set("(" + std::to_string(point_count) + ")");
    info_values[2].name.set(popover_time_text(first_location_time));
    info_values[3].name.set(popover_time_text(last_location_time));
}

void gps_advanced_popover::show_photo_times() {
    const bool drawing = auto_redraw.value;
    auto_redraw.value = false;
    info_values[0].name.set(popover_time_text(first_photo_time));
    info_values[5].name.set(shifted_text(first_photo_time, fields));
    info_values[1].name.set(popover_time_text(last_photo_time));
    info_values[6].name.set(shifted_text(last_photo_time, fields));
    auto_redraw.value = drawing;
}

void gps_advanced_popover::on_close() {
    visible.set(false);
    redraw();
    present();
}

void gps_advanced_popover::on_gps_auto() {
    long long d, h, m, s;
    split_duration(first_photo_time, first_location_time, d, h, m, s);
    set_time_shift(d, h, m, s);
    redraw();
    present();
    shift_changed.fire();
}

void gps_advanced_popover::on_field_edited() {
    show_photo_times();
    redraw();
    present();
    shift_changed.fire();
}

void gps_advanced_popover::on_visibility() {
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
}

// ---- The dialog --------------------------------------------------------------------------------

void show_gps_merge_stack_view(gps_merge_stack_view& view, layer* parent, const std::string& skin_folder) {
    view.create(parent, 100, 100, 483, 690, "", false, skin_folder);
}

gps_merge_stack_view::gps_merge_stack_view() = default;

gps_merge_stack_view::~gps_merge_stack_view() { teardown(); }

void gps_merge_stack_view::create(layer* parent_layer, int x, int y, int width, int height,
                                  const std::string& name_text, bool draw_now, const std::string& skin) {
    skin_folder = skin;
    opaque.value = true;
    background_color = colour{30, 30, 30, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    if (!skin.empty()) set_nine_slice_skin(skin + "/window/rubber_round", false, false, false);
    frame.y = -10;
    modal.value = true;
    visible.set(false);
    const int W = frame.width, H = frame.height;

    title.create(this, 36, 22, W - 72, 20, ui_text("str_gps_add_geotag_from_gps_file", "Add Geo-Tag from GPS file"),
                 false, 5, 0, 1);
    track_icon.create_simple(this, 41, 57, 48, 48, "icon", false);
    track_icon.load_image(skin + "/layer/hd_48px.png", false);
    browse.keep_caption_clear_of_right(popup_arrow_room);
    browse.create(this, track_icon.frame.x + 48 + 4, track_icon.frame.y + 10, 146, 20, ui_text("str_browse", "Browse..."),
                  false, skin + "/button/classic_button", 9);
    arrow.create_simple(&browse, browse.frame.width - 15, 5, 7, 11, "arrow", false);
    arrow.load_image(skin + "/layer/small_white_arrow_up_dn_11px.png", false);
    // Composed into the button now: the caption, which keeps clear of it, never recomposes it.
    browse.refresh();
    path_line.create_auto_size(this, browse.frame.x, browse.frame.y + 20 + 3, W - browse.frame.x - 36, 16,
                               path_line.name.value, false);
    path_line.opaque.value = true;
    menu.create(this, W - 52, track_icon.frame.y + 16, 16, 10, "", false, skin + "/icone/small_menu", 1);
    const std::string advance_text = ui_text("str_gps_advance", "Advance");
    const int text_width = measure_text(advance_text, 2).x;
    advance_label.create_auto_size(this, menu.frame.x - text_width - 10, track_icon.frame.y + 10, text_width + 10, 16,
                                   advance_text, false);
    advance_label.opaque.value = true;
    map.create(this, 36, path_line.frame.y + 16 + 4, W - 72, 205, "map", false, skin);
    coordinates.create_auto_size(this, 36, map.frame.y + map.frame.height + 4, W - 72, 15, coordinates.name.value,
                                 false);
    coordinates.opaque.value = true;
    own_stack.name = "geotag";
    strip.stack = &own_stack;
    strip.show_wheel.value = true;
    strip.create(this, 36, 339, W - 72, 243, "strip", false, skin);
    save.create(this, 36, strip.frame.y + strip.frame.height + 4, W - 72, 16,
                ui_text("str_gps_save_coordinates", "Save Coordinates in this photo"), false,
                skin + "/checkbox/classic_checkbox", true);
    ok.key_role = 0;
    ok.create(this, W - 206, H - 65, 80, 32, interface_text("str_ok"), false, skin + "/button/rubber_button", 3);
    cancel.key_role = 255;
    cancel.create(this, W - 116, H - 65, 80, 32, interface_text("str_cancel"), false, skin + "/button/rubber_button", 3);
    focus.clear();
    for (layer* l : std::initializer_list<layer*>{&cancel, &ok, &browse, &menu, &save}) focus.add(l);
    advanced.create(this, 100, 100, 538, 339, "gps_popover", false, skin);

    if (!hooked_) {
        browse.clicked.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::load_track));
        menu.clicked.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_advanced));
        strip.cover_index.after_change.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_photo_changed));
        save.clicked.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_save_toggled));
        ok.clicked.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_ok));
        cancel.clicked.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_cancel));
        visible.before_change.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::collect_selection));
        visible.after_change.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_visibility));
        advanced.visible.after_change.add(
            funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_popover_visibility));
        advanced.shift_changed.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::match_photos));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void gps_merge_stack_view::teardown() {
    // A reading still running is let go: handed back after its worker returns, to nobody.
    if (gpx_read_request* r = reading_) {
        stop_following();
        r->cancel();
    }
    if (box_attached_) {
        reading_box.teardown();
        box_attached_ = false;
    }
    if (hooked_) {
        browse.clicked.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::load_track));
        menu.clicked.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_advanced));
        strip.cover_index.after_change.remove(
            funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_photo_changed));
        save.clicked.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_save_toggled));
        ok.clicked.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_ok));
        cancel.clicked.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_cancel));
        visible.before_change.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::collect_selection));
        visible.after_change.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_visibility));
        advanced.visible.after_change.remove(
            funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_popover_visibility));
        advanced.shift_changed.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::match_photos));
        hooked_ = false;
    }
    focus.clear();
    advanced.teardown();
    for (layer* l : std::initializer_list<layer*>{&cancel, &ok, &save, &strip, &coordinates, &map, &advance_label,
                                                  &menu, &path_line, &arrow, &browse, &track_icon, &title})
        l->teardown();
    layer::teardown();
}

void gps_merge_stack_view::collect_selection() {
    // The dialog's list holds copies of the selected entries: the strip never draws through an
    // entry the current stack has freed meanwhile, and OK finds the real one by its file.
    own_stack.clear_photos(true);
    matches.clear();
    stack_desc* current = catalog ? catalog->current_stack : nullptr;
    if (current) {
        own_stack.name = current->name;
        own_stack.path = current->path;
        own_stack.kind = current->kind;
        for (stack_item_desc* e : current->photos) {
            if (!e->selected) continue;
            auto copy = make_stack_item(e->file);
            copy->name = e->name;
            copy->selected = true;
            own_stack.photos.push_back(copy.release());
        }
    }
    const bool drawing = auto_redraw.value;
    auto_redraw.value = false;
    strip.cover_cache.clear();
    strip.stack = &own_stack;
    strip.cover_index.value = 0;
    strip.update_look();
    strip.refresh();
    auto_redraw.value = drawing;
    show_current_match();
    redraw();
    present();
}

void gps_merge_stack_view::tell_user(const std::string& text) {
    last_message = text;
    message_shown.fire();
    if (viewport* v = find_viewport()) show_message(interface_text("str_app_title"), "", text, v);
}

void gps_merge_stack_view::tell_track_unreadable(const std::string& path, const std::string& why) {
    tell_user("The GPS file \"" + path + "\" could not be read" + (why.empty() ? "." : ": " + why));
}

void gps_merge_stack_view::tell_track_empty(const std::string& path, std::size_t points_seen) {
    if (points_seen == 0)
        tell_user("The GPS file \"" + path + "\" holds no track point.");
    else
        tell_user("None of the " + std::to_string(points_seen) + " track points of the GPS file \"" + path +
                  "\" has a valid position and time.");
}

thread_reponse* gpx_read_request::execute() {
    thread_reponse* r = thread_request::execute();
    progress.set(0.0f);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        why = "it is a folder";
    } else {
        // The file is read piece by piece: the bar follows the bytes read, and Yes in the box
        // stops the reading before the next piece instead of after the last one.
        gpx_read_control control;
        control.stop = [this] { return is_cancelled(); };
        control.progress = [this](std::uint64_t done, std::uint64_t size) {
            progress.set(size > 0 ? static_cast<float>(100.0 * static_cast<double>(done) / static_cast<double>(size))
                                  : 100.0f);
        };
        read = read_gpx_track(path, track, &why, &control);
        points_seen = control.points_seen;
    }
    progress.set(100.0f);
    if (r) r->value.set(1);
    return r;
}

void gps_merge_stack_view::load_track() {
    if (reading_) return;
    std::string chosen;
    if (!choose_file_to_open(chosen, "gpx", "") || chosen.empty()) return;
    read_track_in_background(chosen);
}

void gps_merge_stack_view::read_track_in_background(const std::string& path) {
    if (reading_) return;
    auto* r = new gpx_read_request;
    r->path = path;
    r->auto_delete = true;
    // The track is read from the request on delivery, so it must come back even when cancelled,
    // once its worker has let go of it.
    r->hand_over_when_cancelled = true;
    reading_ = r;
    reading_cancelled_ = false;
    r->ended_event.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_track_read));
    r->begin();
    if (!box_attached_) {
        layer* root = find_viewport() ? find_viewport()->root_layer() : parent;
        reading_box.icon_file = "/layer/yield_stack_120px.png";
        reading_box.title = "Reading the GPS file.";
        reading_box.text = "Do you want to abort the current process ?";
        reading_box.button1_caption = "Yes";
        reading_box.button2_caption = "No";
        reading_box.show_button2 = true;
        reading_box.show_progress = true;
        reading_box.modal.value = true;
        reading_box.attach(root ? root : this, skin_folder);
        box_attached_ = true;
    }
    thread_request* base = r;
    reading_box.button1_pressed.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::cancel_reading));
    reading_box.progress.cancel_pressed.add(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::cancel_reading));
    reading_box.progress.poll.add(
        funct_p1<progressbar, thread_request>(&reading_box.progress, &progressbar::on_request_progress, base));
    reading_box.progress.start_timing();
    if (r->start() != 0) {
        // No worker: read here rather than not at all.
        stop_following();
        delete r;
        load_track_file(path);
        return;
    }
    // Modal: its loop delivers the hand-offs, and the track with them, until the reading ends.
    reading_box.show_centered(false);
}

void gps_merge_stack_view::cancel_reading() {
    if (!reading_) return;
    // Decided here, not by the worker: a track that finished just before the cancel is dropped too.
    reading_cancelled_ = true;
    reading_->cancel();
    if (reading_box.visible.value) reading_box.visible.set(false);
}

void gps_merge_stack_view::stop_following() {
    if (!reading_) return;
    thread_request* base = reading_;
    reading_->ended_event.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::on_track_read));
    reading_box.progress.stop_timing();
    reading_box.button1_pressed.remove(funct<gps_merge_stack_view>(this, &gps_merge_stack_view::cancel_reading));
    reading_box.progress.cancel_pressed.remove(
        funct<gps_merge_stack_view>(this, &gps_merge_stack_view::cancel_reading));
    reading_box.progress.poll.remove(
        funct_p1<progressbar, thread_request>(&reading_box.progress, &progressbar::on_request_progress, base));
    if (reading_box.visible.value) reading_box.visible.set(false);
    reading_ = nullptr;
}

void gps_merge_stack_view::on_track_read() {
    gpx_read_request* r = reading_;
    if (!r) return;
    const bool dropped = reading_cancelled_ || r->cancelled.value;
    stop_following();
    if (dropped) return;
    if (!r->read) {
        tell_track_unreadable(r->path, r->why);
        return;
    }
    if (r->track.points.empty()) {
        tell_track_empty(r->path, r->points_seen);
        return;
    }
    take_track(r->path, r->track);
}

bool gps_merge_stack_view::load_track_file(const std::string& path) {
    gpx_track read;
    std::string why;
    std::error_code ec;
    gpx_read_control control;
    if (std::filesystem::is_directory(path, ec) || !read_gpx_track(path, read, &why, &control)) {
        tell_track_unreadable(path, why);
        return false;
    }
    if (read.points.empty()) {
        tell_track_empty(path, control.points_seen);
        return false;
    }
    take_track(path, read);
    return true;
}

void gps_merge_stack_view::take_track(const std::string& path, gpx_track& read) {
    const bool drawing = auto_redraw.value;
    auto_redraw.value = false;
    path_line.name.set(path);
    track = std::move(read);
    const gps_point* earliest = gpx_track::earliest_point(track);
    const gps_point* latest = gpx_track::latest_point(track);
    stack_item_desc* first = own_stack.first_selected();
    stack_item_desc* last = own_stack.last_selected();
    if (first) get_photo_date(*first, advanced.first_photo_time);
    if (last) get_photo_date(*last, advanced.last_photo_time);
    advanced.point_count = static_cast<std::int32_t>(std::min<std::size_t>(track.points.size(), INT_MAX));
    advanced.first_location_time = earliest ? earliest->time : no_time;
    advanced.last_location_time = latest ? latest->time : no_time;
    advanced.show_track_times();
    time_shift = {};
    if (earliest && first) {
        const time_value p = advanced.first_photo_time, e = earliest->time, l = latest->time;
        long long d = 0, h = 0, m = 0, s = 0;
        if (!(e <= p && p <= l)) split_duration(p, e, d, h, m, s);
        advanced.set_time_shift(d, h, m, s);
        match_photos();
    }
    auto_redraw.value = drawing;
    redraw();
    present();
}

void gps_merge_stack_view::match_photos() {
    bool overflow = false;
    time_shift = advanced.time_shift(&overflow);
    matches.clear();
    for (stack_item_desc* e : own_stack.photos) {
        photo_track_match record;
        record.photo = e->file;
        time_value t = time_now();
        get_photo_date(*e, t);
        record.time = overflow ? no_time
                               : shift_time_checked(t, time_shift[0], time_shift[1], time_shift[2], time_shift[3]);
        record.position = gps_point(0, 0, 0, record.time);
        matches.push_back(record);
    }
    match_photos_to_track(matches, track, advanced.tolerance());
    show_current_match();
    redraw();
    present();
}

photo_track_match* gps_merge_stack_view::current_record() {
    const int index = strip.cover_index.value;
    if (index < 0 || index >= static_cast<int>(own_stack.photos.size())) return nullptr;
    const std::string path = own_stack.photos[index]->local_path();
    for (photo_track_match& r : matches)
        if (url_to_path(r.photo.url) == path) return &r;
    return nullptr;
}

void gps_merge_stack_view::show_current_match() {
    const bool drawing = auto_redraw.value;
    auto_redraw.value = false;
    photo_track_match* r = current_record();
    const bool placed = r && r->matched;
    latitude la;
    longitude lo;
    if (placed) {
        la.set_decimal(r->position.latitude);
        lo.set_decimal(r->position.longitude);
    } else {
        // No position: the map shows no cross, rather than one at 0 N 0 E or the last photo's.
        la.set_decimal(std::nan(""));
        lo.set_decimal(std::nan(""));
    }
    map.lat = la;
    map.lon = lo;
    map.altitude = placed ? static_cast<float>(r->position.elevation) : 0.0f;
    map.draw_position();
    coordinates.name.set(placed ? la.to_text("") + " " + lo.to_text("") + "  " + fixed_text(r->position.elevation, 2)
                                : "!");
    save.interactive.value = r && r->matched;
    save.checked.set(r && r->matched_too);
    strip.redraw();
    save.redraw();
    coordinates.redraw();
    auto_redraw.value = drawing;
}

void gps_merge_stack_view::on_advanced() {
    if (advanced.visible.value) {
        advanced.visible.set(false);
    } else {
        advanced.show_photo_times();
        popover::place_at_pointer(&advanced);
    }
}

void gps_merge_stack_view::on_photo_changed() {
    show_current_match();
    redraw();
    present();
}

void gps_merge_stack_view::on_save_toggled() {
    photo_track_match* r = current_record();
    if (!r || !r->matched) return;
    r->matched_too = save.checked.value ? 1 : 0;
}

void gps_merge_stack_view::on_ok() {
    focus.deactivate();
    editbox::end_current_edit();
    // The records checked now, taken before the hiding drops them.
    std::vector<photo_track_match> chosen;
    for (const photo_track_match& r : matches)
        if (r.matched && r.matched_too) chosen.push_back(r);
    // The dialog goes before the write: what the write tells shows over the window.
    visible.set(false);
    redraw();
    present();
    if (stack_desc* current = catalog ? catalog->current_stack : nullptr) {
        // Each record is written, in the write's turn, into the entry that stands for its file in
        // this stack then: a photo that left it meanwhile is not written.
        // Each photo is held by its entry: renamed or moved meanwhile, it is written where it is.
        std::vector<photo_track_match> records;
        std::vector<photo_ref> photos;  // one a record
        for (photo_track_match& r : chosen)
            if (stack_item_desc* e = current->find_photo(r.photo)) {
                photos.emplace_back(*e);
                records.push_back(std::move(r));
            }
        post_write(writes, keys_of(photos), [this, records = std::move(records), photos, stack_id = current->id] {
            // Each record names its photo's file as it is now.
            std::vector<photo_track_match> now = records;
            for (std::size_t i = 0; i < now.size(); ++i) now[i].photo = photos[i].file();
            return write_positions_of(now, stack_id);
        });
    }
}

write_job gps_merge_stack_view::write_positions_of(const std::vector<photo_track_match>& chosen,
                                                   const std::string& stack_id) {
    stack_desc* stack = catalog ? catalog->find_stack(stack_id) : nullptr;
    if (!stack) return {};
    auto files = std::make_shared<photo_writes>();
    auto names = std::make_shared<std::vector<std::string>>();
    // Whether a file is writable is asked by the write, off the interface thread.
    files->writable_only = true;
    for (const photo_track_match& r : chosen) {
        stack_item_desc* e = stack->find_photo(r.photo);
        if (!e || e->read_only == 1) continue;
        latitude la;
        longitude lo;
        la.set_decimal(r.position.latitude);
        lo.set_decimal(r.position.longitude);
        const float altitude = static_cast<float>(r.position.elevation);
        files->add(e->local_path(), position_tags(la, lo, std::isfinite(altitude) ? altitude : 0.0f));
        names->push_back(e->name);
    }
    if (files->paths.empty()) return {};
    return geotag_write(files, names, catalog, stack_id,
                        [this](const std::vector<std::pair<std::string, std::string>>& failed) {
                            const std::string text = failed_writes_text(failed);
                            if (tell_not_written) {
                                // The window's telling: one box with the other writes refused,
                                // none once the window is gone or the session ends.
                                last_message = text;
                                tell_not_written(failed);
                                return;
                            }
                            print_not_written(text);
                            tell_user(text);
                        });
}

void gps_merge_stack_view::on_cancel() {
    focus.deactivate();
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
}

void gps_merge_stack_view::on_visibility() {
    strip.keyboard_browsing.set(visible.value);
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
}

void gps_merge_stack_view::on_popover_visibility() {
    if (advanced.visible.value) {
        strip.keyboard_browsing.set(false);
        focus.deactivate();
    } else {
        strip.keyboard_browsing.set(visible.value);
        if (visible.value) focus.activate();
        match_photos();
    }
}

}  // namespace kiv
