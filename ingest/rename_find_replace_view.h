// The "Batch File Renaming" dialog: rename the selected photos of the current stack by find and
// replace in their names, or by the file template of the renaming rules dialog. OK fires
// `rename`; the application's handler then runs `rename_current`, the rename with `options()` and
// the rules dialog's settings. Every value stays as it was between uses.
#pragma once

#include <functional>
#include <string>

#include "framework/event.h"
#include "framework/write_queue.h"
#include "ingest/batch_rename.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"
#include "ui/radio_group.h"
#include "ui/text_box.h"

namespace kiv {

class catalog;
class renaming_rules_view;
class undo_redo_history;

class rename_find_replace_view : public layer {
public:
    using layer::create;
    rename_find_replace_view();
    ~rename_find_replace_view() override;
    void teardown() override;

    // Hidden at (100, 100), 575 x 272.
    void create_dialog(layer* parent, const std::string& resource_folder);
    void create(layer* parent, int x, int y, int width, int height, const std::string& dialog_name,
                bool show, const std::string& resource_folder);

    bool rules_mode() const { return by_rules.checked.value; }
    const std::string& find_text() const { return find_box.text(); }
    const std::string& replace_text() const { return replace_box.text(); }
    bool ignore_case() const { return ignore_case_box.checked.value; }
    batch_rename_options options() const;
    // What the application's handler of `rename` runs: the current stack's photos selected now
    // renamed as one "Renaming" command, through `writes` when set (the window's queue: the
    // rename takes its turn with the person's other writes, its files moved off the interface
    // thread), otherwise at once. The command is recorded on the history that `history` gives
    // (null: none) when asked, in the order of the person's other commands, and filled in once
    // the files are renamed (dropped when none was); one message says how many were renamed and
    // which were not and why, and `done` gets the result. Nothing without a current stack or rules
    // dialog.
    void rename_current(catalog& owner, std::function<undo_redo_history*()> history,
                        std::function<void(const batch_rename_result&)> done = {});

    // Handlers.
    void on_ok();
    void on_cancel();
    void on_rules_menu();
    void on_rules_dismissed();
    void on_visibility();

    event rename;
    renaming_rules_view* rules = nullptr;  // set before creation
    write_queue* writes = nullptr;

    textbox title, find_label, replace_label;
    checkbox by_find_replace, by_rules, ignore_case_box;
    radio_group mode;
    button rules_menu_button;
    editbox find_box, replace_box;
    button ok_button, cancel_button;
    focus_group focus;

private:
    void close_dialog();
    bool hooked_ = false;
};

}  // namespace kiv
