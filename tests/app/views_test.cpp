// The shell's views on the headless backend: opening paths by drops, the current stack and what
// the views, the status line and the menus show of it, outside changes in watched folders, the
// metadata display, the index commands and the slideshow window. Photos are small JPEGs the
// tests write themselves.
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <map>

#include "app/command_shortcuts.h"
#include "app/command_table.h"
#include "app/string_table.h"
#include "catalog/bd_volume_browser.h"
#include "catalog/catalog_lock.h"
#include "catalog/db_search.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/text.h"
#include "meta/reader.h"
#include "pix/image_cache.h"
#include "pix/picture.h"
#include "platform/hand_off.h"
#include "platform/mount_source.h"
#include "framework/job_dispatcher.h"
#include "pix/read_options.h"
#include "ui/shortcut.h"
#include "views/photo_loading.h"
#include "shell_fixture.h"
#include "tests/app/opened_paths.h"

namespace {
std::string tamor_test_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

namespace {

using namespace app_test;

class meta_environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(meta::init()); }
    void TearDown() override { meta::terminate(); }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new meta_environment);

void jpeg(const std::string& path, int w = 24, int h = 16) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    std::fill(p, p + std::int64_t{w} * h * 3, std::uint8_t(120));
    ASSERT_TRUE(pix::write_image(o, path)) << path;
}

class views_shell : public shell {
protected:
    void SetUp() override {
        shell::SetUp();
        kiv::set_image_processor_number_source([] { return 1.0; });
        hand_off = std::make_unique<kiv::glib_hand_off>();
        root = home.root + "/photos";
        fs::create_directories(root);
    }
    void TearDown() override {
        finish();
        shell::TearDown();
        hand_off.reset();
    }
    // Ends the application's requests and lets their workers hand over, then drops it.
    void finish() {
        if (!app) return;
        app->cancel_requests();
        pump_until([] { return kiv::thread_request::running_workers() == 0; });
        app.reset();
        drain_pictures();
    }
    // The picture loader's one worker serves what the views gave back, then a last request of
    // the test's own shows that nothing is left.
    void drain_pictures() {
        ASSERT_TRUE(pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }));
        const std::string sentinel = home.root + "/sentinel.jpg";
        jpeg(sentinel);
        bool arrived = false;
        struct flag {
            bool* b;
            void hit() { *b = true; }
        } f{&arrived};
        auto* r = kiv::read_options::create();
        r->delivered.add(kiv::funct<flag>(&f, &flag::hit));
        kiv::open_option d;
        d.url = kiv::path_to_url(sentinel);
        kiv::request_photo_picture(d, r);
        ASSERT_TRUE(pump_until([&] { return arrived; }));
    }
    kivapp::application& begin(bool auto_index = true) {
        auto& a = start();
        a.prefs.auto_index_to_database = auto_index;
        a.show_box_hook = [this](kiv::message_view& b) { boxes.push_back(&b); };
        a.ask_abort = [this](const std::string&) { return abort_answer; };
        return a;
    }
    // Delivers what the workers handed over, until `done` or a limit generous enough for the
    // sanitized build on a loaded two-core machine (indexing a burst of files takes a while there).
    bool pump_until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            hand_off->deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        return true;
    }
    void pump() {
        hand_off->deliver_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    // Handles the notices fired so far, once the scan of what they mean on the disk is back.
    void flush_notices() {
        app->flush_folder_notices();
        ASSERT_TRUE(pump_until([this] { return app->folder_notices_settled(); }));
    }
    bool requests_done() {
        return pump_until([this] { return app->requests.count() == 0; });
    }
    // Photos made in a folder under the test's photo root.
    std::vector<std::string> photos(const std::string& folder, const std::vector<std::string>& names) {
        const std::string dir = root + "/" + folder;
        fs::create_directories(dir);
        std::vector<std::string> paths;
        for (const std::string& n : names) {
            paths.push_back(dir + "/" + n);
            jpeg(paths.back());
        }
        return paths;
    }
    void open(std::vector<std::string> paths) {
        ASSERT_TRUE(app_test::open_and_land(*app, std::move(paths), [this](auto done) { return pump_until(done); }))
            << "the open did not land";
    }
    static std::vector<std::string> names_of(const kiv::stack_desc* s) {
        std::vector<std::string> out;
        if (s)
            for (const kiv::stack_item_desc* p : s->photos) out.push_back(p->name);
        std::sort(out.begin(), out.end());
        return out;
    }
    kiv::stack_desc* stack_named(const std::string& name) {
        for (kiv::stack_desc* s : app->catalog.stacks)
            if (s->name == name) return s;
        return nullptr;
    }
    std::vector<std::string> indexed() {
        std::vector<std::string> out;
        kiv::db_search db;
        if (!db.open(kiv::search_index_path)) return out;
        kiv::string_list urls;
        db.list_all(urls);
        for (const std::string& u : urls) out.push_back(kiv::url_to_path(u));
        std::sort(out.begin(), out.end());
        return out;
    }
    void select_only(int index) {
        kiv::stack_desc* s = app->catalog.current_stack;
        kiv::stack_item_desc* p = s->photos[std::size_t(index)];
        p->selected = true;
        s->select_only(p);
    }

    std::unique_ptr<kiv::glib_hand_off> hand_off;
    std::string root;
    std::vector<kiv::message_view*> boxes;
    bool abort_answer = false;
};

TEST_F(views_shell, first_start_and_switching_the_current_stack) {
    auto& a = begin();
    EXPECT_EQ(a.main_view.status.name.value, "No stack selected.");
    EXPECT_TRUE(greyed(162));  // no slideshow without a stack
    const auto trip = photos("Trip", {"a.jpg", "b.jpg"});
    photos("Home", {"c.jpg"});
    photos("Home/Sub", {"d.jpg"});
    open({root + "/Trip", root + "/Home"});
    kiv::stack_desc* home_stack = stack_named("Home");
    kiv::stack_desc* trip_stack = stack_named("Trip");
    ASSERT_TRUE(home_stack && trip_stack);
    EXPECT_EQ(a.current_stack(), home_stack);  // the last folder
    EXPECT_TRUE(home_stack->recursive);
    EXPECT_FALSE(trip_stack->recursive);
    EXPECT_EQ(names_of(home_stack), (std::vector<std::string>{"c.jpg", "d.jpg"}));
    for (kiv::image_list_view* v : std::initializer_list<kiv::image_list_view*>{
             &a.filmstrip_wnd, &a.main_view.grid, &a.main_view.compare, &a.main_view.flow})
        EXPECT_EQ(v->current_stack, home_stack);
    EXPECT_EQ(a.main_view.grid.item_count(), 2);
    EXPECT_EQ(a.filmstrip_wnd.item_count(), 2);
    EXPECT_EQ(a.main_view.status.name.value, "Home : 2 items");
    ASSERT_NE(a.left_wnd.selected_item(), nullptr);
    EXPECT_EQ(a.left_wnd.selected_item()->stack, home_stack);
    // Slideshow and "Browse..." work on the selected photos: greyed until one is selected.
    choose(kiv::cmd::deselect_all_photos);
    a.update_menu_states();
    EXPECT_TRUE(greyed(162));
    EXPECT_TRUE(greyed(95));

    a.catalog.set_current_stack(trip_stack);
    EXPECT_EQ(a.main_view.grid.current_stack, trip_stack);
    EXPECT_EQ(a.main_view.grid.item_count(), 2);
    select_only(1);
    a.update_menu_states();
    EXPECT_FALSE(greyed(162));
    EXPECT_FALSE(greyed(95));
    EXPECT_EQ(a.main_view.status.name.value, "Trip : 1 of 2 selected");
    EXPECT_EQ(a.selected_photos().size(), 1u);
    EXPECT_EQ(a.selected_photos()[0]->local_path(), trip[1]);

    // Grid, Compare and Flow: by menu, by key and by the mode buttons.
    choose(kiv::cmd::compare);
    EXPECT_EQ(a.main_view.current_view, &a.main_view.compare);
    EXPECT_TRUE(a.main_view.compare.visible.value);
    choose(kiv::cmd::microfilm);
    EXPECT_EQ(a.main_view.current_view, &a.main_view.flow);
    // Grid's "<G>" is Shift+G: "g" alone adds a geotag by values.
    backend.type_key(a.main_viewport, 'G', 'G', false, false, true);
    backend.deliver_posted();
    EXPECT_EQ(a.main_view.current_view, &a.main_view.grid) << "G";
    const kiv::rect c = a.main_view.compare_mode.local_to_window_rect({0, 0, 22, 21});
    backend.click(a.main_viewport, c.x + 10, c.y + 10);
    EXPECT_EQ(a.main_view.current_view, &a.main_view.compare);
    choose(kiv::cmd::grid);

    // A stack removed while current: nothing shown, the status line says so.
    a.catalog.remove_stack(trip_stack);
    EXPECT_EQ(a.current_stack(), nullptr);
    EXPECT_EQ(a.main_view.grid.current_stack, nullptr);
    EXPECT_EQ(a.main_view.grid.item_count(), 0);
    EXPECT_EQ(a.main_view.status.name.value, "No stack selected.");
    EXPECT_TRUE(greyed(162));
}

