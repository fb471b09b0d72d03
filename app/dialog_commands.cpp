// The dialogs of the application: their build at start, the settings files they read, the
// commands that show them and the settings they hand back to the preferences file.
#include <filesystem>

#include "app/app_text.h"
#include "app/application.h"
#include "app/dialogs.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "platform/mount_source.h"
#include "ui/edit_box.h"

namespace kivapp {

std::vector<kiv::layer*> app_dialogs::all() {
    return {&ingest,         &card,         &trash,          &bad_exposure, &export_dialog, &complete_iptc, &iptc_editor, &quick_iptc,
            &renaming_rules, &batch_rename, &preferences,   &color_labels,  &gpx_geotag,  &coordinate_geotag,
            &update};
}

void app_dialogs::build(kiv::layer& dialog) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->first != &dialog) continue;
        // Taken out first: a build that asks for its own dialog finds it built.
        const std::function<void()> make = std::move(it->second);
        pending.erase(it);
        make();
        // Hidden and modal as the dialogs built at start.
        dialog.modal.value = true;
        if (dialog.visible.value) dialog.visible.set(false);
        return;
    }
}

void card_watch::start(kiv::mount_source* source, kiv::mount_handler arrived, kiv::mount_handler removed) {
    stop();
    source_ = source;
    if (source_) listener_ = source_->add_listener(std::move(arrived), std::move(removed));
}

void card_watch::stop() {
    if (source_ && listener_) source_->remove_listener(listener_);
    source_ = nullptr;
    listener_ = 0;
}

bool app_dialogs::is_built(const kiv::layer& dialog) const {
    for (const auto& p : pending)
        if (p.first == &dialog) return false;
    return true;
}

bool is_dialog_command(int id) {
    switch (id) {
    case 13:                                       // preferences
    case 34: case 35:                              // reorganize, card transfer
    case 38: case 79: case 81:                     // export, bad exposure, move to trash
    case 134: case 135: case 136: case 138:        // quick and complete IPTC, GPX and coordinate geotagging
    case 175: case 176: case 177: case 178:        // the three template editors, batch renaming
        return true;
    default:
        return false;
    }
}

