#include "app/application.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "app/app_text.h"
#include "app/atomic_file.h"
#include "app/command_shortcuts.h"
#include "app/command_table.h"
#include "app/dialogs.h"
#include "app/string_table.h"
#include "catalog/command.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "catalog/transfered_file.h"
#include "catalog/write_access.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/swap_record.h"
#include "ingest/ingest_request.h"
#include "meta/reader.h"
#include "meta/swap_leftovers.h"
#include "meta/writer.h"
#include "pix/image_cache.h"
#include "pix/picture.h"
#include "platform/file_dialogs.h"
#include "ui/compose_hold.h"
#include "ui/input.h"
#include "ui/interface_text.h"
#include "ui/window_procedure.h"
#include "views/map_view.h"
#include "views/photo_loading.h"

namespace kivapp {

namespace {

application* current_application = nullptr;

constexpr int splitter = 7;

// The text of a catalog's file for questions and titles: its name, or the whole path when the
// name part is empty.
std::string catalog_display_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

std::string replace_all(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string text_of(const char* key, const char* fallback) { return app_text(key, fallback); }

std::string held_message(const std::string& file, long holder) {
    return "The catalog \"" + file + "\" is open in another TAMOR process" +
           (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
           ". Only one process at a time may change a catalog.";
}

// The commands this shell handles so far; every other item is greyed, its shortcut does nothing
// and its toolbar button is disabled.
bool has_handler(int id) {
    switch (id) {
    case kiv::cmd::exit:
    case 14:                             // empty cache
    case 15:                             // software update (with a server address)
    case 17: case 18: case 30: case 31:  // new, open, save, save as catalog
    case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29:  // recent
    case 39: case 40:                    // undo, redo
    case kiv::cmd::new_stack:
    case 143: case 144: case 145: case 146: case 150:  // index commands
    case 147: case 148: case 149:        // search scope
    case kiv::cmd::grid: case kiv::cmd::compare: case kiv::cmd::microfilm:
    case 161:                            // highlight clipping
    case 162:                            // slideshow
    case 163:                            // quick preview
    case 172: case 173: case 174:        // loupe zoom
    case kiv::cmd::loupe:
    case 155: case 156: case 157: case 158: case 159: case 160:  // panel toggles
    case 169:                            // full screen
    case 179: case 180: case 181:        // help, home page, about
    case kiv::cmd::open_in_other_application:
        return true;
    default:
        return application::is_photo_command(id) || is_dialog_command(id);
    }
}

// Menus of the bar: title command id and the items; 0 is a separator, a negative number the
// sub-menu titled by that command id.
struct menu_def {
    int title;
    std::vector<int> items;
};

std::vector<int> id_range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

const std::vector<menu_def>& menu_defs() {
    static const std::vector<menu_def> defs = {
        {1, {17, 18, -19, 0, 30, 31, 0, 32, 33, 0, 34, 35, 0, 36, 37, 0, 38, 0, 12}},
        {2, {39, 40, 0, 41, 42, 43, 0, -46, -54, 0, 13, 0, 14, 0, 15}},
        {3, {152, 153, 154, 0, 170, 171, 0, 172, 173, 174, 0, -164, 0, 155, 156, 157, 158, 0, 159, 160, 0, 161, 0,
             162, 0, 163, 0, 169}},
        {4, {64, 65, 66, 68, 0, 69, 0, 70, 71, 72, 73}},
        {5, {79, 101, 80, 81, 0, -84, 96, 0, 97, 98, 99, 100, 0, -6, -7}},
        {8, {134, 135, 0, 136, 137, 138}},
        {9, {175, 176, 177, 0, 178, 0, -139, 0, 151}},
        {11, {179, 0, 180, 0, 181}},
    };
    return defs;
}

// Sub-menus by title id. Open Recent Catalog and Open in Other Application are filled by their
// owners.
const std::map<int, std::vector<int>>& submenu_defs() {
    static const std::map<int, std::vector<int>> defs = {
        {19, {}},
        {46, id_range(47, 53)},
        {54, id_range(55, 63)},
        {164, id_range(165, 168)},
        {84, {}},
        {6, joined({id_range(104, 111), {0}, id_range(112, 117)})},
        {7, joined({id_range(118, 125), {0}, id_range(126, 133)})},
        {139, {143, 144, 0, 145, 146, 0, 147, 148, 149, 0, 150}},
    };
    return defs;
}

// The menus whose every item a modal box or popover greys: File, Edit, View, Stack, Photo,
// Metadata, Tools, Set Rating and Set Color Label.
constexpr int greyed_under_modal[] = {1, 2, 3, 4, 5, 8, 9, 6, 7};

// The toolbar, in table order: skin path, width, command.
struct toolbar_def {
    const char* skin;
    int width;
    int command;
};
constexpr toolbar_def toolbar_defs[12] = {
    {"/icone/32px/folder_stack", 42, 32},  {"/icone/32px/plus_stack", 42, 64},
    {"/icone/32px/delete_stack", 42, 66},  {"/icone/32px/recycle", 42, 81},
    {"/icone/32px/ingest_cfcard", 29, 35}, {"/icone/32px/ingest_stack", 37, 34},
    {"/icone/32px/external_app", 39, 84},  {"/icone/32px/tag", 40, 135},
    {"/icone/32px/gps", 41, 136},          {"/icone/32px/rotate_left", 32, 97},
    {"/icone/32px/rotate_right", 32, 98},  {"/icone/32px/loupe", 32, 170},
};
constexpr int toolbar_group_sizes[5] = {4, 2, 3, 2, 1};

std::string menu_text_of(int id) {
    const kiv::command_record* row = kiv::find_command(id);
    return row ? row->menu_text : std::string();
}

}  // namespace

application* the_application() { return current_application; }

std::string find_resource_folder() {
    std::string folder;
    for (const char* const* d = g_get_system_data_dirs(); d && *d && folder.empty(); ++d) {
        const std::string candidate = kiv::normalize_path(*d) + "/TAMOR";
        if (std::filesystem::is_directory(candidate)) folder = candidate;
    }
    if (folder.empty() && !kiv::get_program_folder(folder)) folder.clear();
    if (folder.empty() || !std::filesystem::is_directory(folder + "/skin")) return std::string();
    return folder;
}

void fit_window_size(int& width, int& height, const kiv::rect& work) {
    int max_w = max_frame_width, max_h = max_frame_height - menu_bar_room;
    if (work.width > 0 && work.height > 0) {
        max_w = std::min(max_w, work.width);
        max_h = std::min(max_h, work.height - menu_bar_room);
    }
    width = std::clamp(width, 1, std::max(1, max_w));
    height = std::clamp(height, 1, std::max(1, max_h));
}

toolbar_geometry compute_toolbar_geometry(int H) {
    toolbar_geometry g;
    int x = 7, button = 0, separator = 0;
    for (int group = 0; group < 5; ++group) {
        const int first = button;
        int width = 9 + 9;
        for (int i = 0; i < toolbar_group_sizes[group]; ++i) width += toolbar_defs[first + i].width + (i ? 11 : 0);
        g.groups[group] = {x, (H - 45) / 2 + 1, width, 45};
        int bx = x + 9;
        for (int i = 0; i < toolbar_group_sizes[group]; ++i, ++button) {
            g.buttons[button] = {bx, (H - 33) / 2 + 1, toolbar_defs[button].width, 32};
            bx += toolbar_defs[button].width;
            if (i + 1 < toolbar_group_sizes[group]) {
                g.separators[separator++] = {bx + 4, (H - 43) / 2 + 1, 3, 43};
                bx += 11;
            }
        }
        x += width + 31;
    }
    return g;
}

void fit_panel_sizes(int width, int height, int& bottom, int& top, int& left, int& right, bool, bool, bool, bool) {
    // Every edge panel keeps its splitter; the centre keeps at least one pixel each way.
    const int room_w = std::max(2, width - 2 * splitter - 1);
    left = std::max(1, left), right = std::max(1, right);
    while (left + right > room_w) {
        int& larger = left >= right ? left : right;
        larger = std::max(1, larger - (left + right - room_w));
        if (left == 1 && right == 1) break;
    }
    const int room_h = std::max(2, height - 2 * splitter - 1);
    top = std::max(1, top), bottom = std::max(1, bottom);
    while (top + bottom > room_h) {
        int& larger = bottom >= top ? bottom : top;
        larger = std::max(1, larger - (top + bottom - room_h));
        if (top == 1 && bottom == 1) break;
    }
}

panel_layout compute_panel_layout(int W, int H, int B, int T, int L, int R, bool top_open, bool bottom_open,
                                  bool left_open, bool right_open) {
    panel_layout p;
    p.top = {0, 0, W, T};
    p.top_splitter = {0, T, W, splitter};
    if (!top_open) p.top.y = splitter, p.top_splitter.y = 0;
    p.bottom = {0, H - B, W, B};
    p.bottom_splitter = {0, H - B - splitter, W, splitter};
    if (!bottom_open) p.bottom.y = H - B - splitter, p.bottom_splitter.y = H - splitter;
    const int y0 = p.top_splitter.y + splitter;
    const int m = p.bottom_splitter.y - p.top_splitter.y - splitter;
    p.left = {0, y0, L, m};
    p.left_splitter = {L, y0, splitter, m};
    if (!left_open) p.left.x = splitter, p.left_splitter.x = 0;
    p.right = {W - R, y0, R, m};
    p.right_splitter = {W - R - splitter, y0, splitter, m};
    if (!right_open) p.right.x = W - R - splitter, p.right_splitter.x = W - splitter;
    p.centre = {p.left_splitter.x + splitter, y0, p.right_splitter.x - p.left_splitter.x - splitter, m};
    return p;
}

application::application() : history_(std::make_unique<kiv::undo_redo_history>()) { current_application = this; }

application::~application() {
    drop_opens();
    end_folder_scans();
    end_start_sweep();
    cancel_queued_passes();
    connect_handlers(false);
    close_query_dialogs();
    teardown_dialogs();
    end_slideshow();
    if (metadata_read_) {
        metadata_read_->completed_event.remove(kiv::funct<application>(this, &application::on_metadata_read));
        metadata_read_->cancelled_event.remove(
            kiv::funct<application>(this, &application::on_metadata_read_cancelled));
        metadata_read_->cancel();
        metadata_read_ = nullptr;
    }
    unwatch_current_stack();
    watch_main_view_stack(status_stack_, false);
    connect_catalog_handlers(false);
    // A loupe's pending picture goes back to the loader, which drops it.
    set_loupe_idle(&primary_loupe);
    set_loupe_idle(&secondary_loupe);
    // The panels let go of the browser and the catalog while both still exist.
    for (kiv::layer* l : std::initializer_list<kiv::layer*>{&primary_loupe, &secondary_loupe, &histogram,
                                                            &metadata_panel, &main_view, &filmstrip_wnd, &left_wnd})
        l->teardown();
    if (kiv::folder_browser() == fs_browser_.get()) kiv::set_folder_browser(nullptr);
    if (current_application == this) {
        current_application = nullptr;
        kiv::set_index_refusal_teller(nullptr);
    }
}

void application::set_panel_defaults() {
    sizes_[0] = 58, sizes_[1] = 200, sizes_[2] = 200, sizes_[3] = 300;
    std::fill(std::begin(open_), std::end(open_), true);
}

bool application::init(const app_folders& user_folders, bool folders_found) {
    folders = user_folders;
    set_panel_defaults();
    prefs = default_preferences(folders);
    // A user folder that cannot be made or written: built-in values, and no per-user file is
    // written anywhere else.
    folders_writable = folders_found && make_user_folders(folders);
    // What an earlier run's writes left when they were ended in the middle (a photo's swap, a
    // rename stopped between a photo and its sidecar) is dealt with now, on a thread of its own,
    // rather than when a later write happens to sweep. It is no write of the person's: nothing
    // waits for it, and a write asked meanwhile sweeps first under the same folder lock. Records
    // of writes another running process is making are held by it, and stay.
    end_start_sweep();
    start_sweep_ = std::thread([] { meta::remove_swap_leftovers(); });
    // The user's own texts replace the built-in ones before anything that shows them is built, and
    // before the command table gives the menus and shortcuts their texts.
    // A file that is there but could not be read whole is a failure the user hears of; a file
    // that is simply not there yet (the first start) is not.
    auto failure = [this](const std::string& text) {
        if (text.empty()) return;
        warnings.push_back(text);
        startup_errors_.push_back(text);
    };
    if (folders_found && !folders.config.empty()) {
        failure(kiv::load_string_overlay(folders.config + "/" + strings_overlay_file_name));
        failure(kiv::load_meta_string_overlay(folders.config + "/" + meta_strings_overlay_file_name));
        failure(kiv::load_command_overlay(folders.config + "/" + commands_overlay_file_name));
    }
    if (folders_writable) {
        preferences_path = folders.config + "/" + preferences_file_name;
        std::string why;
        const preferences_load read = load_preferences(preferences_path, prefs, &why);
        std::error_code ec;
        // Saving at the quit replaces a file that was not read whole: the person's own goes
        // aside first, or, when no copy can be made, is not written over at all.
        std::string kept;
        if (read == preferences_load::damaged ||
            (read == preferences_load::missing && std::filesystem::exists(preferences_path, ec))) {
            std::string error;
            const std::string aside = keep_damaged_preferences(preferences_path, error);
            kept = aside.empty() ? " It could not be copied aside (" + error + "), so it is not written over."
                                 : " A copy of it is kept as \"" + aside + "\".";
            keep_preferences_file_ = aside.empty();
        }
        if (read == preferences_load::damaged)
            failure("The preferences file \"" + preferences_path + "\" is damaged (" + why +
                    "): the settings before the damage are used, built-in values for the rest." + kept);
        else if (read == preferences_load::missing && std::filesystem::exists(preferences_path, ec))
            failure("No preferences were read from " + preferences_path + " (" + why +
                    "): built-in values are used." + kept);
        else if (read == preferences_load::missing)
            warnings.push_back("No preferences were read from " + preferences_path + ": built-in values are used.");
    } else {
        failure("The user folder cannot be made or written: TAMOR runs on built-in values and "
                "saves no preferences.");
    }
    // The ingest engine's result and log texts come from the interface string table; the record
    // of transferred files lives in the user data folder (none without a usable folder).
    kiv::set_transfer_text_lookup([](const std::string& key) {
        for (const auto& row : kiv::ui_strings())
            if (row.key == key) return row.text;
        return std::string();
    });
    // The toolkit's own texts (message box and search box captions) by the same keys.
    kiv::set_interface_text_source([](const std::string& key) {
        for (const auto& row : kiv::ui_strings())
            if (row.key == key) return row.text;
        return std::string();
    });
    kiv::transfered_file_path = folders_writable ? folders.data + "/TAMOR_transfered_file.idx" : std::string();
    // The search index lives where the preferences say, and nowhere without a user folder.
    kiv::search_index_path = folders_writable ? prefs.db_default_file : std::string();

    sizes_[0] = prefs.top.size, sizes_[1] = prefs.bottom.size, sizes_[2] = prefs.left.size,
    sizes_[3] = prefs.right.size;
    open_[0] = prefs.top.visible, open_[1] = prefs.bottom.visible, open_[2] = prefs.left.visible,
    open_[3] = prefs.right.visible;

    fit_window_size(prefs.main_width, prefs.main_height, work_area);
    apply_sidecar_setting();

    // Resource folder: nothing can be drawn without its skins.
    if (resource_folder.empty()) resource_folder = find_resource_folder();
    if (resource_folder.empty() || !std::filesystem::is_directory(resource_folder + "/skin")) {
        startup_message = "the resource folder with the interface pictures (\"TAMOR/skin\" in a system data "
                          "folder or beside the program) is missing.";
        return false;
    }
    skin_folder = resource_folder + "/skin";
    kiv::toolkit_skin_folder() = skin_folder;

    // The catalog's rows are read on a thread of their own while the window is built; its stacks
    // are made from them just before the views that show them. Its folder stacks are listed
    // through the file-system browser, made first.
    if (!fs_browser_) {
        fs_browser_ = std::make_unique<kiv::fs_volume_browser>();
        fs_browser_->watch_shell_events();
        kiv::set_folder_browser(fs_browser_.get());
    }
    const std::unique_ptr<kiv::catalog_reading> reading = start_catalog_reading();

    // Interface font and text colour: opaque white unless the skin names another.
    interface_font.load_glyphs(skin_folder + "/font.png");
    text_colour = kiv::colour{255, 255, 255, 255};
    {
        kiv::layer probe;
        probe.create_simple(nullptr, 0, 0, 1, 1, "", false);
        if (probe.load_image(skin_folder + "/color/text_color.png", false) && probe.has_buffer()) {
            const std::uint8_t* p = probe.pixel(0, 0);
            text_colour = kiv::colour{p[0], p[1], p[2], p[3]};
        }
        probe.teardown();
    }
    kiv::framework_registry::set(kiv::slot_text_colour, &text_colour);

    // Main window; drawing stays suspended until the whole interface is built.
    main_viewport.uses_root_layer.set(true);
    kiv::viewport::main_viewport = &main_viewport;
    main_viewport.drawing_suspended.set(true);
    main_viewport.create(prefs.main_width, prefs.main_height, text_of("str_app_title", "TAMOR"));
    main_viewport.drawing_suspended.set(true);
    // The panels and the window's buffer are composed once, over the finished interface, by
    // `refresh_panels` below: every piece built would otherwise recompose them up to the
    // window's size, each time to be drawn over unseen.
    if (compose_once_built)
        kiv::hold_composition({&splitter_top, &splitter_bottom, &splitter_left, &splitter_right, &top_wnd,
                               &filmstrip_wnd, &right_wnd, &left_wnd, &main_view, main_viewport.root_layer()});
    // Drag feedback: no drop, copy, alias.
    if (kiv::layer* panel = main_viewport.drag_panel()) {
        const char* pictures[3] = {"/layer/drag_not.png", "/layer/drag_copy.png", "/layer/drag_alias.png"};
        for (int i = 0; i < 3 && i < panel->child_count(); ++i)
            panel->child_at(i)->set_image_skin(skin_folder + pictures[i], false, false);
    }

    build_menu_bar();

    // Panels.
    compute_layout(sizes_[1], sizes_[0], sizes_[2], sizes_[3], open_[0], open_[1], open_[2], open_[3]);
    kiv::layer* root = main_viewport.root_layer();
    auto make = [root](kiv::layer& l, const kiv::rect& r, const char* name, kiv::colour c, bool visible) {
        l.create_simple(root, r.x, r.y, r.width, r.height, name, false);
        l.background_color = c;
        l.movable.set(false);
        l.opaque.set(true);
        l.visible.set(visible);
    };
    // Each splitter moves the panels on its two sides and collapses the edge panel.
    splitter_top.before_layers = {&top_wnd};
    splitter_top.after_layers = {&right_wnd, &main_view, &left_wnd, &splitter_left, &splitter_right};
    splitter_bottom.before_layers = {&right_wnd, &main_view, &left_wnd, &splitter_left, &splitter_right};
    splitter_bottom.after_layers = {&filmstrip_wnd};
    splitter_left.before_layers = {&left_wnd};
    splitter_left.after_layers = {&main_view};
    splitter_right.before_layers = {&main_view};
    splitter_right.after_layers = {&right_wnd};
    struct splitter_def {
        kiv::spliter& s;
        const kiv::rect& r;
        const char* name;
        bool before;
        int panel;
    };
    const splitter_def splitters[] = {{splitter_top, layout_.top_splitter, "spliter_top", true, 0},
                                      {splitter_bottom, layout_.bottom_splitter, "spliter_bottom", false, 1},
                                      {splitter_left, layout_.left_splitter, "spliter_left", true, 2},
                                      {splitter_right, layout_.right_splitter, "spliter_right", false, 3}};
    for (const auto& d : splitters) {
        d.s.create(root, d.r.x, d.r.y, d.r.width, d.r.height, d.name, false, skin_folder);
        d.s.collapse_before.value = d.before;
        d.s.collapsed.value = !open_[d.panel];
        d.s.movable.value = open_[d.panel];
        d.s.refresh();
    }
    set_splitter_frames();
    make(top_wnd, layout_.top, "top_wnd", {0, 0, 0, 255}, open_[0]);
    top_wnd.anchor_layout.set(true);
    top_wnd.set_image_skin(skin_folder + "/background/toolbar_back.png", false, false);
    build_toolbar();
    if (reading) {
        const auto result = catalog.open(*reading);
        if (result == kiv::catalog_open_result::missing || result == kiv::catalog_open_result::failed) {
            startup_unreadable_ = catalog.last_error.empty()
                                      ? "The catalog " + prefs.catalog_default_file + " could not be opened."
                                      : catalog.last_error;
            warnings.push_back(startup_unreadable_);
        } else if (!catalog.open_warning.empty()) {
            failure(catalog.open_warning);
        }
    }
    name_reject_stack();
    set_title();
    build_views();

    build_message_boxes();
    give_web_map(metadata_panel.gps.map);
    updates.server = prefs.update_server;
    updates.web_site = prefs.web_site;
    updates.check_for_update = prefs.check_for_update;
    updates.data_folder = folders_writable ? folders.data : std::string();
    kiv::apply_icc_profiles(prefs.image_cms_read_transform);
    kiv::set_cache_threshold(prefs.cache_if_opening_time_greater_than);
    build_dialogs();

    connect_handlers(true);
    link_views();
    // Photos the search index could not take after their writes: their files hold what was
    // written, the person learns which ones the searches do not know as they are.
    kiv::set_index_refusal_teller(
        [this](const kiv::index_refusal& r) { tell_failure(kiv::index_refusal_text(r)); });
    built_ = true;
    update_folder_watches();
    update_menu_states();
    // The first presentation of the finished window.
    kiv::editbox::end_current_edit();
    kiv::release_composition();
    main_viewport.drawing_suspended.set(false);
    main_viewport.show();
    refresh_panels();
    // Switched off or without a server address, nothing is asked.
    if (updates.check_for_update && updates.available()) update_from_start_ = updates.start();
    return true;
}

std::unique_ptr<application::catalog_prefetch> application::prefetch_catalog(const app_folders& folders,
                                                                             bool folders_found) {
    // Only where `init` reads the preferences: with the built-in values it starts at once.
    if (!folders_found || !make_user_folders(folders)) return nullptr;
    auto early = std::make_unique<catalog_prefetch>();
    preference_values values;
    values.catalog_default_file = default_catalog_file(folders);
    // A missing file is for `init` to say, once.
    const std::string preferences_file = folders.config + "/" + preferences_file_name;
    if (::access(preferences_file.c_str(), F_OK) == 0) load_preferences(preferences_file, values);
    early->wanted = values.catalog_default_file;
    // Another process on it: `init` finds that again and says so.
    const std::string file = kiv::resolve_catalog_path(early->wanted);
    early->lock = std::make_unique<kiv::catalog_lock>();
    if (!file.empty() && early->lock->take(file) == kiv::catalog_lock::outcome::held_elsewhere) return nullptr;
    early->reading = std::make_unique<kiv::catalog_reading>(early->wanted, kiv::default_busy_timeout_ms, true);
    return early;
}

std::unique_ptr<kiv::catalog_reading> application::start_catalog_reading() {
    const std::string wanted = prefs.catalog_default_file;
    if (prefetched_catalog) {
        // Taken over when it reads the catalog these preferences name; otherwise its reading is
        // waited for and its lock let go here, before the lock is taken below.
        const std::unique_ptr<catalog_prefetch> early = std::move(prefetched_catalog);
        if (folders_writable && early->wanted == wanted && early->reading) {
            if (early->lock && early->lock->held()) catalog_lock_ = std::move(early->lock);
            return std::move(early->reading);
        }
    }
    if (!folders_writable && wanted.empty()) return nullptr;
    // Another process on the catalog: nothing is opened until the user chose (read-only or not
    // at all), which `report_startup` asks once the window is up.
    const std::string file = kiv::resolve_catalog_path(wanted);
    auto lock = std::make_unique<kiv::catalog_lock>();
    if (!file.empty() && lock->take(file) == kiv::catalog_lock::outcome::held_elsewhere) {
        startup_held_file_ = file;
        startup_held_ = held_message(file, lock->holder);
        warnings.push_back(startup_held_);
        return nullptr;
    }
    if (lock->held()) catalog_lock_ = std::move(lock);
    return std::make_unique<kiv::catalog_reading>(wanted, catalog.busy_timeout_ms, true);
}

bool application::make_user_folders(const app_folders& folders) {
    if (folders.config.empty() || folders.data.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folders.config, ec);
    std::error_code ec2;
    std::filesystem::create_directories(folders.data, ec2);
    return !ec && !ec2 && std::filesystem::is_directory(folders.config) && std::filesystem::is_directory(folders.data) &&
           ::access(folders.config.c_str(), W_OK) == 0 && ::access(folders.data.c_str(), W_OK) == 0;
}

void application::apply_sidecar_setting() {
    // Raw files and the formats that cannot hold it keep their metadata in the sidecar; with
    // the setting off, raw files hold their own.
    const std::string list = prefs.write_meta_to_sidecar ? ".CRW;.CR2;.NEF;.RAF;.3FR;.RAW;.MEF;.ORF;.PEF;.ARW;.MOV;.PNG"
                                                         : ".MOV;.PNG";
    meta::set_reader_raw_extensions(list);
    meta::set_writer_raw_extensions(list);
}

void application::connect_handlers(bool on) {
    using self = application;
    if (on == connected_) return;
    auto& m = kiv::mouse();
    auto& k = kiv::keyboard();
    if (on) {
        // Nothing is presented half laid out: drawing waits from before the resize until the
        // panels have their new places.
        main_viewport.before_resize.add(kiv::funct<self>(this, &self::on_viewport_resizing));
        main_viewport.resized.add(kiv::funct<self>(this, &self::relayout));
        main_viewport.resized.add(kiv::funct<self>(this, &self::on_viewport_resized));
        for (kiv::spliter* sp : {&splitter_top, &splitter_bottom, &splitter_left, &splitter_right})
            sp->collapsed.after_change.add(kiv::funct<self>(this, &self::on_splitter_collapsed));
        main_viewport.modal_pushed.add(kiv::funct<self>(this, &self::on_modal_change));
        main_viewport.modal_popped.add(kiv::funct<self>(this, &self::on_modal_change));
        kiv::menu_command.connect(kiv::delegate_funct_p1<self, int>(this, &self::on_menu_command));
        kiv::menu_opening.connect(kiv::delegate_funct_p1<self, int>(this, &self::on_menu_opening));
        m.press_event.add(kiv::funct<self>(this, &self::show_context_menu));
        k.key_up.add(kiv::funct<self>(this, &self::on_key_up));
        history_->changed.add(kiv::funct<self>(this, &self::refresh_undo_menu_texts));
        writes.progressed.add(kiv::funct<self>(this, &self::on_writes_changed));
        writes.waiting_changed.add(kiv::funct<self>(this, &self::on_writes_changed));
        updates.finished.add(kiv::funct<self>(this, &self::on_update_finished));
        kiv::write_access_learned().add(kiv::funct<self>(this, &self::on_write_access_learned));
        kiv::paths_opened.connect(kiv::delegate_funct_p1<self, std::vector<std::string>>(this, &self::open_paths));
        kiv::app_clock().tick.add(kiv::funct<self>(this, &self::on_loupe_tick));
        kiv::photo_sizes_read().add(kiv::funct<self>(this, &self::on_photo_sizes_read));
        k.key_up.add(kiv::funct<self>(this, &self::on_slideshow_key));
        kiv::close_requested.connect(kiv::delegate_funct_p1<self, kiv::viewport*>(this, &self::on_slideshow_closed));
        connect_view_groups(true);
        connect_folder_notices(true);
    } else {
        connect_folder_notices(false);
        connect_view_groups(false);
        kiv::close_requested.disconnect(
            kiv::delegate_funct_p1<self, kiv::viewport*>(this, &self::on_slideshow_closed));
        k.key_up.remove(kiv::funct<self>(this, &self::on_slideshow_key));
        kiv::photo_sizes_read().remove(kiv::funct<self>(this, &self::on_photo_sizes_read));
        kiv::app_clock().tick.remove(kiv::funct<self>(this, &self::on_loupe_tick));
        writes.waiting_changed.remove(kiv::funct<self>(this, &self::on_writes_changed));
        writes.progressed.remove(kiv::funct<self>(this, &self::on_writes_changed));
        kiv::paths_opened.disconnect(kiv::delegate_funct_p1<self, std::vector<std::string>>(this, &self::open_paths));
        main_viewport.before_resize.remove(kiv::funct<self>(this, &self::on_viewport_resizing));
        main_viewport.resized.remove(kiv::funct<self>(this, &self::relayout));
        main_viewport.resized.remove(kiv::funct<self>(this, &self::on_viewport_resized));
        for (kiv::spliter* sp : {&splitter_top, &splitter_bottom, &splitter_left, &splitter_right})
            sp->collapsed.after_change.remove(kiv::funct<self>(this, &self::on_splitter_collapsed));
        main_viewport.modal_pushed.remove(kiv::funct<self>(this, &self::on_modal_change));
        main_viewport.modal_popped.remove(kiv::funct<self>(this, &self::on_modal_change));
        kiv::menu_command.disconnect(kiv::delegate_funct_p1<self, int>(this, &self::on_menu_command));
        kiv::menu_opening.disconnect(kiv::delegate_funct_p1<self, int>(this, &self::on_menu_opening));
        m.press_event.remove(kiv::funct<self>(this, &self::show_context_menu));
        k.key_up.remove(kiv::funct<self>(this, &self::on_key_up));
        history_->changed.remove(kiv::funct<self>(this, &self::refresh_undo_menu_texts));
        updates.finished.remove(kiv::funct<self>(this, &self::on_update_finished));
        kiv::write_access_learned().remove(kiv::funct<self>(this, &self::on_write_access_learned));
    }
    connected_ = on;
}

void application::build_toolbar() {
    const toolbar_geometry g = compute_toolbar_geometry(layout_.top.height);
    for (int i = 0; i < 5; ++i) {
        kiv::layer& group = toolbar_groups[i];
        const kiv::rect& r = g.groups[i];
        group.create_simple(&top_wnd, r.x, r.y, r.width, r.height, "toolbar_group", false);
        group.opaque.set(false);
        group.interactive.set(false);
        // The skin's group picture is a frame: its nine parts give the rounded box at any height.
        group.set_nine_slice_skin(skin_folder + "/icone/group", false, false, false);
        group.refresh();
    }
    for (int i = 0; i < 7; ++i) {
        const kiv::rect& r = g.separators[i];
        toolbar_separators[i].create_simple(&top_wnd, r.x, r.y, r.width, r.height, "toolbar_separator", false);
        toolbar_separators[i].opaque.set(false);
        toolbar_separators[i].interactive.set(false);
        toolbar_separators[i].set_image_skin(skin_folder + "/icone/group/separator.png", false, false);
        toolbar_separators[i].refresh();
    }
    for (int i = 0; i < 12; ++i) {
        kiv::button& b = toolbar_buttons[i];
        const kiv::rect& r = g.buttons[i];
        b.create(&top_wnd, r.x, r.y, r.width, r.height, "", false, skin_folder + toolbar_defs[i].skin, 1);
        b.tooltip_text = menu_text_of(toolbar_defs[i].command);
        b.tooltip_enabled.set(true);
        // A command whose handler has not landed keeps its button disabled and dimmed.
        const bool landed = has_handler(toolbar_defs[i].command);
        b.disabled.set(!landed);
        if (!landed) b.opacity.set(35.0f);
        b.refresh();
    }
    toolbar_buttons[1].clicked.add(kiv::funct<application>(this, &application::on_new_stack_button));
    toolbar_buttons[0].clicked.add(kiv::funct<application>(this, &application::on_add_folder_button));
    toolbar_buttons[2].clicked.add(kiv::funct<application>(this, &application::remove_stack));
    toolbar_buttons[6].clicked.add(kiv::funct<application>(this, &application::on_programs_button));
    toolbar_buttons[9].clicked.add(kiv::funct<application>(this, &application::on_rotate_left_button));
    toolbar_buttons[10].clicked.add(kiv::funct<application>(this, &application::on_rotate_right_button));
    toolbar_buttons[11].clicked.add(kiv::funct<application>(this, &application::toggle_loupe));

    const int W = layout_.top.width, H = layout_.top.height;
    if (search_box.editbox.placeholder == "str_search")
        search_box.editbox.placeholder = text_of("str_search", "Search");
    search_box.create(&top_wnd, W - 250, (H - 23) / 2 + 1, 240, 23, "search_box", false, skin_folder);
    search_box.set_autoresize(false, false, false, false, true, false);
    search_box.refresh();
    search_box.search.add(kiv::funct<application>(this, &application::on_search_entered));
    search_box.menu_pressed.add(kiv::funct<application>(this, &application::show_search_rules_menu));
}

void application::build_message_boxes() {
    kiv::layer* root = main_viewport.root_layer();
    auto box = [&](kiv::message_view& b, const char* icon, const std::string& title, const std::string& text) {
        b.icon_file = icon;
        b.title = title;
        b.text = text;
        b.button1_caption = text_of("str_ok", "OK");
        b.modal.value = true;
        b.attach(root, skin_folder);
    };
    auto one = [&](kiv::message_view& b, const char* icon, const char* key, const char* fallback) {
        const std::string text = text_of(key, fallback);
        box(b, icon, text, text);
    };
    // Remove stack?, asked by the Remove Stack command.
    box(remove_stack_box, "/layer/delete_stack_120px.png", menu_text_of(66),
        text_of("str_msg_remove_stack",
                "This stack contains items. Are you sure you want to remove this stack from the catalog?"));
    remove_stack_box.button1_caption = text_of("str_yes", "Yes");
    remove_stack_box.button2_caption = text_of("str_no", "No");
    remove_stack_box.show_button2 = true;
    one(selection_empty_box, "/layer/yield_stack_120px.png", "str_msg_selection_empty",
        "Please select one or more photos before you continue!");
    one(no_stack_box, "/layer/yield_stack_120px.png", "str_msg_no_stack_selected",
        "Please select a stack before you continue!");
    one(reject_stack_box, "/layer/yield_stack_120px.png", "str_msg_cannot_remove_reject_stack",
        "You cannot remove the Reject Stack from the catalog!");
    one(indexed_box, "/layer/plus_db_120px.png", "str_msg_index_photo_completed",
        "Your photos are indexed and available when you search.");
    one(unindexed_box, "/layer/minus_db_120px.png", "str_msg_unindex_photo_completed",
        "Your photos are removed from the index and not longer available when you search.");
    box(indexing_box, "/layer/yield_db_120px.png",
        text_of("str_msg_index_photo_processing", "Index photos in processing."),
        text_of("str_msg_do_you_want_to_abort_process", "Do you want to abort the current process ?"));
    indexing_box.button1_caption = text_of("str_yes", "Yes");
    indexing_box.button2_caption = text_of("str_no", "No");
    indexing_box.show_button2 = true;
    indexing_box.show_progress = true;
    box(writing_box, "/layer/yield_stack_120px.png", text_of("str_app_title", "TAMOR"), "");
    writing_box.button1_caption = text_of("str_stop_waiting", "Stop Waiting");
    writing_box.button1_pressed.add(kiv::funct<application>(this, &application::close_writing_box));
    box(search_not_found_box, "/layer/search_120px.png", text_of("str_search_photos", "Search Photos"),
        text_of("str_msg_search_not_found",
                "Your search did not match any photos. Sugestions: Try different keywords. Try more general "
                "keywords. Ensure words are spelled correctly."));
    const std::string about_title = text_of("str_about", "TAMOR Version ") + " 1.0 (0019)";
    box(about_box, "/layer/tamor_120px.png", about_title, text_of("str_copyright", ""));
    box(updated_box, "/layer/tamor_120px.png", about_title,
        text_of("str_software_updated_msg", "TAMOR software is update"));
}


void application::compute_layout(int bottom, int top, int left, int right, bool top_open, bool bottom_open,
                                 bool left_open, bool right_open) {
    const int W = main_viewport.width > 0 ? main_viewport.width : prefs.main_width;
    const int H = main_viewport.height > 0 ? main_viewport.height : prefs.main_height;
    fit_panel_sizes(W, H, bottom, top, left, right, top_open, bottom_open, left_open, right_open);
    sizes_[0] = top, sizes_[1] = bottom, sizes_[2] = left, sizes_[3] = right;
    layout_ = compute_panel_layout(W, H, bottom, top, left, right, top_open, bottom_open, left_open, right_open);
}

void application::set_splitter_frames() {
    // Open where the layout puts them, closed at the window's edge on their own axis.
    const int W = main_viewport.width > 0 ? main_viewport.width : prefs.main_width;
    const int H = main_viewport.height > 0 ? main_viewport.height : prefs.main_height;
    auto frames = [](kiv::spliter& s, kiv::rect open, kiv::rect closed) {
        s.expanded_frame = open;
        s.collapsed_frame = closed;
    };
    kiv::rect r = layout_.top_splitter;
    frames(splitter_top, {r.x, sizes_[0], r.width, r.height}, {r.x, 0, r.width, r.height});
    r = layout_.bottom_splitter;
    frames(splitter_bottom, {r.x, H - sizes_[1] - splitter, r.width, r.height}, {r.x, H - splitter, r.width, r.height});
    r = layout_.left_splitter;
    frames(splitter_left, {sizes_[2], r.y, r.width, r.height}, {0, r.y, r.width, r.height});
    r = layout_.right_splitter;
    frames(splitter_right, {W - sizes_[3] - splitter, r.y, r.width, r.height}, {W - splitter, r.y, r.width, r.height});
    // Where each may be dragged: the toolbar keeps its height; the filmstrip 270 pixels from
    // H - 391 down, the stacks panel's edge 296 pixels from x = 207, the metadata panel's 100
    // pixels from W - 407.
    splitter_top.move_bounds = {0, layout_.top_splitter.y, 1, 1};
    splitter_bottom.move_bounds = {0, H - 391, 1, 270};
    splitter_left.move_bounds = {207, layout_.left_splitter.y, 296, 1};
    splitter_right.move_bounds = {W - 407, layout_.right_splitter.y, 100, 1};
}

void application::read_panel_state(bool with_open_flags) {
    if (!built_) return;
    sizes_[0] = top_wnd.frame.height;
    sizes_[1] = filmstrip_wnd.frame.height;
    sizes_[2] = left_wnd.frame.width;
    sizes_[3] = right_wnd.frame.width;
    if (!with_open_flags) return;
    open_[0] = !splitter_top.collapsed.value;
    open_[1] = !splitter_bottom.collapsed.value;
    open_[2] = !splitter_left.collapsed.value;
    open_[3] = !splitter_right.collapsed.value;
}

void application::apply_layout() {
    applying_ = true;
    set_splitter_frames();
    splitter_top.set_frame(layout_.top_splitter, false, false);
    splitter_bottom.set_frame(layout_.bottom_splitter, false, false);
    splitter_left.set_frame(layout_.left_splitter, false, false);
    splitter_right.set_frame(layout_.right_splitter, false, false);
    top_wnd.set_frame(layout_.top, false, false);
    filmstrip_wnd.set_frame(layout_.bottom, false, false);
    right_wnd.set_frame(layout_.right, false, false);
    left_wnd.set_frame(layout_.left, false, false);
    main_view.set_frame(layout_.centre, false, false);
    top_wnd.visible.set(open_[0]);
    filmstrip_wnd.visible.set(open_[1]);
    left_wnd.visible.set(open_[2]);
    right_wnd.visible.set(open_[3]);
    kiv::spliter* splitters[4] = {&splitter_top, &splitter_bottom, &splitter_left, &splitter_right};
    for (int i = 0; i < 4; ++i) {
        // Quietly: the splitter's own collapse handler would move the panels again.
        splitters[i]->collapsed.value = !open_[i];
        splitters[i]->movable.value = open_[i];
    }
    applying_ = false;
    refresh_panels();
}

void application::refresh_panels() {
    const std::initializer_list<kiv::layer*> all = {&splitter_top, &splitter_bottom, &splitter_left, &splitter_right,
                                                    &top_wnd,      &filmstrip_wnd,   &right_wnd,     &left_wnd,
                                                    &main_view};
    for (kiv::layer* l : all)
        l->refresh();
    main_viewport.refresh_all();
    main_viewport.present_all();
}

void application::relayout() {
    if (!built_ || shut_down_) return;
    // A dragged splitter has resized its panels: their sizes are the ones to keep.
    read_panel_state(false);
    // The loupes float over the panels: a grown or shrunk window keeps them by its nearer edges.
    for (kiv::loupe* l : {&primary_loupe, &secondary_loupe}) l->follow_parent_size();
    compute_layout(sizes_[1], sizes_[0], sizes_[2], sizes_[3], open_[0], open_[1], open_[2], open_[3]);
    apply_layout();
}

void application::toggle_panel(int which) {
    if (which < 0 || which > 3) return;
    open_[which] = !open_[which];
    relayout();
}

void application::build_menu_bar() {
    menus_.clear();
    menu_bar = kiv::current_backend().menu_bar(main_viewport, true);
    if (!menu_bar) return;
    auto fill = [this](kiv::menu_handle menu, const std::vector<int>& items, auto& self) -> void {
        for (int id : items) {
            if (id == 0) {
                kiv::append_menu_item("", "", menu, 0, true, false);
                continue;
            }
            if (id < 0) {
                const int title = -id;
                kiv::menu_handle sub = kiv::create_popup_menu(menu_text_of(title), title);
                menus_[title] = sub;
                self(sub, submenu_defs().at(title), self);
                kiv::insert_submenu(menu, sub);
                continue;
            }
            const kiv::command_record* row = kiv::find_command(id);
            if (!row) continue;
            // Exit carries no shortcut whatever its row holds; the last search scope starts checked.
            // A capital letter key means that letter with Shift ("<g>" and "<G>" are two keys).
            kiv::append_menu_item(row->menu_text,
                                  id == kiv::cmd::exit ? std::string() : kiv::menu_shortcut_tokens(row->shortcut), menu, id,
                                  has_handler(id), id == 149);
        }
    };
    for (const auto& def : menu_defs()) {
        kiv::menu_handle menu = kiv::create_popup_menu(menu_text_of(def.title), def.title);
        menus_[def.title] = menu;
        fill(menu, def.items, fill);
        kiv::add_menu_to_bar(menu_bar, menu);
    }
    build_recent_catalogs_menu();
    build_programs_menu();
    kiv::build_accelerator_table();
}

kiv::menu_handle application::menu_of(int title_id) const {
    const auto it = menus_.find(title_id);
    return it == menus_.end() ? 0 : it->second;
}

void application::build_recent_catalogs_menu() {
    const kiv::menu_handle menu = menu_of(19);
    if (!menu) return;
    kiv::clear_menu(menu);
    for (std::size_t i = 0; i < prefs.recent_catalogs.size() && i < 10; ++i) {
        const std::string& path = prefs.recent_catalogs[i];
        std::string text = std::filesystem::path(path).stem().string();
        if (text.empty()) text = path;
        kiv::append_menu_item(text, "", menu, 20 + int(i), true, false);
    }
    menu_states_changed();
}

bool application::command_enabled(int id) {
    if (!has_handler(id)) return false;
    switch (id) {
    case 15: return updates.available() && !updates.running();
    case 179: return !help_address().empty();
    case 180: return !prefs.home_page.empty();
    case 181: return true;
    default: break;
    }
    // A modal box, popover or quick preview takes the window: only Help stays.
    if (menus_blocked()) return false;
    kiv::stack_desc* current = catalog.current_stack;
    const bool has_photos = current && !current->photos.empty();
    const bool selected = pass_selection_ >= 0 ? pass_selection_ == 1 : current && current->has_selection();
    const bool flow = main_view.flow_mode.checked.value;
    auto* history = history_.get();
    switch (id) {
    case 39: return history && !history->undo_name().empty();
    case 40: return history && !history->redo_name().empty();
    case 34: case 66: case 68: return current != nullptr;
    // Without a card the transfer would have nothing to show.
    case 35: return dialogs && dialogs->card.has_card();
    case 36: case 37: case 38: case 69: case 80: case 96: case 97: case 98: case 99: case 100: case 162:
    case 163: case 178:
        return selected;
    case 41: case 42: case 43: case 72: case 73: return has_photos && !flow;
    case 70: case 71: case 81: case 145: case 146: return has_photos;
    case kiv::cmd::grid: case kiv::cmd::compare: case kiv::cmd::microfilm: return true;
    case 79: return has_photos && current != &catalog.reject_stack;
    case 101: return selected && current != &catalog.reject_stack;
    default: break;
    }
    if (id >= 20 && id <= 29) return prefs.recent_catalogs.size() >= 2 && std::size_t(id - 20) < prefs.recent_catalogs.size();
    if ((id >= 47 && id <= 63)) return has_photos && !flow;
    // Open in Other Application: its programs and "Browse..." open the selected photos.
    if (id >= 85 && id <= 95) return selected;
    if ((id >= 104 && id <= 138)) return current && current->selection_has_writable();
    if (is_photo_command(id)) return photo_command_enabled(id);
    return true;
}

void application::menu_states_changed() { when_idle(menu_states_source_, &application::update_menu_states); }

void application::when_idle(unsigned& source, void (application::*work)()) {
    if (source || shut_down_) return;
    struct idle_work {
        application* owner;
        unsigned* source;
        void (application::*work)();
    };
    source = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
            auto* w = static_cast<idle_work*>(p);
            *w->source = 0;
            (w->owner->*w->work)();
            return G_SOURCE_REMOVE;
        },
        new idle_work{this, &source, work}, [](gpointer p) { delete static_cast<idle_work*>(p); });
}

void application::when_steps_stop() {
    if (shut_down_) return;
    // The pass reads every item (of every kept thumbnail), which costs more the more pictures
    // are kept. Queued for idle time it ran between a held key's frame and its next step, and
    // each step grew slower the further the user had browsed; a held key restarts the wait.
    if (items_source_) g_source_remove(items_source_);
    items_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, steps_settle_ms,
        [](gpointer p) -> gboolean {
            auto* self = static_cast<application*>(p);
            self->items_source_ = 0;
            self->update_all_thumbnails();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void application::run_settled_pass() {
    if (!items_source_) return;
    g_source_remove(items_source_);
    items_source_ = 0;
    update_all_thumbnails();
}

void application::cancel_queued_passes() {
    for (unsigned* source : {&menu_states_source_, &metadata_source_, &items_source_})
        if (*source) {
            g_source_remove(*source);
            *source = 0;
        }
}

void application::update_menu_states() {
    if (menu_states_source_) {
        g_source_remove(menu_states_source_);
        menu_states_source_ = 0;
    }
    if (!menu_bar) return;
    ++menu_state_passes_;
    auto& b = kiv::current_backend();
    if (menus_blocked()) {
        // Every item of the listed menus greyed, by position; Help and the other sub-menus keep
        // their state.
        for (int title : greyed_under_modal)
            if (kiv::menu_handle menu = menu_of(title)) kiv::enable_all_menu_items(menu, false);
        return;
    }
    kiv::stack_desc* current = catalog.current_stack;
    pass_selection_ = current && current->has_selection() ? 1 : 0;
    for (const auto& [title, menu] : menus_) {
        const int n = b.menu_item_count(menu);
        for (int i = 0; i < n; ++i) {
            if (b.menu_item_state(menu, i) & kiv::menu_item_separator) continue;
            const int id = b.menu_item_command(menu, i);
            // Sub-menu titles stay usable so that their greyed items can be seen.
            kiv::enable_menu_item(i + 1, menu, id <= 0 ? true : command_enabled(id));
        }
    }
    pass_selection_ = -1;
    refresh_undo_menu_texts();
}

void application::refresh_undo_menu_texts() {
    const kiv::menu_handle edit = menu_of(2);
    auto* history = history_.get();
    if (!edit || !history) return;
    auto& b = kiv::current_backend();
    for (int i = 0; i < 2 && i < b.menu_item_count(edit); ++i) {
        const int id = b.menu_item_command(edit, i);
        if (id != 39 && id != 40) continue;
        const std::string what = id == 39 ? history->undo_name() : history->redo_name();
        std::string text = menu_text_of(id);
        if (!what.empty()) text += " " + what;
        // The shortcut suffix after the tab stays.
        const std::string old = b.menu_item_text(edit, i);
        const auto tab = old.find('\t');
        if (tab != std::string::npos) text += old.substr(tab);
        if (text != old) b.set_menu_item_text(edit, i, text);
    }
}

void application::on_menu_opening(int&) { update_menu_states(); }

void application::on_modal_change() {
    if (built_ && !shut_down_) update_menu_states();
}

void application::on_menu_command(int& id) {
    if (!command_enabled(id)) return;
    dispatch(id);
}

void application::on_key_up() {
    const auto& k = kiv::keyboard();
    if (k.source_viewport && k.source_viewport != &main_viewport) return;
    // The slideshow's own window ends the show on Escape; Space there must not open a preview
    // behind it.
    if (k.key_code == 32 && !slideshow_running()) {
        // Space toggles: the release of a press that closed a preview opens none again.
        bool spent = false;
        for (kiv::zoom_item* zoom : {&main_view.grid.zoom, &filmstrip_wnd.zoom})
            spent = std::exchange(zoom->closed_by_space, false) || spent;
        if (!spent) quick_preview();
    } else if (k.key_code == 27 && main_viewport.full_screen.get() && !slideshow_running()) {
        main_viewport.leave_full_screen();
    } else if ((k.key_code == 43 || k.key_code == 45) && k.ctrl) {
        int id = k.key_code == 43 ? 173 : 174;
        dispatch(id);
    }
}

void application::quick_preview() {
    kiv::stack_desc* s = catalog.current_stack;
    if (!s) return;
    kiv::stack_item_desc* photo = s->current ? s->current : s->first_selected();
    if (photo) filmstrip_wnd.show_zoom_item(photo);
}

void application::give_web_map(kiv::map_view& map) {
    map.web_map_base = prefs.web_map_url;
    map.open_page = [this](const std::string& address) { open_web_page(address); };
}

void application::open_web_page(const std::string& address) {
    if (address.empty()) return;
    if (open_address) {
        open_address(address);
        return;
    }
    if (kiv::run_program_plain(address)) return;
    if (show_error) show_error("The address " + address + " could not be opened: " + kiv::last_file_error());
}

std::string application::help_address() const {
    if (!prefs.help_page.empty()) return prefs.help_page;
    if (resource_folder.empty()) return std::string();
    // The menus ask on every refresh, after each key: the program's own guide is looked for once
    // per resource folder, not on every key.
    if (guide_looked_for_ == resource_folder) return guide_address_;
    guide_looked_for_ = resource_folder;
    guide_address_.clear();
    const std::string guide = resource_folder + "/help/index.html";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(guide, ec)) return std::string();
    // A proper file URI: the folder may hold blanks or other characters a URI must escape.
    gchar* uri = g_filename_to_uri(guide.c_str(), nullptr, nullptr);
    if (!uri) return std::string();
    guide_address_ = uri;
    g_free(uri);
    return guide_address_;
}

bool application::menus_blocked() {
    return !main_viewport.modal_stack().empty() || main_viewport.open_popover || main_view.grid.zoom.is_open() ||
           filmstrip_wnd.zoom.is_open();
}

void application::toggle_highlight_clipping() {
    const bool on = !main_view.grid.show_clipping.value;
    main_view.grid.show_clipping.set(on);
    filmstrip_wnd.show_clipping.set(on);
    if (const kiv::menu_handle view = menu_of(3)) {
        const int at = kiv::find_menu_item(view, 161);
        if (at > 0) kiv::check_menu_item(at, view, on);
    }
    // Every picture is drawn again with or without its marks; what is shown and selected stays.
    main_view.grid.reload_all_images();
    filmstrip_wnd.reload_all_images();
}

void application::show_context_menu() {
    const auto& m = kiv::mouse();
    if (!m.right || shut_down_) return;
    if (m.source_viewport && m.source_viewport != &main_viewport) return;
    if (menus_blocked()) return;
    // A zoom of the compare view, running or reached, owns the pointer until it is undone.
    if (main_view.compare_mode.checked.value && !main_view.compare.is_idle()) return;
    kiv::menu_handle menu = kiv::create_popup_menu("Contual Menu", 1000);
    if (fill_context_menu(menu, m.x, m.y)) {
        const kiv::point at = kiv::current_backend().window_position(main_viewport);
        kiv::track_popup_menu(menu, at.x + m.x, at.y + m.y);
    }
    kiv::destroy_popup_menu(menu);
    if (deferred_reveal) {
        deferred_reveal = false;
        show_in_explorer();
    }
}

bool application::fill_context_menu(kiv::menu_handle menu, int x, int y) {
    auto inside = [x, y](const kiv::layer& l) {
        const kiv::rect& r = l.frame;
        return l.visible.value && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    };
    kiv::stack_desc* current = catalog.current_stack;
    const bool has_photos = current && !current->photos.empty();
    const bool selected = current && current->count_selected() > 0;
    auto add = [&](int id, bool rule) {
        if (id == 0) {
            kiv::append_menu_item("", "", menu, 0, true, false);
            return;
        }
        const kiv::command_record* row = kiv::find_command(id);
        if (row)
            kiv::append_menu_item(row->menu_text, kiv::menu_shortcut_tokens(row->shortcut), menu, id,
                                  rule && has_handler(id), false);
    };
    auto add_all = [&](std::initializer_list<std::pair<int, bool>> items) {
        for (const auto& [id, rule] : items) add(id, rule);
    };
    const bool grid = main_view.grid_mode.checked.value;
    const bool compare = main_view.compare_mode.checked.value;
    const bool flow = main_view.flow_mode.checked.value;
    // The browse items of the main view and the filmstrip; the selection items make no sense
    // in Flow mode, which shows one photo at a time.
    auto browse_items = [&](bool selection, bool orientation) {
        if (selection) add_all({{41, has_photos}, {42, has_photos}, {43, has_photos}, {0, true}});
        add_all({{70, has_photos}, {71, has_photos}, {0, true}, {80, selected}, {81, selected}, {0, true},
                 {96, selected}, {0, true}});
        if (orientation) add_all({{97, selected}, {98, selected}, {99, selected}, {100, selected}, {0, true}});
        add(101, selected);
    };
    if (inside(left_wnd)) {
        add_all({{32, true}, {33, true}, {0, true}, {64, true}, {66, current != nullptr}, {0, true},
                 {68, current != nullptr}, {0, true}, {157, true}});
    } else if (inside(right_wnd)) {
        add(158, true);
    } else if (inside(main_view)) {
        // Each mode offers the two others.
        if (flow) {
            browse_items(false, false);
            add_all({{0, true}, {152, true}, {153, true}});
        } else if (compare) {
            browse_items(true, false);
            add_all({{0, true}, {152, true}, {154, true}});
        } else {
            browse_items(true, true);
            add_all({{0, true}, {153, true}, {154, true}});
        }
    } else if (inside(filmstrip_wnd)) {
        browse_items(!flow, false);
        add(0, true);
        if (!grid) add(152, true);
        if (!compare) add(153, true);
        if (!flow) add(154, true);
        // Fixed text and shortcut: the command overlay does not reach this item.
        kiv::append_menu_item("Hide/Show Filmstrip", "<F6>", menu, 156, true, false);
    } else if (inside(top_wnd)) {
        const kiv::rect& other = toolbar_buttons[6].frame;
        const int lx = x - top_wnd.frame.x, ly = y - top_wnd.frame.y;
        if (lx >= other.x && ly >= other.y && lx < other.x + other.width && ly < other.y + other.height) return false;
        add_all({{32, true}, {33, true}, {34, has_photos}, {35, has_photos}, {0, true}, {64, true},
                 {66, current != nullptr}, {79, has_photos}, {81, current != nullptr}, {0, true},
                 {135, current != nullptr}, {136, current != nullptr}, {0, true}, {96, selected}, {0, true},
                 {170, true}, {0, true}, {155, true}});
    } else {
        return false;
    }
    return true;
}

void application::add_blocking_box(kiv::layer* box, std::function<bool()> is_open) {
    blocking_boxes_.push_back({box, std::move(is_open)});
}

void application::show_box(kiv::message_view& box) {
    if (show_box_hook) {
        show_box_hook(box);
        return;
    }
    // A modal box waits in the toolkit's nested loop until a button closes it.
    box.result = 0;
    box.show_centered(false);
    if (box.visible.value) box.visible.set(false);
}

void application::show_about() { show_box(about_box); }

void application::software_update() {
    if (!updates.available()) return;
    // Asked for by the user: checked whatever the start-up setting says, which stays as it was.
    const bool at_start = updates.check_for_update;
    updates.check_for_update = true;
    update_from_start_ = false;
    const bool started = updates.start();
    updates.check_for_update = at_start;
    if (!started && show_error) show_error(updates.error.empty() ? "The update check could not start." : updates.error);
}

void application::on_update_finished() {
    if (shut_down_) return;
    const bool from_start = update_from_start_;
    update_from_start_ = false;
    if (updates.last == update_check::outcome::newer) {
        if (dialogs) {
            dialogs->build(dialogs->update);
            dialogs->update.info = updates.info;
            // At start centred both ways; asked for, its top stays at the window's top edge.
            dialogs->update.frame.y = -10;
            kiv::editbox::end_current_edit();
            dialogs->update.show_centered(from_start);
        }
        return;
    }
    if (from_start) {
        // Nothing to tell at start but news: a failure is only noted.
        if (updates.last == update_check::outcome::failed && !updates.error.empty())
            std::printf("WARNING: %s\n", updates.error.c_str());
        return;
    }
    const std::string title = text_of("str_about", "TAMOR Version ") + " 1.0 (0019)";
    if (updates.last == update_check::outcome::up_to_date) {
        show_box(updated_box);
    } else {
        kiv::show_message(title, "/layer/tamor_120px.png",
                          updates.error.empty() ? "The update check failed." : updates.error, &main_viewport);
    }
}


void application::dispatch(int& id) {
    // While an edit box is being edited, commands wait for the edit to end.
    if (kiv::current_edit_layer && id != 65) return;
    if (id < 12 || id > 181) return;
    switch (id) {
    case kiv::cmd::exit:
        if (quit() && end_run) end_run();
        return;
    case 14: kiv::clear_image_cache(); break;
    case 15: software_update(); break;
    case 17: new_catalog(); break;
    case 18: open_catalog_command(); break;
    case 30: save_catalog_command(); break;
    case 31: save_catalog_as(); break;
    case 39: undo(); break;
    case 40: redo(); break;
    case kiv::cmd::new_stack: new_stack(); break;
    case 143: index_folder(); break;
    case 144: unindex_folder(); break;
    case 145: index_stack(); break;
    case 146: unindex_stack(); break;
    case 150: delete_index(); break;
    case kiv::cmd::grid: case kiv::cmd::compare: case kiv::cmd::microfilm: show_mode(id); break;
    case 161: toggle_highlight_clipping(); break;
    case 162: start_slideshow(); break;
    case 163: quick_preview(); break;
    case 172: case 173: case 174:
        for (kiv::loupe* l : {&primary_loupe, &secondary_loupe}) {
            if (id == 172)
                l->zoom_reset();
            else if (id == 173)
                l->zoom_in();
            else
                l->zoom_out();
        }
        break;
    case kiv::cmd::loupe: toggle_loupe(); break;
    case 147: case 148: case 149:
        if (kiv::menu_handle db = menu_of(139))
            for (int position = 7; position <= 9; ++position) kiv::check_menu_item(position, db, position == id - 140);
        break;
    case 155: toggle_panel(0); break;
    case 156: toggle_panel(1); break;
    case 157: toggle_panel(2); break;
    case 158: toggle_panel(3); break;
    case 159:
        // Each side panel flips from its own state.
        open_[2] = !open_[2];
        open_[3] = !open_[3];
        relayout();
        break;
    case 160:
        for (bool& o : open_) o = !o;
        relayout();
        break;
    case 169:
        if (main_viewport.full_screen.get())
            main_viewport.leave_full_screen();
        else
            main_viewport.enter_full_screen();
        break;
    case 179: case 180: {
        open_web_page(id == 179 ? help_address() : prefs.home_page);
        break;
    }
    case 181: show_about(); break;
    default:
        if (id >= 20 && id <= 29)
            open_recent_catalog(id - 20);
        else if (is_photo_command(id))
            run_photo_command(id);
        else
            run_dialog_command(id);
        break;
    }
    menu_states_changed();
}

void application::new_stack() {
    kiv::stack_desc* s = catalog.new_stack(text_of("str_untitled_stack", "untitled stack"));
    if (!s) return;
    s->path = std::to_string(std::time(nullptr)) + std::to_string(reinterpret_cast<std::uintptr_t>(s));
    s->kind = kiv::kind_album;
    auto c = std::make_unique<kiv::paste_stack_command>();
    c->name = "Add Stack";
    c->catalog = &catalog;
    c->stack = s;
    c->stack_id = s->id;
    c->capture_before();
    catalog.add_stack(s);
    catalog.modified = true;
    c->capture_after();
    history_->push(std::move(c));
}

// A step that did not apply everything says why, as the command it came from gave it.
void application::undo() {
    history_->undo(writes, [this](kiv::command* c) {
        if (!c) return;
        if (c->reached != kiv::command::reach::none) catalog.modified = true;
        marks_shown();
        if (!c->complete) tell_failure(c->failure);
    });
    // What the undo asks is shown at once, before its write.
    marks_shown();
}

void application::redo() {
    history_->redo(writes, [this](kiv::command* c) {
        if (!c) return;
        if (c->reached != kiv::command::reach::none) catalog.modified = true;
        marks_shown();
        if (!c->complete) tell_failure(c->failure);
    });
    marks_shown();
}

std::string application::window_title() const {
    const std::string app_title = text_of("str_app_title", "TAMOR");
    const std::string name = std::filesystem::path(catalog.file_path).filename().string();
    if (catalog.file_path.empty() || name == kiv::default_catalog_name || catalog.file_path == kiv::default_catalog_name)
        return app_title;
    return name + " - " + app_title;
}

void application::set_title() {
    main_viewport.title = window_title();
    kiv::current_backend().set_window_title(main_viewport, main_viewport.title);
}

void application::replace_history() {
    if (connected_) history_->changed.remove(kiv::funct<application>(this, &application::refresh_undo_menu_texts));
    if (writes.busy()) retired_histories_.push_back(std::move(history_));
    history_ = std::make_unique<kiv::undo_redo_history>();
    if (connected_) history_->changed.add(kiv::funct<application>(this, &application::refresh_undo_menu_texts));
}

void application::add_recent_catalog(const std::string& path) {
    auto& list = prefs.recent_catalogs;
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > 10) list.resize(10);
    build_recent_catalogs_menu();
}

void application::remember_catalog(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) add_recent_catalog(path);
    set_title();
}