TEST_F(views_shell, photos_rejected_and_removed_leave_the_views) {
    auto& a = begin(false);
    photos("Set", {"a.jpg", "b.jpg", "c.jpg"});
    open({root + "/Set"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    select_only(0);
    kiv::open_option_list chosen;
    s->collect_selected(chosen);
    ASSERT_TRUE(s->reject_photos(chosen));
    EXPECT_EQ(s->photos.size(), 2u);
    EXPECT_EQ(a.main_view.grid.item_count(), 2);
    EXPECT_EQ(a.filmstrip_wnd.item_count(), 2);
    EXPECT_EQ(a.catalog.reject_stack.photos.size(), 1u);
    select_only(0);
    s->remove_selected(true);
    EXPECT_EQ(a.main_view.grid.item_count(), 1);
    EXPECT_EQ(a.main_view.status.name.value, "Set : 1 items");
    // Dropped on another folder's stack: the file moves there and leaves the views.
    fs::create_directories(root + "/Other");
    open({root + "/Other"});
    kiv::stack_desc* other = a.current_stack();
    a.catalog.set_current_stack(s);
    select_only(0);
    ASSERT_TRUE(a.left_wnd.drop_selection(s, other, true));
    // The file moves on the writer thread; the views follow once it has gone.
    EXPECT_TRUE(a.writes.settle(std::chrono::seconds(120)));
    EXPECT_EQ(other->photos.size(), 1u);
    EXPECT_EQ(a.main_view.grid.item_count(), 0);
    EXPECT_EQ(a.filmstrip_wnd.item_count(), 0);
    EXPECT_EQ(a.main_view.status.name.value, "Set : 0 items");
    // The reject stack current shows its photo.
    a.catalog.set_current_stack(&a.catalog.reject_stack);
    EXPECT_EQ(a.main_view.grid.item_count(), 1);
}

// Path lists dropped on the window: what stacks they make and what goes to the index. Paths are
// under the test's root; "file://" keeps its scheme. Each row is a test of its own: each starts
// the application, which takes minutes for all of them in the sanitized build on a busy machine.
struct dropped_paths {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> stacks;  // names of the stacks made, in catalog order
    std::string current;
    int photos_in_current;
};
const dropped_paths dropped_rows[] = {
    {"one_folder", {"One"}, {"One"}, "One", 1},
    {"empty_folder", {"Empty"}, {"Empty"}, "Empty", 0},
    {"two_folders_and_three_photos",
     {"One", "Odd", "Loose/x.jpg", "Loose/y.jpg", "Loose/z.jpg"},
     {"untitled stack", "Odd", "One"},
     "untitled stack",
     3},
    {"file_uri", {"file://One"}, {"One"}, "One", 1},
    {"odd_names",
     {"Odd/-dash.jpg", "Odd/with space.jpg", "Odd/quote'\"s.jpg", "Odd/été.jpg"},
     {"untitled stack"},
     "untitled stack",
     4},
    {"missing_path", {"nothing here"}, {}, "", 0},
    {"text_file", {"notes.txt"}, {"untitled stack"}, "untitled stack", 1},
};

class dropped_paths_make_stacks : public views_shell, public testing::WithParamInterface<dropped_paths> {};

TEST_P(dropped_paths_make_stacks, row) {
    const dropped_paths& r = GetParam();
    photos("One", {"a.jpg"});
    fs::create_directories(root + "/Empty");
    photos("Odd", {"-dash.jpg", "with space.jpg", "quote'\"s.jpg", "été.jpg"});
    std::ofstream(root + "/notes.txt") << "text";
    photos("Loose", {"x.jpg", "y.jpg", "z.jpg"});
    auto& a = begin(true);
    const int before = a.background_index_requests;
    std::string uris;
    for (const std::string& p : r.paths)
        uris += (p.rfind("file://", 0) == 0 ? "file://" + root + "/" + p.substr(7) : kiv::path_to_url(root + "/" + p)) +
                "\r\n";
    backend.drop(a.main_viewport, uris);
    ASSERT_TRUE(pump_until([&] { return app_test::opens_landed(a); })) << "the drop did not land";
    std::vector<std::string> made;
    for (const kiv::stack_desc* s : a.catalog.stacks)
        if (!s->is_reject_stack()) made.push_back(s->name);
    EXPECT_EQ(made, r.stacks);
    EXPECT_EQ(a.current_stack() ? a.current_stack()->name : "", r.current);
    if (a.current_stack()) {
        EXPECT_EQ(int(a.current_stack()->photos.size()), r.photos_in_current);
    }
    const bool any = a.current_stack() && !a.current_stack()->photos.empty();
    EXPECT_EQ(a.background_index_requests - before, any ? 1 : 0);
}
INSTANTIATE_TEST_SUITE_P(views_shell, dropped_paths_make_stacks, testing::ValuesIn(dropped_rows),
                         [](const testing::TestParamInfo<dropped_paths>& i) { return std::string(i.param.name); });

// A relative path is taken from the working folder.
TEST_F(views_shell, a_relative_path_opens_from_the_working_folder) {
    photos("One", {"a.jpg"});
    auto& a = begin(false);
    const fs::path here = fs::current_path();
    fs::current_path(root);
    open({"One"});
    fs::current_path(here);
    ASSERT_NE(a.current_stack(), nullptr);
    EXPECT_EQ(a.current_stack()->name, "One");
    EXPECT_EQ(a.background_index_requests, 0) << "auto_index_to_database off";
}

// A second window, whose catalog the first one holds, asks once it is up whether to open that
// catalog read-only. The folder on its command line opens into the catalog chosen, read-only or
// none, and the window shows it.
TEST_F(views_shell, the_command_lines_folder_opens_into_the_catalog_chosen_for_a_held_one) {
    const std::string file = kiv::default_catalog_path();
    photos("race", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"});
    for (const kivapp::held_answer choice : {kivapp::held_answer::read_only, kivapp::held_answer::cancel}) {
        const bool read_only = choice == kivapp::held_answer::read_only;
        SCOPED_TRACE(read_only ? "opened read-only" : "not opened");
        {
            kiv::catalog first;
            kiv::stack_desc* s = first.new_stack("first");
            s->kind = kiv::kind_album;
            s->path = "first";
            first.add_stack(s);
            ASSERT_TRUE(first.save(file)) << first.last_error;
        }
        kiv::catalog_lock first_window;
        ASSERT_EQ(first_window.take(file), kiv::catalog_lock::outcome::taken);
        auto& a = begin(false);
        a.ask_held_catalog = [&](const std::string&) { return choice; };
        // As the program hands over its command line, before the loop runs the start's question.
        kiv::fire_paths_opened({root + "/race"});
        a.report_startup();
        ASSERT_TRUE(pump_until([&] { return app_test::opens_landed(a); })) << "the open did not land";
        EXPECT_EQ(a.catalog_read_only(), read_only);
        std::vector<std::string> names;
        for (const kiv::stack_desc* s : a.catalog.stacks)
            if (!s->is_reject_stack()) names.push_back(s->name);
        std::sort(names.begin(), names.end());
        const std::vector<std::string> wanted = read_only ? std::vector<std::string>{"first", "race"}
                                                          : std::vector<std::string>{"race"};
        EXPECT_EQ(names, wanted);
        kiv::stack_desc* s = a.current_stack();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, "race");
        EXPECT_EQ(s->photos.size(), 6u);
        EXPECT_EQ(a.main_view.grid.current_stack, s);
        EXPECT_EQ(a.filmstrip_wnd.current_stack, s);
        EXPECT_NE(a.left_wnd.item_of(s), nullptr);
        EXPECT_EQ(a.main_view.grid.items().size(), 6u);
        finish();
        first_window.release();
        fs::remove(file);
    }
}

TEST_F(views_shell, folder_stacks_of_the_catalog_list_their_folders_at_start) {
    photos("Kept", {"a.jpg", "b.jpg"});
    {
        kiv::catalog c;
        kiv::stack_desc* s = c.new_stack("Kept");
        s->kind = kiv::kind_folder;
        s->path = root + "/Kept";
        c.add_stack(s);
        fs::create_directories(fs::path(kiv::default_catalog_path()).parent_path());
        ASSERT_TRUE(c.save(kiv::default_catalog_path()));
    }
    begin(false);
    kiv::stack_desc* kept = stack_named("Kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(names_of(kept), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(app->left_wnd.item_count(), 2);
}

// The catalog is read while the window is built: once up, the panel lists the file's stacks in
// its order, each with its own photos, and an album two stacks share fills both.
TEST_F(views_shell, the_catalogs_stacks_are_listed_in_its_order_at_start) {
    photos("Folder", {"f1.jpg", "f2.jpg"});
    const std::vector<std::string> names = {"Zeta", "Alpha", "Folder", "Mid", "Twin"};
    {
        kiv::catalog c;
        auto album = [&c](const std::string& name, const std::string& folder, int count) {
            kiv::stack_desc* s = c.new_stack(name);
            s->kind = kiv::kind_album;
            s->path = folder;
            kiv::open_option_list files;
            for (int i = 0; i < count; ++i)
                files.push_back(
                    kiv::open_option(kiv::path_to_url("/photos/" + folder + "/" + std::to_string(i) + ".jpg"), "", ""));
            s->add_photos(files, true);
            c.add_stack(s);
        };
        // Each added stack goes first: added from the last to the first.
        album("Twin", "shared", 250);
        album("Mid", "mid", 3);
        kiv::stack_desc* folder = c.new_stack("Folder");
        folder->kind = kiv::kind_folder;
        folder->path = root + "/Folder";
        c.add_stack(folder);
        album("Alpha", "alpha", 1);
        album("Zeta", "shared", 250);
        c.reject_stack.add_photos({kiv::open_option(kiv::path_to_url("/photos/bad.jpg"), "", "")}, true);
        fs::create_directories(fs::path(kiv::default_catalog_path()).parent_path());
        ASSERT_TRUE(c.save(kiv::default_catalog_path())) << c.last_error;
    }
    // Read while the window is built, and read before the toolkit started (as the program does).
    for (const bool early : {false, true}) {
        SCOPED_TRACE(early ? "read before the start" : "read during the start");
        app.reset();
        std::unique_ptr<kivapp::application::catalog_prefetch> prefetched;
        if (early) {
            prefetched = kivapp::application::prefetch_catalog(folders, true);
            ASSERT_NE(prefetched, nullptr);
            ASSERT_NE(prefetched->reading, nullptr);
        }
        auto& a = start(true, std::move(prefetched));
        a.prefs.auto_index_to_database = false;
        EXPECT_EQ(a.prefetched_catalog, nullptr) << "taken over or let go";
        ASSERT_EQ(a.catalog.stacks.size(), names.size() + 1);
        ASSERT_EQ(a.left_wnd.item_count(), int(names.size()) + 1);
        const std::vector<std::size_t> counts = {250, 1, 2, 3, 250};
        for (std::size_t i = 0; i < names.size(); ++i) {
            kiv::stack_item* item = a.left_wnd.item_at(int(i));
            ASSERT_NE(item, nullptr) << i;
            ASSERT_NE(item->stack, nullptr) << i;
            EXPECT_EQ(item->stack, a.catalog.stacks[i]) << i;
            EXPECT_EQ(item->stack->name, names[i]) << i;
            EXPECT_EQ(item->stack->photos.size(), counts[i]) << names[i];
        }
        EXPECT_EQ(a.left_wnd.item_at(int(names.size()))->stack, &a.catalog.reject_stack);
        EXPECT_EQ(names_of(&a.catalog.reject_stack), (std::vector<std::string>{"bad.jpg"}));
        EXPECT_EQ(names_of(stack_named("Folder")), (std::vector<std::string>{"f1.jpg", "f2.jpg"}));
        // The album two stacks share: the same photos in the same order, each stack its own entries.
        const kiv::stack_desc* zeta = stack_named("Zeta");
        const kiv::stack_desc* twin = stack_named("Twin");
        for (std::size_t i = 0; i < 250; ++i) {
            EXPECT_EQ(zeta->photos[i]->file.url, twin->photos[i]->file.url) << i;
            EXPECT_EQ(zeta->photos[i]->name, std::to_string(i) + ".jpg") << i;
            EXPECT_NE(zeta->photos[i], twin->photos[i]) << i;
        }
        EXPECT_FALSE(a.catalog.modified);
        for (const std::string& w : a.warnings) EXPECT_EQ(w.find("catalog"), std::string::npos) << w;
        // The start holds the catalog: another process could not take it.
        kiv::catalog_lock other;
        EXPECT_EQ(other.take(kiv::default_catalog_path()), kiv::catalog_lock::outcome::held_elsewhere);
    }
}

// A catalog read before the start for preferences that name another one by the time the start
// reads them: the start opens the one its preferences name, and lets the other go.
TEST_F(views_shell, a_catalog_read_before_the_start_gives_way_to_the_one_the_preferences_name) {
    const std::string early_file = folders.data + "/early.cat", named_file = folders.data + "/named.cat";
    for (const auto& [file, name] :
         {std::pair{early_file, std::string("Early")}, std::pair{named_file, std::string("Named")}}) {
        kiv::catalog c;
        kiv::stack_desc* s = c.new_stack(name);
        s->kind = kiv::kind_album;
        s->path = name;
        c.add_stack(s);
        fs::create_directories(folders.data);
        ASSERT_TRUE(c.save(file)) << c.last_error;
    }
    fs::create_directories(folders.config);
    const std::string preferences = folders.config + "/" + kivapp::preferences_file_name;
    kivapp::preference_values values = kivapp::default_preferences(folders);
    std::string error;
    values.catalog_default_file = early_file;
    ASSERT_TRUE(kivapp::save_preferences(preferences, values, error)) << error;
    auto prefetched = kivapp::application::prefetch_catalog(folders, true);
    ASSERT_NE(prefetched, nullptr);
    EXPECT_EQ(prefetched->wanted, early_file);
    values.catalog_default_file = named_file;
    ASSERT_TRUE(kivapp::save_preferences(preferences, values, error)) << error;

    auto& a = start(true, std::move(prefetched));
    EXPECT_EQ(a.prefetched_catalog, nullptr);
    EXPECT_EQ(a.catalog.file_path, named_file);
    ASSERT_EQ(a.catalog.stacks.size(), 2u);
    EXPECT_EQ(a.catalog.stacks[0]->name, "Named");
    EXPECT_EQ(a.left_wnd.item_at(0)->stack, a.catalog.stacks[0]);
    kiv::catalog_lock other;
    EXPECT_EQ(other.take(named_file), kiv::catalog_lock::outcome::held_elsewhere);
    EXPECT_EQ(other.take(early_file), kiv::catalog_lock::outcome::taken) << "the early one was let go";
}

TEST_F(views_shell, new_stacks_are_indexed_in_the_background) {
    begin(true);
    const auto p = photos("Idx", {"a.jpg", "b.jpg"});
    open({root + "/Idx"});
    ASSERT_TRUE(requests_done());
    EXPECT_EQ(indexed(), p);
}

TEST_F(views_shell, a_lone_catalog_opens_as_open_catalog_does) {
    auto& a = begin(false);
    // A catalog to open, saved by another application object earlier.
    const std::string other = home.root + "/other.cat";
    {
        kiv::catalog c;
        kiv::stack_desc* s = c.new_stack("Saved");
        s->kind = kiv::kind_album;
        c.add_stack(s);
        ASSERT_TRUE(c.save(other));
    }
    a.new_stack();
    ASSERT_TRUE(a.catalog.modified);
    answer = save_answer::cancel;
    open({other});
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(a.catalog.modified) << "Cancel keeps everything";
    EXPECT_EQ(stack_named("Saved"), nullptr);

    // The save fails: nothing is opened and the catalog stays modified.
    answer = save_answer::save;
    const std::string blocked = kiv::default_catalog_path();
    fs::create_directories(blocked);  // a folder where the catalog's file would go
    open({other});
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(a.catalog.modified);
    EXPECT_EQ(stack_named("Saved"), nullptr);
    fs::remove_all(blocked);

    answer = save_answer::dont_save;
    open({other});
    EXPECT_NE(stack_named("Saved"), nullptr);
    EXPECT_EQ(a.window_title(), "other.cat - TAMOR");
    ASSERT_FALSE(a.prefs.recent_catalogs.empty());
    EXPECT_EQ(a.prefs.recent_catalogs[0], other);

    // With a photo beside it, both are loose files of a new album.
    const auto p = photos("Cat", {"a.jpg"});
    open({other, p[0]});
    ASSERT_NE(a.current_stack(), nullptr);
    EXPECT_EQ(a.current_stack()->name, "untitled stack");
    EXPECT_EQ(a.current_stack()->photos.size(), 2u);
}

// Outside changes, handled as the shell reports them.
TEST_F(views_shell, outside_changes_in_watched_folders) {
    auto& a = begin(false);
    const auto trip = photos("Trip", {"a.jpg", "b.jpg"});
    photos("Trip/day", {"c.jpg"});
    const auto sibling = photos("Trip old", {"s.jpg"});
    open({root + "/Trip"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_TRUE(s && s->recursive);
    ASSERT_EQ(s->photos.size(), 3u);
    auto created = [&](const std::string& p) {
        std::string path = p;
        kiv::item_created.fire(path);
        flush_notices();
    };
    auto deleted = [&](const std::string& p) {
        std::string path = p;
        kiv::item_deleted.fire(path);
        flush_notices();
    };
    auto changed = [&](const std::string& p) {
        std::string path = p;
        kiv::folder_changed.fire(path);
        flush_notices();
    };
    const std::string fresh = root + "/Trip/new.jpg";
    jpeg(fresh);
    created(fresh);
    EXPECT_EQ(s->photos.size(), 4u);
    ASSERT_EQ(a.selected_photos().size(), 1u);
    EXPECT_EQ(a.selected_photos()[0]->local_path(), fresh);
    EXPECT_EQ(a.main_view.grid.item_count(), 4);

    std::ofstream(root + "/Trip/readme.txt") << "x";
    created(root + "/Trip/readme.txt");
    EXPECT_EQ(s->photos.size(), 4u);

    fs::remove(fresh);
    deleted(fresh);
    EXPECT_EQ(s->photos.size(), 3u);
    EXPECT_EQ(a.main_view.grid.item_count(), 3);

    // A file written again in its place (the same card downloaded twice) is reported deleted,
    // then created: it stays in its folder stack and in an album that holds it too.
    kiv::stack_desc* album = a.catalog.new_stack("picked");
    album->kind = kiv::kind_album;
    album->path = "picked";
    album->add_photos(kiv::open_option_list{s->photos[0]->file}, true);
    a.catalog.add_stack(album);
    a.catalog.set_current_stack(s);
    const std::string rewritten = s->photos[0]->local_path();
    {
        std::string path = rewritten;
        kiv::item_deleted.fire(path);
        kiv::item_created.fire(path);
        flush_notices();
    }
    EXPECT_TRUE(s->contains_path(rewritten));
    EXPECT_TRUE(album->contains_path(rewritten));
    EXPECT_EQ(s->photos.size(), 3u);

    // A rename reports the new name; the folder is listed again.
    fs::rename(trip[0], root + "/Trip/renamed.jpg");
    changed(root + "/Trip/renamed.jpg");
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"b.jpg", "c.jpg", "renamed.jpg"}));

    // A sibling whose name begins with the stack folder's name is none of its business.
    const std::string other = root + "/Trip old/t.jpg";
    jpeg(other);
    created(other);
    changed(root + "/Trip old");
    EXPECT_EQ(s->photos.size(), 3u);

    // A rejected photo stays out when its folder is listed again.
    select_only(0);
    kiv::open_option_list chosen;
    s->collect_selected(chosen);
    const std::string rejected = s->photos[0]->local_path();
    ASSERT_TRUE(s->reject_photos(chosen));
    changed(kiv::normalize_path(fs::path(rejected).parent_path().string()));
    EXPECT_FALSE(s->contains_path(rejected));
    EXPECT_TRUE(a.catalog.reject_stack.contains_path(rejected));
}

// Files that are no photos but bear photos' names arrive in a shown folder: the watch adds each,
// as it adds whatever arrives, and the shell reports each created and at once done with, which
// lists the folder again. A listing leaves such files out for their kind; those the watch added
// stay all the same while they are there, and go once they are gone.
TEST_F(views_shell, odd_files_the_watch_added_stay_when_their_folder_is_listed_again) {
    auto& a = begin(false);
    photos("Odd", {"a.jpg"});
    const std::string folder = root + "/Odd";
    open({folder});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    auto arrived = [&](const std::string& p) {
        std::string created = p, done = p;
        kiv::item_created.fire(created);
        kiv::folder_changed.fire(done);
        flush_notices();
    };
    auto socket_at = [](const std::string& p) {
        sockaddr_un address{};
        if (p.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::copy(p.begin(), p.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        return bound;
    };
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> odd = {
        {"b.JPG", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"f.jpg", socket_at},
        {"g.jpg", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
    };
    // Each arrival lists the folder again, with those that came before in it.
    for (const auto& [name, make] : odd) {
        const std::string p = folder + "/" + name;
        ASSERT_TRUE(make(p)) << p;
        arrived(p);
        EXPECT_TRUE(s->contains_path(p)) << name;
    }
    const std::string photo = folder + "/z.jpg";
    jpeg(photo);
    arrived(photo);
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"a.jpg", "b.JPG", "f.jpg", "g.jpg", "z.jpg"}));
    EXPECT_EQ(a.main_view.grid.item_count(), 5);

    for (const auto& [name, make] : odd) fs::remove(folder + "/" + name);
    std::string changed = folder;
    kiv::folder_changed.fire(changed);
    flush_notices();
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"a.jpg", "z.jpg"}));
    EXPECT_EQ(a.main_view.grid.item_count(), 2);
}