void application::build_dialogs() {
    using self = application;
    dialogs = std::make_unique<app_dialogs>();
    app_dialogs& d = *dialogs;

    // The settings before anything binds to them.
    d.flow_animate_scroll_to.value = prefs.flow_animate_scroll_to;
    d.flow_animate_reject.value = prefs.flow_animate_reject;
    d.write_meta_to_sidecar.value = prefs.write_meta_to_sidecar;
    d.launch_on_double_click.value = prefs.on_double_click_thumbnail_launch_app;
    d.update.check_for_update.value = prefs.check_for_update;

    auto on_first_use = [&d](kiv::layer& dialog, std::function<void()> build) {
        d.pending.emplace_back(&dialog, std::move(build));
    };
    d.trash.owner = &catalog;
    d.trash.search_index = prefs.db_default_file;
    on_first_use(d.trash, [this, &d] { d.trash.create_dialog(main_viewport.root_layer(), skin_folder); });
    d.bad_exposure.catalog = &catalog;
    on_first_use(d.bad_exposure,
                 [this, &d] { kiv::bad_exposure_view::show(d.bad_exposure, main_viewport.root_layer(), skin_folder); });
    d.export_dialog.owner = &catalog;
    on_first_use(d.export_dialog,
                 [this, &d] { d.export_dialog.create_dialog(main_viewport.root_layer(), skin_folder); });

    // The IPTC editors take the size their rows measure. Their rows are laid out at start: the
    // template is loaded into them before the editors are built.
    auto popover = [this](kiv::metadata_popover& p, const char* name) {
        const auto size = p.measure_layout();
        p.create(main_viewport.root_layer(), 100, 100, size.first, size.second, name, false, skin_folder);
        p.layer::popover.value = false;
    };
    for (kiv::metadata_popover* p : {&d.complete_iptc, &d.iptc_editor}) {
        p->catalog = &catalog;
        p->writes = &writes;
        p->tell_not_written = [this](const not_landed_list& failed) { tell_not_written(failed); };
        p->build_full_layout();
    }
    d.iptc_editor.close_only = true;
    on_first_use(d.complete_iptc, [popover, &d] { popover(d.complete_iptc, "inject_tags_iptc_view"); });
    on_first_use(d.iptc_editor, [popover, &d] { popover(d.iptc_editor, "iptc_editor_view"); });
    on_first_use(d.renaming_rules,
                 [this, &d] { d.renaming_rules.create_dialog(main_viewport.root_layer(), skin_folder); });
    d.batch_rename.rules = &d.renaming_rules;
    d.batch_rename.writes = &writes;
    // Its rules menu shows the rules editor.
    on_first_use(d.batch_rename, [this, &d] {
        d.build(d.renaming_rules);
        d.batch_rename.create_dialog(main_viewport.root_layer(), skin_folder);
    });

    // The ingest dialog and the memory-card dialog, with their last choices and folders; each
    // shows the template editor and the rules editor.
    for (kiv::ingest_view* v : {static_cast<kiv::ingest_view*>(&d.ingest), static_cast<kiv::ingest_view*>(&d.card)}) {
        v->owner = &catalog;
        v->metadata = &d.iptc_editor;
        v->rules = &d.renaming_rules;
        v->search_index = prefs.db_default_file;
    }
    on_first_use(d.ingest, [this, &d] {
        d.build(d.iptc_editor);
        d.build(d.renaming_rules);
        d.ingest.create_dialog(main_viewport.root_layer(), skin_folder);
        d.ingest.apply_options(prefs.ingest);
    });
    on_first_use(d.card, [this, &d] {
        d.build(d.iptc_editor);
        d.build(d.renaming_rules);
        d.card.create_at(main_viewport.root_layer(), 100, 100, skin_folder);
        d.card.apply_options(prefs.card);
    });
    // A card arriving builds the dialog, which then opens by itself.
    d.card_mounts.start(
        mounts ? mounts : kiv::current_mount_source(),
        [&d](const kiv::mount_info& m) {
            const std::string dcim = kiv::card_folder_of(m);
            if (dcim.empty() || !kiv::folder_exists(dcim)) return;
            d.build(d.card);
            d.card.on_volume_arrived(m);
        },
        [&d](const kiv::mount_info& m) {
            if (d.is_built(d.card)) d.card.on_volume_removed(m);
        });
    // A card already in the reader is present from the start (Transfer CARD enabled), though the
    // dialog opens by itself only for a card that arrives.
    if (kiv::mount_source* source = mounts ? mounts : kiv::current_mount_source())
        for (const kiv::mount_info& m : source->mounts()) {
            const std::string dcim = kiv::card_folder_of(m);
            if (dcim.empty() || !kiv::folder_exists(dcim)) continue;
            d.build(d.card);
            d.card.take_card(m);
            break;
        }

    d.preferences.max_cache_seconds = max_cache_seconds;
    d.preferences.links = {&d.flow_animate_scroll_to, &d.flow_animate_reject, &d.update.check_for_update,
                           &d.write_meta_to_sidecar, &d.launch_on_double_click};
    on_first_use(d.preferences, [this, &d] {
        d.preferences.create(main_viewport.root_layer(), 100, 100, 500, 364, "", false, skin_folder);
    });

    // Their Save... writes wait their turn with the photos' writes, off this thread.
    d.renaming_rules.writes = &writes;
    d.color_labels.writes = &writes;
    on_first_use(d.color_labels,
                 [this, &d] { kiv::show_color_label_view(d.color_labels, main_viewport.root_layer(), skin_folder); });
    for (kiv::map_view* map : {&d.gpx_geotag.map, &d.coordinate_geotag.map}) give_web_map(*map);
    d.gpx_geotag.catalog = &catalog;
    d.gpx_geotag.writes = &writes;
    // Their refused writes are told as the keys' are, gathered with the others at a quit.
    d.gpx_geotag.tell_not_written = [this](const not_landed_list& failed) { tell_not_written(failed); };
    on_first_use(d.gpx_geotag,
                 [this, &d] { kiv::show_gps_merge_stack_view(d.gpx_geotag, main_viewport.root_layer(), skin_folder); });
    d.coordinate_geotag.catalog = &catalog;
    d.coordinate_geotag.writes = &writes;
    d.coordinate_geotag.tell_not_written = [this](const not_landed_list& failed) { tell_not_written(failed); };
    on_first_use(d.coordinate_geotag, [this, &d] {
        kiv::show_gps_add_coordinate_view(d.coordinate_geotag, main_viewport.root_layer(), skin_folder);
    });

    // The quick editor's rows come from the user's layout file when it gives any: read at start,
    // where a fault in it is met, though the editor is built on first use.
    if (!folders.config.empty()) d.quick_iptc.load_quick_layout_file(folders.config + "/" + quick_meta_file_name);
    if (d.quick_iptc.rows.empty()) d.quick_iptc.build_quick_layout();
    d.quick_iptc.catalog = &catalog;
    d.quick_iptc.writes = &writes;
    // A refused write is told as the keys' are, gathered with the others at a quit.
    d.quick_iptc.tell_not_written = [this](const not_landed_list& failed) { tell_not_written(failed); };
    on_first_use(d.quick_iptc, [popover, &d] { popover(d.quick_iptc, "metadata_popover"); });

    load_settings_files();

    on_first_use(d.update, [this, &d] {
        d.update.create(main_viewport.root_layer(), 100, 100, 575, 272, "", false, skin_folder);
    });
    d.update.news_page = updates.news_page();
    d.update.download_page = updates.download_page();
    d.update.open_page = [this](const std::string& page) { open_web_page(page); };

    for (kiv::layer* l : d.all()) {
        if (!d.is_built(*l)) continue;
        l->modal.value = true;
        if (l->visible.value) l->visible.set(false);
    }

    for (kiv::pbool* p : {&d.flow_animate_scroll_to, &d.flow_animate_reject, &d.write_meta_to_sidecar,
                          &d.launch_on_double_click, &d.update.check_for_update})
        p->after_change.add(kiv::funct<self>(this, &self::on_settings_changed));
    d.batch_rename.rename.add(kiv::funct<self>(this, &self::on_rename_confirmed));
    // What an IPTC editor wrote is read again for the metadata panel.
    for (kiv::metadata_popover* p : {&d.complete_iptc, &d.iptc_editor, &d.quick_iptc})
        p->applied.add(kiv::funct<self>(this, &self::show_current_metadata_again));
    apply_dialog_settings();

    // While one of these works, quitting only brings its progress box back. A card transfer is
    // not among them: the quit asks whether to abort it, as for any running request.
    add_blocking_box(&d.ingest.processing, [&d] { return d.ingest.transferring(); });
    add_blocking_box(&d.export_dialog.processing, [&d] { return d.export_dialog.exporting(); });
    add_blocking_box(&d.bad_exposure.processing_message, [&d] { return d.bad_exposure.running(); });
    add_blocking_box(&d.trash.processing, [&d] { return d.trash.running(); });
    add_blocking_box(&indexing_box, [this] { return indexing_box.button1_pressed.count() > 0; });

    // Toolbar: move to trash, card transfer, reorganize, complete IPTC, GPX geotagging.
    toolbar_buttons[4].clicked.add(kiv::funct<self>(this, &self::transfer_card));
    toolbar_buttons[5].clicked.add(kiv::funct<self>(this, &self::reorganize_photos));
    toolbar_buttons[3].clicked.add(kiv::funct<self>(this, &self::move_selection_to_trash));
    toolbar_buttons[7].clicked.add(kiv::funct<self>(this, &self::add_complete_metadata));
    toolbar_buttons[8].clicked.add(kiv::funct<self>(this, &self::geotag_from_gpx));
}

