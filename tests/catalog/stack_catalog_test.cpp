// The catalog in memory: its stacks with the reject stack last, identities, the current stack and
// the catalog's events.
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "stack_fixture.h"

namespace {

using stack_test::describe;

// Each handler appends its word and a space to one string, so a single comparison checks which
// events came, how often and in what order.
struct recorder {
    void changing() { log += "changing "; }
    void changed() { log += "changed "; }
    void added() { log += "added "; }
    void removed() { log += "removed "; }
    void selection_removed() { log += "selection_removed "; }
    std::string log;
};

// Only events raised after this call are recorded, so a test listens first and empties the log
// once its set-up is done.
void listen(kiv::catalog& c, recorder& r) {
    c.current_stack_changing.add(kiv::funct<recorder>(&r, &recorder::changing));
    c.current_stack_changed.add(kiv::funct<recorder>(&r, &recorder::changed));
    c.stack_added.add(kiv::funct<recorder>(&r, &recorder::added));
    c.stack_removed.add(kiv::funct<recorder>(&r, &recorder::removed));
    c.selection_removed.add(kiv::funct<recorder>(&r, &recorder::selection_removed));
}

TEST(stack_catalog, a_new_catalog_holds_the_reject_stack) {
    kiv::catalog c;
    ASSERT_EQ(c.stacks.size(), 1u);
    EXPECT_EQ(c.stacks[0], &c.reject_stack);
    EXPECT_EQ(c.reject_stack.kind, kiv::kind_reject);
    EXPECT_EQ(c.reject_stack.name, "str_reject");
    EXPECT_EQ(c.reject_stack.path, "reject");
    EXPECT_EQ(c.reject_stack.catalog, &c);
    // The empty identity finds the reject stack; new_stack gives non-empty identities, so the two
    // cannot be confused.
    EXPECT_EQ(c.find_stack(""), &c.reject_stack);
    EXPECT_FALSE(c.modified);
    EXPECT_EQ(c.current_stack, nullptr);
}

TEST(stack_catalog, stacks_added_first_and_removed) {
    kiv::catalog c;
    recorder r;
    listen(c, r);
    // new_stack only makes a stack, and add_stack puts it in the list. One that is never added
    // stays with the caller, which is why d is deleted by hand below.
    kiv::stack_desc* a = c.new_stack("A");
    kiv::stack_desc* b = c.new_stack("B");
    EXPECT_FALSE(c.contains_stack(a)) << "not in the list until added";
    EXPECT_NE(a->id, b->id);
    EXPECT_FALSE(a->id.empty());
    EXPECT_EQ(a->kind, kiv::kind_folder);
    c.add_stack(a);
    c.add_stack(b);
    // Each added stack goes to the front: A, then B, gives "B A", with the reject stack still
    // last.
    EXPECT_EQ(describe(c), "B A str_reject");
    EXPECT_TRUE(c.modified);
    EXPECT_EQ(c.find_stack(a->id), a);
    EXPECT_EQ(c.find_stack("no such"), nullptr);
    EXPECT_TRUE(c.contains_stack(b));

    c.set_current_stack(a);
    c.modified = false;
    r.log.clear();
    // Copied because a is not read again once removed, while its identity is still needed for the
    // failed lookup and the comparison with D's.
    const std::string id = a->id;
    a->add_photos({stack_test::file_option("/p/a.jpg")}, true);
    c.remove_stack(a);
    // The current stack is given up before the removal is announced. The exact match also shows
    // that add_photos raised none of the recorded events.
    EXPECT_EQ(r.log, "changing changed removed ");
    EXPECT_EQ(c.current_stack, nullptr);
    EXPECT_TRUE(c.modified);
    EXPECT_EQ(describe(c), "B str_reject");
    EXPECT_EQ(c.find_stack(id), nullptr);

    // Identities are never given twice in a run.
    kiv::stack_desc* d = c.new_stack("D");
    EXPECT_NE(d->id, id);
    delete d;
}

TEST(stack_catalog, search_stack_paths_and_clearing) {
    kiv::catalog c;
    kiv::stack_desc* folder = c.new_stack("folder");
    kiv::stack_desc* search = c.new_stack("search");
    // new_stack makes a folder stack, so the kind is changed by hand before adding.
    search->kind = kiv::kind_search_results;
    c.add_stack(folder);
    c.add_stack(search);
    folder->add_photos(stack_test::file_options({"/p/a.jpg", "/p/b.jpg"}), true);
    search->add_photos(stack_test::file_options({"/p/s.jpg"}), true);
    c.reject_stack.add_photos(stack_test::file_options({"/p/r.jpg"}), true);
    EXPECT_EQ(c.find_search_stack(), search);
    kiv::string_list paths;
    c.collect_paths(paths);
    // The search stack stands first in the list, yet /p/s.jpg is left out; the reject stack's
    // photo is collected, last.
    EXPECT_EQ(paths, (kiv::string_list{"/p/a.jpg", "/p/b.jpg", "/p/r.jpg"}));

    c.set_current_stack(folder);
    c.modified = false;
    // Clearing empties the reject stack but keeps it, as it is a member of the catalog, and does
    // not count as a modification.
    c.clear_stacks();
    EXPECT_EQ(describe(c), "str_reject");
    EXPECT_TRUE(c.reject_stack.photos.empty());
    EXPECT_FALSE(c.modified);
    EXPECT_EQ(c.current_stack, nullptr) << "no pointer to a deleted stack survives";
}

TEST(stack_catalog, removing_the_selection_advances_and_tells_the_catalog) {
    kiv::catalog c;
    recorder r;
    listen(c, r);
    kiv::stack_desc* s = c.new_stack("s");
    c.add_stack(s);
    s->add_photos(stack_test::file_options({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}), true);
    s->photos[1]->selected = true;
    r.log.clear();
    // With true the selection moves on: b.jpg goes and c.jpg, which followed it, becomes selected
    // (the star). The next call, with false, removes c.jpg and leaves a.jpg unselected.
    s->remove_selected_and_advance(true);
    EXPECT_EQ(describe(*s), "a.jpg c.jpg*");
    EXPECT_EQ(r.log, "selection_removed ");
    s->remove_selected_and_advance(false);
    EXPECT_EQ(describe(*s), "a.jpg");
}

TEST(stack_catalog, create_stack_by_kind) {
    kiv::catalog c;
    // The source ends up in the path for a folder or an album, and in the query for a smart stack,
    // with the other left empty.
    struct row {
        std::uint8_t kind;
        const char* source;
        bool recursive;
        const char* path;
        const char* query;
    } rows[] = {
        {kiv::kind_folder, "/no/such/folder", true, "/no/such/folder", ""},
        {kiv::kind_smart, "rating:5", false, "", "rating:5"},
        {kiv::kind_album, "album_7", false, "album_7", ""},
    };
    for (const row& r : rows) {
        kiv::stack_desc* s = c.create_stack(r.kind, "name", r.source, r.recursive, "/p/cover.jpg");
        EXPECT_EQ(c.stacks[0], s);
        EXPECT_EQ(s->kind, r.kind);
        EXPECT_EQ(s->path, r.path);
        EXPECT_EQ(s->query, r.query);
        EXPECT_EQ(s->recursive, r.recursive && r.kind == kiv::kind_folder);
        EXPECT_TRUE(s->loaded) << "a missing folder or an empty query leaves it empty, loaded";
        EXPECT_TRUE(s->photos.empty());
        EXPECT_EQ(s->cover.url, "file:///p/cover.jpg");
    }
    // Asking for the reject kind returns the catalog's own stack and adds none: three rows plus
    // that one make the 4 counted below.
    EXPECT_EQ(c.create_stack(kiv::kind_reject, "x", "reject", false, ""), &c.reject_stack);
    EXPECT_EQ(c.stacks.back(), &c.reject_stack);
    EXPECT_EQ(c.stacks.size(), 4u);
}

}  // namespace
