/*
 * Runs a dialog that edits two lines of renaming rules and four text values, with a sample name
 * for either line. Clicks, menu choices and typed text go into `settings` first; the rule items
 * are then rebuilt from it and the examples expanded again. An item's click comes back through
 * `on_rule_item_click`, which opens the menu and inserts, removes or replaces a rule. Loading
 * fills `settings` whether or not the dialog is built yet, and the Save button writes a copy.
 * `create` hooks the handlers up and `teardown` takes them off, with `hooked_` keeping the two in
 * step.
 */
#include "ingest/renaming_rules_view.h"

#include "framework/date.h"
#include "framework/settings_save.h"
#include "framework/write_queue.h"
#include "ingest/dialog_support.h"
#include "ingest/rename_template.h"
#include "platform/file_dialogs.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/menu.h"
#include "ui/system_text.h"
#include "ui/viewport.h"

namespace kiv {

namespace {

constexpr colour dialog_colour{30, 30, 30, 255};
constexpr colour box_colour{255, 255, 255, 255};
constexpr colour box_text_colour{0, 0, 0, 255};
constexpr int line_height = 22;
// `create` puts the plus buttons one pixel past the end of their line: at a width of 866 a line
// covers 136 to 814 and its button 815 to 831.
constexpr int plus_width = 16;

// Menu ids of the rules menu and its four sub-menus, while it is open.
constexpr int rules_menu_id = 8110;

// The added 28 pixels leave room for the arrow that `rebuild_line` puts 11 pixels before the right
// edge. A caption measured at 60 gives an item 88 wide with its arrow at 77 to 84.
int item_width(const std::string& caption) {
    point size{200, 16};
    measure_text(caption, size, 2);
    return size.x + 28;
}

}  // namespace

// ---- Rule item ----------------------------------------------------------------------------------

rule_item::rule_item(renaming_rules_view* o, bool file, int id)
    : owner(o), file_line(file), rule_id(id) {
    // An id that the rule table does not hold leaves `token` empty, so the table has to be filled
    // before items are made.
    if (const rename_rule* r = find_rule(id)) token = r->token;
    clicked.add(funct<rule_item>(this, &rule_item::on_clicked));
}

// The handler is bound to this object, so it comes off before anything is taken down. The arrow is
// a child of the item and goes before its parent.
rule_item::~rule_item() {
    clicked.remove(funct<rule_item>(this, &rule_item::on_clicked));
    arrow.teardown();
    teardown();
}

// The owner may rebuild the line during this call and move this item to `retired_`. The object is
// still alive on return, but it is no longer part of the dialog.
void rule_item::on_clicked() { owner->on_rule_item_click(this); }

// ---- Dialog -------------------------------------------------------------------------------------

renaming_rules_view::renaming_rules_view() = default;

// A virtual call from a destructor runs this class's own version, so the hooks and children go
// while the members still exist.
renaming_rules_view::~renaming_rules_view() { teardown(); }

// May run more than once, for instance explicitly and then from the destructor: `hooked_` and
// `typing_` are reset here, so the handlers are not removed a second time.
void renaming_rules_view::teardown() {
    // This list mirrors the one at the end of `create`. A handler added there needs its removal
    // here, with the same object, method and, for the boxes, the same bound box.
    if (hooked_) {
        visible.after_change.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_visibility));
        folder_plus.clicked.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_folder_plus));
        file_plus.clicked.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_file_plus));
        load_button.clicked.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_load));
        save_button.clicked.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_save));
        clear_button.clicked.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_clear));
        close_button.clicked.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_close));
        for (editbox& b : boxes) {
            b.caption.name.after_change.remove(
                funct_p1<renaming_rules_view, editbox>(this, &renaming_rules_view::on_box_text, &b));
            b.edit_ended.remove(
                funct_p1<renaming_rules_view, editbox>(this, &renaming_rules_view::on_box_edit_ended, &b));
            b.edit_began.remove(
                funct_p1<renaming_rules_view, editbox>(this, &renaming_rules_view::on_box_edit_began, &b));
        }
        hooked_ = false;
    }
    // The clock belongs to the application, not to the dialog. A tick handler left on it during an
    // open edit would go on calling into a destroyed dialog.
    if (typing_) {
        app_clock().tick.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_edit_tick));
        typing_ = nullptr;
    }
    // Another dialog may hold the focus by now, so the group is switched off only while it is the
    // active one.
    if (focus_group::active_group == &focus) focus.deactivate();
    // The items are children of the two line layers, so they are freed before those layers are
    // torn down below.
    folder_items_.clear();
    file_items_.clear();
    retired_.clear();
    for (layer* l : std::initializer_list<layer*>{
             &title, &folder_label, &file_label, &counter_label, &digits_label, &separator_label,
             &custom_label, &example_label, &folder_line, &file_line, &folder_plus, &file_plus,
             &boxes[0], &boxes[1], &boxes[2], &boxes[3], &folder_example, &file_example,
             &load_button, &save_button, &clear_button, &close_button})
        l->teardown();
    // The dialog's own layer goes last, after its children.
    layer::teardown();
}

