#include "views/stacks_panel.h"

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "framework/transfer_temp.h"
#include "framework/volume_browser.h"
#include "views/picture_requests.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/viewport.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace kiv {

namespace {

constexpr int help_top = 178;

// A drop on a folder stack: the files moved or copied and the two stacks as they followed, taken
// back and made again together.
class drop_files_command : public command {
public:
    bool redo() override {
        const bool files_done = files->redo();
        const bool stacks_done = stacks.redo();
        failure = files->failure;
        return files_done && stacks_done;
    }
    bool undo() override {
        const bool stacks_done = stacks.undo();
        const bool files_done = files->undo();
        failure = files->failure;
        return files_done && stacks_done;
    }
    // Every file of the command, where it came from and where it went, whatever the last step
    // left: each step names the same photos, so that it waits only for the writes of those (and
    // the step of this command asked before it). The stacks change at once, as when the drop was
    // made; the step's finish takes back what its files did not follow.
    std::vector<photo_ref> ask_step(bool forward) override {
        open_option_list named;
        for (const transfer_entry& t : files->transfers) {
            named.push_back(t.source);
            named.push_back(t.destination);
        }
        std::vector<photo_ref> refs = photo_ref::of_files(named);
        asked_.push_back(forward ? stacks.redo() : stacks.undo());
        return refs;
    }
    // The files on the writer thread; the stacks, shown when the step was asked for (or, for a
    // step never asked for, now), follow what the files did in the finish.
    write_job step(bool forward) override {
        failure.clear();
        reached = reach::all;
        complete = true;
        const bool shown = !asked_.empty();
        bool stacks_done = true;
        if (shown) {
            stacks_done = asked_.front();
            asked_.pop_front();
        }
        write_job moves = files->step(forward);
        return {std::move(moves.write), [this, forward, shown, stacks_done, finish = std::move(moves.finish)] {
                    if (finish) finish();
                    bool done = stacks_done;
                    if (!shown) done = forward ? stacks.redo() : stacks.undo();
                    failure = files->failure;
                    complete = files->complete && done;
                    if (!files->complete) take_back(forward);
                }};
    }
    std::unique_ptr<files_command> files;
    drag_drop_command stacks;

private:
    // The files that did not go where the step meant them to stay where the stacks show them:
    // their entries return to the stacks they were in. When no file went, the whole step is taken
    // back and stays to be asked again.
    void take_back(bool forward) {
        const int meant = forward ? 1 : 0;
        const bool none_went = !files->transfers.empty() &&
                               std::none_of(files->transfers.begin(), files->transfers.end(),
                                            [&](const transfer_entry& t) { return t.status == meant; });
        if (none_went) {
            if (forward)
                stacks.undo();
            else
                stacks.redo();
            reached = reach::none;
            return;
        }
        stack_desc* source = stacks.catalog ? stacks.catalog->find_stack(stacks.source_id) : nullptr;
        stack_desc* target = stacks.catalog ? stacks.catalog->find_stack(stacks.target_id) : nullptr;
        // Where each file that stayed is shown wrongly, and where it is.
        open_option_list leave_source, back_to_source, leave_target, back_to_target;
        for (const transfer_entry& t : files->transfers) {
            if (t.status == meant) continue;
            const bool moved = t.modes[0] == 2;
            if (forward) {
                leave_target.push_back(t.destination);
                if (moved) back_to_source.push_back(t.source);
            } else {
                back_to_target.push_back(t.destination);
                if (moved) leave_source.push_back(t.source);
            }
        }
        const auto follow = [](stack_desc* s, const open_option_list& leaving, const open_option_list& coming) {
            if (!s) return;
            if (!leaving.empty()) {
                s->photos_removing_list.fire(s, leaving);
                s->remove_photos(leaving, true);
            }
            open_option_list missing;
            for (const open_option& f : coming)
                if (!s->find_photo(f)) missing.push_back(f);
            if (!missing.empty()) {
                s->add_photos(missing);
                s->photos_added_list.fire(s, missing);
            }
        };
        follow(source, leave_source, back_to_source);
        follow(target, leave_target, back_to_target);
    }

