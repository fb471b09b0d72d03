#include "app/application.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/command_table.h"
#include "app/string_table.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "catalog/transfered_file.h"
#include "ingest/ingest_request.h"
#include "platform/file_dialogs.h"
#include "ui/interface_text.h"
#include "ui/window_procedure.h"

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

int text_id(const char* key) {
    const auto& rows = kiv::ui_strings();
    for (const auto& row : rows)
        if (row.key == key) return row.id;
    return -1;
}

std::string text_of(const char* key, const char* fallback) {
    const int id = text_id(key);
    return id < 0 ? std::string(fallback) : kiv::ui_text(id);
}

// The commands this shell handles so far; every other item is greyed.
bool has_handler(int id) {
    switch (id) {
    case kiv::cmd::exit:
    case 17: case 18: case 30: case 31:  // new, open, save, save as catalog
    case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29:  // recent
    case 39: case 40:                    // undo, redo
    case kiv::cmd::new_stack:
    case 155: case 156: case 157: case 158: case 159: case 160:  // panel toggles
        return true;
    default:
        return false;
    }
}

// Menus of the bar: title command id and the items, 0 for a separator.
struct menu_def {
    int title;
    std::vector<int> items;
};

const std::vector<menu_def>& menu_defs() {
    static const std::vector<menu_def> defs = [] {
        std::vector<menu_def> d;
        auto range = [](std::vector<int>& v, int first, int last) {
            for (int i = first; i <= last; ++i) v.push_back(i);
        };
        d.push_back({1, {17, 18, 0, 30, 31, 0, 32, 33, 0, 34, 35, 0, 36, 37, 38, 0, 12}});
        menu_def edit{2, {39, 40, 0, 41, 42, 43, 0}};
        range(edit.items, 47, 53);
        edit.items.push_back(0);
        range(edit.items, 55, 63);
        edit.items.insert(edit.items.end(), {0, 13, 14, 15});
        d.push_back(edit);
        menu_def view{3, {152, 153, 154, 0, 170, 171, 172, 173, 174, 0}};
        range(view.items, 165, 168);
        view.items.push_back(0);
        range(view.items, 155, 163);
        view.items.insert(view.items.end(), {0, 169});
        d.push_back(view);
        d.push_back({4, {64, 65, 66, 68, 0, 69, 70, 71, 72, 73}});
        menu_def photo{5, {79, 101, 80, 81, 0, 95, 96, 0, 97, 98, 99, 100, 0}};
        range(photo.items, 104, 117);
        photo.items.push_back(0);
        range(photo.items, 118, 133);
        d.push_back(photo);
        menu_def meta{8, {}};
        range(meta.items, 134, 138);
        d.push_back(meta);
        menu_def tools{9, {175, 176, 177, 178, 0}};
        range(tools.items, 143, 150);
        tools.items.insert(tools.items.end(), {0, 151});
        d.push_back(tools);
        d.push_back({11, {179, 180, 0, 181}});
        return d;
    }();
    return defs;
}

}  // namespace

