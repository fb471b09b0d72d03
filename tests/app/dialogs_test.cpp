// The application's dialogs, headless: built hidden where they belong, each dialog command in
// every state of the current stack, the preferences dialog, the update dialog, the settings
// files named in the preferences and the quick IPTC layout, and what survives a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <thread>

#include "app/application.h"
#include "app/dialogs.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "editing/iptc_layout.h"
#include "meta/tag.h"
#include "meta/writer.h"
#include "framework/text.h"
#include "framework/job_dispatcher.h"
#include "framework/thread_request.h"
#include "pix/picture.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "tests/framework/unprivileged.h"
#include "platform/mount_source.h"
#include "platform/headless/headless_backend.h"
#include "tests/app/app_fixture.h"
#include "tests/app/shell_fixture.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/window_procedure.h"

namespace {

namespace fs = std::filesystem;

void write_text(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A small grey JPEG.
void write_jpeg(const std::string& path) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(24, pix::format_rgb8, 16);
    std::fill(p, p + 24 * 16 * 3, std::uint8_t(120));
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs GLib's loop, which delivers the workers' hand-offs, while `busy` holds, at most a minute.
template <typename F>
bool run_while(F&& busy) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (busy() && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !busy();
}

// The shell's fixture, with a folder for photos and what the program opened in the browser.
class dialogs : public app_test::shell {
protected:
    void SetUp() override {
        app_test::shell::SetUp();
        g_main_context_acquire(g_main_context_default());
        hand_off = std::make_unique<kiv::glib_hand_off>();
        answer = kivapp::save_answer::dont_save;
        photos_root = home.root + "/photos";
        fs::create_directories(photos_root);
        ::chmod(home.root.c_str(), 0755);
        ::chmod(photos_root.c_str(), 0755);
    }
    void TearDown() override {
        kiv::editbox::end_current_edit();
        finish();
        app_test::shell::TearDown();
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
        hand_off.reset();
        g_main_context_release(g_main_context_default());
    }
    // Ends the application's requests (thumbnails included) and lets their workers hand over,
    // then drops it.
    void finish() {
        if (!app) return;
        app->cancel_requests();
        // The thumbnails' pictures too: a picture handed over after its view went is deleted
        // by the hand-off, one never handed over would be lost.
        run_while([this] {
            for (kiv::thumbnail_view* v : {static_cast<kiv::thumbnail_view*>(&app->filmstrip_wnd),
                                           static_cast<kiv::thumbnail_view*>(&app->main_view.grid)})
                for (kiv::thumbnail_item* item : v->items())
                    if (item->request_pending()) return true;
            return kiv::thread_request::running_workers() > 0 || kiv::job_dispatcher::shared().queued() > 0;
        });
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        app.reset();
        kiv::viewport::main_viewport = nullptr;
    }
    kivapp::application& open() {
        kivapp::application& a = start();
        a.open_address = [this](const std::string& address) { opened.push_back(address); };
        return a;
    }
    // Quits and starts again in the same folders.
    kivapp::application& restart() {
        EXPECT_TRUE(app->quit());
        finish();
        return open();
    }
    // A current stack of `count` photo files, the first `selected` of them selected.
    kiv::stack_desc* current_stack(int count, int selected, mode_t mode = 0644) {
        kiv::stack_desc* s = app->catalog.new_stack("photos");
        app->catalog.add_stack(s);
        kiv::open_option_list files;
        for (int i = 0; i < count; ++i) {
            const std::string path = photos_root + "/p" + std::to_string(i) + ".jpg";
            write_jpeg(path);
            ::chmod(path.c_str(), mode);
            files.push_back(kiv::open_option(kiv::path_to_url(path), "", ""));
        }
        s->add_photos(files, true);
        for (int i = 0; i < selected && i < int(s->photos.size()); ++i) s->photos[std::size_t(i)]->selected = true;
        app->catalog.set_current_stack(s);
        return s;
    }
    // The message box a call shows (its title), closed with OK; empty when none shows.
    template <typename F>
    std::string box_of(F&& call) {
        std::string seen;
        backend.loop_script.push_back([&] {
            if (kiv::message_view* box = kiv::shown_message_view()) {
                seen = box->title;
                box->on_button1();
            }
        });
        call();
        backend.loop_script.clear();
        return seen;
    }
    bool greyed_software_update() { return !app->command_enabled(15); }
    void click(kiv::layer& l) {
        const kiv::rect r = l.window_rect();
        backend.click(app->main_viewport, r.x + r.width / 2, r.y + r.height / 2);
    }

    std::unique_ptr<kiv::glib_hand_off> hand_off;
    std::string photos_root;
    std::vector<std::string> opened;
};

constexpr char no_stack[] = "Please select a stack before you continue!";
constexpr char no_photos[] = "Please select one or more photos before you continue!";

// Every dialog waits for its first use and is then built hidden, modal, on the root layer, at its
// size; one that shows another builds that one with it.
TEST_F(dialogs, built_hidden_on_the_root_layer_at_their_sizes) {
    auto& a = open();
    kivapp::app_dialogs& d = *a.dialogs;
    for (kiv::layer* l : d.all()) {
        EXPECT_FALSE(d.is_built(*l)) << l->name.value;
        EXPECT_EQ(l->parent, nullptr) << l->name.value;
    }
    d.build(d.ingest);
    for (kiv::layer* l : std::initializer_list<kiv::layer*>{&d.ingest, &d.iptc_editor, &d.renaming_rules})
        EXPECT_TRUE(d.is_built(*l));
    EXPECT_FALSE(d.is_built(d.card));
    struct row {
        const char* name;
        kiv::layer& dialog;
        int width, height;
    };
    const row rows[] = {{"trash", d.trash, 543, 283},
                        {"bad exposure", d.bad_exposure, 561, 260},
                        {"export", d.export_dialog, 460, 380},
                        {"batch rename", d.batch_rename, 575, 272},
                        {"preferences", d.preferences, 500, 364},
                        {"update", d.update, 575, 272},
                        {"colour labels", d.color_labels, 500, 346},
                        {"gpx", d.gpx_geotag, 483, 690},
                        {"coordinates", d.coordinate_geotag, 672, 718},
                        {"ingest", d.ingest, 585, 308},
                        {"card", d.card, 585, 308},
                        {"renaming rules", d.renaming_rules, 866, 354}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        d.build(r.dialog);
        EXPECT_TRUE(d.is_built(r.dialog));
        EXPECT_FALSE(r.dialog.visible.value);
        EXPECT_TRUE(r.dialog.modal.value);
        EXPECT_EQ(r.dialog.parent, a.main_viewport.root_layer());
        EXPECT_EQ(r.dialog.frame.width, r.width);
        EXPECT_EQ(r.dialog.frame.height, r.height);
    }
    for (kiv::layer* l : d.all()) {
        d.build(*l);
        EXPECT_FALSE(l->visible.value) << l->name.value;
        EXPECT_EQ(l->parent, a.main_viewport.root_layer()) << l->name.value;
    }
    EXPECT_EQ(d.complete_iptc.name.value, "inject_tags_iptc_view");
    EXPECT_EQ(d.iptc_editor.name.value, "iptc_editor_view");
    EXPECT_TRUE(d.iptc_editor.close_only);
    EXPECT_EQ(d.quick_iptc.name.value, "metadata_popover");
    EXPECT_TRUE(a.main_viewport.modal_stack().empty());
}

// The "web_map_url" preference is the base of the address a press on a map opens: two presses on
// the map of Add Geo-Tag to Photos by Values each open the map's position in the browser.
TEST_F(dialogs, a_press_on_the_map_opens_the_web_map_of_the_preferences) {
    fs::create_directories(folders.config);
    kivapp::preference_values v = kivapp::default_preferences(folders);
    v.web_map_url = "https://maps.example.org/maps";
    std::string error;
    ASSERT_TRUE(kivapp::save_preferences(folders.config + "/TAMOR_preferences.xml", v, error)) << error;
    auto& a = open();
    current_stack(1, 1);
    a.update_menu_states();
    choose(138);
    kiv::map_view& map = a.dialogs->coordinate_geotag.map;
    ASSERT_TRUE(map.visible.value && a.dialogs->coordinate_geotag.visible.value);
    map.lat.set_decimal(48.858222);
    map.lon.set_decimal(2.2945);
    click(map);
    backend.advance(1.0);  // the second press is no double-click
    click(map);
    const std::string expected =
        "https://maps.example.org/maps?q=48.8582220000,2.2945000000&spn=0.05,0.05&t=h&om=1&hl=en";
    EXPECT_EQ(opened, (std::vector<std::string>{expected, expected}));
    kiv::editbox::end_current_edit();
    a.dialogs->coordinate_geotag.visible.set(false);
    // Every other map of the window opens the same web map, through the application: the GPS
    // panel's, the GPX dialog's and the search dialog's.
    opened.clear();
    for (kiv::map_view* other : {&a.metadata_panel.gps.map, &a.dialogs->gpx_geotag.map, &a.search_dialog()->map}) {
        other->lat.set_decimal(48.858222);
        other->lon.set_decimal(2.2945);
        other->open_web_map();
    }
    EXPECT_EQ(opened, (std::vector<std::string>{expected, expected, expected}));
}

// Each dialog command in each state of the current stack, from its menu item, its shortcut where
// it has one and its toolbar button where it has one. The menus grey a command in the states
// before the one it needs, so its menu item and shortcut do nothing there; the toolbar button
// runs the command, which says what is missing.
enum class stack_state { no_stack, no_photos, no_selection, normal };
struct dialog_key {
    int virtual_key = 0;
    char character = 0;
    bool ctrl = false, shift = false;
};
struct dialog_command {
    int id;
    int toolbar;  // -1: none
    dialog_key shortcut;  // virtual key 0: none
    kiv::layer& (*dialog)(kivapp::app_dialogs&);
    bool needs_selection;
    stack_state enabled_from;  // the first state in which the menus offer it
};
using D = kivapp::app_dialogs;
const dialog_command dialog_commands[] = {
    {34, 5, {'E', 'E', true, true}, [](D& d) -> kiv::layer& { return d.ingest; }, false, stack_state::no_photos},
    {38, -1, {}, [](D& d) -> kiv::layer& { return d.export_dialog; }, false, stack_state::normal},
    {79, -1, {}, [](D& d) -> kiv::layer& { return d.bad_exposure; }, false, stack_state::no_selection},
    {81, 3, {0x2E, 0}, [](D& d) -> kiv::layer& { return d.trash; }, false, stack_state::no_selection},
    {134, -1, {'Q', 'q'}, [](D& d) -> kiv::layer& { return d.quick_iptc; }, true, stack_state::normal},
    {135, 7, {'I', 'i'}, [](D& d) -> kiv::layer& { return d.complete_iptc; }, true, stack_state::normal},
    {136, 8, {}, [](D& d) -> kiv::layer& { return d.gpx_geotag; }, true, stack_state::normal},
    {138, -1, {'G', 'g'}, [](D& d) -> kiv::layer& { return d.coordinate_geotag; }, true, stack_state::normal},
    {178, -1, {}, [](D& d) -> kiv::layer& { return d.batch_rename; }, true, stack_state::normal},
};

// Each dialog command in each state of the current stack, from its menu item, its shortcut where
// it has one and its toolbar button where it has one. The menus grey a command in the states
// before the one it needs, so its menu item and shortcut do nothing there; the toolbar button
// runs the command, which says what is missing. Each command is a test of its own: the sanitized
// build on a busy machine takes minutes for all of them.
class commands_in_every_state_of_the_current_stack : public dialogs,
                                                     public testing::WithParamInterface<dialog_command> {};

TEST_P(commands_in_every_state_of_the_current_stack, command) {
    using state = stack_state;
    enum class from { menu, shortcut, toolbar };
    const dialog_command& c = GetParam();
    auto& a = open();
    // One stack per state, made once.
    kiv::stack_desc* stacks[4] = {nullptr, current_stack(0, 0), current_stack(2, 0), current_stack(2, 1)};
    for (const state s : {state::no_stack, state::no_photos, state::no_selection, state::normal}) {
        for (const from f : {from::menu, from::shortcut, from::toolbar}) {
            if ((f == from::toolbar && c.toolbar < 0) || (f == from::shortcut && !c.shortcut.virtual_key)) continue;
            SCOPED_TRACE(testing::Message() << "state " << int(s) << " from " << int(f));
            a.catalog.set_current_stack(stacks[int(s)]);
            a.update_menu_states();
            kiv::layer& dialog = c.dialog(*a.dialogs);
            const std::string box = box_of([&] {
                if (f == from::toolbar) {
                    click(a.toolbar_buttons[c.toolbar]);
                } else if (f == from::shortcut) {
                    const dialog_key& k = c.shortcut;
                    EXPECT_TRUE(backend.type_key(a.main_viewport, k.virtual_key, std::uint32_t(k.character), k.ctrl,
                                                 false, k.shift));
                    backend.deliver_posted();
                } else {
                    choose(c.id);
                }
            });
            const bool runs = f == from::toolbar || s >= c.enabled_from;
            const bool shows = runs && (s == state::normal || (s == state::no_selection && !c.needs_selection));
            EXPECT_EQ(dialog.visible.value, shows);
            EXPECT_EQ(box, !runs || shows ? "" : s == state::no_stack ? no_stack : no_photos);
            if (shows) {
                // Centred across the window, its top at the window's top edge or above.
                EXPECT_EQ(dialog.frame.x, (a.main_viewport.root_layer()->frame.width - dialog.frame.width) / 2);
                EXPECT_LE(dialog.frame.y, 0);
                ASSERT_FALSE(a.main_viewport.modal_stack().empty());
                EXPECT_EQ(a.main_viewport.modal_stack().back(), &dialog);
                // Closed as its buttons close it: an edit its focus began ends first.
                kiv::editbox::end_current_edit();
                dialog.visible.set(false);
            }
            EXPECT_TRUE(a.main_viewport.modal_stack().empty());
        }
    }
}
INSTANTIATE_TEST_SUITE_P(dialogs, commands_in_every_state_of_the_current_stack, testing::ValuesIn(dialog_commands),
                         [](const testing::TestParamInfo<dialog_command>& i) { return "command_" + std::to_string(i.param.id); });

// With only read-only photos selected, the writing dialogs show nothing (no box either). The
// step runs without root's permissions, where the files really are read-only.
TEST_F(dialogs, read_only_selection_opens_no_writing_dialog) {
    auto& a = open();
    kiv::stack_desc* s = current_stack(2, 2, 0444);
    std::vector<int> showed;
    bool rename_opened = false;
    ASSERT_TRUE(tamor_test::as_unprivileged([&] {
        // Asked again as this user: the views may have asked as root before. The files are
        // asked on workers; the commands are tried once every answer has come.
        for (kiv::stack_item_desc* e : s->photos) e->read_only = -1;
        if (!run_while([&] { return s->selection_has_writable(); })) return false;
        for (int id : {134, 135, 136, 138}) {
            bool boxed = false;
            backend.loop_script.push_back([&] {
                boxed = true;
                if (kiv::message_view* box = kiv::shown_message_view()) box->on_button1();
            });
            a.dispatch(id);
            backend.loop_script.clear();
            if (boxed || !a.main_viewport.modal_stack().empty()) showed.push_back(id);
        }
        // Batch renaming still opens: it tells which photos it could not rename.
        int rename = 178;
        a.dispatch(rename);
        rename_opened = a.dialogs->batch_rename.visible.value;
        return true;
    }));
    EXPECT_TRUE(showed.empty()) << "the first command that showed something: " << showed.front();
    EXPECT_TRUE(rename_opened);
}

TEST_F(dialogs, preferences_shows_the_settings_and_ok_applies_them) {
    auto& a = open();
    kiv::preference_view& p = a.dialogs->preferences;
    kiv::set_cache_threshold(1.2);
    kiv::apply_icc_profiles(false);
    int id = 13;
    a.dispatch(id);
    ASSERT_TRUE(p.visible.value);
    EXPECT_EQ(p.frame.y, -10);
    EXPECT_EQ(p.frame.x, (a.main_viewport.root_layer()->frame.width - 500) / 2);
    EXPECT_EQ(p.cache_field.text(), "1.20");
    EXPECT_EQ(p.boxes[2].checked.value, true);   // the update check, on by default
    EXPECT_EQ(p.boxes[3].checked.value, true);   // metadata to sidecar, on by default
    EXPECT_EQ(p.boxes[5].checked.value, false);  // ICC profiles

    // Every box flipped, a value typed, Cancel: nothing changes.
    for (auto& b : p.boxes) b.checked.set(!b.checked.value);
    p.cache_field.set_text("2.5");
    click(p.cancel_button);
    EXPECT_FALSE(p.visible.value);
    EXPECT_DOUBLE_EQ(kiv::cache_threshold(), 1.2);
    EXPECT_FALSE(a.dialogs->flow_animate_scroll_to.value);
    EXPECT_TRUE(a.prefs.write_meta_to_sidecar);

    // Shown again: the controls hold the settings, not what was left in them.
    a.dispatch(id);
    EXPECT_EQ(p.cache_field.text(), "1.20");
    EXPECT_FALSE(p.boxes[0].checked.value);
    for (auto& b : p.boxes) b.checked.set(!b.checked.value);
    // Typed and OK pressed while the field is still being edited.
    click(p.cache_field);
    ASSERT_EQ(kiv::editbox::current_edit, &p.cache_field);
    ASSERT_NE(backend.last_edit, nullptr);
    backend.last_edit->set_text("2,5");
    click(p.ok_button);
    EXPECT_FALSE(p.visible.value);
    EXPECT_DOUBLE_EQ(kiv::cache_threshold(), 2.5);
    EXPECT_TRUE(kiv::icc_profiles_applied());
    EXPECT_TRUE(a.dialogs->flow_animate_scroll_to.value);
    EXPECT_TRUE(a.dialogs->flow_animate_reject.value);
    EXPECT_FALSE(a.dialogs->update.check_for_update.value);
    EXPECT_FALSE(a.updates.check_for_update);
    EXPECT_TRUE(a.dialogs->launch_on_double_click.value);
    // The views follow at once: the flow view animates, a thumbnail double click launches.
    EXPECT_TRUE(a.main_view.flow.animate_scroll_to.value);
    EXPECT_TRUE(a.main_view.flow.animate_reject.value);
    EXPECT_TRUE(a.filmstrip_wnd.launch_on_double_click.value);
    EXPECT_TRUE(a.main_view.grid.launch_on_double_click.value);
    // Raw metadata now goes into the raw file itself: the writer's sidecar list lost the raws.
    EXPECT_FALSE(a.prefs.write_meta_to_sidecar);
    EXPECT_EQ(meta::writer_raw_extensions().find(".NEF"), std::string::npos);

    // In force at the next start, from the preferences file.
    auto& b = restart();
    EXPECT_DOUBLE_EQ(b.prefs.cache_if_opening_time_greater_than, 2.5);
    EXPECT_DOUBLE_EQ(kiv::cache_threshold(), 2.5);
    EXPECT_TRUE(b.prefs.image_cms_read_transform);
    EXPECT_TRUE(b.dialogs->flow_animate_scroll_to.value);
    EXPECT_TRUE(b.dialogs->flow_animate_reject.value);
    EXPECT_FALSE(b.dialogs->update.check_for_update.value);
    EXPECT_FALSE(b.dialogs->write_meta_to_sidecar.value);
    EXPECT_TRUE(b.dialogs->launch_on_double_click.value);
    EXPECT_TRUE(b.main_view.flow.animate_scroll_to.value);
    EXPECT_TRUE(b.filmstrip_wnd.launch_on_double_click.value);
    const std::string file = read_text(folders.config + "/TAMOR_preferences.xml");
    EXPECT_NE(file.find("cache_if_opening_time_greater_than"), std::string::npos);
    kiv::apply_icc_profiles(false);
    kiv::set_cache_threshold(1.2);
}

TEST_F(dialogs, the_cache_field_keeps_the_threshold_for_anything_but_a_number_of_zero_or_more) {
    struct row {
        const char* typed;
        double kept;
    };
    const row rows[] = {{"", 1.2},     {"words", 1.2},  {"-1", 1.2},   {"nan", 1.2},   {"inf", 1.2},
                        {"-inf", 1.2}, {"1.5x", 1.2},   {"1e999", 1.2}, {"0", 0.0},    {" 3 ", 3.0},
                        {"0,75", 0.75}, {"+2", 2.0},    {"1e1", 10.0}, {"99999", 3600.0}};
    auto& a = open();
    kiv::preference_view& p = a.dialogs->built(a.dialogs->preferences);
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        kiv::set_cache_threshold(1.2);
        p.show_centered(false);
        p.cache_field.set_text(r.typed);
        p.on_ok();
        EXPECT_DOUBLE_EQ(kiv::cache_threshold(), r.kept);
        // Shown again, the field shows the threshold in force.
        p.show_centered(false);
        EXPECT_EQ(p.cache_field.text(), kiv::float_to_string(2, float(r.kept)));
        p.on_cancel();
    }
    kiv::set_cache_threshold(1.2);
}

TEST_F(dialogs, settings_files_named_in_the_preferences_are_read_at_start) {
    const std::string rules = folders.config + "/my_rules.xml";
    const std::string iptc = folders.config + "/my_iptc.xml";
    const std::string labels = folders.config + "/my_labels.xml";
    // None named: the built-in contents, nothing read.
    {
        auto& a = open();
        EXPECT_TRUE(a.dialogs->renaming_rules.rules_path.empty());
        EXPECT_EQ(a.dialogs->color_labels.boxes(), kiv::default_color_label_boxes());
        for (const auto& f : a.dialogs->complete_iptc.field_states()) EXPECT_FALSE(f.checked) << f.name;
        // The three files written through the dialogs, then named by the preferences.
        a.dialogs->renaming_rules.settings.custom_name = "Trip";
        ASSERT_TRUE(a.dialogs->renaming_rules.save_rules(rules));
        a.dialogs->renaming_rules.rules_path = rules;
        auto boxes = kiv::default_color_label_boxes();
        boxes[0] = "Urgent";
        std::string error;
        ASSERT_TRUE(kiv::save_color_label_file(labels, boxes, error)) << error;
        a.dialogs->color_labels.file_path = labels;
        auto fields = a.dialogs->complete_iptc.field_states();
        ASSERT_FALSE(fields.empty());
        for (auto& f : fields)
            if (f.name == "Iptc4xmpCore:City" || f.name == "photoshop:City") f.text = "Lyon", f.checked = true;
        ASSERT_TRUE(kiv::save_iptc_template(iptc, fields, error)) << error;
        kiv::template_path = iptc;
    }
    auto& b = restart();
    EXPECT_EQ(b.prefs.renaming_rules_default_file, rules);
    EXPECT_EQ(b.prefs.iptc_default_file, iptc);
    EXPECT_EQ(b.prefs.color_label_default_file, labels);
    EXPECT_EQ(b.dialogs->renaming_rules.rules_path, rules);
    // What was read waits in the dialogs, and is in their fields once they are built.
    for (const bool built : {false, true}) {
        SCOPED_TRACE(built ? "built" : "before the first use");
        kivapp::app_dialogs& d = *b.dialogs;
        if (built)
            for (kiv::layer* l : d.all()) d.build(*l);
        EXPECT_EQ(d.color_labels.boxes()[0], "Urgent");
        if (built) {
            EXPECT_EQ(d.color_labels.name_boxes[0].text(), "Urgent");
        }
        EXPECT_EQ(d.renaming_rules.settings.custom_name, "Trip");
        if (built) {
            EXPECT_EQ(d.renaming_rules.boxes[kiv::renaming_rules_view::box_custom_name].text(), "Trip");
        }
        for (kiv::metadata_popover* p : {&d.complete_iptc, &d.iptc_editor}) {
            bool found = false;
            for (const auto& f : p->field_states()) found |= f.checked && f.text == "Lyon";
            EXPECT_TRUE(found);
            if (!built) continue;
            bool shown = false;
            for (const auto& item : p->items) shown |= item->apply.checked.value && item->edit.text() == "Lyon";
            EXPECT_TRUE(shown);
        }
        // The ingest hands the template's fields to its photos either way.
        meta::tag_list tags;
        d.iptc_editor.collect_tags(tags);
        bool city = false;
        for (const auto& t : tags) city |= t.value == "Lyon";
        EXPECT_TRUE(city);
    }

    // One missing, one damaged: a warning each, built-in contents, and the start goes on.
    fs::remove(labels);
    meta::reset_label_names();  // as in a new process
    write_text(rules, "<renaming><file_template>broken");
    const std::string out = app_test::stdout_of([&] { restart(); });
    EXPECT_NE(out.find("WARNING: File '" + labels + "' not found."), std::string::npos) << out;
    ASSERT_TRUE(app->dialogs);
    EXPECT_EQ(app->dialogs->color_labels.boxes(), kiv::default_color_label_boxes());
    EXPECT_TRUE(app->main_viewport.root_layer()->visible.value);
    meta::reset_label_names();
}

// A Load... whose file dialog is cancelled forgets the remembered template: the preferences
// keep no path, and the next start loads no template, in either complete editor. A Save...
// cancelled writes nothing and so changes nothing: the template stays remembered.
TEST_F(dialogs, a_cancelled_template_dialog_leaves_no_template_for_the_next_start) {
    kiv::scripted_file_dialogs file_dialogs;
    kiv::set_file_dialog_backend(&file_dialogs);
    const std::unique_ptr<void, void (*)(void*)> restore(&file_dialogs,
                                                         [](void*) { kiv::set_file_dialog_backend(nullptr); });
    const std::string iptc = folders.config + "/my_iptc.xml";
    struct row {
        const char* button;
        void (kiv::metadata_popover::*ask)();
        kiv::metadata_popover kivapp::app_dialogs::*editor;
        bool forgets;
    };
    const row rows[] = {{"Load... of the template editor", &kiv::metadata_popover::ask_and_load_template,
                         &kivapp::app_dialogs::iptc_editor, true},
                        {"Save... of the template editor", &kiv::metadata_popover::ask_and_save_template,
                         &kivapp::app_dialogs::iptc_editor, false},
                        {"Load... of the complete editor", &kiv::metadata_popover::ask_and_load_template,
                         &kivapp::app_dialogs::complete_iptc, true},
                        {"Save... of the complete editor", &kiv::metadata_popover::ask_and_save_template,
                         &kivapp::app_dialogs::complete_iptc, false}};
    auto has_city = [](const kiv::metadata_popover& p) {
        for (const auto& f : p.field_states())
            if (f.checked && f.text == "Lyon") return true;
        return false;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.button);
        app.reset();
        empty_home();
        // A template remembered from an earlier run.
        {
            auto& a = open();
            auto fields = a.dialogs->complete_iptc.field_states();
            for (auto& f : fields)
                if (f.name == "Iptc4xmpCore:City" || f.name == "photoshop:City") f.text = "Lyon", f.checked = true;
            std::string error;
            ASSERT_TRUE(kiv::save_iptc_template(iptc, fields, error)) << error;
            kiv::template_path = iptc;
        }
        auto& b = restart();
        ASSERT_EQ(b.prefs.iptc_default_file, iptc);
        ASSERT_TRUE(has_city(b.dialogs->iptc_editor));
        kiv::metadata_popover& p = b.dialogs->built((*b.dialogs).*r.editor);
        file_dialogs.answer("");
        (p.*r.ask)();
        ASSERT_EQ(file_dialogs.requests.size(), 1u);
        file_dialogs.requests.clear();
        const std::string remembered = r.forgets ? "" : iptc;
        EXPECT_EQ(kiv::template_path, remembered);
        auto& c = restart();
        EXPECT_EQ(c.prefs.iptc_default_file, remembered);
        EXPECT_EQ(kiv::template_path, remembered);
        EXPECT_EQ(has_city(c.dialogs->iptc_editor), !r.forgets);
        EXPECT_EQ(has_city(c.dialogs->complete_iptc), !r.forgets);
        // The template file itself is left alone.
        EXPECT_TRUE(fs::exists(iptc));
    }
}

