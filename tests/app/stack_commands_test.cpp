// The commands on stacks as a whole, on the headless backend over real files: sorting through the
// search index, searches and smart stacks, adding a folder, removing, synchronizing, the cover,
// and Copy To / Move To with their companions.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/statvfs.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <map>

#include "app/command_table.h"
#include "catalog/add_stack_request.h"
#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/write_access.h"
#include "framework/file_system.h"
#include "framework/write_queue.h"
#include "photo_fixture.h"
#include "platform/hand_off.h"
#include "platform/mount_source.h"
#include "ui/edit_box.h"

namespace {

using namespace photo_test;

class stack_commands : public app_with_photos {
protected:
    void SetUp() override {
        app_with_photos::SetUp();
        // The application lists folders with its own browser; nothing else is set up.
        kiv::set_file_system_browser(nullptr);
    }
    void TearDown() override {
        app_with_photos::TearDown();
        kiv::set_file_system_browser(nullptr);
    }
    // Indexes the files with the given rating, colour-label code and creation time.
    struct indexed {
        std::string path;
        int rating, label;
        kiv::time_value created;
    };
    void index_files(const std::vector<indexed>& files) {
        kiv::db_search index;
        ASSERT_TRUE(index.open(kiv::search_index_path));
        for (const indexed& f : files) {
            index.add_url(f.path);
            index.add_info(index.find_url_id(f.path), f.created, f.created, f.rating, f.label);
        }
        index.close();
    }
    int search_stacks() {
        int n = 0;
        for (const kiv::stack_desc* s : app->catalog.stacks) n += s->kind == kiv::kind_search_results;
        return n;
    }
    // Delivers the hand-offs of background requests until the condition holds.
    bool deliver_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, FALSE);
        return done();
    }
};

TEST_F(stack_commands, sorting_keeps_every_entry_whole) {
    auto& a = start();
    const std::vector<std::string> files = {photo("d.jpg"), photo("b.jpg"), photo("e.jpg"), photo("a.jpg"),
                                            photo("c.jpg")};
    // d.jpg is unknown to the index.
    index_files({{path("a.jpg"), 2, 1, 300}, {path("b.jpg"), 5, 4, 100}, {path("c.jpg"), 2, 7, 200},
                 {path("e.jpg"), 0, 0, 400}});
    auto& s = album(files, {0, 2});
    std::map<std::string, kiv::stack_item_desc*> entries;
    std::int8_t code = 0;
    for (kiv::stack_item_desc* e : s.photos) {
        entries[e->name] = e;
        e->flag = std::int8_t(code % 3 - 1);
        e->rating = std::int8_t(code % 5);
        e->label = std::int8_t(code + 1);
        e->width = 100 + code;
        ++code;
    }
    struct expectation {
        int command;
        std::vector<std::string> order;
    };
    const expectation table[] = {
        {165, {"b.jpg", "a.jpg", "c.jpg", "e.jpg", "d.jpg"}},
        {166, {"c.jpg", "b.jpg", "a.jpg", "e.jpg", "d.jpg"}},
        {167, {"a.jpg", "b.jpg", "c.jpg", "e.jpg", "d.jpg"}},
        {168, {"b.jpg", "c.jpg", "a.jpg", "e.jpg", "d.jpg"}},
    };
    int redraws = 0;
    a.view_links.show_stack = [&](kiv::stack_desc* shown) { redraws += shown == &s; };
    for (const expectation& x : table) {
        choose(x.command);
        EXPECT_EQ(names_of(s), x.order) << x.command;
        for (kiv::stack_item_desc* e : s.photos) {
            // The very same entries, with what they held.
            ASSERT_EQ(entries[e->name], e);
            const int was = int(std::find(files.begin(), files.end(), e->local_path()) - files.begin());
            EXPECT_EQ(e->flag, std::int8_t(was % 3 - 1)) << e->name;
            EXPECT_EQ(e->rating, std::int8_t(was % 5)) << e->name;
            EXPECT_EQ(e->label, std::int8_t(was + 1)) << e->name;
            EXPECT_EQ(e->width, 100 + was);
            EXPECT_FALSE(e->selected);
        }
    }
    EXPECT_EQ(redraws, 4);
    // Sorting is not undoable.
    EXPECT_TRUE(a.history().undo_name().empty());
    // Without an index nothing moves.
    kiv::search_index_path.clear();
    choose(165);
    EXPECT_EQ(names_of(s), table[3].order);
}

