// The photo controls on real photo files: create on writable and read-only photos, selection,
// ratings and labels written, handed to the view and recorded, and the changes that must not
// happen (a failed write, a deleted file).
#include "catalog/history.h"
#include "catalog/write_access.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/message_box.h"
#include "views/photo_controls.h"
#include "views_fixture.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace views_test;
using stack_test::photo_folder;

namespace {

std::string text(const rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height);
}

// A view that keeps the base bodies and records what the controls hand it.
class recording_view : public kiv::image_list_view {
public:
    // The marks of the first photo handed to the view: when asked, and once its file took them.
    void show_marks(kiv::stack_desc* s, const kiv::open_option_list& photos, bool label) override {
        if (kiv::stack_item_desc* p = s && !photos.empty() ? s->find_photo(photos.front()) : nullptr)
            (label ? labelled : rated).push_back(label ? p->label : p->rating);
        image_list_view::show_marks(s, photos, label);
    }
    void select_next() override {
        advanced = true;
        image_list_view::select_next();
    }
    std::vector<int> rated, labelled;
    bool advanced = false;
};

class photo_controls_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        path = dir.jpeg("a.jpg");
        stack = cat.new_stack("s");
        cat.add_stack(stack);
        stack->add_photos(stack_test::file_options({path}), true);
        photo = stack->photos[0];
        photo->read_rating_and_label();
        photo->selected = true;
        view.create_simple(v.root_layer(), 0, 0, 600, 300, "view", true);
        view.catalog = &cat;
        view.current_stack = stack;
        view.resources.prepare(prefix, &view, 160);
        view.resources.message_shown.add(kiv::funct<counter>(&messages, &counter::hit));
        item.create_simple(&view, 20, 20, 160, 160, "item", true);
    }
    void TearDown() override {
        controls.destroy_controls();
        item.teardown();
        view.resources.labels.popup.teardown();
        view.teardown();
        views_test_base::TearDown();
    }
    void make_controls() {
        controls.owner = &item;
        controls.resources = &view.resources;
        controls.photo = photo;
        item.selected.value = photo->selected;
        controls.create();
    }
    // Drags the stars from the first to `stars` and lets go.
    void rate_by_mouse(int stars) {
        const rect r = controls.slider->window_rect();
        press_at(r.x + 1, r.y + 5);
        backend.move_to(v, r.x + stars * 10 - 5, r.y + 5);
        backend.release(v);
    }
    void label_by_mouse(int code) {
        const rect p = controls.picker->window_rect();
        click_at(p.x + p.width / 2, p.y + p.height / 2);
        const rect s = view.resources.labels.popup.swatches[static_cast<std::size_t>(code)].window_rect();
        click_at(s.x + s.width / 2, s.y + s.height / 2);
    }
    std::string on_file() { return stack_test::exiftool_rating_label(path); }
    // The next message boxes are answered with OK; what each showed is kept.
    void answer_messages(int n) {
        for (int i = 0; i < n; ++i)
            backend.loop_script.push_back([this] {
                kiv::message_view* box = kiv::shown_message_view();
                ASSERT_NE(box, nullptr);
                shown.push_back(box->title + "|" + box->icon_file + "|" + box->text);
                const rect r = box->button1.window_rect();
                click_at(r.x + r.width / 2, r.y + r.height / 2);
            });
    }
    // A release over the name box, as the user's click on the name.
    void click_name() {
        const rect r = controls.name_box->window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
    }
    std::vector<std::string> shown;

    photo_folder dir;
    std::string path;
    kiv::catalog cat;
    kiv::stack_desc* stack = nullptr;
    kiv::stack_item_desc* photo = nullptr;
    kiv::undo_redo_history history;
    recording_view view;
    layer item;
    kiv::photo_contextual_controls controls;
    counter messages;
};

TEST_F(photo_controls_test, layout_and_read_only_photos) {
    for (bool read_only : {false, true}) {
        if (read_only) {
            ::chmod(path.c_str(), 0444);
            // Root may write anything: ask as an ordinary user, as the photo entry would.
            const bool locked = stack_test::as_unprivileged([&] {
                kiv::stack_item_desc e;
                e.fill(stack_test::file_option(path));
                return e.is_read_only();
            });
            ASSERT_TRUE(locked);
            photo->read_only = 1;
        }
        make_controls();
        EXPECT_EQ(text(controls.slider->frame), text(rect{(160 - 1) / 2 - 25, 3, 50, 10}));
        EXPECT_EQ(controls.picker->frame.x, 160 - 17);
        EXPECT_EQ(text(controls.name_box->frame), text(rect{2, 160 - 18, 156, 16}));
        EXPECT_EQ(controls.name_box->name.value, "a.jpg");
        EXPECT_EQ(controls.name_box->text_colour, view.resources.name_text_colour());
        EXPECT_EQ(controls.lock_badge != nullptr, read_only);
        if (read_only) {
            EXPECT_EQ(controls.lock_badge->pixels, view.resources.badges.lock.pixels);
        }
        EXPECT_EQ(controls.slider->disabled.value, read_only);
        EXPECT_EQ(controls.picker->disabled.value, read_only);
        controls.destroy_controls();
        EXPECT_FALSE(controls.slider || controls.picker || controls.name_box || controls.lock_badge);
    }
    ::chmod(path.c_str(), 0644);
}