// The renaming rules remember what their Load... and Save... last chose, and the colour-label
// names what their Load... last chose, as the template does: a file named, the next start reads
// it; a Load... cancelled, none; a Save... cancelled writes nothing and changes nothing. The
// names' Save... writes a copy and leaves the remembered file.
TEST_F(dialogs, the_rules_and_label_names_dialogs_remember_their_last_choice_even_a_cancel) {
    kiv::scripted_file_dialogs file_dialogs;
    kiv::set_file_dialog_backend(&file_dialogs);
    const std::unique_ptr<void, void (*)(void*)> restore(&file_dialogs,
                                                         [](void*) { kiv::set_file_dialog_backend(nullptr); });
    const std::string rules = folders.config + "/my_rules.xml";
    const std::string labels = folders.config + "/my_labels.xml";
    const std::string other = folders.config + "/other.xml";
    enum which { rules_dialog, labels_dialog };
    struct row {
        const char* button;
        which dialog;
        bool save;
        std::string chosen;      // "": cancelled
        std::string remembered;  // the dialog's file at the next start
    };
    const row rows[] = {{"Load... of the renaming rules, cancelled", rules_dialog, false, "", ""},
                        {"Save... of the renaming rules, cancelled", rules_dialog, true, "", rules},
                        {"Save... of the renaming rules to another file", rules_dialog, true, other, other},
                        {"Load... of the colour-label names, cancelled", labels_dialog, false, "", ""},
                        {"Save... of the colour-label names, cancelled", labels_dialog, true, "", labels},
                        {"Save... of the colour-label names to another file", labels_dialog, true, other, labels}};
    // A quit and a start as a new process would see them: the names in force are the built-in ones.
    auto next_start = [&]() -> kivapp::application& {
        EXPECT_TRUE(app->quit());
        finish();
        meta::reset_label_names();
        return open();
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.button);
        app.reset();
        meta::reset_label_names();
        empty_home();
        fs::remove(other);
        // Both files remembered from an earlier run.
        {
            auto& a = open();
            a.dialogs->renaming_rules.settings.custom_name = "Trip";
            ASSERT_TRUE(a.dialogs->renaming_rules.save_rules(rules));
            a.dialogs->renaming_rules.rules_path = rules;
            auto boxes = kiv::default_color_label_boxes();
            boxes[0] = "Urgent";
            std::string error;
            ASSERT_TRUE(kiv::save_color_label_file(labels, boxes, error)) << error;
            a.dialogs->color_labels.file_path = labels;
        }
        auto& b = next_start();
        ASSERT_EQ(b.prefs.renaming_rules_default_file, rules);
        ASSERT_EQ(b.prefs.color_label_default_file, labels);
        ASSERT_EQ(b.dialogs->renaming_rules.settings.custom_name, "Trip");
        ASSERT_EQ(b.dialogs->color_labels.boxes()[0], "Urgent");
        file_dialogs.answer(r.chosen);
        if (r.dialog == rules_dialog) {
            auto& v = b.dialogs->built(b.dialogs->renaming_rules);
            r.save ? v.on_save() : v.on_load();
        } else {
            auto& v = b.dialogs->built(b.dialogs->color_labels);
            r.save ? v.on_save() : v.on_load();
        }
        ASSERT_EQ(file_dialogs.requests.size(), 1u);
        file_dialogs.requests.clear();
        // The other dialog keeps its file.
        const std::string rules_wanted = r.dialog == rules_dialog ? r.remembered : rules;
        const std::string labels_wanted = r.dialog == labels_dialog ? r.remembered : labels;
        auto& c = next_start();
        EXPECT_EQ(c.prefs.renaming_rules_default_file, rules_wanted);
        EXPECT_EQ(c.prefs.color_label_default_file, labels_wanted);
        EXPECT_EQ(c.dialogs->renaming_rules.rules_path, rules_wanted);
        EXPECT_EQ(c.dialogs->color_labels.file_path, labels_wanted);
        // What the next start read: the file named, else the built-in contents.
        EXPECT_EQ(c.dialogs->renaming_rules.settings.custom_name,
                  rules_wanted.empty() ? kiv::renaming_settings().custom_name : "Trip");
        EXPECT_EQ(c.dialogs->color_labels.boxes()[0],
                  labels_wanted.empty() ? kiv::default_color_label_boxes()[0] : "Urgent");
        // The files themselves are left alone; a Save... to another file wrote it.
        EXPECT_TRUE(fs::exists(rules));
        EXPECT_TRUE(fs::exists(labels));
        EXPECT_EQ(fs::exists(other), !r.chosen.empty());
    }
    meta::reset_label_names();
}