TEST_F(stack_commands, reorder_entries_keeps_duplicates_and_unnamed_entries) {
    start();
    auto& s = album({photo("x.jpg"), photo("y.jpg"), photo("z.jpg")});
    kiv::stack_item_desc* z = s.photos[2];
    kivapp::reorder_entries(s, {kiv::open_option(kiv::path_to_url(path("y.jpg")), "", ""),
                                kiv::open_option(kiv::path_to_url(path("gone.jpg")), "", "")});
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"y.jpg", "x.jpg", "z.jpg"}));
    EXPECT_EQ(s.photos[2], z);
}

TEST_F(stack_commands, searches_scopes_and_results) {
    auto& a = start();
    const std::string pa = photo("a.jpg"), pb = photo("b.jpg"), pc = photo("c.jpg");
    index_files({{pa, 2, 1, 300}, {pb, 5, 4, 100}, {pc, 2, 7, 200}});
    // The search box with the default scope, all catalogs.
    a.search_box.editbox.set_text("@rating=2");
    a.search_box.search.fire();
    ASSERT_EQ(search_stacks(), 1);
    kiv::stack_desc* results = a.catalog.find_search_stack();
    EXPECT_EQ(results->name, "@rating=2");
    EXPECT_EQ(results->query, "@rating=2");
    EXPECT_EQ(results->photos.size(), 2u);
    EXPECT_EQ(a.catalog.stacks.front(), results);
    EXPECT_TRUE(a.history().undo_name().empty());
    // New results replace the old ones.
    EXPECT_EQ(a.add_smart_stack("@rating=5", kiv::kind_search_results), 1);
    ASSERT_EQ(search_stacks(), 1);
    EXPECT_EQ(a.catalog.find_search_stack()->name, "@rating=5");
    // No results: the old ones stay and the box says so.
    answer_next_box();
    EXPECT_EQ(a.add_smart_stack("@rating=3", kiv::kind_search_results), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("did not match any photos"), std::string::npos);
    EXPECT_EQ(a.catalog.find_search_stack()->name, "@rating=5");
    // The selected stack: an album holding a and b.
    auto& own = album({pa, pb}, {}, "own");
    choose(147);
    EXPECT_EQ(a.add_smart_stack("@rating=2", kiv::kind_search_results), 1);
    EXPECT_EQ(a.catalog.find_search_stack()->photos[0]->local_path(), pa);
    // ... and without a current stack nothing is found.
    a.catalog.set_current_stack(nullptr);
    answer_next_box();
    EXPECT_EQ(a.add_smart_stack("@rating=2", kiv::kind_search_results), 0);
    EXPECT_EQ(boxes.size(), 2u);
    // The catalog: its stacks but the search results (c is in none of them).
    choose(148);
    EXPECT_EQ(a.add_smart_stack("@rating>=2", kiv::kind_search_results), 2);
    // No scope checked: no query runs.
    if (kiv::menu_handle db = a.menu_of(139))
        for (int position = 7; position <= 9; ++position) kiv::check_menu_item(position, db, false);
    answer_next_box();
    EXPECT_EQ(a.add_smart_stack("@rating=5", kiv::kind_search_results), 0);
    EXPECT_EQ(boxes.size(), 3u);
    // An empty query finds nothing.
    choose(149);
    answer_next_box();
    EXPECT_EQ(a.add_smart_stack("", kiv::kind_search_results), 0);
    EXPECT_EQ(boxes.size(), 4u);
    (void)own;
}

