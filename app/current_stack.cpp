// The panels that show the catalog, and how they follow its current stack.
//
// Every browse view (the filmstrip and the main view's grid, compare and flow views) holds a
// plain pointer to the stack it shows, and items that point at that stack's entries. So the
// order of a switch matters: the application lets go of the old stack's events first, the views
// drop their items while the old entries still exist, and only then are they pointed at the new
// stack. The stack the status line follows is remembered apart (`status_stack_`), because the
// main view's pointer has already moved on when the old stack's connections are undone.
#include "app/application.h"

#include <algorithm>

#include "app/command_table.h"
#include "catalog/stack.h"
#include "ingest/fs_volume_browser.h"
#include "app/app_text.h"
#include "app/string_table.h"
#include "ui/interface_text.h"

namespace kivapp {

namespace {

std::string menu_text(int id) {
    const kiv::command_record* row = kiv::find_command(id);
    return row ? row->menu_text : std::string();
}

}  // namespace

void application::build_views() {
    kiv::layer* root = main_viewport.root_layer();

    // The main view: grid, compare and flow with their mode buttons and status line.
    main_view.of_selected_text = app_text("str_of_selected", "<sel> of <cnt> selected");
    main_view.items_text = app_text("str_items", "items");
    main_view.grid_tip = menu_text(kiv::cmd::grid);
    main_view.compare_tip = menu_text(kiv::cmd::compare);
    main_view.flow_tip = menu_text(kiv::cmd::microfilm);
    // The flow toolbar and the slideshow's player bar (made at the first slideshow) take their
    // buttons' tooltips from these texts when they are made.
    kiv::flow_toolbar& flow_bar = main_view.flow_tools;
    flow_bar.previous_tip = menu_text(kiv::cmd::previous);
    flow_bar.play_tip = menu_text(kiv::cmd::play);
    flow_bar.pause_tip = menu_text(kiv::cmd::pause);
    flow_bar.next_tip = menu_text(kiv::cmd::next);
    kiv::player& player = slideshow.player_bar;
    player.previous_tip = menu_text(kiv::cmd::previous);
    player.play_tip = menu_text(kiv::cmd::play);
    player.pause_tip = menu_text(kiv::cmd::pause);
    player.next_tip = menu_text(kiv::cmd::next);
    player.close_tip = app_text("str_close", "Close");
    main_view.current_stack = catalog.current_stack;
    const kiv::rect& c = layout_.centre;
    // Before the grid is made: its items, its slider and its row layout start at the size kept.
    main_view.grid.thumb_size.value = prefs.grid_thumbnail_size;
    main_view.create(root, c.x, c.y, c.width, c.height, "main_view", false, skin_folder);
    main_view.movable.set(false);
    main_view.grid.catalog = main_view.compare.catalog = main_view.flow.catalog = &catalog;
    main_view.grid.thumbnail_limit.set(prefs.grid_cache_thumbnail_max);
    main_view.compare.show_photo_name.set(prefs.compare_show_photo_name);
    main_view.flow.animate_scroll_to.set(prefs.flow_animate_scroll_to);
    main_view.flow.animate_reject.set(prefs.flow_animate_reject);

    const kiv::rect& b = layout_.bottom;
    filmstrip_wnd.catalog = &catalog;
    filmstrip_wnd.create(root, b.x, b.y, b.width, b.height, "filmstrip_wnd", false, skin_folder);
    filmstrip_wnd.thumbnail_limit.set(prefs.filmstrip_cache_thumbnail_max);
    filmstrip_wnd.movable.set(false);
    // Made shown: only hiding it is a change (assigning the same value again rebuilds the items
    // its create just built).
    if (filmstrip_wnd.visible.value != open_[1]) filmstrip_wnd.visible.set(open_[1]);

    const kiv::rect& l = layout_.left;
    left_wnd.catalog = &catalog;
    left_wnd.writes = &writes;
    left_wnd.volumes = fs_browser_.get();
    left_wnd.background_color = {128, 128, 128, 255};
    left_wnd.loupe_megapixel_limit = prefs.loupe_megapixel_limit;
    left_wnd.loupe_resolution_limit = prefs.loupe_resolution_limit;
    left_wnd.create(root, l.x, l.y, l.width, l.height, "left_wnd", false, skin_folder);
    left_wnd.anchor_layout.set(true);
    left_wnd.movable.set(false);
    left_wnd.visible.set(open_[2]);
    left_wnd.refresh();

    // The right panel keeps its width: only the splitter changes it.
    const kiv::rect& r = layout_.right;
    right_wnd.background_color = {128, 128, 128, 255};
    right_wnd.skin_kind_setting.value = 0;
    right_wnd.create(root, r.x, r.y, r.width, r.height, "right_wnd", false, false, false, false, false, false,
                     std::string());
    right_wnd.min_size = {r.width, 400};
    right_wnd.max_size = {r.width, 1600};
    right_wnd.anchor_layout.set(true);
    right_wnd.movable.set(false);
    right_wnd.visible.set(open_[3]);
    histogram.create(&right_wnd, 2, 2, r.width - 4, 140, "histogram", false, skin_folder);
    histogram.set_autoresize(true, false, true, true, false, false);
    histogram.background_color = {0, 0, 0, 0};
    histogram.opaque.set(false);
    kiv::layer::fill_rgb(histogram.background_color, &histogram);
    histogram.refresh();
    metadata_panel.no_metadata_caption = app_text("str_no_metadata", "No metadata");
    const int my = histogram.frame.y + histogram.frame.height + 1;
    metadata_panel.build(&right_wnd, 2, my, r.width - 4, r.height - my, "Metadata", false, skin_folder);
    metadata_panel.set_autoresize(true, true, true, true, true, true);
    metadata_panel.refresh();

    build_loupes();
    point_views_at_current_stack();
    connect_catalog_handlers(true);
    watch_current_stack();
    watch_main_view_stack(catalog.current_stack, true);
}

std::vector<kiv::stack_item_desc*> application::selected_photos() const {
    std::vector<kiv::stack_item_desc*> out;
    if (kiv::stack_desc* s = catalog.current_stack)
        for (kiv::stack_item_desc* p : s->photos)
            if (p->selected) out.push_back(p);
    return out;
}

kiv::image_list_view* application::active_view() {
    if (main_view.flow_mode.checked.value) return &main_view.flow;
    if (main_view.compare_mode.checked.value) return &main_view.compare;
    return &main_view.grid;
}

void application::show_mode(int command) {
    kiv::checkbox& button = command == kiv::cmd::compare     ? main_view.compare_mode
                            : command == kiv::cmd::microfilm ? main_view.flow_mode
                                                             : main_view.grid_mode;
    // The radio group unchecks the other two and their handlers hide their views.
    if (!button.checked.value) button.checked.set(true);
}

void application::refresh_views() {
    filmstrip_wnd.update_visible_photos();
    main_view.grid.update_visible_photos();
    main_view.compare.update_visible_photos();
    main_view.flow.update_visible_photos();
    main_view.update_status_text();
    if (kiv::stack_item* item = left_wnd.item_of(catalog.current_stack)) {
        item->update_look();
        item->present();
    }
    menu_states_changed();
}

void application::point_views_at_current_stack() {
    kiv::stack_desc* s = catalog.current_stack;
    filmstrip_wnd.current_stack = s;
    main_view.current_stack = s;
    main_view.grid.current_stack = s;
    main_view.compare.current_stack = s;
    main_view.flow.current_stack = s;
    if (built_ || main_view.status.parent) main_view.update_status_text();
}

void application::watch_current_stack() {
    using self = application;
    kiv::stack_desc* s = catalog.current_stack;
    if (!s || watched_stack_ == s) return;
    unwatch_current_stack();
    s->selection_changed.add(kiv::funct<self>(this, &self::on_stack_selection_changed));
    for (kiv::event* e : {&s->ratings_changed, &s->labels_changed, &s->flags_changed, &s->names_changed})
        e->add(kiv::funct<self>(this, &self::on_stack_marked));
    s->photos_added_list.connect(
        kiv::delegate_funct_p2<self, kiv::stack_desc*, kiv::open_option_list>(this, &self::on_stack_photos_added));
    s->photos_removing_list.connect(
        kiv::delegate_funct_p2<self, kiv::stack_desc*, kiv::open_option_list>(this, &self::on_stack_photos_removed));
    // The entries are gone once this fires: the views drop the items that pointed at them.
    s->photos_removed.add(kiv::funct<self>(this, &self::on_stack_photos_gone));
    watched_stack_ = s;
}

void application::unwatch_current_stack() {
    using self = application;
    kiv::stack_desc* s = watched_stack_;
    if (!s) return;
    watched_stack_ = nullptr;
    // A stack the catalog no longer lists has been destroyed with its events.
    if (!catalog.contains_stack(s)) return;
    s->selection_changed.remove(kiv::funct<self>(this, &self::on_stack_selection_changed));
    for (kiv::event* e : {&s->ratings_changed, &s->labels_changed, &s->flags_changed, &s->names_changed})
        e->remove(kiv::funct<self>(this, &self::on_stack_marked));
    s->photos_added_list.disconnect(
        kiv::delegate_funct_p2<self, kiv::stack_desc*, kiv::open_option_list>(this, &self::on_stack_photos_added));
    s->photos_removing_list.disconnect(
        kiv::delegate_funct_p2<self, kiv::stack_desc*, kiv::open_option_list>(this, &self::on_stack_photos_removed));
    s->photos_removed.remove(kiv::funct<self>(this, &self::on_stack_photos_gone));
}

void application::watch_main_view_stack(kiv::stack_desc* s, bool on) {
    using self = application;
    auto status = kiv::funct<kiv::main_view>(&main_view, &kiv::main_view::update_status_text);
    auto again = kiv::funct<self>(this, &self::show_current_metadata_again);
    if (on) {
        if (!s || status_stack_ == s) return;
        watch_main_view_stack(status_stack_, false);
        s->photos_added.add(status);
        s->photos_removed.add(status);
        s->metadata_changed.add(again);
        status_stack_ = s;
        return;
    }
    if (!s || s != status_stack_) return;
    status_stack_ = nullptr;
    if (!catalog.contains_stack(s)) return;
    s->photos_added.remove(status);
    s->photos_removed.remove(status);
    s->metadata_changed.remove(again);
}

// The loupes and the metadata display must not keep showing photos the views no longer hold.
void application::forget_shown_photos() {
    set_loupe_idle(&primary_loupe);
    set_loupe_idle(&secondary_loupe);
    clear_metadata_display();
}

void application::reset_views() {
    // The old stack's connections go before its items, while its entries still exist.
    watch_main_view_stack(status_stack_, false);
    filmstrip_wnd.clear_thumbnails();
    main_view.grid.clear_thumbnails();
    main_view.flow.clear_items();
    main_view.compare.clear_items();
    forget_shown_photos();
}

void application::show_views_afresh() {
    reset_views();
    point_views_at_current_stack();
    watch_main_view_stack(catalog.current_stack, true);
    // A zoom left open over the old stack would show a photo of a stack no longer shown.
    for (kiv::zoom_item* z : {&filmstrip_wnd.zoom, &main_view.grid.zoom})
        if (z->is_open()) z->close();
    filmstrip_wnd.rebuild_items();
    main_view.grid.rebuild_items();
    main_view.flow.rebuild_items();
    keep_flow_photo_only();
}

void application::keep_flow_photo_only() {
    // The flow view shows one photo at a time, so a selection it cannot show would be acted on
    // unseen by the next command.
    kiv::stack_desc* s = catalog.current_stack;
    kiv::flow_item* current = main_view.flow.item_at(main_view.flow.current_index.value);
    if (!s || !main_view.flow.visible.value || !current || !current->photo) return;
    bool changed = false;
    for (kiv::stack_item_desc* p : s->photos) {
        const bool keep = p == current->photo;
        if (p->selected != keep) {
            p->selected = keep;
            changed = true;
        }
    }
    if (changed) {
        s->selection_written();
        filmstrip_wnd.update_all_photos();
        main_view.grid.update_all_photos();
        main_view.update_status_text();
    }
}

void application::purge_views() {
    filmstrip_wnd.purge_items();
    main_view.grid.purge_items();
    main_view.flow.rebuild_items();
    main_view.compare.refresh_items();
    forget_shown_photos();
}

void application::drop_rejected_from_views() {
    filmstrip_wnd.remove_rejected_items();
    main_view.grid.remove_rejected_items();
    main_view.flow.remove_rejected_items();
    main_view.compare.refresh_items();
    forget_shown_photos();
}

void application::connect_catalog_handlers(bool on) {
    using self = application;
    if (on == catalog_hooked_) return;
    struct link {
        kiv::event& e;
        void (self::*handler)();
    };
    const link links[] = {{catalog.current_stack_changing, &self::on_current_stack_changing},
                          {catalog.current_stack_changed, &self::on_current_stack_changed},
                          {catalog.photos_dropped, &self::on_photos_dropped},
                          {catalog.rejects_moved, &self::on_photos_rejected},
                          {catalog.selection_removed, &self::on_photos_removed},
                          {catalog.stack_removed, &self::on_stack_removed},
                          {catalog.stack_added, &self::on_stack_added}};
    for (const link& k : links) {
        if (on)
            k.e.add(kiv::funct<self>(this, k.handler));
        else
            k.e.remove(kiv::funct<self>(this, k.handler));
    }
    catalog_hooked_ = on;
}

void application::on_current_stack_changing() {
    unwatch_current_stack();
}

void application::on_current_stack_changed() {
    if (shut_down_) return;
    left_wnd.select_stack(catalog.current_stack);
    watch_current_stack();
    show_views_afresh();
    main_view.compare.refresh_items();
    main_view.flow.show_selected_photo();
    follow_folder_stacks();
    menu_states_changed();
}

void application::on_photos_dropped() {
    if (shut_down_) return;
    purge_views();
    main_view.compare.refresh_items();
    main_view.flow.show_selected_photo();
    main_view.update_status_text();
}

void application::on_photos_removed() {
    on_photos_dropped();
    menu_states_changed();
}

void application::on_photos_rejected() {
    if (shut_down_) return;
    if (catalog.current_stack && catalog.current_stack == &catalog.reject_stack) {
        show_views_afresh();
    } else {
        drop_rejected_from_views();
    }
    main_view.compare.refresh_items();
    main_view.flow.show_selected_photo();
    main_view.update_status_text();
    menu_states_changed();
}

void application::on_stack_removed() {
    if (shut_down_) return;
    if (!catalog.current_stack) {
        reset_views();
        point_views_at_current_stack();
    }
    follow_folder_stacks();
    menu_states_changed();
}

}  // namespace kivapp