TEST_F(dialogs, the_quick_iptc_layout_comes_from_the_user_folder) {
    // Without the file: the built-in quick rows.
    meta::tag_list built_in;
    kiv::iptc_layout::build_quick_layout(built_in);
    EXPECT_EQ(open().dialogs->quick_iptc.rows.size(), built_in.size());
    // With it: its two rows, and the popover measured for them.
    write_text(folders.config + "/TAMOR_quick_meta.xml",
               "<quick><row id=\"meta_iptc_contact_creator\"/><row id=\"meta_iptc_contact_city\"/></quick>");
    auto& b = restart();
    ASSERT_EQ(b.dialogs->quick_iptc.rows.size(), 2u);
    EXPECT_EQ(b.dialogs->quick_iptc.rows[0].name, "Creator");
    const auto size = kiv::iptc_layout::measure_layout(b.dialogs->quick_iptc.rows);
    EXPECT_EQ(b.dialogs->built(b.dialogs->quick_iptc).frame.height, size.second);
    // A file without rows: the built-in ones again.
    write_text(folders.config + "/TAMOR_quick_meta.xml", "<quick/>");
    EXPECT_EQ(restart().dialogs->quick_iptc.rows.size(), built_in.size());
}

// The update dialog with an address set, against the local HTTP peer: news at start (centred
// both ways), news from Software Update (top at -10), and the same version.
TEST_F(dialogs, the_update_dialog_shows_news_from_the_server) {
    tamor_test::http_peer server;
    {
        auto& a = open();
        EXPECT_FALSE(a.updates.running());  // no address, nothing asked
        EXPECT_TRUE(greyed_software_update());
        a.prefs.update_server = server.url("/v/01/00/20");
        a.prefs.web_site = "https://tamor.example.org";
    }
    auto& b = restart();
    kiv::update_view& view = b.dialogs->update;
    ASSERT_TRUE(b.updates.running());
    ASSERT_TRUE(run_while([&] { return b.updates.running(); }));
    const kiv::rect root = b.main_viewport.root_layer()->frame;
    ASSERT_TRUE(view.visible.value);
    EXPECT_EQ(view.frame.x, (root.width - 575) / 2);
    EXPECT_EQ(view.frame.y, (root.height - 272) / 2);
    EXPECT_EQ(view.info.build, "20");
    click(view.whats_new_button);
    click(view.download_button);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://tamor.example.org/news", "https://tamor.example.org/download"}));
    EXPECT_TRUE(view.visible.value);
    click(view.later_button);
    EXPECT_FALSE(view.visible.value);

    int id = 15;
    b.dispatch(id);
    ASSERT_TRUE(run_while([&] { return b.updates.running(); }));
    ASSERT_TRUE(view.visible.value);
    EXPECT_EQ(view.frame.x, (root.width - 575) / 2);
    EXPECT_EQ(view.frame.y, -10);
    view.on_later();

    b.updates.server = server.url("/v/01/00/19");
    std::string told;
    b.dispatch(id);
    backend.loop_script.push_back([&] {
        if (kiv::message_view* box = kiv::shown_message_view()) {
            told = box->text;
            box->on_button1();
        }
    });
    ASSERT_TRUE(run_while([&] { return b.updates.running(); }));
    backend.loop_script.clear();
    EXPECT_EQ(told, "TAMOR software is update");
    EXPECT_FALSE(view.visible.value);
}