TEST_F(views_shell, a_burst_of_new_files_is_one_index_request) {
    auto& a = begin(false);
    photos("Burst", {"first.jpg"});
    open({root + "/Burst"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    const std::string source = root + "/Burst/first.jpg";
    // Enough files for a burst; each is indexed, which the sanitized build does slowly.
    const int burst = 250;
    for (int i = 0; i < burst; ++i) {
        std::string p = root + "/Burst/copy" + std::to_string(i) + ".jpg";
        fs::copy_file(source, p);
        kiv::item_created.fire(p);
    }
    flush_notices();
    EXPECT_EQ(s->photos.size(), std::size_t(burst + 1));
    EXPECT_EQ(a.background_index_requests, 1);
    EXPECT_EQ(a.main_view.grid.item_count(), burst + 1);
    ASSERT_TRUE(requests_done());
    EXPECT_EQ(indexed().size(), std::size_t(burst));
}

TEST_F(views_shell, album_photos_on_an_absent_volume_stay) {
    kiv::fake_mount_source mounts;
    const std::string card = home.root + "/card";
    fs::create_directories(card);
    jpeg(card + "/p.jpg");
    mounts.add({card, "CARD", true, true});
    kiv::set_mount_source(&mounts);
    auto& a = begin(false);
    const auto local = photos("Local", {"q.jpg"});
    open({card + "/p.jpg", local[0]});
    kiv::stack_desc* album = a.current_stack();
    ASSERT_TRUE(album && album->photos.size() == 2u);
    // The card goes away with its folder; the local photo is deleted.
    mounts.remove(card);
    fs::remove_all(card);
    fs::remove(local[0]);
    std::string folder = root + "/Local";
    kiv::folder_changed.fire(folder);
    flush_notices();
    EXPECT_EQ(album->photos.size(), 1u);
    EXPECT_TRUE(album->contains_path(card + "/p.jpg"));
    finish();
    kiv::set_mount_source(nullptr);
}

TEST_F(views_shell, a_copy_from_another_program_arrives_through_the_monitor) {
    auto& a = begin(false);
    photos("Watched", {"a.jpg"});
    open({root + "/Watched"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(a.notices(), nullptr);
    EXPECT_GE(a.notices()->watched_count(), 1);
    jpeg(root + "/Watched/new.jpg");
    EXPECT_TRUE(pump_until([&] { return s->photos.size() == 2u; }));
}

// The view commands and keys: highlight clipping on both thumbnail views, the quick preview of
// the current or first selected photo (Space too, but not behind a slideshow), the loupes' zoom
// (Ctrl with + and - too), and Empty Cache.
TEST_F(views_shell, view_commands_and_keys) {
    auto& a = begin(false);
    photos("Keys", {"a.jpg", "b.jpg"});
    open({root + "/Keys"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);

    EXPECT_FALSE(greyed(161));
    // The View menu's 22nd item carries the check mark of the flag, and keeps it through the
    // next menu opening.
    const kiv::menu_handle view = a.menu_of(3);
    EXPECT_FALSE(kiv::is_menu_item_checked(22, view));
    choose(161);
    EXPECT_TRUE(a.main_view.grid.show_clipping.value);
    EXPECT_TRUE(a.filmstrip_wnd.show_clipping.value);
    a.update_menu_states();
    EXPECT_TRUE(kiv::is_menu_item_checked(22, view));
    choose(161);
    EXPECT_FALSE(a.main_view.grid.show_clipping.value);
    EXPECT_FALSE(a.filmstrip_wnd.show_clipping.value);
    EXPECT_FALSE(kiv::is_menu_item_checked(22, view));

    auto key = [&](int code, bool ctrl) {
        kiv::keyboard_state& k = kiv::keyboard();
        k.key_code = std::uint16_t(code);
        k.ctrl = ctrl;
        k.source_viewport = &a.main_viewport;
        k.key_up.fire();
        k.ctrl = 0;
    };
    select_only(1);
    key(32, false);
    EXPECT_TRUE(a.filmstrip_wnd.zoom.is_open());
    EXPECT_EQ(a.filmstrip_wnd.zoom.photo, s->photos[1]);

    const float zoom = a.primary_loupe.zoom_factor.value;
    key(43, true);
    EXPECT_FLOAT_EQ(a.primary_loupe.zoom_factor.value, zoom * 2);
    EXPECT_FLOAT_EQ(a.secondary_loupe.zoom_factor.value, a.primary_loupe.zoom_factor.value);
    key(45, true);
    key(45, true);
    EXPECT_FLOAT_EQ(a.primary_loupe.zoom_factor.value, zoom / 2);
    // The menus wait while the quick preview is open.
    choose(172);
    EXPECT_FLOAT_EQ(a.primary_loupe.zoom_factor.value, zoom / 2);
    a.filmstrip_wnd.zoom.close();
    choose(172);
    EXPECT_FLOAT_EQ(a.primary_loupe.zoom_factor.value, 1.0f);

    const std::string cache = kiv::image_cache_root();
    ASSERT_EQ(cache.rfind(home.root + "/", 0), 0u) << cache;
    std::filesystem::create_directories(cache + "/some/folder");
    choose(14);
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(views_shell, metadata_display_follows_the_selection) {
    auto& a = begin(false);
    photos("Meta", {"a.jpg", "b.jpg", "c.jpg"});
    open({root + "/Meta"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    // The display follows a selection change once the interface thread is idle: the idle work
    // runs here without delivering any read's result.
    auto idle = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    select_only(0);
    idle();
    EXPECT_EQ(a.metadata_reads_started, 1);
    ASSERT_TRUE(pump_until([&] { return a.metadata_panel.photo != nullptr; }));
    EXPECT_EQ(a.metadata_panel.photo, s->photos[0]);

    s->select_all();
    idle();
    EXPECT_EQ(a.shown_photo(), nullptr);
    EXPECT_EQ(a.metadata_panel.photo, nullptr);

    // A, B, A, each read started: only the last read is delivered.
    int started = a.metadata_reads_started;
    select_only(0);
    idle();
    select_only(1);
    idle();
    select_only(0);
    idle();
    EXPECT_EQ(a.metadata_reads_started, started + 3);
    ASSERT_TRUE(pump_until([&] { return a.metadata_panel.photo != nullptr; }));
    ASSERT_TRUE(requests_done());
    EXPECT_EQ(a.metadata_panel.photo, s->photos[0]);

    EXPECT_EQ(a.histogram.photo, s->photos[0]) << "the histogram panel shows what was read";
    EXPECT_NE(a.histogram.photo_tags, nullptr);

    // Changes before the idle make one read, of the last photo.
    started = a.metadata_reads_started;
    select_only(1);
    select_only(2);
    idle();
    EXPECT_EQ(a.metadata_reads_started, started + 1);
    ASSERT_TRUE(pump_until([&] { return a.histogram.photo == s->photos[2]; }));

    // The panel's information switch off starts no read and empties the panel; the compare and
    // flow modes turn it off.
    kiv::pbool& on = a.histogram.metadata_switch.checked;
    on.set(false);
    EXPECT_EQ(a.histogram.photo, nullptr);
    const int now = a.metadata_reads_started;
    select_only(2);
    idle();
    EXPECT_EQ(a.metadata_reads_started, now);
    on.set(true);
    EXPECT_EQ(a.metadata_reads_started, now + 1) << "switched on, the selected photo is read";
    ASSERT_TRUE(pump_until([&] { return a.histogram.photo == s->photos[2]; }));
    choose(kiv::cmd::compare);
    EXPECT_FALSE(on.value);
    on.set(true);
    choose(kiv::cmd::microfilm);
    EXPECT_FALSE(on.value);
    // Back in the grid, what the modes switched off is on again; what the user switched off stays off.
    choose(kiv::cmd::grid);
    EXPECT_TRUE(on.value);
    choose(kiv::cmd::microfilm);
    on.set(true);
    on.set(false);
    choose(kiv::cmd::grid);
    EXPECT_FALSE(on.value);
}

TEST_F(views_shell, every_view_follows_a_selection_change_once_whoever_makes_it) {
    auto& a = begin(false);
    photos("Steps", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    open({root + "/Steps"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 5u);
    select_only(0);
    a.on_view_selection_changed();
    auto follows = [](kiv::thumbnail_view& v) {
        std::string stale;
        for (kiv::thumbnail_item* item : v.items())
            if (item->photo && item->selected.value != item->photo->selected) stale += item->photo->name + " ";
        return stale;
    };
    kiv::grid_view& grid = a.main_view.grid;
    kiv::filmstrip_view& film = a.filmstrip_wnd;
    struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"Right in the grid", [&] { grid.select_right(); }},
        {"Right in the filmstrip", [&] { film.select_right(); }},
        {"Left in the grid", [&] { grid.select_left(); }},
        {"select all in the grid", [&] { grid.select_all(); }},
        {"select none in the filmstrip", [&] { film.select_none(); }},
        {"the stack alone, as a command does", [&] { s->select_only(s->photos[3]); }},
        {"the stack's step alone", [&] { s->select_next(); }},
        {"the Right command", [&] { choose(71); }},
        {"the Left command", [&] { choose(70); }},
    };
    auto fresh_count = [s] {
        int n = 0;
        for (const kiv::stack_item_desc* p : s->photos) n += p->selected ? 1 : 0;
        return n;
    };
    auto check = [&](const char* name, const std::function<void()>& change) {
        SCOPED_TRACE(name);
        const int before = a.selection_passes();
        change();
        EXPECT_EQ(a.selection_passes() - before, 1);
        EXPECT_EQ(follows(grid), "");
        EXPECT_EQ(follows(film), "");
        EXPECT_FALSE(grid.changing_selection || film.changing_selection || a.main_view.flow.changing_selection);
        EXPECT_EQ(s->kept_count_selected(), fresh_count());
    };
    for (auto& c : cases) check(c.name, c.change);
    // The flow view's steps write the flags past the stack's operations and list what they
    // flipped.
    choose(kiv::cmd::microfilm);
    ASSERT_TRUE(a.main_view.flow_mode.checked.value);
    kiv::flow_view& flow = a.main_view.flow;
    ASSERT_EQ(flow.count(), 5);
    select_only(3);
    a.on_view_selection_changed();
    flow.show_selected_photo();
    ASSERT_EQ(flow.current_index.value, 3);
    check("Left in the flow view", [&] { flow.show_previous(); });
    check("Right in the flow view", [&] { flow.show_next(); });
    check("to the last in the flow view", [&] { flow.go_to(4); });
    check("Right at the end of the flow view", [&] { flow.show_next(); });
    EXPECT_EQ(flow.current_index.value, 0);
    EXPECT_TRUE(s->photos[0]->selected);
    choose(kiv::cmd::grid);

    // A view's step brings up only its items whose photos it flipped (the other views their
    // items on screen as well); a flag written with no word to the views reaches every item
    // once the steps stop, not at each idle moment between held-key steps.
    auto idle = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    // Whatever the idle turns cost a busy machine, the steps' wait does not run out in them.
    a.steps_settle_ms = 600000;
    grid.select_all();
    idle();
    a.run_settled_pass();
    s->photos[4]->selected = false;
    grid.select_left();
    EXPECT_FALSE(s->photos[3]->selected);
    EXPECT_EQ(follows(grid), "e.jpg ");
    idle();
    EXPECT_EQ(follows(grid), "e.jpg ") << "the full pass waits for the steps to stop";
    ASSERT_TRUE(a.settled_pass_pending());
    grid.select_left();
    EXPECT_EQ(follows(grid), "e.jpg ");
    EXPECT_TRUE(a.settled_pass_pending()) << "a step puts the pass off, it is not lost";
    a.run_settled_pass();
    EXPECT_FALSE(a.settled_pass_pending());
    EXPECT_EQ(follows(grid), "");
    EXPECT_EQ(follows(film), "");

    // The Left and Right commands (the keys of the main window) step as a view's own step does.
    grid.select_all();
    idle();
    a.run_settled_pass();
    s->photos[4]->selected = false;
    choose(70);
    EXPECT_FALSE(s->photos[3]->selected);
    EXPECT_EQ(follows(grid), "e.jpg ");
    EXPECT_EQ(follows(film), "e.jpg ");
    EXPECT_TRUE(a.settled_pass_pending());
    choose(71);
    EXPECT_FALSE(s->photos[0]->selected);
    EXPECT_TRUE(s->photos[1]->selected);
    EXPECT_EQ(follows(grid), "e.jpg ");
    a.run_settled_pass();
    EXPECT_EQ(follows(grid), "");
    EXPECT_EQ(follows(film), "");
}

// The Right command onto the photo the filmstrip shows cut by its end, or onto the next one past
// it: the strip scrolls, and composes its content once, with its items as the step left them,
// rather than drawing them in place first and again at their new places. The screen shows what
// the window holds.
TEST_F(views_shell, a_step_that_scrolls_the_strip_composes_its_content_once) {
    auto& a = begin(false);
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.push_back("p" + std::to_string(10 + i) + ".jpg");
    photos("Strip", names);
    open({root + "/Strip"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), names.size());
    choose(kiv::cmd::grid);
    kiv::filmstrip_view& film = a.filmstrip_wnd;
    ASSERT_TRUE(film.visible.value);
    kiv::layer& content = film.scroll.content;
    int composed = 0;
    struct spy {
        int* n;
        void hit() { ++*n; }
    } counter{&composed};
    content.drawn.add(kiv::funct<spy>(&counter, &spy::hit));
    // The strip's window pixels as presented.
    auto strip_on_screen = [&] {
        const kiv::rect r = film.window_rect();
        std::vector<kiv::colour> out;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) out.push_back(backend.screen_pixel(a.main_viewport, x, y));
        return out;
    };
    auto same = [](const std::vector<kiv::colour>& p, const std::vector<kiv::colour>& q) {
        return p.size() == q.size() && std::equal(p.begin(), p.end(), q.begin(), [](kiv::colour c, kiv::colour d) {
                   return c.r == d.r && c.g == d.g && c.b == d.b;
               });
    };
    // The photo cut by the strip's end with the strip at its start, and the one after it.
    film.scroll_to_photo(s->photos[0]);
    const kiv::rect sight = content.bounds;
    int cut = -1;
    for (kiv::thumbnail_item* item : film.items()) {
        const kiv::rect f = item->frame;
        if (cut < 0 && f.x <= sight.right() && f.right() > sight.right()) cut = s->index_of(item->photo);
    }
    ASSERT_GT(cut, 0) << "the strip shows a photo cut by its end";
    ASSERT_LT(cut + 1, int(names.size()));
    for (const int to : {cut, cut + 1}) {
        SCOPED_TRACE(to);
        select_only(to - 1);
        a.on_view_selection_changed();
        film.scroll_to_photo(s->photos[0]);
        ASSERT_TRUE(pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }));
        pump();
        const float before = film.scroll.horizontal_bar.value.value;
        composed = 0;
        choose(71);
        ASSERT_TRUE(s->photos[std::size_t(to)]->selected);
        EXPECT_NE(film.scroll.horizontal_bar.value.value, before) << "the strip scrolled";
        EXPECT_EQ(composed, 1);
        kiv::thumbnail_item* item = film.item_of(s->photos[std::size_t(to)]);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->selected.value);
        EXPECT_TRUE(item->frame.x >= content.bounds.x && item->frame.right() <= content.bounds.right())
            << "the photo whole in the strip";
        const std::vector<kiv::colour> shown = strip_on_screen();
        a.main_viewport.root_layer()->present();
        EXPECT_TRUE(same(shown, strip_on_screen())) << "the strip on the screen as the window holds it";
    }
    content.drawn.remove(kiv::funct<spy>(&counter, &spy::hit));
}

TEST_F(views_shell, the_histogram_panels_marks_reach_the_views_and_the_undo_history) {
    auto& a = begin(false);
    photos("Marks", {"a.jpg", "b.jpg"});
    open({root + "/Marks"});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_NE(s, nullptr);
    const int hooked = a.histogram.rating_changed.count();
    EXPECT_GE(hooked, 1);
    EXPECT_GE(a.histogram.color_label_changed.count(), 1);
    EXPECT_GE(a.histogram.third_changed.count(), 1);
    select_only(1);
    ASSERT_TRUE(pump_until([&] { return a.histogram.photo == s->photos[1]; }));

    // The views hear of it: a grid spy stands for the four refreshed views.
    int heard = 0;
    struct spy {
        int* n;
        void hit() { ++*n; }
    } counter{&heard};
    a.histogram.rating_changed.add(kiv::funct<spy>(&counter, &spy::hit));
    const std::int8_t other = s->photos[0]->rating;
    a.histogram.rating.value.value = 4;
    a.histogram.rating.released.fire();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(s->photos[1]->rating, 4);
    EXPECT_EQ(s->photos[0]->rating, other) << "only the panel's photo";
    EXPECT_EQ(a.history().undo_name(), "Rating");
    a.histogram.rating_changed.remove(kiv::funct<spy>(&counter, &spy::hit));

    // Through the window's queue, as Edit > Undo asks: behind the rating's own write.
    a.undo();
    ASSERT_TRUE(pump_until([&] { return s->photos[1]->rating <= 0; }));

    // The shutdown takes the application's connections off the panel again.
    const int switch_hooks = a.histogram.metadata_switch.checked.after_change.count();
    a.shutdown();
    EXPECT_EQ(a.histogram.rating_changed.count(), hooked - 1);
    EXPECT_EQ(a.histogram.metadata_switch.checked.after_change.count(), switch_hooks - 1);
}

TEST_F(views_shell, a_new_current_stack_closes_the_zoom_and_the_flow_keeps_one_photo) {
    auto& a = begin(false);
    photos("One", {"a.jpg", "b.jpg", "c.jpg"});
    photos("Two", {"d.jpg"});
    open({root + "/One", root + "/Two"});
    kiv::stack_desc* one = stack_named("One");
    kiv::stack_desc* two = stack_named("Two");
    ASSERT_TRUE(one && two);
    ASSERT_EQ(a.current_stack(), two);

    kiv::grid_view& grid = a.main_view.grid;
    grid.show_zoom_item(two->photos[0]);
    ASSERT_TRUE(grid.zoom.is_open());
    a.catalog.set_current_stack(one);
    EXPECT_FALSE(grid.zoom.is_open());
    EXPECT_EQ(grid.zoom.photo, nullptr);

    // In the flow mode a stack comes back with its first selected photo alone selected.
    a.catalog.set_current_stack(two);
    choose(kiv::cmd::microfilm);
    one->photos[1]->selected = one->photos[2]->selected = true;
    a.catalog.set_current_stack(one);
    EXPECT_EQ(a.selected_photos(), (std::vector<kiv::stack_item_desc*>{one->photos[1]}));
    EXPECT_EQ(a.main_view.status.name.value, "One : 1 of 3 selected");

    // The grid keeps what the stack had selected.
    choose(kiv::cmd::grid);
    a.catalog.set_current_stack(two);
    one->photos[0]->selected = true;
    a.catalog.set_current_stack(one);
    EXPECT_EQ(a.selected_photos().size(), 2u);
}

TEST_F(views_shell, the_reject_stack_shows_its_text_and_catalog_files_keep_the_key) {
    auto shown = [this] {
        kiv::stack_item* item = app->left_wnd.item_of(&app->catalog.reject_stack);
        return std::pair{app->catalog.reject_stack.name, item ? item->name_label.name.value : "(no item)"};
    };
    auto stored = [](const std::string& path) {
        kiv::bd_volume_browser b;
        kiv::stack_row_list rows;
        std::string name = "(none)";
        if (b.open(path) && b.read_stacks(rows))
            for (const kiv::stack_row& r : rows)
                if (r.kind == kiv::kind_reject) name = r.name;
        b.close();
        return name;
    };
    const auto reject = std::pair<std::string, std::string>{"Reject", "Reject"};
    auto& a = begin(false);
    EXPECT_EQ(shown(), reject) << "the catalog opened at start";

    save_path = home.root + "/made.cat";
    ASSERT_TRUE(a.new_catalog());
    EXPECT_EQ(shown(), reject) << "a new catalog";
    EXPECT_EQ(stored(save_path), "str_reject");

    // A file written with the key, and one written by hand with another name: both show the text.
    const std::string other = home.root + "/other.cat";
    {
        kiv::bd_volume_browser b;
        ASSERT_TRUE(b.open(other));
        ASSERT_TRUE(b.write_stack("Rejected by hand", "reject", kiv::kind_reject, 0, ""));
        b.close();
    }
    for (const std::string& path : {save_path, other}) {
        ASSERT_TRUE(a.open_catalog(path)) << path;
        EXPECT_EQ(shown(), reject) << path;
    }
    ASSERT_TRUE(a.catalog.save(other));
    EXPECT_EQ(stored(other), "str_reject");
    finish();

    // The user's overlays, read at start, rename the stack, a menu text and a shortcut.
    const std::string folder = folders.config;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/TAMOR_strings.xml") << "<?xml version=\"1.0\"?>\n<strings><str_reject name=\"Rebut\"/></strings>\n";
    std::ofstream(folder + "/TAMOR_commands.xml")
        << "<?xml version=\"1.0\"?>\n<commands><cmd_grid name=\"Mosaic\" shortcut=\"&lt;ctrl&gt;&lt;G&gt;\"/></commands>\n";
    begin(false);
    const auto overlaid = shown();
    const kiv::command_record* grid = kiv::find_command(152);
    const std::string grid_text = grid ? grid->menu_text : std::string(), grid_keys = grid ? grid->shortcut : std::string();
    finish();
    kiv::reset_ui_strings();
    kiv::reset_command_table();
    EXPECT_EQ(overlaid, (std::pair<std::string, std::string>{"Rebut", "Rebut"}));
    EXPECT_EQ(grid_text, "Mosaic");
    EXPECT_EQ(grid_keys, "<ctrl><G>");
}

// A search index damaged on disk (bytes overwritten, or cut short) is said once with its name
// and reason, moved aside whole, and made again from its folders behind the progress box; a
// search meanwhile never answers "did not match" from the damaged file.
TEST_F(views_shell, a_damaged_search_index_is_said_set_aside_and_made_again) {
    struct row {
        const char* what;
        std::function<void(const std::string&)> damage;
    } rows[] = {
        {"twelve bytes overwritten",
         [](const std::string& f) {
             std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(4096);
             out.write("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12);
         }},
        {"cut short", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
    };
    for (const row& r : rows) {
        auto& a = begin(false);
        const auto p = photos("Indexed", {"a.jpg", "b.jpg", "c.jpg"});
        open({root + "/Indexed"});
        choose(145);  // Index Photos from Stack
        ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
        ASSERT_EQ(indexed(), p);
        ASSERT_TRUE(a.save_catalog());
        finish();
        const std::string index = kiv::search_index_path;
        r.damage(index);
        const std::string damaged = tamor_test_read(index);
        errors.clear();
        boxes.clear();
        auto& b = begin(false);
        b.report_startup();
        ASSERT_EQ(errors.size(), 1u) << r.what;
        EXPECT_NE(errors[0].find("The search index \"" + index + "\" is damaged ("), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("moved aside to \"" + index + ".damaged\" and is made again from the 1 folder"),
                  std::string::npos) << errors[0];
        EXPECT_EQ(errors[0].find("***"), std::string::npos) << errors[0];
        EXPECT_EQ(tamor_test_read(index + ".damaged"), damaged) << "kept whole for whoever wants to look";
        ASSERT_FALSE(boxes.empty()) << errors[0];
        EXPECT_EQ(boxes[0], &b.indexing_box);
        ASSERT_TRUE(pump_until([&] { return !b.index_request_running(); }));
        EXPECT_EQ(indexed(), p) << r.what;
        // Said once: the check and a search afterwards find a sound index.
        EXPECT_TRUE(b.check_search_index());
        EXPECT_EQ(errors.size(), 1u);
        finish();
        fs::remove(index + ".damaged");
        fs::remove(index);
        fs::remove(kiv::default_catalog_path());
    }
}

TEST_F(views_shell, index_commands_with_the_progress_box) {
    auto& a = begin(false);
    const auto p = photos("Index", {"a.jpg", "b.jpg"});
    open({root + "/Index"});
    choose(145);  // Index Photos from Stack
    EXPECT_TRUE(a.index_request_running());
    choose(146);  // a second command meanwhile: the box, nothing started
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], &a.indexing_box);
    ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], &a.indexed_box);
    EXPECT_EQ(indexed(), p);

    a.ask_folder = [this] { return root + "/Index"; };
    choose(144);  // Unindex Photos from Folder
    ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
    EXPECT_EQ(boxes.back(), &a.unindexed_box);
    EXPECT_TRUE(indexed().empty());

    // Yes in the progress box cancels: no completion box.
    choose(143);
    const std::size_t shown = boxes.size();
    a.indexing_box.button1_pressed.fire();
    ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
    ASSERT_TRUE(requests_done());
    EXPECT_TRUE(boxes.size() == shown || boxes.back() == &a.indexed_box);

    // No current stack: the no-stack box.
    a.catalog.set_current_stack(nullptr);
    a.index_stack();
    EXPECT_EQ(boxes.back(), &a.no_stack_box);
}

// A folder chosen for Index Photos from Folder that is gone by the time it is listed: nothing is
// indexed and no box says it was.
TEST_F(views_shell, indexing_a_folder_gone_says_nothing) {
    auto& a = begin(false);
    a.ask_folder = [this] { return root + "/Gone"; };
    choose(143);  // Index Photos from Folder
    ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(indexed().empty());
}

TEST_F(views_shell, deleting_the_index_trashes_it_with_its_journals) {
    auto& a = begin(false);
    const auto p = photos("Del", {"a.jpg"});
    open({root + "/Del"});
    a.index_stack();
    ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
    const std::string index = kiv::search_index_path;
    ASSERT_TRUE(fs::exists(index));
    std::ofstream(index + "-journal") << "old";
    std::ofstream(index + "-wal") << "old";
    // While a transfer's progress box is open nothing is deleted: the index box says why.
    kiv::layer transfer_box;
    bool transferring = true;
    a.add_blocking_box(&transfer_box, [&] { return transferring; });
    choose(150);
    EXPECT_TRUE(fs::exists(index));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), &a.indexing_box);
    transferring = false;
    choose(150);
    for (const char* suffix : {"", "-journal", "-wal"}) EXPECT_FALSE(fs::exists(index + suffix)) << suffix;
    const std::string trash = home.root + "/data/Trash/files";
    EXPECT_TRUE(fs::exists(trash + "/TAMOR_search.idx"));
    EXPECT_TRUE(fs::exists(trash + "/TAMOR_search.idx-journal"));
    EXPECT_TRUE(fs::exists(trash + "/TAMOR_search.idx-wal"));
    // The next use makes a new index.
    a.index_stack();
    ASSERT_TRUE(pump_until([&] { return !a.index_request_running(); }));
    EXPECT_EQ(indexed(), p);
}

