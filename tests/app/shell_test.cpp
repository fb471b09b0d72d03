// The application shell, headless: the main window's layout, the menu bar and its states, the
// dispatch of commands and keys, New Stack with Undo and Redo, the catalog commands and the
// quit check, with scripted answers.
#include "app/application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <ostream>
#include <tuple>

#include "app/command_table.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "meta/writer.h"
#include "platform/headless/headless_backend.h"
#include "ui/text_box.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/window_procedure.h"

#include "shell_fixture.h"

namespace {

using namespace app_test;

}  // namespace

namespace app_test {
temp_home shell::home;
}  // namespace app_test

namespace {

TEST_F(shell, first_start_lays_out_the_default_window) {
    auto& a = start();
    EXPECT_EQ(a.main_viewport.width, 1024);
    EXPECT_EQ(a.main_viewport.height, 718);
    EXPECT_EQ(a.main_viewport.title, "TAMOR");
    const auto& l = a.layout();
    EXPECT_EQ(l.top, (rect{0, 0, 1024, 58}));
    EXPECT_EQ(l.bottom, (rect{0, 518, 1024, 200}));
    EXPECT_EQ(l.left, (rect{0, 65, 200, 446}));
    EXPECT_EQ(l.right, (rect{724, 65, 300, 446}));
    EXPECT_EQ(l.centre, (rect{207, 65, 510, 446}));
    EXPECT_EQ(a.top_wnd.frame, l.top);
    EXPECT_EQ(a.main_view.frame, l.centre);
    // The default catalog holds its reject stack alone.
    ASSERT_EQ(a.catalog.stacks.size(), 1u);
    EXPECT_TRUE(a.catalog.stacks[0]->is_reject_stack());
    // The real panels: the stacks panel with the reject stack's item, the main view in grid
    // mode saying no stack is chosen, the right panel's grey around the histogram panel.
    EXPECT_EQ(a.left_wnd.item_count(), 1);
    EXPECT_EQ(a.main_view.current_view, &a.main_view.grid);
    EXPECT_EQ(a.main_view.status.name.value, "No stack selected.");
    EXPECT_EQ(a.metadata_panel.parent, &a.right_wnd);
    EXPECT_TRUE(near(backend.screen_pixel(a.main_viewport, 725, 100), kiv::colour{128, 128, 128, 255}));
    // The histogram panel over it: dark without a photo, its information switch lit (on).
    EXPECT_EQ(a.histogram.parent, &a.right_wnd);
    const kiv::colour empty = backend.screen_pixel(a.main_viewport, 800, 100);
    EXPECT_LT(empty.r, 60) << int(empty.r);
    const kiv::colour lit = backend.screen_pixel(a.main_viewport, 735, 72);
    EXPECT_GT(lit.b, lit.r + 50) << int(lit.r) << " " << int(lit.b);
    // The toolbar's background picture (a grey gradient) right of the last group.
    const kiv::colour bar = backend.screen_pixel(a.main_viewport, 760, 29);
    EXPECT_TRUE(bar.r >= 0x2E && bar.r <= 0x48 && bar.b >= bar.r) << int(bar.r) << " " << int(bar.b);
    ASSERT_FALSE(a.warnings.empty());
    EXPECT_NE(a.warnings[0].find("TAMOR_preferences.xml"), std::string::npos);
}

TEST_F(shell, layouts_of_closed_and_oversized_panels) {
    struct row {
        int w, h, b, t, l, r;
        bool top, bottom, left, right;
        rect centre;
    };
    const row rows[] = {
        {1024, 718, 200, 58, 200, 300, false, true, true, true, {207, 7, 510, 504}},
        {1024, 718, 200, 58, 200, 300, true, true, false, false, {7, 65, 1010, 446}},
    };
    for (const auto& r : rows) {
        const auto p = kivapp::compute_panel_layout(r.w, r.h, r.b, r.t, r.l, r.r, r.top, r.bottom, r.left, r.right);
        EXPECT_EQ(p.centre, r.centre);
    }
    // Stored sizes wider and taller than the window: nothing gets an empty or negative size.
    const int sizes[][6] = {{1024, 718, 900, 58, 700, 700}, {300, 200, 5000, 5000, 5000, 5000}, {20, 20, 9, 9, 9, 9}};
    for (const auto& s : sizes) {
        int b = s[2], t = s[3], l = s[4], r = s[5];
        kivapp::fit_panel_sizes(s[0], s[1], b, t, l, r, true, true, true, true);
        const auto p = kivapp::compute_panel_layout(s[0], s[1], b, t, l, r, true, true, true, true);
        for (const rect& x : {p.top, p.bottom, p.left, p.right, p.centre}) {
            EXPECT_GT(x.width, 0) << s[0] << "x" << s[1];
            EXPECT_GT(x.height, 0) << s[0] << "x" << s[1];
        }
    }
}

TEST_F(shell, a_resize_lays_the_panels_out_again) {
    auto& a = start();
    backend.resize(a.main_viewport, 1200, 800);
    EXPECT_EQ(a.layout().centre, (rect{207, 65, 686, 528}));
    EXPECT_EQ(a.filmstrip_wnd.frame, (rect{0, 600, 1200, 200}));
}

TEST_F(shell, menu_bar_and_greyed_items) {
    auto& a = start();
    ASSERT_NE(a.menu_bar, 0u);
    EXPECT_EQ(backend.menu_item_count(a.menu_bar), 8);
    EXPECT_EQ(backend.menu_item_text(a.menu_bar, 0), "File");
    EXPECT_FALSE(greyed(kiv::cmd::new_stack));
    EXPECT_FALSE(greyed(kiv::cmd::exit));
    EXPECT_TRUE(greyed(39));                 // nothing to undo
    EXPECT_TRUE(greyed(kiv::cmd::transfer_photos));  // no handler yet
    // An unlanded command's shortcut does nothing.
    const int before = user_stacks();
    choose(kiv::cmd::transfer_photos);
    EXPECT_EQ(user_stacks(), before);
}

// A row's name as a test name: letters, digits and underscores.
std::string test_name(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The rows that start the application are tests of their own: a sanitized start can take many
// seconds on a busy machine.
struct menu_toggle {
    int id;
    bool open[4];
};
const menu_toggle menu_toggles[] = {
    {155, {false, true, true, true}}, {156, {true, false, true, true}}, {157, {true, true, false, true}},
    {158, {true, true, true, false}}, {159, {true, true, false, false}}, {160, {false, false, false, false}},
};
class panel_toggles_by_menu : public shell, public testing::WithParamInterface<menu_toggle> {};

TEST_P(panel_toggles_by_menu, row) {
    const menu_toggle& r = GetParam();
    auto& a = start();
    choose(r.id);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(a.panel_open(p), r.open[p]) << r.id << " panel " << p;
    if (r.id == 157) {
        EXPECT_EQ(a.layout().centre.x, 7);
    }
    choose(r.id);  // and back
    for (int p = 0; p < 4; ++p) EXPECT_TRUE(a.panel_open(p)) << r.id << " panel " << p;
    a.shutdown();
}
INSTANTIATE_TEST_SUITE_P(shell, panel_toggles_by_menu, testing::ValuesIn(menu_toggles),
                         [](const testing::TestParamInfo<menu_toggle>& i) { return "command_" + std::to_string(i.param.id); });

struct key_toggle {
    const char* name;
    int virtual_key;
    std::uint32_t character;
    bool ctrl, shift;
    bool open[4];
    int stacks;
};
const key_toggle key_toggles[] = {
    // "<T>": a capital letter key is typed with Shift; "t" alone is no shortcut.
    {"Shift+T", 'T', 'T', false, true, {false, true, true, true}, 0},
    {"t", 'T', 't', false, false, {true, true, true, true}, 0},
    {"F6", 117, 0, false, false, {true, false, true, true}, 0},
    {"F7", 118, 0, false, false, {true, true, false, true}, 0},
    {"F8", 119, 0, false, false, {true, true, true, false}, 0},
    {"Ctrl+Tab", 9, 9, true, false, {true, true, false, false}, 0},
    {"Ctrl+Shift+Tab", 9, 9, true, true, {false, false, false, false}, 0},
    {"Ctrl+N", 'N', 'n', true, false, {true, true, true, true}, 1},
    {"Ctrl+Shift+N (not built yet)", 'N', 'N', true, true, {true, true, true, true}, 0},
};
class panel_toggles_and_new_stack_by_key : public shell, public testing::WithParamInterface<key_toggle> {};

TEST_P(panel_toggles_and_new_stack_by_key, row) {
    const key_toggle& r = GetParam();
    auto& a = start();
    backend.type_key(a.main_viewport, r.virtual_key, r.character, r.ctrl, false, r.shift);
    backend.deliver_posted();
    for (int p = 0; p < 4; ++p) EXPECT_EQ(a.panel_open(p), r.open[p]) << "panel " << p;
    EXPECT_EQ(user_stacks(), r.stacks);
    a.shutdown();
}
INSTANTIATE_TEST_SUITE_P(shell, panel_toggles_and_new_stack_by_key, testing::ValuesIn(key_toggles),
                         [](const testing::TestParamInfo<key_toggle>& i) { return test_name(i.param.name); });

TEST_F(shell, new_stack_undo_and_redo) {
    auto& a = start();
    choose(kiv::cmd::new_stack);
    ASSERT_EQ(user_stacks(), 1);
    EXPECT_EQ(a.catalog.stacks[0]->name, "untitled stack");
    EXPECT_EQ(a.catalog.stacks[0]->kind, kiv::kind_album);
    EXPECT_TRUE(a.catalog.modified);
    EXPECT_FALSE(greyed(39));
    auto [menu, i] = item(39);
    EXPECT_NE(backend.menu_item_text(menu, i).find("Add Stack"), std::string::npos);
    choose(39);
    EXPECT_EQ(user_stacks(), 0);
    EXPECT_FALSE(greyed(40));
    choose(40);
    EXPECT_EQ(user_stacks(), 1);
}

struct quit_check {
    const char* name;
    bool new_stack;
    save_answer answer;
    bool read_only;
    bool never_saved;
    std::string path;
    bool allowed;
    bool saved;
};
const quit_check quit_checks[] = {
    {"nothing changed", false, save_answer::cancel, false, false, "", true, false},
    {"save", true, save_answer::save, false, false, "", true, true},
    {"don't save", true, save_answer::dont_save, false, false, "", true, false},
    {"cancel", true, save_answer::cancel, false, false, "", false, false},
    {"save as cancelled", true, save_answer::save, false, true, "", false, false},
    {"save as", true, save_answer::save, false, true, "x.cat", true, true},
    {"save failing", true, save_answer::save, true, false, "", false, false},
};
class quit_check_branches : public shell, public testing::WithParamInterface<quit_check> {};

TEST_P(quit_check_branches, row) {
    const quit_check& r = GetParam();
    auto& a = start();
    if (r.never_saved) a.catalog.file_path = home.root + "/new_catalog.cat";
    save_path = r.path.empty() ? "" : home.root + "/" + r.path;
    answer = r.answer;
    if (r.new_stack) a.new_stack();
    const std::string target = a.catalog.file_path;
    if (r.read_only) {
        // A folder the catalog cannot be written in: its file is a folder.
        fs::create_directories(target);
    }
    const bool allowed = a.may_quit();
    EXPECT_EQ(allowed, r.allowed);
    EXPECT_EQ(questions.size(), r.new_stack ? 1u : 0u);
    if (r.new_stack && !questions.empty()) {
        EXPECT_NE(questions[0].find(r.never_saved ? "\"new_catalog.cat\"" : "\"TAMOR_default_catalog.cat\""),
                  std::string::npos);
    }
    EXPECT_EQ(a.catalog.modified, r.new_stack && !r.allowed);
    if (r.read_only) {
        EXPECT_FALSE(errors.empty());
    }
    if (r.saved) {
        kiv::catalog reread;
        ASSERT_EQ(reread.open(r.path.empty() ? target : save_path), kiv::catalog_open_result::opened);
        EXPECT_EQ(reread.stacks.size(), 2u);
    }
    a.shutdown();
}
INSTANTIATE_TEST_SUITE_P(shell, quit_check_branches, testing::ValuesIn(quit_checks),
                         [](const testing::TestParamInfo<quit_check>& i) { return test_name(i.param.name); });

TEST_F(shell, shutdown_saves_the_panels_for_the_next_start) {
    {
        auto& a = start();
        choose(157);
        backend.resize(a.main_viewport, 1100, 760);
        EXPECT_TRUE(a.quit());
    }
    auto& b = start();
    EXPECT_FALSE(b.panel_open(2));
    EXPECT_EQ(b.main_viewport.width, 1100);
    EXPECT_EQ(b.main_viewport.height, 760);
    for (const auto& e : fs::directory_iterator(folders.config))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// The start composes the panels and the window's buffer once, when the interface is built; the
// window must show, byte for byte, what composing them after every piece shows.
TEST_F(shell, composing_the_window_once_built_shows_what_composing_it_piece_by_piece_shows) {
    struct row {
        const char* name;
        bool left_closed;
        int width, height;
    };
    const row rows[] = {{"first start", false, 0, 0}, {"left panel closed, larger window", true, 1100, 760}};
    for (const row& r : rows) {
        std::vector<std::uint8_t> window[2], screen[2];
        for (int once : {0, 1}) {
            empty_home();
            if (r.left_closed) {
                auto& a = start();
                choose(157);
                backend.resize(a.main_viewport, r.width, r.height);
                ASSERT_TRUE(a.quit()) << r.name;
                app.reset();
            }
            app = std::make_unique<kivapp::application>();
            app->compose_once_built = once == 1;
            app->resource_folder = TAMOR_RESOURCE_DIR;
            app->show_error = [this](const std::string& m) { errors.push_back(m); };
            ASSERT_TRUE(app->init(folders, true)) << r.name;
            EXPECT_EQ(app->panel_open(2), !r.left_closed) << r.name;
            const kiv::layer& root = *app->main_viewport.root_layer();
            const std::size_t bytes = std::size_t(root.buffer_width) * std::size_t(root.buffer_height) * 4;
            ASSERT_GT(bytes, 0u) << r.name;
            window[once].assign(root.pixels, root.pixels + bytes);
            screen[once] = backend.window_of(app->main_viewport)->rgba;
            app.reset();
        }
        ASSERT_EQ(window[0].size(), window[1].size()) << r.name;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < window[0].size(); ++i) differing += window[0][i] != window[1][i];
        EXPECT_EQ(differing, 0u) << r.name;
        EXPECT_TRUE(screen[0] == screen[1]) << r.name;
        // Not a blank window: the panels' own colours are on it.
        EXPECT_NE(std::count(window[1].begin(), window[1].end(), window[1][0]), std::ptrdiff_t(window[1].size()))
            << r.name;
    }
}

TEST_F(shell, catalog_commands) {
    auto& a = start();
    // Save As names the window and joins the recent list.
    save_path = home.root + "/trip.cat";
    a.new_stack();
    choose(31);
    EXPECT_FALSE(a.catalog.modified);
    EXPECT_EQ(a.main_viewport.title, "trip.cat - TAMOR");
    ASSERT_FALSE(a.prefs.recent_catalogs.empty());
    EXPECT_EQ(a.prefs.recent_catalogs[0], save_path);
    // New Catalog with changes, cancelled at the question: the changes stay.
    a.new_stack();
    answer = save_answer::cancel;
    choose(17);
    EXPECT_TRUE(a.catalog.modified);
    EXPECT_EQ(user_stacks(), 2);
    // Don't Save, then a new catalog.
    answer = save_answer::dont_save;
    save_path = home.root + "/empty.cat";
    choose(17);
    EXPECT_EQ(user_stacks(), 0);
    EXPECT_EQ(a.main_viewport.title, "empty.cat - TAMOR");
    // Open the first one again: one saved stack.
    open_path = home.root + "/trip.cat";
    choose(18);
    EXPECT_EQ(user_stacks(), 1);
    EXPECT_EQ(a.main_viewport.title, "trip.cat - TAMOR");
    EXPECT_EQ(a.prefs.recent_catalogs[0], open_path);
    // Recent list: no duplicates, ten at most, newest first.
    for (int i = 0; i < 12; ++i) a.add_recent_catalog("/c" + std::to_string(i) + ".cat");
    a.add_recent_catalog("/c5.cat");
    EXPECT_EQ(a.prefs.recent_catalogs.size(), 10u);
    EXPECT_EQ(a.prefs.recent_catalogs[0], "/c5.cat");
    EXPECT_EQ(std::count(a.prefs.recent_catalogs.begin(), a.prefs.recent_catalogs.end(), "/c5.cat"), 1);
    // A catalog that cannot be opened is said so.
    errors.clear();
    open_path = home.root + "/missing.cat";
    choose(18);
    EXPECT_FALSE(errors.empty());
}

TEST_F(shell, an_unwritable_user_folder_starts_on_built_in_values) {
    // The configuration folder's place is taken by a file.
    fs::create_directories(fs::path(folders.config).parent_path());
    std::ofstream(folders.config) << "x";
    auto& a = start();
    EXPECT_FALSE(a.folders_writable);
    ASSERT_FALSE(a.warnings.empty());
    a.new_stack();
    a.shutdown();
    EXPECT_TRUE(fs::is_regular_file(folders.config));
    EXPECT_FALSE(fs::exists("TAMOR_preferences.xml"));
}

TEST_F(shell, toolbar_geometry_and_buttons) {
    // Groups 9 pixels of padding around their buttons, 11 between, 31 between groups.
    const auto g = kivapp::compute_toolbar_geometry(58);
    const rect groups[5] = {{7, 7, 219, 45}, {257, 7, 95, 45}, {383, 7, 160, 45}, {574, 7, 93, 45}, {698, 7, 50, 45}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.groups[i], groups[i]) << i;
    for (const rect& r : g.separators) EXPECT_EQ(r.y, 8);
    for (const rect& r : g.buttons) EXPECT_EQ(r.y, 13);
    EXPECT_EQ(g.buttons[0], (rect{16, 13, 42, 32}));
    EXPECT_EQ(g.separators[0], (rect{62, 8, 3, 43}));
    EXPECT_EQ(g.buttons[1].x, 69);
    EXPECT_EQ(g.buttons[11], (rect{707, 13, 32, 32}));

    auto& a = start();
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(a.toolbar_buttons[i].frame, g.buttons[i]) << i;
        // Every button's command has landed.
        EXPECT_FALSE(a.toolbar_buttons[i].disabled.value) << i;
    }
    EXPECT_EQ(a.toolbar_buttons[1].tooltip_text, "New Stack");
    // The search box at the right end, kept there when the window widens.
    EXPECT_EQ(a.search_box.frame, (rect{1024 - 250, 18, 240, 23}));
    backend.resize(a.main_viewport, 1200, 718);
    EXPECT_EQ(a.search_box.frame.x, 1200 - 250);
    EXPECT_EQ(a.search_box.frame.width, 240);
    backend.resize(a.main_viewport, 1024, 718);
    EXPECT_EQ(a.toolbar_groups[3].frame, groups[3]);
    // Inside group 1, between its first button and the separator: the group's own colour.
    EXPECT_TRUE(near(backend.screen_pixel(a.main_viewport, 60, 29), kiv::colour{0x2A, 0x2A, 0x2E, 255}, 3));
    // A click on New Stack adds a stack; one on a disabled button does nothing.
    const rect& plus = a.toolbar_buttons[1].frame;
    backend.click(a.main_viewport, plus.x + 10, plus.y + 10);
    const rect& add_folder = a.toolbar_buttons[0].frame;
    backend.click(a.main_viewport, add_folder.x + 10, add_folder.y + 10);
    backend.deliver_posted();
    EXPECT_EQ(user_stacks(), 1);
}

TEST_F(shell, skin_font_text_colour_and_drag_pictures) {
    auto& a = start();
    EXPECT_GT(a.interface_font.glyph_count(), 0);
    // The skin's text colour picture holds E6E6E6.
    EXPECT_EQ(a.text_colour.r, 0xE6);
    EXPECT_EQ(a.text_colour.a, 255);
    EXPECT_EQ(kiv::default_text_colour().g, 0xE6);
    kiv::layer* panel = a.main_viewport.drag_panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_GE(panel->child_count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NE(panel->child_at(i)->skin_kind, 0) << i;
}

TEST_F(shell, sub_menus_of_the_bar) {
    auto& a = start();
    struct row {
        int title;
        std::vector<int> ids;
    };
    const row rows[] = {
        {46, {47, 48, 49, 50, 51, 52, 53}},
        {54, {55, 56, 57, 58, 59, 60, 61, 62, 63}},
        {164, {165, 166, 167, 168}},
        {6, {104, 105, 106, 107, 108, 109, 110, 111, 0, 112, 113, 114, 115, 116, 117}},
        {7, {118, 119, 120, 121, 122, 123, 124, 125, 0, 126, 127, 128, 129, 130, 131, 132, 133}},
        {139, {143, 144, 0, 145, 146, 0, 147, 148, 149, 0, 150}},
        {84, {}},
    };
    for (const auto& r : rows) {
        std::vector<int> ids = r.ids;
        // Open in Other Application: one item per program of the list, then "Browse...".
        if (r.title == 84) {
            for (std::size_t i = 0; i < a.prefs.editors.size(); ++i) ids.push_back(85 + int(i));
            ids.push_back(95);
        }
        EXPECT_EQ(ids_of(a.menu_of(r.title)), ids) << r.title;
    }
    // View: "Show Highlight Clipping" is its 22nd item; Edit holds its two selection sub-menus.
    EXPECT_EQ(backend.menu_item_command(a.menu_of(3), 21), 161);
    EXPECT_EQ(backend.menu_item_submenu(a.menu_of(2), 7), a.menu_of(46));
    // The search scope: the last "look in" item starts checked; choosing another moves the mark.
    const kiv::menu_handle db = a.menu_of(139);
    EXPECT_TRUE(kiv::is_menu_item_checked(9, db));
    choose(147);
    EXPECT_TRUE(kiv::is_menu_item_checked(7, db));
    EXPECT_FALSE(kiv::is_menu_item_checked(9, db));
}

TEST_F(shell, a_modal_box_greys_every_menu_but_help) {
    auto& a = start();
    a.prefs.help_page = "https://help.example/";
    // As the preferences box's OK would: the menus learn of the change.
    a.update_menu_states();
    bool looked = false;
    // The About box waits in the nested loop; these steps run inside it.
    backend.loop_script.push_back([&] {
        looked = true;
        ASSERT_TRUE(a.about_box.visible.value);
        EXPECT_EQ(a.about_box.title, "TAMOR Version  1.0 (0019)");
        for (int title : {1, 2, 3, 4, 5, 8, 9, 6, 7}) {
            const kiv::menu_handle menu = a.menu_of(title);
            for (int i = 0; i < backend.menu_item_count(menu); ++i)
                EXPECT_TRUE(backend.menu_item_state(menu, i) & kiv::menu_item_grayed) << title << " item " << i;
        }
        EXPECT_FALSE(greyed(181));
        EXPECT_FALSE(greyed(179));
        // Shortcuts do nothing while it is open.
        backend.type_key(a.main_viewport, 'N', 'n', true);
        backend.type_key(a.main_viewport, 119, 0);  // F8
        backend.deliver_posted();
        EXPECT_EQ(user_stacks(), 0);
        EXPECT_TRUE(a.panel_open(3));
    });
    backend.loop_script.push_back([&] { a.about_box.on_button1(); });  // OK
    choose(181);
    EXPECT_TRUE(looked);
    EXPECT_FALSE(a.about_box.visible.value);
    EXPECT_TRUE(a.main_viewport.modal_stack().empty());
    // The menus come back.
    EXPECT_FALSE(greyed(kiv::cmd::new_stack));
    backend.type_key(a.main_viewport, 'N', 'n', true);
    backend.deliver_posted();
    EXPECT_EQ(user_stacks(), 1);
}

TEST_F(shell, help_and_home_pages_open_their_addresses) {
    struct row {
        int id;
        std::string help, home, opened;
        bool grey;
    };
    const std::string guide = std::string("file://") + TAMOR_RESOURCE_DIR + "/help/index.html";
    const row rows[] = {
        // Without an address Help opens the guide beside the program; Home stays greyed.
        {179, "", "", guide, false},
        {180, "https://help.example/", "", "", true},
        {179, "https://help.example/", "", "https://help.example/", false},
        {180, "", "https://home.example/", "https://home.example/", false},
    };
    for (const auto& r : rows) {
        empty_home();
        auto& a = start();
        std::vector<std::string> opened;
        a.open_address = [&](const std::string& address) { opened.push_back(address); };
        a.prefs.help_page = r.help;
        a.prefs.home_page = r.home;
        a.update_menu_states();
        EXPECT_EQ(greyed(r.id), r.grey) << r.id;
        choose(r.id);
        EXPECT_EQ(opened.empty() ? "" : opened[0], r.opened);
        EXPECT_TRUE(greyed(15));  // Software Update: no update server
        a.shutdown();
    }
    // The guide is a page of its own, readable offline.
    std::ifstream in(guide.substr(7));
    std::ostringstream read;
    read << in.rdbuf();
    const std::string page = read.str();
    EXPECT_NE(page.find("<title>TAMOR user guide</title>"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "nothing to fetch";
    // A resource folder without the guide: Help is greyed again.
    empty_home();
    auto& a = start();
    a.prefs.help_page.clear();
    a.resource_folder = home.root;
    a.update_menu_states();
    EXPECT_TRUE(greyed(179));
}

TEST_F(shell, a_page_that_cannot_be_opened_is_said_with_its_address_and_reason) {
    // No handler exists for a scheme of the test's own: the desktop's launcher itself fails.
    const std::string help = "tamor-test-no-handler:guide", home_page = "tamor-test-no-handler:home";
    auto& a = start();
    a.prefs.help_page = help;
    a.prefs.home_page = home_page;
    a.update_menu_states();
    for (const auto& [id, address] : {std::pair<int, std::string>{179, help}, {180, home_page}}) {
        errors.clear();
        choose(id);
        ASSERT_EQ(errors.size(), 1u) << id;
        const std::string& m = errors[0];
        EXPECT_NE(m.find(address), std::string::npos) << m;
        // The launcher's reason follows the address.
        const std::size_t colon = m.find(": ", m.find(address));
        ASSERT_NE(colon, std::string::npos) << m;
        EXPECT_GT(m.size(), colon + 2) << m;
    }
    a.shutdown();
}

TEST_F(shell, right_button_menus_by_panel) {
    auto& a = start();
    const std::vector<int> stacks = {32, 33, 0, 64, 66, 0, 68, 0, 157};
    const std::vector<int> browse = {41, 42, 43, 0, 70, 71, 0, 80, 81, 0, 96, 0, 97, 98, 99, 100, 0, 101, 0, 153, 154};
    const std::vector<int> film = {41, 42, 43, 0, 70, 71, 0, 80, 81, 0, 96, 0, 101, 0, 153, 154, 156};
    const std::vector<int> toolbar = {32, 33, 34, 35, 0, 64, 66, 79, 81, 0, 135, 136, 0, 96, 0, 170, 0, 155};
    struct row {
        const char* panel;
        int x, y;
        std::vector<int> ids;
    };
    const rect& other_app = a.toolbar_buttons[6].frame;
    const row rows[] = {
        {"stacks", 100, 200, stacks},
        {"metadata", 900, 200, {158}},
        {"main view", 400, 200, browse},
        {"filmstrip", 400, 600, film},
        {"toolbar", 900, 30, toolbar},
        {"other application button", other_app.x + 5, other_app.y + 5, {}},
        {"splitter", 203, 200, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.panel);
        kiv::menu_handle menu = kiv::create_popup_menu("t", 999);
        EXPECT_EQ(a.fill_context_menu(menu, r.x, r.y), !r.ids.empty());
        EXPECT_EQ(ids_of(menu), r.ids);
        kiv::destroy_popup_menu(menu);
    }
    // The filmstrip's last item keeps its fixed text; stack items follow the current stack.
    {
        kiv::menu_handle menu = kiv::create_popup_menu("t", 999);
        a.fill_context_menu(menu, 100, 200);
        EXPECT_TRUE(backend.menu_item_state(menu, 4) & kiv::menu_item_grayed);  // Remove Stack: no current stack
        EXPECT_FALSE(backend.menu_item_state(menu, 3) & kiv::menu_item_grayed); // New Stack
        kiv::destroy_popup_menu(menu);
        menu = kiv::create_popup_menu("t", 999);
        a.fill_context_menu(menu, 400, 600);
        EXPECT_EQ(backend.menu_item_text(menu, 16), "Hide/Show Filmstrip\tF6");
        kiv::destroy_popup_menu(menu);
    }
    // The real path: a right press over the stacks panel, New Stack chosen from the pop-up.
    backend.popup_script.push_back(kiv::cmd::new_stack);
    backend.move_to(a.main_viewport, 100, 200);
    backend.press(a.main_viewport, kiv::mouse_button::right);
    backend.release(a.main_viewport, kiv::mouse_button::right);
    backend.deliver_posted();
    EXPECT_EQ(backend.popups.size(), 1u);
    EXPECT_EQ(user_stacks(), 1);
    // No pop-up while a modal box is open.
    backend.loop_script.push_back([&] {
        backend.press(a.main_viewport, kiv::mouse_button::right);
        backend.release(a.main_viewport, kiv::mouse_button::right);
    });
    backend.loop_script.push_back([&] { a.about_box.on_button1(); });
    a.show_about();
    EXPECT_EQ(backend.popups.size(), 1u);
}

// The main view and the filmstrip offer the lists of the mode shown: Compare leaves out the
// orientation items, Flow the selection items, and each offers the modes it is not in.
TEST_F(shell, right_button_menus_follow_the_view_mode) {
    auto& a = start();
    const std::vector<int> browse_tail = {70, 71, 0, 80, 81, 0, 96, 0};
    auto list = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<int> selection = {41, 42, 43, 0};
    const std::vector<int> orientation = {97, 98, 99, 100, 0};
    struct row {
        int mode;
        std::vector<int> main, film;
    };
    const row rows[] = {
        {kiv::cmd::grid, list({selection, browse_tail, orientation, {101, 0, 153, 154}}),
         list({selection, browse_tail, {101, 0, 153, 154, 156}})},
        {kiv::cmd::compare, list({selection, browse_tail, {101, 0, 152, 154}}),
         list({selection, browse_tail, {101, 0, 152, 154, 156}})},
        {kiv::cmd::microfilm, list({browse_tail, {101, 0, 152, 153}}), list({browse_tail, {101, 0, 152, 153, 156}})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        choose(r.mode);
        for (const auto& [x, y, ids] : {std::tuple{400, 200, r.main}, std::tuple{400, 600, r.film}}) {
            kiv::menu_handle menu = kiv::create_popup_menu("t", 999);
            EXPECT_TRUE(a.fill_context_menu(menu, x, y));
            EXPECT_EQ(ids_of(menu), ids) << (y == 200 ? "main view" : "filmstrip");
            kiv::destroy_popup_menu(menu);
        }
    }
    choose(kiv::cmd::grid);
}

// With the quick preview open, or while the compare view zooms, the bar's menus are greyed
// (Help excepted) and a right-button press opens nothing.
TEST_F(shell, quick_preview_and_compare_zoom_hold_the_menus) {
    auto& a = start();
    auto right_press = [&] {
        const std::size_t before = backend.popups.size();
        backend.move_to(a.main_viewport, 100, 200);
        backend.press(a.main_viewport, kiv::mouse_button::right);
        backend.release(a.main_viewport, kiv::mouse_button::right);
        backend.deliver_posted();
        return backend.popups.size() > before;
    };
    EXPECT_TRUE(right_press());
    EXPECT_FALSE(greyed(kiv::cmd::new_stack));
    for (kiv::zoom_item* zoom : {&a.main_view.grid.zoom, &a.filmstrip_wnd.zoom}) {
        zoom->state = 1;
        a.update_menu_states();
        EXPECT_TRUE(a.menus_blocked());
        EXPECT_TRUE(greyed(kiv::cmd::new_stack));
        EXPECT_TRUE(greyed(kiv::cmd::grid));
        EXPECT_FALSE(greyed(181));
        EXPECT_FALSE(right_press());
        // A shortcut chosen meanwhile does nothing either.
        choose(kiv::cmd::new_stack);
        EXPECT_EQ(user_stacks(), 0);
        zoom->state = 0;
        a.update_menu_states();
        EXPECT_FALSE(greyed(kiv::cmd::new_stack));
    }
    choose(kiv::cmd::compare);
    a.main_view.compare.zoom_state = 1;
    EXPECT_FALSE(right_press()) << "compare zoom";
    a.main_view.compare.zoom_state = 3;
    EXPECT_TRUE(right_press());
    choose(kiv::cmd::grid);
}

TEST_F(shell, recent_catalogs_sub_menu) {
    auto& a = start();
    std::vector<std::string> paths;
    for (int i = 0; i < 11; ++i) {
        paths.push_back(home.root + "/c" + std::to_string(i) + ".cat");
        kiv::catalog c;
        ASSERT_TRUE(c.save(paths.back()));
    }
    a.remember_catalog(paths[0]);
    // One entry: greyed (it is the catalog in use).
    EXPECT_TRUE(greyed(20));
    for (int i = 1; i < 11; ++i) a.remember_catalog(paths[std::size_t(i)]);
    a.remember_catalog(home.root + "/missing.cat");  // not a file: not recorded
    a.remember_catalog(paths[5]);                    // again: to the front, no duplicate
    const kiv::menu_handle recent = a.menu_of(19);
    ASSERT_EQ(backend.menu_item_count(recent), 10);
    EXPECT_EQ(backend.menu_item_text(recent, 0), "c5");
    EXPECT_EQ(backend.menu_item_text(recent, 1), "c10");
    EXPECT_EQ(backend.menu_item_text(recent, 9), "c1");  // c0, the oldest, dropped
    EXPECT_EQ(std::count(a.prefs.recent_catalogs.begin(), a.prefs.recent_catalogs.end(), paths[5]), 1);
    EXPECT_FALSE(greyed(20));
    // Opening a recent entry: its catalog, its name in the title.
    choose(21);
    EXPECT_EQ(a.catalog.file_path, paths[10]);
    EXPECT_EQ(a.main_viewport.title, "c10.cat - TAMOR");
}

TEST_F(shell, quit_check_with_progress_boxes_and_running_requests) {
    struct stuck_request : kiv::thread_request {
        bool ends_when_cancelled = true;
        void on_cancel() {
            if (ends_when_cancelled) end();
        }
    };
    struct row {
        const char* name;
        bool box_open;
        bool request;
        bool ends;
        bool abort;
        bool allowed;
    };
    const row rows[] = {
        {"progress box open", true, true, true, true, false},
        {"request, No", false, true, true, false, false},
        {"request, Yes", false, true, true, true, true},
        {"request that never ends: left behind", false, true, false, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        empty_home();
        auto& a = start();
        a.request_wait = std::chrono::milliseconds(0);
        kiv::layer box;
        box.create_simple(a.main_viewport.root_layer(), 300, 500, 200, 100, "progress", false);
        box.visible.set(false);
        a.add_blocking_box(&box, [&] { return r.box_open; });
        std::vector<std::string> asked;
        a.ask_abort = [&](const std::string& q) {
            asked.push_back(q);
            return r.abort;
        };
        stuck_request request;
        request.ends_when_cancelled = r.ends;
        request.cancelled_event.add(kiv::funct<stuck_request>(&request, &stuck_request::on_cancel));
        if (r.request) request.begin();
        EXPECT_EQ(a.may_quit(), r.allowed);
        EXPECT_EQ(box.visible.value, r.box_open);
        if (r.box_open) {
            EXPECT_EQ(box.frame.y, 0);                        // moved to the top edge
            EXPECT_EQ(box.frame.x, (1024 - 200) / 2);         // centred
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], "Do you want to abort the current process ?");
        }
        EXPECT_EQ(request.cancelled.value, r.request && !r.box_open && r.abort);
        request.end();
        request.cancelled_event.remove(kiv::funct<stuck_request>(&request, &stuck_request::on_cancel));
        box.teardown();
        a.shutdown();
    }
}

// Quitting while a dialog's work runs shows its progress box, whose question is the abort
// question. No keeps the program running. Yes cancels the work and the quit goes on at once to
// the catalog question, without asking again, even when the work's worker never returns (held in
// a system call): it is left behind after the short wait, and the catalog is saved.
TEST_F(shell, yes_in_the_progress_box_at_quit_goes_on_without_the_stuck_worker) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        empty_home();
        auto& a = start();
        kiv::message_view box;
        box.title = "Export photos in processing.";
        box.text = "Do you want to abort the current process ?";
        box.button1_caption = "Yes";
        box.button2_caption = "No";
        box.show_button2 = true;
        box.modal.value = true;
        box.attach(a.main_viewport.root_layer(), "");
        kiv::thread_request stuck;  // listed and never ended, as a worker held in a system call
        stuck.begin();
        box.button1_pressed.add(kiv::funct<kiv::thread_request>(&stuck, &kiv::thread_request::cancel));
        a.add_blocking_box(&box, [&] { return stuck.active.value; });
        int aborts_asked = 0;
        a.ask_abort = [&](const std::string&) { return ++aborts_asked, true; };
        a.new_stack();
        questions.clear();
        answer = kivapp::save_answer::save;
        kiv::message_view* shown = nullptr;
        backend.loop_script.push_back([&] {
            shown = kiv::shown_message_view();
            if (shown) yes ? shown->on_button1() : shown->on_button2();
        });
        const auto before = std::chrono::steady_clock::now();
        const bool allowed = a.may_quit();
        const auto waited = std::chrono::steady_clock::now() - before;
        backend.loop_script.clear();
        EXPECT_EQ(shown, &box);
        EXPECT_EQ(allowed, yes);
        EXPECT_EQ(aborts_asked, 0) << "asked again";
        EXPECT_EQ(stuck.cancelled.value, yes);
        EXPECT_EQ(questions.size(), yes ? 1u : 0u) << "the catalog question";
        // Not a measure of speed: the 40 seconds that used to be waited for a worker that never
        // returns are far beyond this bound.
        EXPECT_LT(waited, std::chrono::seconds(30));
        if (yes) {
            EXPECT_FALSE(a.catalog.modified);
            EXPECT_TRUE(std::filesystem::exists(a.catalog.file_path)) << a.catalog.file_path;
        }
        box.button1_pressed.remove(kiv::funct<kiv::thread_request>(&stuck, &kiv::thread_request::cancel));
        stuck.end();
        box.teardown();
        a.shutdown();
    }
}

TEST_F(shell, the_save_question_in_a_message_box) {
    struct row {
        const char* button;
        int which;  // 1 Save, 2 Don't Save, 3 Cancel
        bool allowed, modified;
    };
    const row rows[] = {{"Save", 1, true, false}, {"Don't Save", 2, true, false}, {"Cancel", 3, false, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.button);
        empty_home();
        auto& a = start();
        a.ask_save = nullptr;
        a.new_stack();
        std::string seen, first, second;
        backend.loop_script.push_back([&] {
            kiv::message_view* box = kiv::shown_message_view();
            ASSERT_NE(box, nullptr);
            seen = box->text;
            first = box->button1_caption;
            second = box->button2_caption;
            if (r.which == 1) box->on_button1();
            if (r.which == 2) box->on_button2();
            if (r.which == 3) box->on_button3();
        });
        EXPECT_EQ(a.may_quit(), r.allowed);
        EXPECT_EQ(seen, "Do you want to save the changes you made in the catalog \"TAMOR_default_catalog.cat\"?");
        EXPECT_EQ(first, "Save");
        EXPECT_EQ(second, "Don't Save");
        EXPECT_EQ(a.catalog.modified, r.modified);
        EXPECT_TRUE(a.main_viewport.modal_stack().empty());
        a.shutdown();
    }
}

TEST_F(shell, exit_ends_the_run_only_when_the_quit_check_allows) {
    for (const save_answer a : {save_answer::cancel, save_answer::dont_save}) {
        empty_home();
        auto& app_ref = start();
        int ended = 0;
        app_ref.end_run = [&] { ++ended; };
        answer = a;
        app_ref.new_stack();
        choose(kiv::cmd::exit);
        EXPECT_EQ(ended, a == save_answer::cancel ? 0 : 1);
        EXPECT_EQ(app_ref.shut_down(), a != save_answer::cancel);
        app_ref.shutdown();
    }
}

TEST_F(shell, save_of_a_never_saved_catalog) {
    struct row {
        const char* name;
        bool with_stack;
        std::string answer_path;
        bool asked, saved;
    };
    const row rows[] = {
        {"only an empty reject stack: nothing to do", false, "", false, false},
        {"a stack, the name given", true, "kept.cat", true, true},
        {"a stack, the dialog cancelled: the changes stay", true, "", true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        empty_home();
        auto& a = start();
        std::vector<std::string> proposed;
        a.ask_save_path = [&](const std::string& suggested) {
            proposed.push_back(suggested);
            return r.answer_path.empty() ? std::string() : home.root + "/" + r.answer_path;
        };
        a.catalog.file_path = home.root + "/new_catalog.cat";
        a.catalog.modified = true;
        if (r.with_stack) a.new_stack();
        choose(30);
        EXPECT_EQ(proposed.size(), r.asked ? 1u : 0u);
        if (!proposed.empty()) {
            EXPECT_EQ(proposed[0], "catalog.cat");
        }
        EXPECT_EQ(fs::exists(home.root + "/kept.cat"), r.saved);
        EXPECT_EQ(a.catalog.modified, r.with_stack && !r.saved);
        if (r.saved) {
            EXPECT_EQ(a.main_viewport.title, "kept.cat - TAMOR");
        }
        a.shutdown();
    }
}

TEST_F(shell, menu_commands_wait_while_a_text_is_being_edited) {
    auto& a = start();
    kiv::current_edit_layer = &a.search_box.editbox;
    choose(157);
    choose(kiv::cmd::new_stack);
    EXPECT_TRUE(a.panel_open(2));
    EXPECT_EQ(user_stacks(), 0);
    kiv::current_edit_layer = nullptr;
    choose(157);
    EXPECT_FALSE(a.panel_open(2));
}

TEST_F(shell, the_sidecar_setting_decides_where_raw_metadata_goes) {
    for (bool sidecar : {false, true}) {
        empty_home();
        fs::create_directories(folders.config);
        kivapp::preference_values v = kivapp::default_preferences(folders);
        v.write_meta_to_sidecar = sidecar;
        std::string error;
        ASSERT_TRUE(kivapp::save_preferences(folders.config + "/TAMOR_preferences.xml", v, error)) << error;
        auto& a = start();
        const std::string expected = sidecar ? ".CRW;.CR2;.NEF;.RAF;.3FR;.RAW;.MEF;.ORF;.PEF;.ARW;.MOV;.PNG" : ".MOV;.PNG";
        EXPECT_EQ(meta::reader_raw_extensions(), expected);
        EXPECT_EQ(meta::writer_raw_extensions(), expected);
        a.shutdown();
    }
}

TEST_F(shell, splitters_resize_and_collapse_their_panels) {
    auto& a = start();
    EXPECT_EQ(a.splitter_left.frame, (rect{200, 65, 7, 446}));
    // Dragging the left splitter 50 pixels right widens the stacks panel; the centre follows.
    backend.move_to(a.main_viewport, 203, 200);
    backend.press(a.main_viewport);
    backend.move_to(a.main_viewport, 228, 200);
    backend.move_to(a.main_viewport, 253, 200);
    backend.release(a.main_viewport);
    backend.advance(1.0);  // the next press is no double-click
    EXPECT_EQ(a.left_wnd.frame.width, 250);
    EXPECT_EQ(a.main_view.frame.x, 257);
    // A re-layout keeps the dragged size.
    backend.resize(a.main_viewport, 1100, 718);
    EXPECT_EQ(a.left_wnd.frame.width, 250);
    EXPECT_EQ(a.main_view.frame.x, 257);
    // A double-click collapses it to the window's edge; the centre takes its place.
    backend.click(a.main_viewport, 253, 200);
    backend.click(a.main_viewport, 253, 200);
    EXPECT_FALSE(a.panel_open(2));
    EXPECT_FALSE(a.left_wnd.visible.value);
    EXPECT_EQ(a.splitter_left.frame.x, 0);
    EXPECT_EQ(a.main_view.frame.x, 7);
    // The menu command opens it again at its size; the size and state are what the next start reads.
    choose(157);
    EXPECT_TRUE(a.panel_open(2));
    EXPECT_EQ(a.left_wnd.frame.width, 250);
    EXPECT_EQ(a.main_view.frame.x, 257);
    choose(157);
    EXPECT_TRUE(a.quit());
    EXPECT_EQ(a.prefs.left.size, 250);
    EXPECT_FALSE(a.prefs.left.visible);
}

}  // namespace