struct working_dialog {
    const char* name;
    int command;
    kiv::button& (*start_button)(kivapp::app_dialogs&);
    kiv::message_view& (*progress)(kivapp::app_dialogs&);
    bool (*running)(kivapp::app_dialogs&);
};
const working_dialog working_dialogs[] = {
    {"reorganize", 34, [](kivapp::app_dialogs& d) -> kiv::button& { return d.ingest.ok_button; },
     [](kivapp::app_dialogs& d) -> kiv::message_view& { return d.ingest.processing; },
     [](kivapp::app_dialogs& d) { return d.ingest.transferring(); }},
    {"move to trash", 81, [](kivapp::app_dialogs& d) -> kiv::button& { return d.trash.ok_button; },
     [](kivapp::app_dialogs& d) -> kiv::message_view& { return d.trash.processing; },
     [](kivapp::app_dialogs& d) { return d.trash.running(); }},
    {"export", 38, [](kivapp::app_dialogs& d) -> kiv::button& { return d.export_dialog.export_button; },
     [](kivapp::app_dialogs& d) -> kiv::message_view& { return d.export_dialog.processing; },
     [](kivapp::app_dialogs& d) { return d.export_dialog.exporting(); }},
    {"bad exposure", 79, [](kivapp::app_dialogs& d) -> kiv::button& { return d.bad_exposure.ok; },
     [](kivapp::app_dialogs& d) -> kiv::message_view& { return d.bad_exposure.processing_message; },
     [](kivapp::app_dialogs& d) { return d.bad_exposure.running(); }},
};