TEST_F(stack_commands, the_search_rules_pop_up_runs_each_query) {
    auto& a = start();
    // Photo i has the rating i % 6 and the label code i.
    std::vector<indexed> files;
    for (int i = 0; i < 8; ++i) files.push_back({photo("p" + std::to_string(i) + ".jpg"), i % 6, i, i});
    index_files(files);
    struct rule {
        int offset;
        const char* query;
        std::size_t hits;
    };
    const rule rules[] = {
        {1, "@rating=1", 2},         {2, "@rating=2", 1},          {3, "@rating=3", 1},
        {4, "@rating=4", 1},         {5, "@rating=5", 1},          {6, "@rating=0", 2},
        {10, "@coloring=red", 1},    {11, "@coloring=orange", 1},  {12, "@coloring=yellow", 1},
        {13, "@coloring=green", 1},  {14, "@coloring=blue", 1},    {15, "@coloring=purple", 1},
        {16, "@coloring=gray", 1},
    };
    for (const rule& r : rules) {
        backend.popup_script.push_back(kiv::popup_command(100 + r.offset));
        a.search_box.menu_pressed.fire();
        ASSERT_NE(a.catalog.find_search_stack(), nullptr) << r.query;
        EXPECT_EQ(a.catalog.find_search_stack()->name, r.query);
        EXPECT_EQ(a.catalog.find_search_stack()->photos.size(), r.hits) << r.query;
    }
    // Label codes follow the photos: red is photo 1, gray photo 7.
    EXPECT_EQ(a.catalog.find_search_stack()->photos[0]->name, "p7.jpg");
    // The last item runs its words as plain text; dismissing runs nothing.
    answer_next_box();
    backend.popup_script.push_back(kiv::popup_command(117));
    a.search_box.menu_pressed.fire();
    EXPECT_EQ(boxes.size(), 1u);
    backend.popup_script.push_back(0);
    a.search_box.menu_pressed.fire();
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(stack_commands, a_smart_stack_saved_from_the_search_box_while_typing) {
    auto& a = start();
    const std::string pa = photo("a.jpg");
    index_files({{pa, 4, 0, 1}});
    a.search_box.editbox.set_text("@rating=4");
    kiv::current_edit_layer = &a.search_box.editbox;
    choose(65);
    EXPECT_EQ(kiv::current_edit_layer, nullptr);
    EXPECT_EQ(a.search_box.editbox.text(), "");
    ASSERT_EQ(a.catalog.stacks.size(), 2u);
    EXPECT_EQ(a.catalog.stacks[0]->kind, kiv::kind_smart);
    EXPECT_EQ(a.catalog.stacks[0]->query, "@rating=4");
    EXPECT_EQ(a.history().undo_name(), "Add Smart Stack");
    // The same query again makes a second stack of the same name.
    EXPECT_EQ(a.add_smart_stack("@rating=4", kiv::kind_smart), 1);
    EXPECT_EQ(a.catalog.stacks.size(), 3u);
    choose(39);
    EXPECT_EQ(a.catalog.stacks.size(), 2u);
    choose(40);
    ASSERT_EQ(a.catalog.stacks.size(), 3u);
    EXPECT_EQ(a.catalog.stacks[0]->query, "@rating=4");
}

TEST_F(stack_commands, add_folder_with_and_without_sub_folders) {
    auto& a = start();
    photo("top/one.jpg");
    photo("top/two.jpg");
    photo("top/sub/three.jpg");
    std::vector<kiv::thread_request*> index_requests;
    a.index_request_started = [&](kiv::thread_request* r) { index_requests.push_back(r); };
    a.ask_folder = [this] { return path("top"); };
    for (bool recursive : {false, true}) {
        const std::size_t before = a.catalog.stacks.size();
        a.prefs.auto_index_to_database = recursive;
        choose(recursive ? 33 : 32);
        ASSERT_TRUE(deliver_until([&] { return a.catalog.stacks.size() > before; })) << recursive;
        kiv::stack_desc* added = a.catalog.stacks.front();
        EXPECT_EQ(added->name, "top");
        EXPECT_EQ(added->photos.size(), recursive ? 3u : 2u);
        EXPECT_EQ(a.catalog.current_stack, added);
        EXPECT_EQ(a.history().undo_name(), "Add Stack");
        EXPECT_EQ(index_requests.size(), recursive ? 1u : 0u);
    }
    ASSERT_TRUE(deliver_until([] { return kiv::thread_request::running_workers() == 0; }));
    // The index request found the photos.
    kiv::db_search index;
    ASSERT_TRUE(index.open(kiv::search_index_path));
    EXPECT_FALSE(index.find_url_id(path("top/sub/three.jpg")).empty());
    index.close();
    // The toolbar button adds without sub-folders; a folder that is gone is ignored.
    a.ask_folder = [this] { return path("nowhere"); };
    const std::size_t before = a.catalog.stacks.size();
    a.toolbar_buttons[0].clicked.fire();
    EXPECT_EQ(kiv::thread_request::running_workers(), 0);
    EXPECT_EQ(a.catalog.stacks.size(), before);
}

TEST_F(stack_commands, remove_stack_asks_only_for_a_stack_with_photos) {
    auto& a = start();
    // No current stack (the item is greyed); the reject stack, even empty.
    a.update_menu_states();
    EXPECT_TRUE(greyed(66));
    answer_next_box();
    a.remove_stack();
    a.catalog.set_current_stack(&a.catalog.reject_stack);
    answer_next_box();
    a.remove_stack();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "Please select a stack before you continue!");
    EXPECT_EQ(boxes[1], "You cannot remove the Reject Stack from the catalog!");
    EXPECT_EQ(a.catalog.stacks.size(), 1u);
    // An empty stack goes without a question; undo brings it back.
    album({}, {}, "empty");
    choose(66);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(a.catalog.stacks.size(), 1u);
    EXPECT_EQ(a.history().undo_name(), "Delete Stack");
    choose(39);
    EXPECT_EQ(a.catalog.stacks.size(), 2u);
    // A full one: No keeps it, Yes removes it.
    auto& full = album({photo("f.jpg")}, {}, "full");
    const std::string id = full.id;
    answer_next_box(2);
    choose(66);
    EXPECT_NE(a.catalog.find_stack(id), nullptr);
    EXPECT_EQ(boxes.back(), "This stack contains items. Are you sure you want to remove this stack from the catalog?");
    answer_next_box(1);
    a.toolbar_buttons[2].clicked.fire();
    EXPECT_EQ(a.catalog.find_stack(id), nullptr);
    EXPECT_EQ(a.catalog.current_stack, nullptr);
    choose(39);
    ASSERT_NE(a.catalog.find_stack(id), nullptr);
    EXPECT_EQ(a.catalog.find_stack(id)->photos.size(), 1u);
}

