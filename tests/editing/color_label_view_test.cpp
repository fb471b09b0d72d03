// The colour-label dialog driven by scripted clicks and keys: Load and Save through the scripted
// file dialogs, OK putting a new name in force for the writer and the reader, refused names.
#include "tests/catalog/stack_fixture.h"
#include "editing/color_label_view.h"
#include "editing_fixture.h"

#include "catalog/stack.h"
#include "meta/reader.h"
#include "meta/tag.h"
#include "platform/file_dialogs.h"
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace editing_test;

namespace {

// Each test gets its own dialog, but the label names in force are shared by the whole process, so
// the fixture has to put them back afterwards.
class color_label_view_test : public editing_test_base {
protected:
    // The scripted file dialogs are installed before anything can be clicked, so Load and Save
    // never open a real one.
    void SetUp() override {
        editing_test_base::SetUp();
        kiv::set_file_dialog_backend(&dialogs);
        kiv::show_color_label_view(view, v.root_layer(), skin);
        view.show_centered(false);
    }
    // A running edit is ended first, while its box still exists. The file dialog backend is then
    // unset because `dialogs` dies with the fixture, and the names are reset because one such as
    // "Keeper" would otherwise reach the next test.
    void TearDown() override {
        kiv::editbox::end_current_edit();
        kiv::set_file_dialog_backend(nullptr);
        meta::reset_label_names();
        view.teardown();
        editing_test_base::TearDown();
    }
    void click(kiv::layer& l) {
        const kiv::rect r = l.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    }
    // The click opens the edit on that row, set_text replaces its whole text, and key 13, Enter,
    // commits it. A failed assertion here leaves only this helper, not the test that called it.
    void type(int row, const std::string& text) {
        click(view.name_boxes[row]);
        ASSERT_NE(backend.last_edit, nullptr);
        backend.last_edit->set_text(text);
        backend.last_edit->key(13);
    }
    // Answers the next message box with its first button; its text lands in `shown`.
    void answer_message() {
        // Has to be queued before the click that raises the box, since the tests read `shown` as
        // soon as that click returns. If no box appears, `shown` stays empty and the search for
        // the message fails.
        backend.loop_script.push_back([this] {
            if (kiv::message_view* box = kiv::shown_message_view()) {
                shown = box->text;
                click(box->button1);
            }
        });
    }
    kiv::scripted_file_dialogs dialogs;
    kiv::color_label_view view;
    std::string shown;
    stack_test::photo_folder dir;
};

TEST_F(color_label_view_test, layout_and_save_load_round_trip) {
    EXPECT_EQ(view.name_boxes[6].frame, (kiv::rect{57, 234, 407, 20}));
    EXPECT_EQ(view.swatches[0].frame, (kiv::rect{37, 62, 16, 16}));
    EXPECT_EQ(view.boxes(), kiv::default_color_label_boxes());
    type(0, "Rot");
    // The answer is set before the click, as the button asks for a path while it is being handled.
    // An empty answer, used further down, stands for a cancelled dialog.
    dialogs.answer(dir.path("c.xml"));
    click(view.save_button);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(view.file_path, "") << "Save does not change the remembered file";
    // Overwrites the box so that "Rot" can only come back from the file.
    type(0, "Other");
    dialogs.answer(dir.path("c.xml"));
    click(view.load_button);
    EXPECT_EQ(view.boxes()[0], "Rot");
    EXPECT_EQ(view.file_path, dir.path("c.xml"));
    dialogs.answer("");
    click(view.load_button);
    EXPECT_EQ(view.file_path, "") << "a cancelled Load forgets the file";
    EXPECT_EQ(meta::label_name(1), "Select") << "nothing in force before OK";
}

TEST_F(color_label_view_test, ok_puts_a_new_red_name_in_force_for_writer_and_reader) {
    // Fails without exiftool instead of skipping, since the check of the written file depends on
    // it.
    ASSERT_TRUE(stack_test::exiftool_available());
    type(0, "Keeper");
    click(view.ok_button);
    EXPECT_FALSE(view.visible.value);
    EXPECT_EQ(meta::label_name(1), "Keeper");

    const std::string photo = dir.jpeg("p.jpg");
    auto entry = entry_for(photo);
    entry->label = 1;
    ASSERT_TRUE(stack_test::write_marks(*entry, true, false));
    // No rating, and the label stored as its name rather than its number. Reading it back as 1
    // therefore works only while the same name is in force.
    EXPECT_EQ(stack_test::exiftool_rating_label(photo), "-|Keeper");
    meta::tag_list tags;
    meta::read_tags(photo, tags);
    int label = 0, rating = 0;
    meta::read_label_and_rating(tags, label, rating);
    EXPECT_EQ(label, 1);

    // Cancel after typing leaves the names in force as they were.
    view.show_centered(false);
    type(0, "Typed only");
    click(view.cancel_button);
    EXPECT_EQ(meta::label_name(1), "Keeper");
    // Cancel does not roll the boxes back; they differ from the names in force until they are set
    // again.
    EXPECT_EQ(view.boxes()[0], "Typed only");
}

TEST_F(color_label_view_test, refused_names_keep_the_names_in_force) {
    // One case for each reason to refuse: empty, a leading digit, a name another row already has,
    // and another row's colour word.
    struct {
        int row;
        const char* name;
        const char* message;
    } cases[] = {
        {0, "", "Red box (\"\") is empty"},
        {1, "3rd", "Yellow box (\"3rd\") begins with a number"},
        {2, "review", "Green box (\"review\") is also the name of blue"},
        {6, "purple", "Gray box (\"purple\") is the colour word of purple"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the defaults, so a name refused in one case, such as the empty red one, cannot
        // cause the next case's message.
        view.set_boxes(kiv::default_color_label_boxes());
        type(c.row, c.name);
        // Otherwise the text of the previous case could still be there when no box appears.
        shown.clear();
        answer_message();
        click(view.ok_button);
        EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        EXPECT_TRUE(view.visible.value) << "the dialog stays open";
        EXPECT_EQ(kiv::current_color_label_boxes(), kiv::default_color_label_boxes());
    }
}

TEST_F(color_label_view_test, names_loaded_at_start_are_in_force_without_ok) {
    stack_test::photo_folder::write_text(
        dir.path("start.xml"),
        "<color:label><red>Best</red><yellow>4th</yellow><blue>Later</blue></color:label>");
    // Names refused at start are reported on standard output, with no message box to answer, so
    // the output is captured around the call.
    testing::internal::CaptureStdout();
    view.load_names_at_start(dir.path("start.xml"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("'4th' for yellow begins with a number"), std::string::npos) << printed;
    EXPECT_EQ(meta::label_name(1), "Best");
    // Names are judged one by one: the bad yellow does not stop red and blue from taking effect.
    // Rows and codes differ, as yellow is row 1 but label 3.
    EXPECT_EQ(meta::label_name(3), "Second") << "refused: the default stays";
    EXPECT_EQ(meta::label_name(5), "Later");
    EXPECT_EQ(view.boxes()[1], "Second");
    EXPECT_EQ(meta::parse_xmp_label("Best"), 1);
}

}  // namespace