// Quitting while a dialog's work runs brings its progress box back at the top centre, asks
// nothing, and the work goes on to its end; then the quit goes through.
// Each dialog is a test of its own: each starts the application.
class quitting_while_a_dialog_works : public dialogs, public testing::WithParamInterface<working_dialog> {};

TEST_P(quitting_while_a_dialog_works, shows_its_progress_box_again) {
    const working_dialog& r = GetParam();
    kiv::scripted_file_dialogs file_dialogs;
    kiv::set_file_dialog_backend(&file_dialogs);
    const std::unique_ptr<void, void (*)(void*)> restore(&file_dialogs,
                                                         [](void*) { kiv::set_file_dialog_backend(nullptr); });
    auto& a = open();
    int asked = 0;
    a.ask_save = [&](const std::string&) { return ++asked, kivapp::save_answer::dont_save; };
    a.ask_abort = [&](const std::string&) { return ++asked, false; };
    current_stack(2, 2);
    file_dialogs.answer(photos_root);
    kivapp::app_dialogs& d = *a.dialogs;
    d.built(d.ingest).apply_options({false, false, false, false, false, home.root + "/sorted", ""});
    d.ingest.show_alert_box.checked.set(false);
    int id = r.command;
    a.dispatch(id);
    ASSERT_TRUE(r.start_button(d).parent->visible.value);
    click(r.start_button(d));
    ASSERT_TRUE(r.running(d));
    r.progress(d).visible.set(false);  // the user moved it out of the way

    // The command again: only the progress box, centred; the dialog stays hidden.
    kiv::message_view* shown = nullptr;
    kiv::rect at{};
    backend.loop_script.push_back([&] {
        shown = kiv::shown_message_view();
        if (shown) at = shown->frame, shown->visible.set(false);
    });
    a.dispatch(id);
    backend.loop_script.clear();
    EXPECT_EQ(shown, &r.progress(d));
    EXPECT_EQ(at.x, (a.main_viewport.root_layer()->frame.width - at.width) / 2);
    EXPECT_FALSE(r.start_button(d).parent->visible.value);
    ASSERT_TRUE(r.running(d));
    if (r.command == 38) {
        // Copy To and Move To wait for the export too: its box, no folder asked, no file moved.
        int folders_asked = 0;
        a.ask_folder = [&] { return ++folders_asked, photos_root + "/elsewhere"; };
        for (int transfer : {36, 37}) {
            shown = nullptr;
            backend.loop_script.push_back([&] {
                shown = kiv::shown_message_view();
                if (shown) shown->visible.set(false);
            });
            a.dispatch(transfer);
            backend.loop_script.clear();
            EXPECT_EQ(shown, &r.progress(d)) << transfer;
        }
        EXPECT_EQ(folders_asked, 0);
        a.ask_folder = nullptr;
    }

    shown = nullptr;
    backend.loop_script.push_back([&] {
        shown = kiv::shown_message_view();
        if (shown) at = shown->frame;
        run_while([&] { return r.running(d); });
    });
    backend.loop_script.push_back([&] {
        if (kiv::message_view* box = kiv::shown_message_view()) box->on_button1();
    });
    EXPECT_FALSE(a.may_quit());
    backend.loop_script.clear();
    EXPECT_EQ(shown, &r.progress(d));
    EXPECT_EQ(at.x, (a.main_viewport.root_layer()->frame.width - at.width) / 2);
    EXPECT_LE(at.y, 0);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(r.running(d));  // the work finished
    EXPECT_TRUE(a.quit());
    finish();
}
INSTANTIATE_TEST_SUITE_P(dialogs, quitting_while_a_dialog_works, testing::ValuesIn(working_dialogs),
                         [](const testing::TestParamInfo<working_dialog>& i) {
                             std::string name = i.param.name;
                             for (char& c : name) c = c == ' ' ? '_' : c;
                             return name;
                         });

