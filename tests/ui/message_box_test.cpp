// Message boxes of each show function, answered inside their nested loop by a scripted click or
// key, with the placement of their parts; the loop ended without a button; a box over a box.
#include "ui_fixture.h"

#include "ui/edit_box.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"
#include "ui/window_procedure.h"

#include <functional>

using namespace ui_test;

namespace {

// Checks message boxes whose show functions do not return until the box is answered. A test
// therefore queues its steps in backend.loop_script first and calls the show function last; the
// nested loop takes the steps in order while the box is up. A step reaches the box through
// kiv::shown_message_view(), which is null again once the box is answered, so what is wanted from
// the box is checked or copied out inside a step. A step that ends the loop has to come last. The
// viewport v and the toolkit skin folder are set up afresh around every test.
class message_box_test : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 1024, 718);
        // The skin folder is global to the toolkit, so TearDown clears it again and no later test
        // inherits it.
        kiv::toolkit_skin_folder() = TAMOR_SKIN_DIR;
    }
    void TearDown() override {
        v.close();
        kiv::toolkit_skin_folder().clear();
        ui_test_base::TearDown();
    }
    // A step of the nested loop that clicks the middle of a button of the box being shown.
    void click_button(int n, bool next = false) {
        // The step runs after click_button has returned, so n is captured by value. The box does
        // not exist yet when the step is queued, which is why it is looked up inside.
        auto step = [this, n] {
            kiv::message_view* box = kiv::shown_message_view();
            ASSERT_NE(box, nullptr);
            // Any n other than 1 or 2 means button3.
            kiv::button& b = n == 1 ? box->button1 : n == 2 ? box->button2 : box->button3;
            const rect r = b.window_rect();
            backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
        };
        // A step queued from inside a running step has to go to the front when steps for the outer
        // box are already waiting, or the inner box would be given the outer box's click.
        if (next)
            backend.loop_script.push_front(step);
        else
            backend.loop_script.push_back(step);
    }
    // Records the box while it is shown: its buttons' captions left to right, and more.
    void look(const std::function<void(kiv::message_view&)>& f) {
        // f is copied into the step because the argument is usually a temporary. What f itself
        // captures by reference stays valid, as the show call runs before the test's locals end.
        backend.loop_script.push_back([f] {
            ASSERT_NE(kiv::shown_message_view(), nullptr);
            f(*kiv::shown_message_view());
        });
    }
    static std::vector<std::string> captions_left_to_right(kiv::message_view& box) {
        std::vector<kiv::button*> shown;
        for (kiv::button* b : {&box.button1, &box.button2, &box.button3})
            if (b->parent) shown.push_back(b);
        // Sorted by position, so the expected captions follow the screen and not the order of the
        // members.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->frame.x < b->frame.x; });
        std::vector<std::string> out;
        for (kiv::button* b : shown) out.push_back(b->caption.name.value);
        return out;
    }

    kiv::viewport v;
};