application* the_application() { return current_application; }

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
    if (connected_) kiv::menu_command.disconnect(kiv::delegate_funct_p1<application, int>(this, &application::on_menu_command));
    if (current_application == this) current_application = nullptr;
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
    folders_writable = false;
    if (folders_found && !folders.config.empty() && !folders.data.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folders.config, ec);
        std::error_code ec2;
        std::filesystem::create_directories(folders.data, ec2);
        folders_writable = !ec && !ec2 && std::filesystem::is_directory(folders.config) &&
                           std::filesystem::is_directory(folders.data);
    }
    if (folders_writable) {
        preferences_path = folders.config + "/" + preferences_file_name;
        if (load_preferences(preferences_path, prefs) == preferences_load::missing)
            warnings.push_back("No preferences were read from " + preferences_path + ": built-in values are used.");
    } else {
        warnings.push_back("The user folder cannot be made or written: TAMOR runs on built-in values and "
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

    sizes_[0] = prefs.top.size, sizes_[1] = prefs.bottom.size, sizes_[2] = prefs.left.size,
    sizes_[3] = prefs.right.size;
    open_[0] = prefs.top.visible, open_[1] = prefs.bottom.visible, open_[2] = prefs.left.visible,
    open_[3] = prefs.right.visible;

    // Main window.
    main_viewport.uses_root_layer.set(true);
    kiv::viewport::main_viewport = &main_viewport;
    main_viewport.create(prefs.main_width, prefs.main_height, text_of("str_app_title", "TAMOR"));

    // Catalog.
    const std::string wanted = prefs.catalog_default_file;
    if (folders_writable || !wanted.empty()) {
        const auto result = catalog.open(wanted);
        if (result == kiv::catalog_open_result::missing || result == kiv::catalog_open_result::failed)
            warnings.push_back(catalog.last_error.empty() ? "The catalog " + wanted + " could not be opened."
                                                          : catalog.last_error);
    }
    main_viewport.title = window_title();
    kiv::current_backend().set_window_title(main_viewport, main_viewport.title);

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
    make(splitter_top, layout_.top_splitter, "spliter_top", {90, 90, 90, 255}, true);
    make(splitter_bottom, layout_.bottom_splitter, "spliter_bottom", {90, 90, 90, 255}, true);
    make(splitter_left, layout_.left_splitter, "spliter_left", {90, 90, 90, 255}, true);
    make(splitter_right, layout_.right_splitter, "spliter_right", {90, 90, 90, 255}, true);
    make(top_wnd, layout_.top, "top_wnd", {0, 0, 0, 255}, open_[0]);
    make(main_view, layout_.centre, "main_view", {60, 60, 60, 255}, true);
    make(filmstrip_wnd, layout_.bottom, "filmstrip_wnd", {40, 40, 40, 255}, open_[1]);
    make(left_wnd, layout_.left, "left_wnd", {128, 128, 128, 255}, open_[2]);
    make(right_wnd, layout_.right, "right_wnd", {128, 128, 128, 255}, open_[3]);

    main_viewport.resized.add(kiv::funct<application>(this, &application::relayout));
    kiv::menu_command.connect(kiv::delegate_funct_p1<application, int>(this, &application::on_menu_command));
    connected_ = true;
    built_ = true;
    update_menu_states();
    main_viewport.drawing_suspended.set(false);
    main_viewport.show();
    refresh_panels();
    return true;
}

void application::compute_layout(int bottom, int top, int left, int right, bool top_open, bool bottom_open,
                                 bool left_open, bool right_open) {
    const int W = main_viewport.width > 0 ? main_viewport.width : prefs.main_width;
    const int H = main_viewport.height > 0 ? main_viewport.height : prefs.main_height;
    fit_panel_sizes(W, H, bottom, top, left, right, top_open, bottom_open, left_open, right_open);
    sizes_[0] = top, sizes_[1] = bottom, sizes_[2] = left, sizes_[3] = right;
    layout_ = compute_panel_layout(W, H, bottom, top, left, right, top_open, bottom_open, left_open, right_open);
}

void application::apply_layout() {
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
    refresh_panels();
}

void application::refresh_panels() {
    for (kiv::layer* l : {&splitter_top, &splitter_bottom, &splitter_left, &splitter_right, &top_wnd, &filmstrip_wnd,
                          &right_wnd, &left_wnd, &main_view})
        l->refresh();
    main_viewport.refresh_all();
    main_viewport.present_all();
}

void application::relayout() {
    if (!built_ || shut_down_) return;
    compute_layout(sizes_[1], sizes_[0], sizes_[2], sizes_[3], open_[0], open_[1], open_[2], open_[3]);
    apply_layout();
}

void application::toggle_panel(int which) {
    if (which < 0 || which > 3) return;
    open_[which] = !open_[which];
    relayout();
}

void application::build_menu_bar() {
    menu_bar = kiv::current_backend().menu_bar(main_viewport, true);
    if (!menu_bar) return;
    for (const auto& def : menu_defs()) {
        const kiv::command_record* title = kiv::find_command(def.title);
        kiv::menu_handle menu = kiv::create_popup_menu(title ? title->menu_text : "", def.title);
        for (int id : def.items) {
            if (id == 0) {
                kiv::append_menu_item("", "", menu, 0, true, false);
                continue;
            }
            const kiv::command_record* row = kiv::find_command(id);
            if (!row) continue;
            // Exit carries no shortcut whatever its row holds.
            kiv::append_menu_item(row->menu_text, id == kiv::cmd::exit ? std::string() : row->shortcut, menu, id,
                                  has_handler(id), false);
        }
        kiv::add_menu_to_bar(menu_bar, menu);
    }
    kiv::build_accelerator_table();
}

bool application::command_enabled(int id) {
    if (!has_handler(id)) return false;
    // A modal box or popover takes the window: only Help stays.
    if (!main_viewport.modal_stack().empty() || main_viewport.open_popover) return false;
    auto* history = history_.get();
    if (id == 39) return history && !history->undo_name().empty();
    if (id == 40) return history && !history->redo_name().empty();
    if (id >= 20 && id <= 29) return std::size_t(id - 20) < prefs.recent_catalogs.size();
    return true;
}

void application::update_menu_states() {
    if (!menu_bar) return;
    auto& b = kiv::current_backend();
    const int menus = b.menu_item_count(menu_bar);
    auto* history = history_.get();
    for (int m = 0; m < menus; ++m) {
        kiv::menu_handle menu = b.menu_item_submenu(menu_bar, m);
        if (!menu) continue;
        const int n = b.menu_item_count(menu);
        for (int i = 0; i < n; ++i) {
            const int id = b.menu_item_command(menu, i);
            if (id <= 0) continue;
            kiv::enable_menu_item(i + 1, menu, command_enabled(id));
            if ((id == 39 || id == 40) && history) {
                const kiv::command_record* row = kiv::find_command(id);
                const std::string what = id == 39 ? history->undo_name() : history->redo_name();
                std::string text = row ? row->menu_text : "";
                if (!what.empty()) text += " " + what;
                if (row && !row->shortcut.empty()) {
                    // Keep the shortcut suffix the item was built with.
                    const std::string old = b.menu_item_text(menu, i);
                    const auto tab = old.find('\t');
                    if (tab != std::string::npos) text += old.substr(tab);
                }
                b.set_menu_item_text(menu, i, text);
            }
        }
    }
}

void application::on_menu_command(int& id) {
    update_menu_states();
    if (!command_enabled(id)) return;
    dispatch(id);
}

void application::dispatch(int& id) {
    switch (id) {
    case kiv::cmd::exit:
        if (quit() && end_run) end_run();
        return;
    case 17: new_catalog(); break;
    case 18: open_catalog_command(); break;
    case 30: save_catalog(); break;
    case 31: save_catalog_as(); break;
    case 39: undo(); break;
    case 40: redo(); break;
    case kiv::cmd::new_stack: new_stack(); break;
    case 155: toggle_panel(0); break;
    case 156: toggle_panel(1); break;
    case 157: toggle_panel(2); break;
    case 158: toggle_panel(3); break;
    case 159: {
        const bool open = !(open_[2] || open_[3]);
        open_[2] = open_[3] = open;
        relayout();
        break;
    }
    case 160: {
        const bool open = !(open_[0] || open_[1] || open_[2] || open_[3]);
        std::fill(std::begin(open_), std::end(open_), open);
        relayout();
        break;
    }
    default:
        if (id >= 20 && id <= 29 && std::size_t(id - 20) < prefs.recent_catalogs.size()) {
            const std::string path = prefs.recent_catalogs[std::size_t(id - 20)];
            if (settle_modified_catalog()) open_catalog(path);
        }
        break;
    }
    update_menu_states();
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

void application::undo() {
    if (history_->undo()) catalog.modified = true;
}

void application::redo() {
    if (history_->redo()) catalog.modified = true;
}

std::string application::window_title() const {
    const std::string app_title = text_of("str_app_title", "TAMOR");
    const std::string name = std::filesystem::path(catalog.file_path).filename().string();
    if (catalog.file_path.empty() || name == kiv::default_catalog_name || catalog.file_path == kiv::default_catalog_name)
        return app_title;
    return name + " - " + app_title;
}

void application::add_recent_catalog(const std::string& path) {
    auto& list = prefs.recent_catalogs;
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > 10) list.resize(10);
}

bool application::settle_modified_catalog() {
    if (!catalog.modified) return true;
    const std::string question =
        replace_all(text_of("str_msg_do_you_want_to_save_catalog",
                            "Do you want to save the changes you made in the catalog \"<catalog>\"?"),
                    "<catalog>", catalog_display_name(catalog.file_path));
    const save_answer answer = ask_save ? ask_save(question) : save_answer::cancel;
    switch (answer) {
    case save_answer::cancel: return false;
    case save_answer::dont_save: catalog.modified = false; return true;
    case save_answer::save: return save_catalog();  // a failed or cancelled save stops the caller
    }
    return false;
}

bool application::save_catalog() {
    const std::string name = std::filesystem::path(catalog.file_path).filename().string();
    if (catalog.file_path.empty() || catalog.needs_new_name() || name == "new_catalog.cat") return save_catalog_as();
    if (!catalog.save(catalog.file_path)) {
        if (show_error) show_error(catalog.last_error.empty() ? "The catalog could not be saved." : catalog.last_error);
        return false;
    }
    catalog.modified = false;
    return true;
}

std::string application::save_path_for(const std::string& suggested) {
    if (ask_save_path) return ask_save_path(suggested);
    std::string chosen;
    const std::string folder = std::filesystem::path(catalog.file_path).parent_path().string();
    return kiv::choose_file_to_save(suggested, chosen, folder) ? chosen : std::string();
}

bool application::save_catalog_as() {
    const std::string path = save_path_for(catalog_display_name(catalog.file_path));
    if (path.empty()) return false;
    if (!catalog.save(path)) {
        if (show_error) show_error(catalog.last_error.empty() ? "The catalog could not be saved." : catalog.last_error);
        return false;
    }
    catalog.file_path = path;
    catalog.modified = false;
    add_recent_catalog(path);
    main_viewport.title = window_title();
    kiv::current_backend().set_window_title(main_viewport, main_viewport.title);
    return true;
}

bool application::new_catalog() {
    if (!settle_modified_catalog()) return false;
    const std::string path = save_path_for("new_catalog.cat");
    if (path.empty()) return false;
    catalog.set_current_stack(nullptr);
    catalog.clear_stacks();
    if (!catalog.save(path)) {
        if (show_error) show_error(catalog.last_error.empty() ? "The catalog could not be made." : catalog.last_error);
        return false;
    }
    catalog.file_path = path;
    catalog.modified = false;
    add_recent_catalog(path);
    history_ = std::make_unique<kiv::undo_redo_history>();
    main_viewport.title = window_title();
    kiv::current_backend().set_window_title(main_viewport, main_viewport.title);
    return true;
}

bool application::open_catalog(const std::string& path) {
    history_ = std::make_unique<kiv::undo_redo_history>();
    catalog.set_current_stack(nullptr);
    catalog.clear_stacks();
    const auto result = catalog.open(path);
    if (result == kiv::catalog_open_result::missing || result == kiv::catalog_open_result::failed) {
        if (show_error) show_error(catalog.last_error.empty() ? "The catalog " + path + " could not be opened."
                                                              : catalog.last_error);
        main_viewport.title = window_title();
        kiv::current_backend().set_window_title(main_viewport, main_viewport.title);
        return false;
    }
    catalog.modified = false;
    add_recent_catalog(catalog.file_path.empty() ? path : catalog.file_path);
    main_viewport.title = window_title();
    kiv::current_backend().set_window_title(main_viewport, main_viewport.title);
    return true;
}

bool application::open_catalog_command() {
    if (!settle_modified_catalog()) return false;
    std::string path;
    if (ask_open_path) {
        path = ask_open_path();
    } else if (!kiv::choose_file_to_open(path, ".cat", std::filesystem::path(catalog.file_path).parent_path().string())) {
        path.clear();
    }
    if (path.empty()) return false;
    return open_catalog(path);
}

bool application::may_quit() {
    if (shut_down_) return true;
    return settle_modified_catalog();
}

void application::store_panel_preferences() {
    prefs.top = {sizes_[0], open_[0]};
    prefs.bottom = {sizes_[1], open_[1]};
    prefs.left = {sizes_[2], open_[2]};
    prefs.right = {sizes_[3], open_[3]};
    if (main_viewport.width > 0 && !main_viewport.full_screen.get()) {
        prefs.main_width = main_viewport.width;
        prefs.main_height = main_viewport.height;
    }
    if (!catalog.file_path.empty() && !catalog.needs_new_name()) prefs.catalog_default_file = catalog.file_path;
}

void application::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    store_panel_preferences();
    if (folders_writable && !preferences_path.empty()) {
        std::string error;
        if (!save_preferences(preferences_path, prefs, error) && show_error)
            show_error(error.empty() ? "The preferences could not be saved to " + preferences_path + "." : error);
    }
    main_viewport.resized.remove(kiv::funct<application>(this, &application::relayout));
    if (connected_) {
        kiv::menu_command.disconnect(kiv::delegate_funct_p1<application, int>(this, &application::on_menu_command));
        connected_ = false;
    }
    main_viewport.close();
}

bool application::quit() {
    if (!may_quit()) return false;
    shutdown();
    return true;
}

}  // namespace kivapp
