#include "catalog/command.h"

#include "catalog/catalog.h"
#include "catalog/file_move.h"
#include "catalog/index_updates.h"
#include "catalog/photo_rename.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "framework/swap_record.h"
#include "framework/transfer_temp.h"
#include "meta/tag.h"
#include "meta/writer.h"

namespace kiv {

namespace {

stack_desc* find(kiv::catalog* c, const std::string& identity) {
    return c ? c->find_stack(identity) : nullptr;
}

// Empty once no other process writes the photo's files, or by `deadline` the refusal naming it.
std::string wait_for_photo(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    const std::string refusal = wait_for_photo_files(path, deadline);
    return refusal.empty() ? refusal : path + ": " + refusal;
}

void note(std::string& failure, const std::string& text) {
    if (text.empty()) return;
    if (!failure.empty()) failure += "\n";
    failure += text;
}

void restore_all(std::vector<trashed_item>& items, std::string& failure) {
    std::vector<trashed_item> left;
    for (const trashed_item& item : items) {
        std::string why;
        if (!restore_trashed(item, &why)) {
            note(failure, why);
            left.push_back(item);
        }
    }
    items.swap(left);
}

}  // namespace

// ---- Modifications --------------------------------------------------------------------------

void modification_record::assign_from(const modification_record& other) {
    step_rating_code(undo_rating, static_cast<std::uint8_t>(other.undo_rating));
    step_label_code(undo_label, static_cast<std::uint8_t>(other.undo_label));
    undo_name = other.undo_name;
    step_rating_code(redo_rating, static_cast<std::uint8_t>(other.redo_rating));
    step_label_code(redo_label, static_cast<std::uint8_t>(other.redo_label));
    redo_name = other.redo_name;
}

void modify_command::capture_before() {
    photos_before.clear();
    records.clear();
    if (!stack) return;
    stack->collect_selected(photos_before);
    if (!catalog || !catalog->contains_stack(stack)) return;
    for (const open_option& p : photos_before) {
        stack_item_desc* e = stack->find_photo(p);
        if (!e) continue;
        modification_record r;
        r.undo_rating = e->rating;
        r.undo_label = e->label;
        r.undo_name = e->name;
        records.push_back(r);
    }
}

void modify_command::capture_after() {
    photos_after.clear();
    if (!stack) return;
    stack->collect_selected(photos_after);
    if (!catalog || !catalog->contains_stack(stack)) return;
    for (size_t i = 0; i < photos_after.size() && i < records.size(); ++i) {
        stack_item_desc* e = stack->find_photo(photos_after[i]);
        if (!e) continue;
        records[i].redo_rating = e->rating;
        records[i].redo_label = e->label;
        records[i].redo_name = e->name;
    }
}

namespace {

// Runs a step as one call does: the write, then its finish, on this thread.
bool run_step(command& c, bool forward) {
    write_job job = c.step(forward);
    if (job.write) job.write();
    if (job.finish) job.finish();
    return c.complete;
}

std::string name_of_path(const std::string& path) {
    std::string name;
    return file_name_of(path, name) ? name : path;
}

command::reach reach_of(bool failed, bool applied) {
    if (!failed) return command::reach::all;
    return applied ? command::reach::some : command::reach::none;
}

}  // namespace

write_job command::step(bool forward) {
    return {{}, [this, forward] {
                failure.clear();
                complete = forward ? redo() : undo();
                reached = reach::all;
            }};
}

bool modify_command::apply(bool forward) { return find(catalog, stack_id) && run_step(*this, forward); }

void modify_command::part(const std::vector<bool>& keep) {
    auto rest = std::make_unique<modify_command>();
    rest->name = name;
    rest->catalog = catalog;
    rest->stack = stack;
    rest->stack_id = stack_id;
    open_option_list before, after;
    std::vector<modification_record> kept;
    for (std::size_t i = 0; i < records.size(); ++i) {
        modify_command& to = i < keep.size() && keep[i] ? *this : *rest;
        if (i < photos_before.size()) (&to == this ? before : to.photos_before).push_back(photos_before[i]);
        if (i < photos_after.size()) (&to == this ? after : to.photos_after).push_back(photos_after[i]);
        (&to == this ? kept : to.records).push_back(records[i]);
    }
    photos_before.swap(before);
    photos_after.swap(after);
    records.swap(kept);
    not_applied_ = std::move(rest);
}

std::vector<photo_ref> modify_command::ask_step(bool forward) {
    std::vector<photo_ref> refs;
    std::vector<shown_mark> shown;
    // Shown as the step will write it, from what the file holds once every write of the photo
    // asked before it has ended: the mark shown now, the last one asked. Shown even when it
    // stays the same while a write of the mark is under way, so that one taken back before the
    // step's turn does not take back what the step asks.
    auto show = [&shown](stack_item_desc& e, const photo_ref& ref, bool label, std::uint8_t code) {
        const std::int8_t now = label ? e.label : e.rating;
        std::int8_t value = now;
        if (label)
            step_label_code(value, code);
        else
            step_rating_code(value, code);
        if (value == now && (label ? e.label_writes : e.rating_writes) == 0) return;
        begin_mark(e, label, value);
        shown.push_back({ref, &e, label, value});
    };
    if (stack_desc* s = find(catalog, stack_id)) {
        if (!in_turn.empty()) {
            // The write that fills in the records has not ended: the step names its photos, and
            // so takes its turn after it, and shows what was asked around that write.
            for (const mark_in_turn& m : in_turn) {
                refs.push_back(m.photo);
                stack_item_desc* e = m.photo.entry(s);
                if (e && m.known) show(*e, m.photo, m.label, static_cast<std::uint8_t>(forward ? m.asked : m.before));
            }
        } else {
            const open_option_list& photos = forward ? photos_before : photos_after;
            for (std::size_t i = 0; i < photos.size() && i < records.size(); ++i) {
                stack_item_desc* e = s->find_photo(photos[i]);
                if (!e) continue;
                photo_ref ref(*e);
                const modification_record& r = records[i];
                show(*e, ref, false, static_cast<std::uint8_t>(forward ? r.redo_rating : r.undo_rating));
                show(*e, ref, true, static_cast<std::uint8_t>(forward ? r.redo_label : r.undo_label));
                refs.push_back(std::move(ref));
            }
        }
    }
    asked_.push_back(std::move(shown));
    return refs;
}

write_job modify_command::step(bool forward) {
    failure.clear();
    reached = reach::all;
    complete = true;
    not_applied_.reset();
    // The marks shown when the step was asked for, if it was.
    auto shown = std::make_shared<std::vector<shown_mark>>();
    if (!asked_.empty()) {
        *shown = std::move(asked_.front());
        asked_.pop_front();
    }
    // Each mark shown early shows what the file holds once the step has ended, written or not.
    auto end_shown = [shown](stack_desc* st) {
        bool ratings = false, labels = false;  // a mark taken back
        for (const shown_mark& m : *shown) {
            stack_item_desc* e = m.photo.entry(st);
            if (e != m.entry) continue;
            const bool landed = file_mark(*e, m.label) == m.value;
            end_mark(*e, m.label, landed, m.value);
            (m.label ? labels : ratings) |= !landed;
        }
        shown->clear();
        if (ratings && st) st->ratings_changed.fire();
        if (labels && st) st->labels_changed.fire();
    };
    stack_desc* s = find(catalog, stack_id);
    if (!s) {
        end_shown(nullptr);
        return {};
    }
    const open_option_list& photos = forward ? photos_before : photos_after;
    // The marks of all the photos are written as one group before any name changes; an entry
    // takes its new marks only once its file holds them.
    struct mark {
        std::size_t record;
        std::int8_t rating, label;
        bool rating_changed, label_changed;
    };
    auto writes = std::make_shared<photo_writes>();
    // A read-only file is left alone while its entry changes: found out by the writer, off the
    // window's thread.
    writes->writable_only = true;
    auto marks = std::make_shared<std::vector<mark>>();
    for (std::size_t i = 0; i < photos.size() && i < records.size(); ++i) {
        stack_item_desc* e = s->find_photo(photos[i]);
        if (!e) continue;
        const modification_record& r = records[i];
        // From what the file holds: a mark asked for since and not yet written is not the file's.
        const std::int8_t file_rating = file_mark(*e, false), file_label = file_mark(*e, true);
        std::int8_t rating = file_rating, label = file_label;
        step_rating_code(rating, static_cast<std::uint8_t>(forward ? r.redo_rating : r.undo_rating));
        step_label_code(label, static_cast<std::uint8_t>(forward ? r.redo_label : r.undo_label));
        const bool rating_changed = rating != file_rating, label_changed = label != file_label;
        if (!rating_changed && !label_changed) continue;
        // The commands are those of the entry with its new marks. A label change writes the
        // rating beside it only when that changed too.
        const std::int8_t had_rating = e->rating, had_label = e->label;
        e->rating = rating;
        e->label = label;
        writes->add(e->local_path(), e->rating_and_label_tags(label_changed, rating_changed));
        e->rating = had_rating;
        e->label = had_label;
        marks->push_back({i, rating, label, rating_changed, label_changed});
    }
    // The names, given after the marks: the files move on the writer thread, where a wait for
    // another process's swap of a photo leaves the window answering; the entries follow in the
    // finish.
    struct rename {
        std::size_t record;
        std::string path, name;
        photo_move moved;
        std::string why;
        bool done = false;
    };
    auto renames = std::make_shared<std::vector<rename>>();
    for (std::size_t i = 0; i < photos.size() && i < records.size(); ++i) {
        stack_item_desc* e = s->find_photo(photos[i]);
        if (!e) continue;
        const std::string& name = forward ? records[i].redo_name : records[i].undo_name;
        if (!name.empty() && name != e->name) renames->push_back({i, e->local_path(), name, {}, {}, false});
    }
    return {[writes, renames] {
                writes->write();
                for (rename& r : *renames)
                    r.done = move_photo_files(r.path, r.name, turn_wait::up_to_limit, r.moved, r.why);
            },
            [this, forward, writes, marks, renames, end_shown] {
                writes->reindex();
                stack_desc* st = find(catalog, stack_id);
                const open_option_list& list = forward ? photos_before : photos_after;
                std::vector<bool> applied(records.size(), true);
                bool failed = false, changed = false, renamed = false;
                int ratings = 0, labels = 0;  // entries changed, told once each after the write
                std::vector<std::pair<std::string, std::string>> not_written;
                for (std::size_t k = 0; k < marks->size(); ++k) {
                    const mark& m = (*marks)[k];
                    stack_item_desc* e = st ? st->find_photo(list[m.record]) : nullptr;
                    if (!writes->landed(k)) {
                        // The entry keeps what its file holds.
                        applied[m.record] = false;
                        failed = true;
                        not_written.emplace_back(e ? e->name : name_of_path(writes->paths[k]), writes->reasons[k]);
                        continue;
                    }
                    changed = true;
                    if (!e) continue;
                    if (m.rating_changed) {
                        std::int8_t v = file_mark(*e, false);
                        step_rating_code(v, static_cast<std::uint8_t>(m.rating));
                        set_file_mark(*e, false, v);
                        ++ratings;
                    }
                    if (m.label_changed) {
                        std::int8_t v = file_mark(*e, true);
                        step_label_code(v, static_cast<std::uint8_t>(m.label));
                        set_file_mark(*e, true, v);
                        ++labels;
                    }
                }
                if (st) {
                    for (; ratings > 0; --ratings) st->ratings_changed.fire();
                    for (; labels > 0; --labels) st->labels_changed.fire();
                }
                note(failure, failed_writes_text(not_written));
                for (const rename& r : *renames) {
                    stack_item_desc* e = st ? st->find_photo(list[r.record]) : nullptr;
                    if (!r.done) {
                        note(failure, (e ? e->name : name_of_path(r.path)) + ": " + r.why);
                        applied[r.record] = false;
                        failed = true;
                        continue;
                    }
                    renamed = changed = true;
                    follow_photo_move(r.moved, [&](const std::string& path) -> stack_item_desc* {
                        if (path == r.moved.from) return e;
                        return st ? st->find_photo(open_option(path, "", "")) : nullptr;
                    });
                }
                if (renamed && st) st->names_changed.fire();
                end_shown(st);
                reached = reach_of(failed, changed);
                complete = !failed;
                if (reached == reach::some) part(applied);
            }};
}

bool modify_command::redo() { return apply(true); }
bool modify_command::undo() { return apply(false); }

// ---- Rotation -------------------------------------------------------------------------------

bool modify_rotation_command::apply(bool forward) { return find(catalog, stack_id) && run_step(*this, forward); }

std::vector<photo_ref> modify_rotation_command::ask_step(bool) {
    std::vector<photo_ref> refs;
    if (stack_desc* s = find(catalog, stack_id))
        for (const open_option& f : photos)
            if (stack_item_desc* e = s->find_photo(f)) refs.emplace_back(*e);
    return refs;
}

write_job modify_rotation_command::step(bool forward) {
    failure.clear();
    reached = reach::all;
    complete = true;
    not_applied_.reset();
    stack_desc* s = find(catalog, stack_id);
    if (!s) return {};
    auto writes = std::make_shared<photo_writes>();
    writes->all_blocks = true;
    auto at = std::make_shared<std::vector<std::size_t>>();
    for (size_t i = 0; i < photos.size() && i < orientations.size(); ++i) {
        stack_item_desc* e = s->find_photo(photos[i]);
        if (!e) continue;
        const std::int32_t value = forward ? orientations[i].second : orientations[i].first;
        meta::tag_list tags;
        tags.emplace_back("exif", "Orientation", std::to_string(value), "", "");
        writes->add(e->local_path(), std::move(tags));
        at->push_back(i);
    }
    return {[writes] { writes->write(); },
            [this, writes, at] {
                stack_desc* st = find(catalog, stack_id);
                std::vector<bool> applied(photos.size(), true);
                bool failed = false, changed = false;
                std::vector<std::pair<std::string, std::string>> not_written;
                for (std::size_t k = 0; k < at->size(); ++k) {
                    stack_item_desc* e = st ? st->find_photo(photos[(*at)[k]]) : nullptr;
                    if (!writes->landed(k)) {
                        applied[(*at)[k]] = false;
                        failed = true;
                        not_written.emplace_back(e ? e->name : name_of_path(writes->paths[k]), writes->reasons[k]);
                    } else {
                        changed = true;
                    }
                    if (!e) continue;
                    // The decoders turn the pixels by the orientation; the proportions are read again.
                    e->width = 0;
                    e->height = 0;
                }
                failure = failed_writes_text(not_written);
                for (photo_reloader* v : views)
                    if (v) v->reload_images(photos);
                reached = reach_of(failed, changed);
                complete = !failed;
                if (reached != reach::some) return;
                auto rest = std::make_unique<modify_rotation_command>();
                rest->name = name;
                rest->views = views;
                rest->catalog = catalog;
                rest->stack = stack;
                rest->stack_id = stack_id;
                open_option_list kept;
                std::vector<std::pair<std::int32_t, std::int32_t>> kept_turns;
                for (std::size_t i = 0; i < photos.size() && i < orientations.size(); ++i) {
                    (applied[i] ? kept : rest->photos).push_back(photos[i]);
                    (applied[i] ? kept_turns : rest->orientations).push_back(orientations[i]);
                }
                photos.swap(kept);
                orientations.swap(kept_turns);
                not_applied_ = std::move(rest);
            }};
}

bool modify_rotation_command::redo() { return apply(true); }
bool modify_rotation_command::undo() { return apply(false); }

// ---- Remove and reject ----------------------------------------------------------------------

namespace {

// The photos of a step that takes them out of `from` (null: puts them back), each held by its
// entry there, or by its file where it has none.
std::vector<photo_ref> refs_for_step(const open_option_list& photos, stack_desc* from) {
    std::vector<photo_ref> refs(photos.size());
    open_option_list by_file;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (stack_item_desc* e = from ? from->find_photo(photos[i]) : nullptr) {
            refs[i] = photo_ref(*e);
        } else {
            by_file.push_back(photos[i]);
            at.push_back(i);
        }
    }
    std::vector<photo_ref> found = photo_ref::of_files(by_file);
    for (std::size_t k = 0; k < found.size(); ++k) refs[at[k]] = std::move(found[k]);
    return refs;
}

// The turn of a step made when it was asked for: what it did, told; one never asked for (a step
// run without the window's queue) is made now.
write_job asked_step(command& c, std::deque<bool>& asked, bool forward) {
    if (asked.empty()) return c.command::step(forward);
    const bool applied = asked.front();
    asked.pop_front();
    return {{}, [&c, applied] {
                c.failure.clear();
                c.complete = applied;
                c.reached = command::reach::all;
            }};
}

}  // namespace

