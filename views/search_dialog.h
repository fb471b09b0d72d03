// The "Search Photos" dialog, which writes a search expression from a form, and the small
// "New Smart Stack" dialog, in which the user types one.
//
// Both are built once, hidden, and shown by the application; OK and Cancel first end a text edit
// in progress so that what was typed counts. The search dialog remembers, when it is shown and
// when OK is pressed, its checkboxes, fields and rating; Cancel goes back to them.
//
// Numbers are read and written the same way whatever the process locale: "48.8566" is never read
// as 48, a bound is never written "48,79", and a date never carries an AM/PM word (which would
// split into a term of its own). Numbers that are not finite read as 0 like any other text that
// is not a number, so nothing infinite reaches the expression, the stored position or the map.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/map_view.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/text_box.h"
#include "views/pickers.h"
#include "views/rating_slider.h"

namespace kiv {

// A field's text as an integer (leading blanks, an optional sign, then digits); 0 otherwise.
int read_form_integer(const std::string& text);
// A field's text as a number, read with a '.' decimal point; 0 for anything else and for numbers
// that are not finite ("nan", "inf", "1e999").
double read_form_number(const std::string& text);
// The number with that many decimals and a '.' decimal point.
std::string form_number_text(double value, int decimals);

class search_view : public layer {
public:
    using layer::create;
    search_view();
    ~search_view() override;

    // Creates the dialog inside the parent at (100, 100), 702 x 687, hidden.
    void open(layer* parent, const std::string& skin_folder);
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;

    std::string build_query();
    void update_preview();

    // Handlers.
    void on_shown();
    void on_ok();
    void on_cancel();
    void on_edit(editbox* field);
    void on_check();
    void show_position();

    // What OK hands the expression to (the application's "add smart stack", stack kind 4).
    std::function<void(const std::string& expression, int stack_kind)> add_smart_stack;

    // Rows of five fields: days, months, years, hours, minutes.
    struct date_row {
        textbox sign;
        std::array<textbox, 5> captions;
        std::array<editbox, 5> fields;
    };

    textbox title;
    checkbox rating_check;
    rating_slider rating;
    std::uint8_t stored_rating = 0;
    layer separator1;
    checkbox label_check;
    color_label labels;
    layer separator2;
    checkbox words_check;
    textbox all_words_text, exact_text, any_text, or_text1, or_text2, exclude_text;
    editbox all_words, exact, any1, any2, any3, exclude;
    layer separator3;
    checkbox date_check;
    date_row from, to;
    layer separator4;
    checkbox position_check;
    map_view map;
    textbox position_text;
    textbox latitude_text, longitude_text, distance_text, km_text;
    editbox latitude_field, longitude_field, distance_field;
    layer separator5;
    textbox preview;
    button ok_button;
    button cancel_button;
    std::string skin_folder;
    checkbox_snapshot check_snapshot;
    editbox_snapshot edit_snapshot;
    focus_group ring;  // last: leaves its members' focus events before they go

private:
    // Binds one edit field into the edit handler.
    struct field_hook {
        search_view* view;
        editbox* field;
        void fire() { view->on_edit(field); }
    };
    std::vector<editbox*> fields_in_order();
    void take_rating();
    void hook(bool on);
    std::vector<std::unique_ptr<field_hook>> hooks_;
    bool hooked_ = false;
    bool rewriting_ = false;
    bool restoring_ = false;
};

class new_smart_stack_view : public layer {
public:
    using layer::create;
    new_smart_stack_view();
    ~new_smart_stack_view() override;

    // Inside the parent at (100, 100), 575 x 272, hidden.
    void open(layer* parent, const std::string& skin_folder);
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;
    void add_query_field(const rect& r);

    // Handlers.
    void on_shown();
    void on_ok();
    void on_cancel();
    void on_query_changed() {}

    const std::string& query() const { return query_field.text(); }

    event confirmed;
    textbox title;
    textbox explanation;
    button ok_button;
    button cancel_button;
    layer magnifier;
    editbox query_field;
    focus_group ring;  // last: leaves its members' focus events before they go
    std::string skin_folder;

private:
    bool hooked_ = false;
};

}  // namespace kiv
