// The batch renaming and move-to-trash dialogs on the headless backend.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

#include "tests/catalog/stack_fixture.h"
#include "catalog/history.h"
#include "files_fixture.h"
#include "ingest/move_photos_to_trash_view.h"
#include "ingest/rename_find_replace_view.h"
#include "ingest/renaming_rules_view.h"
#include "tests/ingest/dialog_fixture.h"

namespace {

using stack_test::photo_folder;

// Fixture for dialogs that work on photo files. The trash is set up after the base class is ready,
// and the workers are waited for before the base class is taken down, since a trash request may
// still be running when a test stops early.
class Dialogs : public ingest_test::dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        files_test::home_trash();
    }
    void TearDown() override {
        wait_for_workers();
        dialog_test::TearDown();
    }
};

TEST_F(Dialogs, find_replace_fresh_state_ok_and_cancel) {
    kiv::renaming_rules_view rules;
    rules.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    kiv::rename_find_replace_view d;
    // The find and replace dialog only points to the rules dialog. Both are locals here, with
    // rules declared first, so it outlives the dialog that uses it.
    d.rules = &rules;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    EXPECT_FALSE(d.visible.value);
    EXPECT_FALSE(d.rules_mode());
    EXPECT_TRUE(d.by_find_replace.checked.value);
    EXPECT_TRUE(d.ignore_case());
    EXPECT_EQ(d.find_text(), "");
    EXPECT_EQ(d.replace_text(), "");
    EXPECT_EQ(d.title.name.value, "Batch File Renaming");

    int renames = 0;
    // The signal calls a member function on an object, so the count goes through a small struct
    // that points to renames.
    struct counter {
        int* n;
        void hit() { ++*n; }
    } c{&renames};
    d.rename.add(kiv::funct<counter>(&c, &counter::hit));
    d.show_centered(false);
    EXPECT_EQ(kiv::focus_group::active_group, &d.focus);
    // A text still being typed is committed by OK.
    d.find_box.begin_edit();
    // The text is put into the edit control and not into the box. on_ok has to commit it before
    // the options are read, or find would still be empty.
    backend.last_edit->set_text("IMG");
    d.on_ok();
    EXPECT_FALSE(d.visible.value);
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(d.options().find, "IMG");

    d.show_centered(false);
    d.by_rules.checked.set(true);
    EXPECT_FALSE(d.by_find_replace.checked.value);
    // Cancel closes the dialog without firing rename, so the count stays at 1, but the choice of
    // rules and the text typed earlier are kept.
    d.on_cancel();
    EXPECT_EQ(renames, 1);
    EXPECT_TRUE(d.options().rules_mode);
    EXPECT_EQ(d.find_text(), "IMG");  // kept for the next time

    // The small menu button shows the rules dialog; closing it gives the focus back.
    d.show_centered(false);
    d.on_rules_menu();
    EXPECT_TRUE(rules.visible.value);
    EXPECT_EQ(kiv::focus_group::active_group, &rules.focus);
    rules.on_close();
    EXPECT_EQ(kiv::focus_group::active_group, &d.focus);
    d.on_cancel();
    d.teardown();
}

TEST_F(Dialogs, batch_renaming_by_rules_through_the_dialog_is_one_undo) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"a.jpg", "b.jpg", "c.jpg"});
    c.select({0, 2});
    kiv::renaming_rules_view rules;
    rules.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    // The order of the rules is the order of the parts in the new name: the custom name, then the
    // counter, giving Trip_00001.
    rules.settings.file_rules = {kiv::rule_custom_name, kiv::rule_counter};
    rules.on_box_changed(kiv::renaming_rules_view::box_counter_start, "1");
    rules.on_box_changed(kiv::renaming_rules_view::box_custom_name, "Trip");
    kiv::rename_find_replace_view d;
    d.rules = &rules;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    d.by_rules.checked.set(true);
    kiv::undo_redo_history history;
    c.cat.set_current_stack(c.stack);
    std::string message;
    answer_next_message(message);
    kiv::batch_rename_result result;
    // The result callback has already run when the call returns, so result can be checked at once.
    // The history is handed over through a function that returns it.
    d.rename_current(c.cat, [&] { return &history; }, [&](const kiv::batch_rename_result& r) { result = r; });
    EXPECT_EQ(result.renamed_count(), 2);
    EXPECT_EQ(message, "2 photos were renamed.");
    // The counter moves only for selected photos: a.jpg and c.jpg get 1 and 2, while b.jpg between
    // them keeps its name and uses up no number. The extension is kept.
    EXPECT_EQ(c.names(), (std::vector<std::string>{"Trip_00001.jpg", "b.jpg", "Trip_00002.jpg"}));
    // A single undo brings back both names, which shows that the batch was recorded as one step.
    // This is checked in the folder itself.
    stack_test::undo(history);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    d.teardown();
    rules.teardown();
}

