// The marks and turns a person gives photos, on the real window: what the window shows after a
// write the writer refused (a box naming the photo and the reason, the marks the file holds) and
// after another program replaced a photo just rated. The application on the GTK backend, on the
// private X server with openbox managing its windows, driven by XTest keys and clicks. Set
// TAMOR_SCREENSHOTS to a folder to keep the pictures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/preferences.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "editing/iptc_layout.h"
#include "editing/metadata_popover.h"
#include "framework/replace_file.h"
#include "framework/swap_record.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "pix/jpeg.h"
#include "pix/png.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "tests/app/held_index.h"
#include "tests/app/held_photos.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/child_process.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/message_box.h"
#include "ui/window_procedure.h"
#include "views/grid_view.h"
#include "views/thumbnail_item.h"

#include "tests/app/gtk/window_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace gtk_test;
using namespace app_window_test;
using app_test::held_index;

class marks_shown : public window_fixture {
protected:
    marks_shown() : window_fixture({.window_manager = true, .metadata = true, .shoot_boxes = true}) {}
    bool answers(kiv::message_view& box) override { return &box != &app->writing_box || answer_writing_box; }
    // The stars a rating slider shows on the shot: of its five cells, those with a star's gold in
    // them, blended as a thumbnail's are or not (the empty ones show a grey dot, the tile and the
    // panel no gold of their own).
    static int stars_drawn(GdkPixbuf* shot, const kiv::rect& r) {
        const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
        const guchar* px = gdk_pixbuf_get_pixels(shot);
        int lit = 0;
        for (int cell = 0; cell < 5; ++cell) {
            bool gold = false;
            for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, gdk_pixbuf_get_height(shot)) && !gold; ++y)
                for (int x = r.x + cell * r.width / 5; x < r.x + (cell + 1) * r.width / 5 && !gold; ++x) {
                    if (x < 0 || x >= gdk_pixbuf_get_width(shot)) continue;
                    const guchar* p = px + y * stride + x * n;
                    gold = p[0] > 150 && p[0] - p[2] > 60 && p[1] - p[2] > 30;
                }
            lit += gold;
        }
        return lit;
    }
    // The stars the window draws for the photo, in the grid, the filmstrip and the histogram
    // panel, as shown() lists them ("?" where a view shows nothing of it).
    std::string drawn(kiv::stack_item_desc* photo) {
        GdkPixbuf* shot = shoot("");
        if (!shot) return "no shot";
        std::string all;
        for (kiv::thumbnail_view* v :
             std::initializer_list<kiv::thumbnail_view*>{&app->main_view.grid, &app->filmstrip_wnd}) {
            kiv::thumbnail_item* i = v->item_of(photo);
            all += i && i->controls.slider ? std::to_string(stars_drawn(shot, i->controls.slider->window_rect())) : "?";
            all += " ";
        }
        all += app->histogram.photo == photo ? std::to_string(stars_drawn(shot, app->histogram.rating.window_rect())) : "?";
        g_object_unref(shot);
        return all;
    }
    static std::string drawn_everywhere(int rating) {
        const std::string one = std::to_string(rating);
        return one + " " + one + " " + one;
    }
    // A click on the nth star (1 to 5) under the photo's thumbnail in the grid, after one on the
    // thumbnail when its stars do not answer the pointer yet (the photo was selected by a key).
    void click_star(kiv::stack_item_desc* photo, int nth) {
        kiv::thumbnail_item* tile = item(app->main_view.grid, photo);
        if (!tile->controls.slider->interactive.value) click(tile->picture->window_rect());
        EXPECT_TRUE(pump_until([&] { return tile->controls.slider->interactive.value; }));
        const kiv::rect r = tile->controls.slider->window_rect();
        click(kiv::rect{r.x + (nth - 1) * r.width / 5, r.y, r.width / 5, r.height});
    }
    // The photo's thumbnail in a view, once it has its picture.
    kiv::thumbnail_item* item(kiv::thumbnail_view& v, kiv::stack_item_desc* photo) {
        kiv::thumbnail_item* found = nullptr;
        EXPECT_TRUE(pump_until([&] {
            found = v.item_of(photo);
            return found && found->picture && found->controls.slider && found->picture->window_rect().width > 8;
        }));
        return found;
    }
    // The photo alone selected: by a click on its thumbnail in the grid, or from the photo
    // selected by the arrow keys.
    void select(kiv::stack_desc* s, kiv::stack_item_desc* photo) {
        if (kiv::stack_item_desc* from = s->first_selected()) {
            for (int at = s->index_of(from), to = s->index_of(photo); at != to; at += at < to ? 1 : -1)
                key(at < to ? XK_Right : XK_Left);
        } else {
            // A click alone: with one at the same place moments before (the same tile of the
            // grid in the catalog before a switch) it would be the second of a double click,
            // whose quick preview holds every command back until it closes.
            kiv::mouse().press_count = 0;
            click(item(app->main_view.grid, photo)->picture->window_rect());
        }
        EXPECT_TRUE(pump_until([&] { return s->count_selected() == 1 && photo->selected; }));
        EXPECT_TRUE(pump_until([&] { return app->histogram.photo == photo; }));
        EXPECT_FALSE(app->main_view.grid.zoom.is_open()) << "selecting the photo opened the quick preview";
    }
    // The rating and label the grid, the filmstrip and the histogram panel show for the photo,
    // as "rating|label" each, "?" where a view shows nothing of it.
    std::string shown(kiv::stack_item_desc* photo) {
        std::string all;
        for (kiv::thumbnail_view* v :
             std::initializer_list<kiv::thumbnail_view*>{&app->main_view.grid, &app->filmstrip_wnd}) {
            kiv::thumbnail_item* i = v->item_of(photo);
            all += i && i->controls.slider ? std::to_string(i->controls.slider->value.value) : "?";
            all += "|";
            all += i && i->controls.picker ? std::to_string(i->controls.picker->shown_label) : "?";
            all += " ";
        }
        const kiv::histogram_view& h = app->histogram;
        all += h.photo == photo ? std::to_string(h.rating.value.value) + "|" + std::to_string(h.label_picker.shown_label) : "?";
        return all;
    }
    // The session ended as the program's signal handler ends it, standard error caught in
    // `file`: what it printed, and how long the end took.
    std::string end_session_printing_into(const std::string& file, double& took) {
        std::fflush(stderr);
        const int kept = ::dup(2), into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(into, 0) << file;
        if (into >= 0) ::dup2(into, 2);
        const auto signalled = std::chrono::steady_clock::now();
        app->end_session();
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        std::fflush(stderr);
        ::dup2(kept, 2);
        ::close(kept);
        if (into >= 0) ::close(into);
        return stack_test::photo_folder::read_text(file);
    }
    static std::string everywhere(int rating, int label) {
        const std::string one = std::to_string(rating) + "|" + std::to_string(label);
        return one + " " + one + " " + one;
    }

    // The box of a quit that waits for writes is left to the test's own steps unless set.
    bool answer_writing_box = true;
    // A catalog opened or made by the way named while a write waits (each way in a run of its own).
    void switch_while_a_write_waits(const std::string& way);
    // What could keep a key from its command, for a key that did nothing.
    std::string key_state() {
        kiv::viewport& v = app->main_viewport;
        kiv::stack_desc* s = app->catalog.current_stack;
        std::string said = "modal: " + std::string(v.current_modal ? v.current_modal->name.value : "none") + " (" +
                           std::to_string(v.modal_stack().size()) + " stacked)";
        said += ", popover: " + std::string(v.open_popover ? v.open_popover->name.value : "none");
        said += std::string(", editing: ") + (kiv::edit_in_progress() ? "yes" : "no");
        said += std::string(", quick preview: ") + (app->main_view.grid.zoom.is_open() ? "grid" : "") +
                (app->filmstrip_wnd.zoom.is_open() ? "filmstrip" : "");
        said += ", writes pending: " + std::to_string(app->writes.pending());
        said += ", stack: " + (s ? s->name + ", " + std::to_string(s->count_selected()) + " selected" : std::string("none"));
        said += std::string(", rating enabled: ") + (app->command_enabled(107) ? "yes" : "no");
        if (s)
            for (kiv::stack_item_desc* e : s->photos)
                if (e->selected)
                    said += ", " + e->name + " read-only " + std::to_string(int(e->read_only)) + " rating " +
                            std::to_string(int(e->rating));
        return said;
    }
};

// A picture of `width` x 8 pixels, all one colour: a JPEG, or a PNG for a ".png" path.
std::string solid_picture(const std::string& path, int width, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    pix::write_image_options w;
    std::uint8_t* pixels = w.bitmap.allocate(width, pix::format_rgba8, 8);
    for (int i = 0; i < width * 8; ++i) {
        pixels[4 * i] = r;
        pixels[4 * i + 1] = g;
        pixels[4 * i + 2] = b;
        pixels[4 * i + 3] = 255;
    }
    EXPECT_TRUE(path.ends_with(".png") ? pix::write_png(w, path) : pix::write_jpeg(w, path));
    return path;
}

// The rating the search index holds for the photo; -1 when it holds none.
int index_rating(const std::string& index, const std::string& path) {
    kiv::db_search db;
    if (!db.open(index)) return -2;
    int rating = -1;
    db.execute("SELECT rating FROM info_table WHERE url_id = (SELECT url_id FROM urls_table WHERE url = ?);", {path},
               [&](int n, const char* const* texts) {
                   if (n > 0 && texts[0]) rating = std::atoi(texts[0]);
               });
    return rating;
}

// The rating and label a photo's file holds, as a fresh entry reads them.
std::pair<int, int> file_marks(const std::string& path) {
    kiv::stack_item_desc fresh;
    fresh.fill(stack_test::file_option(path));
    fresh.read_rating_and_label();
    return {fresh.rating, fresh.label};
}

