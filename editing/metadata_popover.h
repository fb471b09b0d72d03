// The IPTC editors: a popover of field rows (label, edit box, "apply" check box) laid out from a
// row list, which writes its checked fields into the selected photos of the current stack, saves
// and loads them as templates, and hands them to the ingest.
//
// States: built once (create) and then hidden or shown. Showing captures the texts and checks
// (the point Cancel returns to); OK captures them again, hides and writes; Cancel restores and
// hides; Close (the template editor, `close_only`) hides and keeps every edit.
//
// OK's write waits its turn in `writes` (behind another process's write of a photo too, while the
// window goes on); the photos the writer could not write are named in one message box once it has
// ended. Read-only photos are skipped without a word, as the commands that open the popover
// already told the user.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "editing/iptc_layout.h"
#include "framework/event.h"
#include "framework/open_option.h"
#include "meta/tag.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/panel.h"
#include "ui/text_box.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

class catalog;
class metadata_popover;
class write_queue;
struct write_job;

// The template the complete editors load at start; kept in the preferences by the application.
extern std::string template_path;

class metadata_popover_item : public layer {
public:
    metadata_popover_item(metadata_popover* owner, std::string group, std::string name)
        : group(std::move(group)), name(std::move(name)), owner_(owner) {}
    void on_edit_ended();

    std::string group;
    std::string name;
    textbox label;
    editbox edit;
    checkbox apply;

private:
    metadata_popover* owner_;
};

class metadata_popover : public popover {
public:
    metadata_popover() = default;
    ~metadata_popover() override;

    // Rows, before create.
    void add_row(const std::string& group, const std::string& name);
    void build_full_layout();
    void build_quick_layout();
    void load_quick_layout_file(const std::string& path);
    std::pair<int, int> measure_layout() const;

    using popover::create;
    void create(layer* owner, int x, int y, int width, int height, const std::string& name_text,
                bool draw_now, const std::string& skin_folder) override;
    void teardown() override;

    // The checked fields as tags; what the ingest adds from the template editor.
    void collect_tags(meta::tag_list& out) const;
    void load_iptc_template(const std::string& path);
    // Writes the rows as they are now, in its turn in `writes`, so that a wait for another
    // process's hold of the file (up to the swap's limit) never holds up the window; a file that
    // could not be replaced is said in a message box once the write has ended.
    void save_iptc_template(const std::string& path);
    void ask_and_load_template();
    void ask_and_save_template();

    void clear_fields();
    void set_all_checked(bool value);
    void check_all() { set_all_checked(true); }
    void uncheck_all() { set_all_checked(false); }
    void apply();
    void cancel();
    void on_visibility_changed();
    void on_field_edited(metadata_popover_item& item);

    // The state of each field row, in row order; before `create` the rows hold them, so a
    // template can be loaded and collected while the editor waits to be built.
    std::vector<iptc_field_state> field_states() const;
    void set_field_states(const std::vector<iptc_field_state>& states);
    metadata_popover_item* find_item(const std::string& group, const std::string& name);

    kiv::catalog* catalog = nullptr;
    // Where OK's write waits its turn; none: it is made at once.
    kiv::write_queue* writes = nullptr;
    // Fired once OK's write has ended.
    event applied;
    // Who tells the photos OK's write did not write (path, the writer's reason); unset: a box
    // on the popover's window, and standard error.
    std::function<void(const std::vector<std::pair<std::string, std::string>>&)> tell_not_written;
    bool close_only = false;
    meta::tag_list rows;
    std::vector<std::unique_ptr<metadata_popover_item>> items;
    std::vector<std::unique_ptr<textbox>> titles;
    bool full_editor = false;
    button ok_button, cancel_button, load_button, save_button, clear_button, check_all_button,
        uncheck_all_button;
    std::string skin_folder;
    focus_group ring;
    editbox_snapshot text_snapshot;
    checkbox_snapshot check_snapshot;
    // The photos the writer refused at the last OK whose write has ended, and the message that
    // named them.
    std::vector<std::string> write_failures;
    std::string failure_message;

private:
    void make_item(const meta::tag& row, int x, int y, int height);
    void build_rows();
    void make_button(button& b, int x, const char* key, const char* english,
                     void (metadata_popover::*handler)());
    void report(const std::string& text);
    // The write of the fields into the photos chosen, prepared when its turn comes.
    write_job write_fields(const std::shared_ptr<const meta::tag_list>& tags, const open_option_list& chosen,
                           const std::string& stack_id);
    bool built_ = false;
    // The field states set before the rows were built, given to them by `create`.
    std::vector<iptc_field_state> unbuilt_states_;
};

// $XDG_CONFIG_HOME/TAMOR/TAMOR_quick_meta.xml into the popover's rows.
void load_quick_metadata_layout(metadata_popover& popover);

// An interface text with its English fallback, for when no string table is installed.
std::string editing_text(const char* key, const char* english);

}  // namespace kiv
