/*
 * Runs a dialog that turns two typed coordinates into a point on a map and, on OK, into a position
 * for the selected photos. A change in either section reads both and stores the pair in the map
 * view, which is where OK takes it from. OK checks the pair, hides the dialog and posts a write
 * that finds its stack again by id when its turn comes. Showing and hiding go through `visible`,
 * whose handler switches the focus group and redraws.
 */
#include "editing/coordinate_geotag.h"

#include "catalog/catalog.h"
#include "catalog/photo_ref.h"
#include "catalog/stack.h"
#include "framework/write_queue.h"
#include "ui/edit_box.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kiv {

// A photo without a name is listed by its path, and an empty list gives an empty text.
std::string photo_names(const std::vector<stack_item_desc*>& photos) {
    std::string text;
    for (stack_item_desc* e : photos) {
        if (!text.empty()) text += ", ";
        text += e->name.empty() ? e->local_path() : e->name;
    }
    return text;
}

void show_gps_add_coordinate_view(gps_add_coordinate_view& view, layer* parent, const std::string& skin_folder) {
    view.create(parent, 100, 100, 672, 718, "", false, skin_folder);
}

gps_add_coordinate_view::gps_add_coordinate_view() {
    // Settled before create, because building a section passes is_latitude on to its rows for the
    // radio labels; the section also picks its angle type by it on each change.
    latitude_section.is_latitude = true;
    longitude_section.is_latitude = false;
}

gps_add_coordinate_view::~gps_add_coordinate_view() { teardown(); }

void gps_add_coordinate_view::create(layer* parent_layer, int x, int y, int width, int height,
                                     const std::string& name_text, bool draw_now, const std::string& skin) {
    skin_folder = skin;
    opaque.value = true;
    background_color = colour{30, 30, 30, 255};
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    if (!skin.empty()) set_nine_slice_skin(skin + "/window/rubber_round", false, false, false);
    frame.y = -10;
    modal.value = true;
    // On the first create no handler is connected yet, so hiding the dialog here does not run
    // on_visibility while its widgets are still to be made.
    visible.set(false);
    const int W = frame.width, H = frame.height;

    title.create(this, 36, 22, W - 72, 20, ui_text("str_gps_add_geotag_by_values", "Add Geo-Tag by Values"), false, 5,
                 0, 1);
    map.create(this, 36, 61, 600, 288, "map", false, skin);
    coordinates.create_auto_size(this, 36, map.frame.y + map.frame.height + 4, 600, 16, "", false);
    coordinates.size_type.set(4);
    coordinates.opaque.value = true;
    // From here each y follows from the widget above. The coordinates end at 369, the latitude
    // rows run from 420 to 500 and the longitude rows from 551 to 631; in a dialog 718 high the
    // buttons start at 653.
    const int line_bottom = coordinates.frame.y + 16;
    separator1.create_simple(this, 36, line_bottom + 9, W - 72, 6, "separator", false);
    if (!skin.empty()) separator1.set_three_slice_skin(skin + "/separator/horizontal/small", true, true, false);
    latitude_label.create(this, 36, separator1.frame.y + 6 + 9, 218, 18, ui_text("str_latitude", "Latitude"), false,
                          5, 0, 0);
    latitude_label.opaque.value = true;

    // Emptied first, because the two section builds add their boxes and radios to it; Cancel and
    // OK follow.
    focus.clear();
    latitude_section.skin_prefix = skin;
    latitude_section.focus = &focus;
    latitude_section.build(this, latitude_label.frame.y + 18 + 9);
    const int lat_bottom = latitude_section.decimal.title.frame.y + latitude_section.decimal.title.frame.height;
    separator2.create_simple(this, 36, lat_bottom + 9, W - 72, 6, "separator", false);
    if (!skin.empty()) separator2.set_three_slice_skin(skin + "/separator/horizontal/small", true, true, false);
    longitude_label.create(this, 36, separator2.frame.y + 6 + 9, 218, 18, ui_text("str_longitude", "Longitude"),
                           false, 5, 0, 0);
    longitude_label.opaque.value = true;
    longitude_section.skin_prefix = skin;
    longitude_section.focus = &focus;
    longitude_section.build(this, longitude_label.frame.y + 18 + 9);

    // The roles first: create listens to the dialog's visibility for them.
    ok.key_role = 0;
    ok.create(this, W - 206, H - 65, 80, 32, interface_text("str_ok"), false, skin + "/button/rubber_button", 3);
    cancel.key_role = 255;
    cancel.create(this, W - 116, H - 65, 80, 32, interface_text("str_cancel"), false, skin + "/button/rubber_button", 3);
    focus.add(&cancel);
    focus.add(&ok);

    if (!hooked_) {
        latitude_section.changed.add(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_section_changed));
        longitude_section.changed.add(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_section_changed));
        ok.clicked.add(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_ok));
        cancel.clicked.add(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_cancel));
        visible.after_change.add(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_visibility));
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void gps_add_coordinate_view::teardown() {
    if (hooked_) {
        latitude_section.changed.remove(
            funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_section_changed));
        longitude_section.changed.remove(
            funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_section_changed));
        ok.clicked.remove(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_ok));
        cancel.clicked.remove(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_cancel));
        visible.after_change.remove(funct<gps_add_coordinate_view>(this, &gps_add_coordinate_view::on_visibility));
        hooked_ = false;
    }
    focus.clear();
    latitude_section.teardown();
    longitude_section.teardown();
    // The list type is spelled out because the pointers differ in type. The children go before
    // layer::teardown takes down the dialog itself.
    for (layer* l : std::initializer_list<layer*>{&cancel, &ok, &longitude_label, &separator2, &latitude_label,
                                                  &separator1, &coordinates, &map, &title})
        l->teardown();
    layer::teardown();
}