TEST_F(views_shell, quitting_while_a_new_stack_is_indexed) {
    auto& a = begin(true);
    photos("Many", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    // The index is held by another connection, so the request waits on it.
    kiv::db_search holder;
    ASSERT_TRUE(holder.open(kiv::search_index_path));
    ASSERT_TRUE(holder.begin_write());
    open({root + "/Many"});
    ASSERT_GT(a.requests.count(), 0);
    abort_answer = false;
    EXPECT_FALSE(a.quit());
    EXPECT_GT(a.requests.count(), 0) << "No keeps the request going";
    abort_answer = true;
    a.request_wait = std::chrono::seconds(120);
    answer = save_answer::dont_save;
    holder.rollback_write();
    holder.close();
    EXPECT_TRUE(a.quit());
    EXPECT_EQ(a.requests.count(), 0);
}

TEST_F(views_shell, slideshow_window) {
    auto& a = begin(false);
    choose(162);
    EXPECT_FALSE(a.slideshow_running()) << "no current stack";
    a.start_slideshow();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), &a.no_stack_box);

    photos("Show", {"a.jpg", "b.jpg"});
    open({root + "/Show"});
    // The menu's Slideshow shows the selected photos: nothing until one is selected.
    choose(kiv::cmd::deselect_all_photos);
    choose(162);
    EXPECT_FALSE(a.slideshow_running()) << "nothing selected";
    choose(kiv::cmd::select_all_photos);
    choose(162);
    ASSERT_TRUE(a.slideshow_running());
    EXPECT_FALSE(backend.window_shown(a.main_viewport));
    EXPECT_TRUE(backend.window_shown(a.slideshow_viewport));
    EXPECT_EQ(a.slideshow.player_bar.parent, &a.slideshow);
    // Space does nothing to the window.
    backend.key(a.slideshow_viewport, true, ' ', ' ');
    backend.key(a.slideshow_viewport, false, ' ', ' ');
    EXPECT_TRUE(a.slideshow_running());
    backend.key(a.slideshow_viewport, true, 27, 27);
    backend.key(a.slideshow_viewport, false, 27, 27);
    EXPECT_FALSE(a.slideshow_running());
    EXPECT_TRUE(backend.window_shown(a.main_viewport));
    EXPECT_EQ(a.main_viewport.width, 1024);

    // The player bar's close and the window manager's close end it too, never the program.
    a.start_slideshow();
    ASSERT_TRUE(a.slideshow_running());
    a.slideshow.player_bar.close.fire();
    EXPECT_FALSE(a.slideshow_running());
    a.start_slideshow();
    kiv::viewport* v = &a.slideshow_viewport;
    kiv::close_requested.fire(v);
    EXPECT_FALSE(a.slideshow_running());
    EXPECT_FALSE(a.shut_down());
}