void remove_command::capture_before() {
    photos.clear();
    if (stack) stack->collect_selected(photos);
}

std::vector<photo_ref> remove_command::ask_step(bool forward) {
    stack_desc* s = find(catalog, stack_id);
    std::vector<photo_ref> refs = refs_for_step(photos, forward ? s : nullptr);
    asked_.push_back(forward ? redo() : undo());
    // The entries made for the photos brought back take up their references.
    if (s && !forward)
        for (const photo_ref& r : refs) r.entry(s);
    return refs;
}

write_job remove_command::step(bool forward) { return asked_step(*this, asked_, forward); }

bool remove_command::redo() {
    stack_desc* s = find(catalog, stack_id);
    if (!s) return false;
    s->photos_removing_list.fire(s, photos);
    s->remove_photos(photos, true);
    return true;
}

bool remove_command::undo() {
    stack_desc* s = find(catalog, stack_id);
    if (!s) return false;
    s->add_photos(photos);
    s->photos_added_list.fire(s, photos);
    return true;
}

void reject_command::capture_before() {
    photos.clear();
    if (stack) stack->collect_selected(photos);
}

std::vector<photo_ref> reject_command::ask_step(bool forward) {
    stack_desc* s = find(catalog, stack_id);
    std::vector<photo_ref> refs =
        refs_for_step(photos, forward ? s : catalog && s ? &catalog->reject_stack : nullptr);
    asked_.push_back(forward ? redo() : undo());
    if (s && !forward)
        for (const photo_ref& r : refs) r.entry(s);
    return refs;
}

