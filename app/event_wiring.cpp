// The connections that tie the views, panels and loupes together, and the metadata display.
//
// The views do not know one another: each fires its own events and the application passes the
// news on. The connections are kept as a list of (event, callback) pairs built by one function,
// so the shutdown removes exactly what the start made, in the same order.
//
// The metadata display reads the selected photo's tags on a worker thread. At most one read is
// in flight: a new selection cancels and forgets the old read before it starts its own, and a
// result whose photo is no longer the shown one is dropped, so a quick A, B, A delivers only the
// last read of A.
#include "app/application.h"

#include <glib.h>

#include "catalog/stack.h"

namespace kivapp {

void application::connect_view_groups(bool on) {
    using self = application;
    if (on == groups_connected_) return;
    if (!on) {
        for (auto& [e, f] : group_links_) e->remove(*f);
        group_links_.clear();
        groups_connected_ = false;
        return;
    }
    auto link = [this](kiv::event& e, kiv::_funct* f) {
        e.add(*f);
        group_links_.emplace_back(&e, std::unique_ptr<kiv::_funct>(f));
    };
    auto app = [this](void (self::*m)()) { return new kiv::funct<self>(this, m); };
    kiv::mouse_state& m = kiv::mouse();
    kiv::grid_view& grid = main_view.grid;
    kiv::compare_view& compare = main_view.compare;
    kiv::flow_view& flow = main_view.flow;
    kiv::filmstrip_view& film = filmstrip_wnd;
    using tv = kiv::thumbnail_view;
    auto visible_of = [](tv& v) { return new kiv::funct<tv>(&v, &tv::update_visible_photos); };
    auto all_of = [](tv& v) { return new kiv::funct<tv>(&v, &tv::update_all_photos); };
    auto flow_to_selection = [&flow] { return new kiv::funct<kiv::flow_view>(&flow, &kiv::flow_view::show_selected_photo); };
    auto flow_visible = [&flow] { return new kiv::funct<kiv::flow_view>(&flow, &kiv::flow_view::update_visible_photos); };
    auto compare_rebuild = [&compare] { return new kiv::funct<kiv::compare_view>(&compare, &kiv::compare_view::refresh_items); };
    auto compare_visible = [&compare] {
        return new kiv::funct<kiv::compare_view>(&compare, &kiv::compare_view::update_visible_photos);
    };

    // 2. The loupes: their own moves and the pointer's.
    link(primary_loupe.moved, app(&self::update_primary_loupe_from_centre));
    link(m.move_event, app(&self::update_primary_loupe_from_cursor));
    link(secondary_loupe.moved, app(&self::update_secondary_loupe_from_centre));
    link(m.move_event, app(&self::update_secondary_loupe_from_cursor));

    // 3. The filmstrip.
    link(film.name_edited, app(&self::refresh_visible_photos));
    link(film.remove_request, app(&self::refresh_visible_photos));
    link(film.selection_changed, app(&self::on_view_selection_changed));
    link(film.flag_request, app(&self::on_view_flag_changed));
    link(film.label_request, app(&self::on_filmstrip_marked));
    link(film.rating_request, app(&self::on_filmstrip_marked));
    for (kiv::event* e : {&film.selection_changed, &film.flag_request, &film.label_request, &film.rating_request})
        link(*e, visible_of(grid));
    link(film.selection_changed, flow_to_selection());
    for (kiv::event* e : {&film.flag_request, &film.label_request, &film.rating_request}) link(*e, flow_visible());
    link(film.selection_changed, compare_rebuild());
    for (kiv::event* e : {&film.flag_request, &film.label_request, &film.rating_request}) link(*e, compare_visible());

    // 4. The grid view, and the modes that switch the information off.
    link(grid.name_edited, app(&self::refresh_visible_photos));
    link(grid.remove_request, app(&self::refresh_visible_photos));
    link(grid.selection_changed, app(&self::on_view_selection_changed));
    link(grid.flag_request, app(&self::on_view_flag_changed));
    link(grid.label_request, app(&self::on_grid_marked));
    link(grid.rating_request, app(&self::on_grid_marked));
    for (kiv::event* e : {&grid.selection_changed, &grid.flag_request, &grid.label_request, &grid.rating_request})
        link(*e, visible_of(film));
    link(grid.name_edited, all_of(film));
    link(main_view.compare_mode.checked.after_change, app(&self::on_compare_or_flow_mode));
    link(main_view.flow_mode.checked.after_change, app(&self::on_compare_or_flow_mode));

    // 5. The flow view.
    link(main_view.flow_mode.checked.after_change, app(&self::on_flow_mode_changed));
    // The flow's step reaches the filmstrip and the grid through the selection handler, by the
    // photos it flipped.
    for (kiv::event* e : {&flow.flag_request, &flow.label_request, &flow.rating_request}) {
        link(*e, all_of(film));
        link(*e, visible_of(grid));
    }
    link(flow.selection_changed, app(&self::on_view_selection_changed));
    link(flow.flag_request, app(&self::on_view_flag_changed));
    link(flow.label_request, app(&self::on_flow_marked));
    link(flow.rating_request, app(&self::on_flow_marked));

    // 6. The compare view.
    for (kiv::event* e :
         {&compare.selection_changed, &compare.flag_request, &compare.label_request, &compare.rating_request}) {
        link(*e, visible_of(film));
        link(*e, visible_of(grid));
    }
    link(compare.selection_changed, app(&self::on_view_selection_changed));
    link(compare.flag_request, app(&self::on_view_flag_changed));
    link(compare.label_request, app(&self::on_compare_marked));
    link(compare.rating_request, app(&self::on_compare_marked));

    // 7. The histogram panel: its information switch, and its own marks reaching the views.
    link(histogram.metadata_switch.checked.after_change, app(&self::on_metadata_switch_changed));
    for (kiv::event* e : {&histogram.rating_changed, &histogram.color_label_changed, &histogram.third_changed})
        link(*e, app(&self::refresh_visible_photos));
    link(main_view.grid_mode.checked.after_change, app(&self::on_grid_mode_changed));
    groups_connected_ = true;
}

void application::refresh_visible_photos() {
    filmstrip_wnd.update_visible_photos();
    main_view.grid.update_visible_photos();
    main_view.compare.update_visible_photos();
    main_view.flow.update_visible_photos();
}

void application::on_stack_selection_changed() {
    for (const kiv::image_list_view* v : std::initializer_list<const kiv::image_list_view*>{
             &filmstrip_wnd, &main_view.grid, &main_view.compare, &main_view.flow})
        if (v->changing_selection) return;
    on_view_selection_changed();
}

void application::on_view_selection_changed() {
    if (shut_down_) return;
    ++selection_passes_;
    // A thumbnail view's own selection command flipped exactly what its stack listed, and the
    // flow view's step what it listed, so the items of those photos are all that must follow
    // before the frame. A full pass also caught marks written elsewhere without a word to the
    // views; it waits for the steps to stop.
    kiv::thumbnail_view* const views[] = {&filmstrip_wnd, &main_view.grid};
    kiv::stack_desc* listed = nullptr;
    const kiv::stack_photo_list* flips = nullptr;
    for (kiv::thumbnail_view* v : views)
        if (v->changing_selection && v->current_stack) {
            listed = v->current_stack;
            flips = &listed->selection_changes;
        }
    if (main_view.flow.changing_selection && main_view.flow.current_stack) {
        listed = main_view.flow.current_stack;
        flips = &main_view.flow.step_changes;
    }
    // A Left or Right command's step on the current stack lists its flips too.
    if (!listed && stepping_stack_ && stepping_stack_ == catalog.current_stack) {
        listed = stepping_stack_;
        flips = &listed->selection_changes;
    }
    // The view that made the change has just brought its own items up to date. A view that
    // scrolls to the selection below draws its items there.
    for (kiv::thumbnail_view* v : views) {
        if (v->changing_selection) continue;
        if (listed && v->current_stack == listed)
            v->update_listed_photos(*flips, !scroll_locked);
        else
            v->update_all_photos();
    }
    if (listed) when_steps_stop();
    // After a listed step the stack's kept count stands (the settled pass counts afresh).
    if (listed && listed == main_view.current_stack)
        main_view.update_status_text_with(listed->kept_count_selected());
    else
        main_view.update_status_text();
    // The panels and the menus follow when the interface thread is idle: a held key moves the
    // selection at the pace of the key and they catch up with where it stopped.
    when_idle(metadata_source_, &application::show_current_metadata);
    menu_states_changed();
    // The selection commands that keep the views still (select by rating, label...) lock them.
    if (scroll_locked) return;
    filmstrip_wnd.scroll_to_selection();
    main_view.grid.scroll_to_selection();
}

void application::update_all_thumbnails() {
    filmstrip_wnd.update_all_photos();
    main_view.grid.update_all_photos();
    // A flag written past the stack's operations with no word to it would leave the kept count
    // of the status line behind: counted afresh here, off the key's path.
    if (kiv::stack_desc* s = catalog.current_stack) {
        const int kept = s->kept_count_selected();
        if (s->count_selected() != kept) main_view.update_status_text();
    }
}

void application::on_view_flag_changed() {
    filmstrip_wnd.update_visible_photos();
    histogram.refresh();
}

void application::on_view_rating_or_label_changed(const char* key) {
    const std::string k = key ? key : "";
    const bool all = k == "stack_str";
    if (all || k != "filmstrip_str") filmstrip_wnd.update_visible_photos();
    if (all || k != "grid_view_str") main_view.grid.update_visible_photos();
    if (all || k != "compare_view_str") main_view.compare.update_visible_photos();
    if (all || k != "flow_view_str") main_view.flow.show_selected_photo();
    if (all || k != "metadata_str") histogram.refresh();
}

void application::on_stack_photos_added(kiv::stack_desc*& stack, kiv::open_option_list& photos) {
    if (!stack || stack != catalog.current_stack) return;
    filmstrip_wnd.photos_added(photos);
    main_view.grid.photos_added(photos);
    main_view.flow.photos_added(photos);
    for (kiv::stack_item_desc* p : stack->photos) p->selected = false;
    stack->selection_written();
    main_view.flow.show_selected_photo();
    main_view.compare.refresh_items();
    main_view.update_status_text();
}

void application::on_stack_photos_removed(kiv::stack_desc*& stack, kiv::open_option_list& photos) {
    if (!stack || stack != catalog.current_stack) return;
    // The entries still exist: what points at them lets go now.
    auto leaving = [&photos](const kiv::stack_item_desc* p) {
        for (const kiv::open_option& d : photos)
            if (p && d.url == p->file.url) return true;
        return false;
    };
    for (kiv::loupe* l : {&primary_loupe, &secondary_loupe})
        if (leaving(l->current_photo)) set_loupe_idle(l);
    if (leaving(shown_photo_)) clear_metadata_display();
}

void application::on_stack_photos_gone() {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s || shut_down_) return;
    kiv::open_option_list none;
    filmstrip_wnd.photos_removed(none);
    main_view.grid.photos_removed(none);
    main_view.flow.remove_rejected_items();
    // An entry the stack deleted may have been the one shown or under a loupe.
    auto held = [s](kiv::stack_item_desc* p) {
        return p && std::find(s->photos.begin(), s->photos.end(), p) != s->photos.end();
    };
    for (kiv::loupe* l : {&primary_loupe, &secondary_loupe})
        if (l->current_photo && !held(l->current_photo)) {
            l->current_photo = nullptr;
            set_loupe_idle(l);
        }
    if (shown_photo_ && !held(shown_photo_)) clear_metadata_display();
    main_view.flow.show_selected_photo();
    main_view.compare.refresh_items();
    menu_states_changed();
}