// With a hand-off to bring answers back, the file is asked whether it may be written on a
// worker: the controls come up at once as for a writable photo, and show the lock when the answer
// says read-only. A missing file counts as read-only (the tests may run as root, to whom every
// present file is writable). Controls gone before the answer take nothing of it.
TEST_F(photo_controls_test, write_access_is_asked_on_a_worker_and_its_answer_shown) {
    GMainContext* context = g_main_context_new();
    {
        kiv::glib_hand_off channel(context);
        struct row {
            const char* what;
            bool missing, destroyed_first;
        };
        for (const row& r : {row{"present", false, false}, row{"present, controls gone", false, true},
                             row{"missing", true, false}}) {
            SCOPED_TRACE(r.what);
            if (r.missing) ::unlink(path.c_str());
            photo->read_only = -1;
            make_controls();
            EXPECT_EQ(photo->read_only, -1);
            EXPECT_EQ(kiv::write_access_looks_pending(), 1);
            EXPECT_FALSE(controls.lock_badge);
            EXPECT_FALSE(controls.slider->disabled.value);
            EXPECT_TRUE(stack->selection_has_writable()) << "a photo not known to be read-only";
            if (r.destroyed_first) controls.destroy_controls();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (kiv::write_access_looks_pending() > 0 && std::chrono::steady_clock::now() < limit) {
                while (g_main_context_iteration(context, FALSE)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(kiv::write_access_looks_pending(), 0) << "no answer came";
            if (r.destroyed_first) {
                EXPECT_EQ(photo->read_only, -1);
                continue;
            }
            EXPECT_EQ(photo->read_only, r.missing ? 1 : 0);
            EXPECT_EQ(controls.lock_badge != nullptr, r.missing);
            EXPECT_EQ(controls.slider->disabled.value, r.missing);
            EXPECT_EQ(controls.picker->disabled.value, r.missing);
            EXPECT_EQ(stack->selection_has_writable(), !r.missing);
            controls.destroy_controls();
        }
    }
    g_main_context_unref(context);
}

TEST_F(photo_controls_test, selection_follows_the_item) {
    make_controls();
    for (bool selected : {false, true, false}) {
        item.selected.value = selected;
        controls.sync_selection();
        EXPECT_EQ(controls.slider->interactive.value, selected);
        EXPECT_EQ(controls.picker->interactive.value, selected);
        EXPECT_EQ(photo->selected, selected);
    }
    // An unselected item's stars ignore the mouse.
    rate_by_mouse(4);
    EXPECT_EQ(photo->rating, 0);
    EXPECT_EQ(history.count(), 0);
}

TEST_F(photo_controls_test, rating_and_label_written_handed_on_and_undone) {
    make_controls();
    rate_by_mouse(3);
    EXPECT_EQ(photo->rating, 3);
    EXPECT_EQ(view.rated, std::vector<int>{3});
    label_by_mouse(5);
    EXPECT_EQ(photo->label, 5);
    EXPECT_EQ(view.labelled, std::vector<int>{5});
    EXPECT_FALSE(view.advanced);
    ASSERT_EQ(history.count(), 2);
    EXPECT_EQ(history.at(0)->name, "Rating");
    EXPECT_EQ(history.at(1)->name, "Coloring");
    const std::string written = on_file();
    EXPECT_EQ(written.substr(0, 2), "3|");
    EXPECT_NE(written.substr(2), "-") << written;

    stack_test::undo(history);
    stack_test::undo(history);
    EXPECT_EQ(photo->rating, 0);
    EXPECT_EQ(photo->label, 0);
    kiv::stack_item_desc again;
    again.fill(stack_test::file_option(path));
    again.read_rating_and_label();
    EXPECT_EQ(again.rating, 0);
    EXPECT_EQ(again.label, 0);
    EXPECT_EQ(messages.n, 0);
}

TEST_F(photo_controls_test, nothing_recorded_without_the_file) {
    struct {
        const char* name;
        std::function<void()> break_it;
        std::vector<std::string> reasons;  // told for the stars, then for the label
        std::vector<int> rated;            // the stars the view was asked to show
    } cases[] = {
        {"write refused", [&] { photo->read_only = 1; }, {path + " is read-only", path + " is read-only"}, {}},
        // Found out by the write, which names the file gone and counts it as not writable from
        // then on: the stars shown at once are taken back, and the label asked after them is
        // refused at once.
        {"file deleted", [&] { ::unlink(path.c_str()); }, {path + " does not exist", path + " is read-only"}, {4, 0}},
    };
    for (const auto& k : cases) {
        photo->read_only = -1;
        make_controls();
        k.break_it();
        answer_messages(2);
        shown.clear();
        rate_by_mouse(4);
        label_by_mouse(2);
        EXPECT_EQ(photo->rating, 0) << k.name;
        EXPECT_EQ(photo->label, 0) << k.name;
        EXPECT_EQ(controls.slider->value.value, 0) << k.name;
        EXPECT_EQ(controls.picker->label, 0) << k.name;
        EXPECT_EQ(controls.picker->pixels, view.resources.labels.pictures[0].pixels) << k.name;
        EXPECT_EQ(view.rated, k.rated) << k.name;
        EXPECT_TRUE(view.labelled.empty()) << k.name;
        EXPECT_EQ(history.count(), 0) << k.name;
        EXPECT_EQ(messages.n, 2) << k.name;
        std::vector<std::string> boxes;
        for (const std::string& reason : k.reasons)
            boxes.push_back(std::string("TAMOR|") + kiv::missing_file_picture + "|1 photo could not be written:\n" +
                            photo->name + ": " + reason);
        EXPECT_EQ(view.resources.last_message, boxes.back().substr(boxes.back().find("|1 photo") + 1)) << k.name;
        EXPECT_EQ(shown, boxes) << "a message box each time";
        EXPECT_TRUE(backend.loop_script.empty());
        EXPECT_TRUE(v.modal_stack().empty());
        messages.n = 0;
        controls.destroy_controls();
    }
}

// Where the window tells the writes refused (one box, gathered at a quit, none once the window
// is gone), a read-only photo's stars and label are told there, never in a box of the controls.
TEST_F(photo_controls_test, a_refused_write_is_told_by_the_window_when_it_tells_them) {
    std::vector<kiv::image_list_view::not_landed_list> told;
    view.tell_not_written = [&](const kiv::image_list_view::not_landed_list& failed) { told.push_back(failed); };
    make_controls();
    // Found read-only after the controls were made, as a write finds it.
    photo->read_only = 1;
    // A box would be answered and kept: none may show.
    answer_messages(2);
    shown.clear();
    rate_by_mouse(4);
    label_by_mouse(2);
    const kiv::image_list_view::not_landed_list refused{{photo->name, path + " is read-only"}};
    EXPECT_EQ(told, (std::vector<kiv::image_list_view::not_landed_list>{refused, refused}));
    EXPECT_TRUE(shown.empty()) << "a box of the controls: " << shown.front();
    backend.loop_script.clear();
    EXPECT_EQ(photo->rating, 0);
    EXPECT_EQ(photo->label, 0);
    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(messages.n, 2);
    EXPECT_EQ(view.resources.last_message, "1 photo could not be written:\n" + photo->name + ": " + path + " is read-only");
    EXPECT_TRUE(v.modal_stack().empty());
}

}  // namespace

namespace {

TEST_F(photo_controls_test, renames_with_companions_and_refuses_bad_names) {
    dir.file("a.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    make_controls();
    counter edits;
    view.name_edited.add(kiv::funct<counter>(&edits, &counter::hit));
    struct {
        const char* typed;
        std::vector<std::string> files;
        int commands;
    } cases[] = {
        {"b/c.jpg", {"a.jpg", "a.xmp"}, 0},  // not a plain file name
        {"a.jpg", {"a.jpg", "a.xmp"}, 0},    // unchanged
        {"b.jpg", {"b.jpg", "b.xmp"}, 1},
    };
    for (const auto& k : cases) {
        controls.finish_rename(k.typed);
        EXPECT_EQ(dir.names(), k.files) << k.typed;
        EXPECT_EQ(history.count(), k.commands) << k.typed;
        EXPECT_EQ(controls.name_box->name.value, photo->name) << k.typed;
    }
    EXPECT_EQ(edits.n, 3) << "every edit is announced";
    EXPECT_EQ(history.at(0)->name, "Renaming");
    stack_test::undo(history);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "a.xmp"}));
    EXPECT_EQ(photo->name, "a.jpg");
}

}  // namespace