// Every key the offline guide names does what the guide says: a key combination ("Shift+X", the
// keys of a <kbd> run joined by "+") is the shortcut of the command the guide gives it, or one of
// the keys the application handles itself (Space, Esc); and in the quick preview's row the first
// key opens the preview and every other key named there closes it.
TEST_F(views_shell, the_guide_names_only_keys_that_do_what_it_says) {
    std::ifstream in(std::string(TAMOR_RESOURCE_DIR) + "/help/index.html");
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty());
    // The key combinations of a piece of the page, in order.
    auto combos_of = [](const std::string& text) {
        std::vector<std::string> combos;
        const std::string open = "<kbd>", close = "</kbd>";
        for (std::size_t at = text.find(open); at != std::string::npos;) {
            std::string combo;
            std::size_t end = at;
            while (text.compare(end, open.size(), open) == 0) {
                const std::size_t stop = text.find(close, end);
                if (!combo.empty()) combo += "+";
                combo += text.substr(end + open.size(), stop - end - open.size());
                end = stop + close.size();
                if (text.compare(end, 1, "+") != 0 || text.compare(end + 1, open.size(), open) != 0) break;
                ++end;
            }
            combos.push_back(combo);
            at = text.find(open, end);
        }
        return combos;
    };
    // The shortcut of every command, as its menu item shows it.
    std::map<std::string, int> shortcuts;
    for (const kiv::command_record& row : kiv::command_table()) {
        if (row.shortcut.empty()) continue;
        const std::string suffix = kiv::read_shortcut(kiv::menu_shortcut_tokens(row.shortcut), row.id).suffix;
        if (suffix.size() < 2) continue;
        // With Ctrl or Alt a letter's case means nothing: the guide writes the key's capital.
        std::string combo = suffix.substr(1);
        if (combo.find("Ctrl+") != std::string::npos || combo.find("Alt+") != std::string::npos)
            combo.back() = char(std::toupper(static_cast<unsigned char>(combo.back())));
        shortcuts[combo] = row.id;
    }
    // What the guide says each key does: a command, or the application's own key handling (0).
    const std::map<std::string, int> said = {
        {"F6", 156}, {"F7", 157}, {"F8", 158}, {"Shift+G", 152}, {"Shift+C", 153}, {"Shift+F", 154},
        {"0", 104}, {"1", 105}, {"5", 109}, {"6", 119}, {"9", 122}, {"Shift+X", 101},
        {"Ctrl+[", 97}, {"Ctrl+]", 98}, {"Ctrl+Z", 39}, {"Space", 0}, {"Esc", 0},
        // "with Shift the next photo is selected afterwards": the rating commands that go on.
        {"Shift", 0},
    };
    for (const std::string& combo : combos_of(page)) {
        SCOPED_TRACE(combo);
        const auto it = said.find(combo);
        ASSERT_NE(it, said.end()) << "a key the guide names that this test does not know";
        if (it->second != 0) {
            ASSERT_EQ(shortcuts.count(combo), 1u) << "no command has this key";
            EXPECT_EQ(shortcuts[combo], it->second);
        }
    }
    for (int id : {113, 117}) EXPECT_EQ(shortcuts["Shift+" + std::to_string(id - 112)], id);

    // The quick preview's row, tried on the program.
    const std::size_t row_at = page.find("quick preview");
    ASSERT_NE(row_at, std::string::npos);
    const std::size_t row_start = page.rfind("<tr>", row_at), row_end = page.find("</tr>", row_at);
    const std::vector<std::string> keys = combos_of(page.substr(row_start, row_end - row_start));
    ASSERT_GE(keys.size(), 2u);
    auto& a = begin(false);
    photos("Preview", {"a.jpg", "b.jpg"});
    open({root + "/Preview"});
    choose(kiv::cmd::select_all_photos);
    const std::map<std::string, int> codes = {{"Space", 32}, {"Esc", 27}};
    auto press = [&](const std::string& key) {
        ASSERT_EQ(codes.count(key), 1u) << key;
        const int code = codes.at(key);
        backend.key(a.main_viewport, true, code, code);
        backend.key(a.main_viewport, false, code, code);
        backend.deliver_posted();
    };
    for (std::size_t i = 1; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        press(keys[0]);
        ASSERT_TRUE(a.filmstrip_wnd.zoom.is_open()) << keys[0] << " opens the quick preview";
        press(keys[i]);
        EXPECT_FALSE(a.filmstrip_wnd.zoom.is_open()) << keys[i] << " closes it";
    }
}