// Photos whose sidecars are damaged (cut short after "<rdf:RDF") or a named pipe, and a JPEG
// another process is writing: three stars, a red label, a turn, an undo and a redo, each by its
// key, and four stars clicked under its thumbnail. Each time a box names the photo and the
// writer's reason, and the grid, the filmstrip and the histogram panel show the marks the file
// holds (for an unreadable sidecar, those it held): the old ones, also in the stars they draw. A
// turn refused leaves the picture as it was.
TEST_F(marks_shown, a_write_refused_is_told_and_the_window_shows_what_the_file_holds) {
    stack_test::photo_folder dir;
    // Photos whose marks live in their sidecars, as a raw photo's do: PNGs, whose pictures the
    // window shows (a raw file that can't be decoded shows a picture this binary does not have).
    const std::string damaged = solid_picture(dir.path("y.png"), 8, 200, 120, 40),
                      piped = solid_picture(dir.path("p.png"), 8, 40, 200, 120);
    // Wider than high: a turn would show it standing.
    const std::string held = solid_picture(dir.path("z.jpg"), 16, 40, 160, 220);
    std::unique_ptr<app_test::held_photos> other;
    struct fault {
        const char* name;
        std::string photo, at_fault, words;
        std::function<void()> make, mend;
    };
    const fault faults[] = {
        {"damaged", damaged, dir.path("y.xmp"), "can't be read",
         [&] {
             stack_test::photo_folder::write_text(dir.path("y.xmp"),
                                                  "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                                                  "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF");
         },
         [&] { fs::remove(dir.path("y.xmp")); }},
        {"piped", piped, dir.path("p.xmp"), "",
         [&] {
             fs::remove(dir.path("p.xmp"));
             ASSERT_EQ(::mkfifo(dir.path("p.xmp").c_str(), 0644), 0);
         },
         [&] { fs::remove(dir.path("p.xmp")); }},
        {"held", held, held, "is being written by another process",
         [&] {
             // A writer stopped in the middle of its swap: the wait for it ends at the limit,
             // made short here, and the write is refused.
             kiv::set_swap_wait_limit(std::chrono::milliseconds(500));
             other = std::make_unique<app_test::held_photos>(std::vector<std::string>{held});
             ASSERT_TRUE(other->holding());
         },
         [&] {
             other.reset();
             kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
         }},
    };
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 3u);
    for (const fault& f : faults) {
        SCOPED_TRACE(f.name);
        kiv::stack_item_desc* photo = nullptr;
        for (kiv::stack_item_desc* e : s->photos)
            if (e->local_path() == f.photo) photo = e;
        ASSERT_NE(photo, nullptr);
        select(s, photo);
        f.make();
        // One step by its keys: a box with the photo and the reason, and the marks as stated
        // shown in every view, and in the file when it can be read.
        auto refused_after = [&](const std::string& name, const std::function<void()>& asked, int rating, int label) {
            SCOPED_TRACE(name);
            step = std::string(f.name) + "_" + name;
            const std::size_t before = told.size();
            asked();
            // A write that waits for another process ends, and is told, after the key.
            EXPECT_TRUE(pump_until([&] { return told.size() > before; }, 60000)) << "no box";
            EXPECT_EQ(told.size(), before + 1);
            if (told.size() == before + 1) {
                const std::string& text = told.back();
                EXPECT_TRUE(text.starts_with("1 photo could not be written:\n" + photo->name + ": ")) << text;
                EXPECT_TRUE(text.find(f.at_fault) != std::string::npos ||
                            text.find(fs::weakly_canonical(f.at_fault).string()) != std::string::npos)
                    << text;
                EXPECT_NE(text.find(f.words), std::string::npos) << text;
            }
            EXPECT_TRUE(pump_until([&] { return shown(photo) == everywhere(rating, label); }, 10000))
                << "shown: " << shown(photo) << ", the file's: " << rating << "|" << label;
            EXPECT_TRUE(pump_until([&] { return drawn(photo) == drawn_everywhere(rating); }, 10000))
                << "stars drawn: " << drawn(photo) << ", the file's: " << rating;
            EXPECT_EQ(photo->rating, rating);
            EXPECT_EQ(photo->label, label);
            if (f.at_fault == f.photo) {
                EXPECT_EQ(file_marks(f.photo), std::make_pair(rating, label));
            }
            if (GdkPixbuf* shot = shoot(step + "_shown.png")) g_object_unref(shot);
        };
        auto refused = [&](const std::string& name, KeySym k, std::initializer_list<KeySym> modifiers, int rating,
                           int label) { refused_after(name, [&] { key(k, modifiers); }, rating, label); };
        // The step that the file takes, after the fault is mended.
        auto taken = [&](KeySym k, std::initializer_list<KeySym> modifiers) {
            const std::size_t before = told.size();
            key(k, modifiers);
            EXPECT_TRUE(pump_until([&] { return app->writes.pending() == 0; }, 60000));
            EXPECT_EQ(told.size(), before) << told.back();
        };
        refused("three_stars", XK_3, {}, 0, 0);
        refused("red_label", XK_6, {}, 0, 0);
        // The fourth star under its thumbnail.
        refused_after("tile_four_stars", [&] { click_star(photo, 4); }, 0, 0);
        refused("turn_right", XK_bracketright, {XK_Control_L}, 0, 0);
        if (f.photo == held) {
            const kiv::rect pic = item(app->main_view.grid, photo)->picture->window_rect();
            EXPECT_GT(pic.width, pic.height) << "the picture is shown turned";
        }
        // Three stars taken, then the undo refused: the three stars stay.
        f.mend();
        taken(XK_3, {});
        EXPECT_EQ(photo->rating, 3);
        f.make();
        refused("undo", XK_z, {XK_Control_L}, 3, 0);
        // Still to be undone once the file takes it; nothing to redo.
        EXPECT_EQ(app->history().undo_name(), "Rating") << "the refused undo left the undo list";
        EXPECT_EQ(app->history().redo_name(), "") << "the refused undo was moved to the redo list";
        // Back to none, then the redo refused: none stays.
        f.mend();
        taken(XK_y, {XK_Control_L});
        taken(XK_z, {XK_Control_L});
        EXPECT_EQ(photo->rating, 0);
        f.make();
        refused("redo", XK_y, {XK_Control_L}, 0, 0);
        EXPECT_EQ(app->history().redo_name(), "Rating") << "the refused redo left the redo list";
        f.mend();
    }
}

// Another process holds the record folder's lock, then the swap record of the selected photo,
// while the person rates it three stars and then four: the window goes on answering (the arrow
// key moves the selection) and shows the stars asked at once while the file keeps its own; once
// the hold ends the file takes both, in order, and the window shows four. A hold past the wait's
// limit gives the box with the reason and takes the stars back.
TEST_F(marks_shown, the_window_answers_while_a_write_waits_and_shows_the_file_once_it_lands) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1];
    const std::string a_path = a->local_path();
    struct hold {
        const char* name;
        std::vector<std::string> paths;  // none: the folder's lock
    };
    for (const hold& h : {hold{"folder_lock", {}}, hold{"record", {a_path}}}) {
        SCOPED_TRACE(h.name);
        step = std::string("waits_") + h.name;
        select(s, a);
        app_test::held_photos other(h.paths);
        ASSERT_TRUE(other.holding());
        const std::size_t told_before = told.size();
        const auto pressed = std::chrono::steady_clock::now();
        key(XK_3);
        key(XK_4);
        // Answered: the selection moves on while the other process still holds.
        key(XK_Right);
        EXPECT_TRUE(pump_until([&] { return b->selected && !a->selected; }, 60000)) << "the window did not answer";
        const auto answered = std::chrono::steady_clock::now();
        std::printf("  %s: the arrow key answered %.0f ms after the first key, while the hold lasts\n", h.name,
                    std::chrono::duration<double, std::milli>(answered - pressed).count());
        ASSERT_TRUE(other.holding());
        EXPECT_TRUE(app->writes.busy());
        // The mark asked is shown at once, while the file keeps its own until the write lands.
        EXPECT_EQ(a->rating, 4);
        EXPECT_EQ(file_marks(a_path), std::make_pair(0, 0));
        // The label, never read from the file yet, is read by the write, off the window's thread;
        // meanwhile it is drawn as no label.
        EXPECT_TRUE(pump_until([&] { return shown(a).substr(0, 2) == "4|"; }, 10000)) << shown(a);
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        other.let_go();
        EXPECT_TRUE(pump_until([&] { return a->rating == 4 && !app->writes.busy(); }, 120000))
            << "the rating did not land: " << int(a->rating);
        EXPECT_EQ(file_marks(a_path), std::make_pair(4, 0)) << "the later key went first";
        EXPECT_EQ(told.size(), told_before) << told.back();
        select(s, a);
        EXPECT_TRUE(pump_until([&] { return shown(a) == everywhere(4, 0); }, 10000)) << shown(a);
        if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
        key(XK_0);
        EXPECT_TRUE(pump_until([&] { return a->rating == 0 && !app->writes.busy(); }, 60000));
    }
    // Held past the wait's limit, made short here: refused with the reason, nothing shown.
    for (const hold& h : {hold{"folder_lock", {}}, hold{"record", {a_path}}}) {
        SCOPED_TRACE(h.name);
        step = std::string("past_limit_") + h.name;
        kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        app_test::held_photos other(h.paths);
        ASSERT_TRUE(other.holding());
        const std::size_t before = told.size();
        key(XK_5);
        EXPECT_EQ(a->rating, 5) << "the mark asked is not shown at once";
        EXPECT_TRUE(pump_until([&] { return told.size() > before; }, 60000)) << "no box";
        if (told.size() > before) {
            EXPECT_TRUE(told.back().starts_with("1 photo could not be written:\n" + a->name + ": ")) << told.back();
        }
        other.let_go();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(a->rating, 0);
        EXPECT_EQ(file_marks(a_path), std::make_pair(0, 0));
        EXPECT_TRUE(pump_until([&] { return shown(a) == everywhere(0, 0); }, 10000)) << shown(a);
    }
}

// Another process holds the swap record of the selected photo while the person clicks its third
// star under its thumbnail, then presses 4: the photo shows four stars at once, set and drawn,
// while its file keeps none, and the window goes on answering (the arrow key moves the
// selection) while the hold lasts; once it ends the file takes both, in order, and the window
// shows four. The undo then takes the key's step back, to the click's three.
TEST_F(marks_shown, a_star_clicked_under_a_thumbnail_waits_its_turn_while_the_window_answers) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1];
    const std::string a_path = a->local_path();
    select(s, a);
    // No stars, written: every view shows the marks the entry has read from the file.
    key(XK_0);
    ASSERT_TRUE(pump_until([&] { return !app->writes.busy() && shown(a) == everywhere(0, 0); }, 60000)) << shown(a);
    step = "tile_waits";
    const std::size_t told_before = told.size();
    const int steps_before = app->history().count();
    app_test::held_photos other({a_path});
    ASSERT_TRUE(other.holding());
    click_star(a, 3);
    key(XK_4);
    EXPECT_TRUE(app->writes.busy());
    // Shown at once, drawn everywhere, while the file waits.
    EXPECT_EQ(a->rating, 4);
    EXPECT_TRUE(pump_until([&] { return shown(a) == everywhere(4, 0) && drawn(a) == drawn_everywhere(4); }, 10000))
        << shown(a) << ", stars drawn: " << drawn(a);
    if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
    // Answered: the selection moves on while the other process still holds.
    key(XK_Right);
    EXPECT_TRUE(pump_until([&] { return b->selected && !a->selected; }, 60000)) << "the window did not answer";
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(file_marks(a_path), std::make_pair(0, 0));
    other.let_go();
    EXPECT_TRUE(pump_until([&] { return a->rating == 4 && !app->writes.busy(); }, 120000))
        << "the rating did not land: " << int(a->rating);
    EXPECT_EQ(file_marks(a_path), std::make_pair(4, 0)) << "the key went before the click";
    EXPECT_EQ(told.size(), told_before) << told.back();
    EXPECT_EQ(app->history().count(), steps_before + 2);
    select(s, a);
    EXPECT_TRUE(pump_until([&] { return shown(a) == everywhere(4, 0) && drawn(a) == drawn_everywhere(4); }, 10000))
        << shown(a) << ", stars drawn: " << drawn(a);
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
    key(XK_z, {XK_Control_L});
    EXPECT_TRUE(pump_until([&] { return a->rating == 3 && !app->writes.busy(); }, 60000)) << int(a->rating);
    EXPECT_EQ(file_marks(a_path), std::make_pair(3, 0));
    EXPECT_TRUE(pump_until([&] { return shown(a) == everywhere(3, 0) && drawn(a) == drawn_everywhere(3); }, 10000))
        << shown(a) << ", stars drawn: " << drawn(a);
    EXPECT_EQ(told.size(), told_before) << told.back();
}

