/*
 * Gives photos shared identity objects, found again through two tables: one by entry address, one
 * by the path a photo had when its identity was made. Both tables hold weak pointers, so the
 * references alone keep an identity alive. While an identity has an entry, file and name are read
 * from that entry; `photo_entry_gone` copies them out before it goes, and `entry`, given a stack,
 * uses the copy to find a successor. Nothing here locks, so the tables rely on staying on one
 * thread.
 */
#include "catalog/photo_ref.h"

#include <unordered_map>

#include "catalog/stack.h"
#include "framework/path.h"
#include "framework/text.h"

namespace kiv {

struct photo_ref::identity {
    stack_item_desc* entry = nullptr;
    // Set once, when the identity is made, and left alone by renames: a photo first referenced as
    // /a/1.jpg and renamed to /a/2.jpg is still ordered under /a/1.jpg.
    std::string key;
    open_option file;  // as last known
    std::string name;
    ~identity();
};

namespace {

// The identities referenced now, by entry and by key; the interface thread's alone.
std::unordered_map<const stack_item_desc*, std::weak_ptr<photo_ref::identity>>& by_entry() {
    // Allocated and not freed, so that an identity destroyed during static teardown still finds
    // its table.
    static auto* table = new std::unordered_map<const stack_item_desc*, std::weak_ptr<photo_ref::identity>>;
    return *table;
}
std::unordered_map<std::string, std::weak_ptr<photo_ref::identity>>& by_key() {
    static auto* table = new std::unordered_map<std::string, std::weak_ptr<photo_ref::identity>>;
    return *table;
}

void attach(const std::shared_ptr<photo_ref::identity>& id, stack_item_desc& entry) {
    id->entry = &entry;
    id->file = entry.file;
    id->name = entry.name;
    entry.referenced = true;
    by_entry()[&entry] = id;
}

}  // namespace

// With the last reference gone, this identity's own weak pointers read as expired. A slot that
// does not belongs to another identity, which can have the same key, and has to stay.
photo_ref::identity::~identity() {
    if (entry) {
        const auto e = by_entry().find(entry);
        if (e != by_entry().end() && e->second.expired()) by_entry().erase(e);
    }
    const auto k = by_key().find(key);
    if (k != by_key().end() && k->second.expired()) by_key().erase(k);
}

photo_ref::photo_ref(stack_item_desc& entry) {
    if (const auto e = by_entry().find(&entry); e != by_entry().end())
        if ((id_ = e->second.lock())) return;
    std::string path = entry.local_path();
    // Another entry of the same file (the photo shown in two stacks, or made anew since): one
    // photo, one order of writes.
    if (const auto k = by_key().find(path); k != by_key().end()) id_ = k->second.lock();
    // The identity keeps the entry it has; the second one gets a slot leading to the same
    // identity, so both give one key.
    if (id_ && id_->entry && id_->entry->local_path() == path) {
        entry.referenced = true;
        by_entry()[&entry] = id_;
        return;
    }
    if (!id_) {
        id_ = std::make_shared<identity>();
        id_->key = path;
        by_key()[path] = id_;
    }
    attach(id_, entry);
}

std::vector<photo_ref> photo_ref::of_files(const open_option_list& files) {
    // The identities referenced now, by their photos' files as they stand.
    std::unordered_map<std::string, std::shared_ptr<identity>> by_path;
    // Listed by the path of the moment, since the table's own key still names the photo as it was
    // before a rename.
    for (const auto& [key, held] : by_key())
        if (const std::shared_ptr<identity> id = held.lock())
            by_path.emplace(id->entry ? id->entry->local_path() : url_to_path(id->file.url), id);
    std::vector<photo_ref> refs;
    for (const open_option& file : files) {
        photo_ref ref;
        const std::string path = url_to_path(file.url);
        if (const auto found = by_path.find(path); found != by_path.end()) {
            ref.id_ = found->second;
        } else {
            ref.id_ = std::make_shared<identity>();
            ref.id_->key = path;
            ref.id_->file = file;
            if (!file_name_of(path, ref.id_->name)) ref.id_->name = path;
            // A photo that went elsewhere may still hold the key: both are ordered as one.
            if (by_key()[path].expired()) by_key()[path] = ref.id_;
            // A file that comes twice in `files` finds this identity the second time.
            by_path.emplace(path, ref.id_);
        }
        refs.push_back(std::move(ref));
    }
    return refs;
}

stack_item_desc* photo_ref::entry(stack_desc* stack) const {
    if (!id_) return nullptr;
    if (id_->entry) {
        // Refreshes the last known copy, shared by all references to this identity.
        id_->file = id_->entry->file;
        id_->name = id_->entry->name;
        return id_->entry;
    }
    stack_item_desc* found = stack ? stack->find_photo(id_->file) : nullptr;
    if (found) attach(id_, *found);
    return found;
}

const std::string& photo_ref::key() const {
    // The key is returned by reference, so an empty reference needs a string that outlives the
    // call.
    static const std::string none;
    return id_ ? id_->key : none;
}

open_option photo_ref::file() const {
    if (!id_) return {};
    return id_->entry ? id_->entry->file : id_->file;
}

std::string photo_ref::name() const {
    if (!id_) return {};
    return id_->entry ? id_->entry->name : id_->name;
}

std::vector<photo_ref> refs_of(stack_desc& stack, const open_option_list& chosen) {
    std::vector<photo_ref> refs;
    // A photo the stack does not hold is skipped, so positions in the result need not match those
    // in `chosen`.
    for (const open_option& f : chosen)
        if (stack_item_desc* e = stack.find_photo(f)) refs.emplace_back(*e);
    return refs;
}

std::vector<std::string> keys_of(const std::vector<photo_ref>& photos) {
    std::vector<std::string> keys;
    for (const photo_ref& p : photos) keys.push_back(p.key());
    return keys;
}

open_option_list files_of(const std::vector<photo_ref>& photos, stack_desc* stack) {
    open_option_list files;
    for (const photo_ref& p : photos)
        if (stack_item_desc* e = p.entry(stack)) files.push_back(e->file);
    return files;
}

void photo_entry_gone(stack_item_desc* entry) {
    const auto e = by_entry().find(entry);
    if (e == by_entry().end()) return;
    if (const std::shared_ptr<photo_ref::identity> id = e->second.lock()) {
        // When two entries share an identity, the going of the one it does not point to drops just
        // that entry's slot.
        if (id->entry == entry) {
            id->file = entry->file;
            id->name = entry->name;
            id->entry = nullptr;
        }
    }
    by_entry().erase(e);
}

}  // namespace kiv