namespace {

// The name editor: opened over the name box by a click, ended with Enter; a refused name; an
// item torn down while its editor is open.
TEST_F(photo_controls_test, name_editor_renames_on_enter) {
    dir.file("a.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    view.resources.names_editable.value = true;
    make_controls();
    counter edits;
    view.name_edited.add(kiv::funct<counter>(&edits, &counter::hit));
    struct {
        const char* typed;
        std::vector<std::string> files;
        int commands;
    } cases[] = {
        {"b/c.jpg", {"a.jpg", "a.xmp"}, 0},
        {"b.jpg", {"b.jpg", "b.xmp"}, 1},
    };
    int n = 0;
    for (const auto& k : cases) {
        click_name();
        ASSERT_NE(backend.last_edit, nullptr) << k.typed;
        kiv::headless_edit& field = *backend.last_edit;
        EXPECT_TRUE(field.shown());
        EXPECT_EQ(field.text(), photo->name);
        EXPECT_TRUE(field.all_selected);
        const rect at = controls.name_box->window_rect();
        EXPECT_EQ(text(field.bounds()), text(rect{at.x - 2, at.y + 1, at.width, at.height - 2}));
        field.set_text(k.typed);
        EXPECT_TRUE(field.key(13));
        EXPECT_EQ(dir.names(), k.files) << k.typed;
        EXPECT_EQ(history.count(), k.commands) << k.typed;
        EXPECT_EQ(controls.name_box->name.value, photo->name);
        EXPECT_EQ(edits.n, ++n) << "announced either way";
    }
    stack_test::undo(history);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "a.xmp"}));
    view.name_edited.clear();
}

