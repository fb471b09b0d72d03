// Renames and moves of photo files on the real window, while another process holds the search
// index or the record folder's lock, or while the disk takes its time: the window keeps answering
// (its main loop is never held up past `answer_limit_ms`), and the command lands, or is told,
// once the other process lets go. The application on the GTK backend, on the private X server with
// openbox managing its windows, driven by XTest keys and clicks. Set TAMOR_SCREENSHOTS to a folder
// to keep the pictures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_table.h"
#include "app/dialogs.h"
#include "app/preferences.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "framework/event.h"
#include "framework/sanitizers.h"
#include "framework/swap_record.h"
#include "framework/text.h"
#include "framework/thread_request.h"
#include "pix/jpeg.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "tests/app/held_index.h"
#include "tests/app/held_photos.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/child_process.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/window_procedure.h"
#include "views/compare_view.h"
#include "views/flow_view.h"
#include "views/slideshow_view.h"
#include "views/stack_item.h"

#include "tests/app/gtk/window_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace gtk_test;
using namespace app_window_test;
using app_test::held_index;

// The longest the window's main loop may go without turning while a command waits for another
// process or a disk: a key pressed then is answered within it. While a command lands its finish
// redraws the views, whose time grows with the machine's load: a tenfold margin there still
// tells any wait for the other process (which holds for as long as the test lets it) or the disk
// (a second for each sync). The sanitized build runs the drawing several times slower.
constexpr double sanitized_factor = kiv::address_sanitized ? 4 : 1;
constexpr double answer_limit_ms = 100 * sanitized_factor;
constexpr double landing_limit_ms = 1000 * sanitized_factor;

// How long a thread has waited for a processor while ready to run, in microseconds, from the
// kernel's scheduler statistics; 0 where the kernel keeps none.
gint64 schedstat_wait_us(const char* file) {
    std::FILE* f = std::fopen(file, "r");
    if (!f) return 0;
    unsigned long long ran = 0, waited = 0;
    const int read = std::fscanf(f, "%llu %llu", &ran, &waited);
    std::fclose(f);
    return read == 2 ? gint64(waited / 1000) : 0;
}

// The same for the calling thread and the test's X server together: the window's thread waits
// for the server's answers, and a server kept from a processor holds it up as surely as its own
// wait for one.
gint64 processor_wait_us() {
    gint64 waited = schedstat_wait_us("/proc/thread-self/schedstat");
    const pid_t server = x_server().pid();
    if (server > 0) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(server) + "/task", ec))
            waited += schedstat_wait_us((task.path() / "schedstat").c_str());
    }
    return waited;
}

// How long the main loop went without turning, at worst, from the construction on: a source due
// every 5 ms notes each gap between its runs. The gaps of `skip` (the test's own screenshots) do
// not count, nor the time within a gap that the window's thread or the X server waited, ready,
// for a processor: what a busy machine costs them is not the program holding its window up.
class answer_watch {
public:
    answer_watch()
        : last_(g_get_monotonic_time()), last_wait_(processor_wait_us()),
          source_(g_timeout_add(5, &answer_watch::beat, this)) {}
    ~answer_watch() { g_source_remove(source_); }
    answer_watch(const answer_watch&) = delete;
    answer_watch& operator=(const answer_watch&) = delete;

    double worst_ms() const { return double(std::max(worst_, gap(g_get_monotonic_time(), processor_wait_us()))) / 1000.0; }
    // The same without the gap under way now: only the gaps a later turn of the loop has ended.
    double ended_worst_ms() const { return double(worst_) / 1000.0; }
    // When the worst gap ended, in ms from the construction.
    double worst_at_ms() const { return double(worst_end_ - start_) / 1000.0; }
    void skip() {
        last_ = g_get_monotonic_time();
        last_wait_ = processor_wait_us();
    }

private:
    gint64 gap(gint64 now, gint64 wait) const { return std::max<gint64>(0, now - last_ - (wait - last_wait_)); }
    static gboolean beat(gpointer self) {
        auto* w = static_cast<answer_watch*>(self);
        const gint64 now = g_get_monotonic_time(), wait = processor_wait_us();
        if (w->gap(now, wait) > w->worst_) {
            w->worst_ = w->gap(now, wait);
            w->worst_end_ = now;
        }
        w->last_ = now;
        w->last_wait_ = wait;
        return G_SOURCE_CONTINUE;
    }
    gint64 start_ = g_get_monotonic_time();
    gint64 last_, last_wait_;
    gint64 worst_ = 0, worst_end_ = 0;
    guint source_;
};

class file_commands_answer : public window_fixture {
protected:
    // The metadata library is not started: these tests rename and move files, and read no marks.
    file_commands_answer() : window_fixture({.window_manager = true, .metadata = false, .shoot_boxes = true}) {}
    explicit file_commands_answer(const window_fixture_options& options) : window_fixture(options) {}
    // A shot's time is the test's, not the window's.
    void shot_taken() override {
        if (watch) watch->skip();
    }
    // Every photo of the current stack selected, by the key.
    void select_all(kiv::stack_desc* s) {
        key(XK_a, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return std::size_t(s->count_selected()) == s->photos.size(); }));
    }
    // The Batch Renaming dialog asked to replace `find` by `replace` in the selected photos' names;
    // the window's answers are watched from the click on OK on (the dialog's first showing
    // builds it).
    void batch_rename(const std::string& find, const std::string& replace) {
        rename_selected(find, replace, [&] {
            settle();
            watch = std::make_unique<answer_watch>();
        });
    }
    // Every photo of `s` shown in the grid with its picture laid out (and its name box, when
    // `with_names`), however long a slow disk takes.
    bool thumbnails_shown(const kiv::stack_desc* s, bool with_names = false) {
        return pump_until(
            [&] {
                const auto items = app->main_view.grid.items();
                return items.size() == s->photos.size() &&
                       std::all_of(items.begin(), items.end(), [&](kiv::thumbnail_item* i) {
                           return i->has_picture() && i->picture->window_rect().width > 8 &&
                                  (!with_names || i->controls.name_box);
                       });
            },
            120000);
    }
    // The undo key, and the wait until every write it made has ended.
    void undo_and_settle() {
        key(XK_z, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the undo did not end";
    }
    static std::vector<std::string> entry_names(const kiv::stack_desc* s) {
        std::vector<std::string> names;
        for (const kiv::stack_item_desc* e : s->photos) names.push_back(e->name);
        std::sort(names.begin(), names.end());
        return names;
    }
    void check_answered(const char* what, double limit_ms) {
        const double worst = watch ? watch->worst_ms() : 0;
        std::printf("  %s: the window's loop went at most %.0f ms without turning (%.0f ms in)\n", what, worst,
                    watch ? watch->worst_at_ms() : 0.0);
        EXPECT_LT(worst, limit_ms) << what << ": the window gave no answer for " << worst << " ms";
    }

    std::unique_ptr<answer_watch> watch;
};

// The file names the search index holds photos under, sorted.
std::vector<std::string> indexed_names(const std::string& index) {
    kiv::db_search db;
    std::vector<std::string> names;
    if (!db.open(index)) return {"(no index)"};
    db.execute("SELECT url FROM urls_table;", {}, [&](int n, const char* const* texts) {
        if (n > 0 && texts[0]) names.push_back(fs::path(texts[0]).filename().string());
    });
    std::sort(names.begin(), names.end());
    return names;
}