void application::on_compare_or_flow_mode() {
    if (main_view.compare_mode.checked.value || main_view.flow_mode.checked.value) {
        if (histogram.metadata_switch.checked.value) {
            histogram.metadata_switch.checked.set(false);
            switch_off_for_mode_ = true;
        }
    }
}

void application::on_grid_mode_changed() {
    if (!main_view.grid_mode.checked.value) return;
    // The reviewing modes read no metadata, but the grid shows the selected photo in every
    // panel: the information the mode switched off comes back.
    if (switch_off_for_mode_) {
        switch_off_for_mode_ = false;
        if (!histogram.metadata_switch.checked.value) histogram.metadata_switch.checked.set(true);
    }
    menu_states_changed();
}

void application::on_metadata_switch_changed() {
    // Switched on by the user, it is theirs again: a later return to the grid leaves it as they set it.
    if (histogram.metadata_switch.checked.value) switch_off_for_mode_ = false;
    show_current_metadata();
}

void application::on_flow_mode_changed() { menu_states_changed(); }

void application::show_current_metadata() {
    if (shut_down_) return;
    main_view.update_status_text();
    auto drop_read = [this] {
        if (!metadata_read_) return;
        metadata_read_->completed_event.remove(kiv::funct<application>(this, &application::on_metadata_read));
        metadata_read_->cancelled_event.remove(
            kiv::funct<application>(this, &application::on_metadata_read_cancelled));
        metadata_read_->cancel();
        metadata_read_ = nullptr;
    };
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) {
        drop_read();
        clear_metadata_display();
        return;
    }
    kiv::stack_item_desc* photo = s->first_selected();
    if (photo && !s->has_multiple_selection() && histogram.metadata_switch.checked.value) {
        if (photo == shown_photo_) return;
        shown_photo_ = photo;
        drop_read();
        // The bars' preview is read beside the tags rather than after them.
        histogram.read_preview_of(photo->file);
        auto* r = new kiv::read_metadata_request();
        r->begin();
        r->completed_event.add(kiv::funct<application>(this, &application::on_metadata_read));
        // Whoever cancels the read (a new selection, or every request cancelled at the end), its
        // worker then deletes it: the pointer must go with it.
        r->cancelled_event.add(kiv::funct<application>(this, &application::on_metadata_read_cancelled));
        r->photo = photo->file;
        metadata_read_ = r;
        ++metadata_reads_started;
        if (r->start() != 0) {
            // No thread: nothing will arrive; the panel stays empty rather than waiting.
            r->completed_event.remove(kiv::funct<application>(this, &application::on_metadata_read));
            r->cancel();
            metadata_read_ = nullptr;
        }
        return;
    }
    drop_read();
    clear_metadata_display();
}

