// The renaming rules dialog: two lines of rule items (the folder naming template and the file
// renaming template), four entry boxes (counter start, digits, separator, custom name), two
// example lines, and Load, Save, Clear and Close.
//
// The settings (`settings`) are the one truth: every change edits them and then rebuilds the
// line's items from them, so what the ingest and the batch renaming read is always what the
// dialog shows. Box texts are kept as typed; the counter start and digits are clamped where they
// are read (`renaming_settings::counter_start_value`, `digits_value`) and shown clamped when an
// edit is committed or a rules file is loaded, so neither uncommitted text nor a rules file can ask for a counter a
// billion characters wide. The examples are expanded by the naming engine itself, so they show
// names as the ingest and the batch renaming will write them.
//
// The entry boxes are the toolkit's edit boxes; their text reaches the settings whenever it
// changes, and the end of an edit commits it.
//
// A rule item's menu is a native pop-up menu. Its items carry pop-up command ids (rule id +
// `popup_command_first`), so a choice never also reaches the application's command of the same
// number; `show_rules_menu` answers the rule id.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/date.h"
#include "ingest/rename_rules.h"
#include "ui/button.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/menu.h"
#include "ui/text_box.h"

namespace kiv {

class renaming_rules_view;
class write_queue;

// One rule of a rules line: a button that opens the rules menu.
class rule_item : public button {
public:
    rule_item(renaming_rules_view* owner, bool file_line, int rule_id);
    ~rule_item() override;
    void on_clicked();

    renaming_rules_view* owner;
    bool file_line;
    int rule_id;
    std::string token;
    layer arrow;
};

class renaming_rules_view : public layer {
public:
    using layer::create;
    renaming_rules_view();
    ~renaming_rules_view() override;
    void teardown() override;

    // Fills the rule table again and creates the dialog hidden at (100, 100), 866 x 354.
    void create_dialog(layer* parent, const std::string& resource_folder);
    void create(layer* parent, int x, int y, int width, int height, const std::string& dialog_name,
                bool show, const std::string& resource_folder);

    // The rules menu at the mouse pointer: the chosen rule id, or -1 when dismissed.
    int show_rules_menu(layer* clicked, bool file_line);
    // The menu and its four sub-menus, built as `show_rules_menu` shows them (the menu first);
    // `destroy_rules_menu` takes them down.
    std::vector<menu_handle> build_rules_menu(bool file_line);
    static void destroy_rules_menu(const std::vector<menu_handle>& made);
    // Places a rule into a line (false: nothing placed), removes an item; both rebuild the line
    // and update the examples.
    bool insert_rule(bool file_line, int rule_id, int position);
    bool remove_rule(bool file_line, int index);
    void on_rule_item_click(rule_item* item);
    void on_folder_plus();
    void on_file_plus();
    void on_clear();
    void on_close();
    void on_load();
    void on_save();

    // The entry boxes: the text changed (typing; nothing is clamped yet) and the edit committed
    // (the counter start and digits boxes show their clamped values).
    enum box_id { box_counter_start, box_digits, box_separator, box_custom_name };
    void on_box_changed(box_id box, const std::string& text);
    void on_box_committed(box_id box);
    // The edit boxes' own events. While a box is edited the typed text is read on every clock
    // tick, so the examples follow the typing before the edit is committed.
    void on_box_text(editbox* box);
    void on_box_edit_began(editbox* box);
    void on_box_edit_ended(editbox* box);
    void on_edit_tick();
    const std::string& box_text(box_id box) const;

    void update_examples();
    std::string example_name(const std::string& template_text, bool file_flag);
    // The time the examples are made for (the current time unless a test sets one).
    time_value example_now = no_time;

    // Reads a rules file into the dialog; false when nothing was read (missing file: the warning
    // line is printed; no element).
    bool load_rules(const std::string& path);
    // Writes the settings; false with `last_error` set when the file could not be written (the
    // previous file stays whole).
    bool save_rules(const std::string& path);
    // Save...'s write of the settings as they are now: in its turn in `writes`, so that a wait
    // for another process's hold of the file (up to the swap's limit) never holds up the window;
    // a refusal is said in a message box, with the reason, once the write has ended.
    void save_rules_in_turn(const std::string& path);

    std::string folder_template() const { return settings.folder_template(); }
    std::string file_template() const { return settings.file_template(); }
    std::vector<rule_item*> items(bool file_line) const;
    void on_visibility();

    renaming_settings settings;
    std::string rules_path;  // the rules file last loaded or saved (the preferences keep it)
    // Where Save... writes wait their turn; none: at once.
    write_queue* writes = nullptr;
    std::string last_error;
    std::string resource;

    // Fired when the dialog is hidden (Close), so another dialog can take the focus back.
    event dismissed;

    textbox title;
    textbox folder_label, file_label, counter_label, digits_label, separator_label, custom_label,
        example_label;
    layer folder_line, file_line;
    button folder_plus, file_plus;
    std::array<editbox, 4> boxes;
    textbox folder_example, file_example;
    button load_button, save_button, clear_button, close_button;
    focus_group focus;

private:
    void rebuild_line(bool file_line);
    void place_plus(bool file_line);
    void make_label(textbox& label, const std::string& text, int y, int element_x);
    void present_changes();

    std::string& box_value(box_id box);

    std::vector<std::unique_ptr<rule_item>> folder_items_, file_items_;
    std::vector<std::unique_ptr<rule_item>> retired_;
    editbox* typing_ = nullptr;  // the box whose edit is open
    bool hooked_ = false;
};

}  // namespace kiv