write_job reject_command::step(bool forward) { return asked_step(*this, asked_, forward); }

bool reject_command::redo() {
    stack_desc* s = find(catalog, stack_id);
    if (!s) return false;
    s->reject_photos(photos);
    return true;
}

bool reject_command::undo() {
    stack_desc* s = find(catalog, stack_id);
    if (!s) return false;
    stack_desc& rejects = catalog->reject_stack;
    rejects.photos_removing_list.fire(&rejects, photos);
    rejects.remove_photos(photos, true);
    stack_photo_list added;
    s->add_photos(photos, false, &added);
    for (stack_item_desc* e : added) e->rating = rating_not_read;
    s->photos_added_list.fire(s, photos);
    return true;
}

// ---- Drag and drop --------------------------------------------------------------------------

void drag_drop_command::capture_before() {
    source_before.clear();
    target_before.clear();
    if (source_stack) source_stack->collect_all(source_before);
    if (target_stack) target_stack->collect_all(target_before);
}

void drag_drop_command::capture_after() {
    source_after.clear();
    target_after.clear();
    if (source_stack) source_stack->collect_all(source_after);
    if (target_stack) target_stack->collect_all(target_after);
}

bool drag_drop_command::apply(bool forward) {
    stack_desc* source = find(catalog, source_id);
    stack_desc* target = find(catalog, target_id);
    if (!source || !target) return false;
    struct side {
        stack_desc* stack;
        const open_option_list* before;
        const open_option_list* after;
    };
    for (const side& x : {side{source, &source_before, &source_after},
                          side{target, &target_before, &target_after}}) {
        open_option_list removed, added;
        diff_open_option_lists(*x.after, *x.before, removed, added);
        if (!forward) std::swap(removed, added);
        if (!removed.empty()) {
            x.stack->photos_removing_list.fire(x.stack, removed);
            x.stack->remove_photos(removed, true);
        }
        if (!added.empty()) {
            x.stack->add_photos(added);
            x.stack->photos_added_list.fire(x.stack, added);
        }
    }
    return true;
}