    // Whether each step asked for changed the stacks, taken by the steps in their turns, in the
    // order asked.
    std::deque<bool> asked_;
};

std::string file_name(const std::string& path) {
    std::string name;
    file_name_of(path, name);
    return name;
}

std::string folder_of(const std::string& path) {
    std::string folder, name;
    split_path(path, folder, name);
    return folder;
}

}  // namespace

stacks_view::stacks_view() {
    item_size.value = 148;
    vertical_layout.value = true;
}

stacks_view::~stacks_view() {
    teardown();
}

bool stacks_view::stack_on_mount(const std::string& stack_path, const std::string& mount_point) {
    const std::string mount = normalize_path(mount_point);
    if (mount.empty() || mount == "/" || stack_path.empty()) return false;
    const std::string path = normalize_path(stack_path);
    return path == mount || (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 &&
                             path[mount.size()] == '/');
}

void stacks_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string&,
                         bool draw_now, const std::string& skin) {
    skin_folder = skin;
    opaque.value = true;
    background_color = colour{60, 60, 60, 255};
    view::create(parent_layer, x, y, width, height, "stacks_view", false, skin);
    content.selection_container.value = true;
    content.single_selection.value = true;
    content.flow_layout.value = true;
    content.wheel.add(funct<stacks_view>(this, &stacks_view::on_content_wheel));
    content.before_draw.add(funct<stacks_view>(this, &stacks_view::on_content_drawing));
    {
        layer back;
        if (back.load_image(skin_folder + "/background/stacks_view_back.png", false)) content.set_skin_from_layer(&back);
        back.teardown();
    }
    set_autoresize(true, true, true, true, true, true);

    const int s = item_size.value;
    help_bubble.create_simple(this, (content.frame.width - s) / 2, help_top, s, s, "help", false);
    help_bubble.set_image_skin(skin_folder + "/window/blue_msg_1.png", false, false);
    {
        layer c;
        if (c.load_image(skin_folder + "/color/msg_text_color.png", false) && c.pixels)
            help_text.text_colour = colour{c.pixels[0], c.pixels[1], c.pixels[2], c.pixels[3]};
        c.teardown();
    }
    help_text.create(&help_bubble, 10, 39, s - 20, s - 49, stack_help_text, false, 2, 2, 0);
    help_bubble.visible.set(false);

    help_flag = true;
    rebuild();

    if (!hooked_) {
        if (catalog) {
            catalog->stack_added.add(funct<stacks_view>(this, &stacks_view::on_stack_added));
            catalog->stack_removed.add(funct<stacks_view>(this, &stacks_view::on_stack_removed));
        }
        hooked_volumes_ = volumes ? volumes : file_system_browser();
        if (hooked_volumes_) {
            hooked_volumes_->volume_removed.connect(
                delegate_funct_p1<stacks_view, std::string>(this, &stacks_view::on_volume_removed));
            hooked_volumes_->volume_arrived.connect(
                delegate_funct_p1<stacks_view, std::string>(this, &stacks_view::on_volume_arrived));
        }
        hooked_ = true;
    }
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void stacks_view::teardown() {
    if (hooked_) {
        if (hooked_volumes_) {
            hooked_volumes_->volume_removed.disconnect(
                delegate_funct_p1<stacks_view, std::string>(this, &stacks_view::on_volume_removed));
            hooked_volumes_->volume_arrived.disconnect(
                delegate_funct_p1<stacks_view, std::string>(this, &stacks_view::on_volume_arrived));
            hooked_volumes_ = nullptr;
        }
        if (catalog) {
            catalog->stack_added.remove(funct<stacks_view>(this, &stacks_view::on_stack_added));
            catalog->stack_removed.remove(funct<stacks_view>(this, &stacks_view::on_stack_removed));
        }
        content.wheel.remove(funct<stacks_view>(this, &stacks_view::on_content_wheel));
        content.before_draw.remove(funct<stacks_view>(this, &stacks_view::on_content_drawing));
        hooked_ = false;
    }
    last_hit_item = nullptr;
    for (auto& i : owned_) i->teardown();
    owned_.clear();
    help_text.teardown();
    help_bubble.teardown();
    view::teardown();
}

stack_item* stacks_view::item_at(int index) {
    if (index < 0 || index >= content.child_count()) return nullptr;
    return dynamic_cast<stack_item*>(content.child_at(index));
}

stack_item* stacks_view::item_of(const stack_desc* stack) {
    for (int i = 0; i < content.child_count(); ++i)
        if (stack_item* it = item_at(i); it && it->stack == stack) return it;
    return nullptr;
}

void stacks_view::place_help(bool shown) {
    const int s = item_size.value;
    help_bubble.visible.set(shown);
    if (shown) help_bubble.set_frame(rect{(content.frame.width - s) / 2, help_top, s, s}, true, true);
}

void stacks_view::reflow() {
    content.flow_children(true, true);
    content.redraw();
    refresh();
    present();
}

void stacks_view::rebuild() {
    last_hit_item = nullptr;
    auto_present.value = false;
    hide_horizontal_scrollbar.set(true);
    // The list is composed once when laid out, not once per added item: each item's drawing
    // would otherwise compose the whole panel again.
    const bool content_redraws = content.auto_redraw.value;
    content.auto_redraw.value = false;
    if (catalog)
        for (stack_desc* s : catalog->stacks) add_item(s, skin_folder);
    // Until the list is laid out every item sits in sight at its start: nothing is composed
    // before the layout below, or every item would be drawn once.
    if (content.child_count() < 2) {
        place_help(visible.value && help_flag);
    } else {
        help_bubble.visible.set(false);
        help_flag = false;
    }
    auto_present.value = true;
    content.flow_children(false, false);
    vertical_bar.step = item_size.value;
    content.offset_children(point{0, 0});
    content.auto_redraw.value = content_redraws;
    content.redraw();
    refresh();
    present();
}

stack_item* stacks_view::add_item(stack_desc* stack, const std::string& skin) {
    auto item = std::make_unique<stack_item>();
    item->catalog = catalog;
    item->stack = stack;
    item->accepts_drops.value = true;
    item->interactive.value = true;
    // Only the items in sight hold a drawing buffer: the others lend theirs back to the pool.
    item->lazy_buffer.value = true;
    const int s = item_size.value;
    // Not drawn here: the panel's compose after the layout draws the items in sight, each once.
    item->drawing_held = true;
    item->create(&content, 0, 0, s, s, stack ? stack->name : std::string(), false, skin);
    item->drag_over_handler = [this](stack_item& it) { drag_over(it); };
    item->drop_handler = [this](stack_item& it) { drop_on(it); };
    // Every new item sits at the list's start until the panel lays the list out: its cover
    // waits for the first drawing that finds it in sight.
    item->cover_in_sight_only = true;
    item->cover_held = true;
    item->update_look();
    item->drawing_held = false;
    item->cover_held = false;
    stack_item* raw = item.get();
    owned_.push_back(std::move(item));
    return raw;
}

void stacks_view::clear_items() {
    last_hit_item = nullptr;
    for (auto it = owned_.begin(); it != owned_.end();) {
        stack_item* item = it->get();
        if (catalog && item->stack == &catalog->reject_stack) {
            item->update_look();
            ++it;
            continue;
        }
        item->teardown();
        it = owned_.erase(it);
    }
    reflow();
}

stack_item* stacks_view::selected_item() {
    for (int i = 0; i < content.child_count(); ++i)
        if (stack_item* it = item_at(i); it && it->selected.value) return it;
    return nullptr;
}

void stacks_view::select_stack(stack_desc* stack) {
    if (!stack) {
        for (int i = 0; i < content.child_count(); ++i)
            if (stack_item* it = item_at(i); it && it->selected.value) layer::set_selected(it, false);
        return;
    }
    stack_item* item = item_of(stack);
    if (!item) return;
    content.deselect_all_children();
    if (!item->selected.value) layer::set_selected(item, true);
}

void stacks_view::on_stack_added() {
    last_hit_item = nullptr;
    if (help_flag) {
        help_bubble.visible.set(false);
        help_flag = false;
    }
    if (catalog) {
        for (stack_desc* s : catalog->stacks) {
            if (item_of(s)) continue;
            stack_item* item = add_item(s, skin_folder);
            content.remove_child(item);
            content.ensure_children();
            content.children().insert(content.children().begin(), item);
            item->parent = &content;
            break;
        }
    }
    reflow();
}

void stacks_view::on_stack_removed() {
    last_hit_item = nullptr;
    for (auto it = owned_.begin(); it != owned_.end(); ++it) {
        stack_item* item = it->get();
        if (catalog && item->stack && catalog->contains_stack(item->stack)) continue;
        item->teardown();
        owned_.erase(it);
        break;
    }
    reflow();
}

void stacks_view::on_content_wheel() {
    const bool shown = visible.value && help_flag;
    place_help(shown);
    content.flow_children(true, true);
}

void stacks_view::on_content_drawing() {
    for (const auto& owned : owned_) {
        stack_item* item = owned.get();
        if (!item->cover_waiting() || !item->show_cover_if_in_sight()) continue;
        // Into the item's own buffer only: the panel's drawing under way shows it.
        item->refresh();
    }
}

void stacks_view::on_volume_arrived(std::string&) {}

void stacks_view::on_volume_removed(std::string& path) {
    if (dropping_) {
        removed_during_drop_.push_back(path);
        return;
    }
    if (!catalog) return;
    bool told = false;
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < content.child_count(); ++i) {
            stack_item* item = item_at(i);
            if (!item || !item->stack || item->stack == &catalog->reject_stack) continue;
            if (!stack_on_mount(item->stack->path, path)) continue;
            told = true;
            catalog->remove_stack(item->stack);
            again = true;
            break;
        }
    }
    // Told once the stacks are gone: the message's loop may deliver further notices.
    if (told) tell(card_ejected_text, "/layer/yield_cfcard_120px.png");
}