bool application::settle_modified_catalog() {
    if (!catalog.modified) return true;
    const std::string question =
        replace_all(text_of("str_msg_do_you_want_to_save_catalog",
                            "Do you want to save the changes you made in the catalog \"<catalog>\"?"),
                    "<catalog>", catalog_display_name(catalog.file_path));
    save_answer answer = save_answer::cancel;
    if (ask_save) {
        answer = ask_save(question);
    } else {
        const int chosen = kiv::show_choice(text_of("str_dont_save", "Don't Save"), "/layer/yield_stack_120px.png",
                                            question, &main_viewport, text_of("str_app_title", "TAMOR"),
                                            text_of("str_save", "Save"));
        answer = chosen == 1 ? save_answer::save : chosen == 2 ? save_answer::dont_save : save_answer::cancel;
    }
    switch (answer) {
    case save_answer::cancel: return false;
    case save_answer::dont_save: catalog.modified = false; return true;
    case save_answer::save: return save_catalog();  // a failed or cancelled save stops the caller
    }
    return false;
}

bool application::catalog_saves_landed() {
    // Both write the file and take over the catalog's connection to it: the save the command
    // left on the writer's thread lands first.
    const auto until = std::chrono::steady_clock::now() + write_landing_wait;
    while (catalog_saves_ > 0 && std::chrono::steady_clock::now() < until)
        writes.settle(std::chrono::milliseconds(100));
    if (catalog_saves_ == 0) return true;
    if (show_error) show_error("The catalog is still being saved: try again once that save has ended.");
    return false;
}

