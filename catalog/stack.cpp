#include "catalog/stack.h"
#include "framework/swap_record.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalog/bd_volume_browser.h"
#include "catalog/catalog.h"
#include "catalog/file_move.h"
#include "catalog/index_link.h"
#include "catalog/photo_rename.h"
#include "catalog/photo_ref.h"
#include "catalog/write_access.h"
#include "catalog/index_updates.h"
#include "framework/file_system.h"
#include "framework/huge_block.h"
#include "framework/sanitizers.h"
#include "framework/notices.h"
#include "framework/path.h"
#include "meta/reader.h"
#include "meta/tag.h"
#include "meta/writer.h"
#include "pix/picture.h"
#include "ui/progress_bar.h"

namespace kiv {

// ---- Codes ----------------------------------------------------------------------------------

void step_rating_code(std::int8_t& stored, std::uint8_t edit) { meta::step_rating(stored, edit); }
void step_label_code(std::int8_t& stored, std::uint8_t edit) {
    meta::step_color_label(stored, edit);
}
void step_flag_code(std::int8_t& stored, std::uint8_t edit) { meta::step_flag(stored, edit); }

namespace {

std::uint8_t as_edit(std::int8_t code) { return static_cast<std::uint8_t>(code); }

bool same_photo(const stack_item_desc& entry, const std::string& local_path) {
    return entry.local_path() == local_path;
}

}  // namespace

// ---- Photo entry ----------------------------------------------------------------------------

namespace {

constexpr bool entry_pool_on = !address_sanitized && !thread_sanitized;  // the sanitizer must see each entry's own life

// Entries are handed out from 2 MB blocks, one huge page each where the system grants it: on
// this kind of machine the first touch of fresh memory costs a fault per 4 KB page, and opening
// a catalog of a hundred thousand photos touches 15 MB of entries at once. Each block keeps its
// own free list and count; a block whose last entry went goes back to the system unless it is
// the only one with room. Entries are made on workers too (a request filling a new stack), so
// the pool takes a lock.
class entry_pool {
public:
    void* take() {
        std::lock_guard<std::mutex> hold(lock_);
        block* b = roomy_;
        if (!b) b = roomy_ = new_block();
        void* p;
        if (b->free) {
            p = b->free;
            b->free = b->free->next;
        } else {
            p = reinterpret_cast<std::byte*>(b) + first_slot + slot * b->used++;
        }
        if (++b->live == per_block) unlink(b);
        return p;
    }

    void give_back(void* p) noexcept {
        std::lock_guard<std::mutex> hold(lock_);
        auto* b = reinterpret_cast<block*>(reinterpret_cast<std::uintptr_t>(p) & ~(block_bytes - 1));
        // The free list runs through the given-back entries themselves.
        b->free = ::new (p) free_slot{b->free};
        if (b->live-- == per_block) link(b);
        if (b->live == 0 && (b->prev || b->next)) {
            unlink(b);
            unmap_huge_block(b);
        }
    }

private:
    struct free_slot {
        free_slot* next;
    };
    // At the start of its block; the blocks with room form a list.
    struct block {
        free_slot* free = nullptr;
        std::size_t used = 0;  // slots handed out in order so far
        std::size_t live = 0;
        block* prev = nullptr;
        block* next = nullptr;
    };
    static constexpr std::size_t block_bytes = huge_block_bytes;
    static constexpr std::size_t slot = (sizeof(stack_item_desc) + alignof(std::max_align_t) - 1) /
                                        alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr std::size_t first_slot = (sizeof(block) + slot - 1) / slot * slot;
    static constexpr std::size_t per_block = (block_bytes - first_slot) / slot;
    static_assert(sizeof(free_slot) <= sizeof(stack_item_desc) && per_block > 1);

    void link(block* b) {
        b->prev = nullptr;
        b->next = roomy_;
        if (roomy_) roomy_->prev = b;
        roomy_ = b;
    }
    void unlink(block* b) {
        if (b->prev) b->prev->next = b->next;
        if (b->next) b->next->prev = b->prev;
        if (roomy_ == b) roomy_ = b->next;
        b->prev = b->next = nullptr;
    }

    static block* new_block() { return ::new (map_huge_block()) block; }

    std::mutex lock_;
    block* roomy_ = nullptr;
};

entry_pool& pool() {
    static entry_pool* p = new entry_pool;  // never destroyed: entries may outlive static objects
    return *p;
}

}  // namespace

void* stack_item_desc::operator new(std::size_t size) {
    if (!entry_pool_on || size != sizeof(stack_item_desc)) return ::operator new(size);
    return pool().take();
}

void stack_item_desc::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (!entry_pool_on || size != sizeof(stack_item_desc))
        ::operator delete(p);
    else
        pool().give_back(p);
}