// The player bar's tooltips are the menu texts of the player's commands and the interface's
// "Close", so the user's overlays rename them as they rename the menus; so are the flow
// toolbar's, whose buttons are the same commands.
TEST_F(views_shell, the_player_bar_tooltips_follow_the_overlays) {
    struct row {
        bool overlays;
        std::vector<std::string> tips;  // previous, play, pause, next, close
    };
    const row rows[] = {
        {false, {"Previous", "Play", "Pause", "Next", "Close"}},
        {true, {"Pr\xC3\xA9" "c\xC3\xA9" "dente", "Lecture", "Arr\xC3\xAAt", "Suivante", "Fermer"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.overlays);
        empty_home();
        fs::create_directories(root);
        if (r.overlays) {
            fs::create_directories(folders.config);
            std::ofstream(folders.config + "/TAMOR_strings.xml")
                << "<?xml version=\"1.0\"?>\n<strings><str_close name=\"Fermer\"/></strings>\n";
            std::ofstream(folders.config + "/TAMOR_commands.xml")
                << "<?xml version=\"1.0\"?>\n<commands><cmd_previous name=\"" << r.tips[0]
                << "\"/><cmd_play name=\"Lecture\"/><cmd_pause name=\"" << r.tips[2]
                << "\"/><cmd_next name=\"Suivante\"/></commands>\n";
        }
        auto& a = begin(false);
        const kiv::flow_toolbar& flow_bar = a.main_view.flow_tools;
        EXPECT_EQ((std::vector<std::string>{flow_bar.previous.tooltip_text, flow_bar.play.tooltip_text,
                                            flow_bar.pause.tooltip_text, flow_bar.next.tooltip_text}),
                  std::vector<std::string>(r.tips.begin(), r.tips.begin() + 4));
        photos("Show", {"a.jpg"});
        open({root + "/Show"});
        choose(kiv::cmd::select_all_photos);
        choose(162);
        ASSERT_TRUE(a.slideshow_running());
        const kiv::player& bar = a.slideshow.player_bar;
        EXPECT_EQ((std::vector<std::string>{bar.previous_button.tooltip_text, bar.play_button.tooltip_text,
                                            bar.pause_button.tooltip_text, bar.next_button.tooltip_text,
                                            bar.close_button.tooltip_text}),
                  r.tips);
        finish();
        kiv::reset_ui_strings();
        kiv::reset_command_table();
    }
}

}  // namespace