bool drag_drop_command::redo() { return apply(true); }
bool drag_drop_command::undo() { return apply(false); }

// ---- Files ----------------------------------------------------------------------------------

write_job files_command::step(bool forward) {
    failure.clear();
    reached = reach::all;
    complete = true;
    // Nothing but this step touches the command until its finish: a step of the history names
    // the command's photos, or none, and so waits for the step of it asked before.
    auto folders = std::make_shared<std::vector<std::string>>();
    auto landed = std::make_shared<std::vector<std::string>>();
    auto applied = std::make_shared<bool>(true);
    return {[this, forward, folders, landed, applied] {
                folder_notices_kept kept;
                std::vector<int> before;
                for (const transfer_entry& t : transfers) {
                    kept.keep_folder_of(url_to_path(t.source.url));
                    kept.keep_folder_of(url_to_path(t.destination.url));
                    before.push_back(t.status);
                }
                *applied = forward ? redo() : undo();
                // A file that arrives where a stack already shows it (the stacks follow a step
                // as soon as it is asked): each is announced as a file written anew, so that what
                // was learned of its entry while the file was away (no picture, no marks,
                // read-only) is asked again.
                for (std::size_t i = 0; i < transfers.size() && i < before.size(); ++i) {
                    const transfer_entry& t = transfers[i];
                    if (t.status == before[i]) continue;
                    if (t.status == 1)
                        landed->push_back(url_to_path(t.destination.url));
                    else if (t.modes[0] == 2)
                        landed->push_back(url_to_path(t.source.url));
                }
                *folders = kept.take();
            },
            [this, folders, landed, applied] {
                folder_notices_kept::fire(*folders);
                for (std::string path : *landed) folder_changed.fire(path);
                complete = *applied;
            }};
}

