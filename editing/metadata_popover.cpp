/*
 * Builds an editor of field rows from a row list, moves texts and checks between the fields, the
 * snapshots and the template files, and writes the checked fields into the selected photos. The
 * row list has to be filled before `create`, which makes one item per field row; until then, field
 * states are kept aside and handed to the fields once those exist. Loading, saving and collecting
 * tags go through `field_states`, so they work before and after the build. OK fixes the tags and
 * the selection at once, then queues a write whose finishing step records failures, has the photos
 * indexed again and fires `applied`.
 */
#include "editing/metadata_popover.h"

#include "catalog/catalog.h"
#include "catalog/photo_ref.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "framework/path.h"
#include "framework/settings_save.h"
#include "framework/write_queue.h"
#include "meta/writer.h"
#include "platform/file_dialogs.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"
#include "ui/viewport.h"

namespace kiv {

std::string template_path;

// A lookup that gives an empty text or the key itself counts as missing. With "str_ok" coming back
// as "str_ok", the button reads "OK".
std::string editing_text(const char* key, const char* english) {
    const std::string t = interface_text(key);
    return t.empty() || t == key ? english : t;
}

// The handler takes no arguments, so each item listens to its own edit box and passes itself on;
// that is how the popover learns which row was edited.
void metadata_popover_item::on_edit_ended() { owner_->on_field_edited(*this); }

// Runs while the members are still alive, so the handlers are removed before the items they point
// to are destroyed.
metadata_popover::~metadata_popover() { metadata_popover::teardown(); }

void metadata_popover::add_row(const std::string& group, const std::string& name) {
    iptc_layout::add_row(rows, group, name);
}
void metadata_popover::build_full_layout() { iptc_layout::build_full_layout(rows); }
void metadata_popover::build_quick_layout() { iptc_layout::build_quick_layout(rows); }
void metadata_popover::load_quick_layout_file(const std::string& path) {
    iptc_layout::load_quick_layout_file(path, rows);
}
std::pair<int, int> metadata_popover::measure_layout() const { return iptc_layout::measure_layout(rows); }

void load_quick_metadata_layout(metadata_popover& popover) {
    popover.load_quick_layout_file(iptc_layout::quick_layout_path());
}

// Places the button from the bottom edge, so the popover's frame must have its height already: at
// height 600 the button sits at y 531 and ends at 563, leaving 37 below.
void metadata_popover::make_button(button& b, int x, const char* key, const char* english,
                                   void (metadata_popover::*handler)()) {
    const std::string skin = skin_folder.empty() ? std::string() : skin_folder + "/button/rubber_button";
    b.alpha_hit_test.value = false;
    b.create(this, x, frame.height - 69, 80, 32, editing_text(key, english), false, skin, 3);
    b.alpha_hit_test.value = false;
    b.clicked.add(funct<metadata_popover>(this, handler));
}

// The unnamed flag is ignored: the base is told not to draw, and the one `refresh` at the end
// draws the popover complete.
void metadata_popover::create(layer* owner, int x, int y, int width, int height,
                              const std::string& name_text, bool, const std::string& folder) {
    skin_folder = folder;
    popover::create(owner, x, y, width, height, name_text, false, folder);
    // With no parent nothing is built and `built_` stays false, so field states go on being held
    // outside the fields.
    if (!parent) {
        return;
    }
    // Replaces the y passed by the caller.
    frame.y = -10;
    // Hidden before the visibility handler is attached below, so this change captures no snapshot
    // and leaves the focus ring alone.
    visible.value = false;
    ring.create_ring(this, folder);
    build_rows();
    // Has to follow `build_rows`: while `items` is empty, `set_field_states` would only store the
    // states again instead of filling the fields.
    if (!unbuilt_states_.empty()) {
        set_field_states(unbuilt_states_);
        unbuilt_states_.clear();
    }
    // The count takes in titles, separators and column breaks as well as fields. A layout of 31
    // rows or more gets the five template and check buttons, placed 89 apart: 80 for the button
    // and 9 for the gap.
    full_editor = rows.size() >= 31;
    if (full_editor) {
        make_button(load_button, 36, "str_load", "Load...", &metadata_popover::ask_and_load_template);
        make_button(save_button, 125, "str_save_dots", "Save...", &metadata_popover::ask_and_save_template);
        make_button(clear_button, 214, "str_clear", "Clear", &metadata_popover::clear_fields);
        make_button(check_all_button, 303, "str_check_all", "Check All", &metadata_popover::check_all);
        make_button(uncheck_all_button, 392, "str_uncheck_all", "Uncheck All", &metadata_popover::uncheck_all);
    }
    if (close_only) {
        // The editor's only answer is Close: Escape gives it.
        cancel_button.key_role = 255;
        make_button(cancel_button, width - 116, "str_close", "Close", &metadata_popover::cancel);
        ring.add(&cancel_button);
    } else {
        // Both answers are placed from the right edge: at width 850, OK starts at 644 and Cancel
        // at 734, ending at 814. The 36 left over matches the margin before the Load button.
        ok_button.key_role = 0;
        make_button(ok_button, width - 206, "str_ok", "OK", &metadata_popover::apply);
        cancel_button.key_role = 255;
        make_button(cancel_button, width - 116, "str_cancel", "Cancel", &metadata_popover::cancel);
        ring.add(&cancel_button);
        ring.add(&ok_button);
    }
    set_autoresize(true, false, true, true, true, false);
    visible.after_change.add(funct<metadata_popover>(this, &metadata_popover::on_visibility_changed));
    // Set together with the visibility handler, since `teardown` uses it to know whether there is
    // a handler to remove.
    built_ = true;
    refresh();
}

// The groups "colums", "string" and "separator" are layout marks, and any other group makes a
// field. `field_states` skips the same three, which keeps its positions equal to those in `items`;
// a new mark must be added in both places.
void metadata_popover::build_rows() {
    int x = 14;
    int y = 32;
    for (const meta::tag& row : rows) {
        if (row.group == "colums") {
            x += 414;
            y = 32;
        } else if (row.group == "string") {
            auto title = std::make_unique<textbox>();
            title->create(this, x + 134, y, 276, 16, row.name, false, 2, 0, 2);
            titles.push_back(std::move(title));
            y += 24;
        } else if (row.group == "separator") {
            y += 20;
        } else {
            // A single-line field moves y on by 20, a multi-line one by 44 and a title by 24. From
            // 32, a title, a single-line field and a multi-line field lead to 56, 76 and 120.
            const int height = iptc_layout::is_multi_line(row.group, row.name) ? 40 : 16;
            make_item(row, x, y, height);
            y += height + 4;
        }
    }
}

// The edit box ends at x + 362 and the check box at x + 379, so within the column step of 414
// there are 35 left before the next column.
void metadata_popover::make_item(const meta::tag& row, int x, int y, int height) {
    auto item = std::make_unique<metadata_popover_item>(this, row.group, row.name);
    item->label.create(this, x, y, 124, 16, row.display_name(), false, 2, 1, 1);
    item->label.set_autoresize(false, false, true, true, false, false);
    // The height alone decides this, so the 40 chosen in `build_rows` is what makes a field
    // multi-line.
    item->edit.multi_line = height > 16;
    item->edit.background_color = colour{30, 30, 30, 255};
    item->edit.create(this, x + 133, y, 229, height, row.value, false, "", 9);
    item->edit.tooltip_text = row.tooltip();
    item->edit.tooltip_enabled.value = true;
    item->edit.set_autoresize(false, false, false, true, true, false);
    ring.add(&item->edit);
    // The snapshots and the ring keep pointers to these boxes. They stay valid while `items`
    // grows, because each item is allocated on its own and only its owner pointer moves.
    text_snapshot.add(&item->edit);
    item->edit.edit_ended.add(funct<metadata_popover_item>(item.get(), &metadata_popover_item::on_edit_ended));
    item->apply.alpha_hit_test.value = false;
    item->apply.create(this, x + 363, y, 16, 16, "", false,
                       skin_folder.empty() ? std::string() : skin_folder + "/checkbox/classic_checkbox", false);
    item->apply.alpha_hit_test.value = false;
    check_snapshot.add(&item->apply);
    items.push_back(std::move(item));
}

// Can run twice, once when asked for and once from the destructor. `built_` guards the visibility
// handler, and the item loops find empty lists the second time.
void metadata_popover::teardown() {
    if (built_) {
        // Goes first, so that no change of visibility during the steps below can capture the
        // fields or activate the ring again.
        visible.after_change.remove(funct<metadata_popover>(this, &metadata_popover::on_visibility_changed));
        built_ = false;
    }
    ring.deactivate();
    ring.clear();
    ring.ring.teardown();
    for (auto& item : items) {
        item->edit.edit_ended.remove(
            funct<metadata_popover_item>(item.get(), &metadata_popover_item::on_edit_ended));
        item->apply.teardown();
        item->edit.teardown();
        item->label.teardown();
    }
    for (auto& t : titles) {
        t->teardown();
    }
    for (button* b : {&ok_button, &cancel_button, &load_button, &save_button, &clear_button,
                      &check_all_button, &uncheck_all_button}) {
        b->teardown();
    }
    items.clear();
    titles.clear();
    // The entries still point to the boxes just freed; a later capture or restore would follow
    // them.
    text_snapshot.entries.clear();
    check_snapshot.entries.clear();
    popover::teardown();
}

void metadata_popover::on_visibility_changed() {
    if (!visible.value) {
        ring.deactivate();
        return;
    }
    check_snapshot.capture();
    text_snapshot.capture();
    // Another group that holds the focus is released first, so two rings are not active together.
    // This ring is not released if it is already the active one.
    if (focus_group::active_group && focus_group::active_group != &ring) {
        focus_group::active_group->deactivate();
    }
    ring.activate();
}

void metadata_popover::on_field_edited(metadata_popover_item& item) {
    // Typing a text ticks the field and emptying it unticks it. Leaving a field unchanged keeps a
    // check that was set by hand.
    if (item.edit.changed.value) {
        item.apply.checked.set(!item.edit.text().empty());
    }
    // Matched by name in whatever group. It comes after the check is decided, so the check follows
    // the text as typed and not its rewritten form.
    if (item.name == "Date Created") {
        item.edit.set_text(shown_date_created(item.edit.text()));
    }
    item.edit.redraw();
    item.edit.present();
}

std::vector<iptc_field_state> metadata_popover::field_states() const {
    std::vector<iptc_field_state> out;
    // `items` is tested as well because `create` fills the fields before it sets `built_`; from
    // that moment the fields are the source, not the states kept aside.
    if (!built_ && items.empty()) {
        if (!unbuilt_states_.empty()) return unbuilt_states_;
        // The rows as `build_rows` makes their fields: the row's value, unchecked.
        for (const meta::tag& row : rows)
            if (row.group != "colums" && row.group != "string" && row.group != "separator")
                out.push_back({row.group, row.name, row.value, false});
        return out;
    }
    for (const auto& item : items) {
        out.push_back({item->group, item->name, item->edit.text(), item->apply.checked.value});
    }
    return out;
}

// States are matched by position; their group and name are not compared. Three states given to
// five fields change the first three and leave the other two, and states beyond the last field are
// ignored.
void metadata_popover::set_field_states(const std::vector<iptc_field_state>& states) {
    if (!built_ && items.empty()) {
        // Starting from the present states takes groups and names from the rows, and lets a second
        // call before the build change only the positions it covers.
        std::vector<iptc_field_state> kept = field_states();
        for (std::size_t i = 0; i < states.size() && i < kept.size(); ++i) {
            kept[i].text = states[i].text;
            kept[i].checked = states[i].checked;
        }
        unbuilt_states_ = std::move(kept);
        return;
    }
    for (std::size_t i = 0; i < states.size() && i < items.size(); ++i) {
        metadata_popover_item& item = *items[i];
        if (item.edit.text() != states[i].text) {
            item.edit.set_text(states[i].text);
        }
        if (item.apply.checked.value != states[i].checked) {
            item.apply.checked.set(states[i].checked);
        }
    }
}

// Returns the first item matching both group and name, or null, which is also the answer before
// `create`. The pointer is good until `teardown`.
metadata_popover_item* metadata_popover::find_item(const std::string& group, const std::string& name) {
    for (auto& item : items) {
        if (item->group == group && item->name == name) {
            return item.get();
        }
    }
    return nullptr;
}

void metadata_popover::collect_tags(meta::tag_list& out) const { collect_iptc_tags(field_states(), out); }

void metadata_popover::load_iptc_template(const std::string& path) {
    if (path.empty()) {
        return;
    }
    // The loader works on a copy, so a load that fails partway changes no field.
    std::vector<iptc_field_state> states = field_states();
    if (!built_ && items.empty()) {
        if (kiv::load_iptc_template(path, states)) set_field_states(states);
        return;
    }
    // Held back while the fields are set, so that the whole template appears with one redraw and
    // one present.
    auto_redraw.value = false;
    auto_present.value = false;
    if (kiv::load_iptc_template(path, states)) {
        set_field_states(states);
    }
    auto_redraw.value = true;
    auto_present.value = true;
    redraw();
    present();
}

// The text also stays in `failure_message`, until the finishing step of a later write clears or
// replaces it.
void metadata_popover::report(const std::string& text) {
    failure_message = text;
    show_message("TAMOR", "", text, find_viewport());
}

void metadata_popover::save_iptc_template(const std::string& path) {
    save_settings_file(
        writes, path,
        [fields = field_states()](const std::string& to, std::string& error) {
            return kiv::save_iptc_template(to, fields, error);
        },
        [this, path](bool saved, const std::string& error) {
            // The editor opens the template remembered at the next start: only a file written.
            if (saved)
                template_path = path;
            else
                report("The template could not be saved to '" + path + "': " + error + ". The file there is unchanged.");
        });
}

void metadata_popover::ask_and_load_template() {
    std::string chosen;
    choose_file_to_open(chosen, "xml", "");
    template_path = chosen;
    load_iptc_template(template_path);
}

void metadata_popover::ask_and_save_template() {
    std::string chosen;
    choose_file_to_save("iptc_creator.xml", chosen, "");
    save_iptc_template(chosen);
}

// The snapshots are not captured here, so Cancel can still bring back the texts and checks held
// when the popover was shown.
void metadata_popover::clear_fields() {
    auto_redraw.value = false;
    for (auto& item : items) {
        item->edit.set_text("");
        item->apply.checked.set(false);
        item->edit.redraw();
        item->apply.redraw();
    }
    auto_redraw.value = true;
    redraw();
    present();
}

// Ticks fields with an empty text too, unlike an edit, which unticks a field once it is emptied.
void metadata_popover::set_all_checked(bool value) {
    auto_redraw.value = false;
    for (auto& item : items) {
        item->apply.checked.set(value);
    }
    auto_redraw.value = true;
    redraw();
    present();
}

void metadata_popover::apply() {
    ring.deactivate();
    // Must come before the tags are collected: ending the edit can tick the field being typed in,
    // and its last text would otherwise be left out.
    editbox::end_current_edit();
    check_snapshot.capture();
    text_snapshot.capture();
    visible.set(false);
    redraw();
    present();
    auto tags = std::make_shared<meta::tag_list>();
    collect_tags(*tags);
    // The photos are those selected now; the entries are read, and the files written, in the
    // write's turn, after every write asked before it.
    // Each photo is held by its entry, and waits only for the writes of the same photos.
    std::vector<photo_ref> photos;
    std::string stack_id;
    // With no catalog or no current stack the list stays empty, but the write is still posted, so
    // its finishing step can fire `applied`.
    if (stack_desc* stack = catalog ? catalog->current_stack : nullptr) {
        open_option_list chosen;
        stack->collect_selected(chosen);
        photos = refs_of(*stack, chosen);
        // The id is kept rather than the pointer, since the stack may be gone when the turn comes.
        stack_id = stack->id;
    }
    post_write(writes, keys_of(photos), [this, tags, photos, stack_id] {
        // If the stack is no longer found, `write_fields` adds no file and only the finishing step
        // is left.
        stack_desc* stack = catalog && !stack_id.empty() ? catalog->find_stack(stack_id) : nullptr;
        return write_fields(tags, files_of(photos, stack), stack_id);
    });
}

// Returns a job of two parts, the writing and the finishing. Both hold the same `files`, so the
// results left by the first are there for the second to read.
write_job metadata_popover::write_fields(const std::shared_ptr<const meta::tag_list>& tags,
                                         const open_option_list& chosen, const std::string& stack_id) {
    auto files = std::make_shared<photo_writes>();
    if (stack_desc* stack = catalog && !stack_id.empty() ? catalog->find_stack(stack_id) : nullptr) {
        for (const open_option& f : chosen) {
            // Whether the file is writable is asked by the write, off the interface thread.
            stack_item_desc* e = stack->find_photo(f);
            // A photo no longer in the stack, or marked read-only with 1, is passed over and so is
            // not listed as a failure.
            if (e && e->read_only != 1) files->add(e->local_path(), *tags);
        }
    }
    auto finish = [this, files] {
        // Cleared at each finish, so both members describe the latest write alone.
        write_failures.clear();
        failure_message.clear();
        std::vector<std::pair<std::string, std::string>> not_written;  // path, the writer's reason
        for (std::size_t i = 0; i < files->paths.size(); ++i) {
            if (!files->landed(i)) {
                write_failures.push_back(files->paths[i]);
                not_written.emplace_back(files->paths[i], files->reasons[i]);
            }
        }
        // Takes in the paths that failed as well as those written.
        index_again(files->paths);
        if (!not_written.empty()) {
            const std::string text = failed_writes_text(not_written);
            failure_message = text;
            if (tell_not_written) {
                // By name, as the window tells every photo not written; the reason names the path.
                std::vector<std::pair<std::string, std::string>> by_name;
                for (const auto& [path, reason] : not_written) {
                    std::string name;
                    // The whole path stands in when no file name can be taken from it.
                    by_name.emplace_back(file_name_of(path, name) && !name.empty() ? name : path, reason);
                }
                tell_not_written(by_name);
            } else {
                print_not_written(text);
                report(text);
            }
        }
        // What the files now hold is read again by whoever shows it.
        applied.fire();
    };
    // With nothing to write there is no first part, yet `finish` still clears the old failures and
    // fires `applied`.
    if (files->paths.empty()) return {nullptr, finish};
    // A file not writable when the turn comes is left alone, as a read-only photo's entry is.
    files->writable_only = true;
    // The photos free now are written as one group, the waits for the disk shared; one another
    // process is writing is written on its own once free, holding up none of the others.
    return {[files] { files->write(); }, finish};
}

void metadata_popover::cancel() {
    ring.deactivate();
    // Comes before the restore: an edit still open could otherwise put its text and check over the
    // restored ones when it ended.
    editbox::end_current_edit();
    auto_present.value = false;
    if (!close_only) {
        check_snapshot.restore();
        text_snapshot.restore();
    }
    visible.set(false);
    auto_present.value = true;
    redraw();
    present();
}

}  // namespace kiv