stack_item_desc::stack_item_desc(const stack_item_desc& other)
    : width(other.width), height(other.height), selected(other.selected), rating(other.rating), label(other.label),
      flag(other.flag), read_only(other.read_only), file_rating(other.file_rating), file_label(other.file_label),
      rating_writes(other.rating_writes), label_writes(other.label_writes), name(other.name), file(other.file) {}

stack_item_desc::~stack_item_desc() {
    // Only entries the interface thread has given a write are looked up: a worker's are not.
    if (referenced) photo_entry_gone(this);
}

void stack_item_desc::apply(const stack_item_desc& other) {
    name = other.name;
    file.url = other.file.url;
    file.user = other.file.user;
    file.password = other.file.password;
    selected = other.selected;
    if (&other != this) {
        width = other.width;
        height = other.height;
    }
    const std::int8_t r = other.rating, l = other.label, f = other.flag;
    step_rating_code(rating, as_edit(r));
    step_label_code(label, as_edit(l));
    step_flag_code(flag, as_edit(f));
    read_only = other.read_only;
}

bool stack_item_desc::is_read_only() {
    if (read_only == -1) read_only = ::access(local_path().c_str(), W_OK) == 0 ? 0 : 1;
    return read_only != 0;
}

bool stack_item_desc::seems_read_only() {
    if (read_only == -1) {
        const int known = look_up_write_access(local_path());
        if (known != -1) read_only = static_cast<std::int8_t>(known);
    }
    return read_only == 1;
}

meta::tag_list stack_item_desc::rating_and_label_tags(bool write_label, bool write_rating) {
    // A code that was never read from the file says nothing about it: writing it would wipe
    // the value the file holds.
    write_rating = write_rating && rating >= -1 && rating <= 5;
    write_label = write_label && label >= 0 && label <= 7;
    meta::tag_list tags;
    if (seems_read_only() || (!write_label && !write_rating)) return tags;
    if (write_rating)
        meta::add_tag_if_absent(tags, "xmp", "xmp:Rating", meta::rating_text(rating), "", "", 0);
    if (write_label)
        meta::add_tag_if_absent(tags, "xmp", "xmp:Label", meta::label_name(label), "", "", 0);
    return tags;
}

meta::tag_list mark_tags(bool label, std::int8_t value) {
    meta::tag_list tags;
    if (!label && value >= -1 && value <= 5)
        meta::add_tag_if_absent(tags, "xmp", "xmp:Rating", meta::rating_text(value), "", "", 0);
    if (label && value >= 0 && value <= 7)
        meta::add_tag_if_absent(tags, "xmp", "xmp:Label", meta::label_name(value), "", "", 0);
    return tags;
}

void photo_writes::write() {
    written.assign(paths.size(), false);
    reasons.assign(paths.size(), std::string());
    std::vector<std::string> some_paths, why;
    std::vector<meta::tag_list> lists;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (tags[i].empty()) continue;
        if (writable_only && ::access(paths[i].c_str(), W_OK) != 0) continue;
        some_paths.push_back(paths[i]);
        lists.push_back(tags[i]);
        at.push_back(i);
    }
    if (some_paths.empty()) return;
    // A photo another process is swapping is waited for here, before the writer is entered: the
    // writer would wait for it holding its own lock, and every other write with it. The photos
    // free now are written at once; each held one is then waited for on its own and written as
    // soon as it is free, so that one held photo holds up no other photo of the same write. One
    // still swapped at the limit is refused as the writer refuses it.
    auto targets_of = [](const std::string& p) {
        std::vector<std::string> targets;
        std::string real;
        if (real_path(p, real)) targets.push_back(real);
        if (real_path(meta::sidecar_path(p), real)) targets.push_back(real);
        return targets;
    };
    auto write_group = [&](const std::vector<std::size_t>& group) {
        if (group.empty()) return;
        std::vector<std::string> group_paths;
        std::vector<meta::tag_list> group_lists;
        for (std::size_t j : group) {
            group_paths.push_back(std::move(some_paths[j]));
            group_lists.push_back(std::move(lists[j]));
        }
        const std::vector<bool> done = meta::write_tags_to_files(group_paths, group_lists, all_blocks, &why);
        for (std::size_t g = 0; g < group.size(); ++g) {
            written[at[group[g]]] = done[g];
            reasons[at[group[g]]] = std::move(why[g]);
        }
    };
    std::vector<std::vector<std::string>> targets;
    std::vector<std::string> all;
    for (const std::string& p : some_paths) {
        targets.push_back(targets_of(p));
        all.insert(all.end(), targets.back().begin(), targets.back().end());
    }
    const std::vector<std::string> busy = held_targets(all);
    std::vector<std::size_t> free_now, held;
    for (std::size_t j = 0; j < some_paths.size(); ++j) {
        const bool is_held = std::any_of(targets[j].begin(), targets[j].end(), [&](const std::string& t) {
            return std::find(busy.begin(), busy.end(), t) != busy.end();
        });
        (is_held ? held : free_now).push_back(j);
    }
    write_group(free_now);
    const auto deadline = std::chrono::steady_clock::now() + swap_wait_limit();
    for (std::size_t j : held) {
        if (wait_for_targets(targets[j], deadline))
            write_group({j});
        else
            reasons[at[j]] = some_paths[j] + " is being written by another process";
    }
}