bool files_command::clear_destination(size_t i, std::string& why) {
    const std::string destination = url_to_path(transfers[i].destination.url);
    if (!file_exists(destination) && !folder_exists(destination)) return true;
    // The same bytes already there (a move killed half-way): the move only finishes; the
    // collision rules are for other files.
    if (transfers[i].modes[0] == 2 && already_transferred(url_to_path(transfers[i].source.url), destination))
        return true;
    if (transfers[i].modes[1] != 1) {
        why = "\"" + destination + "\" already exists.";
        return false;
    }
    std::vector<trashed_item> items;
    if (!trash_file_with_companions(destination, companions, items, &why)) return false;
    replaced[i].insert(replaced[i].end(), items.begin(), items.end());
    return true;
}

bool files_command::restore_replaced(size_t i, std::string& why) {
    std::string failures;
    restore_all(replaced[i], failures);
    why = failures;
    return failures.empty();
}

bool move_files_command::redo() {
    failure.clear();
    replaced.resize(transfers.size());
    std::vector<std::string> again;
    bool complete = true;
    // A photo another process is writing moves once it is done, or is refused at the wait's limit.
    const auto deadline = std::chrono::steady_clock::now() + swap_wait_limit();
    for (size_t i = 0; i < transfers.size(); ++i) {
        transfer_entry& t = transfers[i];
        if (t.status == 1) continue;
        const std::string source = url_to_path(t.source.url);
        const std::string destination = url_to_path(t.destination.url);
        std::string why;
        if (!file_exists(source)) why = "\"" + source + "\" does not exist.";
        if (why.empty()) why = wait_for_photo(source, deadline);
        if (why.empty() && clear_destination(i, why) &&
            move_file_and_companions(source, destination, companions, why)) {
            t.status = 1;
            again.push_back(source);
            again.push_back(destination);
            continue;
        }
        // The file did not move: whatever was cleared out of its way goes back.
        std::string back;
        restore_replaced(i, back);
        note(failure, why);
        note(failure, back);
        complete = false;
    }
    index_again(again);
    return complete;
}

