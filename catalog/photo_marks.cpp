#include "catalog/photo_marks.h"

#include <cerrno>
#include <unistd.h>

#include <memory>

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "catalog/photo_ref.h"
#include "framework/write_queue.h"
#include "meta/tag.h"

namespace kiv {

namespace {

struct asked_photo {
    photo_ref ref;
    std::int8_t value = 0;
    // The mark was never read and is stepped: the write reads the file's and steps that, so the
    // entry shows nothing new until then.
    bool from_file = false;
    stack_item_desc* begun = nullptr;  // the entry that shows the mark and counts the write
    std::int8_t before = 0;            // the mark shown before, when it was read
};

// One photo as the writer thread takes it: a path and what to write, no entry.
struct photo_mark_write {
    std::size_t photo = 0;  // in the asked list
    std::string path;
    std::int8_t value = 0;
    bool from_file = false;
    bool read_marks = false;  // the file's marks are read first: for the history, or to step
    // Out: what the file held before, and whether it is writable at all.
    file_marks before;
    bool read_only = false;
    bool missing = false;  // of the files that can't be written, one that is not there at all
};

stack_desc* stack_of(const mark_ask& ask, const std::string& id) {
    if (ask.find_stack) return ask.find_stack(id);
    if (!ask.catalog) return nullptr;
    if (stack_desc* s = ask.catalog->find_stack(id)) return s;
    return ask.catalog->reject_stack.id == id ? &ask.catalog->reject_stack : nullptr;
}

// The photo's entry now: its own, wherever renames and moves took it; else one made anew for its
// file in the stack, or in the reject stack when a reject has moved it there since.
stack_item_desc* entry_of(const mark_ask& ask, stack_desc* s, const photo_ref& ref) {
    if (stack_item_desc* e = ref.entry(s)) return e;
    return ask.catalog ? ref.entry(&ask.catalog->reject_stack) : nullptr;
}

const char* const removed_reason = "the photo was taken out before its turn came";

}  // namespace

void ask_marks(write_queue* writes, undo_redo_history* history, mark_ask ask) {
    stack_desc* s = stack_of(ask, ask.stack_id);
    if (!s) return;
    const bool label = ask.label;
    const bool step = ask.code == meta::edit_step_up || ask.code == meta::edit_step_down;
    auto photos = std::make_shared<std::vector<asked_photo>>();
    std::vector<std::string> keys;
    photos->reserve(ask.chosen.size());
    keys.reserve(ask.chosen.size());
    // Nothing here looks at a file: whether the photo is writable, and a mark never read that a
    // step starts from, are the write's to find out, off this thread.
    for (stack_item_desc* e : s->find_photos(ask.chosen)) {
        if (!e || e->read_only == 1) continue;
        asked_photo p;
        p.ref = photo_ref(*e);
        const std::int8_t shown = label ? e->label : e->rating;
        const bool unread = shown == (label ? label_not_read : rating_not_read);
        if (unread && step) {
            p.from_file = true;
        } else {
            std::int8_t value = shown;
            p.before = shown;
            if (label)
                step_label_code(value, ask.code);
            else
                step_rating_code(value, ask.code);
            begin_mark(*e, label, value);
            p.value = value;
            p.begun = e;
        }
        keys.push_back(p.ref.key());
        photos->push_back(std::move(p));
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
        // An undo or redo asked before the write's finish fills the command in goes by these.
        for (const asked_photo& p : *photos) {
            modify_command::mark_in_turn m;
            m.photo = p.ref;
            m.label = label;
            m.known = p.begun && p.before != (label ? label_not_read : rating_not_read);
            m.before = p.before;
            m.asked = p.value;
            recorded->in_turn.push_back(std::move(m));
        }
    }
    if (ask.shown) ask.shown(s, ask.chosen);

    auto a = std::make_shared<mark_ask>(std::move(ask));
    const std::uint8_t code = a->code;
    post_write(writes, std::move(keys), [a, photos, recorded, history, label, code]() -> write_job {
        // Made in the write's turn: the marks before it are what the files hold once every write
        // of these photos asked before it has ended.
        stack_desc* st = stack_of(*a, a->stack_id);
        auto jobs = std::make_shared<std::vector<photo_mark_write>>();
        auto before = std::make_shared<std::vector<modification_record>>();
        auto dropped = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
        for (std::size_t i = 0; i < photos->size(); ++i) {
            asked_photo& p = (*photos)[i];
            stack_item_desc* e = entry_of(*a, st, p.ref);
            if (p.begun && e != p.begun) {
                // The entry that showed the mark went with its photo's removal.
                p.begun = nullptr;
            }
            if (!e) {
                dropped->emplace_back(p.ref.name(), removed_reason);
                continue;
            }
            modification_record r;
            r.undo_rating = file_mark(*e, false);
            r.undo_label = file_mark(*e, true);
            r.undo_name = e->name;
            photo_mark_write w;
            w.photo = i;
            w.path = e->local_path();
            w.value = p.value;
            w.from_file = p.from_file;
            w.read_marks = p.from_file || r.undo_rating == rating_not_read || r.undo_label == label_not_read;
            before->push_back(r);
            jobs->push_back(std::move(w));
        }
        auto files = std::make_shared<photo_writes>();
        auto finish = [a, photos, recorded, history, label, files, jobs, before, dropped] {
            if (recorded) recorded->in_turn.clear();
            files->reindex();
            stack_desc* st = stack_of(*a, a->stack_id);
            std::vector<std::pair<std::string, std::string>> failed = *dropped;
            bool redrawn = false;  // a mark shown changes: taken back, or a later one's turn
            for (std::size_t k = 0; k < jobs->size(); ++k) {
                const photo_mark_write& w = (*jobs)[k];
                asked_photo& p = (*photos)[w.photo];
                stack_item_desc* e = entry_of(*a, st, p.ref);
                const bool landed = !w.read_only && files->landed(k);
                modification_record& r = (*before)[k];
                if (w.read_marks) {
                    // The marks the file held before the write, read by it: for the history, and
                    // for the entry where it never had them.
                    if (r.undo_rating == rating_not_read) r.undo_rating = w.before.rating;
                    if (r.undo_label == label_not_read) r.undo_label = w.before.label;
                    if (e) {
                        if (file_mark(*e, false) == rating_not_read) set_file_mark(*e, false, w.before.rating);
                        if (file_mark(*e, true) == label_not_read) set_file_mark(*e, true, w.before.label);
                        redrawn = true;  // the mark not asked is shown as the file has it
                    }
                }
                if (e) e->read_only = w.read_only ? 1 : 0;
                if (e && p.begun == e) {
                    const std::int8_t was = label ? e->label : e->rating;
                    end_mark(*e, label, landed, w.value);
                    redrawn = redrawn || was != (label ? e->label : e->rating);
                } else if (e && landed) {
                    set_file_mark(*e, label, w.value);
                    redrawn = true;
                }
                p.begun = nullptr;
                if (!landed) {
                    failed.emplace_back(e ? e->name : p.ref.name(), w.missing     ? w.path + " does not exist"
                                                                    : w.read_only ? w.path + " is read-only"
                                                                                  : files->reasons[k]);
                    continue;
                }
                if (!recorded) continue;
                // The record pairs each photo with itself, before and after.
                modification_record rec = r;
                rec.redo_rating = rec.undo_rating;
                rec.redo_label = rec.undo_label;
                rec.redo_name = rec.undo_name;
                (label ? rec.redo_label : rec.redo_rating) = w.value;
                const open_option file = e ? e->file : p.ref.file();
                recorded->photos_before.push_back(file);
                recorded->photos_after.push_back(file);
                recorded->records.push_back(rec);
            }
            // Entries that showed the mark and whose photo had left before the turn came.
            for (asked_photo& p : *photos)
                if (p.begun) {
                    if (stack_item_desc* e = entry_of(*a, st, p.ref); e == p.begun) {
                        end_mark(*e, label, false, p.value);
                        redrawn = true;
                    }
                    p.begun = nullptr;
                }
            if (recorded && history) {
                if (recorded->empty()) {
                    history->drop(recorded);
                } else {
                    history->kept(recorded);
                    if (a->catalog) a->catalog->modified = true;
                }
            }
            // The marks were shown when asked: drawn again only where the files say otherwise, for
            // the photos under the names they have now.
            if (a->shown && (redrawn || !failed.empty())) {
                open_option_list now;
                for (const asked_photo& p : *photos) now.push_back(p.ref.file());
                a->shown(st, now);
            }
            if (!failed.empty() && a->refused) a->refused(failed);
        };
        if (jobs->empty()) return {nullptr, std::move(finish)};
        return {[files, jobs, label, code] {
                    for (photo_mark_write& w : *jobs) {
                        // A file that can't be written, or whose state can't be read, is left alone.
                        w.read_only = ::access(w.path.c_str(), W_OK) != 0;
                        w.missing = w.read_only && errno == ENOENT;
                        if (!w.read_only && w.read_marks) w.before = read_file_marks(w.path);
                        if (w.from_file) {
                            w.value = label ? w.before.label : w.before.rating;
                            if (label)
                                step_label_code(w.value, code);
                            else
                                step_rating_code(w.value, code);
                        }
                        files->add(w.path, w.read_only ? meta::tag_list{} : mark_tags(label, w.value));
                    }
                    files->write();
                },
                std::move(finish)};
    });
}

}  // namespace kiv