void photo_writes::reindex() const {
    std::vector<std::string> written_to;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!tags[i].empty()) written_to.push_back(paths[i]);
    index_again(written_to);
}

meta::tag_list position_tags(const latitude& lat, const longitude& lon, float altitude) {
    meta::tag_list tags;
    if (gps_position_writable(lat, lon, altitude)) meta::add_gps_tags(lat, tags, lon, altitude);
    return tags;
}

std::vector<std::pair<std::string, std::string>> not_landed(const photo_writes& writes,
                                                            const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> failed;
    for (std::size_t i = 0; i < writes.paths.size(); ++i)
        if (!writes.landed(i)) failed.emplace_back(i < names.size() ? names[i] : writes.paths[i], writes.reasons[i]);
    return failed;
}

std::string failed_writes_text(const std::vector<std::pair<std::string, std::string>>& names_and_reasons) {
    if (names_and_reasons.empty()) return std::string();
    // Every photo, a line each: a box may shorten the list, standard error keeps it whole.
    const std::size_t n = names_and_reasons.size();
    std::string text = std::to_string(n) + (n == 1 ? " photo" : " photos") + " could not be written:";
    for (const auto& [name, reason] : names_and_reasons)
        text += "\n" + name + (reason.empty() ? std::string() : ": " + reason);
    return text;
}

write_job geotag_write(std::shared_ptr<photo_writes> files, std::shared_ptr<std::vector<std::string>> names,
                       kiv::catalog* catalog, const std::string& stack_id,
                       std::function<void(const std::vector<std::pair<std::string, std::string>>&)> tell) {
    return {[files] { files->write(); },
            [files, names, catalog, stack_id, tell = std::move(tell)] {
                files->reindex();
                // What the files now hold is read again by whoever shows it.
                if (stack_desc* s = catalog ? catalog->find_stack(stack_id) : nullptr) s->metadata_changed.fire();
                const auto failed = not_landed(*files, *names);
                if (!failed.empty() && tell) tell(failed);
            }};
}

void print_not_written(const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "TAMOR: %s\n", text.c_str());
}

bool gps_position_writable(const latitude& lat, const longitude& lon, float altitude) {
    // A photo carries its position for good: a value no reader can place on the globe (or that
    // the rational encoding would turn into garbage) never reaches the file.
    auto inside = [](const angular_distance& a) {
        return std::isfinite(a.value()) && a.value() >= a.minimum() && a.value() <= a.maximum();
    };
    return inside(lat) && inside(lon) && std::isfinite(altitude);
}

file_marks read_file_marks(const std::string& path) {
    meta::tag_list tags;
    meta::read_xmp_tags(path, tags);
    file_marks read;
    if (const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Label"))
        read.label = static_cast<std::int8_t>(meta::parse_xmp_label(t->value));
    // Kept within 0..5: a file's -1 is not a reject here.
    if (const meta::tag* t = meta::find_tag(tags, "xmp", "xmp:Rating"))
        read.rating = static_cast<std::int8_t>(std::max(0, meta::parse_xmp_rating(t->value)));
    return read;
}

void stack_item_desc::read_rating_and_label() {
    const file_marks read = read_file_marks(local_path());
    // A mark asked for and not yet written stays shown.
    set_file_mark(*this, true, read.label);
    set_file_mark(*this, false, read.rating);
}

void begin_mark(stack_item_desc& photo, bool label, std::int8_t value) {
    std::uint8_t& writes = label ? photo.label_writes : photo.rating_writes;
    if (writes == 0) (label ? photo.file_label : photo.file_rating) = label ? photo.label : photo.rating;
    // Past 255 writes of one mark under way the count stays: the file's mark is still the one kept.
    if (writes < 255) ++writes;
    (label ? photo.label : photo.rating) = value;
}

void end_mark(stack_item_desc& photo, bool label, bool landed, std::int8_t value) {
    std::uint8_t& writes = label ? photo.label_writes : photo.rating_writes;
    std::int8_t& file = label ? photo.file_label : photo.file_rating;
    if (writes == 0) {
        // Not begun here (a write of marks never shown early): the entry is the file's mark.
        if (landed) (label ? photo.label : photo.rating) = value;
        return;
    }
    if (landed) file = value;
    // The last write of the mark to end is the last asked: the entry shows the file's mark unless
    // something else (a reject) has changed what it shows since.
    std::int8_t& shown = label ? photo.label : photo.rating;
    if (--writes == 0 && shown == value) shown = file;
}

std::int8_t file_mark(const stack_item_desc& photo, bool label) {
    if (label) return photo.label_writes ? photo.file_label : photo.label;
    return photo.rating_writes ? photo.file_rating : photo.rating;
}

void set_file_mark(stack_item_desc& photo, bool label, std::int8_t value) {
    if (label ? photo.label_writes : photo.rating_writes)
        (label ? photo.file_label : photo.file_rating) = value;
    else
        (label ? photo.label : photo.rating) = value;
}

namespace {

// The path part of a url as `url_to_path` gives it, without a copy where it can.
std::string_view url_path_view(const std::string& url, std::string& spare) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos) return url;
    const std::string_view scheme(url.data(), colon);
    if (scheme.empty()) return url;
    if (scheme == "http" || scheme == "https") {
        spare = url_to_path(url);
        return spare;
    }
    const size_t sep = url.find("://");
    const size_t p = sep == std::string::npos ? 2 : sep + 3;
    if (p > url.size()) return {};
    return std::string_view(url).substr(p);
}