bool application::save_catalog() {
    if (!catalog_saves_landed()) return false;
    const std::string name = std::filesystem::path(catalog.file_path).filename().string();
    if (catalog.file_path.empty() || catalog.needs_new_name() || name == "new_catalog.cat") {
        // A never-saved catalog holding nothing but an empty reject stack has nothing to keep.
        if (catalog.stacks.size() <= 1 && catalog.reject_stack.photos.empty() && !catalog.needs_new_name() &&
            name == "new_catalog.cat") {
            catalog.modified = false;
            return true;
        }
        return save_catalog_as();
    }
    if (catalog_read_only_) {
        if (show_error)
            show_error("The catalog \"" + catalog.file_path +
                       "\" is open read-only, because another TAMOR process holds it: save it under another name.");
        return save_catalog_as();
    }
    if (!save_catalog_into(catalog.file_path)) return false;
    // The first save makes the file: from now on its other names (hard links) meet the lock too.
    cover_saved_catalog(catalog.file_path);
    catalog.modified = false;
    remember_catalog(catalog.file_path);
    return true;
}

void application::save_catalog_command(bool over_changes) {
    const std::string name = std::filesystem::path(catalog.file_path).filename().string();
    if (catalog.file_path.empty() || catalog.needs_new_name() || name == "new_catalog.cat" || catalog_read_only_) {
        // A name is asked for (or nothing needs keeping): the dialog's own path.
        save_catalog();
        return;
    }
    const std::string path = catalog.file_path;
    // Behind any save of the same file asked before it; a photo's write waits for nothing of it.
    // Counted from its turn on: a save dropped before it (a quit that stopped waiting) never ran.
    writes.post({path}, [this, path, over_changes] {
        ++catalog_saves_;
        std::shared_ptr<kiv::catalog::save_work> work = catalog.prepare_save(path, over_changes);
        // Changes made while the rows are written mark the catalog again; a failure puts the
        // mark back.
        const bool was_modified = catalog.modified;
        if (work) catalog.modified = false;
        kiv::write_job job;
        if (work) job.write = [work] { kiv::catalog::write_save(*work); };
        job.finish = [this, work, was_modified] { finish_catalog_save(work, was_modified); };
        return job;
    });
}