void application::teardown_dialogs() {
    using self = application;
    if (!dialogs) return;
    app_dialogs& d = *dialogs;
    toolbar_buttons[3].clicked.remove(kiv::funct<self>(this, &self::move_selection_to_trash));
    toolbar_buttons[4].clicked.remove(kiv::funct<self>(this, &self::transfer_card));
    toolbar_buttons[5].clicked.remove(kiv::funct<self>(this, &self::reorganize_photos));
    d.card_mounts.stop();
    d.card.watch_mounts(nullptr);
    toolbar_buttons[7].clicked.remove(kiv::funct<self>(this, &self::add_complete_metadata));
    toolbar_buttons[8].clicked.remove(kiv::funct<self>(this, &self::geotag_from_gpx));
    for (kiv::pbool* p : {&d.flow_animate_scroll_to, &d.flow_animate_reject, &d.write_meta_to_sidecar,
                          &d.launch_on_double_click, &d.update.check_for_update})
        p->after_change.remove(kiv::funct<self>(this, &self::on_settings_changed));
    d.batch_rename.rename.remove(kiv::funct<self>(this, &self::on_rename_confirmed));
    for (kiv::metadata_popover* p : {&d.complete_iptc, &d.iptc_editor, &d.quick_iptc})
        p->applied.remove(kiv::funct<self>(this, &self::show_current_metadata_again));
    for (kiv::layer* l : d.all())
        if (d.is_built(*l)) l->teardown();
    dialogs.reset();
}