void stacks_view::handle_removed_volumes() {
    std::vector<std::string> paths;
    paths.swap(removed_during_drop_);
    for (std::string& p : paths) on_volume_removed(p);
}

void stacks_view::tell(const std::string& text, const std::string& picture) {
    if (show_message)
        show_message(text, text, picture);
    else
        kiv::show_message(text, picture, text, find_viewport());
}

stack_item_desc* stacks_view::photo_at(point& where, int& requested_size) {
    auto passes = [&](stack_item* it) {
        return it && it->is_within_parent() && it->visible.value && !it->disabled.value && it->opacity.value > 0 &&
               it->cover_layer.hit_test(where, false);
    };
    stack_item* found = nullptr;
    if (last_hit_item && passes(last_hit_item)) {
        found = last_hit_item;
    } else {
        for (int i = 0; i < content.child_count() && !found; ++i)
            if (passes(item_at(i))) found = item_at(i);
    }
    if (!found) return nullptr;
    last_hit_item = found;
    stack_item_desc* photo = found->cover_photo();
    if (!photo) return nullptr;
    point local = found->window_to_local(where);
    local.x -= found->cover_layer.frame.x;
    local.y -= found->cover_layer.frame.y;
    if (photo->width == 0 && photo->height == 0) {
        point size = photo_size(photo->file, requested_size);
        if (std::int64_t(size.x) * size.y > loupe_megapixel_limit) {
            size = photo_size(photo->file, loupe_resolution_limit);
            requested_size = loupe_resolution_limit;
        }
        photo->width = size.x;
        photo->height = size.y;
    }
    const rect c = found->cover_rect();
    // A cover not drawn, or a photo of unknown size, has no point under the pointer.
    if (c.width <= 0 || c.height <= 0 || photo->width <= 0 || photo->height <= 0) return nullptr;
    where.x = int(std::lround(double(local.x - c.x) * photo->width / c.width));
    where.y = int(std::lround(double(local.y - c.y) * photo->height / c.height));
    return photo;
}