void renaming_rules_view::create_dialog(layer* parent, const std::string& resource_folder) {
    // The table comes first because `create` ends by building the rule items, and these look their
    // rules up in it.
    fill_rename_rule_table();
    create(parent, 100, 100, 866, 354, "", false, resource_folder);
}

// `element_x` is the left edge of the control that the label names. The label starts at 36 and
// stops 9 pixels short of it: for 136 it is 91 wide and ends at 127.
void renaming_rules_view::make_label(textbox& label, const std::string& text, int y, int element_x) {
    label.create(this, 36, y, element_x - 9 - 36, 16, text + ":", false, 2, 0, 2);
    label.background_color = dialog_colour;
}

void renaming_rules_view::create(layer* parent, int x, int y, int width, int height,
                                 const std::string& dialog_name, bool show,
                                 const std::string& resource_folder) {
    // Kept for `rebuild_line`, which needs the folder again whenever it makes new items. An empty
    // folder means that no skins, arrows or focus ring are loaded.
    resource = resource_folder;
    opaque.value = true;
    background_color = dialog_colour;
    interactive.value = true;
    layer::create(parent, x, y, width, height, dialog_name, false, false, false, false, false, false,
                  false, show, false);
    if (!resource.empty()) set_nine_slice_skin(resource + "/window/rubber_round", true, true, true);

    const int W = width, H = height;
    title.create(this, 36, 22, W - 72, 20, ingest_text("str_rules_renaming_rules_editor"), false, 5, 0,
                 2);

    // The lines start empty and without a name; `rebuild_line` fills them at the end, once the
    // rest of the dialog stands.
    for (auto [line, ly] : {std::pair{&folder_line, 64}, std::pair{&file_line, 93}}) {
        line->create_simple(this, 136, ly, W - 188, line_height, "", false);
        line->background_color = dialog_colour;
        line->opaque.value = true;
        line->flow_center_rows = false;
    }
    make_label(folder_label, ingest_text("str_rules_folder_naming"), 64, 136);
    make_label(file_label, ingest_text("str_rules_file_renaming"), 93, 136);

    const std::string classic = resource.empty() ? "" : resource + "/button/classic_button";
    folder_plus.create(this, 136 + W - 188 + 1, 64, plus_width, line_height, "+", false, classic, 1);
    file_plus.create(this, 136 + W - 188 + 1, 93, plus_width, line_height, "+", false, classic, 1);

    // These arrays and `box_labels` are indexed by `box_id`, as `boxes` is. Reordering the enum or
    // one array alone would put a label beside the wrong setting.
    const int box_y[4] = {122, 148, 174, 200};
    const int box_w[4] = {46, 46, 46, 191};
    const char* const box_keys[4] = {"str_rules_counter_start", "str_rules_number_of_digit",
                                     "str_rules_separator", "str_rules_custom_name"};
    textbox* box_labels[4] = {&counter_label, &digits_label, &separator_label, &custom_label};
    for (int i = 0; i < 4; ++i) {
        boxes[i].background_color = box_colour;
        // The text comes straight from the settings, and the change handlers are not hooked yet on
        // a first build, so filling the boxes does not count as an edit.
        boxes[i].create(this, 137, box_y[i], box_w[i], 18, box_text(box_id(i)), false, "", 0);
        boxes[i].caption.text_colour = box_text_colour;
        boxes[i].refresh();
        make_label(*box_labels[i], ingest_text(box_keys[i]), box_y[i], 137);
    }
    folder_example.create(this, 137, 230, 581, 15, "", false, 2, 0, 2);
    file_example.create(this, 137, 248, 581, 15, "", false, 2, 0, 2);
    for (textbox* e : {&folder_example, &file_example}) e->background_color = dialog_colour;
    make_label(example_label, ingest_text("str_rules_example"), 230, 137);

    const std::string rubber = resource.empty() ? "" : resource + "/button/rubber_button";
    // The three buttons stand 89 pixels apart, 80 of width and 9 of gap: 36, 125 and 214. Close is
    // set from the right edge instead and, like them, keeps a margin of 36.
    load_button.create(this, 36, H - 65, 80, 32, ingest_text("str_load"), false, rubber, 3);
    save_button.create(this, 36 + 80 + 9, H - 65, 80, 32, ingest_text("str_save_dots"), false,
                       rubber, 3);
    clear_button.create(this, 36 + 2 * (80 + 9), H - 65, 80, 32, ingest_text("str_clear"), false,
                        rubber, 3);
    // The editor's only answer is Close: Escape gives it.
    close_button.key_role = 255;
    close_button.create(this, W - 116, H - 65, 80, 32, ingest_text("str_close"), false, rubber, 3);

    if (!resource.empty()) focus.create_ring(this, resource);
    // Only controls that last as long as the dialog join the group. Rule items are replaced at
    // each rebuild, and a pointer to one would outlive it.
    for (layer* m : std::initializer_list<layer*>{&folder_plus, &file_plus, &boxes[0], &boxes[1],
                                                  &boxes[2], &boxes[3], &load_button,
                                                  &save_button, &clear_button, &close_button})
        focus.add(m);

    // The flag keeps a second `create` without a `teardown` between from hooking the same handlers
    // twice.
    if (!hooked_) {
        visible.after_change.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_visibility));
        folder_plus.clicked.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_folder_plus));
        file_plus.clicked.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_file_plus));
        load_button.clicked.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_load));
        save_button.clicked.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_save));
        clear_button.clicked.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_clear));
        close_button.clicked.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_close));
        for (editbox& b : boxes) {
            b.caption.name.after_change.add(
                funct_p1<renaming_rules_view, editbox>(this, &renaming_rules_view::on_box_text, &b));
            b.edit_ended.add(
                funct_p1<renaming_rules_view, editbox>(this, &renaming_rules_view::on_box_edit_ended, &b));
            b.edit_began.add(
                funct_p1<renaming_rules_view, editbox>(this, &renaming_rules_view::on_box_edit_began, &b));
        }
        hooked_ = true;
    }

    // The rules it holds (loaded before it was built, or built-in) are the ones shown.
    rebuild_line(false);
    rebuild_line(true);
    update_examples();
    // A dialog created hidden is only refreshed; nothing is presented to the window until it is
    // shown.
    if (show) {
        redraw();
        present();
    } else {
        refresh();
    }
}