// Another process holds a.jpg's swap record: its rating waits, while b.jpg's, asked after it, is
// written at once; a reject given while a's rating waits is recorded after it, so two undos take
// back the reject and then the rating, and a's file ends as it began.
TEST_F(marks_shown, a_held_photo_holds_up_no_other_and_the_history_keeps_the_order_given) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 3u);
    kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1];
    const std::string a_path = a->local_path(), b_path = b->local_path();
    step = "held_other";
    select(s, a);
    const std::size_t told_before = told.size();
    const int steps_before = app->history().count();
    app_test::held_photos other({a_path});
    ASSERT_TRUE(other.holding());
    key(XK_3);
    EXPECT_EQ(a->rating, 3);
    key(XK_Right);
    EXPECT_TRUE(pump_until([&] { return b->selected; }, 60000)) << "the window did not answer";
    key(XK_2);
    // b is written while a's write still waits.
    EXPECT_TRUE(pump_until([&] { return file_marks(b_path).first == 2; }, 60000)) << "b waited for a";
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(file_marks(a_path), std::make_pair(0, 0));
    EXPECT_TRUE(pump_until([&] { return !app->writes.writes_photo(b_path); }, 60000)) << "b's write never ended";
    EXPECT_TRUE(app->writes.writes_photo(a_path));
    // The status line tells what is still being written.
    const std::string& status = app->main_view.status.name.value;
    EXPECT_NE(status.find("writing 1 photo"), std::string::npos) << status;
    if (GdkPixbuf* shot = shoot(step + "_b_written.png")) g_object_unref(shot);
    // The reject of a, given while its rating waits.
    select(s, a);
    kiv::post_menu_command(-1, 101);  // Edit > Reject Photos
    EXPECT_TRUE(pump_until([&] { return s->index_of(a) < 0; }, 10000)) << "a was not rejected";
    // The entry moved to the reject stack goes with the undo of the reject: a new one stands for a.
    const kiv::open_option a_file = a->file;
    a = nullptr;
    other.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000));
    EXPECT_EQ(file_marks(a_path), std::make_pair(3, 0));
    EXPECT_EQ(app->main_view.status.name.value.find("writing"), std::string::npos) << app->main_view.status.name.value;
    ASSERT_EQ(app->history().count(), steps_before + 3);
    EXPECT_EQ(app->history().undo_name(), "Reject");
    key(XK_z, {XK_Control_L});
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && s->find_photo(a_file) != nullptr; }, 60000))
        << "the reject was not undone first";
    EXPECT_EQ(app->history().undo_name(), "Rating");
    key(XK_z, {XK_Control_L});
    key(XK_z, {XK_Control_L});
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && file_marks(a_path).first == 0; }, 60000))
        << "a's rating was not undone: " << file_marks(a_path).first;
    EXPECT_EQ(file_marks(b_path).first, 0);
    EXPECT_EQ(told.size(), told_before) << told.back();
    if (GdkPixbuf* shot = shoot(step + "_undone.png")) g_object_unref(shot);
}

// Another process is in the middle of writing IMG_2.jpg while the person renames all four photos
// (IMG to Trip, the Batch Renaming dialog's OK clicked). The window goes on answering (the keys
// that deselect the photos do); the three free photos are renamed at once, on the disk and in the
// window, far within the held one's wait, while IMG_2.jpg keeps its name as long as the hold
// lasts; once the other write ends it is renamed too and the one box says that four were. Held
// past the wait's limit (made short here), the box names the photo and the reason, the three
// others are renamed, and IMG_2.jpg keeps its one name.
TEST_F(marks_shown, a_batch_rename_waits_its_turn_behind_another_processs_write_of_a_photo) {
    for (const bool past_limit : {false, true}) {
        SCOPED_TRACE(past_limit ? "past the limit" : "waiting");
        step = past_limit ? "rename_past_limit" : "rename_waits";
        stack_test::photo_folder dir;
        for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"})
            solid_picture(dir.path(name), 8, 40, 120, 200);
        kiv::stack_desc* s = open_folder(dir.root);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->photos.size(), 4u);
        auto names = [&] {
            std::vector<std::string> shown;
            for (const kiv::stack_item_desc* e : s->photos) shown.push_back(e->name);
            std::sort(shown.begin(), shown.end());
            return shown;
        };
        const std::vector<std::string> before = {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg"};
        key(XK_a, {XK_Control_L});
        ASSERT_TRUE(pump_until([&] { return s->count_selected() == 4; }));
        if (past_limit) kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        app_test::held_photos other({dir.path("IMG_2.jpg")});
        ASSERT_TRUE(other.holding());
        const std::size_t told_before = told.size();
        auto asked = std::chrono::steady_clock::now();
        rename_selected("IMG", "Trip", [&] {
            if (GdkPixbuf* shot = shoot(step + "_asked.png")) g_object_unref(shot);
            asked = std::chrono::steady_clock::now();
        });
        if (!past_limit) {
            key(XK_a, {XK_Control_L, XK_Shift_L});
            EXPECT_TRUE(pump_until([&] { return s->count_selected() == 0; }, 60000)) << "the window did not answer";
            const std::vector<std::string> free_renamed = {"IMG_2.jpg", "Trip_1.jpg", "Trip_3.jpg", "Trip_4.jpg"};
            // Far below the 30 s that the held photo's wait may last.
            EXPECT_TRUE(pump_until([&] { return dir.names() == free_renamed && names() == free_renamed; }, 10000))
                << "the free photos waited for the held one: " << testing::PrintToString(dir.names()) << " shown "
                << testing::PrintToString(names());
            std::printf("the three free photos renamed %.2f s after OK\n",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
            ASSERT_TRUE(other.holding());
            EXPECT_TRUE(app->writes.busy());
            EXPECT_EQ(dir.names(), free_renamed) << "IMG_2.jpg renamed while another process writes it";
            EXPECT_EQ(told.size(), told_before) << told.back();
            // The three landed: only the held photo is still being written.
            EXPECT_TRUE(pump_until([&] { return app->main_view.writing_text == "writing 1 photo"; }, 10000))
                << app->main_view.writing_text;
            EXPECT_EQ(app->writes.pending_photos().size(), 1u);
            if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
            other.let_go();
        }
        EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 120000)) << "no box";
        other.let_go();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
        ASSERT_EQ(told.size(), told_before + 1);
        if (past_limit) {
            EXPECT_EQ(told.back(), "3 photos were renamed. 1 photo was not:\n"
                                   "IMG_2.jpg -> Trip_2.jpg: the file is being written by another process");
            const std::vector<std::string> after = {"IMG_2.jpg", "Trip_1.jpg", "Trip_3.jpg", "Trip_4.jpg"};
            EXPECT_EQ(dir.names(), after);
            EXPECT_TRUE(pump_until([&] { return names() == after; }, 10000)) << testing::PrintToString(names());
        } else {
            EXPECT_EQ(told.back(), "4 photos were renamed.");
            const std::vector<std::string> after = {"Trip_1.jpg", "Trip_2.jpg", "Trip_3.jpg", "Trip_4.jpg"};
            EXPECT_EQ(dir.names(), after);
            EXPECT_TRUE(pump_until([&] { return names() == after; }, 10000)) << testing::PrintToString(names());
        }
        EXPECT_EQ(app->history().undo_name(), "Renaming");
        if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
    }
}

// Two photos renamed (IMG to Trip), then another process starts writing Trip_2.jpg and the person
// takes the rename back (Ctrl+Z): the undo waits for that write as the rename itself would, the
// window answering meanwhile, and once the other process lets go both photos have their names
// back, on the disk and in the window, and nothing is told but the rename's own box.
TEST_F(marks_shown, the_undo_of_a_batch_rename_waits_for_another_processs_write_of_a_photo) {
    stack_test::photo_folder dir;
    const std::vector<std::string> before = {"IMG_1.jpg", "IMG_2.jpg"}, after = {"Trip_1.jpg", "Trip_2.jpg"};
    for (const std::string& name : before) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), before.size());
    auto names = [&] {
        std::vector<std::string> shown;
        for (const kiv::stack_item_desc* e : s->photos) shown.push_back(e->name);
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    step = "rename_undo_waits";
    key(XK_a, {XK_Control_L});
    ASSERT_TRUE(pump_until([&] { return s->count_selected() == 2; }));
    const std::size_t told_before = told.size();
    rename_selected("IMG", "Trip");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return !app->writes.busy() && told.size() > told_before; }, 120000));
    ASSERT_EQ(dir.names(), after);
    ASSERT_EQ(told.back(), "2 photos were renamed.");

    app_test::held_photos other({dir.path("Trip_2.jpg")});
    ASSERT_TRUE(other.holding());
    key(XK_z, {XK_Control_L});
    // The window answers while the undo waits: the keys deselect the photos.
    key(XK_a, {XK_Control_L, XK_Shift_L});
    EXPECT_TRUE(pump_until([&] { return s->count_selected() == 0; }, 60000)) << "the window did not answer";
    ASSERT_TRUE(other.holding());
    EXPECT_TRUE(app->writes.busy()) << "the undo did not wait for the other process";
    EXPECT_EQ(told.size(), told_before + 1) << told.back();
    if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
    other.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the undo never ended";
    EXPECT_EQ(dir.names(), before);
    EXPECT_TRUE(pump_until([&] { return names() == before; }, 10000)) << testing::PrintToString(names());
    EXPECT_EQ(told.size(), told_before + 1) << told.back();
    EXPECT_EQ(app->history().redo_name(), "Renaming");
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
}