bool move_files_command::undo() {
    failure.clear();
    replaced.resize(transfers.size());
    std::vector<std::string> again;
    bool complete = true;
    const auto deadline = std::chrono::steady_clock::now() + swap_wait_limit();
    for (size_t i = transfers.size(); i-- > 0;) {
        transfer_entry& t = transfers[i];
        if (t.status != 1) continue;
        const std::string source = url_to_path(t.source.url);
        const std::string destination = url_to_path(t.destination.url);
        std::string why = wait_for_photo(destination, deadline);
        if (!why.empty() || !move_file_and_companions(destination, source, companions, why)) {
            note(failure, why);
            complete = false;
            continue;
        }
        t.status = 0;
        again.push_back(destination);
        again.push_back(source);
        if (!restore_replaced(i, why)) {
            note(failure, why);
            complete = false;
        }
    }
    index_again(again);
    return complete;
}

bool copy_files_command::redo() {
    failure.clear();
    replaced.resize(transfers.size());
    copies.resize(transfers.size());
    std::vector<std::string> again;
    bool complete = true;
    // `refusal`: why the source, held by another process's write past the wait's limit, was not read.
    const auto copy_one = [&](size_t i, const std::string& refusal) {
        transfer_entry& t = transfers[i];
        const std::string source = url_to_path(t.source.url);
        const std::string destination = url_to_path(t.destination.url);
        std::string why;
        if (!refusal.empty()) {
            note(failure, source + ": " + refusal);
            complete = false;
            return;
        }
        if (clear_destination(i, why)) {
            bool done = false;
            if (!copies[i].empty()) {
                // The copy an undo put in the trash comes back as it was.
                std::string left;
                restore_all(copies[i], left);
                done = file_exists(destination);
                if (!done) why = left;
            } else if (copy_file_with_companions(destination, companions, source, false)) {
                done = true;
            } else {
                why = last_file_error();
            }
            if (done) {
                t.status = 1;
                again.push_back(destination);
                return;
            }
        }
        std::string back;
        restore_replaced(i, back);
        note(failure, why);
        note(failure, back);
        complete = false;
    };
    // A copy read while another process writes its photo could be half the one and half the
    // other: a held photo is copied once it is done, the free ones first, and is refused at the
    // wait's limit. A copy the trash gives back reads no source.
    std::vector<size_t> reading;
    std::vector<std::string> sources;
    for (size_t i = 0; i < transfers.size(); ++i) {
        if (transfers[i].status == 1) continue;
        if (!copies[i].empty()) {
            copy_one(i, std::string());
            continue;
        }
        reading.push_back(i);
        sources.push_back(url_to_path(transfers[i].source.url));
    }
    for_each_photo_when_free(sources, std::chrono::steady_clock::now() + swap_wait_limit(),
                             [&](std::size_t n, const std::string& refusal) { copy_one(reading[n], refusal); });
    index_again(again);
    return complete;
}