void application::load_settings_files() {
    // Only the files the preferences name are read: none named, the built-in contents stay.
    app_dialogs& d = *dialogs;
    d.renaming_rules.rules_path = prefs.renaming_rules_default_file;
    if (!prefs.renaming_rules_default_file.empty()) d.renaming_rules.load_rules(prefs.renaming_rules_default_file);
    kiv::template_path = prefs.iptc_default_file;
    if (!prefs.iptc_default_file.empty()) {
        d.complete_iptc.load_iptc_template(prefs.iptc_default_file);
        d.iptc_editor.load_iptc_template(prefs.iptc_default_file);
    }
    d.color_labels.file_path = prefs.color_label_default_file;
    if (!prefs.color_label_default_file.empty()) d.color_labels.load_names_at_start(prefs.color_label_default_file);
}

void application::store_dialog_preferences() {
    prefs.image_cms_read_transform = kiv::icc_profiles_applied();
    prefs.cache_if_opening_time_greater_than = kiv::cache_threshold();
    if (!dialogs) return;
    const app_dialogs& d = *dialogs;
    // A dialog not built yet still holds the choices it was given at start.
    if (d.is_built(d.ingest)) prefs.ingest = d.ingest.options();
    if (d.is_built(d.card)) prefs.card = d.card.options();
    prefs.flow_animate_scroll_to = d.flow_animate_scroll_to.value;
    prefs.flow_animate_reject = d.flow_animate_reject.value;
    prefs.write_meta_to_sidecar = d.write_meta_to_sidecar.value;
    prefs.on_double_click_thumbnail_launch_app = d.launch_on_double_click.value;
    prefs.check_for_update = d.update.check_for_update.value;
    // The files last loaded or saved through the dialogs are the ones read at the next start (a
    // save only once it has landed). A Load... cancelled empties its dialog's path, and the next
    // start reads none.
    prefs.renaming_rules_default_file = d.renaming_rules.rules_path;
    prefs.iptc_default_file = kiv::template_path;
    prefs.color_label_default_file = d.color_labels.file_path;
}

void application::apply_dialog_settings() {
    if (!dialogs) return;
    const app_dialogs& d = *dialogs;
    main_view.flow.animate_scroll_to.set(d.flow_animate_scroll_to.value);
    main_view.flow.animate_reject.set(d.flow_animate_reject.value);
    filmstrip_wnd.launch_on_double_click.set(d.launch_on_double_click.value);
    main_view.grid.launch_on_double_click.set(d.launch_on_double_click.value);
    updates.check_for_update = d.update.check_for_update.value;
}

void application::on_settings_changed() {
    store_dialog_preferences();
    apply_dialog_settings();
    apply_sidecar_setting();
}

// ---- Commands ------------------------------------------------------------------------------------