// The last part of the url's path, as `split_path` names it, or empty when the path has no
// folder. Computed in place: a large catalog names a hundred thousand entries at start, nearly
// all of them local files, whose path is what follows the scheme.
void name_from_url(const std::string& url, std::string& name) {
    std::string spare;
    std::string_view p = url.size() >= 7 && std::memcmp(url.data(), "file://", 7) == 0
                             ? std::string_view(url).substr(7)
                             : url_path_view(url, spare);
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const void* slash = p.empty() ? nullptr : ::memrchr(p.data(), '/', p.size());
    name.clear();
    if (slash) {
        const char* first = static_cast<const char*>(slash) + 1;
        name.append(first, static_cast<std::size_t>(p.data() + p.size() - first));
    }
}

}  // namespace

void stack_item_desc::fill(const open_option& descriptor) {
    file = descriptor;
    name_from_url(file.url, name);
    flag = flag_not_read;
}

void stack_item_desc::fill(open_option&& descriptor) {
    // The descriptor's own type declares no move, so its texts are taken one by one.
    file.url = std::move(descriptor.url);
    file.user = std::move(descriptor.user);
    file.password = std::move(descriptor.password);
    name_from_url(file.url, name);
    flag = flag_not_read;
}

void stack_item_desc::fill_url(std::string&& url) {
    file.url = std::move(url);
    file.user.clear();
    file.password.clear();
    name_from_url(file.url, name);
    flag = flag_not_read;
}

std::unique_ptr<stack_item_desc> make_stack_item(const open_option& descriptor) {
    auto entry = std::make_unique<stack_item_desc>();
    entry->fill(descriptor);
    return entry;
}

void paths_to_open_options(volume_browser& browser, const string_list& paths,
                           open_option_list& out) {
    // The descriptor is copied, not moved, when the list grows.
    out.reserve(out.size() + paths.size());
    for (const std::string& p : paths) out.push_back(browser.make_open_option(p));
}

// ---- Stack ----------------------------------------------------------------------------------

stack_desc::stack_desc() : progress(std::make_unique<progressbar>()) { busy.set(false); }

stack_desc::~stack_desc() {
    for (stack_item_desc* e : photos) delete e;
}

bool stack_desc::is_reject_stack() const {
    return catalog && &catalog->reject_stack == this;
}

int stack_desc::index_of(const stack_item_desc* entry) const {
    auto it = std::find(photos.begin(), photos.end(), entry);
    return it == photos.end() ? -1 : static_cast<int>(it - photos.begin());
}

stack_item_desc* stack_desc::release(stack_item_desc* entry) {
    auto it = std::find(photos.begin(), photos.end(), entry);
    if (it == photos.end()) return nullptr;
    photos.erase(it);
    if (current == entry) current = nullptr;
    selection_written();
    return entry;
}

// -- Selection --

void stack_desc::begin_selection() {
    selection_changes.clear();
    selection_will_change.fire();
}
void stack_desc::visit(stack_item_desc*) { photo_selection_changed.fire(); }
void stack_desc::set_selected(stack_item_desc* entry, bool value) {
    if (entry->selected == value) return;
    entry->selected = value;
    selection_changes.push_back(entry);
    if (kept_selected_ >= 0) kept_selected_ += value ? 1 : -1;
}
void stack_desc::end_selection() {
    selection_did_change.fire();
    selection_changed.fire();
}

void stack_desc::keep_count(int selected) const {
    kept_selected_ = selected;
    kept_for_size_ = photos.size();
}

// The operations that visit every entry count the selection on the way, whatever was written
// to the flags before them.
void stack_desc::select_all() {
    begin_selection();
    for (stack_item_desc* e : photos) {
        set_selected(e, true);
        visit(e);
    }
    keep_count(int(photos.size()));
    current = nullptr;
    end_selection();
}

void stack_desc::select_only(stack_item_desc* entry) {
    begin_selection();
    int n = 0;
    for (stack_item_desc* e : photos) {
        if (e != entry) set_selected(e, false);
        n += e->selected ? 1 : 0;
        visit(e);
    }
    keep_count(n);
    current = entry;
    end_selection();
}

