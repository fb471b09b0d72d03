// The application's dialogs: each built once, hidden, on the main window's root layer, and shown
// later by its command. Each is built on its first use (building them all cost the start a third
// of its time); what they hold from the start (templates, names, last choices) waits in them
// unbuilt, and a dialog that shows another builds that one with it. The five settings the preferences dialog edits live here as properties,
// so the dialog, the views and the preferences file see one value.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "app/preference_view.h"
#include "app/update_view.h"
#include "editing/color_label_view.h"
#include "editing/coordinate_geotag.h"
#include "editing/gpx_geotag.h"
#include "editing/metadata_popover.h"
#include "ingest/download_card_view.h"
#include "ingest/export_view.h"
#include "ingest/ingest_view.h"
#include "ingest/move_photos_to_trash_view.h"
#include "ingest/rename_find_replace_view.h"
#include "ingest/renaming_rules_view.h"
#include "views/bad_exposure.h"

namespace kivapp {

// Follows the mounts for the memory-card dialog from the start, so that the dialog itself can
// wait to be built until a card comes.
class card_watch {
public:
    ~card_watch() { stop(); }
    void start(kiv::mount_source* source, kiv::mount_handler arrived, kiv::mount_handler removed);
    void stop();

private:
    kiv::mount_source* source_ = nullptr;
    int listener_ = 0;
};

struct app_dialogs {
    // Settings edited by the preferences dialog (the update check's switch is the update view's).
    kiv::pbool flow_animate_scroll_to, flow_animate_reject, write_meta_to_sidecar, launch_on_double_click;

    // The editors the ingest dialogs and the batch renaming point at come first, so that they are
    // destroyed after them.
    // "inject_tags_iptc_view" (Add Complete IPTC), "iptc_editor_view" (the template editor) and
    // "metadata_popover" (Add Quick IPTC).
    kiv::metadata_popover complete_iptc, iptc_editor, quick_iptc;
    kiv::renaming_rules_view renaming_rules;
    kiv::ingest_view ingest;
    kiv::download_card_view card;
    card_watch card_mounts;
    kiv::move_photos_to_trash_view trash;
    kiv::bad_exposure_view bad_exposure;
    kiv::export_view export_dialog;
    kiv::rename_find_replace_view batch_rename;
    kiv::preference_view preferences;
    kiv::color_label_view color_labels;
    kiv::gps_merge_stack_view gpx_geotag;
    kiv::gps_add_coordinate_view coordinate_geotag;
    kiv::update_view update;

    // Every dialog, for what is done to all of them.
    std::vector<kiv::layer*> all();

    // Builds `dialog` now if it waits for its first use; every caller that shows or draws a
    // dialog goes through here.
    void build(kiv::layer& dialog);
    template <typename T>
    T& built(T& dialog) {
        build(dialog);
        return dialog;
    }
    bool is_built(const kiv::layer& dialog) const;
    // The builds still waiting, each with its dialog.
    std::vector<std::pair<kiv::layer*, std::function<void()>>> pending;
};

}  // namespace kivapp