namespace {

class loupe_shell : public views_shell {
protected:
    // Two photos in the current stack, their thumbnails loaded in the grid.
    void two_photos_shown() {
        begin(false);
        photos("Loupe", {"big.jpg", "wide.jpg"});
        open({root + "/Loupe"});
        ASSERT_NE(app->current_stack(), nullptr);
        ASSERT_TRUE(pump_until([this] {
            auto items = app->main_view.grid.items();
            return items.size() == 2 && items[0]->has_picture() && items[1]->has_picture() &&
                   !items[0]->request_pending() && !items[1]->request_pending();
        }));
        // The sizes the views recorded: 6000 x 4000 and 5000 x 4000.
        kiv::stack_desc* s = app->current_stack();
        s->photos[0]->width = 6000, s->photos[0]->height = 4000;
        s->photos[1]->width = 5000, s->photos[1]->height = 4000;
    }
    kiv::point centre_of(int item) {
        kiv::thumbnail_item* t = app->main_view.grid.items()[std::size_t(item)];
        const kiv::rect r = t->picture->local_to_window_rect({0, 0, t->picture->frame.width, t->picture->frame.height});
        return {r.x + r.width / 2, r.y + r.height / 2};
    }
    void move_to(kiv::point p) { backend.move_to(app->main_viewport, p.x, p.y); }
    static int requested(kiv::loupe& l) { return l.pending_load ? l.pending_load->requested_size : -1; }
    static std::string shown_text(kiv::loupe& l) { return l.message_text.visible.value ? l.message_text.name.value : ""; }
};

TEST_F(loupe_shell, first_start_places_the_loupes) {
    auto& a = begin(false);
    EXPECT_EQ(a.primary_loupe.frame, (rect{753, 300, 201, 201}));
    EXPECT_TRUE(a.primary_loupe.visible.value);
    EXPECT_TRUE(a.primary_loupe.focus_on_cursor.value);
    EXPECT_EQ(a.secondary_loupe.frame, (rect{70, 300, 201, 201}));
    EXPECT_FALSE(a.secondary_loupe.visible.value);
    EXPECT_FALSE(a.secondary_loupe.focus_on_cursor.value);
    EXPECT_EQ(a.secondary_loupe.name.value, "2");
    EXPECT_EQ(shown_text(a.primary_loupe), "To magnify, just move your mouse over a photo");
    EXPECT_EQ(shown_text(a.secondary_loupe), "To magnify, just move the loupe over a photo");
    choose(kiv::cmd::loupe);
    EXPECT_FALSE(a.primary_loupe.visible.value);
}

TEST_F(loupe_shell, the_pointer_feeds_the_loupe_at_the_size_the_photo_allows) {
    two_photos_shown();
    auto& a = *app;
    kiv::stack_desc* s = a.current_stack();
    move_to(centre_of(0));
    EXPECT_EQ(a.primary_loupe.current_photo, s->photos[0]);
    EXPECT_EQ(requested(a.primary_loupe), 2816) << "24,000,000 pixels";
    EXPECT_EQ(shown_text(a.primary_loupe), "Loading...");
    move_to(centre_of(1));
    EXPECT_EQ(a.primary_loupe.current_photo, s->photos[1]);
    EXPECT_EQ(requested(a.primary_loupe), 0) << "20,000,000 pixels";
    ASSERT_TRUE(pump_until([&] { return a.primary_loupe.source_picture.visible.value; }));
    EXPECT_EQ(a.primary_loupe.pending_load, nullptr);
    EXPECT_NE(a.primary_loupe.source_picture.pixels, nullptr);
    EXPECT_EQ(shown_text(a.primary_loupe), "");

    // With Shift only the secondary loupe follows the pointer.
    a.secondary_loupe.visible.set(true);
    a.secondary_loupe.focus_on_cursor.value = true;
    backend.set_modifiers(false, false, true);
    move_to(centre_of(0));
    backend.set_modifiers(false, false, false);
    EXPECT_EQ(a.secondary_loupe.current_photo, s->photos[0]);
    EXPECT_EQ(a.primary_loupe.current_photo, s->photos[1]);
}

TEST_F(loupe_shell, a_dragged_loupe_and_a_lone_loupe_whose_photo_moved_away) {
    two_photos_shown();
    auto& a = *app;
    kiv::stack_desc* s = a.current_stack();
    kiv::loupe& l = a.primary_loupe;
    l.focus_on_cursor.value = false;
    auto centre_loupe_on = [&](kiv::point p) {
        l.set_frame(rect{p.x - 100, p.y - 100, 201, 201}, false, false);
        l.moved.fire();
    };
    centre_loupe_on(centre_of(0));
    EXPECT_EQ(l.current_photo, s->photos[0]);
    EXPECT_EQ(shown_text(l), "Loading...");
    kiv::read_options* first = l.pending_load;
    centre_loupe_on(centre_of(1));
    EXPECT_EQ(l.current_photo, s->photos[1]);
    EXPECT_NE(l.pending_load, first) << "the first load is let go";
    ASSERT_TRUE(pump_until([&] { return l.source_picture.visible.value; }));
    EXPECT_EQ(l.current_photo, s->photos[1]);

    // The lone primary loupe in cursor mode: another photo under the pointer after the view
    // moved gives the help text back within the half second.
    l.focus_on_cursor.value = true;
    move_to(centre_of(0));
    ASSERT_EQ(l.current_photo, s->photos[0]);
    const kiv::point other = centre_of(1);
    kiv::mouse().x = other.x, kiv::mouse().y = other.y;  // the view scrolled under a still pointer
    for (int i = 0; i < 10; ++i) backend.tick();
    EXPECT_EQ(l.current_photo, nullptr);
    EXPECT_EQ(shown_text(l), "To magnify, just move your mouse over a photo");
}

// A photo above the loupe's pixel limit arrives reduced. The loupe still shows the place under
// the pointer: a white mark at the photo's centre and a black one near its top-left corner on a
// green ground, seen from the compare view (which keeps the photo's full size) and from the grid
// (which keeps the reduced one).
TEST_F(loupe_shell, a_reduced_picture_shows_the_place_under_the_pointer) {
    auto& a = begin(false);
    const std::string dir = root + "/Large";
    fs::create_directories(dir);
    {
        constexpr int w = 6000, h = 4000;
        pix::write_image_options o;
        std::uint8_t* px = o.bitmap.allocate(w, pix::format_rgb8, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = px + (std::int64_t{y} * w + x) * 3;
                const bool centre = std::abs(x - w / 2) < 150 && std::abs(y - h / 2) < 150;
                const bool corner = x >= 150 && x < 450 && y >= 150 && y < 450;
                const std::uint8_t grey = centre ? 240 : 15;
                p[0] = centre || corner ? grey : 40;
                p[1] = centre || corner ? grey : 160;
                p[2] = centre || corner ? grey : 40;
            }
        ASSERT_TRUE(pix::write_image(o, dir + "/large.jpg"));
    }
    open({dir});
    kiv::stack_desc* s = a.current_stack();
    ASSERT_TRUE(s && s->photos.size() == 1u);
    kiv::stack_item_desc* photo = s->photos[0];
    kiv::loupe& l = a.primary_loupe;

    // The window point over a place of the photo given as fractions of its width and height.
    auto over_photo = [](kiv::layer& picture, double fx, double fy) {
        const kiv::rect r = picture.local_to_window_rect({0, 0, picture.frame.width, picture.frame.height});
        return kiv::point{r.x + int(fx * r.width), r.y + int(fy * r.height)};
    };
    // What the loupe shows at its focus and in the middle of its magnified picture.
    auto shows = [&](int level, const char* where) {
        ASSERT_TRUE(pump_until([&] { return l.source_picture.visible.value && !l.pending_load; })) << where;
        EXPECT_EQ(l.pending_load, nullptr);
        const int w = l.source_picture.buffer_width, h = l.source_picture.buffer_height;
        EXPECT_LT(w, 6000) << "loaded reduced";
        ASSERT_TRUE(l.focus_x >= 0 && l.focus_y >= 0 && l.focus_x < w && l.focus_y < h)
            << where << ": " << l.focus_x << "," << l.focus_y << " outside " << w << "x" << h;
        const std::uint8_t* at = l.source_picture.pixel(l.focus_x, l.focus_y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], level, 20) << where << " channel " << c;
        kiv::layer& m = l.magnified_image;
        ASSERT_NE(m.pixels, nullptr);
        const std::uint8_t* mid = m.pixel(m.buffer_width / 2, m.buffer_height / 2);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(mid[c], level, 20) << where << " magnified, channel " << c;
    };