void stack_desc::select_path(const open_option& descriptor) {
    begin_selection();
    if (stack_item_desc* e = find_photo(descriptor)) {
        set_selected(e, true);
        visit(e);
        current = e;
    }
    end_selection();
}

void stack_desc::select_where(bool (*match)(const stack_item_desc&, int), int value,
                              bool read_rating, bool read_label) {
    begin_selection();
    int n = 0;
    for (stack_item_desc* e : photos) {
        if ((read_rating && e->rating == rating_not_read) || (read_label && e->label == label_not_read))
            e->read_rating_and_label();
        set_selected(e, match(*e, value));
        if (e->selected) current = e;
        n += e->selected ? 1 : 0;
        visit(e);
    }
    keep_count(n);
    end_selection();
}

void stack_desc::select_by_rating(std::int8_t rating) {
    select_where([](const stack_item_desc& e, int v) { return e.rating == v; }, rating, true,
                 false);
}

void stack_desc::select_rated() {
    select_where([](const stack_item_desc& e, int) { return e.rating >= 1 && e.rating <= 5; }, 0,
                 true, false);
}

void stack_desc::select_by_label(std::int8_t label) {
    select_where([](const stack_item_desc& e, int v) { return e.label == v; }, label, false, true);
}

void stack_desc::select_labelled() {
    select_where([](const stack_item_desc& e, int) { return e.label >= 1 && e.label <= 7; }, 0,
                 false, true);
}

void stack_desc::invert_selection() {
    begin_selection();
    int n = 0;
    for (stack_item_desc* e : photos) {
        set_selected(e, !e->selected);
        n += e->selected ? 1 : 0;
        visit(e);
    }
    keep_count(n);
    end_selection();
}

void stack_desc::extend_selection_to_first() {
    begin_selection();
    for (stack_item_desc* e : photos) {
        if (e->selected) break;
        set_selected(e, true);
        current = e;
        visit(e);
    }
    end_selection();
}

void stack_desc::extend_selection_to_last() {
    begin_selection();
    for (auto it = photos.rbegin(); it != photos.rend(); ++it) {
        if ((*it)->selected) break;
        set_selected(*it, true);
        current = *it;
        visit(*it);
    }
    end_selection();
}

void stack_desc::extend_selection_left() {
    begin_selection();
    for (size_t i = 0; i < photos.size(); ++i) {
        if (!photos[i]->selected) {
            visit(photos[i]);
            continue;
        }
        stack_item_desc* target = i > 0 ? photos[i - 1] : photos[i];
        set_selected(target, true);
        current = target;
        break;
    }
    end_selection();
}

void stack_desc::extend_selection_right() {
    begin_selection();
    for (size_t i = photos.size(); i-- > 0;) {
        if (!photos[i]->selected) {
            visit(photos[i]);
            continue;
        }
        stack_item_desc* target = i + 1 < photos.size() ? photos[i + 1] : photos[i];
        set_selected(target, true);
        current = target;
        break;
    }
    end_selection();
}

void stack_desc::select_previous() {
    begin_selection();
    for (size_t i = photos.size(); i-- > 0;) {
        if (!photos[i]->selected) {
            visit(photos[i]);
            continue;
        }
        if (i > 0) {
            set_selected(photos[i], false);
            set_selected(photos[i - 1], true);
            current = photos[i - 1];
        } else {
            current = photos[i];
        }
        break;
    }
    end_selection();
}

void stack_desc::select_next() {
    begin_selection();
    for (size_t i = 0; i < photos.size(); ++i) {
        if (!photos[i]->selected) {
            visit(photos[i]);
            continue;
        }
        if (i + 1 < photos.size()) {
            set_selected(photos[i], false);
            set_selected(photos[i + 1], true);
            current = photos[i + 1];
        } else {
            current = photos[i];
        }
        break;
    }
    end_selection();
}

void stack_desc::deselect_first(int count) {
    begin_selection();
    if (count > 0) {
        for (stack_item_desc* e : photos) {
            if (!e->selected) {
                visit(e);
                continue;
            }
            set_selected(e, false);
            break;
        }
    }
    end_selection();
}

// -- Queries --

int stack_desc::count_selected() const {
    keep_count(static_cast<int>(std::count_if(photos.begin(), photos.end(), [](auto* e) { return e->selected; })));
    return kept_selected_;
}

int stack_desc::kept_count_selected() const {
    // The status line asks on every step: a scan of every entry there grew with the stack.
    if (kept_selected_ < 0 || kept_for_size_ != photos.size()) return count_selected();
    return kept_selected_;
}

bool stack_desc::has_selection() const { return first_selected() != nullptr; }

bool stack_desc::has_multiple_selection() const { return count_selected() >= 2; }

bool stack_desc::selection_has_writable() {
    for (stack_item_desc* e : photos)
        if (e->selected && !e->seems_read_only()) return true;
    return false;
}