void application::finish_catalog_save(const std::shared_ptr<kiv::catalog::save_work>& work, bool was_modified) {
    --catalog_saves_;
    if (work && catalog.finish_save(*work)) {
        const std::string& file = catalog.file_path;
        cover_saved_catalog(file);
        add_recent_catalog(file);
        set_title();
        return;
    }
    catalog.modified = catalog.modified || was_modified;
    if (work && catalog.changed_elsewhere) {
        // Looking at the file as it is now waits for any program that holds it: the save's own
        // write does it.
        if (says_write_over_changes(catalog.file_path)) save_catalog_command(true);
        return;
    }
    if (show_error) show_error(catalog.last_error.empty() ? "The catalog could not be saved." : catalog.last_error);
}

bool application::may_write_over_changes(const std::string& file) {
    const bool yes = says_write_over_changes(file);
    if (yes) catalog.overlook_changes_on_disk();
    return yes;
}

bool application::says_write_over_changes(const std::string& file) {
    const std::string question = "The catalog \"" + file +
                                 "\" was changed by another program since TAMOR read it. Saving writes over "
                                 "those changes. Save over it anyway?";
    return ask_overwrite_catalog ? ask_overwrite_catalog(question)
                                 : kiv::show_yes_no(text_of("str_app_title", "TAMOR"), "/layer/yield_stack_120px.png",
                                                    question, &main_viewport) == 1;
}