// A photo's one colour, red, green and blue.
using photo_colour = std::array<int, 3>;
constexpr photo_colour photo_blue{40, 120, 200};

std::string small_photo(const std::string& path, const photo_colour& colour = photo_blue) {
    pix::write_image_options w;
    std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
    for (int i = 0; i < 64; ++i) {
        pixels[4 * i] = std::uint8_t(colour[0]);
        pixels[4 * i + 1] = std::uint8_t(colour[1]);
        pixels[4 * i + 2] = std::uint8_t(colour[2]);
        pixels[4 * i + 3] = 255;
    }
    EXPECT_TRUE(pix::write_jpeg(w, path));
    return path;
}

// Another program holds the search index while the person renames two photos (IMG to Trip, the
// Batch Renaming dialog's OK clicked) and takes the rename back (Ctrl+Z): the window answers
// throughout, the files and the window take both at once, and the index, which only follows the
// files, takes the names once the other program lets go.
TEST_F(file_commands_answer, a_batch_rename_and_its_undo_answer_while_another_program_holds_the_search_index) {
    stack_test::photo_folder dir, elsewhere;
    const std::vector<std::string> before = {"IMG_1.jpg", "IMG_2.jpg"}, after = {"Trip_1.jpg", "Trip_2.jpg"};
    for (const std::string& name : before) small_photo(dir.path(name));
    const std::string index = elsewhere.path("index.idx");
    {
        kiv::db_search made;
        ASSERT_TRUE(made.open(index));
    }
    stack_test::index_at with_index(index);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), before.size());
    // The folder's own indexing, in the background, has ended.
    ASSERT_TRUE(pump_until([&] { return app->requests.count() == 0 && indexed_names(index) == before; }, 60000))
        << testing::PrintToString(indexed_names(index));
    select_all(s);
    held_index other(index);
    ASSERT_TRUE(pump_until([&] { return other.holds(); }, 60000)) << "the index is not held";
    const std::size_t told_before = told.size();

    step = "index_held_rename";
    batch_rename("IMG", "Trip");
    EXPECT_TRUE(pump_until([&] { return dir.names() == after && entry_names(s) == after && !app->writes.busy(); },
                           120000))
        << testing::PrintToString(dir.names());
    EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 60000)) << "no box";
    if (told.size() > told_before) {
        EXPECT_EQ(told.back(), "2 photos were renamed.");
    }
    check_answered("the rename", landing_limit_ms);
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);

    step = "index_held_undo";
    watch = std::make_unique<answer_watch>();
    undo_and_settle();
    EXPECT_EQ(dir.names(), before);
    EXPECT_TRUE(pump_until([&] { return entry_names(s) == before; }, 10000)) << testing::PrintToString(entry_names(s));
    check_answered("the undo", landing_limit_ms);
    watch.reset();
    EXPECT_EQ(app->history().redo_name(), "Renaming");
    EXPECT_EQ(told.size(), told_before + 1) << told.back();
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);

    // Held all along: the index still holds the names it had, and takes the files' once let go.
    ASSERT_TRUE(other.holds());
    EXPECT_EQ(indexed_names(index), before);
    other.let_go();
    EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(120)));
    EXPECT_EQ(indexed_names(index), before);
    EXPECT_EQ(told.size(), told_before + 1) << told.back();
}

// Another process holds the record folder's lock, as while it notes a swap of its own, while the
// person renames two photos and takes the rename back: each waits its turn off the window, which
// answers throughout and keeps the names the files have until the other process lets go. Held
// past the wait's limit (made short here), the undo is refused and the box names the photos and
// the reason; the files keep their names and the undo stays to be asked again.
TEST_F(file_commands_answer, a_batch_rename_and_its_undo_answer_while_another_process_holds_the_record_lock) {
    stack_test::photo_folder dir;
    const std::vector<std::string> before = {"IMG_1.jpg", "IMG_2.jpg"}, after = {"Trip_1.jpg", "Trip_2.jpg"};
    for (const std::string& name : before) small_photo(dir.path(name));
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), before.size());
    select_all(s);
    const std::size_t told_before = told.size();
    {
        step = "lock_held_rename";
        app_test::held_photos other({});
        ASSERT_TRUE(other.holding());
        batch_rename("IMG", "Trip");
        // Answered: the keys that deselect the photos do, while the rename waits.
        key(XK_a, {XK_Control_L, XK_Shift_L});
        EXPECT_TRUE(pump_until([&] { return s->count_selected() == 0; }, 60000)) << "the window did not answer";
        ASSERT_TRUE(other.holding());
        EXPECT_TRUE(app->writes.busy());
        EXPECT_EQ(dir.names(), before) << "renamed while another process holds the lock";
        EXPECT_EQ(entry_names(s), before);
        check_answered("the rename waiting", answer_limit_ms);
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        other.let_go();
        EXPECT_TRUE(pump_until([&] { return dir.names() == after && entry_names(s) == after && !app->writes.busy(); },
                               120000))
            << testing::PrintToString(dir.names());
        EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 60000)) << "no box";
        if (told.size() > told_before) {
            EXPECT_EQ(told.back(), "2 photos were renamed.");
        }
    }
    {
        step = "lock_held_undo";
        app_test::held_photos other({});
        ASSERT_TRUE(other.holding());
        watch = std::make_unique<answer_watch>();
        key(XK_z, {XK_Control_L});
        key(XK_a, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return std::size_t(s->count_selected()) == s->photos.size(); }, 60000))
            << "the window did not answer";
        ASSERT_TRUE(other.holding());
        EXPECT_TRUE(app->writes.busy());
        EXPECT_EQ(dir.names(), after) << "undone while another process holds the lock";
        EXPECT_EQ(entry_names(s), after);
        check_answered("the undo waiting", answer_limit_ms);
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        other.let_go();
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the undo did not end";
        EXPECT_EQ(dir.names(), before);
        EXPECT_TRUE(pump_until([&] { return entry_names(s) == before; }, 10000))
            << testing::PrintToString(entry_names(s));
        EXPECT_EQ(app->history().redo_name(), "Renaming");
        EXPECT_EQ(told.size(), told_before + 1) << told.back();
        if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
    }
    {
        // Redone, then held past the limit: the undo is refused and told.
        key(XK_y, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && dir.names() == after; }, 120000))
            << testing::PrintToString(dir.names());
        step = "lock_held_past_limit";
        kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        app_test::held_photos other({});
        ASSERT_TRUE(other.holding());
        const std::size_t told_now = told.size();
        watch = std::make_unique<answer_watch>();
        key(XK_z, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return told.size() > told_now; }, 60000)) << "no box";
        if (told.size() > told_now) {
            const std::string& text = told.back();
            EXPECT_NE(text.find("Trip_1.jpg: "), std::string::npos) << text;
            EXPECT_NE(text.find("Trip_2.jpg: "), std::string::npos) << text;
        }
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
        check_answered("the undo refused", landing_limit_ms);
        watch.reset();
        other.let_go();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(dir.names(), after);
        EXPECT_EQ(entry_names(s), after);
        EXPECT_EQ(app->history().undo_name(), "Renaming") << "the refused undo left the undo list";
    }
}

