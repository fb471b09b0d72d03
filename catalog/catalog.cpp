#include "catalog/catalog.h"

#include <algorithm>
#include <atomic>

#include "framework/text.h"

namespace kiv {

std::string current_catalog_path;

namespace {

volume_browser* the_folder_browser = nullptr;

// Identities are never handed out twice in a run; a recreated stack gets its old one back from
// the command that recreates it.
std::atomic<unsigned long long> next_identity{1};

}  // namespace

void set_folder_browser(volume_browser* browser) { the_folder_browser = browser; }
volume_browser* folder_browser() { return the_folder_browser; }

catalog::catalog() {
    reject_stack.kind = kind_reject;
    reject_stack.name = "str_reject";
    reject_stack.path = "reject";
    reject_stack.catalog = this;
    stacks.push_back(&reject_stack);
}

catalog::~catalog() {
    current_stack = nullptr;
    for (stack_desc* s : stacks)
        if (s != &reject_stack) delete s;
    stacks.clear();
}

stack_desc* catalog::new_stack(const std::string& stack_name) {
    auto* s = new stack_desc();
    s->catalog = this;
    s->kind = kind_folder;
    s->name = stack_name;
    s->id = std::to_string(next_identity.fetch_add(1));
    return s;
}

void catalog::add_stack(stack_desc* stack) {
    if (!stack) return;
    modified = true;
    stacks.erase(std::remove(stacks.begin(), stacks.end(), &reject_stack), stacks.end());
    if (std::find(stacks.begin(), stacks.end(), stack) == stacks.end() && stack != &reject_stack)
        stacks.insert(stacks.begin(), stack);
    stacks.push_back(&reject_stack);
    stack->catalog = this;
    stack_added.fire();
}

void catalog::remove_stack(stack_desc* stack) {
    // The reject stack is built in; the application refuses to delete it before calling here.
    if (!stack || stack == &reject_stack) return;
    modified = true;
    auto it = std::find(stacks.begin(), stacks.end(), stack);
    if (it != stacks.end()) {
        if (current_stack == stack) {
            current_stack_changing.fire();
            current_stack = nullptr;
            current_stack_changed.fire();
        }
        stack->clear_photos(true);
        stacks.erase(std::find(stacks.begin(), stacks.end(), stack));
    }
    // A stack handed over that was never added is the catalog's to destroy as well.
    stack_removed.fire();
    delete stack;
}

void catalog::clear_stacks() {
    for (stack_desc* s : stacks)
        if (s != &reject_stack) delete s;
    stacks.clear();
    stacks.push_back(&reject_stack);
    reject_stack.clear_photos(true);
    // The caller clears the current stack; a pointer to a deleted stack must not survive.
    if (current_stack != &reject_stack) current_stack = nullptr;
}

void catalog::set_current_stack(stack_desc* stack) {
    current_stack_changing.fire();
    current_stack = stack;
    if (stack && stack->kind == kind_smart) {
        stack->clear_photos(true);
        stack->run_query(stack->query, stack->kind);
    }
    current_stack_changed.fire();
}

stack_desc* catalog::find_stack(const std::string& identity) const {
    for (stack_desc* s : stacks)
        if (s->id == identity) return s;
    return nullptr;
}

stack_desc* catalog::find_search_stack() const {
    for (stack_desc* s : stacks)
        if (s->kind == kind_search_results) return s;
    return nullptr;
}

bool catalog::contains_stack(const stack_desc* stack) const {
    return stack && std::find(stacks.begin(), stacks.end(), stack) != stacks.end();
}

void catalog::collect_paths(string_list& out) const {
    for (stack_desc* s : stacks)
        if (s->kind != kind_search_results) s->collect_paths(out);
}

stack_desc* catalog::create_stack(std::uint8_t stack_kind, const std::string& stack_name,
                                  const std::string& source, bool stack_recursive,
                                  const std::string& cover_path) {
    stack_desc* s = stack_kind == kind_reject ? &reject_stack : new_stack(stack_name);
    s->kind = stack_kind;
    s->cover = open_option(cover_path.empty() ? std::string() : path_to_url(cover_path), "", "");
    switch (stack_kind) {
        case kind_folder:
            s->path = source;
            s->recursive = stack_recursive;
            s->load();
            break;
        case kind_smart:
        case kind_search_results:
            s->query = source;
            s->load();
            break;
        case kind_album:
        case kind_reject:
            // The album's rows are read from the catalog's file when one is open.
            s->path = source;
            s->recursive = false;
            s->loaded = true;
            break;
        default:
            break;
    }
    add_stack(s);
    return s;
}

}  // namespace kiv