TEST_F(photo_controls_test, item_gone_while_its_name_editor_is_open_renames_nothing) {
    view.resources.names_editable.value = true;
    make_controls();
    counter edits;
    view.name_edited.add(kiv::funct<counter>(&edits, &counter::hit));
    click_name();
    ASSERT_NE(backend.last_edit, nullptr);
    backend.last_edit->set_text("z.jpg");
    controls.destroy_controls();  // the item scrolled out of view
    EXPECT_FALSE(view.resources.name_editor.is_open());
    EXPECT_FALSE(kiv::edit_in_progress());
    view.resources.name_editor.finish();  // a late end reaches nobody
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg"}));
    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(edits.n, 0);
    view.name_edited.clear();
}

// With a hand-off to bring answers back, a click on the name asks the file on a worker whether it
// is there and may be written: the editor opens, or the person is told the file is missing, once
// the answer comes; controls gone before it take nothing of it.
TEST_F(photo_controls_test, a_click_on_the_name_asks_the_file_on_a_worker) {
    view.resources.names_editable.value = true;
    GMainContext* context = g_main_context_new();
    {
        kiv::glib_hand_off channel(context);
        const auto pump_until = [&](const std::function<bool()>& done) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!done() && std::chrono::steady_clock::now() < limit) {
                while (g_main_context_iteration(context, FALSE)) {
                }
                if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return done();
        };
        struct row {
            const char* what;
            bool missing, destroyed_first;
        };
        // The missing file last: it stays missing.
        for (const row& r : {row{"present", false, false}, row{"present, controls gone", false, true},
                             row{"missing", true, false}}) {
            SCOPED_TRACE(r.what);
            if (r.missing) ::unlink(path.c_str());
            make_controls();
            ASSERT_TRUE(pump_until([] { return kiv::write_access_looks_pending() == 0; }));
            photo->read_only = -1;
            const int told = messages.n;
            if (r.missing) answer_messages(1);
            click_name();
            EXPECT_FALSE(view.resources.name_editor.is_open()) << "opened before the file's answer";
            EXPECT_EQ(messages.n, told) << "told before the file's answer";
            EXPECT_EQ(photo->read_only, -1) << "the file was asked on this thread";
            if (r.destroyed_first) controls.destroy_controls();
            ASSERT_TRUE(pump_until([] { return kiv::thread_request::running_workers() == 0; }));
            while (g_main_context_iteration(context, FALSE)) {
            }
            if (!r.destroyed_first && !r.missing) {
                EXPECT_TRUE(view.resources.name_editor.is_open());
                EXPECT_EQ(photo->read_only, 0);
            } else {
                EXPECT_FALSE(view.resources.name_editor.is_open());
            }
            EXPECT_EQ(messages.n, told + (r.missing ? 1 : 0));
            EXPECT_EQ(dir.names(), std::vector<std::string>(r.missing ? 0 : 1, "a.jpg"));
            controls.destroy_controls();
            EXPECT_FALSE(view.resources.name_editor.is_open());
        }
    }
    g_main_context_unref(context);
}

TEST_F(photo_controls_test, name_of_a_missing_file_shows_the_message) {
    view.resources.names_editable.value = true;
    make_controls();
    ::unlink(path.c_str());
    answer_messages(1);
    click_name();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(view.resources.name_editor.is_open());
}

}  // namespace