// Another program holds the search index's write lock while the person rates a photo three, then
// four stars: the window goes on answering (the arrow key moves the selection), the file takes
// both keys, and the index, which only follows the files, takes four once the hold ends. Held
// past the index's wait, made short here, the photo left out of the index is named in a box; its
// file keeps the new rating.
TEST_F(marks_shown, the_window_answers_while_another_program_holds_the_search_index) {
    stack_test::photo_folder dir, elsewhere;
    for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    const std::string index = elsewhere.path("index.idx");
    {
        kiv::db_search made;
        ASSERT_TRUE(made.open(index));
    }
    stack_test::index_at with_index(index);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1];
    const std::string a_path = a->local_path();
    // The folder's own indexing, in the background, has ended.
    ASSERT_TRUE(pump_until([&] { return app->requests.count() == 0 && index_rating(index, a_path) == 0; }, 60000));
    select(s, a);
    const std::size_t told_before = told.size();
    {
        step = "index_held";
        held_index other(index);
        ASSERT_TRUE(pump_until([&] { return other.holds(); }, 60000)) << "the index is not held";
        key(XK_3);
        key(XK_4);
        key(XK_Right);
        EXPECT_TRUE(pump_until([&] { return b->selected && !a->selected; }, 60000)) << "the window did not answer";
        ASSERT_TRUE(other.holds());
        EXPECT_TRUE(pump_until([&] { return a->rating == 4 && !app->writes.busy(); }, 60000)) << int(a->rating);
        EXPECT_EQ(file_marks(a_path), std::make_pair(4, 0));
        EXPECT_EQ(index_rating(index, a_path), 0);
        EXPECT_EQ(told.size(), told_before) << told.back();
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        other.let_go();
        EXPECT_TRUE(pump_until([&] { return index_rating(index, a_path) == 4; }, 60000))
            << "the index holds " << index_rating(index, a_path) << " once the hold has ended";
        EXPECT_EQ(told.size(), told_before) << told.back();
    }
    {
        step = "index_held_past_limit";
        kiv::set_index_wait_limit(std::chrono::milliseconds(1500));
        held_index other(index);
        ASSERT_TRUE(pump_until([&] { return other.holds(); }, 60000)) << "the index is not held";
        select(s, a);
        key(XK_2);
        EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 60000)) << "no box";
        if (told.size() > told_before) {
            const std::string& text = told.back();
            EXPECT_TRUE(text.starts_with("The search index " + index + " could not be updated for 1 photo (")) << text;
            EXPECT_NE(text.find("locked"), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with("\n" + a->name)) << text;
        }
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(a->rating, 2);
        EXPECT_EQ(file_marks(a_path), std::make_pair(2, 0)) << "the photo's write was lost with the index's";
        other.let_go();
        kiv::set_index_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(index_rating(index, a_path), 4);
    }
}

// Save... of the renaming rules, the colour-label names and the IPTC template while another
// process is in the middle of writing the file chosen: the window goes on while the save waits
// (nothing is told, the file keeps what it held) and the file takes the save once the other
// process lets go. Held past the wait's limit, made short here, a box says the save was refused
// and why, and the file stays as it was.
TEST_F(marks_shown, a_settings_file_save_waits_for_another_process_off_the_window) {
    stack_test::photo_folder dir;
    struct row {
        const char* name;
        int command;
        kiv::layer* dialog;
        kiv::button* save;
        std::function<void()> close;
        std::string root;     // in the file once it is saved
        std::string refused;  // the box's first words
    };
    kivapp::app_dialogs& d = *app->dialogs;
    // The files saved here are named in the preferences at the quit: the next test's start
    // would look for them.
    const std::string rules_before = d.renaming_rules.rules_path, template_before = kiv::template_path;
    const std::unique_ptr<void, std::function<void(void*)>> forget(&d, [&](void*) {
        d.renaming_rules.rules_path = rules_before;
        kiv::template_path = template_before;
    });
    const row rows[] = {
        {"rules", 177, &d.renaming_rules, &d.renaming_rules.save_button, [&] { d.renaming_rules.on_close(); },
         "<naming:rules>", "The renaming rules could not be saved in"},
        {"labels", 175, &d.color_labels, &d.color_labels.save_button, [&] { d.color_labels.on_cancel(); },
         "<color:label>", "The names could not be saved to"},
        {"template", 176, &d.iptc_editor, &d.iptc_editor.save_button, [&] { d.iptc_editor.cancel(); }, "<iptc4",
         "The template could not be saved to"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string target = dir.path(std::string(r.name) + ".xml");
        stack_test::photo_folder::write_text(target, "held");
        auto save = [&] {
            int id = r.command;
            app->on_menu_command(id);
            settle();
            ASSERT_TRUE(pump_until([&] { return r.dialog->visible.value && r.save->window_rect().width > 0; }));
            file_dialogs.answer(target);
            click(r.save->window_rect());
        };
        const std::size_t told_before = told.size();
        {
            step = std::string("save_held_") + r.name;
            kiv::set_swap_wait_limit(std::chrono::seconds(60));
            app_test::held_photos other({target});
            ASSERT_TRUE(other.holding());
            save();
            // Handed back while the other process holds the file.
            ASSERT_TRUE(other.holding());
            EXPECT_EQ(told.size(), told_before) << told.back();
            EXPECT_EQ(stack_test::photo_folder::read_text(target), "held");
            if (GdkPixbuf* shot = shoot(step + ".png")) g_object_unref(shot);
            other.let_go();
            EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
            EXPECT_NE(stack_test::photo_folder::read_text(target).find(r.root), std::string::npos)
                << stack_test::photo_folder::read_text(target);
            EXPECT_EQ(told.size(), told_before) << told.back();
            r.close();
        }
        {
            step = std::string("save_past_limit_") + r.name;
            stack_test::photo_folder::write_text(target, "held");
            kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
            app_test::held_photos other({target});
            ASSERT_TRUE(other.holding());
            save();
            EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 60000)) << "no box";
            if (told.size() > told_before) {
                EXPECT_TRUE(told.back().starts_with(r.refused)) << told.back();
                EXPECT_NE(told.back().find(target), std::string::npos) << told.back();
                EXPECT_NE(told.back().find("another process"), std::string::npos) << told.back();
            }
            EXPECT_EQ(stack_test::photo_folder::read_text(target), "held");
            other.let_go();
            r.close();
        }
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        told.clear();
    }
}

// Exit while another process holds the swap record folder, where the preferences' write notes
// itself first: the window is gone before the quit waits, the quit ends at its own limit and
// says that the preferences were not saved and why, and the file keeps those of the run before.
TEST_F(marks_shown, the_quit_goes_on_past_a_preferences_write_held_by_another_process) {
    const std::string path = app->preferences_path;
    ASSERT_FALSE(path.empty());
    std::string error;
    ASSERT_TRUE(kivapp::save_preferences(path, app->prefs, error)) << error;
    const std::string before = stack_test::photo_folder::read_text(path);
    app->prefs.web_site = "https://changed.example.org";
    std::vector<std::string> said;
    bool window_there = false;
    app->show_error = [&](const std::string& m) {
        said.push_back(m);
        window_there = window_there || app->main_viewport.native_window != 0;
    };
    kiv::set_swap_wait_limit(std::chrono::seconds(60));
    app_test::held_photos other({});
    ASSERT_TRUE(other.holding());
    EXPECT_TRUE(app->quit());
    // Ended while the other process still holds.
    EXPECT_TRUE(other.holding());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("The preferences could not be saved to " + path + ": ")) << said[0];
    EXPECT_FALSE(window_there) << "the window stayed without an answer while the write waited";
    EXPECT_EQ(stack_test::photo_folder::read_text(path), before);
    other.let_go();
    kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
}

// Three writes queued behind another process's hold of the record folder's lock (a 5, a 2, then
// b 3, each by its key) while the person quits: by Exit, asked once, or as at a session's end
// (SIGTERM, SIGINT, SIGHUP: the signal handler ends the run without a question). Every wait ends
// at once, the queued ones included; one box names both photos; nothing is written, and nothing
// is left shown that the files do not hold.
TEST_F(marks_shown, a_quit_ends_every_waiting_write_at_once_and_names_every_photo_not_written) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1];
    const std::string a_path = a->local_path(), b_path = b->local_path();
    int asked = 0;
    app->ask_abort = [&](const std::string&) { return ++asked, true; };
    // A wait that ran to its limit would outlast the test's own: the quit ends the waits itself.
    kiv::set_swap_wait_limit(std::chrono::minutes(10));
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "session end" : "exit");
        step = by_signal ? "quit_by_signal" : "quit_by_exit";
        select(s, a);
        fs::create_directories(kiv::swap_record_folder());
        app_test::held_photos other({});
        ASSERT_TRUE(other.holding());
        key(XK_5);
        key(XK_2);
        key(XK_Right);
        EXPECT_TRUE(pump_until([&] { return b->selected; }, 60000)) << "the window did not answer";
        key(XK_3);
        EXPECT_EQ(a->rating, 2);
        EXPECT_EQ(b->rating, 3);
        EXPECT_TRUE(pump_until([&] { return app->writes.waiting(); }, 60000)) << "no write waits";
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        const std::size_t told_before = told.size();
        asked = 0;
        if (by_signal) {
            // As the program's handler of SIGTERM, SIGINT and SIGHUP does, the window left open.
            app->cancel_requests();
            app->catalog.modified = false;
            app->end_waiting_writes();
        } else {
            EXPECT_TRUE(app->may_quit());
        }
        EXPECT_EQ(asked, by_signal ? 0 : 1);
        EXPECT_FALSE(app->writes.busy());
        ASSERT_EQ(told.size(), told_before + 1) << "not told in one box";
        EXPECT_NE(told.back().find("a.jpg"), std::string::npos) << told.back();
        EXPECT_NE(told.back().find("b.jpg"), std::string::npos) << told.back();
        other.let_go();
        EXPECT_EQ(file_marks(a_path).first, 0);
        EXPECT_EQ(file_marks(b_path).first, 0);
        EXPECT_EQ(a->rating, 0);
        EXPECT_EQ(b->rating, 0);
        EXPECT_TRUE(pump_until([&] { return shown(b).substr(0, 2) == "0|"; }, 10000)) << shown(b);
    }
    kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
}