TEST_F(dialogs, quitting_while_indexing_shows_the_indexing_box_again) {
    auto& a = open();
    a.indexing_box.button1_pressed.add(kiv::funct<kivapp::application>(&a, &kivapp::application::update_menu_states));
    bool shown = false;
    backend.loop_script.push_back([&] {
        shown = kiv::shown_message_view() == &a.indexing_box;
        a.indexing_box.visible.set(false);
    });
    EXPECT_FALSE(a.may_quit());
    EXPECT_TRUE(shown);
    a.indexing_box.button1_pressed.remove(
        kiv::funct<kivapp::application>(&a, &kivapp::application::update_menu_states));
    EXPECT_TRUE(a.may_quit());
}

// The card command shows the memory-card dialog only with a card in; quitting while a card
// transfer runs asks whether to abort it: No, it goes on; Yes, it is cancelled and the quit goes
// on to the catalog question.
TEST_F(dialogs, card_transfer_and_quitting_while_it_runs) {
    kiv::fake_mount_source mounts;
    kiv::set_mount_source(&mounts);
    auto& a = open();
    a.request_wait = std::chrono::seconds(120);
    kivapp::app_dialogs& d = *a.dialogs;
    int id = 35;
    EXPECT_FALSE(a.command_enabled(id)) << "greyed without a card";
    EXPECT_EQ(box_of([&] { a.dispatch(id); }), "");
    EXPECT_FALSE(d.card.visible.value);

    const std::string card = home.root + "/card";
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
        write_text(card + "/DCIM/100CANON/" + name, "not decoded here");
    mounts.add(kiv::mount_info{card, "EOS_DIGITAL", true, true});
    EXPECT_TRUE(d.card.visible.value);  // a card opens it by itself
    d.card.on_cancel();
    EXPECT_TRUE(a.command_enabled(id));
    a.dispatch(id);
    ASSERT_TRUE(d.card.visible.value);
    EXPECT_EQ(d.card.frame.x, (a.main_viewport.root_layer()->frame.width - d.card.frame.width) / 2);

    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "Yes" : "No");
        if (!d.card.visible.value) a.dispatch(id);
        d.card.apply_options({false, false, false, false, false, home.root + (abort ? "/second" : "/first"), ""});
        d.card.show_alert_box.checked.set(false);
        d.card.eject_box.checked.set(false);
        click(d.card.ok_button);
        ASSERT_TRUE(d.card.transferring());
        std::vector<std::string> asked;
        a.ask_abort = [&](const std::string& q) { return asked.push_back(q), abort; };
        questions.clear();
        a.catalog.modified = true;
        answer = kivapp::save_answer::cancel;
        backend.loop_script.push_back([] {
            if (kiv::message_view* box = kiv::shown_message_view()) box->on_button1();
        });
        EXPECT_FALSE(a.may_quit());
        backend.loop_script.clear();
        EXPECT_EQ(asked, std::vector<std::string>{"Do you want to abort the current process ?"});
        if (!abort) {
            EXPECT_TRUE(d.card.transferring());
            EXPECT_TRUE(questions.empty());
            ASSERT_TRUE(run_while([&] { return d.card.transferring(); }));
        } else {
            EXPECT_FALSE(d.card.transferring());
            EXPECT_EQ(questions.size(), 1u);  // the catalog question came next
        }
    }
    answer = kivapp::save_answer::dont_save;
    EXPECT_TRUE(a.quit());
    finish();
    kiv::set_mount_source(nullptr);
}