bool copy_files_command::undo() {
    failure.clear();
    replaced.resize(transfers.size());
    copies.resize(transfers.size());
    std::vector<std::string> again;
    bool complete = true;
    for (size_t i = transfers.size(); i-- > 0;) {
        transfer_entry& t = transfers[i];
        if (t.status != 1) continue;
        const std::string destination = url_to_path(t.destination.url);
        std::string why;
        std::vector<trashed_item> items;
        if (!trash_file_with_companions(destination, companions, items, &why)) {
            note(failure, why);
            complete = false;
            continue;
        }
        copies[i] = items;
        t.status = 0;
        again.push_back(destination);
        if (!restore_replaced(i, why)) {
            note(failure, why);
            complete = false;
        }
    }
    index_again(again);
    return complete;
}

// ---- Whole stacks ---------------------------------------------------------------------------

void stack_record_command::record() {
    photos.clear();
    entries.clear();
    if (!stack) return;
    stack->collect_selected(photos);
    stack_name = stack->name;
    stack_kind = stack->kind;
    stack_source = (stack->kind == kind_smart || stack->kind == kind_search_results)
                       ? stack->query
                       : stack->path;
    stack_recursive = stack->recursive ? 1 : 0;
    cover_path = url_to_path(stack->cover.url);
    stack_date = stack->date;
    for (const stack_item_desc* e : stack->photos) entries.push_back(*e);
}

bool stack_record_command::take_away() {
    stack_desc* s = find(catalog, stack_id);
    if (!s || s == &catalog->reject_stack) return false;
    catalog->remove_stack(s);
    return true;
}

bool stack_record_command::restore() {
    if (!catalog) return false;
    if (find(catalog, stack_id)) return true;  // already there
    stack_desc* s = catalog->create_stack(stack_kind, stack_name, stack_source,
                                          stack_recursive != 0, cover_path);
    s->id = stack_id;
    s->date = stack_date;
    // Every entry comes back as it was, whatever the source holds now.
    s->clear_photos(true);
    for (const stack_item_desc& e : entries) s->photos.push_back(new stack_item_desc(e));
    s->loaded = true;
    s->photos_added.fire();
    s->photos_added_list.fire(s, photos);
    return true;
}

// ---- Stack names ----------------------------------------------------------------------------

void rename_stack_command::capture_before() {
    if (stack) old_name = stack->name;
}

void rename_stack_command::capture_after() {
    if (stack) new_name = stack->name;
}

bool rename_stack_command::redo() {
    stack_desc* s = find(catalog, stack_id);
    if (!s) return false;
    s->name = new_name;
    s->name_changed.fire();
    return true;
}

bool rename_stack_command::undo() {
    stack_desc* s = find(catalog, stack_id);
    if (!s) return false;
    s->name = old_name;
    s->name_changed.fire();
    return true;
}

}  // namespace kiv