// The pointers are borrowed. A rebuild of the item's line detaches it and the next rebuild, of
// either line, frees it, so the result should not be kept across changes.
std::vector<rule_item*> renaming_rules_view::items(bool file_line_flag) const {
    std::vector<rule_item*> out;
    for (const auto& i : file_line_flag ? file_items_ : folder_items_) out.push_back(i.get());
    return out;
}

void renaming_rules_view::rebuild_line(bool file_line_flag) {
    // An item may be rebuilt from inside its own click: the old ones are kept, detached, until
    // the next rebuild, so nothing is freed while it still runs.
    retired_.clear();
    // `retired_` is shared by both lines: rebuilding the folder line and then the file line frees
    // the old folder items at the second call. A path that starts in an item's click must
    // therefore rebuild no more than once before it returns.
    auto& list = file_line_flag ? file_items_ : folder_items_;
    layer& line = file_line_flag ? file_line : folder_line;
    for (auto& old : list) {
        old->teardown();
        retired_.push_back(std::move(old));
    }
    // The moves above left null pointers behind; they are dropped before the new items are added.
    list.clear();
    const rules_line& ids = file_line_flag ? settings.file_rules : settings.folder_rules;
    const std::string classic = resource.empty() ? "" : resource + "/button/classic_button";
    for (int id : ids) {
        auto item = std::make_unique<rule_item>(this, file_line_flag, id);
        const std::string caption = rule_caption(id);
        const int w = item_width(caption);
        // The picture stretched to the item's width: a caption wider than the plain picture would
        // run past its edge.
        item->create(&line, 0, 0, w, line_height, caption, false, classic, 9);
        if (!resource.empty()) {
            // The arrow is centred by integer division: (22 - 11) / 2 gives 5, so 5 pixels stay
            // free above it and 6 below.
            item->arrow.create_simple(item.get(), w - 11, (line_height - 11) / 2, 7, 11, "", false);
            item->arrow.load_image(resource + "/layer/small_white_arrow_up_dn_11px.png", false);
        }
        list.push_back(std::move(item));
    }
    // The items were all created at (0, 0); this step lays them out in the order of the rule ids.
    line.flow_children(false, false);
    line.redraw();
}