void application::show_current_metadata_again() {
    shown_photo_ = nullptr;
    show_current_metadata();
}

void application::on_metadata_read() {
    kiv::read_metadata_request* r = metadata_read_;
    metadata_read_ = nullptr;
    if (!r) return;
    r->completed_event.remove(kiv::funct<application>(this, &application::on_metadata_read));
    std::unique_ptr<meta::tag_list> tags = std::move(r->result_tags);
    if (!shown_photo_ || shut_down_) return;
    shown_tags_ = std::make_unique<meta::tag_list>(tags ? *tags : meta::tag_list());
    if (!metadata_panel.refreshing) {
        metadata_panel.replace_tags(std::move(tags));
        metadata_panel.photo = shown_photo_;
        metadata_panel.photo_file = shown_photo_->file;
        metadata_panel.refresh_photo();
    }
    histogram.show_photo(&catalog, catalog.current_stack, shown_photo_, shown_tags_.get());
}

void application::on_metadata_read_cancelled() { metadata_read_ = nullptr; }

void application::clear_metadata_display() {
    shown_photo_ = nullptr;
    if (!metadata_panel.parent) return;
    histogram.show_no_photo();
    metadata_panel.photo = nullptr;
    metadata_panel.clear();
    metadata_panel.redraw();
    metadata_panel.present();
}

void application::on_viewport_resizing() {
    if (!built_ || shut_down_) return;
    main_viewport.drawing_suspended.set(true);
}

void application::on_viewport_resized() {
    if (!built_ || shut_down_ || !main_viewport.drawing_suspended.value) return;
    main_viewport.drawing_suspended.set(false);
    main_viewport.refresh_all();
    main_viewport.present_all();
}

}  // namespace kivapp
