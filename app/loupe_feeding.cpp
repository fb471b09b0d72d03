// Feeding the two loupes: which photo and which of its pixels each one magnifies, and the
// picture load behind it.
//
// A loupe is idle (help text), loading ("Loading...", one pending load) or showing (picture).
// A loupe holds at most one pending load; a new photo under it disconnects the old load, which
// then delivers to nobody. The delivered picture has one owner: the loupe's picture layer takes
// the loader's pixels over, so nothing is freed twice.
#include "app/application.h"

#include "catalog/stack.h"
#include "pix/read_options.h"
#include "ui/compose_hold.h"
#include "ui/input.h"
#include "ui/interface_text.h"
#include "views/loupe_limits.h"
#include "views/photo_loading.h"

namespace kivapp {

namespace {

bool over(const kiv::layer& l, const kiv::point& p) {
    if (!l.visible.value) return false;
    const kiv::rect o = l.local_to_window_rect(kiv::rect{0, 0, l.frame.width, l.frame.height});
    return p.x >= o.x && p.y >= o.y && p.x < o.x + o.width && p.y < o.y + o.height;
}

kiv::point loupe_centre(const kiv::loupe& l) {
    const kiv::rect r = l.local_to_window_rect(kiv::rect{0, 0, l.frame.width, l.frame.height});
    return {(r.width - 1) / 2 + r.x, (r.height - 1) / 2 + r.y};
}

bool visible_in_window(const kiv::layer& l) {
    for (const kiv::layer* p = &l; p; p = p->parent)
        if (!p->visible.value) return false;
    return true;
}

}  // namespace

void application::build_loupes() {
    kiv::loupe_megapixel_limit = prefs.loupe_megapixel_limit;
    kiv::loupe_resolution_limit = prefs.loupe_resolution_limit;
    kiv::layer* root = main_viewport.root_layer();
    struct entry {
        kiv::loupe& l;
        const loupe_setting& s;
        int x, y;
        bool cursor;
        const char* name;
    };
    const entry loupes[] = {{secondary_loupe, prefs.secondary_loupe, 70, 300, false, "2"},
                            {primary_loupe, prefs.loupe, prefs.main_width - 271, 300, true, ""}};
    for (const entry& e : loupes) {
        kiv::loupe& l = e.l;
        const loupe_setting& s = e.s;
        const bool stored = s.width > 0 && s.height > 0 && std::int64_t{s.width} * s.height >= 1;
        l.focus_on_cursor.value = stored ? s.focus_on_cursor : e.cursor;
        l.show_circular_design.value = s.show_circular_design;
        l.show_focus_point.value = s.show_focus_point;
        l.show_highlight.value = s.show_highlight;
        l.show_lowlight.value = s.show_lowlight;
        l.show_color_values.value = s.show_color_values;
        l.show_coordinates.value = s.show_coordinates;
        l.zoom_factor.value = float(s.zoom_factor);
        const kiv::rect r = stored ? kiv::rect{s.x, s.y, s.width, s.height} : kiv::rect{e.x, e.y, 201, 201};
        // A loupe left hidden is composed when it is shown: every command that shows a loupe
        // redraws it whole. Its parts are drawn now.
        if (!s.visible) kiv::hold_composition_also({&l});
        l.create(root, r.x, r.y, r.width, r.height, e.name, true, true, false, skin_folder);
        // A frame kept from a larger window is brought inside this one.
        l.follow_parent_size();
        l.visible.set(s.visible);
        set_loupe_idle(&l);
        l.refresh();
        if (!s.visible) kiv::release_composition_of({&l});
    }
    loupe_interval.reset();
    loupe_interval.start();
}

void application::set_loupe_idle(kiv::loupe* l) {
    if (!l || !l->parent) return;
    if (kiv::read_options* r = l->pending_load) {
        l->pending_load = nullptr;
        r->delivered.clear();
        r->notify_destroyed();
    }
    const char* key = !l->focus_on_cursor.value ? "str_move_loupe_on_thumbnail"
                      : l == &secondary_loupe   ? "str_move_mouse_on_thumbnail2"
                                                : "str_move_mouse_on_thumbnail";
    const std::string text = kiv::interface_text(key);
    // The interval's check asks again and again while nothing changes: an idle loupe stays as drawn.
    if (!l->current_photo && !l->source_picture.visible.value && l->message_text.visible.value &&
        l->message_text.name.value == text)
        return;
    l->current_photo = nullptr;
    l->source_picture.visible.value = false;
    l->message_text.name.set(text);
    l->message_text.visible.value = true;
    l->refresh();
    l->redraw();
    if (l->auto_present.value) l->present();
}

kiv::stack_item_desc* application::photo_under_point(kiv::point& where, int& requested_size) {
    requested_size = 0;
    kiv::grid_view& grid = main_view.grid;
    kiv::stack_item_desc* found = nullptr;
    int size = 0;
    kiv::point p = where;
    if (grid.zoom.is_open() && visible_in_window(grid)) {
        found = grid.image_point_at(p, 1, size);
    } else if (filmstrip_wnd.zoom.is_open() && visible_in_window(filmstrip_wnd)) {
        found = filmstrip_wnd.image_point_at(p, 1, size);
    } else {
        if (!found && visible_in_window(main_view.flow) && over(main_view.flow, p))
            found = main_view.flow.image_point_at(p, 1, size);
        if (!found && visible_in_window(main_view.compare) && over(main_view.compare, p))
            found = main_view.compare.image_point_at(p = where, 1, size);
        if (!found && visible_in_window(grid) && over(grid, p)) found = grid.image_point_at(p = where, 1, size);
        if (!found && visible_in_window(filmstrip_wnd) && over(filmstrip_wnd, p))
            found = filmstrip_wnd.image_point_at(p = where, 1, size);
        if (!found && visible_in_window(left_wnd) && over(left_wnd, p)) found = left_wnd.photo_at(p = where, size);
    }
    if (!found) return nullptr;
    where = p;
    // The view asks for a reduced picture when it found the photo too large to load whole; it may
    // then keep the reduced size, which alone no longer tells.
    if (size > 0 || std::int64_t{found->width} * found->height > kiv::loupe_megapixel_limit)
        requested_size = size > 0 ? size : kiv::loupe_resolution_limit;
    return found;
}

void application::place_loupe_focus(kiv::loupe* l) {
    const loupe_focus& f = focus_of(l);
    kiv::point p = f.at;
    // Until its picture arrives the loupe shows only text, and the point waits as the view gave it.
    const int w = l->source_picture.buffer_width, h = l->source_picture.buffer_height;
    if (!l->pending_load && l->source_picture.visible.value && w > 0 && h > 0 && f.photo_size.x > 0 &&
        f.photo_size.y > 0) {
        p.x = int(std::int64_t{f.at.x} * w / f.photo_size.x);
        p.y = int(std::int64_t{f.at.y} * h / f.photo_size.y);
    }
    if (p.x == l->focus_x && p.y == l->focus_y) return;
    l->focus_x = p.x;
    l->focus_y = p.y;
    l->refresh();
    l->redraw();
    if (l->auto_present.value) l->present();
}

void application::start_loupe_load(kiv::loupe* l, kiv::stack_item_desc* photo, kiv::point at, int requested_size,
                                   kiv::point photo_size) {
    if (photo != l->current_photo) {
        if (kiv::read_options* r = l->pending_load) {
            l->pending_load = nullptr;
            r->delivered.clear();
            r->notify_destroyed();
        }
        l->message_text.visible.value = true;
        l->source_picture.visible.value = false;
        l->refresh();
        l->redraw();
        l->current_photo = photo;
        l->message_text.name.set(l->focus_on_cursor.value ? std::string("Loading...")
                                                          : kiv::interface_text("str_loading"));
        l->message_text.redraw();
        if (l->auto_present.value) l->present();
        kiv::read_options* r = kiv::read_options::create();
        r->mode = 1;
        r->requested_size = requested_size;
        r->pixel_format = 5;
        r->read_rating_and_label.value = false;
        r->delivered.add(kiv::funct<application>(
            this, l == &primary_loupe ? &application::on_primary_picture_loaded : &application::on_secondary_picture_loaded));
        l->pending_load = r;
        kiv::request_photo_picture(photo->file, r);
    }
    focus_of(l) = loupe_focus{at, photo_size};
    place_loupe_focus(l);
}

void application::update_loupe_from_centre(kiv::loupe* l) {
    if (!l || l->focus_on_cursor.value || shut_down_ || !built_) return;
    load_loupe_at(l, loupe_centre(*l));
}

void application::update_loupe_from_cursor(kiv::loupe* l) {
    if (!l || shut_down_ || !built_) return;
    const auto& m = kiv::mouse();
    if (m.source_viewport && m.source_viewport != &main_viewport) return;
    if (!main_viewport.modal_stack().empty()) return;
    const bool shift = m.shift != 0;
    if ((l == &primary_loupe && shift) || (l == &secondary_loupe && !shift)) return;
    if (!l->visible.value || !l->focus_on_cursor.value) return;
    load_loupe_at(l, kiv::point{m.x, m.y});
}

void application::load_loupe_at(kiv::loupe* l, kiv::point p) {
    int size = 0;
    const std::uint64_t waits = kiv::photo_size_waits();
    kiv::stack_item_desc* photo = photo_under_point(p, size);
    focus_of(l).look_again = !photo && kiv::photo_size_waits() != waits;
    if (!photo)
        set_loupe_idle(l);
    else
        start_loupe_load(l, photo, p, size, kiv::point{photo->width, photo->height});
}

void application::on_loupe_tick() {
    if (shut_down_ || !built_) return;
    if (loupe_interval.elapsed() <= loupe_interval_length) return;
    loupe_interval.reset();
    loupe_interval.start();
    check_loupe(&primary_loupe);
    check_loupe(&secondary_loupe);
}

void application::check_loupe(kiv::loupe* l) {
    kiv::stack_desc* s = catalog.current_stack;
    if (!l->visible.value || !s || s->photos.empty()) return;
    kiv::point p;
    if (l->focus_on_cursor.value)
        p = kiv::point{kiv::mouse().x, kiv::mouse().y};
    else
        p = loupe_centre(*l);
    int size = 0;
    kiv::stack_item_desc* photo = photo_under_point(p, size);
    if (primary_loupe.visible.value && !secondary_loupe.visible.value) {
        if (photo != l->current_photo) set_loupe_idle(l);
    } else if (l->current_photo && !l->focus_on_cursor.value) {
        update_loupe_from_centre(l);
    }
}

void application::on_photo_sizes_read() {
    // Only a loupe moved meanwhile: one left idle under a still pointer stays as it is.
    for (kiv::loupe* l : {&primary_loupe, &secondary_loupe}) {
        if (!focus_of(l).look_again) continue;
        update_loupe_from_cursor(l);
        update_loupe_from_centre(l);
    }
}

void application::on_loupe_picture_loaded(kiv::loupe* l) {
    kiv::read_options* r = l->pending_load;
    l->pending_load = nullptr;
    if (!r) return;
    // The loader deletes the request after this handler.
    r->delivered.clear();
    if (!l->current_photo || r->bitmap.empty()) return;
    l->message_text.visible.value = false;
    l->source_picture.visible.value = true;
    // A picture loaded reduced says nothing of the photo's own size.
    if (r->requested_size == 0 && r->bitmap.width > 0 && r->bitmap.height > 0) {
        l->current_photo->width = r->bitmap.width;
        l->current_photo->height = r->bitmap.height;
    }
    // The loupe takes the loader's pixels over: the bitmap is empty afterwards and frees nothing.
    l->source_picture.adopt_bitmap(r->bitmap);
    place_loupe_focus(l);
    l->refresh();
    l->redraw();
    if (l->auto_present.value) l->present();
}

void application::toggle_loupe() {
    toggle_loupe(&primary_loupe);
    if (primary_loupe.visible.value) set_loupe_idle(&primary_loupe);
    main_viewport.refresh_all();
    main_viewport.present_all();
}

}  // namespace kivapp