bool application::save_catalog_into(const std::string& path, const char* failure) {
    // Into the file the catalog was read from, by whatever name: another program's change is
    // asked about, whether it came before the save or while the save waited for that program.
    if (catalog.same_file(path) && catalog.changed_on_disk() && !may_write_over_changes(catalog.file_path))
        return false;
    while (!catalog.save(path)) {
        if (catalog.changed_elsewhere) {
            if (!may_write_over_changes(catalog.file_path)) return false;
            continue;
        }
        if (show_error) show_error(catalog.last_error.empty() ? failure : catalog.last_error);
        return false;
    }
    return true;
}

std::string application::save_path_for(const std::string& suggested) {
    if (ask_save_path) return ask_save_path(suggested);
    std::string chosen;
    const std::string folder = std::filesystem::path(catalog.file_path).parent_path().string();
    return kiv::choose_file_to_save(suggested, chosen, folder) ? chosen : std::string();
}

void application::cover_saved_catalog(const std::string& file) {
    if (!catalog_lock_ || catalog_lock_->cover_file()) return;
    // Another process opened the file by another name (a hard link) between this save's making
    // it and now: each would save over the other's changes.
    catalog_read_only_ = true;
    if (show_error)
        show_error(held_message(file, catalog_lock_->holder) +
                   " This catalog was saved; save it again only under another name.");
}