// A photo rated and labelled, then at once copied over by another program with a picture that
// has no marks: the new picture shows, and so do the new file's marks in the grid, the filmstrip
// and the histogram panel, also after the photo is selected again. A write that lands after the
// copy (a busy or slow disk) reads the copy again and puts its mark into it: the file then holds
// that mark, and the views show it.
TEST_F(marks_shown, a_photo_replaced_right_after_its_rating_shows_the_new_files_marks) {
    stack_test::photo_folder dir, elsewhere;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(solid_picture(dir.path("k" + std::to_string(i) + ".jpg"), 8, 40, 120, 40));
    const std::string red = solid_picture(elsewhere.path("red.jpg"), 8, 255, 0, 0);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), paths.size());
    kiv::stack_item_desc* photo = s->photos[2];
    const std::string target = photo->local_path();
    select(s, photo);
    step = "replaced_rated";
    key(XK_5);
    key(XK_6);
    EXPECT_EQ(photo->rating, 5) << "the mark is shown as it is asked";
    ASSERT_TRUE(tamor_test::run_program({"cp", red, target}));
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000)) << "the writes did not end";
    // A write that read the photo while the copy was under way, the file cut to nothing,
    // is refused with that reason, and its mark is not in the file.
    for (const std::string& box : told)
        EXPECT_TRUE(box.starts_with("1 photo could not be written:\nk2.jpg: ") &&
                    box.find("is too short to be a photo") != std::string::npos)
            << box;
    // Each mark is in the file when its write landed after the copy, read again from it.
    const std::pair<int, int> held = file_marks(target);
    const std::string holds = "the file holds " + std::to_string(held.first) + "|" + std::to_string(held.second);
    EXPECT_TRUE((held.first == 0 || held.first == 5) && (held.second == 0 || held.second == 1)) << holds;
    // The new picture in the grid's thumbnail: red.
    kiv::grid_view& grid = app->main_view.grid;
    auto red_shown = [&](GdkPixbuf* p) {
        kiv::thumbnail_item* i = grid.item_of(photo);
        const kiv::rect r = i && i->picture ? i->picture->window_rect() : kiv::rect{};
        if (r.width <= 8) return false;
        const guchar* px = gdk_pixbuf_get_pixels(p) + (r.y + r.height / 2) * gdk_pixbuf_get_rowstride(p) +
                           (r.x + r.width / 2) * gdk_pixbuf_get_n_channels(p);
        return px[0] > px[1] + 80 && px[0] > px[2] + 80;
    };
    GdkPixbuf* shot = nullptr;
    EXPECT_TRUE(pump_until([&] {
        if (shot) g_object_unref(shot);
        shot = shoot("replaced_new_picture.png");
        return shot && red_shown(shot);
    })) << "the new picture is not shown; " << holds;
    if (shot) g_object_unref(shot);
    const std::string as_held = everywhere(held.first, held.second);
    EXPECT_TRUE(pump_until([&] { return shown(photo) == as_held; }, 10000)) << "shown: " << shown(photo) << "; " << holds;
    EXPECT_EQ(photo->rating, held.first);
    EXPECT_EQ(photo->label, held.second);
    // Selected again, from another photo: the same.
    select(s, s->photos[0]);
    select(s, photo);
    EXPECT_TRUE(pump_until([&] { return shown(photo) == as_held; }, 10000)) << "shown: " << shown(photo) << "; " << holds;
    if (GdkPixbuf* again = shoot("replaced_selected_again.png")) g_object_unref(again);
}

// The flush of a photo's new file, held until the test lets it go, as a disk whose syncs are slow
// holds it: the swap stands in the middle, after its read of the photo and before its rename.
class held_flush : public kiv::file_steps {
public:
    explicit held_flush(std::string photo) : photo_(std::move(photo)) {}
    int flush(int fd) override {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char named[4096] = {};
        const ssize_t n = ::readlink(link, named, sizeof named - 1);
        // The photo's new file: "<photo>.<record>.new".
        if (n > 0 && std::string(named, std::size_t(n)).starts_with(photo_ + ".")) {
            std::unique_lock<std::mutex> hold(lock_);
            if (!let_go_) {
                holding_ = true;
                turned_.notify_all();
                turned_.wait(hold, [&] { return let_go_; });
            }
        }
        return kiv::file_steps::flush(fd);
    }
    bool holding() {
        std::lock_guard<std::mutex> hold(lock_);
        return holding_;
    }
    void let_go() {
        std::lock_guard<std::mutex> hold(lock_);
        let_go_ = true;
        turned_.notify_all();
    }

private:
    const std::string photo_;
    std::mutex lock_;
    std::condition_variable turned_;
    bool holding_ = false, let_go_ = false;
};

// Another program copies a picture over a photo while the photo's rating is being written, the
// write's flush held as a slow disk holds it, and the copy is reported meanwhile. Once both have
// landed (the write, finding the photo changed, reads the copy again and puts the rating into
// it), every view shows the file as it is: the copied picture and the marks it holds.
TEST_F(marks_shown, a_photo_copied_over_while_its_rating_is_written_shows_the_copy_and_what_it_holds) {
    stack_test::photo_folder dir, elsewhere;
    for (int i = 0; i < 3; ++i) solid_picture(dir.path("c" + std::to_string(i) + ".jpg"), 8, 40, 120, 40);
    const std::string red = solid_picture(elsewhere.path("red.jpg"), 8, 255, 0, 0);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 3u);
    kiv::stack_item_desc* photo = s->photos[1];
    const std::string target = photo->local_path();
    select(s, photo);
    step = "copied_while_written";
    // The test's own monitor of the folder, on the loop the program's runs on: once it has the
    // copy's report, so has the program's.
    GFile* folder = g_file_new_for_path(dir.root.c_str());
    GFileMonitor* monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(folder);
    ASSERT_NE(monitor, nullptr);
    struct seen_copy {
        std::string target;
        bool done = false;
    } seen{target, false};
    g_signal_connect(monitor, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer p) {
                         auto* s = static_cast<seen_copy*>(p);
                         char* path = g_file_get_path(file);
                         if (path && s->target == path && event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT) s->done = true;
                         g_free(path);
                     }),
                     &seen);
    char* real = ::realpath(target.c_str(), nullptr);
    held_flush steps(real ? real : target);
    ::free(real);
    kiv::set_file_steps(&steps);
    key(XK_5);
    EXPECT_TRUE(pump_until([&] { return steps.holding(); }, 60000)) << "the write's flush never came";
    ASSERT_TRUE(tamor_test::run_program({"cp", red, target}));
    EXPECT_TRUE(pump_until([&] { return seen.done; }, 60000)) << "the copy was not reported";
    settle();
    steps.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000)) << "the write did not end";
    kiv::set_file_steps(nullptr);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
    ASSERT_TRUE(told.empty()) << told.front();
    const std::pair<int, int> held = file_marks(target);
    EXPECT_EQ(held, std::make_pair(5, 0)) << "the write read the copy again and put its rating into it";
    kiv::grid_view& grid = app->main_view.grid;
    auto red_shown = [&](GdkPixbuf* p) {
        kiv::thumbnail_item* i = grid.item_of(photo);
        const kiv::rect r = i && i->picture ? i->picture->window_rect() : kiv::rect{};
        if (r.width <= 8) return false;
        const guchar* px = gdk_pixbuf_get_pixels(p) + (r.y + r.height / 2) * gdk_pixbuf_get_rowstride(p) +
                           (r.x + r.width / 2) * gdk_pixbuf_get_n_channels(p);
        return px[0] > px[1] + 80 && px[0] > px[2] + 80;
    };
    GdkPixbuf* shot = nullptr;
    EXPECT_TRUE(pump_until([&] {
        if (shot) g_object_unref(shot);
        shot = shoot("copied_while_written_new_picture.png");
        return shot && red_shown(shot);
    })) << "the copied picture is not shown";
    if (shot) g_object_unref(shot);
    const std::string as_held = everywhere(held.first, held.second);
    EXPECT_TRUE(pump_until([&] { return shown(photo) == as_held; }, 10000)) << "shown: " << shown(photo);
    select(s, s->photos[0]);
    select(s, photo);
    EXPECT_TRUE(pump_until([&] { return shown(photo) == as_held; }, 10000)) << "shown: " << shown(photo);
    EXPECT_TRUE(told.empty());
}

// Another process is writing b.jpg while the person renames it to bb.jpg (the Batch Renaming
// dialog's OK) and then rates it three: the rating is shown at once and waits behind the rename
// of the same photo. Once the other write ends, the photo takes its new name and the rating lands
// in bb.jpg: the views show three stars under the new name, and only the rename's box is told.
TEST_F(marks_shown, a_rating_queued_behind_a_rename_lands_on_the_new_name) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 2u);
    kiv::stack_item_desc* b = s->photos[1];
    step = "rating_behind_rename";
    select(s, b);
    const std::size_t told_before = told.size();
    app_test::held_photos other({dir.path("b.jpg")});
    ASSERT_TRUE(other.holding());
    rename_selected("b", "bb");
    ASSERT_FALSE(HasFatalFailure());
    key(XK_3);
    EXPECT_EQ(b->rating, 3) << "the rating was not shown at once";
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "b.jpg"})) << "renamed while held";
    if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
    other.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the writes never ended";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "bb.jpg"}));
    EXPECT_EQ(file_marks(dir.path("bb.jpg")), std::make_pair(3, 0)) << "the rating did not land in the renamed file";
    EXPECT_EQ(b->name, "bb.jpg");
    EXPECT_TRUE(pump_until([&] { return shown(b) == everywhere(3, 0); }, 10000)) << "shown: " << shown(b);
    EXPECT_TRUE(pump_until([&] { return app->histogram.file_name_text.name.value == "bb.jpg"; }, 10000))
        << "the panel names " << app->histogram.file_name_text.name.value;
    ASSERT_EQ(told.size(), told_before + 1);
    EXPECT_EQ(told.back(), "1 photo was renamed.");
    EXPECT_EQ(app->history().undo_name(), "Rating");
    if (GdkPixbuf* shot = shoot(step + "_landed.png")) g_object_unref(shot);
}

// The headline given six photos by Quick IPTC while another process writes one of them: the five
// free photos take it at once, each well before the held one's wait could end; the held one takes
// it once the other write ends, and nothing is told.
TEST_F(marks_shown, quick_iptc_writes_the_free_photos_while_another_process_holds_one) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(solid_picture(dir.path("q" + std::to_string(i) + ".jpg"), 8, 40, 120, 40));
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), paths.size());
    step = "quick_iptc_held";
    key(XK_a, {XK_Control_L});
    ASSERT_TRUE(pump_until([&] { return s->count_selected() == 6; }));
    const std::size_t told_before = told.size();
    const std::string held = paths[2];
    app_test::held_photos other({held});
    ASSERT_TRUE(other.holding());
    const std::string headline = "Spring walk";
    auto has_headline = [&](const std::string& path) {
        meta::tag_list tags;
        meta::read_tags(path, tags);
        return std::any_of(tags.begin(), tags.end(), [&](const meta::tag& t) { return t.value == headline; });
    };
    int quick_iptc = 134;
    app->dispatch(quick_iptc);
    settle();
    kiv::metadata_popover& p = app->dialogs->quick_iptc;
    ASSERT_TRUE(pump_until([&] { return p.visible.value; }));
    const meta::tag row = kiv::iptc_layout::field_of_key("meta_iptc_content_headline");
    kiv::metadata_popover_item* item = p.find_item(row.group, row.name);
    ASSERT_NE(item, nullptr);
    item->edit.set_text(headline);
    item->apply.checked.set(true);
    const auto asked = std::chrono::steady_clock::now();
    click(p.ok_button.window_rect());
    // Far below the 30 s that the held photo's wait may last.
    EXPECT_TRUE(pump_until(
        [&] {
            return std::all_of(paths.begin(), paths.end(),
                               [&](const std::string& path) { return path == held || has_headline(path); });
        },
        10000))
        << "the free photos waited for the held one";
    std::printf("the five free photos written %.2f s after OK\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    ASSERT_TRUE(other.holding());
    EXPECT_FALSE(has_headline(held));
    if (GdkPixbuf* shot = shoot(step + "_free_written.png")) g_object_unref(shot);
    other.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the held photo's write never ended";
    EXPECT_TRUE(has_headline(held));
    EXPECT_EQ(told.size(), told_before) << told.back();
}