TEST_F(message_box_test, each_show_function_answers_the_clicked_button) {
    enum kind { message, yes_no, choice, two_choices };
    // clicked is the number of the button member and expected is the returned answer, which can
    // differ: button 2 of a yes/no box returns 0, while button 2 of a choice returns 2 and its
    // button 3 returns 0.
    struct row {
        kind k;
        int clicked;
        int expected;
        std::vector<std::string> captions;
    } rows[] = {
        {message, 1, 1, {"OK"}},
        {yes_no, 1, 1, {"Yes", "No"}},
        {yes_no, 2, 0, {"Yes", "No"}},
        {choice, 1, 1, {"Keep", "Replace", "Cancel"}},
        {choice, 2, 2, {"Keep", "Replace", "Cancel"}},
        {choice, 3, 0, {"Keep", "Replace", "Cancel"}},
        {two_choices, 1, 1, {"Keep", "Replace"}},
        {two_choices, 2, 2, {"Keep", "Replace"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.k << " button " << r.clicked);
        std::vector<std::string> captions;
        bool modal_current = false;
        // Queued before the click, since the click ends the loop and the box is gone afterwards.
        look([&](kiv::message_view& box) {
            captions = captions_left_to_right(box);
            modal_current = v.current_modal == &box;
        });
        click_button(r.clicked);
        // No row expects -1, so a kind without a case in the switch would fail.
        int got = -1;
        switch (r.k) {
            case message: got = kiv::show_message("Title", "", "Text", &v); break;
            case yes_no: got = kiv::show_yes_no("Title", "", "Text", &v); break;
            // The first argument and the last both become captions: "Keep", passed last, stands to
            // the left of "Replace".
            case choice: got = kiv::show_choice("Replace", "", "Text", &v, "Title", "Keep"); break;
            case two_choices: got = kiv::show_two_choices("Replace", "", "Text", &v, "Title", "Keep"); break;
        }
        EXPECT_EQ(got, r.expected);
        EXPECT_EQ(captions, r.captions);
        EXPECT_TRUE(modal_current);
        // A step left over here would run inside the next row's box.
        EXPECT_TRUE(backend.loop_script.empty());
        EXPECT_EQ(v.current_modal, nullptr) << "the box left the modal stack";
        EXPECT_TRUE(v.modal_stack().empty());
        EXPECT_FALSE(kiv::modal_loop_running);
        EXPECT_EQ(kiv::shown_message_view(), nullptr);
    }
}

TEST_F(message_box_test, choice_with_option_returns_the_option_state) {
    for (bool tick : {false, true}) {
        if (tick)
            backend.loop_script.push_back([this] {
                // The click goes near the option's top left corner and not to its middle. It is
                // queued before the button click, which closes the box.
                const rect r = kiv::shown_message_view()->option.window_rect();
                backend.click(v, r.x + 6, r.y + 8);
            });
        click_button(2);
        // Starts as the opposite of the expected result, so the call has to write it in both
        // rounds. With tick false it goes in as true and comes back false although nothing was
        // clicked, so the value passed in does not preset the option.
        bool option = !tick;
        EXPECT_EQ(kiv::show_choice_with_option("Replace", "Apply to all", "Text", &v, "Title", "Keep", &option,
                                               ""),
                  2);
        EXPECT_EQ(option, tick);
    }
}

TEST_F(message_box_test, enter_answers_the_first_button_and_escape_cancels) {
    // Enter gives the same answer as a click on Yes, 1, and Escape the same as a click on No, 0.
    struct row {
        int key;
        int expected;
    } rows[] = {{kiv::vk_return, 1}, {kiv::vk_escape, 0}};
    for (const row& r : rows) {
        backend.loop_script.push_back([this, r] {
            backend.type_key(v, r.key, 0);
        });
        EXPECT_EQ(kiv::show_yes_no("Title", "", "Text", &v), r.expected) << r.key;
    }
}

TEST_F(message_box_test, parts_are_placed_as_laid_out) {
    look([](kiv::message_view& box) {
        EXPECT_EQ(box.frame.width, 521);
        EXPECT_EQ(box.frame.height, 260);
        // With 260 rows starting at -10, the box's lower edge lies at row 250 of the window.
        EXPECT_EQ(box.frame.y, -10) << "hangs from the top edge";
        // Integer division: 503 / 2 gives 251.
        EXPECT_EQ(box.frame.x, (1024 - 521) / 2);
        EXPECT_EQ(box.text_box.frame.x, 36) << "no icon";
        // A margin of 36 on both sides leaves a title 449 wide.
        EXPECT_EQ(box.title_box.frame, (rect{36, 22, 521 - 72, 20}));
        // The buttons start at 315 and 405, so there are 10 pixels between them, and the second
        // ends at 485, again 36 short of the right edge.
        EXPECT_EQ(box.button1.frame, (rect{521 - 206, 260 - 65, 80, 32}));
        EXPECT_EQ(box.button2.frame, (rect{521 - 116, 260 - 65, 80, 32}));
        EXPECT_EQ(box.button1.key_role, 0);
        EXPECT_EQ(box.button2.key_role, 255);
    });
    click_button(1);
    kiv::show_yes_no("Title", "", "Text", &v);

    look([](kiv::message_view& box) {
        // The text moves from 36 to 170 when the second argument names a picture; the box keeps
        // its height.
        EXPECT_EQ(box.text_box.frame.x, 41 + 120 + 9) << "right of the icon";
        EXPECT_EQ(box.frame.height, 260);
        EXPECT_EQ(box.button1.frame.x, (521 - 80) / 2) << "a lone button is centred";
    });
    click_button(1);
    kiv::show_message("Title", "/window/rubber_round/top_left.png", "Text", &v);
}

// A box whose loop ends without any button (the application quits) answers 0 and is off the
// modal stack before it is deleted.
TEST_F(message_box_test, a_loop_ended_without_a_button_answers_zero) {
    backend.loop_script.push_back([this] { backend.quit(); });
    EXPECT_EQ(kiv::show_yes_no("Title", "", "Text", &v), 0);
    EXPECT_TRUE(v.modal_stack().empty());
    EXPECT_EQ(v.current_modal, nullptr);
    EXPECT_FALSE(kiv::modal_loop_running);
}

TEST_F(message_box_test, a_box_over_a_box_gives_the_outer_loop_back) {
    int inner = -1;
    // The script starts as this step and then the outer click. The step puts the inner click in
    // front, the inner loop uses it up and returns 0, and the outer loop then finds its own click
    // and returns 1.
    backend.loop_script.push_back([&] {
        click_button(2, true);
        inner = kiv::show_yes_no("Inner", "", "Text", &v);
        EXPECT_EQ(v.modal_stack().size(), 1u) << "the outer box is still shown";
        EXPECT_TRUE(kiv::modal_loop_running) << "the outer loop goes on";
    });
    click_button(1);
    EXPECT_EQ(kiv::show_message("Outer", "", "Text", &v), 1);
    EXPECT_EQ(inner, 0);
    EXPECT_TRUE(v.modal_stack().empty());
}

TEST_F(message_box_test, a_press_outside_reaches_the_box_not_the_window_below) {
    layer below;
    below.interactive.value = true;
    // Covers rows 400 to 699 over the full width. The box ends at row 250, so the click at (500,
    // 600) lies on this layer and outside the box.
    below.create_simple(v.root_layer(), 0, 400, 1024, 300, "below", false);
    int presses = 0;
    struct hit {
        int* n;
        void on() { ++*n; }
    } h{&presses};
    below.mouse_down.add(kiv::funct<hit>(&h, &hit::on));
    backend.loop_script.push_back([this] { backend.click(v, 500, 600); });
    click_button(1);
    kiv::show_message("Title", "", "Text", &v);
    EXPECT_EQ(presses, 0);
    // The handler points at h, which is destroyed before below, so it is removed first.
    below.mouse_down.clear();
}

TEST_F(message_box_test, closing_ends_a_running_text_edit) {
    kiv::editbox e;
    e.create(v.root_layer(), 10, 500, 200, 20, "before", false, "", 9);
    // The edit begins while the box is already up, so it is the closing of the box that has to end
    // it. The new text is put into the backend's edit and not into e, whose own text was "before".
    backend.loop_script.push_back([&] {
        e.begin_edit();
        ASSERT_NE(backend.last_edit, nullptr);
        backend.last_edit->set_text("typed");
    });
    click_button(1);
    kiv::show_message("Title", "", "Text", &v);
    EXPECT_EQ(kiv::editbox::current_edit, nullptr);
    EXPECT_EQ(e.text(), "typed") << "the text typed so far is kept";
}

}  // namespace