// ---- Drops -------------------------------------------------------------------------------------

void stacks_view::drag_over(stack_item& item) {
    viewport* v = item.find_viewport();
    if (!v || v->drag_kind != thumbnail_drag_source) return;
    int effect = -1;
    stack_desc* target = item.stack;
    // Whether the folder is there is what the item last found: the pointer's every motion
    // never waits for a disk.
    if (catalog && target && catalog->current_stack && catalog->current_stack != target && item.available()) {
        const bool plain = !mouse().ctrl && !mouse().alt;
        effect = stack_item::drop_effect(plain, catalog->current_stack->kind, target->kind);
        if (effect == 2) effect = 0;
    }
    v->show_drop_indicator(effect);
}

void stacks_view::drop_on(stack_item& item) {
    if (!catalog) return;
    viewport* v = item.find_viewport();
    if (!v || v->drag_kind != thumbnail_drag_source) return;
    drop_selection(catalog->current_stack, item.stack, !mouse().ctrl && !mouse().alt);
}

bool stacks_view::drop_selection(stack_desc* source, stack_desc* target, bool plain) {
    if (dropping_ || !catalog) return false;
    if (!target || !source || source == target) return false;
    // A folder its item found gone takes nothing; whether it is there now is asked off the window.
    if (stack_item* it = item_of(target); it && !it->available()) return false;
    const int effect = stack_item::drop_effect(plain, source->kind, target->kind);
    if (effect == -1) return false;

    dropping_ = true;
    bool changed;
    if (effect == 2 || target->kind != kind_folder) {
        changed = entry_drop(source, target, effect);
        if (changed) dropped(target, effect);
    } else {
        // Shown once the files have gone (file_drop's finish).
        changed = file_drop(source, target, effect);
    }
    dropping_ = false;
    // The stacks are still there: removals noted during the drop are handled now.
    handle_removed_volumes();
    return changed;
}