// Does nothing while automatic redrawing is off, as it is during `load_rules`, which draws the
// finished dialog once itself.
void renaming_rules_view::present_changes() {
    if (!auto_redraw.value) return;
    redraw();
    present();
}

bool renaming_rules_view::insert_rule(bool file_line_flag, int rule_id, int position) {
    rules_line& line = file_line_flag ? settings.file_rules : settings.folder_rules;
    // The `kiv::` is needed: inside the class the plain name finds this method, not the free
    // function that edits the line. A refusal returns before anything is rebuilt or drawn.
    if (!kiv::insert_rule(line, rule_id, position)) return false;
    rebuild_line(file_line_flag);
    update_examples();
    present_changes();
    return true;
}

bool renaming_rules_view::remove_rule(bool file_line_flag, int index) {
    rules_line& line = file_line_flag ? settings.file_rules : settings.folder_rules;
    // Qualified for the same reason as in `insert_rule`. The settings change first, since
    // `rebuild_line` reads the ids back from them.
    if (!kiv::remove_rule(line, index)) return false;
    rebuild_line(file_line_flag);
    update_examples();
    present_changes();
    return true;
}

void renaming_rules_view::on_folder_plus() {
    // The position is the index of the last rule: 2 for a line of three, and -1 for an empty line.
    insert_rule(false, rule_created_date, static_cast<int>(settings.folder_rules.size()) - 1);
    update_examples();
}

void renaming_rules_view::on_file_plus() {
    insert_rule(true, rule_original_name, static_cast<int>(settings.file_rules.size()) - 1);
    update_examples();
}

// Returns the main menu at the front, followed by the sub-menus in the order they were made.
// `show_rules_menu` relies on that front element and `destroy_rules_menu` on the order.
std::vector<menu_handle> renaming_rules_view::build_rules_menu(bool file_line_flag) {
    std::vector<menu_handle> made;
    auto add = [](menu_handle m, int id) {
        append_menu_item(rule_label(id), "", m, popup_command(id), true, false);
    };
    auto separator = [](menu_handle m) { append_menu_item("separator", "", m, 0, true, false); };
    // The sub-menu titles are fixed texts, not the string table's.
    auto sub = [&](menu_handle m, const char* title, int first, int last) {
        // The id follows from how many menus exist already. The main menu is in `made` by then, so
        // the sub-menus get 8111, 8112, 8113 and 8114.
        const menu_handle s = create_popup_menu(title, rules_menu_id + static_cast<int>(made.size()));
        made.push_back(s);
        for (int id = first; id <= last; ++id) add(s, id);
        insert_submenu(m, s);
    };
    const menu_handle menu = create_popup_menu("Rules Contual Menu", rules_menu_id);
    made.push_back(menu);
    // The two lines offer different choices: the original name and the counter appear for the file
    // line, the sub-folder for the folder line.
    add(menu, file_line_flag ? rule_original_name : rule_sub_folder);
    add(menu, rule_custom_name);
    if (file_line_flag) add(menu, rule_counter);
    add(menu, rule_hyphens);
    add(menu, rule_underscores);
    separator(menu);
    sub(menu, "Created Date", 1007, 1011);
    sub(menu, "Modified Date", 1012, 1016);
    sub(menu, "Current Date", 1017, 1021);
    separator(menu);
    add(menu, 1022);
    add(menu, 1023);
    separator(menu);
    add(menu, 1024);
    separator(menu);
    sub(menu, "Camera", 1025, 1029);
    separator(menu);
    add(menu, rule_insert);
    add(menu, rule_remove);
    return made;
}

