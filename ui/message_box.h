// The modal message box: a dark skinned panel hanging from the top edge of a window, with an
// optional icon, a title, a text, up to three buttons, an optional check box and an optional
// progress bar, over the tinted screen of its viewport.
//
// Life of a box: constructed (texts and flags) -> attached -> shown. The first showing builds it
// (from the before-change of `visible`); the visibility handler of the layer raises it and
// pushes it on the viewport's modal stack; `on_visibility` then activates its focus ring and,
// the box being modal and in a viewport, runs the nested loop until a button closes it. The
// show functions build a box on the heap, show it, wait, and delete it.
//
// `result` starts at 0, "closed without a button": a nested loop that ends another way (the
// application quitting) answers 0, and the box leaves the modal stack before it is deleted.
// A box shown from inside another box's loop gives the outer loop back when it closes.
#pragma once

#include <cstdint>
#include <string>

#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/progress_bar.h"
#include "ui/text_box.h"

namespace kiv {

class message_view : public layer {
public:
    message_view();
    ~message_view() override;

    void attach(layer* parent_layer, const std::string& skin_folder);
    void build(layer* parent_layer, const std::string& skin_folder);
    void teardown() override;

    // Handlers.
    void on_before_visibility();
    void on_visibility();
    void on_button1();
    void on_button2();
    void on_button3();
    void on_key_down();

    event button1_pressed, button2_pressed, button3_pressed;
    std::string icon_file, title, text, icon_caption;
    std::string button1_caption = "str_ok", button2_caption = "str_cancel", button3_caption, option_text;
    bool show_button2 = false, show_button3 = false, show_progress = false, buttons_together = false,
         three_way = false, close_on_button1 = true, close_on_button2 = true, close_on_button3 = false;
    std::int32_t result = 0;

    textbox icon_caption_box, title_box, text_box;
    button button1, button2, button3;
    checkbox option;
    progressbar progress;
    layer icon;

    layer* parent_layer = nullptr;
    std::string skin_folder;
    bool build_on_show = true;

    focus_group ring;  // last: leaves the buttons' focus events before they go

private:
    void press(int n, button& b);
    void hook_escape(bool on);
    bool escape_hooked_ = false;
    bool attached_ = false;
    bool built_ = false;
};

// Each returns the code of the pressed button (see the table in the toolkit's notes): 1 for the
// first, 2 for the second, 0 for Cancel or No, and 0 when the box closed without a button.
int show_message(const std::string& title, const std::string& icon_file, const std::string& text, viewport* v);
int show_yes_no(const std::string& title, const std::string& icon_file, const std::string& text, viewport* v);
int show_choice(const std::string& second_caption, const std::string& icon_file, const std::string& text,
                viewport* v, const std::string& title, const std::string& first_caption);
int show_two_choices(const std::string& second_caption, const std::string& icon_file, const std::string& text,
                     viewport* v, const std::string& title, const std::string& first_caption);
int show_choice_with_option(const std::string& second_caption, const std::string& option_text,
                            const std::string& text, viewport* v, const std::string& title,
                            const std::string& first_caption, bool* option_flag, const std::string& icon_file);

// The box being shown by a show function, innermost first; tests and the application's
// scripted answers find it here.
message_view* shown_message_view();

}  // namespace kiv