// Save Catalog while another program holds the catalog file (the sqlite3 shell inside BEGIN
// EXCLUSIVE): the window answers while the save waits for it. Let go, the save lands; held past
// the save's wait, the failure is told and the catalog stays marked changed.
TEST_F(file_commands_answer, save_catalog_answers_while_another_program_holds_the_catalog) {
    stack_test::photo_folder dir;
    fs::create_directories(dir.path("trip"));
    small_photo(dir.path("trip/a.jpg"));
    ASSERT_NE(open_folder(dir.path("trip")), nullptr);
    ASSERT_TRUE(app->save_catalog());
    const std::string file = app->catalog.file_path;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    int save_catalog = 30;
    // The other program's transaction may count as a change to the file: writing over it is
    // what is asked for here.
    app->ask_overwrite_catalog = [](const std::string&) { return true; };
    app->show_error = [&](const std::string& m) { told.push_back(m); };
    for (const bool let_go : {true, false}) {
        SCOPED_TRACE(let_go ? "let go" : "held past the wait");
        step = let_go ? "held_save_lands" : "held_save_told";
        app->catalog.busy_timeout_ms = let_go ? 60000 : 1500;
        held_index other(file);
        ASSERT_TRUE(pump_until([&] { return other.holds(); }, 60000));
        app->catalog.modified = true;
        const std::size_t told_before = told.size();
        watch = std::make_unique<answer_watch>();
        app->dispatch(save_catalog);
        // The rows are taken (the mark cleared) and the file work waits for the other program.
        EXPECT_TRUE(pump_until([&] { return !app->catalog.modified; }, 60000));
        EXPECT_TRUE(app->catalog_save_pending());
        if (let_go) other.let_go();
        EXPECT_TRUE(pump_until([&] { return !app->catalog_save_pending(); }, 120000)) << "the save never ended";
        check_answered("Save Catalog held by another program", 100 * sanitized_factor);
        watch.reset();
        if (let_go) {
            EXPECT_FALSE(app->catalog.modified);
            EXPECT_EQ(told.size(), told_before) << told.back();
        } else {
            EXPECT_TRUE(app->catalog.modified) << "a failed save cleared the mark";
            EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 10000)) << "the failure was not told";
            if (told.size() > told_before) {
                EXPECT_NE(told.back().find("could not be saved"), std::string::npos) << told.back();
            }
        }
    }
    app->catalog.busy_timeout_ms = kiv::default_busy_timeout_ms;
    // What the first save wrote is read back whole.
    kiv::catalog again;
    EXPECT_EQ(again.open(file), kiv::catalog_open_result::opened) << again.last_error;
}

// Save Catalog finds the file changed by another program, and the person says to write over it
// while another program holds the file: the look at the file as it is now waits for that
// program off the window's thread, so the window answers throughout. Let go, the save lands over
// the other program's change; held past the save's wait, the failure is told, the catalog stays
// marked changed and the other program's change stays in the file.
TEST_F(file_commands_answer, writing_over_another_programs_change_answers_while_it_holds_the_catalog) {
    stack_test::photo_folder dir;
    fs::create_directories(dir.path("trip"));
    small_photo(dir.path("trip/a.jpg"));
    ASSERT_NE(open_folder(dir.path("trip")), nullptr);
    ASSERT_TRUE(app->save_catalog());
    const std::string file = app->catalog.file_path;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const auto has_tools_stack = [&] {
        kiv::catalog saved;
        EXPECT_EQ(saved.open(file), kiv::catalog_open_result::opened) << saved.last_error;
        return std::any_of(saved.stacks.begin(), saved.stacks.end(),
                           [](const kiv::stack_desc* s) { return s->name == "tool's"; });
    };
    int save_catalog = 30;
    app->show_error = [&](const std::string& m) { told.push_back(m); };
    // The yes comes while another program holds the file; the window is watched from then on.
    std::unique_ptr<held_index> other;
    int asked = 0;
    app->ask_overwrite_catalog = [&](const std::string&) {
        if (asked++ > 0) return false;
        other = std::make_unique<held_index>(file);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool held = other->holds();
        while (!held && std::chrono::steady_clock::now() < until) held = other->holds();
        EXPECT_TRUE(held) << "the other program never held the catalog";
        watch = std::make_unique<answer_watch>();
        return true;
    };
    for (const bool let_go : {true, false}) {
        SCOPED_TRACE(let_go ? "let go" : "held past the wait");
        step = let_go ? "held_write_over_lands" : "held_write_over_told";
        asked = 0;
        app->catalog.busy_timeout_ms = let_go ? 60000 : 1500;
        // A program that takes no lock (an SQLite tool) writes behind the window's back.
        {
            kiv::catalog tool;
            ASSERT_EQ(tool.open(file), kiv::catalog_open_result::opened) << tool.last_error;
            tool.add_stack(tool.new_stack("tool's"));
            ASSERT_TRUE(tool.save(file)) << tool.last_error;
        }
        app->catalog.modified = true;
        const std::size_t told_before = told.size();
        app->dispatch(save_catalog);
        EXPECT_TRUE(pump_until([&] { return asked > 0; }, 120000)) << "the change was not asked about";
        // The save asked again takes the rows (the mark cleared) and goes to the writer's thread.
        EXPECT_TRUE(pump_until([&] { return !app->catalog.modified; }, 120000));
        if (let_go && other) other->let_go();
        EXPECT_TRUE(pump_until([&] { return !app->catalog_save_pending(); }, 120000)) << "the save never ended";
        check_answered("writing over another program's change while it holds the catalog", 100 * sanitized_factor);
        watch.reset();
        EXPECT_EQ(asked, 1);
        if (let_go) {
            EXPECT_FALSE(app->catalog.modified);
            EXPECT_EQ(told.size(), told_before) << told.back();
            EXPECT_FALSE(has_tools_stack()) << "the save did not write over the other program's change";
        } else {
            EXPECT_TRUE(app->catalog.modified) << "a failed save cleared the mark";
            EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 10000)) << "the failure was not told";
            if (told.size() > told_before) {
                EXPECT_NE(told.back().find("could not be saved"), std::string::npos) << told.back();
            }
            other.reset();
            EXPECT_TRUE(has_tools_stack()) << "the other program's change was lost";
        }
        other.reset();
    }
    app->ask_overwrite_catalog = nullptr;
    app->catalog.busy_timeout_ms = kiv::default_busy_timeout_ms;
    app->catalog.modified = false;
}