namespace {

// A message box with an icon over a tinted window, written into the build tree for a look.
TEST_F(message_box_test, picture_of_a_box_over_a_tinted_window) {
    v.root_layer()->background_color = colour{200, 120, 40, 255};
    v.root_layer()->opaque.value = true;
    v.root_layer()->redraw();
    v.present_all();
    // (20, 700) lies left of the box and below it. It is read once before the box, once during and
    // once after; the screen has to be presented first to hold the orange.
    colour tinted{}, inside{}, outside_before = backend.screen_pixel(v, 20, 700);
    backend.loop_script.push_back([&] {
        kiv::message_view* box = kiv::shown_message_view();
        const std::string path = std::string(TAMOR_BUILD_DIR) + "/ui_message_box.png";
        pix::write_image_options o;
        std::uint8_t* p = o.bitmap.allocate(v.width, pix::format_rgba8, v.height);
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x) {
                const colour c = backend.screen_pixel(v, x, y);
                // Rows are packed without padding, four bytes a pixel: in a window 1024 wide, x 2
                // and y 1 give byte (1024 + 2) * 4 = 4104.
                std::uint8_t* q = p + (std::size_t(y) * v.width + x) * 4;
                q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = 255;
            }
        ASSERT_TRUE(pix::write_image(o, path));
        tinted = backend.screen_pixel(v, 20, 700);
        const rect r = box->window_rect();
        // The box starts at row -10, so this reads window row 30, on the box's middle column.
        inside = backend.screen_pixel(v, r.x + r.width / 2, r.y + 40);
    });
    click_button(1);
    EXPECT_EQ(kiv::show_yes_no("Delete 3 photos?", "/layer/yield_stack_120px.png",
                               "The files go to the trash. Their sidecar files go with them.", &v),
              1);
    // Red was 200 before, so it has to fall below 100.
    EXPECT_LT(tinted.r, outside_before.r / 2) << "the window behind is tinted";
    // In the plain orange red exceeds blue by 160, and by about 80 at half brightness, so a
    // difference under 30 cannot be the window showing through.
    EXPECT_LT(std::abs(inside.r - inside.b), 30) << "the box itself is not tinted orange";
    EXPECT_EQ(backend.screen_pixel(v, 20, 700), outside_before) << "the tint goes with the box";
}

}  // namespace