// A card already in the reader when the program starts counts as present: Transfer CARD is
// enabled at once and opens the dialog on it, though no dialog opened by itself. A mount without
// "DCIM" beside it changes nothing.
TEST_F(dialogs, a_card_in_the_reader_at_start_is_noticed) {
    kiv::fake_mount_source mounts;
    const std::string stick = home.root + "/stick", card = home.root + "/card";
    write_text(stick + "/notes.txt", "no photos");
    write_text(card + "/DCIM/100CANON/IMG_0001.JPG", "not decoded here");
    mounts.add(kiv::mount_info{stick, "STICK", true, true});
    mounts.add(kiv::mount_info{card, "EOS_DIGITAL", true, true});
    kiv::set_mount_source(&mounts);
    auto& a = open();
    kivapp::app_dialogs& d = *a.dialogs;
    int id = 35;
    EXPECT_TRUE(a.command_enabled(id)) << "a card is present";
    EXPECT_FALSE(d.is_built(d.card) && d.card.visible.value) << "nothing opens by itself";
    a.dispatch(id);
    ASSERT_TRUE(d.card.visible.value);
    EXPECT_EQ(d.card.card_path, card + "/DCIM");
    EXPECT_EQ(d.card.card_line.name.value, "EOS_DIGITAL (" + card + ")");
    EXPECT_FALSE(d.card.operate_button.disabled.value);
    d.card.on_cancel();
    // Taken out: greyed again.
    mounts.remove(card);
    EXPECT_FALSE(a.command_enabled(id));
    finish();
    kiv::set_mount_source(nullptr);
}