bool application::dialog_preconditions(dialog_need need) {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) {
        show_box(no_stack_box);
        return false;
    }
    const bool ok = need == dialog_need::photos ? !s->photos.empty() : s->count_selected() > 0;
    if (!ok) {
        show_box(selection_empty_box);
        return false;
    }
    // Read-only photos are not written: with nothing writable selected the command does nothing.
    return need != dialog_need::writable_selection || s->selection_has_writable();
}

void application::show_dialog(kiv::layer& dialog) {
    if (dialogs) dialogs->build(dialog);
    kiv::editbox::end_current_edit();
    dialog.show_centered(false);
}

void application::show_preferences() { show_dialog(dialogs->preferences); }

void application::reorganize_photos() {
    kiv::ingest_view& v = dialogs->ingest;
    if (v.transferring()) {
        v.show_processing();
        return;
    }
    if (!dialog_preconditions(dialog_need::photos)) return;
    v.selected_only = catalog.current_stack->count_selected() > 0;
    show_dialog(v);
}

void application::transfer_card() {
    kiv::download_card_view& v = dialogs->card;
    if (v.transferring()) {
        v.show_processing();
        return;
    }
    // Without a card there is nothing to transfer, and nothing to say.
    if (v.has_card()) show_dialog(v);
}

void application::export_photos() {
    if (dialogs->export_dialog.exporting()) {
        dialogs->export_dialog.show_processing();
        return;
    }
    if (dialog_preconditions(dialog_need::photos)) show_dialog(dialogs->export_dialog);
}

void application::reject_bad_exposed() {
    if (dialogs->bad_exposure.running()) {
        dialogs->bad_exposure.run_command();
        return;
    }
    if (dialog_preconditions(dialog_need::photos)) dialogs->built(dialogs->bad_exposure).run_command();
}

void application::move_selection_to_trash() {
    if (dialogs->trash.running()) {
        dialogs->trash.show_processing();
        return;
    }
    if (!dialog_preconditions(dialog_need::photos)) return;
    dialogs->trash.selection_only = catalog.current_stack->count_selected() > 0;
    show_dialog(dialogs->trash);
}

void application::batch_rename() {
    if (dialog_preconditions(dialog_need::selection)) show_dialog(dialogs->batch_rename);
}

void application::on_rename_confirmed() {
    // The history of the catalog open when the files are renamed: another may be open by then.
    dialogs->batch_rename.rename_current(
        catalog, [this] { return history_.get(); },
        [this](const kiv::batch_rename_result& result) {
            if (result.renamed_count() > 0) {
                catalog.modified = true;
                refresh_views();
            }
            menu_states_changed();
        });
}

void application::geotag_from_gpx() {
    if (dialog_preconditions(dialog_need::writable_selection)) show_dialog(dialogs->gpx_geotag);
}

void application::geotag_by_values() {
    if (dialog_preconditions(dialog_need::writable_selection)) show_dialog(dialogs->coordinate_geotag);
}

void application::add_quick_metadata() {
    if (dialog_preconditions(dialog_need::writable_selection)) show_dialog(dialogs->quick_iptc);
}

void application::add_complete_metadata() {
    if (dialog_preconditions(dialog_need::writable_selection)) show_dialog(dialogs->complete_iptc);
}

bool application::run_dialog_command(int id) {
    if (!dialogs || !is_dialog_command(id)) return false;
    switch (id) {
    case 13: show_preferences(); break;
    case 34: reorganize_photos(); break;
    case 35: transfer_card(); break;
    case 38: export_photos(); break;
    case 79: reject_bad_exposed(); break;
    case 81: move_selection_to_trash(); break;
    case 134: add_quick_metadata(); break;
    case 135: add_complete_metadata(); break;
    case 136: geotag_from_gpx(); break;
    case 138: geotag_by_values(); break;
    case 175: show_dialog(dialogs->color_labels); break;
    case 176: show_dialog(dialogs->iptc_editor); break;
    case 177: show_dialog(dialogs->renaming_rules); break;
    case 178: batch_rename(); break;
    default: return false;
    }
    return true;
}

}  // namespace kivapp