TEST_F(stack_commands, the_remove_question_removes_the_stack_it_was_asked_about) {
    auto& a = start();
    auto& asked = album({photo("q.jpg")}, {}, "asked");
    const std::string asked_id = asked.id;
    // While the question is open, a finished add-folder request makes its new stack current.
    kiv::add_stack_request finished;
    finished.catalog = &a.catalog;
    kiv::stack_desc* arrived = a.catalog.new_stack("arrived");
    arrived->add_photos({kiv::open_option(kiv::path_to_url(photo("n.jpg")), "", "")});
    finished.created_stacks.push_back(arrived);
    a.prefs.auto_index_to_database = false;
    backend.loop_script.push_back([&] { a.on_add_stack_done(&finished); });
    answer_next_box(1);
    choose(66);
    EXPECT_EQ(a.catalog.find_stack(asked_id), nullptr);
    ASSERT_TRUE(a.catalog.contains_stack(arrived));
    EXPECT_EQ(a.catalog.current_stack, arrived);
    // Yes for a stack that went meanwhile removes nothing.
    auto& other = album({photo("o.jpg")}, {}, "other");
    const std::string other_id = other.id;
    backend.loop_script.push_back([&] { a.catalog.remove_stack(a.catalog.find_stack(other_id)); });
    answer_next_box(1);
    const std::size_t count = a.catalog.stacks.size();
    a.catalog.set_current_stack(&other);
    choose(66);
    EXPECT_EQ(a.catalog.stacks.size(), count - 1);
    EXPECT_TRUE(a.catalog.contains_stack(arrived));
}

TEST_F(stack_commands, synchronize_a_folder_stack_and_albums) {
    kiv::fake_mount_source mounts;
    kiv::set_mount_source(&mounts);
    auto& a = start();
    photo("f/one.jpg");
    photo("f/two.jpg");
    kiv::stack_desc* folder_stack = a.catalog.create_stack(kiv::kind_folder, "f", path("f"), false, "");
    ASSERT_NE(folder_stack, nullptr);
    a.catalog.set_current_stack(folder_stack);
    ASSERT_EQ(folder_stack->photos.size(), 2u);
    std::remove(path("f/one.jpg").c_str());
    photo("f/three.jpg");
    int reattached = 0;
    a.view_links.attach = [&] { ++reattached; };
    choose(68);
    EXPECT_EQ(names_of(*folder_stack), (std::vector<std::string>{"three.jpg", "two.jpg"}));
    EXPECT_EQ(reattached, 1);
    // An album: a deleted file goes, a file on a card that is out stays.
    const std::string card = folder("card");
    mounts.add({card, "CARD", true, true});
    const std::string on_card = photo("card/DCIM/c.jpg");
    const std::string kept = photo("kept.jpg"), deleted = photo("deleted.jpg");
    auto& s = album({on_card, kept, deleted}, {}, "album");
    mounts.remove(card);
    fs::rename(card, path("card_elsewhere"));
    std::remove(deleted.c_str());
    choose(68);
    EXPECT_EQ(names_of(s), (std::vector<std::string>{"c.jpg", "kept.jpg"}));
    // The reject stack follows the same rule.
    a.catalog.reject_stack.add_photos({kiv::open_option(kiv::path_to_url(path("gone.jpg")), "", "")});
    a.catalog.set_current_stack(&a.catalog.reject_stack);
    choose(68);
    EXPECT_TRUE(a.catalog.reject_stack.photos.empty());
    app.reset();
    kiv::set_mount_source(nullptr);
}