stack_item_desc* stack_desc::first_selected() const {
    for (stack_item_desc* e : photos)
        if (e->selected) return e;
    return nullptr;
}

stack_item_desc* stack_desc::last_selected() const {
    for (auto it = photos.rbegin(); it != photos.rend(); ++it)
        if ((*it)->selected) return *it;
    return nullptr;
}

stack_item_desc* stack_desc::neighbour_of_selection() const {
    for (size_t i = 0; i < photos.size(); ++i)
        if (photos[i]->selected) return i + 1 < photos.size() ? photos[i + 1] : photos[0];
    return nullptr;
}

stack_item_desc* stack_desc::find_photo(const open_option& descriptor) const {
    // The entry's own address first: a mark on a thousand selected photos looks each one up, and
    // making the path of every entry for each look-up cost most of the key.
    for (stack_item_desc* e : photos)
        if (e->file.url == descriptor.url) return e;
    const std::string p = url_to_path(descriptor.url);
    for (stack_item_desc* e : photos)
        if (same_photo(*e, p)) return e;
    return nullptr;
}

std::vector<stack_item_desc*> stack_desc::find_photos(const open_option_list& descriptors) const {
    std::vector<stack_item_desc*> found(descriptors.size(), nullptr);
    // The first entry of a URL, as `find_photo`'s walk finds it.
    std::unordered_map<std::string_view, stack_item_desc*> by_url;
    by_url.reserve(photos.size());
    for (stack_item_desc* e : photos) by_url.try_emplace(e->file.url, e);
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const auto at = by_url.find(descriptors[i].url);
        // Another form of the URL names the photo by its path, which `find_photo` compares.
        found[i] = at != by_url.end() ? at->second : find_photo(descriptors[i]);
    }
    return found;
}

bool stack_desc::contains_path(const std::string& local_path) const {
    for (stack_item_desc* e : photos)
        if (same_photo(*e, local_path)) return true;
    return false;
}

void stack_desc::collect_paths(string_list& out) const {
    for (stack_item_desc* e : photos) out.push_back(e->local_path());
}

void stack_desc::collect_all(open_option_list& out) const {
    for (stack_item_desc* e : photos) out.push_back(e->file);
}

void stack_desc::collect_selected(open_option_list& out) const {
    // A descriptor is copied, never moved, as the list grows: room for the selection at once.
    out.reserve(out.size() + static_cast<std::size_t>(std::max(kept_count_selected(), 0)));
    for (stack_item_desc* e : photos)
        if (e->selected) out.push_back(e->file);
}

// -- Changing the photos --

void stack_desc::add_photos(const open_option_list& files, bool silent, stack_photo_list* added) {
    // Filtering is against what the stack held before the call, so a file listed twice gets two
    // entries; an empty stack takes everything.
    std::unordered_set<std::string> held;
    for (stack_item_desc* e : photos) held.insert(e->local_path());
    for (const open_option& f : files) {
        if (!held.empty() && held.count(url_to_path(f.url))) continue;
        stack_item_desc* e = make_stack_item(f).release();
        photos.push_back(e);
        if (added) added->push_back(e);
    }
    loaded = true;
    if (!silent) photos_added.fire();
}

void stack_desc::take_out_if(bool (*match)(const stack_item_desc&), bool delete_entries) {
    current = nullptr;
    stack_photo_list kept;
    for (stack_item_desc* e : photos) {
        if (!match(*e)) {
            kept.push_back(e);
            continue;
        }
        if (delete_entries) delete e;
    }
    photos.swap(kept);
    selection_written();
}

void stack_desc::remove_photos(const open_option_list& files, bool delete_entries) {
    current = nullptr;
    std::unordered_set<std::string> gone;
    for (const open_option& f : files) gone.insert(url_to_path(f.url));
    stack_photo_list kept;
    for (stack_item_desc* e : photos) {
        if (!gone.count(e->local_path()))
            kept.push_back(e);
        else if (delete_entries)
            delete e;
    }
    photos.swap(kept);
    selection_written();
    photos_removed.fire();
}

void stack_desc::remove_selected(bool delete_entries) {
    take_out_if([](const stack_item_desc& e) { return e.selected; }, delete_entries);
    photos_removed.fire();
}

void stack_desc::remove_selected_and_advance(bool advance) {
    stack_item_desc* neighbour = advance ? neighbour_of_selection() : nullptr;
    if (neighbour && neighbour->selected) neighbour = nullptr;
    remove_selected(true);
    if (neighbour) neighbour->selected = true;
    selection_written();
    if (catalog) catalog->selection_removed.fire();
}

void stack_desc::clear_photos(bool silent) {
    current = nullptr;
    for (stack_item_desc* e : photos) delete e;
    photos.clear();
    selection_written();
    if (!silent) photos_removed.fire();
}