namespace {

// Over a modal layer already shown: one tinted screen, the box stacked above the other layer.
TEST_F(message_box_test, a_box_over_another_modal_layer_keeps_one_tint) {
    layer dialog;
    dialog.create_simple(v.root_layer(), 100, 100, 300, 200, "dialog", false);
    dialog.modal.value = true;
    // Turning visible off and on again makes a real change after modal was set, which puts the
    // dialog on the modal stack.
    dialog.visible.set(false);
    dialog.visible.set(true);
    ASSERT_EQ(v.current_modal, &dialog);
    // Stays -1 if the look step never runs, which the check for 1 would catch.
    int tints = -1;
    bool above = false;
    look([&](kiv::message_view& box) {
        tints = 0;
        int dialog_at = -1, box_at = -1;
        for (int i = 0; i < v.root_layer()->child_count(); ++i) {
            layer* c = v.root_layer()->child_at(i);
            if (c->name.value == "tinted_screen_layer" && c->visible.value) ++tints;
            if (c == &dialog) dialog_at = i;
            if (c == &box) box_at = i;
        }
        // A higher child index means stacked above. The test of dialog_at keeps a dialog that was
        // not found, at -1, from passing as below the box.
        above = box_at > dialog_at && dialog_at >= 0;
        EXPECT_EQ(v.modal_stack().size(), 2u);
    });
    click_button(1);
    kiv::show_message("Title", "", "Text", &v);
    EXPECT_EQ(tints, 1);
    EXPECT_TRUE(above);
    EXPECT_EQ(v.current_modal, &dialog) << "the dialog is current again";
    // The viewport outlives this local layer, so the dialog is hidden before it is destroyed.
    dialog.visible.set(false);
}

}  // namespace