bool application::lock_for_saving(const std::string& file, std::unique_ptr<kiv::catalog_lock>& lock) {
    if (catalog_lock_ && catalog_lock_->holds(file)) return true;
    lock = std::make_unique<kiv::catalog_lock>();
    if (lock->take(file) != kiv::catalog_lock::outcome::held_elsewhere) return true;
    if (show_error) show_error(held_message(file, lock->holder) + " Save this catalog under another name.");
    return false;
}

bool application::save_catalog_as() {
    if (!catalog_saves_landed()) return false;
    const std::string path = save_path_for("catalog.cat");
    if (path.empty()) return false;
    std::unique_ptr<kiv::catalog_lock> lock;
    if (!lock_for_saving(kiv::resolve_catalog_path(path), lock)) return false;
    if (!save_catalog_into(path)) return false;
    if (lock && lock->held()) catalog_lock_ = std::move(lock);
    catalog_read_only_ = false;
    cover_saved_catalog(path);
    catalog.file_path = path;
    catalog.modified = false;
    remember_catalog(path);
    return true;
}

bool application::new_catalog() {
    if (!may_leave_catalog()) return false;
    const std::string path = save_path_for("new_catalog.cat");
    if (path.empty()) return false;
    std::unique_ptr<kiv::catalog_lock> lock;
    if (!lock_for_saving(kiv::resolve_catalog_path(path), lock)) return false;
    // Opens given for the catalog that goes do not land in the new one.
    if (!landing_opens_) drop_opens();
    catalog.set_current_stack(nullptr);
    // The stack items point at the stacks about to go.
    left_wnd.clear_items();
    catalog.clear_stacks();
    if (!save_catalog_into(path, "The catalog could not be made.")) return false;
    if (lock && lock->held()) catalog_lock_ = std::move(lock);
    catalog_read_only_ = false;
    cover_saved_catalog(path);
    catalog.file_path = path;
    catalog.modified = false;
    name_reject_stack();
    replace_history();
    remember_catalog(path);
    return true;
}