void stack_desc::set_selected_for(const open_option_list& files, bool value, bool silent) {
    std::unordered_set<std::string> listed;
    for (const open_option& f : files) listed.insert(url_to_path(f.url));
    for (stack_item_desc* e : photos)
        if (listed.count(e->local_path())) e->selected = value;
    selection_written();
    if (!silent) selection_changed.fire();
}

// -- Between stacks --

void stack_desc::move_selected_to(stack_desc& target, bool copy) {
    const bool to_rejects = target.is_reject_stack();
    stack_photo_list arriving;
    for (auto it = photos.rbegin(); it != photos.rend(); ++it) {
        stack_item_desc* e = *it;
        if (!e->selected || target.contains_path(e->local_path())) continue;
        bool seen = false;
        for (stack_item_desc* a : arriving) seen = seen || same_photo(*a, e->local_path());
        if (seen) continue;
        // A rejected photo that lands in an ordinary stack is no longer rejected there; its
        // rating is read again from the file.
        if (!to_rejects && e->rating == rating_reject) e->rating = rating_not_read;
        if (copy) {
            auto* duplicate = new stack_item_desc();
            duplicate->apply(*e);
            duplicate->selected = false;
            arriving.push_back(duplicate);
        } else {
            arriving.push_back(e);
        }
    }
    // Collected back to front, so inserting each at the front keeps their order.
    for (stack_item_desc* e : arriving) target.photos.insert(target.photos.begin(), e);
    target.selection_written();
    target.photos_added.fire();
}

void transfer_selected(int mode, stack_desc& source, stack_desc& target) {
    if (mode == 1) {
        source.move_selected_to(target, false);
        // Entries the target already had stay behind unowned otherwise.
        stack_photo_list leaving;
        for (stack_item_desc* e : source.photos)
            if (e->selected) leaving.push_back(e);
        source.remove_selected(false);
        for (stack_item_desc* e : leaving)
            if (target.index_of(e) < 0) delete e;
        target.select_only(nullptr);
    } else if (mode == 0) {
        source.move_selected_to(target, true);
    }
}

bool stack_desc::reject_photos(const open_option_list& files) {
    current = nullptr;
    std::unordered_set<std::string> listed;
    for (const open_option& f : files) listed.insert(url_to_path(f.url));
    for (stack_item_desc* e : photos)
        if (listed.count(e->local_path())) e->rating = rating_reject;
    return move_rejected_to_reject_stack(false);
}

bool stack_desc::move_rejected_to_reject_stack(bool keep_neighbour) {
    if (!catalog || is_reject_stack()) return false;
    current = nullptr;
    stack_item_desc* neighbour = keep_neighbour ? neighbour_of_selection() : nullptr;
    stack_desc& rejects = catalog->reject_stack;
    stack_photo_list leaving;
    for (stack_item_desc* e : photos)
        if (e->rating == rating_reject) leaving.push_back(e);
    copy_rejected_to(rejects);
    remove_rejected();
    // A rejected photo the reject stack already showed is not handed over; it goes.
    for (stack_item_desc* e : leaving)
        if (rejects.index_of(e) < 0) {
            if (neighbour == e) neighbour = nullptr;
            delete e;
        }
    if (neighbour && index_of(neighbour) >= 0) {
        neighbour->selected = true;
        selection_written();
        selection_changed.fire();
    }
    rejects.select_only(nullptr);
    catalog->rejects_moved.fire();
    return true;
}

void stack_desc::copy_rejected_to(stack_desc& target) {
    stack_photo_list arriving;
    for (auto it = photos.rbegin(); it != photos.rend(); ++it) {
        stack_item_desc* e = *it;
        if (e->rating != rating_reject || target.contains_path(e->local_path())) continue;
        bool seen = false;
        for (stack_item_desc* a : arriving) seen = seen || same_photo(*a, e->local_path());
        if (!seen) arriving.push_back(e);
    }
    for (stack_item_desc* e : arriving) target.photos.insert(target.photos.begin(), e);
    target.selection_written();
    target.photos_added.fire();
}

void stack_desc::remove_rejected() {
    take_out_if([](const stack_item_desc& e) { return e.rating == rating_reject; }, false);
    photos_removed.fire();
}

// -- Flags and positions --

void stack_desc::set_flag_on_selection(std::uint8_t edit) {
    for (stack_item_desc* e : photos) {
        if (!e->selected) continue;
        step_flag_code(e->flag, edit);
        if (edit == as_edit(flag_reject)) e->rating = rating_reject;
    }
    flags_changed.fire();
}

photo_writes stack_desc::gps_writes(const open_option_list& files, const latitude& lat, const longitude& lon,
                                    float altitude, std::vector<std::string>& names) {
    photo_writes writes;
    names.clear();
    const meta::tag_list tags = position_tags(lat, lon, altitude);
    if (tags.empty()) return writes;
    // Whether a file is writable is asked by the write, off the interface thread.
    writes.writable_only = true;
    for (const open_option& f : files) {
        stack_item_desc* e = find_photo(f);
        if (!e || e->read_only == 1) continue;
        writes.add(e->local_path(), tags);
        names.push_back(e->name);
    }
    return writes;
}