// Another process holds a.jpg: a is rated four (its write waits), b two and c five (both land at
// once). The undo of c's five, asked while a is still held, is shown at once and written at once,
// and d's three, asked after it, lands too; a's four lands once the hold ends.
TEST_F(marks_shown, an_undo_while_another_photo_is_held_lands_at_once_and_so_does_the_next_key) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 4u);
    kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1], *c = s->photos[2], *d = s->photos[3];
    const std::string a_path = a->local_path(), b_path = b->local_path(), c_path = c->local_path(),
                      d_path = d->local_path();
    step = "undo_while_held";
    select(s, a);
    const std::size_t told_before = told.size();
    app_test::held_photos other({a_path});
    ASSERT_TRUE(other.holding());
    key(XK_4);
    key(XK_Right);
    key(XK_2);
    key(XK_Right);
    key(XK_5);
    EXPECT_TRUE(pump_until([&] { return file_marks(b_path).first == 2 && file_marks(c_path).first == 5; }, 20000))
        << "b and c waited for a";
    EXPECT_TRUE(pump_until([&] { return !app->writes.writes_photo(c_path); }, 20000));
    EXPECT_EQ(app->history().undo_name(), "Rating");
    key(XK_z, {XK_Control_L});
    EXPECT_EQ(c->rating, 0) << "the undo was not shown at once";
    EXPECT_EQ(shown(c), everywhere(0, 0));
    key(XK_Right);
    key(XK_3);
    // Far below the 30 s that a's wait may last.
    EXPECT_TRUE(pump_until([&] { return file_marks(c_path).first == 0; }, 10000)) << "the undo waited for a";
    EXPECT_TRUE(pump_until([&] { return file_marks(d_path).first == 3; }, 10000)) << "d's rating waited for a";
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(file_marks(a_path).first, 0);
    EXPECT_EQ(a->rating, 4);
    if (GdkPixbuf* shot = shoot(step + "_undone.png")) g_object_unref(shot);
    other.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000));
    EXPECT_EQ(file_marks(a_path).first, 4);
    EXPECT_EQ(file_marks(b_path).first, 2);
    EXPECT_EQ(shown(d), everywhere(3, 0));
    // An undo whose own photo is held is shown at once in every view, the panel too, while its
    // write waits.
    app_test::held_photos holds_d({d_path});
    ASSERT_TRUE(holds_d.holding());
    key(XK_z, {XK_Control_L});
    EXPECT_EQ(shown(d), everywhere(0, 0));
    EXPECT_EQ(file_marks(d_path).first, 3);
    holds_d.let_go();
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000));
    EXPECT_EQ(file_marks(d_path).first, 0);
    EXPECT_EQ(shown(d), everywhere(0, 0));
    EXPECT_EQ(told.size(), told_before) << told.back();
}

// Another process holds a.jpg while its rating waits; b is moved to another folder's stack (Move
// Files), removed from its stack or rejected, each at once, and the undo of that, asked while a
// is still held, lands at once too: it waits for no write but those of b. A rating of c asked
// after the undo lands at once as well; a's lands once the hold ends, and nothing is told.
TEST_F(marks_shown, the_undo_of_a_command_on_another_photo_lands_at_once_while_one_is_held) {
    struct row {
        const char* name;  // the command's, as the history names it
        std::function<void(kiv::stack_desc* from, kiv::stack_desc* to)> give;
    };
    const std::vector<row> rows = {
        {"Move", [this](kiv::stack_desc* from, kiv::stack_desc* to) {
             EXPECT_TRUE(app->left_wnd.drop_selection(from, to, true));
         }},
        {"Remove", [](kiv::stack_desc*, kiv::stack_desc*) { kiv::post_menu_command(-1, 80); }},
        {"Reject", [](kiv::stack_desc*, kiv::stack_desc*) { kiv::post_menu_command(-1, 101); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        step = std::string("undo_while_held_") + r.name;
        stack_test::photo_folder dir;
        fs::create_directories(dir.path("from"));
        fs::create_directories(dir.path("to"));
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            solid_picture(dir.path(std::string("from/") + name), 8, 40, 120, 200);
        kiv::stack_desc* to = open_folder(dir.path("to"));
        kiv::stack_desc* s = open_folder(dir.path("from"));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s, to);
        ASSERT_EQ(s->photos.size(), 3u);
        kiv::stack_item_desc *a = s->photos[0], *b = s->photos[1], *c = s->photos[2];
        const std::string a_path = a->local_path(), b_path = b->local_path(), c_path = c->local_path();
        const kiv::open_option b_file = b->file;
        auto b_home = [&] {
            return fs::exists(b_path) && stack_test::photo_folder::list(dir.path("to")).empty() &&
                   s->find_photo(b_file) != nullptr;
        };
        select(s, a);
        const std::size_t told_before = told.size();
        app_test::held_photos other({a_path});
        ASSERT_TRUE(other.holding());
        key(XK_3);
        select(s, b);
        r.give(s, to);
        settle();
        EXPECT_TRUE(pump_until([&] { return !b_home() && app->history().undo_name() == r.name; }, 10000))
            << "the command on b did not land while a is held";
        b = nullptr;
        key(XK_z, {XK_Control_L});
        // Far below the 30 s that a's wait may last.
        EXPECT_TRUE(pump_until(b_home, 10000)) << "the undo waited for a";
        EXPECT_EQ(app->history().redo_name(), r.name);
        select(s, c);
        key(XK_4);
        EXPECT_TRUE(pump_until([&] { return file_marks(c_path).first == 4; }, 10000)) << "c's rating waited";
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(file_marks(a_path).first, 0);
        if (GdkPixbuf* shot = shoot(step + "_undone.png")) g_object_unref(shot);
        other.let_go();
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000));
        EXPECT_EQ(file_marks(a_path).first, 3);
        EXPECT_TRUE(b_home());
        EXPECT_EQ(told.size(), told_before) << told.back();
    }
}

// b moved to another folder's stack (Move Files), then another process holds b's file where it
// went while the person takes the move back: the stacks show b back in its own at once. Let go,
// the file follows and nothing is told; held past the wait's limit (made short here), b is
// shown where its file stayed, the refusal names it, and the undo stays to be asked again.
TEST_F(marks_shown, the_undo_of_a_move_is_shown_at_once_while_its_file_is_held) {
    for (const bool let_go : {true, false}) {
        SCOPED_TRACE(let_go ? "let go" : "held past the limit");
        step = let_go ? "undo_move_let_go" : "undo_move_held";
        stack_test::photo_folder dir;
        fs::create_directories(dir.path("from"));
        fs::create_directories(dir.path("to"));
        for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(std::string("from/") + name), 8, 40, 120, 200);
        kiv::stack_desc* to = open_folder(dir.path("to"));
        kiv::stack_desc* s = open_folder(dir.path("from"));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s, to);
        ASSERT_EQ(s->photos.size(), 2u);
        const kiv::open_option b_file = s->photos[1]->file;
        const std::string b_home = dir.path("from/b.jpg"), b_away = dir.path("to/b.jpg");
        const kiv::open_option b_away_file(kiv::path_to_url(b_away), "", "");
        select(s, s->photos[1]);
        EXPECT_TRUE(app->left_wnd.drop_selection(s, to, true));
        // The folders' notices of the move are taken before the undo: their late arrival would
        // show the folders as the files stand while the undo waits.
        ASSERT_TRUE(
            pump_until([&] { return !app->writes.busy() && fs::exists(b_away) && app->folder_notices_settled(); }, 60000));
        ASSERT_EQ(app->history().undo_name(), "Move");
        auto shown_home = [&] { return s->find_photo(b_file) != nullptr && to->find_photo(b_away_file) == nullptr; };
        auto shown_away = [&] { return s->find_photo(b_file) == nullptr && to->find_photo(b_away_file) != nullptr; };
        ASSERT_TRUE(shown_away());
        const std::size_t told_before = told.size();
        if (!let_go) kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        const std::unique_ptr<void, void (*)(void*)> limit_back(
            &told, [](void*) { kiv::set_swap_wait_limit(std::chrono::milliseconds(0)); });
        app_test::held_photos other({b_away});
        ASSERT_TRUE(other.holding());
        key(XK_z, {XK_Control_L});
        if (let_go) {
            // Shown before the file moves: the hold lasts until the test lets go.
            EXPECT_TRUE(pump_until(shown_home, 10000)) << "the undo was not shown at once";
            EXPECT_TRUE(fs::exists(b_away));
            EXPECT_TRUE(app->writes.busy());
            if (GdkPixbuf* shot = shoot(step + "_shown.png")) g_object_unref(shot);
            other.let_go();
            EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 120000)) << "the undo did not end";
            EXPECT_TRUE(fs::exists(b_home));
            EXPECT_FALSE(fs::exists(b_away));
            EXPECT_TRUE(shown_home());
            EXPECT_EQ(app->history().redo_name(), "Move");
            EXPECT_EQ(told.size(), told_before) << told.back();
        } else {
            EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 60000)) << "the refusal was not told";
            if (told.size() > told_before) {
                EXPECT_NE(told.back().find("b.jpg"), std::string::npos) << told.back();
            }
            EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
            EXPECT_TRUE(shown_away()) << "the refused undo was not taken back";
            EXPECT_TRUE(fs::exists(b_away));
            EXPECT_FALSE(fs::exists(b_home));
            EXPECT_EQ(app->history().undo_name(), "Move") << "the refused undo left the undo list";
            if (GdkPixbuf* shot = shoot(step + "_taken_back.png")) g_object_unref(shot);
        }
    }
}

// a rated three, then undone: Redo would give the three back. Two ratings of a asked while
// another process holds it are both refused at the wait's limit (made short here), and the
// redo list comes back as it was; so it does when Undo is pressed before the refusal.
TEST_F(marks_shown, the_redo_list_is_kept_when_the_marks_recorded_after_it_are_refused) {
    stack_test::photo_folder dir;
    for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    kiv::stack_item_desc* a = s->photos[0];
    const std::string a_path = a->local_path();
    step = "redo_kept";
    select(s, a);
    key(XK_3);
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && file_marks(a_path).first == 3; }, 60000));
    key(XK_z, {XK_Control_L});
    EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && file_marks(a_path).first == 0; }, 60000));
    ASSERT_EQ(app->history().redo_name(), "Rating");
    const int steps = app->history().count();
    for (const bool undo_first : {false, true}) {
        SCOPED_TRACE(undo_first ? "Undo pressed before the refusal" : "two ratings refused");
        const std::size_t told_before = told.size();
        kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        {
            app_test::held_photos other({a_path});
            ASSERT_TRUE(other.holding());
            key(XK_4);
            if (undo_first)
                key(XK_z, {XK_Control_L});
            else
                key(XK_5);
            EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
            EXPECT_TRUE(pump_until([&] { return told.size() > told_before; }, 10000)) << "the refusal was not told";
        }
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        if (GdkPixbuf* shot = shoot(step + (undo_first ? "_undo_first.png" : "_two_refused.png"))) g_object_unref(shot);
        EXPECT_EQ(app->history().count(), steps);
        EXPECT_EQ(app->history().redo_name(), "Rating");
        EXPECT_EQ(file_marks(a_path).first, 0);
        EXPECT_EQ(shown(a), everywhere(0, 0));
        key(XK_y, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && file_marks(a_path).first == 3; }, 60000))
            << "the redo did not give the three back";
        key(XK_z, {XK_Control_L});
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && file_marks(a_path).first == 0; }, 60000));
    }
}