void stacks_view::dropped(stack_desc* target, int effect) {
    if (!catalog) return;
    if (effect == 1) catalog->photos_dropped.fire();
    if (catalog->contains_stack(target)) {
        if (stack_item* it = item_of(target)) {
            it->update_look();
            it->present();
        }
    }
}

bool stacks_view::entry_drop(stack_desc* source, stack_desc* target, int effect) {
    if (!source->has_selection()) return false;
    auto c = std::make_unique<drag_drop_command>();
    c->name = effect == 1 ? "Move" : effect == 0 ? "Copy" : "Add Link";
    c->catalog = catalog;
    c->source_stack = source;
    c->target_stack = target;
    c->source_id = source->id;
    c->target_id = target->id;
    c->capture_before();
    const int applied = source->kind == kind_folder ? 0 : effect;
    transfer_selected(applied, *source, *target);
    c->capture_after();
    if (undo_redo_history* h = undo_redo_history::global()) h->push(c.release());
    return true;
}

bool stacks_view::file_drop(stack_desc* source, stack_desc* target, int effect) {
    const string_list companions{".THM", ".xmp"};
    const bool move = effect == 1;
    // One selected photo as the drop found it: the entry may be gone by the time the target
    // folder has been looked at.
    struct candidate {
        open_option file;
        std::string own, destination;
        bool taken = false;      // a file already has the destination's name
        bool identical = false;  // ... and holds the same bytes
    };
    struct drop_plan {
        std::string source_id, target_id, folder;
        std::vector<candidate> candidates;
        open_option_list already_there;
        bool folder_missing = false;
        bool finished = false, changed = false;
    };
    auto plan = std::make_shared<drop_plan>();
    plan->source_id = source->id;
    plan->target_id = target->id;
    plan->folder = target->path;
    for (stack_item_desc* e : stack_photo_list(source->photos)) {
        if (!e->selected) continue;
        candidate c;
        c.file = e->file;
        c.own = e->local_path();
        c.destination = join_path(target->path, file_name(c.own));
        if (c.destination == c.own)
            plan->already_there.push_back(e->file);
        else
            plan->candidates.push_back(std::move(c));
    }
    if (plan->already_there.empty() && plan->candidates.empty()) return false;

    // The transfers the person chose, asked for; whether any was.
    auto carry_out = [this, companions, move, effect](const std::shared_ptr<drop_plan>& plan) -> bool {
        stack_desc* source = catalog ? catalog->find_stack(plan->source_id) : nullptr;
        stack_desc* target = catalog ? catalog->find_stack(plan->target_id) : nullptr;
        if (!source || !target || plan->folder_missing) return false;
        struct planned {
            const candidate* entry;
            std::string destination;
            bool replace;
        };
        std::vector<planned> transfers;
        std::vector<planned> identical_copies;
        bool has_answer = false;
        conflict_answer remembered = conflict_answer::skip;
        for (const candidate& e : plan->candidates) {
            const std::string& destination = e.destination;
            if (!e.taken) {
                transfers.push_back({&e, destination, false});
                continue;
            }
            // The same bytes already there are no conflict: a move only finishes (its source
            // goes), a copy has nothing to do.
            if (e.identical) {
                if (move)
                    transfers.push_back({&e, destination, false});
                else
                    identical_copies.push_back({&e, destination, false});
                continue;
            }
            conflict_answer answer = remembered;
            if (!has_answer) {
                std::string stem, folder_name;
                path_stem(destination, stem);
                file_name_of(folder_of(destination), folder_name);
                const std::string text =
                    "An image with the name \"" + stem + "\" already exist in \"" + folder_name + "\".";
                bool apply_all = false;
                if (choose_on_conflict) {
                    answer = choose_on_conflict(text, apply_all);
                } else {
                    const int code = show_choice_with_option("Replace", "Apply to all?", text, find_viewport(), "TAMOR",
                                                             "Skip", &apply_all, "/layer/yield_stack_120px.png");
                    answer = code == 1   ? conflict_answer::skip
                             : code == 2 ? conflict_answer::replace
                                         : conflict_answer::cancel;
                }
                if (apply_all) {
                    has_answer = true;
                    remembered = answer;
                }
                // The nested loop of the question may have removed either stack.
                if (!catalog->contains_stack(source) || !catalog->contains_stack(target)) return false;
            }
            if (answer == conflict_answer::cancel) break;
            if (answer == conflict_answer::replace) transfers.push_back({&e, destination, true});
        }

        if (plan->already_there.empty() && transfers.empty() && identical_copies.empty()) return false;

        auto c = std::make_unique<drop_files_command>();
        c->name = move ? "Move" : "Copy";
        if (move)
            c->files = std::make_unique<move_files_command>();
        else
            c->files = std::make_unique<copy_files_command>();
        c->files->name = c->name;
        c->files->companions = companions;
        c->stacks.catalog = catalog;
        c->stacks.source_stack = source;
        c->stacks.target_stack = target;
        c->stacks.source_id = source->id;
        c->stacks.target_id = target->id;
        c->stacks.capture_before();

        for (const planned& p : transfers) {
            transfer_entry t;
            t.source = p.entry->file;
            t.destination = open_option(path_to_url(p.destination), "", "");
            t.companions = companions;
            t.modes[0] = move ? 2 : 1;
            t.modes[1] = p.replace ? 1 : 2;
            c->files->transfers.push_back(t);
        }
        c->files->capture_before();

        // What the finish needs of the entries, which may be gone by then.
        struct drop_run {
            std::unique_ptr<drop_files_command> command;
            bool move = false;
            int effect = 0;
            std::string source_id, target_id;
            std::vector<open_option> moving_files;    // per transfer, the entry's file
            std::vector<std::string> moving_paths;    // per transfer, the entry's path
            std::vector<std::string> moving_targets;  // per transfer, its destination
            open_option_list already_there;
            std::vector<std::string> identical_copies;
            std::vector<std::string> folders;  // changed by the files' work
        };
        auto run = std::make_shared<drop_run>();
        run->move = move;
        run->effect = effect;
        run->source_id = source->id;
        run->target_id = target->id;
        for (const planned& p : transfers) {
            run->moving_files.push_back(p.entry->file);
            run->moving_paths.push_back(p.entry->own);
            run->moving_targets.push_back(p.destination);
        }
        run->already_there = plan->already_there;
        for (const planned& p : identical_copies) run->identical_copies.push_back(p.destination);
        run->command = std::move(c);
        auto land = [this](drop_run& run) {
            std::unique_ptr<drop_files_command>& c = run.command;
            stack_desc* source = catalog ? catalog->find_stack(run.source_id) : nullptr;
            stack_desc* target = catalog ? catalog->find_stack(run.target_id) : nullptr;
            const bool move = run.move;
            // Only what reached its destination changes the stacks and is recorded.
            open_option_list leaving, arriving;
            std::vector<transfer_entry> done;
            std::vector<std::vector<trashed_item>> done_replaced;
            std::string failed;
            for (std::size_t i = 0; i < run.moving_files.size(); ++i) {
                const transfer_entry& t = c->files->transfers[i];
                if (t.status != 1) {
                    failed += "\n" + run.moving_paths[i];
                    continue;
                }
                done.push_back(t);
                done_replaced.push_back(i < c->files->replaced.size() ? c->files->replaced[i] : std::vector<trashed_item>{});
                if (move) leaving.push_back(run.moving_files[i]);
                if (!target || !target->contains_path(run.moving_targets[i])) arriving.push_back(t.destination);
            }
            for (const open_option& f : run.already_there) {
                leaving.push_back(f);
                if (!target || !target->contains_path(url_to_path(f.url))) arriving.push_back(f);
            }
            for (const std::string& d : run.identical_copies)
                if (!target || !target->contains_path(d)) arriving.push_back(open_option(path_to_url(d), "", ""));
            c->files->transfers = std::move(done);
            c->files->replaced = std::move(done_replaced);
            c->files->capture_after();

            // A stack taken away meanwhile takes nothing.
            if (!leaving.empty() && source) {
                source->photos_removing_list.fire(source, leaving);
                source->remove_photos(leaving, true);
            }
            if (!arriving.empty() && target) {
                target->add_photos(arriving);
                target->photos_added_list.fire(target, arriving);
            }
            c->stacks.source_stack = source;
            c->stacks.target_stack = target;
            c->stacks.capture_after();
            // The reasons the system gave follow the names (read before the history takes the command).
            if (!failed.empty() && !c->files->failure.empty()) failed += "\n\n" + c->files->failure;
            const bool changed = !leaving.empty() || !arriving.empty() || !c->files->transfers.empty();
            if (changed) {
                if (undo_redo_history* h = undo_redo_history::global()) h->push(c.release());
                dropped(target, run.effect);
            }
            if (!failed.empty())
                tell(std::string(move ? "These files could not be moved:" : "These files could not be copied:") + failed,
                     "/layer/yield_stack_120px.png");
            return changed;
        };
        // The files move (or are copied, across volumes with their syncs) on the writer thread, in
        // their turn after the writes of the same photos; the stacks, the history and the message
        // follow in the finish.
        std::vector<std::string> named = run->moving_paths;
        named.insert(named.end(), run->moving_targets.begin(), run->moving_targets.end());
        post_write(writes, std::move(named), [run, land, plan] {
            return write_job{[run] {
                                 files_command& files = *run->command->files;
                                 if (files.transfers.empty()) return;
                                 folder_notices_kept kept;
                                 for (const transfer_entry& t : files.transfers) {
                                     kept.keep_folder_of(url_to_path(t.source.url));
                                     kept.keep_folder_of(url_to_path(t.destination.url));
                                 }
                                 files.perform();
                                 run->folders = kept.take();
                             },
                             [run, land, plan] {
                                 folder_notices_kept::fire(run->folders);
                                 plan->changed = land(*run);
                                 plan->finished = true;
                             }};
        });
        return true;
    };
    // Whether a destination name is taken is asked of the target folder on the writer thread,
    // which may be a share slow to answer; the answers, and the questions of names taken, come
    // back to the finish, which asks for the files' transfers in a write of their own.
    std::vector<std::string> named;
    for (const candidate& c : plan->candidates) {
        named.push_back(c.own);
        named.push_back(c.destination);
    }
    post_write(writes, std::move(named), [this, plan, carry_out] {
        return write_job{[plan] {
                             if (!folder_exists(plan->folder)) {
                                 plan->folder_missing = true;
                                 return;
                             }
                             for (candidate& c : plan->candidates) {
                                 c.taken = file_exists(c.destination);
                                 c.identical = c.taken && already_transferred(c.own, c.destination);
                             }
                         },
                         [this, plan, carry_out] {
                             if (plan->folder_missing) {
                                 // Gone since its item last looked: it shows so once it has looked again.
                                 stack_desc* target = catalog ? catalog->find_stack(plan->target_id) : nullptr;
                                 if (stack_item* it = target ? item_of(target) : nullptr) {
                                     it->update_look();
                                     it->present();
                                 }
                             }
                             // The conflict question's nested loop may deliver a card's removal.
                             const bool was_dropping = dropping_;
                             dropping_ = true;
                             const bool asked = carry_out(plan);
                             dropping_ = was_dropping;
                             if (!asked) plan->finished = true;
                             if (!was_dropping) handle_removed_volumes();
                         }};
    });
    return plan->finished ? plan->changed : true;
}

}  // namespace kiv