void renaming_rules_view::destroy_rules_menu(const std::vector<menu_handle>& made) {
    // Goes backwards so that the sub-menus are destroyed before the main menu that holds them.
    for (auto it = made.rbegin(); it != made.rend(); ++it) destroy_popup_menu(*it);
}

int renaming_rules_view::show_rules_menu(layer* clicked, bool file_line_flag) {
    (void)clicked;
    // The menu is built anew for each click and destroyed as soon as the choice is known, so no
    // handles are kept between clicks.
    const std::vector<menu_handle> made = build_rules_menu(file_line_flag);
    const int command = track_menu_at_pointer(this, made.front());
    destroy_rules_menu(made);
    if (command < 0) return -1;
    // Undoes the offset that the menu items carry: a command of `popup_command_first` + 1011
    // becomes rule 1011. A result outside the rule ids counts as dismissed.
    const int id = command - popup_command_first;
    return id >= rule_sub_folder && id <= rule_remove ? id : -1;
}

void renaming_rules_view::on_rule_item_click(rule_item* item) {
    const bool file_line_flag = item->file_line;
    const auto& list = file_line_flag ? file_items_ : folder_items_;
    // The item does not store its place, as inserting or removing a neighbour would change it; the
    // place is searched by address. An item that is no longer in the list is ignored.
    int index = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item) index = static_cast<int>(i);
    if (index < 0) return;
    const int chosen = show_rules_menu(item, file_line_flag);
    rules_line& line = file_line_flag ? settings.file_rules : settings.folder_rules;
    if (chosen == rule_insert) {
        if (static_cast<int>(line.size()) < max_rules_in_line)
            insert_rule(file_line_flag, rule_custom_name, index);
    } else if (chosen == rule_remove) {
        remove_rule(file_line_flag, index);
    } else if (chosen >= rule_sub_folder && chosen <= rule_last_token) {
        // A token choice replaces the rule in place, so the line keeps its length and the limit
        // needs no check. Here the rebuild and the drawing are done directly, whereas
        // `insert_rule` and `remove_rule` do their own.
        line[static_cast<size_t>(index)] = chosen;
        rebuild_line(file_line_flag);
        present_changes();
    }
    update_examples();
}

std::string& renaming_rules_view::box_value(box_id box) {
    // Reuses the switch in `box_text` so that the mapping from box to setting exists once. Casting
    // the const away is valid because this method is not const, so `settings` is writable here.
    return const_cast<std::string&>(static_cast<const renaming_rules_view*>(this)->box_text(box));
}

const std::string& renaming_rules_view::box_text(box_id box) const {
    switch (box) {
        case box_counter_start: return settings.counter_start;
        case box_digits: return settings.digits;
        case box_separator: return settings.separator;
        default: return settings.custom_name;
    }
}

void renaming_rules_view::on_box_changed(box_id box, const std::string& text) {
    // The setting is written before the box. If setting the box's text raises a change event,
    // `on_box_text` finds both equal and stops, so the two cannot call each other endlessly.
    box_value(box) = text;
    if (boxes[box].text() != text) boxes[box].set_text(text);
    update_examples();
}

void renaming_rules_view::on_box_text(editbox* b) {
    // The box's distance from the start of the array is its `box_id`; this works only for boxes
    // that are elements of `boxes`.
    const int i = static_cast<int>(b - boxes.data());
    if (box_text(box_id(i)) != b->text()) on_box_changed(box_id(i), b->text());
}