void application::name_reject_stack() {
    // The catalog file keeps the key; only the shown name follows the (possibly overlaid) text.
    kiv::stack_desc& rejects = catalog.reject_stack;
    if (rejects.name != kiv::reject_stack_key) return;
    rejects.name = text_of(kiv::reject_stack_key, "Reject");
    if (kiv::stack_item* item = left_wnd.item_of(&rejects)) {
        item->update_look();
        item->present();
    }
}

held_answer application::ask_held(const std::string& message) {
    const std::string text = message + " Open it read-only (nothing can be saved into it), or cancel?";
    if (ask_held_catalog) return ask_held_catalog(text);
    const int chosen = kiv::show_two_choices(text_of("str_cancel", "Cancel"), "/layer/yield_stack_120px.png", text,
                                             &main_viewport, text_of("str_app_title", "TAMOR"), "Open Read-Only");
    return chosen == 1 ? held_answer::read_only : held_answer::cancel;
}

bool application::lock_catalog(const std::string& file, std::unique_ptr<kiv::catalog_lock>& lock, bool& read_only) {
    read_only = false;
    if (catalog_lock_ && catalog_lock_->holds(file)) return true;
    lock = std::make_unique<kiv::catalog_lock>();
    // A folder where no lock file can be made (a read-only disk) guards itself: no save there
    // can succeed either.
    if (file.empty() || lock->take(file) != kiv::catalog_lock::outcome::held_elsewhere) return true;
    if (ask_held(held_message(file, lock->holder)) != held_answer::read_only) return false;
    read_only = true;
    lock.reset();
    return true;
}

void application::settle_unreadable_catalog(const std::string& why) {
    // The reason is often SQLite's own words, which end without a full stop: the box's text is
    // read as sentences.
    std::string reason = why;
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\n')) reason.pop_back();
    if (!reason.empty() && reason.back() != '.' && reason.back() != '!' && reason.back() != '?') reason += '.';
    const std::string text = reason +
                             "\nTAMOR does not save over it. Open another catalog, or start a new one under "
                             "another name?";
    unreadable_answer answer = unreadable_answer::go_on;
    if (ask_unreadable_catalog) {
        answer = ask_unreadable_catalog(text);
    } else {
        const int chosen = kiv::show_choice("New Catalog...", "/layer/yield_stack_120px.png", text, &main_viewport,
                                            text_of("str_app_title", "TAMOR"), "Open Another...");
        answer = chosen == 1 ? unreadable_answer::open_other
                 : chosen == 2 ? unreadable_answer::start_new
                               : unreadable_answer::go_on;
    }
    switch (answer) {
    case unreadable_answer::open_other: open_catalog_command(); break;
    case unreadable_answer::start_new: new_catalog(); break;
    case unreadable_answer::go_on: break;
    }
}

bool application::open_catalog(const std::string& path) {
    const std::string file = kiv::resolve_catalog_path(path);
    bool read_only = false;
    std::unique_ptr<kiv::catalog_lock> lock;
    if (!lock_catalog(file, lock, read_only)) return false;
    return open_catalog_file(path, read_only, std::move(lock));
}

bool application::open_catalog_file(const std::string& path, bool read_only, std::unique_ptr<kiv::catalog_lock> lock) {
    replace_history();
    // Opens given for the catalog that goes do not land in this one; those given after an open of
    // a catalog file, which lands here, do.
    if (!landing_opens_) drop_opens();
    catalog.set_current_stack(nullptr);
    // The stack items point at the stacks about to go.
    left_wnd.clear_items();
    catalog.clear_stacks();
    const auto result = catalog.open(path);
    name_reject_stack();
    // The old catalog's lock goes with it; a read-only open holds none.
    if (lock && lock->held())
        catalog_lock_ = std::move(lock);
    else if (read_only || !catalog_lock_ || !catalog_lock_->holds(catalog.file_path))
        catalog_lock_.reset();
    catalog_read_only_ = read_only;
    if (result == kiv::catalog_open_result::missing || result == kiv::catalog_open_result::failed) {
        set_title();
        settle_unreadable_catalog(catalog.last_error.empty() ? "The catalog " + path + " could not be opened."
                                                             : catalog.last_error);
        return false;
    }
    if (!catalog.open_warning.empty() && show_error) show_error(catalog.open_warning);
    catalog.modified = false;
    remember_catalog(catalog.file_path.empty() ? path : catalog.file_path);
    update_folder_watches();
    menu_states_changed();
    return true;
}

void application::report_startup() {
    std::vector<std::string> errors;
    errors.swap(startup_errors_);
    for (const auto& e : errors)
        if (show_error) show_error(e);
    if (!startup_held_.empty()) {
        const std::string file = startup_held_file_;
        const std::string message = startup_held_;
        startup_held_.clear();
        if (ask_held(message) == held_answer::read_only) open_catalog_file(file, true, nullptr);
    }
    open_paths_held_back();
    if (!startup_unreadable_.empty()) {
        const std::string why = startup_unreadable_;
        startup_unreadable_.clear();
        settle_unreadable_catalog(why);
    }
    check_search_index();
}

bool application::open_recent_catalog(int index) {
    if (index < 0 || std::size_t(index) >= prefs.recent_catalogs.size()) return false;
    const std::string path = prefs.recent_catalogs[std::size_t(index)];
    std::error_code ec;
    // A recent entry whose file has gone is ignored silently; it stays in the list.
    if (!std::filesystem::is_regular_file(path, ec) || path == catalog.file_path) return false;
    if (!may_leave_catalog()) return false;
    return open_catalog(path);
}

bool application::open_catalog_command() {
    std::string path;
    if (ask_open_path) {
        path = ask_open_path();
    } else if (!kiv::choose_file_to_open(path, ".cat", std::filesystem::path(catalog.file_path).parent_path().string())) {
        path.clear();
    }
    if (path.empty() || path == catalog.file_path) return false;
    if (!may_leave_catalog()) return false;
    return open_catalog(path);
}

