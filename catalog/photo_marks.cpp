#include "catalog/photo_marks.h"

#include <memory>

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "framework/write_queue.h"
#include "meta/tag.h"

namespace kiv {

namespace {

struct asked_photo {
    open_option file;
    std::string name;
    std::int8_t value = 0;
    bool begun = false;  // the entry shows the mark and counts the write
};

stack_desc* stack_of(const mark_ask& ask, const std::string& id) {
    if (ask.find_stack) return ask.find_stack(id);
    if (!ask.catalog) return nullptr;
    if (stack_desc* s = ask.catalog->find_stack(id)) return s;
    return ask.catalog->reject_stack.id == id ? &ask.catalog->reject_stack : nullptr;
}

// The photo's entry in the stack, or in the reject stack when a reject has moved it there since.
stack_item_desc* entry_of(const mark_ask& ask, stack_desc* s, const open_option& file) {
    if (stack_item_desc* e = s ? s->find_photo(file) : nullptr) return e;
    return ask.catalog ? ask.catalog->reject_stack.find_photo(file) : nullptr;
}

}  // namespace

void ask_marks(write_queue* writes, undo_redo_history* history, mark_ask ask) {
    stack_desc* s = stack_of(ask, ask.stack_id);
    if (!s) return;
    const bool label = ask.label;
    auto photos = std::make_shared<std::vector<asked_photo>>();
    std::vector<std::string> paths;
    for (const open_option& f : ask.chosen) {
        stack_item_desc* e = s->find_photo(f);
        if (!e) continue;
        // A mark never read says nothing of what the file holds. A step up or down starts from
        // it, so it is read now; a mark set outright is shown at once, and the file's marks are
        // read by the write, off this thread, for the history.
        const bool unread = (label ? e->label == label_not_read : e->rating == rating_not_read);
        if (unread && (ask.code == meta::edit_step_up || ask.code == meta::edit_step_down)) e->read_rating_and_label();
        if (e->is_read_only()) continue;
        std::int8_t value = label ? e->label : e->rating;
        if (label)
            step_label_code(value, ask.code);
        else
            step_rating_code(value, ask.code);
        begin_mark(*e, label, value);
        photos->push_back({e->file, e->name, value, true});
        paths.push_back(e->local_path());
    }
    if (photos->empty()) return;
    std::shared_ptr<modify_command> recorded;
    if (history) {
        auto c = std::make_unique<modify_command>();
        c->name = label ? "Coloring" : "Rating";
        c->catalog = ask.catalog;
        c->stack = s;
        c->stack_id = ask.stack_id;
        recorded = std::static_pointer_cast<modify_command>(history->push_in_turn(std::move(c)));
    }
    if (ask.shown) ask.shown(s, ask.chosen);

    auto a = std::make_shared<mark_ask>(std::move(ask));
    post_write(writes, std::move(paths), [a, photos, recorded, history, label]() -> write_job {
        // Made in the write's turn: the marks before it are what the files hold once every write
        // of these photos asked before it has ended.
        stack_desc* st = stack_of(*a, a->stack_id);
        auto files = std::make_shared<photo_writes>();
        auto before = std::make_shared<std::vector<modification_record>>();
        auto at = std::make_shared<std::vector<std::size_t>>();  // the photo of each path
        auto unread = std::make_shared<std::vector<bool>>();     // its marks to be read first
        auto read = std::make_shared<std::vector<file_marks>>();
        for (std::size_t i = 0; i < photos->size(); ++i) {
            asked_photo& p = (*photos)[i];
            stack_item_desc* e = entry_of(*a, st, p.file);
            if (!e) {
                p.begun = false;
                continue;
            }
            modification_record r;
            r.undo_rating = file_mark(*e, false);
            r.undo_label = file_mark(*e, true);
            r.undo_name = e->name;
            // The commands of the entry with the mark asked, whatever it shows now.
            std::int8_t& field = label ? e->label : e->rating;
            const std::int8_t shown = field;
            field = p.value;
            files->add(e->local_path(), e->rating_and_label_tags(label, !label));
            field = shown;
            before->push_back(r);
            at->push_back(i);
            unread->push_back(r.undo_rating == rating_not_read || r.undo_label == label_not_read);
        }
        auto finish = [a, photos, recorded, history, label, files, before, at, unread, read] {
            files->reindex();
            stack_desc* st = stack_of(*a, a->stack_id);
            std::vector<std::pair<std::string, std::string>> failed;
            bool redrawn = false;  // a mark shown changes: taken back, or a later one's turn
            for (std::size_t k = 0; k < at->size(); ++k) {
                const asked_photo& p = (*photos)[(*at)[k]];
                stack_item_desc* e = entry_of(*a, st, p.file);
                const bool landed = files->landed(k);
                if ((*unread)[k] && k < read->size()) {
                    // The marks the file held before the write, read by it: for the history, and
                    // for the entry where it never had them.
                    modification_record& r = (*before)[k];
                    if (r.undo_rating == rating_not_read) r.undo_rating = (*read)[k].rating;
                    if (r.undo_label == label_not_read) r.undo_label = (*read)[k].label;
                    if (e) {
                        if (file_mark(*e, false) == rating_not_read) set_file_mark(*e, false, (*read)[k].rating);
                        if (file_mark(*e, true) == label_not_read) set_file_mark(*e, true, (*read)[k].label);
                        redrawn = true;  // the mark not asked is shown as the file has it
                    }
                }
                if (e) {
                    const std::int8_t was = label ? e->label : e->rating;
                    end_mark(*e, label, landed, p.value);
                    redrawn = redrawn || was != (label ? e->label : e->rating);
                }
                if (!landed) {
                    failed.emplace_back(e ? e->name : p.name, files->reasons[k]);
                    continue;
                }
                if (!recorded) continue;
                // The record pairs each photo with itself, before and after.
                modification_record r = (*before)[k];
                r.redo_rating = r.undo_rating;
                r.redo_label = r.undo_label;
                r.redo_name = r.undo_name;
                (label ? r.redo_label : r.redo_rating) = p.value;
                recorded->photos_before.push_back(p.file);
                recorded->photos_after.push_back(p.file);
                recorded->records.push_back(r);
            }
            // Entries gone before the turn came count no write any more.
            for (const asked_photo& p : *photos)
                if (!p.begun)
                    if (stack_item_desc* e = entry_of(*a, st, p.file)) {
                        end_mark(*e, label, false, p.value);
                        redrawn = true;
                    }
            if (recorded && history) {
                if (recorded->empty()) {
                    history->drop(recorded);
                } else {
                    history->kept(recorded);
                    if (a->catalog) a->catalog->modified = true;
                }
            }
            // The marks were shown when asked: drawn again only where the files say otherwise.
            if (a->shown && (redrawn || !failed.empty())) a->shown(st, a->chosen);
            if (!failed.empty() && a->refused) a->refused(failed);
        };
        if (files->paths.empty()) return {nullptr, std::move(finish)};
        return {[files, unread, read] {
                    read->assign(files->paths.size(), file_marks{});
                    for (std::size_t k = 0; k < files->paths.size(); ++k)
                        if ((*unread)[k]) (*read)[k] = read_file_marks(files->paths[k]);
                    files->write();
                },
                std::move(finish)};
    });
}

}  // namespace kiv