void renaming_rules_view::on_box_edit_began(editbox* b) {
    // The tick is added once, when no edit was open. If another box starts before the first has
    // reported its end, only `typing_` moves on.
    if (!typing_) app_clock().tick.add(funct<renaming_rules_view>(this, &renaming_rules_view::on_edit_tick));
    typing_ = b;
}

void renaming_rules_view::on_edit_tick() {
    // The overlay's control holds the typed text and may be absent on a tick, in which case there
    // is nothing to read.
    if (!typing_ || !typing_->overlay.control()) return;
    const std::string typed = typing_->overlay.control()->text();
    const box_id box = box_id(typing_ - boxes.data());
    // Most ticks bring no new text; stopping here avoids expanding and presenting the examples
    // again on each of them.
    if (typed == box_text(box)) return;
    // Uncommitted: the box keeps showing its text; the examples read the typed one, clamped.
    box_value(box) = typed;
    update_examples();
}

void renaming_rules_view::on_box_edit_ended(editbox* b) {
    // An end reported late by a box that is no longer the one being typed in must not stop the
    // ticks of its successor.
    if (typing_ == b) {
        app_clock().tick.remove(funct<renaming_rules_view>(this, &renaming_rules_view::on_edit_tick));
        typing_ = nullptr;
    }
    // An edit closed without taking the typed text leaves the box's own text in force.
    box_value(box_id(b - boxes.data())) = b->text();
    on_box_committed(box_id(b - boxes.data()));
}

// The two numeric boxes are normalised here, not while typing, and the result goes to both the
// setting and the box. The other two texts stand as entered.
void renaming_rules_view::on_box_committed(box_id box) {
    if (box == box_counter_start)
        on_box_changed(box, committed_counter_start(settings.counter_start));
    else if (box == box_digits)
        on_box_changed(box, committed_digits(settings.digits));
    else
        update_examples();
}

std::string renaming_rules_view::example_name(const std::string& template_text, bool file_flag) {
    rename_template t;
    t.text = template_text;
    // The separator is given to the file template alone; a folder example is expanded without it.
    if (file_flag) t.separator = settings.separator;
    const time_value now = example_now == no_time ? time_now() : example_now;
    // The boxes as they stand: the same clamped reading the ingest and the batch renaming use.
    const std::string counter = format_counter(settings.counter_start_value(), settings.digits_value());
    // The three times differ, so rules for different dates show different text. With 15 June 2024
    // as the current time they are 15 June 2023, 15 April 2024 and 15 June 2024.
    t.fill_file_tokens("IMG001", settings.custom_name, counter, add_years(-1, now),
                       add_months(-2, now), now);
    t.set_token("<model>", "CameraModel");
    t.set_token("<iso>", "ISO100");
    t.set_token("<focal>", "50mm");
    t.set_token("<aperture>", "f/2.8");
    t.set_token("<speed>", "1/125");
    t.set_token("<rating>", "5-star");
    t.set_token("<coloring>", "Approved");
    // The literals are split after the degree sign's two UTF-8 bytes because a hex escape takes in
    // all hex digits that follow: unsplit, `\xB0` and the digits of 49 would be read as one
    // escape.
    t.set_token("<gps>", "54\xC2\xB0" "49'22.8\"N 1\xC2\xB0" "54'51\"W");
    return t.expand();
}

void renaming_rules_view::update_examples() {
    file_example.name.set(example_name(file_template(), true));
    folder_example.name.set(example_name(folder_template(), false));
    // A text box draws into the dialog alone: the window gets the new lines only when they are
    // redrawn up to it and presented, whichever control changed them.
    for (textbox* e : {&folder_example, &file_example}) {
        e->redraw();
        e->present();
    }
}

void renaming_rules_view::on_clear() {
    // The settings are emptied before the boxes, so a change event from `set_text` finds them
    // equal and does no work. The rule lists likewise have to be empty before `rebuild_line` reads
    // them.
    settings.counter_start.clear();
    settings.digits.clear();
    settings.separator.clear();
    settings.custom_name.clear();
    for (editbox& b : boxes) b.set_text("");
    settings.folder_rules.clear();
    settings.file_rules.clear();
    rebuild_line(false);
    rebuild_line(true);
    update_examples();
    present_changes();
}