bool application::may_quit() {
    if (shut_down_) return true;
    // Asked again while the quit waits for writes: that wait ends, and the quit under way goes
    // on with what did not land.
    if (waiting_for_writes_) {
        close_writing_box();
        return false;
    }
    // A progress box open: shown again, and the program keeps running; nothing is asked. Its
    // question is the abort question: Yes there cancels the work and the quit goes on, to the
    // catalog question and the end, without asking again and without waiting on a worker that
    // a system call holds (a network share that stopped answering).
    bool blocked = false, aborted = false;
    for (const auto& b : blocking_boxes_) {
        if (b.box && b.is_open && b.is_open()) {
            auto* box = dynamic_cast<kiv::message_view*>(b.box);
            if (box) box->result = 0;
            b.box->show_centered(false);
            if (box && box->result == 1)
                aborted = true;
            else
                blocked = true;
        }
    }
    if (blocked) return false;
    if (aborted) cancel_requests();
    return settle_writes_and_catalog(!aborted, aborted);
}

bool application::may_leave_catalog() { return settle_writes_and_catalog(false, false); }

bool application::ask_to_abort() {
    const std::string question =
        text_of("str_msg_do_you_want_to_abort_process", "Do you want to abort the current process ?");
    return ask_abort ? ask_abort(question)
                     : kiv::show_yes_no(text_of("str_app_title", "TAMOR"), "/layer/yield_stack_120px.png", question,
                                        &main_viewport) == 1;
}

bool application::settle_writes_and_catalog(bool ask_about_requests, bool answered) {
    // Writes under way that wait for nobody land first; one that waits for another process is
    // asked about, unless the abort question was answered already.
    const bool stopped = wait_for_writes();
    const bool running = ask_about_requests && requests.count_asked_about() > 0;
    if (!answered && (running || (!stopped && writes.waiting())) && !ask_to_abort()) return false;
    if (running) cancel_requests();
    // A save of the catalog under way has cleared its mark: whether it landed is known first.
    if (!stopped) {
        end_waiting_writes();
        return catalog_saves_landed() && settle_modified_catalog();
    }
    // The writes the person stopped waiting for are dropped only once nothing can keep the
    // catalog any more: a Cancel to its question leaves them to land.
    if (!catalog_saves_landed() || !settle_modified_catalog()) return false;
    end_waiting_writes(true);
    return true;
}

bool application::wait_for_writes() {
    if (!writes.busy()) return false;
    // Writes that end in a moment end without a box.
    writes.settle_unless_waiting(std::chrono::milliseconds(250));
    if (!writes.busy() || writes.waiting()) return false;
    if (!boxes_shown() || !connected_ || !main_viewport.root_layer()) {
        writes.settle_unless_waiting(write_landing_wait);
        return false;
    }
    // The window goes on answering (drawn, the window manager's pings) in the box's own loop,
    // the count shown as each write ends; the last write's end, or one's wait for another
    // process, closes the box, and so does the person.
    waiting_for_writes_ = true;
    stopped_waiting_ = false;
    show_write_progress();
    show_box(writing_box);
    waiting_for_writes_ = false;
    return stopped_waiting_;
}

void application::close_writing_box() {
    if (!waiting_for_writes_) return;
    // Closed by the person (the button, Escape, a second close) while writes are still pending.
    if (writes.busy() && !writes.waiting()) stopped_waiting_ = true;
    if (writing_box.visible.value) writing_box.visible.set(false);
}

void application::on_writes_changed() {
    show_write_progress();
    if (!writes.busy()) retired_histories_.clear();
    // The box goes because the writes went, or one waits for another process (asked about next).
    if (waiting_for_writes_ && (!writes.busy() || writes.waiting()) && writing_box.visible.value)
        writing_box.visible.set(false);
}

void application::on_write_access_learned() {
    if (catalog.current_stack) catalog.current_stack->selection_has_writable();
    menu_states_changed();
}

void application::show_write_progress() {
    const std::size_t n = writes.photos_pending();
    std::string text;
    if (n == 1)
        text = app_text("str_photo_being_written", "writing 1 photo");
    else if (n > 1)
        text = replace_all(app_text("str_photos_being_written", "writing <n> photos"), "<n>", std::to_string(n));
    if (waiting_for_writes_ && !text.empty() && writing_box.text != text) {
        writing_box.text = text;
        writing_box.text_box.name.set(text);
        writing_box.text_box.redraw();
        writing_box.text_box.present();
    }
    if (text == main_view.writing_text) return;
    main_view.writing_text = text;
    // The kept count: a key's path must not walk every entry of a large stack.
    if (main_view.status.parent)
        main_view.update_status_text_with(main_view.current_stack ? main_view.current_stack->kept_count_selected() : 0);
}

std::string application::box_text(const std::string& text, std::size_t most_lines) {
    std::size_t at = 0, lines = 0;
    while (lines < most_lines && (at = text.find('\n', at)) != std::string::npos) {
        ++at;
        ++lines;
    }
    if (lines < most_lines || at == std::string::npos) return text;
    const std::size_t more = static_cast<std::size_t>(std::count(text.begin() + long(at), text.end(), '\n')) + 1;
    return text.substr(0, at) + "and " + std::to_string(more) + " more";
}

void application::end_waiting_writes(bool drop_queued) {
    if (!writes.busy()) return;
    // A write that waits for another process is not waited for: it gives up at once, as at its
    // limit, and so does every write queued that would wait; those that wait for nobody land.
    // The waits stay ended until every write has ended, so none starts a wait of its own.
    kiv::end_swap_waits(true);
    gathering_not_written_ = true;
    auto name_all = [&](const std::vector<std::string>& paths, const std::string& why) {
        not_landed_list named;
        for (const std::string& p : paths) named.emplace_back(std::filesystem::path(p).filename().string(), why);
        tell_not_written(named);
    };
    if (drop_queued) name_all(writes.drop_unstarted(), "the wait for its write was stopped before it began");
    writes.settle(write_landing_wait);
    // Still under way past the limit (a disk that stopped answering): left to the process's end.
    name_all(writes.pending_photos(), "its write had not ended when the wait for it did");
    gathering_not_written_ = false;
    kiv::end_swap_waits(false);
    std::string text = kiv::failed_writes_text(not_landed_);
    for (const std::string& t : other_failures_) text += (text.empty() ? "" : "\n") + t;
    not_landed_.clear();
    other_failures_.clear();
    tell_failure(text);
}

void application::cancel_requests() {
    // Hand-offs keep being delivered while waiting; what is still listed after the bound is
    // left behind.
    if (requests.count() > 0) requests.cancel_all(request_wait);
}

void application::on_splitter_collapsed() {
    if (!built_ || shut_down_ || applying_) return;
    read_panel_state(true);
    relayout();
}

void application::store_panel_preferences() {
    read_panel_state(false);
    prefs.top = {sizes_[0], open_[0]};
    prefs.bottom = {sizes_[1], open_[1]};
    prefs.left = {sizes_[2], open_[2]};
    prefs.right = {sizes_[3], open_[3]};
    if (main_viewport.width > 0 && !main_viewport.full_screen.get()) {
        prefs.main_width = main_viewport.width;
        prefs.main_height = main_viewport.height;
    }
    if (!catalog.file_path.empty() && !catalog.needs_new_name()) prefs.catalog_default_file = catalog.file_path;
    if (main_view.grid_tools.slider.parent)
        prefs.grid_thumbnail_size = int(main_view.grid_tools.slider.value.value);
    // The loupes as the user left them: place, size, mode and options.
    for (auto [l, setting] : {std::pair<kiv::loupe*, loupe_setting*>{&primary_loupe, &prefs.loupe},
                              std::pair<kiv::loupe*, loupe_setting*>{&secondary_loupe, &prefs.secondary_loupe}}) {
        if (!l->parent) continue;
        loupe_setting& v = *setting;
        v.visible = l->visible.value;
        v.focus_on_cursor = l->focus_on_cursor.value;
        v.show_circular_design = l->show_circular_design.value;
        v.show_focus_point = l->show_focus_point.value;
        v.show_highlight = l->show_highlight.value;
        v.show_lowlight = l->show_lowlight.value;
        v.show_color_values = l->show_color_values.value;
        v.show_coordinates = l->show_coordinates.value;
        v.zoom_factor = l->zoom_factor.value;
        v.x = l->frame.x, v.y = l->frame.y, v.width = l->frame.width, v.height = l->frame.height;
    }
}

void application::shutdown() {
    if (shut_down_) return;
    // A session's end asks nothing: the writes end here as at an Exit.
    end_waiting_writes();
    shut_down_ = true;
    drop_opens();
    cancel_queued_passes();
    close_query_dialogs();
    store_panel_preferences();
    store_dialog_preferences();
    end_slideshow();
    connect_handlers(false);
    // Gone before anything below waits for another process: no window is left unanswered, and
    // what fails from now on is printed, with no box on a window that is gone.
    main_viewport.close();
    window_gone_ = true;
    if (folders_writable && !preferences_path.empty() && !keep_preferences_file_) save_preferences_at_quit();
    // Index updates still waiting for another program's hold give up at once; the rest land, and
    // the updates' thread is joined before the libraries it reads with go.
    kiv::end_index_waits(true);
    kiv::settle_index_updates(request_wait);
    kiv::end_index_waits(false);
    kiv::end_index_updates();
    end_start_sweep();
    end_folder_scans();
}

void application::end_start_sweep() {
    if (!start_sweep_.joinable()) return;
    // A sweep still waiting for another process's hold of the record folder gives up at once.
    kiv::end_swap_waits(true);
    start_sweep_.join();
    kiv::end_swap_waits(false);
}

void application::end_session() {
    ending_session_ = true;
    cancel_requests();
    catalog.modified = false;
    shutdown();
}

void application::save_preferences_at_quit() {
    struct outcome {
        bool ended = false;
        bool saved = false;
        std::string error;
    };
    auto o = std::make_shared<outcome>();
    // The text is made here, from the values as the run leaves them; the writer only writes it.
    writes.post({preferences_path}, [o, path = preferences_path, text = preferences_text(prefs)] {
        return kiv::write_job{[o, path, text] { o->saved = replace_file(path, text, o->error); },
                              [o] { o->ended = true; }};
    });
    // Another process's hold (a sweep of the record folder) is given a moment to pass; a hold
    // past it, or past the quit's limit, makes its swap give up now, as at its own limit, and
    // leaves the file as it was. A write held in a system call instead is joined as the queue goes.
    writes.settle_unless_waiting(preferences_wait);
    if (!o->ended && writes.waiting()) writes.settle(preferences_hold_wait);
    if (!o->ended) {
        kiv::end_swap_waits(true);
        writes.settle(request_wait);
        kiv::end_swap_waits(false);
    }
    const bool ended = o->ended;
    if (ended && o->saved) return;
    const std::string why = !ended             ? "its write did not end within the quit's limit"
                            : o->error.empty() ? std::string("the write failed")
                                               : o->error;
    tell_failure("The preferences could not be saved to " + preferences_path + ": " + why + ".");
}

bool application::quit() {
    if (!may_quit()) return false;
    shutdown();
    return true;
}

}  // namespace kivapp