// A batch rename that refuses a photo says so in its box and prints that text once on standard
// error, as every refused write is; one that refuses none prints nothing.
TEST_F(Dialogs, a_batch_renames_refusal_is_printed_once_as_told) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"abc.jpg", "abd.jpg", "d.jpg"});
    kiv::renaming_rules_view rules;
    rules.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    kiv::rename_find_replace_view d;
    d.rules = &rules;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    c.cat.set_current_stack(c.stack);
    kiv::undo_redo_history history;
    // Replacing "ab" with nothing turns abd.jpg into d.jpg, which exists, so that photo is
    // refused. Replacing "b" turns abc.jpg into ac.jpg, which is free. The refused row changes no
    // file, so the second row still finds the names it needs.
    struct row {
        std::vector<int> selected;
        const char* find;
        std::string told;
        bool printed;
    } rows[] = {
        {{1}, "ab", "0 photos were renamed. 1 photo was not:\nabd.jpg -> d.jpg: A file named \"d.jpg\" already exists.",
         true},
        {{0}, "b", "1 photo was renamed.", false},
    };
    for (const row& r : rows) {
        c.select(r.selected);
        d.find_box.set_text(r.find);
        d.replace_box.set_text("");
        std::string message;
        answer_next_message(message);
        ::testing::internal::CaptureStderr();
        d.rename_current(c.cat, [&] { return &history; }, nullptr);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, r.told);
        // The whole output is compared, so a second copy of the text or any other line would fail
        // the check as well.
        EXPECT_EQ(printed, r.printed ? "TAMOR: " + r.told + "\n" : std::string()) << r.told;
    }
    d.teardown();
    rules.teardown();
}

TEST_F(Dialogs, trash_dialog_previews_the_selection_and_trashes_it) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"});
    c.select({1, 3});
    c.cat.set_current_stack(c.stack);
    kiv::move_photos_to_trash_view d;
    d.owner = &c.cat;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    // Chosen before the dialog is shown, since showing it decides which stack the item displays.
    d.selection_only = true;
    d.show_centered(false);
    // For a selection the item shows a stack held by the dialog itself, with only the two chosen
    // photos and the name of the source stack.
    EXPECT_EQ(d.item.stack, &d.preview);
    EXPECT_EQ(d.preview.photos.size(), 2u);
    EXPECT_EQ(d.preview.name, "Trip");
    EXPECT_EQ(kiv::focus_group::active_group, &d.focus);

    std::string message;
    answer_next_message(message);
    d.on_ok();
    EXPECT_FALSE(d.visible.value);
    // on_ok closes the dialog and starts the request; the message and the updated catalog can be
    // relied on only after running() turns false.
    deliver_until([&] { return !d.running(); });
    EXPECT_EQ(message, "All selected files are moved to the trash.");
    EXPECT_EQ(c.names(), (std::vector<std::string>{"p0.jpg", "p2.jpg", "p4.jpg"}));
    EXPECT_FALSE(c.stack->busy.value);
    EXPECT_FALSE(dir.exists("p1.jpg"));

    // Without a selection the item shows the stack itself.
    d.selection_only = false;
    d.show_centered(false);
    // Here the item points to the catalog's own stack instead of the preview, so cancelling must
    // leave its photos in place.
    EXPECT_EQ(d.item.stack, c.stack);
    d.on_cancel();
    EXPECT_TRUE(dir.exists("p0.jpg"));
    d.teardown();
}

TEST_F(Dialogs, the_processing_box_stops_the_request_and_the_finish_counts_what_went) {
    photo_folder dir;
    files_test::photo_catalog c(dir, {"q0.jpg", "q1.jpg", "q2.jpg", "q3.jpg", "q4.jpg"});
    c.cat.set_current_stack(c.stack);
    kiv::move_photos_to_trash_view d;
    d.owner = &c.cat;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    gate reached, release;
    // Holds the worker just before the third photo: q0 and q1 are already in the trash and q2 has
    // not been touched.
    d.before_each_photo = [&](int i) {
        if (i != 2) return;
        reached.open();
        release.wait();
    };
    d.selection_only = false;
    d.start_request();
    ASSERT_TRUE(d.running());
    ASSERT_TRUE(reached.wait());
    // Yes on the processing box asks the request to stop; the finish waits for the worker.
    backend.loop_script.push_back([&] {
        kiv::message_view& box = d.processing;
        EXPECT_EQ(box.title_box.name.value, "Move Photos to Trash in processing.");
        // The click is scripted ahead because show_processing returns only when the box closes.
        // The button's place is read inside the script, when the box is on screen.
        const kiv::rect r = box.button1.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    });
    d.show_processing();
    EXPECT_FALSE(d.processing.visible.value);
    // Closing the box does not end the request: the worker is still held at the gate and has yet
    // to see the stop.
    EXPECT_TRUE(d.running());
    std::string message;
    // The answer is scripted before the worker is released, as the closing message can come soon
    // after that.
    answer_next_message(message);
    release.open();
    deliver_until([&] { return !d.running(); });
    // The stop was asked for while the worker waited before q2, and it takes effect before that
    // photo is moved. Two of five went, so 5 - 2 = 3 are reported as left.
    EXPECT_EQ(message,
              "2 photos were moved to the trash; the process was stopped and the other 3 were left "
              "in place.");
    EXPECT_EQ(c.names(), (std::vector<std::string>{"q2.jpg", "q3.jpg", "q4.jpg"}));
    d.teardown();
}

}  // namespace