#ifdef TAMOR_SLOW_DISK
// A folder of the local disk shown through the FUSE passthrough that holds every sync for a
// second, mounted for the object's life; with `share_ms`, a share far away instead, that holds
// every lookup, attribute read, access check and open that long and nothing else. A `read_only`
// one refuses every write, to every user, root too.
class slow_disk {
public:
    explicit slow_disk(const std::string& backing, const std::string& mount_point, int share_ms = 0,
                       bool read_only = false)
        : mount_(mount_point) {
        fs::create_directories(backing);
        fs::create_directories(mount_point);
        struct stat below {};
        ::stat(fs::path(mount_point).parent_path().c_str(), &below);
        tamor_test::program_start disk;
        disk.argv = {TAMOR_SLOW_DISK, "0", share_ms > 0 ? "0" : "1000", backing, mount_point, "-f"};
        if (read_only) disk.argv.insert(disk.argv.end(), {"-o", "ro"});
        if (share_ms > 0) disk.set = {{"LOOKUP_MS", std::to_string(share_ms)}};
        disk.err = "/dev/null";
        pid_ = tamor_test::start_program(disk);
        if (pid_ < 0) return;
        // Mounted once the mount point is a volume of its own.
        mounted_ = pump_until(
            [&] {
                struct stat now {};
                return ::stat(mount_point.c_str(), &now) == 0 && now.st_dev != below.st_dev;
            },
            30000);
    }
    ~slow_disk() {
        if (pid_ > 0) {
            tamor_test::program_start unmount;
            unmount.argv = {"fusermount3", "-u", mount_};
            unmount.err = "/dev/null";
            const pid_t u = tamor_test::start_program(unmount);
            if (u > 0) waitpid(u, nullptr, 0);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    slow_disk(const slow_disk&) = delete;
    slow_disk& operator=(const slow_disk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string mount_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

// Files dropped from one folder's stack onto another's (Move Files), each folder on a disk of its
// own that takes a second for every sync, and the move taken back: the window answers throughout
// while the files are copied, synced and removed, and the stacks follow once they have landed.
TEST_F(file_commands_answer, move_files_and_its_undo_answer_on_a_slow_disk) {
    stack_test::photo_folder dir;
    slow_disk from(dir.path("from_backing"), dir.path("from")), to(dir.path("to_backing"), dir.path("to"));
    if (!from.mounted() || !to.mounted()) GTEST_SKIP() << "no FUSE mount here";
    const std::vector<std::string> photos = {"a.jpg", "b.jpg"};
    for (const std::string& name : photos) small_photo(dir.path("from/" + name));
    kiv::stack_desc* target = open_folder(dir.path("to"));
    ASSERT_NE(target, nullptr);
    kiv::stack_desc* source = open_folder(dir.path("from"));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source, target);
    ASSERT_EQ(source->photos.size(), photos.size());
    select_all(source);
    const std::size_t told_before = told.size();
    auto names_in = [&](const char* folder) { return stack_test::photo_folder::list(dir.path(folder)); };

    step = "slow_move";
    watch = std::make_unique<answer_watch>();
    // The drop the panel makes when the selection is let go over the other stack.
    EXPECT_TRUE(app->left_wnd.drop_selection(source, target, true));
    key(XK_a, {XK_Control_L, XK_Shift_L});
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the move did not end";
    EXPECT_EQ(names_in("to"), photos);
    EXPECT_TRUE(names_in("from").empty()) << testing::PrintToString(names_in("from"));
    EXPECT_TRUE(pump_until([&] { return source->photos.empty() && entry_names(target) == photos; }, 10000));
    check_answered("Move Files", landing_limit_ms);
    EXPECT_EQ(app->history().undo_name(), "Move");
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);

    step = "slow_move_undo";
    watch = std::make_unique<answer_watch>();
    undo_and_settle();
    EXPECT_EQ(names_in("from"), photos);
    EXPECT_TRUE(names_in("to").empty()) << testing::PrintToString(names_in("to"));
    EXPECT_TRUE(pump_until([&] { return target->photos.empty() && entry_names(source) == photos; }, 10000));
    check_answered("the undo of Move Files", landing_limit_ms);
    watch.reset();
    EXPECT_EQ(app->history().redo_name(), "Move");
    EXPECT_EQ(told.size(), told_before) << told.back();
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
}

// Photos dropped from a folder of the local disk onto the stack of a folder on a share far away
// (Move Files), one of their names already taken there: whether the folder is there and which
// names are taken is asked of the share off the window, which answers throughout, shows the
// question of the taken name (answered Skip) and takes the other photo once its file has landed.
TEST_F(file_commands_answer, move_files_dropped_on_the_stack_of_a_folder_on_a_slow_share_answers) {
    stack_test::photo_folder dir;
    // Each name asked about on the window's thread would hold it up this long.
    const int lookup_ms = int(landing_limit_ms);
    slow_disk share(dir.path("share_backing"), dir.path("share"), lookup_ms);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    fs::create_directories(dir.path("local"));
    small_photo(dir.path("local/a.jpg"));
    small_photo(dir.path("local/b.jpg"));
    // Another photo of that name, kept by the share.
    small_photo(dir.path("share_backing/b.jpg"), photo_colour{220, 120, 200});
    kiv::stack_desc* target = open_folder(dir.path("share"));
    ASSERT_NE(target, nullptr);
    kiv::stack_desc* source = open_folder(dir.path("local"));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source, target);
    ASSERT_EQ(entry_names(source), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    select_all(source);
    // The start's own looks at the share (the stack's cover and folder) have ended.
    ASSERT_TRUE(pump_until([&] { return app->requests.count() == 0 && !app->writes.busy(); }, 120000));
    const std::size_t told_before = told.size();
    auto names_in = [&](const char* folder) { return stack_test::photo_folder::list(dir.path(folder)); };

    step = "share_drop";
    watch = std::make_unique<answer_watch>();
    // The drop the panel makes when the selection is let go over the share's stack.
    EXPECT_TRUE(app->left_wnd.drop_selection(source, target, true));
    key(XK_a, {XK_Control_L, XK_Shift_L});
    EXPECT_TRUE(pump_until([&] { return source->count_selected() == 0; }, 60000)) << "the window did not answer";
    EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 120000)) << "no question of the taken name";
    if (told.size() > told_before) {
        EXPECT_EQ(told[told_before], "An image with the name \"b\" already exist in \"share\".");
    }
    EXPECT_TRUE(pump_until(
        [&] {
            return !app->writes.busy() && entry_names(source) == std::vector<std::string>{"b.jpg"} &&
                   target->contains_path(dir.path("share/a.jpg"));
        },
        120000))
        << testing::PrintToString(entry_names(source));
    check_answered("Move Files onto a slow share", landing_limit_ms);
    watch.reset();
    EXPECT_EQ(names_in("local"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(names_in("share_backing"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(app->history().undo_name(), "Move");
    EXPECT_EQ(told.size(), told_before + 1) << told.back();
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
}

// Another program copies a photo into a watched folder of the local disk while an album holds
// photos on a share far away: whether the album's photos are still there is asked of the share
// off the window, which answers throughout (the copy landing redraws the views, which a loaded
// machine takes its time over); the folder's stack takes the copy and the album keeps its photos.
TEST_F(file_commands_answer, a_copy_into_a_watched_folder_keeps_the_window_answering_with_album_photos_on_a_slow_share) {
    stack_test::photo_folder dir;
    // Each photo asked about on the window's thread would hold it up this long.
    const int lookup_ms = int(landing_limit_ms);
    slow_disk share(dir.path("share_backing"), dir.path("share"), lookup_ms);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    kiv::open_option_list on_share;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        small_photo(dir.path(std::string("share_backing/") + name));
        on_share.emplace_back();
        on_share.back().url = kiv::path_to_url(dir.path(std::string("share/") + name));
    }
    fs::create_directories(dir.path("local"));
    small_photo(dir.path("local/x.jpg"));
    const std::string copy = small_photo(dir.path("y.jpg"));
    kiv::stack_desc* album = app->catalog.new_stack("picked");
    album->kind = kiv::kind_album;
    album->path = "picked";
    album->add_photos(on_share, true);
    app->catalog.add_stack(album);
    ASSERT_EQ(album->photos.size(), 2u);
    kiv::stack_desc* local = open_folder(dir.path("local"));
    ASSERT_NE(local, album);
    ASSERT_EQ(entry_names(local), std::vector<std::string>{"x.jpg"});
    ASSERT_TRUE(pump_until([&] { return app->folder_notices_settled() && app->requests.count() == 0; }, 120000));

    step = "share_album_copy";
    watch = std::make_unique<answer_watch>();
    tamor_test::program_start cp;
    cp.argv = {"cp", copy, dir.path("local")};
    const pid_t copying = tamor_test::start_program(cp);
    ASSERT_GT(copying, 0);
    // Answered while the copy's notices are handled.
    key(XK_a, {XK_Control_L});
    int status = 0;
    bool ended = false;
    EXPECT_TRUE(pump_until(
        [&] {
            if (!ended) ended = waitpid(copying, &status, WNOHANG) == copying;
            return ended && local->photos.size() == 2 && app->folder_notices_settled();
        },
        120000))
        << "the copy was not taken";
    if (!ended) waitpid(copying, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(entry_names(local), (std::vector<std::string>{"x.jpg", "y.jpg"}));
    EXPECT_EQ(album->photos.size(), 2u) << "the album's photos are on the share still";
    check_answered("a copy's notices with album photos on a slow share", landing_limit_ms);
    watch.reset();
    if (GdkPixbuf* shot = shoot(step + "_taken.png")) g_object_unref(shot);
}

// A rating key on the one photo of a folder on a share that takes 300 ms to answer each lookup:
// the window shows the stars at once and answers, whatever its panels read of the file (the
// histogram panel's refresh looks at the file's identity and date), and the panel shows the
// file's date once it has been read.
TEST_F(file_commands_answer, a_rating_key_answers_at_once_on_a_share_slow_to_answer) {
    stack_test::photo_folder dir;
    slow_disk share(dir.path("share_backing"), dir.path("share"), 300);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    small_photo(dir.path("share_backing/a.jpg"));
    kiv::stack_desc* s = open_folder(dir.path("share"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 1u);
    select_all(s);
    kiv::stack_item_desc* photo = s->photos.front();
    ASSERT_TRUE(pump_until([&] { return app->histogram.photo == photo; }, 60000)) << "the panel shows no photo";
    // Whatever the start left for later has ended before the key.
    ASSERT_TRUE(pump_until([&] { return !app->histogram.file_pending() && !app->writes.busy(); }, 60000));

    step = "share_key";
    watch = std::make_unique<answer_watch>();
    key(XK_3);
    EXPECT_TRUE(pump_until([&] { return photo->rating == 3 && app->histogram.rating.value.value == 3; }))
        << "the stars did not show";
    check_answered("a rating key on the share", 250 * sanitized_factor);
    watch.reset();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the rating was not written";
    EXPECT_TRUE(pump_until([&] { return !app->histogram.file_pending(); }, 60000));
    EXPECT_FALSE(app->histogram.date_text.name.value.empty()) << "the panel shows no date";
}

// A folder on a share that takes a second to answer each lookup, opened as a drop or the command
// line opens it: the window answers while the folder is looked at and listed, and the folder's
// stack then shows its photos, made current, with the landing's redraw alone holding the loop.
TEST_F(file_commands_answer, opening_a_folder_on_a_share_slow_to_answer_keeps_the_window_answering) {
    stack_test::photo_folder dir;
    slow_disk share(dir.path("share_backing"), dir.path("share"), int(landing_limit_ms));
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) small_photo(dir.path(std::string("share_backing/") + name));
    // Whatever the start left for later has ended before the open.
    ASSERT_TRUE(pump_until([&] { return app->folder_notices_settled() && app->requests.count() == 0; }, 60000));

    step = "share_open";
    watch = std::make_unique<answer_watch>();
    // The gaps the loop's turns ended before the landing's turn, noted as the landing adds the
    // stack: a beat of the watch may run in the same pass of the loop as the landing, after it,
    // and end the landing's own gap before the wait below returns.
    struct landing_note {
        const answer_watch* watch = nullptr;
        double waiting_ms = -1;
        void landing() {
            if (waiting_ms < 0) waiting_ms = watch->ended_worst_ms();
        }
    } note{watch.get()};
    const kiv::funct<landing_note> noting(&note, &landing_note::landing);
    app->catalog.stack_added.add(noting);
    std::vector<std::string> given = {dir.path("share")};
    app->open_paths(given);
    const auto opened = [&] {
        const kiv::stack_desc* s = app->catalog.current_stack;
        return s && s->path == dir.path("share") && s->photos.size() == 3;
    };
    EXPECT_TRUE(pump_until(opened, 120000)) << "the folder's stack was not made current with its photos";
    app->catalog.stack_added.remove(noting);
    const double waiting = note.waiting_ms;
    ASSERT_GE(waiting, 0) << "the landing added no stack";
    std::printf("  the folder looked at: the window's loop went at most %.0f ms without turning\n", waiting);
    EXPECT_LT(waiting, answer_limit_ms) << "the window gave no answer for " << waiting << " ms while the folder was looked at";
    check_answered("opening a folder on the share, with its landing", landing_limit_ms);
    watch.reset();
    kiv::stack_desc* s = app->catalog.current_stack;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(entry_names(s), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(s->kind, kiv::kind_folder);
    EXPECT_NE(app->left_wnd.item_of(s), nullptr) << "the stacks panel does not show the folder's stack";
}

// Two opens one after the other, the first of a folder on a share that takes a second to answer
// each lookup, the second of a local folder looked at at once: they land in the order given, the
// later one's stack current. A catalog made while an open is under way takes none of its stacks.
TEST_F(file_commands_answer, opens_land_in_their_order_and_not_in_a_catalog_made_meanwhile) {
    stack_test::photo_folder dir, elsewhere;
    slow_disk share(dir.path("share_backing"), dir.path("share"), int(landing_limit_ms));
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    small_photo(dir.path("share_backing/far.jpg"));
    fs::create_directories(dir.path("near"));
    small_photo(dir.path("near/near.jpg"));
    ASSERT_TRUE(pump_until([&] { return app->folder_notices_settled() && app->requests.count() == 0; }, 60000));
    const auto stack_names = [&] {
        std::vector<std::string> names;
        for (const kiv::stack_desc* s : app->catalog.stacks)
            if (!s->is_reject_stack()) names.push_back(s->name);
        return names;
    };
    const std::vector<std::string> before = stack_names();

    std::vector<std::string> far = {dir.path("share")}, near = {dir.path("near")};
    app->open_paths(far);
    app->open_paths(near);
    ASSERT_TRUE(pump_until([&] { return app_test::opens_landed(*app); }, 120000)) << "the opens did not land";
    std::vector<std::string> wanted = {"near", "share"};
    wanted.insert(wanted.end(), before.begin(), before.end());
    EXPECT_EQ(stack_names(), wanted) << "each open's stack goes first as it lands";
    ASSERT_NE(app->catalog.current_stack, nullptr);
    EXPECT_EQ(app->catalog.current_stack->name, "near");

    // The share's look still under way when the new catalog is made: its answer comes to nothing.
    app->ask_save_path = [&](const std::string&) { return elsewhere.path("made.cat"); };
    app->open_paths(far);
    EXPECT_EQ(app->opens_under_way(), 1u);
    ASSERT_TRUE(app->new_catalog());
    EXPECT_EQ(app->opens_under_way(), 0u);
    ASSERT_TRUE(pump_until([&] { return kiv::thread_request::running_workers() == 0; }, 120000));
    settle();
    EXPECT_TRUE(stack_names().empty()) << testing::PrintToString(stack_names());
    EXPECT_EQ(app->catalog.current_stack, nullptr);
}

// Index Photos from Folder (the Tools menu) asked of a folder on a share that takes a second to
// answer each lookup: the window answers while the folder is looked at and listed and its photos
// indexed, and the index then holds them.
TEST_F(file_commands_answer, indexing_a_folder_on_a_share_slow_to_answer_keeps_the_window_answering) {
    stack_test::photo_folder dir, elsewhere;
    slow_disk share(dir.path("share_backing"), dir.path("share"), int(landing_limit_ms));
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    for (const char* name : {"a.jpg", "b.jpg"}) small_photo(dir.path(std::string("share_backing/") + name));
    const std::string index = elsewhere.path("index.idx");
    {
        kiv::db_search made;
        ASSERT_TRUE(made.open(index));
    }
    stack_test::index_at with_index(index);
    // Whatever the start left for later has ended before the command.
    ASSERT_TRUE(pump_until([&] { return app->folder_notices_settled() && app->requests.count() == 0; }, 60000));
    app->ask_folder = [&] { return dir.path("share"); };

    step = "share_index_folder";
    watch = std::make_unique<answer_watch>();
    int index_photos_from_folder = 143;
    app->dispatch(index_photos_from_folder);
    EXPECT_TRUE(pump_until([&] { return !app->index_request_running(); }, 120000)) << "the indexing did not end";
    // The box that says it ended is drawn for the first time as it lands: the landing's limit.
    // The folder looked at and listed here would hold the loop a lookup's second at least.
    check_answered("Index Photos from Folder on the share, with its box", landing_limit_ms);
    watch.reset();
    EXPECT_EQ(indexed_names(index), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// A photo of a folder on a share that takes a second to answer each lookup made the stack's cover
// (the menu's Set as Stack Cover): the window answers while the cover's picture is read, and the
// stacks panel draws the new cover once it has come.
TEST_F(file_commands_answer, a_new_stack_cover_on_a_share_slow_to_answer_keeps_the_window_answering) {
    stack_test::photo_folder dir;
    // The cover read on the window's thread would hold it up at least this long.
    const int lookup_ms = int(landing_limit_ms);
    slow_disk share(dir.path("share_backing"), dir.path("share"), lookup_ms);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    // The new cover is told from the old by its colour.
    const photo_colour red{200, 40, 40};
    small_photo(dir.path("share_backing/a.jpg"));
    small_photo(dir.path("share_backing/b.jpg"), red);
    kiv::stack_desc* s = open_folder(dir.path("share"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(entry_names(s), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    kiv::stack_item* item = app->left_wnd.item_of(s);
    ASSERT_NE(item, nullptr);
    kiv::stack_item_desc* second = s->photos[1]->name == "b.jpg" ? s->photos[1] : s->photos[0];
    ASSERT_TRUE(pump_until([&] { return item->cover_rect().width > 0 && item->cover_photo() != second; }, 120000))
        << "the first cover was not drawn";
    // Whatever the start and the selection left for later has ended before the command.
    const auto settled = [&] {
        return app->folder_notices_settled() && app->requests.count() == 0 && !app->histogram.file_pending() &&
               !app->writes.busy();
    };
    ASSERT_TRUE(pump_until(settled, 120000));
    // Every photo selected by the key, then all but the second let go.
    select_all(s);
    s->select_only(second);
    ASSERT_TRUE(pump_until([&] { return settled() && s->first_selected() == second; }, 120000));
    ASSERT_EQ(app->catalog.current_stack, s);

    step = "share_cover";
    watch = std::make_unique<answer_watch>();
    int set_stack_cover = 69;
    app->dispatch(set_stack_cover);
    EXPECT_TRUE(pump_until([&] { return item->cover_photo() == second && item->cover_rect().width > 0; }, 60000))
        << "the new cover was not drawn";
    check_answered("a new stack cover on the share", landing_limit_ms);
    watch.reset();
    // The middle of the cover as the window shows it: the second photo's red.
    GdkPixbuf* shot = shoot(step + "_drawn.png");
    ASSERT_NE(shot, nullptr);
    const kiv::rect layer_at = item->cover_layer.window_rect(), cover = item->cover_rect();
    const int x = layer_at.x + cover.x + cover.width / 2, y = layer_at.y + cover.y + cover.height / 2;
    ASSERT_TRUE(x >= 0 && y >= 0 && x < gdk_pixbuf_get_width(shot) && y < gdk_pixbuf_get_height(shot)) << x << "," << y;
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    const photo_colour seen{p[0], p[1], p[2]};
    g_object_unref(shot);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[c], red[c], 40) << "the cover shows " << testing::PrintToString(seen);
}

// A grey JPEG of 300 x 200, large enough for a thumbnail the pointer can find.
void thumbnail_sized_photo(const std::string& path, std::uint8_t grey = 128) {
    pix::write_image_options w;
    std::uint8_t* pixels = w.bitmap.allocate(300, pix::format_rgb8, 200);
    std::fill(pixels, pixels + 300 * 200 * 3, grey);
    EXPECT_TRUE(pix::write_jpeg(w, path));
}

// The loupe shown and the pointer moved over the thumbnails of photos on a share that takes 300 ms
// to answer each lookup: the window answers throughout, whatever the loupe needs of each photo's
// file (its pixel size, to find the pixel under the pointer) being read off it, and the loupe then
// shows the photo under the pointer.
TEST_F(file_commands_answer, the_loupe_over_thumbnails_of_photos_on_a_share_slow_to_answer_keeps_the_window_answering) {
    stack_test::photo_folder dir;
    slow_disk share(dir.path("share_backing"), dir.path("share"), 300);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) thumbnail_sized_photo(dir.path(std::string("share_backing/") + name));
    kiv::stack_desc* s = open_folder(dir.path("share"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 3u);
    kiv::grid_view& grid = app->main_view.grid;
    ASSERT_TRUE(thumbnails_shown(s)) << "the thumbnails did not show";
    kiv::loupe& loupe = app->primary_loupe;
    int show_loupe = kiv::cmd::loupe;
    if (!loupe.visible.value) app->dispatch(show_loupe);
    ASSERT_TRUE(loupe.visible.value);
    loupe.focus_on_cursor.value = true;
    // Whatever the start left for later has ended before the pointer moves.
    ASSERT_TRUE(pump_until(
        [&] {
            return app->folder_notices_settled() && app->requests.count() == 0 && !app->histogram.file_pending() &&
                   !app->writes.busy();
        },
        120000));

    step = "share_loupe";
    watch = std::make_unique<answer_watch>();
    for (kiv::thumbnail_item* item : grid.items()) {
        const kiv::rect r = item->picture->window_rect();
        ASSERT_GT(r.width, 0);
        move_pointer(r.x + r.width / 2, r.y + r.height / 2);
        EXPECT_TRUE(pump_until(
            [&] {
                return loupe.current_photo == item->photo && !loupe.pending_load && loupe.source_picture.visible.value;
            },
            60000))
            << item->photo->name << ": the loupe did not show the photo under the pointer";
    }
    check_answered("the loupe over photos on the share", 250 * sanitized_factor);
    watch.reset();
    if (GdkPixbuf* shot = shoot(step + "_shown.png")) g_object_unref(shot);
}

// A click on a thumbnail's name, then the Flow view opened, on photos of a share that takes 300 ms
// to answer each lookup: the window answers throughout, whether the file may be renamed and the
// photo's size being read off it; the name box opens once the answer has come, and the flow view
// fits the photo to its own shape once its size has come.
TEST_F(file_commands_answer, a_click_on_a_name_and_the_flow_view_on_a_share_slow_to_answer_keep_the_window_answering) {
    stack_test::photo_folder dir;
    slow_disk share(dir.path("share_backing"), dir.path("share"), 300);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    for (const char* name : {"a.jpg", "b.jpg"}) thumbnail_sized_photo(dir.path(std::string("share_backing/") + name));
    kiv::stack_desc* s = open_folder(dir.path("share"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    kiv::grid_view& grid = app->main_view.grid;
    ASSERT_TRUE(thumbnails_shown(s, true)) << "the thumbnails did not show";
    kiv::thumbnail_item* first = grid.items()[0];
    kiv::stack_item_desc* photo = first->photo;
    const std::string name = photo->name;
    s->select_only(photo);
    ASSERT_TRUE(pump_until(
        [&] {
            return app->folder_notices_settled() && app->requests.count() == 0 && !app->histogram.file_pending() &&
                   !app->writes.busy();
        },
        120000));
    // Whatever the entries learnt of their files so far, the flow view has it to read afresh.
    for (kiv::stack_item_desc* p : s->photos) p->width = p->height = 0;

    step = "share_name";
    watch = std::make_unique<answer_watch>();
    click(first->controls.name_box->window_rect());
    EXPECT_TRUE(pump_until([&] { return grid.resources.name_editor.is_open(); }, 60000)) << "the name box did not open";
    check_answered("a click on a name on the share", 250 * sanitized_factor);
    watch.reset();
    if (GdkPixbuf* shot = shoot(step + "_open.png")) g_object_unref(shot);
    key(XK_Escape);
    EXPECT_TRUE(pump_until([&] { return !grid.resources.name_editor.is_open() && !app->writes.busy(); }, 60000))
        << "the name box did not close";
    EXPECT_EQ(photo->name, name);
    // The flow view shows the selected photo: selected by a click on its thumbnail.
    click(first->picture->window_rect());
    ASSERT_TRUE(pump_until(
        [&] {
            return s->first_selected() == photo && s->count_selected() == 1 && app->histogram.photo == photo &&
                   app->requests.count() == 0 && !app->histogram.file_pending() && !app->writes.busy();
        },
        120000))
        << "the photo was not selected";
    photo->width = photo->height = 0;

    step = "share_flow";
    watch = std::make_unique<answer_watch>();
    int microfilm = kiv::cmd::microfilm;
    app->dispatch(microfilm);
    kiv::flow_view& flow = app->main_view.flow;
    const auto fitted = [&] {
        kiv::flow_item* item = flow.item_at(flow.current_index.value);
        return item && item->photo == photo && photo->width > 0 && !item->request_pending() && item->skin_kind != 0 &&
               std::abs(double(item->frame.width) / std::max(1, item->frame.height) - 1.5) < 0.02;
    };
    EXPECT_TRUE(pump_until(fitted, 60000)) << "the flow view did not fit the photo to its shape: " << [&] {
        kiv::flow_item* item = flow.item_at(flow.current_index.value);
        if (!item) return std::string("no item, ") + std::to_string(flow.visible.value);
        return (item->photo ? item->photo->name : "no photo") + " " + std::to_string(photo->width) + "x" +
               std::to_string(photo->height) + ", waiting " + std::to_string(item->request_pending()) + ", skin " +
               std::to_string(item->skin_kind) + ", frame " + std::to_string(item->frame.width) + "x" +
               std::to_string(item->frame.height);
    }();
    check_answered("the flow view on the share", 250 * sanitized_factor);
    watch.reset();
    if (GdkPixbuf* shot = shoot(step + "_shown.png")) g_object_unref(shot);
}

// Compare, then the slideshow, over photos of a share that takes 300 ms to answer each lookup: the
// window answers throughout while their pictures are decoded off its thread, and each view shows
// the pictures once they have come.
TEST_F(file_commands_answer, compare_and_the_slideshow_on_a_share_slow_to_answer_keep_the_window_answering) {
    stack_test::photo_folder dir;
    slow_disk share(dir.path("share_backing"), dir.path("share"), 300);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    for (const char* name : {"a.jpg", "b.jpg"}) thumbnail_sized_photo(dir.path(std::string("share_backing/") + name));
    kiv::stack_desc* s = open_folder(dir.path("share"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    ASSERT_TRUE(thumbnails_shown(s)) << "the thumbnails did not show";
    s->select_all();
    ASSERT_TRUE(pump_until(
        [&] {
            return app->folder_notices_settled() && app->requests.count() == 0 && !app->histogram.file_pending() &&
                   !app->writes.busy();
        },
        120000));

    step = "share_compare";
    watch = std::make_unique<answer_watch>();
    int compare = kiv::cmd::compare;
    app->dispatch(compare);
    kiv::compare_view& view = app->main_view.compare;
    EXPECT_TRUE(pump_until(
        [&] {
            const auto items = view.items();
            return items.size() == 2 && std::all_of(items.begin(), items.end(), [](kiv::compare_item* i) {
                       return !i->picture_pending() && i->picture_layer.skin_kind != 0;
                   });
        },
        60000))
        << "Compare did not show the pictures";
    check_answered("Compare on the share", 250 * sanitized_factor);
    watch.reset();
    if (GdkPixbuf* shot = shoot(step + "_shown.png")) g_object_unref(shot);

    step = "share_slideshow";
    watch = std::make_unique<answer_watch>();
    app->start_slideshow();
    EXPECT_TRUE(pump_until(
        [&] {
            const kiv::slideshow_item* slide = app->slideshow.current_slide;
            return app->slideshow_running() && slide && !slide->request && slide->skin_kind != 0;
        },
        60000))
        << "the slideshow did not show a picture";
    check_answered("the slideshow on the share", 250 * sanitized_factor);
    watch.reset();
    if (GdkPixbuf* shot = shoot(step + "_shown.png")) g_object_unref(shot);
    app->end_slideshow();
}

// With the metadata library started, for the marks written.
class marks_answer : public file_commands_answer {
protected:
    marks_answer() : file_commands_answer({.window_manager = true, .metadata = true, .shoot_boxes = true}) {}
};

// Stars let go on the thumbnail of a photo on a share that takes 300 ms to answer each lookup: the
// window answers at once, whether the file may be written or not. A writable photo takes the
// rating; a read-only one (a read-only mount, refused to root too) is refused and the person told
// why, whether the refusal was known when the stars were let go or is found out by the write.
TEST_F(marks_answer, stars_let_go_on_a_thumbnail_on_a_share_slow_to_answer_keep_the_window_answering) {
    struct row {
        const char* name;
        bool read_only;
        bool known;  // the file's write access had come back from its worker when the stars were let go
    } rows[] = {
        {"writable", false, true},
        {"read-only, known", true, true},
        {"read-only, found out by the write", true, false},
    };
    stack_test::photo_folder dir;
    kiv::grid_view& grid = app->main_view.grid;
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = "share" + std::to_string(n++);
        slow_disk share(dir.path(folder + "_backing"), dir.path(folder), 300, r.read_only);
        if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
        thumbnail_sized_photo(dir.path(folder + "_backing/a.jpg"));
        kiv::stack_desc* s = open_folder(dir.path(folder));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->photos.size(), 1u);
        select_all(s);
        kiv::stack_item_desc* photo = s->photos.front();
        kiv::thumbnail_item* item = nullptr;
        ASSERT_TRUE(pump_until(
            [&] {
                const auto items = grid.items();
                item = items.size() == 1 && items[0]->photo == photo ? items[0] : nullptr;
                return item && item->controls.slider && photo->read_only != -1;
            },
            120000))
            << "the thumbnail, its stars and its write access did not come: " << grid.items().size() << " items, "
            << (item && item->controls.slider ? "stars" : "no stars") << ", write access " << int(photo->read_only);
        ASSERT_EQ(photo->read_only, r.read_only ? 1 : 0);
        ASSERT_TRUE(pump_until(
            [&] {
                return app->folder_notices_settled() && app->requests.count() == 0 &&
                       !app->histogram.file_pending() && !app->writes.busy();
            },
            120000));
        if (!r.known) photo->read_only = -1;
        const std::size_t told_before = told.size();

        step = std::string("stars_") + folder;
        watch = std::make_unique<answer_watch>();
        item->controls.slider->value.set(4);
        item->controls.slider->released.fire();
        check_answered("stars let go on the share", 250 * sanitized_factor);
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the write did not end";
        if (r.read_only) {
            EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 60000)) << "nobody was told";
            if (told.size() > told_before) {
                EXPECT_NE(told.back().find(photo->name), std::string::npos) << told.back();
                EXPECT_NE(told.back().find("is read-only"), std::string::npos) << told.back();
            }
            EXPECT_TRUE(pump_until([&] { return item->controls.slider->value.value != 4; })) << "the stars were not taken back";
            EXPECT_NE(photo->rating, 4) << "the entry took the mark refused";
            EXPECT_EQ(photo->read_only, 1);
        } else {
            EXPECT_TRUE(pump_until([&] { return photo->rating == 4; }, 60000)) << "the rating did not land";
            EXPECT_EQ(told.size(), told_before) << told.back();
        }
        watch.reset();
        if (GdkPixbuf* shot = shoot(step + "_after.png")) g_object_unref(shot);
    }
}

// The zoom opened (a double click on a thumbnail) on a photo of a share that takes 300 ms to answer
// each lookup, closed and opened on another photo: the window answers throughout, each photo's
// picture and size being read off it, and the zoom shows each photo once it has come.
TEST_F(file_commands_answer, the_zoom_opened_on_photos_on_a_share_slow_to_answer_keeps_the_window_answering) {
    stack_test::photo_folder dir;
    slow_disk share(dir.path("share_backing"), dir.path("share"), 300);
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount here";
    // Told apart on the screen by their greys, both far lighter than the veil over the thumbnails.
    const std::map<std::string, int> greys = {{"a.jpg", 230}, {"b.jpg", 150}};
    for (const auto& [name, grey] : greys)
        thumbnail_sized_photo(dir.path("share_backing/" + name), std::uint8_t(grey));
    kiv::stack_desc* s = open_folder(dir.path("share"));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(entry_names(s), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    kiv::grid_view& grid = app->main_view.grid;
    ASSERT_TRUE(thumbnails_shown(s)) << "the thumbnails did not show";
    // Opened on the grid's first photo, then on its second, whatever order the grid keeps.
    kiv::thumbnail_item* first = grid.items()[0];
    const std::string second = grid.items()[1]->photo->name;
    s->select_only(first->photo);
    ASSERT_TRUE(pump_until(
        [&] {
            return app->folder_notices_settled() && app->requests.count() == 0 && !app->histogram.file_pending() &&
                   !app->writes.busy();
        },
        120000));
    kiv::zoom_item& zoom = grid.zoom;
    // The zoom shows `name` once its picture has come: the middle of the picture is the photo's grey.
    const auto shows = [&](const std::string& name) {
        EXPECT_TRUE(pump_until(
            [&] { return zoom.is_open() && zoom.photo && zoom.photo->name == name && !zoom.picture_pending(); },
            60000))
            << name << ": the zoom did not take the photo's picture (open " << zoom.is_open() << ", showing "
            << (zoom.photo ? zoom.photo->name : "nothing") << ", waiting " << zoom.picture_pending() << ")";
        const kiv::rect r = zoom.picture.window_rect();
        const int grey = greys.at(name);
        GdkPixbuf* shot = shoot_until(step + "_" + name + ".png", [&](GdkPixbuf* p) {
            const rgb seen = pixel(p, r.x + r.width / 2, r.y + r.height / 2);
            return std::abs(int(seen.r) - grey) < 30;
        });
        ASSERT_NE(shot, nullptr);
        const rgb seen = pixel(shot, r.x + r.width / 2, r.y + r.height / 2);
        g_object_unref(shot);
        EXPECT_NEAR(int(seen.r), grey, 30) << name << ": the zoom shows " << int(seen.r) << " in its middle";
        EXPECT_NEAR(int(seen.g), grey, 30) << name;
        EXPECT_NEAR(int(seen.b), grey, 30) << name;
        // Fitted to the photo's own shape (3:2), not to the whole window.
        EXPECT_NEAR(double(r.width) / std::max(1, r.height), 1.5, 0.02) << name;
    };

    step = "share_zoom";
    watch = std::make_unique<answer_watch>();
    // A double click on a thumbnail, its presses and releases sent at once.
    const auto open_zoom_on = [&](kiv::thumbnail_item* item) {
        const kiv::rect at = item->picture->window_rect();
        move_pointer(at.x + at.width / 2, at.y + at.height / 2);
        Display* d = gtk_test::x_display();
        gtk_test::send_input(4, [&] {
            for (int k = 0; k < 2; ++k) {
                XTestFakeButtonEvent(d, 1, True, CurrentTime);
                XTestFakeButtonEvent(d, 1, False, CurrentTime);
            }
        });
    };
    open_zoom_on(first);
    ASSERT_TRUE(pump_until([&] { return zoom.is_open(); }, 60000)) << "the zoom did not open";
    shows(first->photo->name);
    // Closed by its button and opened again on the other photo: the last picture is not shown for it.
    click(zoom.close_button.window_rect());
    ASSERT_TRUE(pump_until([&] { return !zoom.is_open(); }, 60000)) << "the zoom did not close";
    kiv::thumbnail_item* other = grid.items()[1];
    ASSERT_EQ(other->photo->name, second);
    open_zoom_on(other);
    ASSERT_TRUE(pump_until([&] { return zoom.is_open(); }, 60000)) << "the zoom did not open again";
    shows(second);
    check_answered("the zoom on photos on the share", 250 * sanitized_factor);
    watch.reset();
}
#endif

}  // namespace
