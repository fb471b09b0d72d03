/*
 * Runs the batch rename dialog and the rename it asks for. OK closes the dialog, which commits the
 * typed text, and only then fires `rename`, whose handler is to call `rename_current`. That call
 * fixes the selection and the options at once, reserves a place in the undo history and posts the
 * work to the write queue. When the work's turn comes the photos' paths are read anew, and its
 * result fills or drops the reserved command before the user is told. The focus group follows the
 * dialog's visibility.
 */
#include "ingest/rename_find_replace_view.h"

#include "ingest/rename_rules.h"
#include "ingest/renaming_rules_view.h"
#include "catalog/catalog.h"
#include "catalog/history.h"
#include "catalog/photo_ref.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "ui/message_box.h"
#include "ui/system_text.h"

namespace kiv {

namespace {

constexpr colour dialog_colour{30, 30, 30, 255};

int text_width(const std::string& text) { return measure_text(text, 2).x; }

}  // namespace

rename_find_replace_view::rename_find_replace_view() = default;

rename_find_replace_view::~rename_find_replace_view() { teardown(); }

// Runs again from the destructor after an explicit call, so `hooked_` guards the handlers. `rules`
// is used here too and must still exist if it is set.
void rename_find_replace_view::teardown() {
    using self = rename_find_replace_view;
    if (hooked_) {
        visible.after_change.remove(funct<self>(this, &self::on_visibility));
        ok_button.clicked.remove(funct<self>(this, &self::on_ok));
        cancel_button.clicked.remove(funct<self>(this, &self::on_cancel));
        rules_menu_button.clicked.remove(funct<self>(this, &self::on_rules_menu));
        if (rules) rules->dismissed.remove(funct<self>(this, &self::on_rules_dismissed));
        hooked_ = false;
    }
    // Another dialog may hold the focus by now; only this dialog's own group is switched off.
    if (focus_group::active_group == &focus) focus.deactivate();
    // The radio group refers to the two mode boxes, so it lets go of them before they are torn
    // down.
    mode.clear();
    for (layer* l : std::initializer_list<layer*>{&title, &find_label, &replace_label,
                                                  &by_find_replace, &by_rules, &ignore_case_box,
                                                  &rules_menu_button, &find_box, &replace_box,
                                                  &ok_button, &cancel_button})
        l->teardown();
    layer::teardown();
}

void rename_find_replace_view::create_dialog(layer* parent, const std::string& resource_folder) {
    create(parent, 100, 100, 575, 272, "", false, resource_folder);
}

void rename_find_replace_view::create(layer* parent, int x, int y, int width, int height,
                                      const std::string& dialog_name, bool show,
                                      const std::string& resource) {
    using self = rename_find_replace_view;
    opaque.value = true;
    background_color = dialog_colour;
    interactive.value = true;
    layer::create(parent, x, y, width, height, dialog_name, false, false, false, false, false, false,
                  false, show, false);
    if (!resource.empty()) set_nine_slice_skin(resource + "/window/rubber_round", true, true, true);
    const int W = width, H = height;
    // Without a resource folder each control gets an empty skin path instead of a path starting at
    // "/checkbox" or "/button".
    auto skin = [&](const char* path) { return resource.empty() ? std::string() : resource + path; };

    title.create(this, 36, 22, W - 72, 20, ingest_text("str_batch_file_renaming"), false, 5, 0, 2);

    const std::string first = ingest_text("str_rename_by_find_replace");
    const std::string second = ingest_text("str_rename_by_rules");
    by_find_replace.create(this, 36, 73, text_width(first) + 26, 16, first, false,
                           skin("/checkbox/classic_radiobox"), true);
    // Placed after the measured width of the first choice, so a longer translation pushes the
    // second one along: a text 100 wide makes a box of 126, and the second starts at 36 + 126 + 19
    // = 181.
    const int second_x = 36 + by_find_replace.frame.width + 19;
    by_rules.create(this, second_x, 73, text_width(second) + 26, 16, second, false,
                    skin("/checkbox/classic_radiobox"), false);
    mode.add(&by_find_replace);
    mode.add(&by_rules);
    rules_menu_button.create(this, second_x + by_rules.frame.width + 4, 73 + 3, 16, 10, "", false,
                             skin("/icone/small_menu"), 1);

    const int find_y = 73 + by_find_replace.frame.height + 19;
    find_label.create(this, 36, find_y, 80, 20, ingest_text("str_find") + ": ", false, 2, 0, 2);
    const int box_x = 36 + 80 - 1;
    // Leaves the same margin of 36 on the right as on the left: at a width of 575 the boxes start
    // at 115, are 424 wide and end at 539, where the OK button ends too.
    const int box_w = W - (36 + 80) - 35;
    for (editbox* b : {&find_box, &replace_box}) b->background_color = colour{255, 255, 255, 255};
    find_box.create(this, box_x, find_y, box_w, 16, "", false, "", 0);
    find_box.placeholder = ingest_text("str_find");
    const int replace_y = find_y + 16 + 19;
    replace_label.create(this, 36, replace_y, 80, 20, ingest_text("str_replace") + ": ", false, 2, 0,
                         2);
    replace_box.create(this, box_x, replace_y, box_w, 16, "", false, "", 0);
    replace_box.placeholder = ingest_text("str_replace");
    // The boxes are white on a dark dialog, so their text is made black; this happens after
    // creation and needs the refresh to show.
    for (editbox* b : {&find_box, &replace_box}) {
        b->caption.text_colour = colour{0, 0, 0, 255};
        b->refresh();
    }
    const std::string ignore = ingest_text("str_ignore_case");
    ignore_case_box.create(this, box_x, replace_y + 16 + 9, text_width(ignore) + 26, 16, ignore,
                           false, skin("/checkbox/classic_checkbox"), true);

    ok_button.create(this, W - 116, H - 65, 80, 32, ingest_text("str_ok"), false,
                     skin("/button/rubber_button"), 3);
    // Escape answers as Cancel does.
    cancel_button.key_role = 255;
    cancel_button.create(this, W - 206, H - 65, 80, 32, ingest_text("str_cancel"), false,
                         skin("/button/rubber_button"), 3);

    if (!resource.empty()) focus.create_ring(this, resource);
    focus.add(&find_box);
    focus.add(&replace_box);
    focus.add(&cancel_button);
    focus.add(&ok_button);

    // Creating the dialog again without a teardown must not add the handlers twice, or one click
    // on OK would fire `rename` twice.
    if (!hooked_) {
        visible.after_change.add(funct<self>(this, &self::on_visibility));
        ok_button.clicked.add(funct<self>(this, &self::on_ok));
        cancel_button.clicked.add(funct<self>(this, &self::on_cancel));
        rules_menu_button.clicked.add(funct<self>(this, &self::on_rules_menu));
        hooked_ = true;
    }
    if (show) {
        redraw();
        present();
    } else {
        refresh();
    }
}

batch_rename_options rename_find_replace_view::options() const {
    batch_rename_options o;
    o.rules_mode = rules_mode();
    o.find = find_text();
    o.replace = replace_text();
    o.ignore_case = ignore_case();
    return o;
}

void rename_find_replace_view::rename_current(catalog& owner, std::function<undo_redo_history*()> history,
                                              std::function<void(const batch_rename_result&)> done) {
    // Nothing is posted or recorded in this case, and `done` is not called.
    if (!owner.current_stack || !rules) return;
    stack_desc& stack = *owner.current_stack;
    // The job later pairs `asked.photos` with `photos` by index, so both must hold the selected
    // photos in the same order, that of the stack.
    batch_rename_request asked = ask_batch_rename(stack, options(), rules->settings);
    // The rename names its photos, held by their entries: it waits only for the writes of those
    // asked before it, and the writes of them asked after it find them under their new names.
    std::vector<photo_ref> photos;
    for (stack_item_desc* e : stack.photos)
        if (e->selected) photos.emplace_back(*e);
    // Recorded now, in the order asked, and filled in once the files are renamed: a mark asked
    // after it is undone before it.
    undo_redo_history* const asked_in = history ? history() : nullptr;
    // Shared between the history and the waiting job: the history holds the command's place while
    // the job keeps the means to fill it in. Until then it carries only its name.
    std::shared_ptr<command> recorded;
    if (asked_in) {
        auto c = std::make_unique<modify_command>();
        c->name = "Renaming";
        recorded = asked_in->push_in_turn(std::move(c));
    }
    // The job may run long after this call returns. It holds `this` and the catalog without owning
    // them, so both must outlive it; everything else it needs is copied or moved in. It is mutable
    // because it corrects the paths in `asked`.
    post_write(writes, keys_of(photos), [this, &owner, asked = std::move(asked), photos, asked_in, recorded,
                        history = std::move(history), done = std::move(done)]() mutable {
        // Each photo under the name it has when the rename's turn comes.
        for (std::size_t i = 0; i < asked.photos.size() && i < photos.size(); ++i)
            if (stack_item_desc* e = photos[i].entry()) asked.photos[i].path = normalize_path(e->local_path());
        // If an earlier write turned "a.jpg" into "b.jpg" while this one waited, the loop above
        // has already put the new path into the request. A photo whose entry is gone keeps the
        // path it was asked with.
        return batch_rename_job(owner, asked,
                                [this, history, done, asked_in, recorded](const batch_rename_result& result,
                                                                          std::unique_ptr<command> c) {
                                    // The history is asked for again because another may be
                                    // current by now. `asked_in` is only compared here, not
                                    // followed, and the reserved command is touched only when both
                                    // are the same.
                                    undo_redo_history* h = history ? history() : nullptr;
                                    auto* made = dynamic_cast<modify_command*>(c.get());
                                    if (h && recorded && h == asked_in) {
                                        if (made) {
                                            // The cast holds because `recorded` was made as a
                                            // `modify_command` above. The contents are moved into
                                            // that object rather than replacing it, so the command
                                            // keeps its place among those recorded since.
                                            auto* into = static_cast<modify_command*>(recorded.get());
                                            into->catalog = made->catalog;
                                            into->stack = made->stack;
                                            into->stack_id = made->stack_id;
                                            into->photos_before = std::move(made->photos_before);
                                            into->photos_after = std::move(made->photos_after);
                                            into->records = std::move(made->records);
                                            h->kept(recorded);
                                        } else {
                                            // No command came back, so the reserved one would undo
                                            // nothing and is taken out.
                                            h->drop(recorded);
                                        }
                                    } else if (h && c) {
                                        // Reached when no place was reserved or the history has
                                        // changed: the finished command, still whole, goes in as a
                                        // new one.
                                        h->push(std::move(c));
                                    }
                                    const std::string told = batch_rename_message(result);
                                    // Printed once as well, as every refused write is.
                                    if (!result.refused.empty()) print_not_written(told);
                                    show_message(ingest_text("str_batch_file_renaming"), "", told, find_viewport());
                                    if (done) done(result);
                                },
                                [this, keys = keys_of(photos)](const std::vector<std::size_t>& landed) {
                                    // The status line counts only the photos still to be renamed.
                                    if (!writes) return;
                                    // `landed` holds positions in the list of photos, not keys: 0
                                    // and 2 report the first and third key. Without a queue there
                                    // is no count to keep.
                                    std::vector<std::string> written;
                                    for (std::size_t at : landed)
                                        if (at < keys.size()) written.push_back(keys[at]);
                                    writes->photos_written(written);
                                });
    });
}

void rename_find_replace_view::close_dialog() {
    // A typed text is committed before anything reads it.
    focus.deactivate();
    editbox::end_current_edit();
    // The change of `visible` runs `on_visibility`, so the focus group is told to deactivate a
    // second time.
    visible.set(false);
    redraw();
    present();
}

void rename_find_replace_view::on_ok() {
    // Closing comes first because it ends the edit in progress; the handlers of `rename` then read
    // the finished text through `options()`.
    close_dialog();
    rename.fire();
}

void rename_find_replace_view::on_cancel() { close_dialog(); }

void rename_find_replace_view::on_rules_menu() {
    using self = rename_find_replace_view;
    focus.deactivate();
    editbox::end_current_edit();
    if (!rules) return;
    // Opening the rules repeatedly must not pile up handlers. Clearing drops every handler of the
    // event, so one bound elsewhere does not survive this.
    rules->dismissed.clear();
    rules->dismissed.add(funct<self>(this, &self::on_rules_dismissed));
    rules->show_centered(false);
}

void rename_find_replace_view::on_rules_dismissed() {
    // The rules dialog can be dismissed after this one was hidden; the focus then stays away from
    // its invisible boxes.
    if (visible.value) focus.activate();
}

void rename_find_replace_view::on_visibility() {
    // Setting `visible` is enough to show or hide the dialog with the right focus; callers need
    // not handle the focus group themselves.
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
}

}  // namespace kiv