// A rating of a.jpg waits behind another process's hold of the photo when the person opens or
// makes another catalog: by Open Recent Catalog, Open Catalog, New Catalog and a dropped .cat.
// The switch asks the quit's question about the write that waits; Yes ends the wait, one box
// names a.jpg, and only then does the catalog go; the file keeps what it held, also once the
// other process lets go. No keeps the catalog, and the write lands once the hold ends. After
// Yes a rating key in the catalog now open lands and is recorded. Under AddressSanitizer no
// finish reaches the history the switch replaced.
void marks_shown::switch_while_a_write_waits(const std::string& way) {
    stack_test::photo_folder catalogs;
    // Two catalogs of the person's own to go between.
    std::string asked_path;
    app->ask_save_path = [&](const std::string&) { return asked_path; };
    app->ask_open_path = [&] { return asked_path; };
    const std::string first = catalogs.path("first.cat"), second = catalogs.path("second.cat");
    asked_path = first;
    ASSERT_TRUE(app->new_catalog());
    asked_path = second;
    ASSERT_TRUE(app->new_catalog());
    int asked = 0;
    bool answer = true;
    app->ask_abort = [&](const std::string&) { return ++asked, answer; };
    const std::unique_ptr<void, void (*)(void*)> limit_back(
        &asked, [](void*) { kiv::set_swap_wait_limit(std::chrono::milliseconds(0)); });
    struct route {
        const char* name;
        bool yes;
        std::function<bool(const std::string& other)> go;
    };
    int made = 0;
    const route routes[] = {
        {"open_recent", true,
         [&](const std::string& other) {
             const auto& list = app->prefs.recent_catalogs;
             const auto at = std::find(list.begin(), list.end(), other);
             return at != list.end() && app->open_recent_catalog(int(at - list.begin()));
         }},
        {"open_catalog", true, [&](const std::string& other) { return asked_path = other, app->open_catalog_command(); }},
        {"new_catalog", true,
         [&](const std::string&) {
             asked_path = catalogs.path("made" + std::to_string(++made) + ".cat");
             return app->new_catalog();
         }},
        {"dropped", true,
         [&](const std::string& other) {
             return app_test::open_and_land(*app, {other}, [&](auto done) { return pump_until(done); }) &&
                    app->catalog.file_path == other;
         }},
        {"open_recent_answered_no", false,
         [&](const std::string& other) {
             const auto& list = app->prefs.recent_catalogs;
             const auto at = std::find(list.begin(), list.end(), other);
             return at != list.end() && app->open_recent_catalog(int(at - list.begin()));
         }},
    };
    kiv::set_swap_wait_limit(std::chrono::minutes(10));
    for (const route& r : routes) {
        if (way != r.name) continue;
        SCOPED_TRACE(r.name);
        step = std::string("switch_") + r.name;
        // Each way from a catalog just made, to the first one.
        asked_path = catalogs.path(std::string("from_") + r.name + ".cat");
        ASSERT_TRUE(app->new_catalog());
        const std::string here = app->catalog.file_path, other = first;
        // Photos of their own for each way, in a folder stack new to the catalog.
        stack_test::photo_folder dir;
        for (const char* name : {"a.jpg", "b.jpg"}) solid_picture(dir.path(name), 8, 40, 120, 200);
        const std::string a_path = dir.path("a.jpg");
        kiv::stack_desc* s = open_folder(dir.root);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->photos.size(), 2u);
        kiv::stack_item_desc* a = s->photos[0];
        ASSERT_EQ(a->local_path(), a_path);
        select(s, a);
        const int rating_before = file_marks(a_path).first;
        const int asked_rating = rating_before == 3 ? 4 : 3;
        auto other_process = std::make_unique<app_test::held_photos>(std::vector<std::string>{a_path});
        ASSERT_TRUE(other_process->holding());
        // The rating command, as its key gives it.
        int rating_command = asked_rating == 3 ? 107 : 108;
        app->on_menu_command(rating_command);
        ASSERT_TRUE(pump_until([&] { return app->writes.waiting(); }, 60000))
            << "no write waits: " << app->writes.pending() << " pending, " << int(a->rating) << " shown, "
            << file_marks(a_path).first << " in the file; " << key_state() << "; told: " << testing::PrintToString(told);
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        const std::size_t told_before = told.size();
        asked = 0;
        answer = r.yes;
        const bool switched = r.go(other);
        EXPECT_EQ(asked, 1) << "the write that waits was not asked about";
        EXPECT_EQ(switched, r.yes);
        if (r.yes) {
            EXPECT_FALSE(app->writes.busy()) << "the catalog went while its write waited";
            EXPECT_EQ(told.size(), told_before + 1) << "not told in one box";
            if (told.size() > told_before) {
                EXPECT_NE(told.back().find("a.jpg"), std::string::npos) << told.back();
            }
            EXPECT_NE(app->catalog.file_path, here);
        } else {
            EXPECT_EQ(app->catalog.file_path, here);
        }
        if (GdkPixbuf* shot = shoot(step + "_after.png")) g_object_unref(shot);
        other_process.reset();
        // The write asked in the catalog kept lands now; one ended has nothing left to do.
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
        settle();
        EXPECT_EQ(file_marks(a_path).first, r.yes ? rating_before : asked_rating);
        EXPECT_EQ(told.size(), told_before + (r.yes ? 1 : 0));
        // The history of the catalog now open answers.
        EXPECT_EQ(app->history().undo_name(), r.yes ? "" : "Rating");
        if (!r.yes) continue;
        // A rating key in the catalog now open is taken and lands: nothing of the switch (its
        // question, its box, the write it ended) stands in the key's way.
        kiv::stack_desc* t = open_folder(dir.root);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->photos.size(), 2u);
        select(t, t->photos[0]);
        const int keyed_rating = rating_before == 3 ? 4 : 3;
        key(keyed_rating == 3 ? XK_3 : XK_4);
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy() && file_marks(a_path).first == keyed_rating; }, 60000))
            << "the rating key after the switch did nothing: " << key_state();
        EXPECT_EQ(app->history().undo_name(), "Rating") << key_state();
    }
    kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
}

TEST_F(marks_shown, a_catalog_opened_by_open_recent_catalog_while_a_write_waits_settles_the_write_first) {
    switch_while_a_write_waits("open_recent");
}
TEST_F(marks_shown, a_catalog_opened_by_open_catalog_while_a_write_waits_settles_the_write_first) {
    switch_while_a_write_waits("open_catalog");
}
TEST_F(marks_shown, a_catalog_made_by_new_catalog_while_a_write_waits_settles_the_write_first) {
    switch_while_a_write_waits("new_catalog");
}
TEST_F(marks_shown, a_catalog_dropped_on_the_window_while_a_write_waits_settles_the_write_first) {
    switch_while_a_write_waits("dropped");
}
TEST_F(marks_shown, a_catalog_switch_answered_no_while_a_write_waits_keeps_the_catalog_and_the_write) {
    switch_while_a_write_waits("open_recent_answered_no");
}

// Seven photos given a Quick IPTC headline while another process holds them all, then the
// window's close answered Yes, or a session's end (SIGTERM, SIGINT, SIGHUP, as the program's
// handler ends it): the close tells every photo in one box; the session's end shows no box,
// waits for no click, is over within a few seconds and names every photo on standard error.
TEST_F(marks_shown, a_quick_iptc_write_waiting_at_the_quit_is_told_once_and_never_holds_a_session_end) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i) paths.push_back(solid_picture(dir.path("q" + std::to_string(i) + ".jpg"), 8, 200, 40, 40));
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), paths.size());
    kivapp::app_dialogs& d = *app->dialogs;
    int asked = 0;
    app->ask_abort = [&](const std::string&) { return ++asked, true; };
    kiv::set_swap_wait_limit(std::chrono::minutes(10));
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "session end" : "window close");
        step = by_signal ? "iptc_session_end" : "iptc_window_close";
        app_test::held_photos other(paths);
        ASSERT_TRUE(other.holding());
        key(XK_a, {XK_Control_L});
        ASSERT_TRUE(pump_until([&] { return s->count_selected() == int(paths.size()); }));
        int id = 134;  // Add Quick IPTC to Photos...
        app->on_menu_command(id);
        ASSERT_TRUE(pump_until([&] { return d.quick_iptc.visible.value && d.quick_iptc.ok_button.window_rect().width > 0; }));
        const meta::tag headline = kiv::iptc_layout::field_of_key("meta_iptc_content_headline");
        kiv::metadata_popover_item* item = d.quick_iptc.find_item(headline.group, headline.name);
        ASSERT_NE(item, nullptr);
        item->edit.set_text("Held");
        item->apply.checked.set(true);
        click(d.quick_iptc.ok_button.window_rect());
        ASSERT_TRUE(pump_until([&] { return app->writes.waiting(); }, 60000)) << "no write waits";
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        const std::size_t told_before = told.size();
        asked = 0;
        if (!by_signal) {
            EXPECT_TRUE(app->may_quit());
            EXPECT_EQ(asked, 1);
            ASSERT_EQ(told.size(), told_before + 1) << "not told in one box";
            for (const std::string& p : paths) EXPECT_NE(told.back().find(p), std::string::npos) << p << "\n" << told.back();
            continue;
        }
        double took = 0;
        const std::string printed = end_session_printing_into(dir.path("stderr.txt"), took);
        EXPECT_LT(took, 5.0) << "the session's end took " << took << " s";
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(told.size(), told_before) << "a box at a session's end: " << told.back();
        for (const std::string& p : paths) EXPECT_NE(printed.find(p), std::string::npos) << p << "\n" << printed;
    }
    kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
}