    select_only(0);
    choose(kiv::cmd::compare);
    ASSERT_TRUE(pump_until([&] {
        auto items = a.main_view.compare.items();
        return items.size() == 1u && items[0]->picture_layer.pixels && items[0]->picture_layer.frame.width > 0;
    }));
    kiv::layer& compared = a.main_view.compare.items()[0]->picture_layer;
    move_to(over_photo(compared, 0.5, 0.5));
    // The photo's size is read off the window's thread: the loupe loads once it has come back.
    ASSERT_TRUE(pump_until([&] { return l.current_photo == photo; }));
    EXPECT_EQ(requested(l), 2816);
    shows(240, "compare, centre");
    move_to(over_photo(compared, 0.05, 0.075));
    shows(15, "compare, corner");

    // The grid measures the photo afresh, off the window's thread, and keeps the reduced size;
    // the loupe loads once the size has come back.
    a.set_loupe_idle(&l);
    photo->width = photo->height = 0;
    choose(kiv::cmd::grid);
    ASSERT_TRUE(pump_until([&] {
        auto items = a.main_view.grid.items();
        return items.size() == 1u && items[0]->has_picture() && !items[0]->request_pending();
    }));
    kiv::layer& thumb = *a.main_view.grid.items()[0]->picture;
    move_to(over_photo(thumb, 0.05, 0.075));
    ASSERT_TRUE(pump_until([&] { return l.current_photo == photo; }));
    EXPECT_EQ(photo->width, 2816) << "the reduced size kept";
    shows(15, "grid, corner");
    move_to(over_photo(thumb, 0.5, 0.5));
    shows(240, "grid, centre");
}

}  // namespace

namespace {

TEST_F(views_shell, a_folder_that_cannot_be_watched_is_named_once_and_its_stack_loads) {
    auto& a = begin(false);
    photos("Blind", {"a.jpg"});
    photos("Seen", {"b.jpg"});
    a.watch_folder = [this](const std::string& f) { return f != root + "/Blind"; };
    testing::internal::CaptureStderr();
    open({root + "/Blind"});
    open({root + "/Seen"});
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(stack_named("Blind"), nullptr);
    EXPECT_EQ(stack_named("Blind")->photos.size(), 1u);
    const std::string expected = root + "/Blind are not followed";
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_EQ(said.find(expected), said.rfind(expected)) << "said once";
    EXPECT_NE(said.find("Synchronize Stack"), std::string::npos);
    EXPECT_EQ(a.unwatched_folders, (std::vector<std::string>{root + "/Blind"}));
}

TEST_F(views_shell, the_programs_own_move_reacts_once) {
    auto& a = begin(false);
    const auto from = photos("From", {"a.jpg", "b.jpg"});
    photos("To", {"c.jpg"});
    open({root + "/From"});
    open({root + "/To"});
    kiv::stack_desc* source = stack_named("From");
    kiv::stack_desc* target = stack_named("To");
    ASSERT_TRUE(source && target);
    // The move announces both folders itself; the monitor's own notices come later and are
    // recognised as the program's.
    ASSERT_TRUE(kiv::move_file_to_folder(from[0], root + "/To"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
    flush_notices();
    EXPECT_EQ(names_of(source), (std::vector<std::string>{"b.jpg"}));
    EXPECT_EQ(names_of(target), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(a.background_index_requests, 1);
    EXPECT_EQ(a.background_unindex_requests, 1);
}

}  // namespace

namespace {

TEST_F(views_shell, the_loupes_are_where_they_were_left) {
    {
        auto& a = begin(false);
        a.primary_loupe.set_frame(rect{500, 200, 240, 240}, false, false);
        a.primary_loupe.focus_on_cursor.value = false;
        a.secondary_loupe.visible.set(true);
        a.shutdown();
    }
    finish();
    auto& b = begin(false);
    EXPECT_EQ(b.primary_loupe.frame, (rect{500, 200, 240, 240}));
    EXPECT_FALSE(b.primary_loupe.focus_on_cursor.value);
    EXPECT_TRUE(b.secondary_loupe.visible.value);
    EXPECT_EQ(b.secondary_loupe.frame, (rect{70, 300, 201, 201}));
    EXPECT_EQ(b.secondary_loupe.message_text.name.value, "To magnify, just move the loupe over a photo");
}

}  // namespace