TEST_F(dialogs, ingest_and_card_choices_survive_a_restart) {
    auto& a = open();
    const kiv::ingest_options ingest{false, true, true, false, true, home.root + "/to", home.root + "/copy"};
    const kiv::ingest_options card{true, false, false, true, false, home.root + "/cards", ""};
    a.dialogs->built(a.dialogs->ingest).apply_options(ingest);
    a.dialogs->built(a.dialogs->card).apply_options(card);
    restart();
    // A run that never opens them keeps them as they were.
    auto& b = restart();
    kivapp::app_dialogs& d = *b.dialogs;
    for (const auto& [seen, wanted] : {std::pair{d.built(d.ingest).options(), ingest}, std::pair{d.built(d.card).options(), card}}) {
        EXPECT_EQ(seen.create_subfolder, wanted.create_subfolder);
        EXPECT_EQ(seen.make_second_copy, wanted.make_second_copy);
        EXPECT_EQ(seen.add_iptc, wanted.add_iptc);
        EXPECT_EQ(seen.index_for_search, wanted.index_for_search);
        EXPECT_EQ(seen.backup_index_for_search, wanted.backup_index_for_search);
        EXPECT_EQ(seen.folder, wanted.folder);
        EXPECT_EQ(seen.backup_folder, wanted.backup_folder);
    }
}

}  // namespace