// -- Filling from the source --

void stack_desc::load() {
    if (loaded) return;
    switch (kind) {
        case kind_folder:
            if (folder_exists(path) && folder_browser()) load_folder(path, recursive, *folder_browser());
            break;
        case kind_smart:
        case kind_search_results:
            run_query(query, kind);
            break;
        case kind_album:
        case kind_reject: {
            bd_volume_browser albums;
            if (albums.open_current_catalog()) load_album(albums, path);
            albums.close();
            break;
        }
        default:
            break;
    }
    loaded = true;
}

void stack_desc::load_album(volume_browser& catalog_browser, const std::string& album_folder) {
    path = album_folder;
    recursive = false;
    auto* catalog_file = dynamic_cast<bd_volume_browser*>(&catalog_browser);
    if (catalog_file) {
        // The catalog file makes the entries as it reads its rows at an open: an empty stack
        // takes them as they are.
        stack_photo_list made;
        if (catalog_file->take_entries(album_folder, made) && !made.empty()) {
            if (photos.empty()) {
                photos = std::move(made);
                photos_added.fire();
            } else {
                open_option_list files;
                files.reserve(made.size());
                for (stack_item_desc* e : made) {
                    files.emplace_back(std::move(e->file.url), "", "");
                    delete e;
                }
                add_photos(files);
            }
        }
        loaded = true;
        return;
    }
    string_list names;
    if (catalog_browser.list_files(album_folder, false, {}, names) && !names.empty()) {
        if (photos.empty()) {
            photos.reserve(names.size());
            for (const std::string& n : names) photos.push_back(make_stack_item(catalog_browser.make_open_option(n)).release());
            photos_added.fire();
        } else {
            open_option_list files;
            paths_to_open_options(catalog_browser, names, files);
            add_photos(files);
        }
    }
    loaded = true;
}

void stack_desc::load_folder(const std::string& folder, bool recurse, volume_browser& browser) {
    string_list files;
    bool listed = true;
    list_picture_files(
        [&](const string_list& extensions, string_list& out) {
            listed = browser.list_files(folder, recurse, extensions, out);
        },
        files);
    if (!listed) files.clear();
    take_folder_listing(folder, recurse, files, browser);
}

void stack_desc::take_folder_listing(const std::string& folder, bool recurse, const string_list& files,
                                     volume_browser& browser) {
    path = folder;
    recursive = recurse;
    for (const std::string& f : files) photos.push_back(make_stack_item(browser.make_open_option(f)).release());
    loaded = true;
    photos_added.fire();
}

void stack_desc::run_query(const std::string& expression, std::uint8_t query_kind) {
    open_option_list found;
    {
        index_session index;
        index.find(expression, found);
    }
    if (!found.empty()) {
        query = expression;
        kind = query_kind;
        for (const open_option& f : found) photos.push_back(make_stack_item(f).release());
    }
    loaded = true;
}

// ---- Renaming -------------------------------------------------------------------------------

namespace {

// Holds the program's own file notices quiet while it moves a file, so the move is not reported
// back as an outside change; restores what the caller had.
class notices_held {
public:
    notices_held() {
        for (size_t i = 0; i < 4; ++i) {
            saved_[i] = lists_[i]->blocked;
            lists_[i]->blocked = true;
        }
    }
    ~notices_held() {
        for (size_t i = 0; i < 4; ++i) lists_[i]->blocked = saved_[i];
    }
    notices_held(const notices_held&) = delete;
    notices_held& operator=(const notices_held&) = delete;

private:
    delegate* lists_[4] = {&item_created, &item_deleted, &item_changed, &folder_changed};
    bool saved_[4] = {};
};

}  // namespace

std::string check_photo_name(const std::string& name) {
    if (name.empty()) return "The name is empty.";
    if (name == "." || name == "..") return "\"" + name + "\" is not a file name.";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/') return "A file name can't contain \"/\".";
        if (u < 0x20 || u == 0x7f) return "A file name can't contain control characters.";
    }
    return {};
}

bool rename_photo_file(const std::string& new_name, stack_item_desc& entry, stack_desc* stack,
                       std::string* why) {
    photo_move moved;
    std::string reason;
    bool ok;
    {
        notices_held quiet;
        // On this thread nothing waits for another process: its swap of the photo refuses it.
        ok = move_photo_files(entry.local_path(), new_name, turn_wait::none, moved, reason);
    }
    if (!ok) {
        if (why) *why = reason;
        return false;
    }
    follow_photo_move(moved, [&](const std::string& path) -> stack_item_desc* {
        if (path == moved.from) return &entry;
        return stack ? stack->find_photo(open_option(path, "", "")) : nullptr;
    });
    return true;
}

}  // namespace kiv