void gps_add_coordinate_view::on_section_changed() {
    latitude la;
    longitude lo;
    latitude_section.read(la);
    longitude_section.read(lo);
    show_position(la, lo);
    present();
}

void gps_add_coordinate_view::show_position(const latitude& la, const longitude& lo) {
    // Automatic presenting is held back while the map and the text change, then restored to what
    // it was, so the caller can present the finished result once.
    const bool presenting = auto_present.value;
    auto_present.value = false;
    map.lat = la;
    map.lon = lo;
    map.altitude = 0;
    map.draw_position();
    map.redraw();
    coordinates.name.set(la.to_text("") + " " + lo.to_text("") + "  " + fixed_text(0, 2));
    coordinates.redraw();
    auto_present.value = presenting;
}

void gps_add_coordinate_view::tell_user(const std::string& text) {
    // Stored before the event fires, so that a listener can read it. Without a viewport only the
    // box is left out.
    last_message = text;
    message_shown.fire();
    if (viewport* v = find_viewport()) show_message(interface_text("str_app_title"), "", text, v);
}

void gps_add_coordinate_view::on_ok() {
    focus.deactivate();
    // The edit ends before the check, because edit_ended is what carries typed text through its
    // section into map.lat and map.lon.
    editbox::end_current_edit();
    // A value typed off the globe (or no number at all) is named and nothing is written; the
    // dialog stays open for the correction.
    auto refused = [](const angular_distance& a, const char* what) -> std::string {
        // An empty answer means accepted, limits included. A latitude of 95 gives "The latitude
        // 95.00000 lies outside -90 to 90 degrees: no photo was written."
        if (std::isfinite(a.value()) && a.value() >= a.minimum() && a.value() <= a.maximum()) return "";
        return std::string("The ") + what + " " + fixed_text(a.value(), 5) + " lies outside " +
               fixed_text(a.minimum(), 0) + " to " + fixed_text(a.maximum(), 0) + " degrees: no photo was written.";
    };
    std::string why = refused(map.lat, "latitude");
    if (why.empty()) why = refused(map.lon, "longitude");
    if (!why.empty()) {
        tell_user(why);
        // The dialog stays visible, so on_visibility does not run to make up for the deactivate
        // above.
        focus.activate();
        return;
    }
    // The dialog goes before the write: what the write tells shows over the window.
    visible.set(false);
    redraw();
    present();
    if (catalog && catalog->current_stack) {
        // The photos are those selected now; the write is made in its turn, after every write
        // asked before it, and told when it has ended.
        stack_desc& stack = *catalog->current_stack;
        open_option_list chosen;
        stack.collect_selected(chosen);
        // Each photo is held by its entry: renamed or moved meanwhile, it is written where it is.
        std::vector<photo_ref> photos = refs_of(stack, chosen);
        // The photos and the position are copied into the job, so typing another position while it
        // waits does not alter it. The stack goes in as an id because it may be gone by then; the
        // dialog is captured by pointer and has to outlive the job.
        post_write(writes, keys_of(photos),
                   [this, photos, stack_id = stack.id, lat = map.lat, lon = map.lon] {
            // A stack that is no longer in the catalog gives null here, and write_position then
            // returns an empty job.
            stack_desc* s = catalog ? catalog->find_stack(stack_id) : nullptr;
            return write_position(files_of(photos, s), stack_id, lat, lon);
        });
    }
}

write_job gps_add_coordinate_view::write_position(const open_option_list& chosen, const std::string& stack_id,
                                                  const latitude& lat, const longitude& lon) {
    stack_desc* stack = catalog ? catalog->find_stack(stack_id) : nullptr;
    if (!stack) return {};
    auto names = std::make_shared<std::vector<std::string>>();
    auto files = std::make_shared<photo_writes>(stack->gps_writes(chosen, lat, lon, 0.0f, *names));
    if (files->paths.empty()) return {};
    return geotag_write(files, names, catalog, stack_id,
                        [this](const std::vector<std::pair<std::string, std::string>>& failed) {
                            const std::string text = failed_writes_text(failed);
                            if (tell_not_written) {
                                // The window's telling: one box with the other writes refused,
                                // none once the window is gone or the session ends.
                                last_message = text;
                                // This path keeps the text but does not fire message_shown, which
                                // tell_user does.
                                tell_not_written(failed);
                                return;
                            }
                            print_not_written(text);
                            tell_user(text);
                        });
}

// Puts nothing back: the edit is ended as on OK, and the boxes and the map keep their position.
// The difference is that no write is posted.
void gps_add_coordinate_view::on_cancel() {
    focus.deactivate();
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
}

// Ties the focus group to the visibility, so that setting `visible` is enough to show the dialog
// ready for typing. Both automatic flags are switched on at each change, whatever they were
// before.
void gps_add_coordinate_view::on_visibility() {
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
    auto_redraw.value = true;
    auto_present.value = true;
    redraw();
    present();
}

}  // namespace kiv