// A position typed into the geotagging dialog for a.jpg while another process holds the photo,
// then the window's close answered Yes, or a session's end (SIGTERM, as the program's handler
// ends it): the close names the photo in one box, the window's; the session's end shows no box,
// neither the dialog's own nor the window's, waits for no click, is over within a few seconds
// and names the photo on standard error.
TEST_F(marks_shown, a_typed_position_waiting_at_the_quit_is_told_once_and_never_holds_a_session_end) {
    stack_test::photo_folder dir;
    const std::string a_path = solid_picture(dir.path("a.jpg"), 8, 40, 200, 40);
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), 1u);
    kiv::gps_add_coordinate_view& g = app->dialogs->coordinate_geotag;
    int asked = 0;
    app->ask_abort = [&](const std::string&) { return ++asked, true; };
    const std::unique_ptr<void, void (*)(void*)> limit_back(
        &asked, [](void*) { kiv::set_swap_wait_limit(std::chrono::milliseconds(0)); });
    kiv::set_swap_wait_limit(std::chrono::minutes(10));
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "session end" : "window close");
        step = by_signal ? "position_session_end" : "position_window_close";
        app_test::held_photos other({a_path});
        ASSERT_TRUE(other.holding());
        select(s, s->photos[0]);
        int id = 138;  // Add Geo-Tag to Photos by Values...
        app->on_menu_command(id);
        ASSERT_TRUE(pump_until([&] { return g.visible.value && g.ok.window_rect().width > 0; }));
        kiv::latitude la;
        kiv::longitude lo;
        la.set_decimal(48.5);
        lo.set_decimal(2.25);
        g.show_position(la, lo);
        click(g.ok.window_rect());
        ASSERT_TRUE(pump_until([&] { return app->writes.waiting(); }, 60000)) << "no write waits";
        if (GdkPixbuf* shot = shoot(step + "_waiting.png")) g_object_unref(shot);
        const std::size_t told_before = told.size();
        asked = 0;
        if (!by_signal) {
            EXPECT_TRUE(app->may_quit());
            EXPECT_EQ(asked, 1);
            ASSERT_EQ(told.size(), told_before + 1) << "not told in one box: " << testing::PrintToString(told);
            EXPECT_TRUE(told.back().starts_with("1 photo could not be written:\na.jpg: ")) << told.back();
            continue;
        }
        double took = 0;
        const std::string printed = end_session_printing_into(dir.path("stderr.txt"), took);
        EXPECT_LT(took, 5.0) << "the session's end took " << took << " s";
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(told.size(), told_before) << "a box at a session's end: " << told.back();
        EXPECT_NE(printed.find("could not be written:\na.jpg: "), std::string::npos) << printed;
    }
}

// Exit while the photos' writes are still under way, nobody holding them: a write the test lets
// end keeps forty photos' rating waiting behind it, as a slow disk would. The quit's wait is a
// box that shows the count ("writing 40 photos", in the status line too) while the window
// answers the window manager's ping. The writes landing close it and the quit goes on; the
// box's Escape, or a second close (the quit asked again), ends the wait instead: the forty
// photos are named in one box, shortened there, and none is written.
TEST_F(marks_shown, a_quit_while_writes_are_under_way_answers_and_shows_its_progress_and_can_be_ended) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(solid_picture(dir.path("w" + std::to_string(10 + i) + ".jpg"), 8, 40, 200, 120));
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->photos.size(), paths.size());
    GtkWidget* top = gtk_widget_get_toplevel(area());
    const Window window = gdk_x11_window_get_xid(gtk_widget_get_window(top));
    // The window manager's side of a ping, on a connection of its own.
    Display* wm = XOpenDisplay(nullptr);
    ASSERT_NE(wm, nullptr);
    XSelectInput(wm, DefaultRootWindow(wm), SubstructureNotifyMask);
    const Atom protocols = XInternAtom(wm, "WM_PROTOCOLS", False), ping = XInternAtom(wm, "_NET_WM_PING", False);
    enum class ending { landed, escape, second_close };
    struct row {
        const char* name;
        ending how;
        int key;
    };
    const row rows[] = {{"landed", ending::landed, XK_3}, {"escape", ending::escape, XK_4},
                        {"second_close", ending::second_close, XK_5}};
    long stamp = 1000;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        step = std::string("quit_under_way_") + r.name;
        // The write under way: it ends when the test opens it, or after a minute.
        struct gate {
            std::mutex lock;
            std::condition_variable changed;
            bool open = false;
            void let_through() {
                std::lock_guard<std::mutex> hold(lock);
                open = true;
                changed.notify_all();
            }
        };
        auto g = std::make_shared<gate>();
        app->writes.post([g] {
            return kiv::write_job{[g] {
                                      std::unique_lock<std::mutex> hold(g->lock);
                                      g->changed.wait_for(hold, std::chrono::minutes(1), [&] { return g->open; });
                                  },
                                  nullptr};
        });
        key(XK_a, {XK_Control_L});
        ASSERT_TRUE(pump_until([&] { return s->count_selected() == int(paths.size()); }));
        key(KeySym(r.key));
        ASSERT_EQ(app->writes.photos_pending(), paths.size());
        // The quit meets the writes alone: the folder's index, which a busy machine may still be
        // making, would be asked about after the writes' box, in a question of its own while the
        // writes go on and land.
        ASSERT_TRUE(pump_until([&] { return app->requests.count_asked_about() == 0; }));
        // The box's going lets the write under way end: nothing of it is delivered before the
        // quit has taken the person's answer.
        bool box_seen = false, ponged = false, stopped = false;
        std::string box_text, status_text;
        int phase = 0;
        const long sent = ++stamp;
        struct steps_state {
            std::function<bool()> tick;
        } steps;
        steps.tick = [&] {
            kiv::message_view* box = kiv::shown_message_view();
            if (phase == 0) {
                if (box != &app->writing_box || !box->visible.value) return true;
                box_seen = true;
                box_text = box->text;
                status_text = app->main_view.writing_text;
                if (GdkPixbuf* shot = shoot(step + "_box.png")) g_object_unref(shot);
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = window;
                e.xclient.message_type = protocols;
                e.xclient.format = 32;
                e.xclient.data.l[0] = long(ping);
                e.xclient.data.l[1] = sent;
                e.xclient.data.l[2] = long(window);
                XSendEvent(wm, window, False, NoEventMask, &e);
                XFlush(wm);
                phase = 1;
                return true;
            }
            if (phase == 1) {
                while (XPending(wm)) {
                    XEvent e{};
                    XNextEvent(wm, &e);
                    if (e.type == ClientMessage && e.xclient.message_type == protocols &&
                        Atom(e.xclient.data.l[0]) == ping && e.xclient.data.l[1] == sent)
                        ponged = true;
                }
                if (!ponged) return true;
                phase = 2;
                if (r.how == ending::landed) {
                    g->let_through();
                } else if (r.how == ending::escape) {
                    stopped = true;
                    Display* d = x_display();
                    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, CurrentTime);
                    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, CurrentTime);
                    XFlush(d);
                } else {
                    stopped = true;
                    // What the program's close handler does with a second close request.
                    EXPECT_FALSE(app->may_quit());
                }
                return true;
            }
            return false;
        };
        auto hook = [](gpointer p) -> gboolean {
            return static_cast<steps_state*>(p)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        };
        const guint source = g_timeout_add(20, hook, &steps);
        auto opened = [g](bool&) { g->let_through(); };
        struct box_going {
            std::function<void()> gone;
            void on() { gone(); }
        } going{[&] {
            if (!app->writing_box.visible.value) g->let_through();
        }};
        app->writing_box.visible.after_change.add(kiv::funct<box_going>(&going, &box_going::on));
        (void)opened;
        answer_writing_box = false;
        const std::size_t told_before = told.size();
        const bool quit = app->may_quit();
        answer_writing_box = true;
        app->writing_box.visible.after_change.remove(kiv::funct<box_going>(&going, &box_going::on));
        if (phase < 2) g_source_remove(source);
        g->let_through();
        EXPECT_TRUE(quit);
        EXPECT_TRUE(box_seen) << "the quit's wait showed nothing";
        EXPECT_EQ(box_text, "writing 40 photos");
        EXPECT_EQ(status_text, "writing 40 photos");
        EXPECT_TRUE(ponged) << "the window did not answer the window manager while the quit waited";
        EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
        const int asked_rating = r.key - XK_0;
        int written = 0;
        for (const std::string& p : paths) written += file_marks(p).first == asked_rating;
        if (!stopped) {
            EXPECT_EQ(written, int(paths.size()));
            EXPECT_EQ(told.size(), told_before) << told.back();
        } else {
            EXPECT_EQ(written, 0);
            ASSERT_EQ(told.size(), told_before + 1) << "not told in one box";
            EXPECT_TRUE(told.back().starts_with("40 photos could not be written:")) << told.back();
            EXPECT_NE(told.back().find("and "), std::string::npos) << told.back();
            EXPECT_NE(told.back().find(" more"), std::string::npos) << told.back();
        }
    }
    XCloseDisplay(wm);
}

// Save... of the IPTC template, the renaming rules and the label names into a file another
// process holds past the wait's limit: refused and said, and the path the next start opens
// stays the one before. A save that lands is remembered (the label names' Save... never changes
// the path the preferences keep).
TEST_F(marks_shown, a_refused_settings_save_keeps_the_remembered_path) {
    stack_test::photo_folder dir;
    kivapp::app_dialogs& d = *app->dialogs;
    const std::string rules_before = d.renaming_rules.rules_path, template_before = kiv::template_path,
                      labels_before = app->prefs.color_label_default_file;
    const std::unique_ptr<void, std::function<void(void*)>> forget(&d, [&](void*) {
        d.renaming_rules.rules_path = rules_before;
        kiv::template_path = template_before;
    });
    struct row {
        const char* name;
        int command;
        kiv::layer* dialog;
        kiv::button* save;
        std::function<void()> close;
        std::function<std::string()> remembered;
        bool follows;  // a save that lands is remembered
    };
    const row rows[] = {
        {"rules", 177, &d.renaming_rules, &d.renaming_rules.save_button, [&] { d.renaming_rules.on_close(); },
         [&] { return d.renaming_rules.rules_path; }, true},
        {"template", 176, &d.iptc_editor, &d.iptc_editor.save_button, [&] { d.iptc_editor.cancel(); },
         [&] { return kiv::template_path; }, true},
        {"labels", 175, &d.color_labels, &d.color_labels.save_button, [&] { d.color_labels.on_cancel(); },
         [&] {
             app->store_dialog_preferences();
             return app->prefs.color_label_default_file;
         },
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        step = std::string("remembered_") + r.name;
        const std::string old_path = dir.path(std::string(r.name) + "_old.xml"), target = dir.path(std::string(r.name) + ".xml");
        auto save = [&](const std::string& to) {
            int id = r.command;
            app->on_menu_command(id);
            settle();
            ASSERT_TRUE(pump_until([&] { return r.dialog->visible.value && r.save->window_rect().width > 0; }));
            file_dialogs.answer(to);
            click(r.save->window_rect());
            EXPECT_TRUE(pump_until([&] { return !app->writes.busy(); }, 60000));
            r.close();
        };
        save(old_path);
        const std::string before = r.remembered();
        EXPECT_EQ(before, r.follows ? old_path : labels_before);
        stack_test::photo_folder::write_text(target, "held");
        kiv::set_swap_wait_limit(std::chrono::milliseconds(1500));
        const std::size_t told_before = told.size();
        {
            app_test::held_photos other({target});
            ASSERT_TRUE(other.holding());
            save(target);
        }
        kiv::set_swap_wait_limit(std::chrono::milliseconds(0));
        EXPECT_EQ(told.size(), told_before + 1) << "the refusal was not said";
        EXPECT_EQ(stack_test::photo_folder::read_text(target), "held");
        EXPECT_EQ(r.remembered(), before) << "a path to a file never written is remembered";
        told.clear();
    }
}

}  // namespace