TEST_F(stack_commands, stack_cover_is_the_first_selected_photo) {
    auto& a = start();
    const std::string first = photo("c1.jpg"), second = photo("c2.jpg");
    auto& s = album({first, second}, {1});
    int refreshed = 0;
    a.view_links.refresh_stack_item = [&] { ++refreshed; };
    a.update_menu_states();
    EXPECT_FALSE(greyed(69));
    choose(69);
    EXPECT_EQ(s.cover.url, kiv::path_to_url(second));
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(a.history().undo_name().empty());
}

struct transfer_case {
    const char* name;
    bool move;
    std::vector<std::string> sources;    // created in "src"
    std::vector<std::string> in_target;  // created in the destination first, holding "old"
    std::vector<std::string> expected;   // the destination's names afterwards
    std::vector<std::string> left;       // what stays in "src"
    std::vector<std::string> listed;     // names in the failure message
};

TEST_F(stack_commands, copy_to_and_move_to) {
    auto& a = start();
    const transfer_case cases[] = {
        {"plain copy", false, {"p.jpg"}, {}, {"p.jpg"}, {"p.jpg"}, {}},
        {"plain move", true, {"p.jpg"}, {}, {"p.jpg"}, {}, {}},
        {"raw with companions", false, {"r.NEF", "r.xmp", "r.THM"}, {}, {"r.NEF", "r.THM", "r.xmp"},
         {"r.NEF", "r.THM", "r.xmp"}, {}},
        {"raw moved with upper-case sidecar", true, {"r.NEF", "r.XMP"}, {}, {"r.NEF", "r.XMP"}, {}, {}},
        {"copy over a name", false, {"n.jpg"}, {"n.jpg"}, {"n.jpg"}, {"n.jpg"}, {}},
        {"move onto a name", true, {"n.jpg", "m.jpg"}, {"n.jpg"}, {"m.jpg", "n.jpg"}, {"n.jpg"}, {"n.jpg"}},
    };
    for (const transfer_case& c : cases) {
        const std::string src = folder(std::string("src_") + c.name), dst = folder(std::string("dst_") + c.name);
        std::vector<std::string> photos;
        for (const std::string& n : c.sources) {
            const std::string p = photo(std::string("src_") + c.name + "/" + n);
            const std::string ext = fs::path(n).extension().string();
            if (ext == ".xmp" || ext == ".XMP" || ext == ".THM") write_text(p, "companion " + n);
            else photos.push_back(p);
        }
        for (const std::string& n : c.in_target) write_text(dst + "/" + n, "old");
        auto& s = album(photos, {}, c.name);
        for (kiv::stack_item_desc* e : s.photos) e->selected = true;
        a.ask_folder = [dst] { return dst; };
        a.last_message.clear();
        if (!c.listed.empty()) answer_next_box();
        choose(c.move ? 37 : 36);
        EXPECT_EQ(names_in(dst), c.expected) << c.name;
        EXPECT_EQ(names_in(src), c.left) << c.name;
        for (const std::string& n : c.listed) EXPECT_NE(a.last_message.find(n), std::string::npos) << c.name;
        if (c.listed.empty()) {
            EXPECT_EQ(a.last_message, "") << c.name;
        }
        // The stack keeps its entries.
        EXPECT_EQ(s.photos.size(), photos.size()) << c.name;
    }
    // A name already there is replaced by a copy, kept by a move.
    EXPECT_NE(read_text(path("dst_copy over a name/n.jpg")), "old");
    EXPECT_EQ(read_text(path("dst_move onto a name/n.jpg")), "old");
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(stack_commands, copy_into_the_photos_own_folder_changes_nothing) {
    auto& a = start();
    const std::string p = photo("own/x.jpg");
    write_text(path("own/x.xmp"), "sidecar");
    const std::string before = read_text(p);
    album({p}, {0});
    a.ask_folder = [this] { return path("own"); };
    choose(36);
    choose(37);
    EXPECT_EQ(read_text(p), before);
    EXPECT_EQ(read_text(path("own/x.xmp")), "sidecar");
    EXPECT_EQ(a.last_message, "");
}

TEST_F(stack_commands, copy_into_a_read_only_folder_lists_the_files) {
    auto& a = start();
    const std::string p = photo("ro_src/x.jpg");
    const std::string dst = folder("ro_dst");
    ::chmod(dst.c_str(), 0555);
    album({p}, {0});
    a.ask_folder = [dst] { return dst; };
    EXPECT_TRUE(as_unprivileged([&] {
        backend.loop_script.push_back([] {
            if (kiv::message_view* box = kiv::shown_message_view()) box->on_button1();
        });
        choose(36);
        return a.last_message.find("x.jpg") != std::string::npos && !fs::exists(dst + "/x.jpg");
    }));
}

TEST_F(stack_commands, move_to_another_file_system) {
    struct statvfs shm {}, tmp {};
    struct stat shm_st {}, tmp_st {};
    if (::stat("/dev/shm", &shm_st) != 0 || ::stat(root.c_str(), &tmp_st) != 0 || shm_st.st_dev == tmp_st.st_dev ||
        ::statvfs("/dev/shm", &shm) != 0 || ::statvfs(root.c_str(), &tmp) != 0)
        GTEST_SKIP() << "the temporary folder is on the shared-memory file system";
    auto& a = start();
    std::string pattern = "/dev/shm/tamor_move_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dst = pattern;
    const std::string p = photo("x/y.NEF");
    write_text(path("x/y.xmp"), "sidecar");
    album({p}, {0});
    a.ask_folder = [dst] { return dst; };
    choose(37);
    EXPECT_EQ(names_in(dst), (std::vector<std::string>{"y.NEF", "y.xmp"}));
    EXPECT_TRUE(names_in(path("x")).empty());
    EXPECT_EQ(read_text(dst + "/y.xmp"), "sidecar");
    std::error_code ec;
    fs::remove_all(dst, ec);
}

// Photos rated 3 dropped from one folder's stack onto another's, and the drop taken back and made
// again: the entries a step shows at once stand where their files are not yet (the writer is held
// by an earlier write of the same photos), and what the window learns of them then (read-only, no
// marks) is learned again once the files have landed.
TEST_F(stack_commands, entries_shown_before_their_files_land_are_asked_again_after) {
    if (!exiftool_available()) GTEST_SKIP() << "exiftool is missing";
    auto& a = start();
    for (const bool move : {true, false}) {
        const std::string row = move ? "move" : "copy";
        SCOPED_TRACE(row);
        const std::string trip = folder(row + "/trip"), other = folder(row + "/other");
        std::vector<std::string> paths;
        for (const char* name : {"a.jpg", "b.jpg"}) {
            paths.push_back(photo(row + "/trip/" + name));
            ASSERT_TRUE(exiftool_set({"-XMP-xmp:Rating=3", paths.back()}));
        }
        for (const std::string& p : std::vector<std::string>(paths))
            paths.push_back(other + "/" + fs::path(p).filename().string());
        kiv::stack_desc* target = a.catalog.create_stack(kiv::kind_folder, "other", other, false, "");
        kiv::stack_desc* source = a.catalog.create_stack(kiv::kind_folder, "trip", trip, false, "");
        ASSERT_NE(target, nullptr);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(pump_until([&] { return source->photos.size() == 2; }));
        a.catalog.set_current_stack(source);
        for (kiv::stack_item_desc* e : source->photos) e->selected = true;
        // Plain: a move; Ctrl held: a copy.
        ASSERT_TRUE(a.left_wnd.drop_selection(source, target, move));
        ASSERT_TRUE(pump_until([&] {
            return !a.writes.busy() && target->photos.size() == 2 && a.folder_notices_settled();
        }));
        ASSERT_EQ(a.history().undo_name(), move ? "Move" : "Copy");

        // `ask` is taken while a write of the same photos holds the writer; `shown`, when given,
        // is the stack whose entries the files then land under.
        const auto held_step = [&](const char* step, const std::function<void()>& ask, kiv::stack_desc* shown) {
            SCOPED_TRACE(step);
            auto let_go = std::make_shared<std::promise<void>>();
            std::shared_future<void> gone = let_go->get_future().share();
            a.writes.post(paths, [gone] { return kiv::write_job{[gone] { gone.wait(); }, {}}; });
            std::unique_ptr<void, std::function<void(void*)>> release(&a, [let_go](void*) { let_go->set_value(); });
            if (shown) a.catalog.set_current_stack(shown);
            // The entries take a look's answer while it is told, as the window's redrawing does.
            struct asker {
                kiv::stack_desc* stack;
                void ask() {
                    if (stack)
                        for (kiv::stack_item_desc* e : stack->photos) e->seems_read_only();
                }
            } learning{shown};
            kiv::write_access_learned().add(kiv::funct<asker>(&learning, &asker::ask));
            const std::unique_ptr<asker, void (*)(asker*)> unhook(&learning, [](asker* l) {
                kiv::write_access_learned().remove(kiv::funct<asker>(l, &asker::ask));
            });
            ask();
            if (shown) {
                ASSERT_EQ(shown->photos.size(), 2u) << "the step was not shown at once";
                // As the window's drawing asks while the files are still away.
                for (kiv::stack_item_desc* e : shown->photos) e->seems_read_only();
                ASSERT_TRUE(pump_until([] { return kiv::write_access_looks_pending() == 0; }));
                for (const kiv::stack_item_desc* e : shown->photos) ASSERT_EQ(e->read_only, 1) << e->name;
            }
            release.reset();
            ASSERT_TRUE(a.writes.settle(std::chrono::seconds(120)));
            ASSERT_TRUE(pump_until([&] { return !a.writes.busy() && a.folder_notices_settled(); }));
            if (!shown) return;
            for (kiv::stack_item_desc* e : shown->photos) {
                ASSERT_TRUE(fs::exists(e->local_path())) << e->name;
                e->seems_read_only();
            }
            ASSERT_TRUE(pump_until([] { return kiv::write_access_looks_pending() == 0; }));
            for (kiv::stack_item_desc* e : shown->photos) {
                EXPECT_EQ(e->read_only, 0) << e->name << " still shown read-only";
                EXPECT_EQ(e->rating, 3) << e->name << " shown without its rating";
            }
        };
        held_step("undo", [&] { a.undo(); }, move ? source : nullptr);
        if (HasFatalFailure()) return;
        held_step("redo", [&] { a.redo(); }, target);
        if (HasFatalFailure()) return;
    }
}

}  // namespace

