// The stacks panel over a real catalog and real files: the help bubble, items following the
// catalog, selection, the loupe's photo, card ejection on scripted notices, and drops over the
// effect table with undo and redo, taken names, failing transfers and a card ejected while the
// question is open.
#include "catalog/catalog.h"
#include "catalog/db_search.h"
#include "catalog/history.h"
#include "catalog/index_updates.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/volume_browser.h"
#include "tests/catalog/stack_fixture.h"
#include "views/stacks_panel.h"
#include "views_fixture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace views_test;
using stack_test::photo_folder;

namespace {

// The panel works on a real catalog and real files, while the two dialogs it would open are
// replaced by functions that record their text in `messages` and `questions` and answer from
// `answer` and `answer_all`. A test sets those before it drops.
class stacks_panel_test : public views_test_base {
protected:
    // The index file lies in the test's own folder, and indexed() later opens this same path to
    // see what the panel's drops did to it.
    void SetUp() override {
        views_test_base::SetUp();
        index_path = dir.path("index.idx");
        index = std::make_unique<stack_test::index_at>(index_path);
    }
    // The panel goes first, while the catalog, the volumes and the index it works with still
    // exist.
    void TearDown() override {
        panel.teardown();
        index.reset();
        // The mouse is shared between tests. drop() clears Ctrl itself, but not when its assertion
        // makes it return early, and a Ctrl left behind would turn the next test's moves into
        // copies.
        kiv::mouse().ctrl = 0;
        views_test_base::TearDown();
    }
    // Called by each test and not by SetUp, because a test may want stacks in the catalog before
    // the panel first looks at it. The catalog, the volumes and both callbacks are in place before
    // create() runs.
    void open_panel() {
        panel.catalog = &cat;
        panel.volumes = &volumes;
        panel.show_message = [this](const std::string&, const std::string& text, const std::string&) {
            messages.push_back(text);
        };
        // The order matters: the question is recorded, then `during_question` runs as if something
        // happened with the dialog open, and the answer is read last.
        panel.choose_on_conflict = [this](const std::string& text, bool& all) {
            questions.push_back(text);
            if (during_question) during_question();
            all = answer_all;
            return answer;
        };
        panel.create(v.root_layer(), 0, 0, 900, 300, "", true, prefix);
        // Marks the drag as coming from the thumbnails. With another source a drop does nothing,
        // which drops_that_do_nothing relies on.
        v.drag_kind = kiv::thumbnail_drag_source;
    }
    // A folder stack over `folder` (made), holding the files named, each with the companions
    // given ("a.jpg:THM,xmp").
    kiv::stack_desc* folder_stack(const std::string& folder, const std::vector<std::string>& files) {
        // For "a.jpg:THM,xmp" this writes a.jpg, a.THM and a.xmp, each companion holding its own
        // extension as text. The stack gets one entry, a.jpg: companions are not listed, they have
        // to travel with their photo.
        dir.folder(folder);
        std::vector<std::string> paths;
        for (const std::string& f : files) {
            // Without a colon find() gives npos, and substr() then takes the whole text as the
            // name.
            const std::string name = f.substr(0, f.find(':'));
            paths.push_back(dir.jpeg(folder + "/" + name));
            if (f.find(':') != std::string::npos) {
                const std::string stem = name.substr(0, name.rfind('.'));
                for (const std::string& ext : kiv::split(f.substr(f.find(':') + 1), ","))
                    dir.file(folder + "/" + stem + "." + ext, ext);
            }
        }
        // The folder's relative path doubles as the stack's name, which is why a question about a
        // taken name quotes "d0" or the like. The companions are on disk before the photos are
        // added.
        auto* s = cat.new_stack(folder);
        s->path = dir.path(folder);
        s->add_photos(stack_test::file_options(paths), true);
        cat.add_stack(s);
        return s;
    }
    // Also makes smart and search stacks, through `kind`. With `from` given, the new stack lists
    // the same files as that stack, so two stacks then share the photos on disk.
    kiv::stack_desc* album(const std::string& name, kiv::stack_desc* from = nullptr, std::uint8_t kind = kiv::kind_album) {
        auto* s = cat.new_stack(name);
        s->kind = kind;
        s->path = name;
        s->loaded = true;  // its entries are the ones given, not a query's
        if (from) {
            kiv::open_option_list all;
            from->collect_all(all);
            s->add_photos(all, true);
        }
        cat.add_stack(s);
        return s;
    }
    // A drop takes the selected photos of the current stack, so this comes before drop() in tests
    // that expect something to move.
    void select_all(kiv::stack_desc* s) {
        for (auto* e : s->photos) e->selected = true;
    }
    // Calls drop_on() directly, without moving the mouse. The assertion on the item ends this
    // helper alone; the test that called it goes on.
    void drop(kiv::stack_desc* source, kiv::stack_desc* target, bool ctrl = false) {
        // Set as the views leave it: making a smart stack current would run its query again.
        cat.current_stack = source;
        // Ctrl is read from the shared mouse during the drop, so it is set just before and cleared
        // right after.
        kiv::mouse().ctrl = ctrl ? 1 : 0;
        kiv::stack_item* item = panel.item_of(target);
        ASSERT_TRUE(item);
        panel.drop_on(*item);
        kiv::mouse().ctrl = 0;
    }
    // Gives the indexed files as sorted plain paths, comparable with dir.path(). It waits for the
    // index to settle first, otherwise it could read the state from before the last drop. An index
    // that won't open gives an empty list.
    std::vector<std::string> indexed() {
        // The index follows the files on a thread of its own.
        EXPECT_TRUE(kiv::settle_index_updates(std::chrono::seconds(120)));
        kiv::db_search db;
        kiv::string_list urls;
        if (db.open(index_path)) db.list_all(urls);
        std::vector<std::string> names;
        for (auto& u : urls) names.push_back(kiv::url_to_path(u));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of the members is the reverse order of their destruction: the panel goes before
    // the volumes and the catalog it points at, and the folder goes last.
    photo_folder dir;
    kiv::catalog cat;
    kiv::undo_redo_history history;
    kiv::volume_browser volumes;
    kiv::stacks_view panel;
    std::string index_path;
    std::unique_ptr<stack_test::index_at> index;
    std::vector<std::string> messages, questions;
    kiv::conflict_answer answer = kiv::conflict_answer::skip;
    bool answer_all = false;
    // Empty unless a test sets it. It may capture locals by reference, as it runs within the drop
    // that the test itself makes.
    std::function<void()> during_question;
};

using strings = std::vector<std::string>;

// The bubble goes for good with the first stack: it stays hidden when that stack is removed again
// and the panel scrolled, although the panel then looks as it did at the start.
TEST_F(stacks_panel_test, the_help_bubble_shows_until_the_first_stack_is_added) {
    open_panel();
    ASSERT_EQ(panel.item_count(), 1);  // the reject stack
    EXPECT_TRUE(panel.help_bubble.visible.value);
    kiv::stack_desc* s = album("first");
    EXPECT_FALSE(panel.help_bubble.visible.value);
    cat.remove_stack(s);
    panel.on_content_wheel();
    EXPECT_FALSE(panel.help_bubble.visible.value);
}

// Follows one panel through adding, selecting, removing and clearing. The reject stack has an item
// throughout, so the counts are one more than the stacks the test added.
TEST_F(stacks_panel_test, items_follow_the_catalog_and_selection) {
    open_panel();
    kiv::stack_desc* a = album("a");
    kiv::stack_desc* b = album("b");
    ASSERT_EQ(panel.item_count(), 3);
    EXPECT_EQ(panel.item_at(0)->stack, b);  // added at the front
    EXPECT_EQ(panel.item_at(1)->stack, a);
    EXPECT_EQ(panel.item_at(2)->stack, &cat.reject_stack);

    // Selecting an item also makes its stack the catalog's current one, and it deselects the item
    // selected before.
    panel.select_stack(a);
    EXPECT_EQ(panel.selected_item(), panel.item_of(a));
    EXPECT_EQ(cat.current_stack, a);
    panel.select_stack(b);
    EXPECT_EQ(panel.selected_item(), panel.item_of(b));
    EXPECT_FALSE(panel.item_of(a)->selected.value);
    panel.select_stack(nullptr);
    EXPECT_EQ(panel.selected_item(), nullptr);

    cat.set_current_stack(nullptr);
    cat.remove_stack(a);
    ASSERT_EQ(panel.item_count(), 2);
    EXPECT_EQ(panel.item_of(a), nullptr);

    // The application clears the panel, then the catalog: no item reaches a deleted stack.
    panel.clear_items();
    // The one left is the reject item, which clear_items() keeps. Clearing the catalog afterwards
    // must not change the count again.
    EXPECT_EQ(panel.item_count(), 1);
    cat.clear_stacks();
    EXPECT_EQ(panel.item_count(), 1);
    // After both were cleared the panel still listens: a new stack gets its item.
    album("c");
    EXPECT_EQ(panel.item_count(), 2);
}

// photo_at() takes the point by reference and rewrites it: a window position goes in, and the
// matching position in the photo's own pixels comes out.
TEST_F(stacks_panel_test, the_loupe_point_maps_onto_the_cover_photo) {
    open_panel();
    kiv::stack_desc* s = folder_stack("loupe", {"a.jpg"});
    kiv::stack_item* item = panel.item_of(s);
    ASSERT_TRUE(item);
    const rect c = item->cover_rect();
    ASSERT_GT(c.width, 0);
    const rect cover = item->cover_layer.window_rect();
    // The middle of the cover in window coordinates: the cover layer's place, plus the cover's
    // place inside it, plus half the cover. It should come out as the middle of the photo.
    point at{cover.x + c.x + c.width / 2, cover.y + c.y + c.height / 2};
    int size = 512;
    kiv::stack_item_desc* photo = panel.photo_at(at, size);
    ASSERT_EQ(photo, s->photos[0]);
    // The square photo's size as the preview at the requested size reports it.
    ASSERT_GT(photo->width, 0);
    EXPECT_EQ(photo->width, photo->height);
    // One cover pixel stands for photo width / cover width photo pixels, so the result can be off
    // by that much, plus 1 for rounding. A photo 500 wide on a cover 100 wide would allow 6.
    EXPECT_NEAR(at.x, photo->width / 2, photo->width / c.width + 1);
    EXPECT_NEAR(at.y, photo->height / 2, photo->height / c.height + 1);
    // A photo of unknown size gives no point.
    photo->width = photo->height = -1;
    // A fresh point is needed, since `at` now holds photo coordinates.
    point again{cover.x + c.x + 1, cover.y + c.y + 1};
    EXPECT_EQ(panel.photo_at(again, size), nullptr);
    // Near the lower right corner of the 900x300 panel, where two items leave the space empty.
    point outside{890, 290};
    EXPECT_EQ(panel.photo_at(outside, size), nullptr);
}

// A large catalog's covers are decoded, its labels measured, and item buffers held, only for the
// stacks in sight: the rest wait until the panel is scrolled to them, and then show their photo,
// count and name like the first ones, as their stacks are by then.
TEST_F(stacks_panel_test, covers_are_drawn_for_the_stacks_in_sight) {
    // The 24 albums share one photo file, and they are in the catalog before the panel opens, so
    // the panel lays out the whole list at once.
    dir.folder("covers");
    const std::string photo = dir.jpeg("covers/a.jpg");
    // Far too long for a label. It goes to the first album made; later ones are added in front of
    // it, so it ends up just before the reject stack and out of sight.
    const std::string long_name(200, 'w');
    for (int i = 0; i < 24; ++i)
        album(i == 0 ? long_name : "album " + std::to_string(i))->add_photos(stack_test::file_options({photo}), true);
    open_panel();
    ASSERT_EQ(panel.item_count(), 25);
    // The panel shows what an item in sight drew: the list is composed after the layout.
    auto shows_its_cover = [&](kiv::stack_item* item) {
        // True when the panel's own picture shows the cover at the cover's middle. Both buffers
        // are checked before a pixel is read, as an item that was never drawn has none.
        if (!panel.content.has_buffer() || !item->cover_layer.has_buffer()) return false;
        const rect r = item->cover_rect();
        const rect cover = item->cover_layer.window_rect();
        // The same spot is needed in two systems: the cover layer is read in its own coordinates,
        // the content layer at the window position mapped back into it. A difference of 3 in a
        // channel is allowed.
        const point mid = panel.content.window_to_local(point{cover.x + r.x + r.width / 2, cover.y + r.y + r.height / 2});
        const std::uint8_t* p = panel.content.pixel(mid.x, mid.y);
        const std::uint8_t* q = item->cover_layer.pixel(r.x + r.width / 2, r.y + r.height / 2);
        return std::abs(p[0] - q[0]) <= 3 && std::abs(p[1] - q[1]) <= 3 && std::abs(p[2] - q[2]) <= 3;
    };
    int drawn = 0, waiting = 0;
    for (int i = 0; i < panel.item_count(); ++i) {
        kiv::stack_item* item = panel.item_at(i);
        // The one condition the rest hangs on: an item in sight has its buffer and is not waiting,
        // an item out of sight is waiting and has no buffer.
        const bool in_sight = item->is_within_parent();
        EXPECT_EQ(item->cover_waiting(), !in_sight) << i;
        EXPECT_EQ(item->has_buffer(), in_sight) << i;
        // An item out of sight was never drawn, so its cover took no buffer either.
        if (!in_sight) {
            EXPECT_FALSE(item->cover_layer.has_buffer()) << i;
        }
        // The reject stack has no photos in this test, so it has no cover to compare.
        if (in_sight && item->stack != &cat.reject_stack) {
            EXPECT_GT(item->cover_rect().width, 0) << i;
            EXPECT_TRUE(shows_its_cover(item)) << i;
            EXPECT_EQ(item->count_label.name.value, "1") << i;
            EXPECT_EQ(item->name_label.name.value, item->stack->name) << i;
            ++drawn;
        }
        waiting += item->cover_waiting() ? 1 : 0;
    }
    // Without these two counts the loop would also pass if all the items were in sight, or none
    // with a cover.
    EXPECT_GT(drawn, 0);
    ASSERT_GT(waiting, 0);

    // The last album grows while out of sight, then is scrolled to: it comes into sight with its
    // cover, its new count and its name shortened to the label's width.
    kiv::stack_item* last = panel.item_at(panel.item_count() - 2);
    // Of 25 items the last is the reject stack at 24, so the album with the long name is at 23.
    ASSERT_EQ(last->stack->name, long_name);
    ASSERT_TRUE(last->cover_waiting());
    dir.jpeg("covers/b.jpg");
    // The stack changes while its item is undrawn. The item must show the stack as it is when it
    // comes into sight, so a count of 1 later would mean it kept old data.
    last->stack->add_photos(stack_test::file_options({dir.path("covers/b.jpg")}), true);
    // Scrolls so that the item's top is at the top of the view. The test fires the change event
    // itself, as a user's drag of the bar would.
    panel.vertical_bar.set_value(float(last->frame.y));
    panel.vertical_bar.value_changed.fire();
    ASSERT_TRUE(last->is_within_parent());
    EXPECT_FALSE(last->cover_waiting());
    const rect r = last->cover_rect();
    ASSERT_GT(r.width, 0);
    // The panel shows the drawn cover, not what the item held before.
    EXPECT_TRUE(shows_its_cover(last));
    EXPECT_EQ(last->count_label.name.value, "2");
    const std::string& shown = last->name_label.name.value;
    EXPECT_FALSE(shown.empty());
    EXPECT_LT(shown.size(), long_name.size());
    // The label must still begin with the name's own letters; dots alone would pass the two checks
    // before it.
    EXPECT_EQ(shown.compare(0, 3, "www"), 0) << shown;
    EXPECT_LE(last->name_label.frame.x + last->name_label.frame.width, last->counter_background.frame.x);
}

// Three stacks, two of them below CARD and one below CARD2, whose path begins with the same text.
// A comparison by leading text alone would take the third one too.
TEST_F(stacks_panel_test, an_ejected_card_takes_its_stacks_and_leaves_the_sibling_mount) {
    open_panel();
    kiv::stack_desc* first = folder_stack("media/CARD/DCIM/100", {});
    kiv::stack_desc* second = folder_stack("media/CARD/DCIM/101", {});
    kiv::stack_desc* sibling = folder_stack("media/CARD2/DCIM", {});
    cat.set_current_stack(second);
    // A mount counts as lying on itself, and a slash at the end makes no difference.
    EXPECT_TRUE(kiv::stacks_view::stack_on_mount(dir.path("media/CARD"), dir.path("media/CARD/")));
    EXPECT_FALSE(kiv::stacks_view::stack_on_mount(dir.path("media/CARD2/DCIM"), dir.path("media/CARD")));
    std::string mount = dir.path("media/CARD");
    volumes.volume_removed.fire(mount);
    // One message for the ejection, although two stacks went with it.
    EXPECT_EQ(messages, strings{kiv::card_ejected_text});
    EXPECT_FALSE(cat.contains_stack(first));
    EXPECT_FALSE(cat.contains_stack(second));
    EXPECT_TRUE(cat.contains_stack(sibling));
    EXPECT_EQ(panel.item_count(), 2);
    // The current stack was one of those removed, so it is cleared and doesn't point at a deleted
    // stack.
    EXPECT_EQ(cat.current_stack, nullptr);
}

// The drop table: which stacks, which keys, what happens to files and entries; then undo and redo.
TEST_F(stacks_panel_test, drops_over_the_effect_table_are_undone_and_redone) {
    // Each row makes its own folders, drops two photos with three companions, and checks files,
    // entries, index and command after the drop, after undo and after redo.
    struct row {
        const char* what;
        // As the rows' names tell: 1 is a folder, 3 smart, 4 search, 5 an album and 255 the reject
        // stack. The code below singles out 1 and 255; other values go to album() as the kind.
        std::uint8_t source_kind, target_kind;
        bool ctrl;
        // Expected after the drop: files in the source and target folders, entries in both stacks.
        strings source_files, target_files;
        // Entries count photos, not files: the five files on disk are two entries, a.jpg and
        // b.JPG.
        std::size_t source_entries, target_entries;
        // An empty name stands for a drop that leaves no command behind.
        const char* command;
    };
    // Ctrl turns a move into a copy, but a drop on the reject stack stays a link with it. Smart
    // and search stacks copy without Ctrl, as their entries come from a query and are not taken
    // away.
    const row rows[] = {
        {"folder to folder: move", 1, 1, false, {}, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, 0, 2, "Move"},
        {"folder to folder: Ctrl copies", 1, 1, true, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"},
         {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, 2, 2, "Copy"},
        {"folder to album: link", 1, 5, false, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, {}, 2, 2, "Add Link"},
        {"folder to reject: link", 1, 255, true, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, {}, 2, 2, "Add Link"},
        {"album to folder: move", 5, 1, false, {}, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, 0, 2, "Move"},
        {"album to folder: Ctrl copies", 5, 1, true, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"},
         {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, 2, 2, "Copy"},
        {"album to album: entries move", 5, 5, false, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, {}, 0, 2, "Move"},
        {"album to album: Ctrl copies entries", 5, 5, true, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, {}, 2, 2,
         "Copy"},
        {"smart to folder: copy", 3, 1, false, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"},
         {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, 2, 2, "Copy"},
        {"search to album: entries copy", 4, 5, false, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, {}, 2, 2, "Copy"},
        {"smart to smart: nothing", 3, 3, false, {"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}, {}, 2, 0, ""},
    };
    open_panel();
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string src = "src" + std::to_string(n), dst = "dst" + std::to_string(n);
        ++n;
        // Made in each row, also when the source is a list: the files then lie in this folder and
        // the list refers to them.
        kiv::stack_desc* files = folder_stack(src, {"a.jpg:THM,xmp", "b.JPG:thm"});
        kiv::stack_desc* source = r.source_kind == 1 ? files : album(src + "list", files, r.source_kind);
        // Made even if the target is no folder stack, so that the check for an empty target folder
        // has a folder to look into.
        dir.folder(dst);
        kiv::stack_desc* target = r.target_kind == 1 ? folder_stack(dst, {})
                                  : r.target_kind == 255 ? &cat.reject_stack
                                                         : album(dst + "list", nullptr, r.target_kind);
        // The reject stack is the same one in each row, so it may not bring entries along from an
        // earlier one.
        target->clear_photos(true);
        select_all(source);
        drop(source, target, r.ctrl);
        EXPECT_EQ(dir.names(src), r.source_files);
        EXPECT_EQ(dir.names(dst), r.target_files);
        EXPECT_EQ(source->photos.size(), r.source_entries);
        EXPECT_EQ(target->photos.size(), r.target_entries);
        // Every earlier row was undone, so only this drop's command can be there.
        ASSERT_EQ(history.undo_name(), r.command);
        if (!*r.command) continue;
        auto has = [&](const std::string& path) {
            // Asks the index afresh each time; indexed() waits until the changes of the last drop,
            // undo or redo have reached it.
            const strings idx = indexed();
            return std::find(idx.begin(), idx.end(), path) != idx.end();
        };
        // Files moved, and not just entries: the target is a folder and nothing is left in the
        // source folder. The old path must then leave the index, and come back with undo.
        const bool moved_files = r.target_kind == 1 && r.source_files.empty();
        if (r.target_kind == 1) {
            EXPECT_TRUE(has(dir.path(dst + "/a.jpg")));
        }
        if (moved_files) {
            EXPECT_FALSE(has(dir.path(src + "/a.jpg")));
        }
        stack_test::undo(history);
        if (r.target_kind == 1) {
            EXPECT_FALSE(has(dir.path(dst + "/a.jpg")));
        }
        if (moved_files) {
            EXPECT_TRUE(has(dir.path(src + "/a.jpg")));
        }
        // Undo has to restore the start fully, companions included: five files and two entries
        // back in the source, nothing in the target.
        EXPECT_EQ(dir.names(src), (strings{"a.THM", "a.jpg", "a.xmp", "b.JPG", "b.thm"}));
        EXPECT_EQ(dir.names(dst), strings{});
        EXPECT_EQ(source->photos.size(), 2u);
        EXPECT_EQ(target->photos.size(), 0u);
        stack_test::redo(history);
        EXPECT_EQ(dir.names(src), r.source_files);
        EXPECT_EQ(dir.names(dst), r.target_files);
        EXPECT_EQ(source->photos.size(), r.source_entries);
        EXPECT_EQ(target->photos.size(), r.target_entries);
        // Leaves the history without a command to undo, which the check of the command's name in
        // the next row depends on.
        stack_test::undo(history);
        if (target == &cat.reject_stack) target->clear_photos(true);
    }
}

// Three drops that are refused: onto the source itself, onto a folder that no longer exists, and
// from a drag that didn't start in the thumbnails. None may leave a command, move a file or take
// an entry.
TEST_F(stacks_panel_test, drops_that_do_nothing) {
    open_panel();
    kiv::stack_desc* source = folder_stack("from", {"a.jpg"});
    kiv::stack_desc* gone = folder_stack("gone", {});
    // remove() takes a folder just when it is empty, which holds as this stack was made without
    // files.
    std::filesystem::remove(gone->path);
    select_all(source);
    drop(source, source);
    drop(source, gone);
    // The target made next is a good one, so the drag's source is the one reason left for refusing
    // the drop.
    v.drag_kind = "other_view";
    kiv::stack_desc* target = folder_stack("to", {});
    drop(source, target);
    EXPECT_EQ(history.count(), 0);
    EXPECT_EQ(dir.names("from"), strings{"a.jpg"});
    EXPECT_EQ(source->photos.size(), 1u);
}

// The files are already where they should go, so nothing is to be copied or moved on disk. Only
// the list's entries pass to the folder stack, with Ctrl as well as without.
TEST_F(stacks_panel_test, photos_already_in_the_target_folder_move_their_entries_only) {
    open_panel();
    kiv::stack_desc* files = folder_stack("here", {"a.jpg", "b.jpg"});
    kiv::stack_desc* list = album("list", files);
    // Drops the folder stack's entries but leaves the files, as the check of the folder's names
    // below shows. The list still refers to them.
    files->clear_photos(true);
    for (bool ctrl : {false, true}) {
        select_all(list);
        drop(list, files, ctrl);
        EXPECT_EQ(dir.names("here"), (strings{"a.jpg", "b.jpg"}));
        EXPECT_EQ(list->photos.size(), 0u);
        EXPECT_EQ(files->photos.size(), 2u);
        // Puts the entries back, so the pass with Ctrl starts from the same state.
        stack_test::undo(history);
        EXPECT_EQ(list->photos.size(), 2u);
        EXPECT_EQ(files->photos.size(), 0u);
    }
}

// Of three photos a and b meet taken names and c does not. The answers differ in how often they
// are asked and in how many photos move: skip moves c alone, replace moves all three, and cancel
// moves not even c.
TEST_F(stacks_panel_test, taken_names_are_skipped_replaced_or_cancel_the_drop) {
    struct row {
        const char* what;
        kiv::conflict_answer answer;
        bool all;
        // Two clashes give two questions; an answer for all gives one, and so does a cancel, which
        // ends the drop at a.
        std::size_t questions;
        std::string a_content, b_content;  // what the target holds afterwards
        std::size_t moved;                 // entries that left the source
    };
    const row rows[] = {
        {"skip each", kiv::conflict_answer::skip, false, 2, "old", "old", 1},
        {"skip all", kiv::conflict_answer::skip, true, 1, "old", "old", 1},
        {"replace each", kiv::conflict_answer::replace, false, 2, "new", "new", 3},
        {"replace all", kiv::conflict_answer::replace, true, 1, "new", "new", 3},
        {"cancel", kiv::conflict_answer::cancel, false, 1, "old", "old", 0},
    };
    open_panel();
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string src = "s" + std::to_string(n), dst = "d" + std::to_string(n);
        ++n;
        kiv::stack_desc* source = folder_stack(src, {"a.jpg", "b.jpg", "c.jpg"});
        // The companions carry the readable texts "new" and "old", so their content tells which
        // side won. They must follow the same answer as their photo.
        dir.file(src + "/a.xmp", "new");
        dir.file(src + "/b.xmp", "new");
        kiv::stack_desc* target = folder_stack(dst, {});
        // Written after the target stack was made: the names are taken on disk while the stack has
        // no entries for them, so a clash has to be found in the folder.
        dir.file(dst + "/a.jpg", "old");
        dir.file(dst + "/a.xmp", "old");
        dir.file(dst + "/b.jpg", "old");
        dir.file(dst + "/b.xmp", "old");
        select_all(source);
        // The list grows over the rows, so it is emptied before each drop.
        questions.clear();
        answer = r.answer;
        answer_all = r.all;
        drop(source, target);
        EXPECT_EQ(questions.size(), r.questions);
        if (!questions.empty()) {
            EXPECT_EQ(questions[0], "An image with the name \"a\" already exist in \"" + dst + "\".");
        }
        EXPECT_EQ(dir.content(dst + "/a.xmp"), r.a_content);
        EXPECT_EQ(dir.content(dst + "/b.xmp"), r.b_content);
        EXPECT_EQ(3 - source->photos.size(), r.moved);
        // A cancelled drop has nothing to undo. The rows before it end with a redo, so an undo
        // here would take back their drop instead.
        if (r.moved == 0) {
            EXPECT_EQ(dir.names(dst), (strings{"a.jpg", "a.xmp", "b.jpg", "b.xmp"}));
            continue;
        }
        // Undo brings the replaced files back from the trash.
        stack_test::undo(history);
        EXPECT_EQ(dir.content(dst + "/a.xmp"), "old");
        EXPECT_EQ(dir.content(dst + "/b.jpg"), "old");
        EXPECT_EQ(dir.content(src + "/a.xmp"), "new");
        EXPECT_EQ(source->photos.size(), 3u);
        stack_test::redo(history);
        EXPECT_EQ(dir.content(dst + "/a.xmp"), r.a_content);
    }
}

// Replacing must not destroy the file that was there. The target's file gets a text no photo has,
// so it can be told apart after the copy and again after undo.
TEST_F(stacks_panel_test, a_copy_answered_replace_sends_the_old_file_to_the_trash_first) {
    open_panel();
    kiv::stack_desc* source = folder_stack("cs", {"a.jpg"});
    kiv::stack_desc* target = folder_stack("cd", {});
    dir.file("cd/a.jpg", "only copy");
    select_all(source);
    answer = kiv::conflict_answer::replace;
    drop(source, target, true);
    EXPECT_NE(dir.content("cd/a.jpg"), "only copy");
    // Ctrl makes it a copy, so the source keeps its entry.
    EXPECT_EQ(source->photos.size(), 1u);
    stack_test::undo(history);
    EXPECT_EQ(dir.content("cd/a.jpg"), "only copy");
}

// One of two photos can't be moved. The drop goes on with the other, reports the failed one in a
// single message, and leaves its entry in the source so that nothing vanishes from the catalog.
TEST_F(stacks_panel_test, failing_transfers_are_reported_and_leave_their_entries) {
    open_panel();
    kiv::stack_desc* source = folder_stack("fs", {"a.jpg", "b.jpg"});
    kiv::stack_desc* target = folder_stack("fd", {});
    select_all(source);
    // Deleted between the drag and the drop.
    std::filesystem::remove(dir.path("fs/a.jpg"));
    drop(source, target);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(dir.path("fs/a.jpg")), std::string::npos);
    // With the reason, not only the name.
    EXPECT_NE(messages[0].find("does not exist"), std::string::npos) << messages[0];
    // The photo that did move must not be named in the message.
    EXPECT_EQ(messages[0].find("b.jpg"), std::string::npos);
    ASSERT_EQ(source->photos.size(), 1u);
    EXPECT_EQ(source->photos[0]->name, "a.jpg");
    EXPECT_EQ(target->photos.size(), 1u);
    EXPECT_EQ(dir.names("fd"), strings{"b.jpg"});
    stack_test::undo(history);
    // Undo brings back b.jpg alone, as a.jpg was deleted outside the panel. The source has two
    // entries again all the same, since the one for a.jpg never left.
    EXPECT_EQ(dir.names("fs"), strings{"b.jpg"});
    EXPECT_EQ(source->photos.size(), 2u);
}

// Root may write into a folder whatever its permission bits say, so the drop runs as an
// unprivileged user; otherwise it would succeed and the test would prove nothing.
TEST_F(stacks_panel_test, a_read_only_target_fails_for_an_unprivileged_user) {
    kiv::stack_desc* source = nullptr;
    kiv::stack_desc* target = nullptr;
    open_panel();
    source = folder_stack("ros", {"a.jpg"});
    target = folder_stack("rod", {});
    ::chmod(target->path.c_str(), 0555);
    select_all(source);
    // The outcome is gathered into one value and judged after the folder is writable again, so its
    // permissions are restored whether or not the drop behaved.
    const bool held = stack_test::as_unprivileged([&] {
        drop(source, target);
        return messages.size() == 1 && source->photos.size() == 1 && target->photos.empty() &&
               dir.names("ros") == strings{"a.jpg"};
    });
    ::chmod(target->path.c_str(), 0777);
    EXPECT_TRUE(held);
}

// The notice arrives in the middle of the drop, while the target stack is still in use. Removing
// the stack at once would leave the drop with a deleted stack, so the removal has to wait until
// the drop is done.
TEST_F(stacks_panel_test, a_card_ejected_while_the_question_is_open_is_handled_after_the_drop) {
    open_panel();
    kiv::stack_desc* source = folder_stack("cardsrc", {"a.jpg", "b.jpg"});
    kiv::stack_desc* target = folder_stack("card/DCIM", {});
    dir.file("card/DCIM/a.jpg", "old");
    select_all(source);
    answer = kiv::conflict_answer::skip;
    std::string mount = dir.path("card");
    // Runs when the question about a.jpg is asked. Just the notice is sent: the folder stays on
    // disk, so the result of the drop can still be checked.
    during_question = [&] { volumes.volume_removed.fire(mount); };
    drop(source, target);
    EXPECT_FALSE(cat.contains_stack(target));
    // The source and the reject stack are left.
    EXPECT_EQ(panel.item_count(), 2);
    EXPECT_EQ(messages, strings{kiv::card_ejected_text});
    // The drop was completed in spite of the notice: b.jpg moved, and the taken a.jpg was skipped
    // and stays as the source's one entry.
    EXPECT_EQ(dir.names("card/DCIM"), (strings{"a.jpg", "b.jpg"}));
    EXPECT_EQ(source->photos.size(), 1u);
}

}  // namespace