void renaming_rules_view::on_close() {
    focus.deactivate();
    // An open edit is ended while the dialog is still visible, so that `on_box_edit_ended` can
    // settle its text and stop the ticks.
    editbox::end_current_edit();
    visible.set(false);
    redraw();
    present();
    // Comes last, so that whoever takes the focus back finds this dialog hidden and its own group
    // inactive.
    dismissed.fire();
}

void renaming_rules_view::on_visibility() {
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
}

void renaming_rules_view::on_load() {
    std::string chosen;
    choose_file_to_open(chosen, "xml", "");
    rules_path = chosen;
    // A cancelled file choice leaves the path empty, and `load_rules` then returns without
    // touching the rules.
    load_rules(chosen);
}

void renaming_rules_view::on_save() {
    std::string chosen;
    choose_file_to_save("rules.xml", chosen, "");
    save_rules_in_turn(chosen);
}

bool renaming_rules_view::load_rules(const std::string& path) {
    if (path.empty()) return false;
    std::string why;
    const rules_load_result r = load_rules_file(path, settings, &why);
    // A damaged file counts as read, because the rules before the damage are in use; the result is
    // true even though a message follows.
    const bool read = r == rules_load_result::loaded || r == rules_load_result::damaged;
    // What could not be read (whole) is said, with the file and the reason.
    std::string problem;
    if (r == rules_load_result::damaged)
        problem = "The renaming rules file \"" + path + "\" is damaged (" + why +
                  "): only the rules before the damage are used.";
    else if (r == rules_load_result::not_found)
        problem = "The renaming rules file \"" + path + "\" could not be read (" + why + ").";
    else if (r == rules_load_result::no_root)
        problem = "The renaming rules file \"" + path + "\" holds no rules" + (why.empty() ? "" : " (" + why + ")") + ".";
    last_error = problem;
    if (hooked_) {
        // With both switches off, the boxes and lines below are refilled without a picture per
        // step; one redraw and present follows once they are back on.
        auto_redraw.set(false);
        auto_present.set(false);
    } else {
        // Not built yet: the rules wait in `settings`, and the main window says what failed.
        if (!problem.empty())
            show_message(ingest_text("str_rules_renaming_rules_editor"), "", problem, viewport::main_viewport);
        return read;
    }
    if (read) {
        // The settings already hold the loaded values, so change events raised here find nothing
        // new to store.
        for (int i = 0; i < 4; ++i) boxes[i].set_text(box_text(box_id(i)));
        rebuild_line(false);
        rebuild_line(true);
        update_examples();
    }
    auto_redraw.set(true);
    auto_present.set(true);
    redraw();
    present();
    // The message waits until the dialog has been drawn, so it appears over the rules that were
    // actually taken.
    if (!problem.empty())
        show_message(ingest_text("str_rules_renaming_rules_editor"), "", problem, find_viewport());
    return read;
}

bool renaming_rules_view::save_rules(const std::string& path) {
    last_error.clear();
    // Any outcome other than `failed` counts as saved. The write happens within this call, unlike
    // in `save_rules_in_turn`.
    return save_rules_file(path, settings, last_error) != rules_save_result::failed;
}

void renaming_rules_view::save_rules_in_turn(const std::string& path) {
    save_settings_file(
        writes, path,
        [now = settings](const std::string& to, std::string& error) {
            return save_rules_file(to, now, error) != rules_save_result::failed;
        },
        [this, path](bool saved, const std::string& error) {
            last_error = error;
            // The preferences name the rules file remembered at the next start: only a file
            // written. The file that was there stays whole; the user learns that this one was not.
            if (saved)
                rules_path = path;
            else
                show_message(ingest_text("str_rules_renaming_rules_editor"), "",
                             "The renaming rules could not be saved in \"" + path + "\": " + last_error,
                             find_viewport());
        });
}

}  // namespace kiv