namespace {

using namespace photo_test;

TEST_F(stack_commands, the_new_smart_stack_and_search_dialogs) {
    auto& a = start();
    const std::string pa = photo("a.jpg"), pb = photo("b.jpg");
    index_files({{pa, 4, 0, 1}, {pb, 1, 0, 2}});
    {
        kiv::db_search index;
        ASSERT_TRUE(index.open(kiv::search_index_path));
        index.add_keywords(index.find_url_id(pb), {"harbour"});
        index.close();
    }
    // New Smart Stack, outside the search box: the dialog; its OK saves the query.
    choose(65);
    kiv::new_smart_stack_view* smart = a.new_smart_stack_dialog();
    ASSERT_NE(smart, nullptr);
    EXPECT_TRUE(smart->visible.value);
    smart->query_field.set_text("@rating=4");
    smart->on_ok();
    ASSERT_EQ(a.catalog.stacks.size(), 2u);
    EXPECT_EQ(a.catalog.stacks[0]->kind, kiv::kind_smart);
    EXPECT_EQ(a.catalog.stacks[0]->photos.size(), 1u);
    EXPECT_EQ(a.history().undo_name(), "Add Smart Stack");
    // Advanced Search: its built query makes the search results.
    choose(151);
    kiv::search_view* search = a.search_dialog();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->visible.value);
    search->words_check.checked.set(true);
    search->all_words.set_text("harbour");
    search->on_ok();
    ASSERT_NE(a.catalog.find_search_stack(), nullptr);
    EXPECT_EQ(a.catalog.find_search_stack()->photos.size(), 1u);
    EXPECT_EQ(a.catalog.find_search_stack()->photos[0]->local_path(), pb);
}

}  // namespace
