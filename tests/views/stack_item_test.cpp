// The stack item on real folders and photo files made here: the look of every kind of stack,
// unavailable folders and card stacks, covers fitted and framed, cover browsing, the busy bar,
// selection and renaming with undo.
#include "catalog/catalog.h"
#include "catalog/dropbox.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/progress_bar.h"
#include "views/stack_item.h"
#include "views_fixture.h"

#include <filesystem>

using namespace views_test;
using stack_test::photo_folder;

namespace {

// The fill that add_pngs gives its photos, so a cover's middle pixel can be checked against it
// once the photo has been scaled and composed.
constexpr colour red{220, 30, 30, 255};
constexpr colour blue{30, 30, 220, 255};

// Each test works on stacks that `cat` owns and on items that `items` owns. An item merely points
// at its stack, so a stack has to outlive the item showing it.
class stack_item_test : public views_test_base {
protected:
    // The items were created under the root layer of `v`, so they are torn down and freed before
    // the base fixture takes its own things down.
    void TearDown() override {
        for (auto& i : items) i->teardown();
        items.clear();
        views_test_base::TearDown();
    }
    // A folder stack of the catalog over a real folder, with `photos` PNG files in it.
    kiv::stack_desc* folder_stack(const std::string& name, int photos, bool recursive = false) {
        // The photos join the stack before the stack joins the catalog, so whoever follows the
        // catalog meets a filled stack. With `photos` at 0 the folder still exists but is empty,
        // which makes an available stack without a cover.
        const std::string folder = dir.folder(name);
        auto* s = cat.new_stack(name);
        s->path = folder;
        s->recursive = recursive;
        add_pngs(s, folder, photos, 60, 40);
        cat.add_stack(s);
        return s;
    }
    // Names go on from the photos the stack already has: with 2 photos in it and n = 3 the files
    // are p2.png, p3.png and p4.png. Two stacks filled over one folder would both start at p0.png
    // and overwrite each other's files, so tests give each stack a folder of its own.
    void add_pngs(kiv::stack_desc* s, const std::string& folder, int n, int w, int h) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            const std::string p = folder + "/p" + std::to_string(s->photos.size() + paths.size()) + ".png";
            write_png(p, w, h, [](int, int) { return red; });
            paths.push_back(p);
        }
        s->add_photos(stack_test::file_options(paths), true);
    }
    // Builds an item as the panel would hold it. The stack, the catalog and the switches are set
    // before create(), and update_look() then fills in icon, name, count and cover. The reference
    // stays good when `items` grows, because the vector moves the unique_ptr and not the item.
    kiv::stack_item& item_for(kiv::stack_desc* s, bool scrollbar = false, bool wheel = false, int x = 0) {
        auto item = std::make_unique<kiv::stack_item>();
        item->stack = s;
        item->catalog = &cat;
        item->accepts_drops.value = true;
        item->interactive.value = true;
        item->show_scrollbar.value = scrollbar;
        item->show_wheel.value = wheel;
        // Items are 148 wide, so callers that want several side by side step `x` by 150, which
        // leaves a gap of 2.
        item->create(v.root_layer(), x, 0, 148, 148, s->name, true, prefix);
        item->update_look();
        items.push_back(std::move(item));
        return *items.back();
    }

    // Members are destroyed from the last to the first: the items go before the catalog whose
    // stacks they point at, and the folder with the photo files goes last.
    photo_folder dir;
    kiv::catalog cat;
    // This fixture hands it neither to the catalog nor to an item, yet the renaming test reads the
    // items' commands from it.
    kiv::undo_redo_history history;
    std::vector<std::unique_ptr<kiv::stack_item>> items;
};

// One row for each look. `make` runs inside the loop, right before the item is built, so a stack
// enters the catalog just when its row is checked and a failure is traced to that row.
TEST_F(stack_item_test, every_kind_has_its_icon_tooltip_and_background) {
    struct row {
        const char* what;
        std::function<kiv::stack_desc*()> make;
        std::string tooltip, icon, skin, count;
        int icon_w, icon_h;
    };
    // The card row needs a folder that really exists, or it would turn into the unavailable look.
    // Its stack gets no kind, so the card icon and the CF-CARD tooltip have to come from the DCIM
    // naming.
    const std::string plain = dir.folder("plain"), nested = dir.folder("nested"), card = dir.folder("card/DCIM");
    std::vector<row> rows = {
        {"folder", [&] { return folder_stack("plain2", 2); }, "Folder: " + dir.path("plain2"), "/layer/folder_12px.png",
         "", "2", 14, 11},
        {"recursive", [&] { return folder_stack("deep", 1, true); }, "Folder and Sub Folder: " + dir.path("deep"),
         "/layer/folder_r_12px.png", "", "1", 14, 11},
        {"unavailable",
         [&] {
             // This path is never created on disk. The count is then expected as "?" and not "0",
             // since the number of photos in a folder that can't be reached is unknown.
             auto* s = cat.new_stack("gone");
             s->path = dir.path("gone");
             cat.add_stack(s);
             return s;
         },
         "Folder Unavailable: " + dir.path("gone"), "/layer/folder_12px.png", "/unavailable_stack", "?", 14, 11},
        {"card folder",
         [&] {
             auto* s = cat.new_stack("DCIM");
             s->path = card;
             cat.add_stack(s);
             return s;
         },
         "CF-CARD: " + card, "/layer/cfcard_12px.png", "", "0", 14, 11},
        {"album",
         [&] {
             // An album's path is a key and names no folder. The row expects the plain album look
             // with count "0", so a missing folder must not make an album unavailable.
             auto* s = cat.new_stack("album");
             s->kind = kiv::kind_album;
             s->path = "1700000000";
             cat.add_stack(s);
             return s;
         },
         "List of Photos", "/layer/list_12px.png", "", "0", 11, 11},
        {"smart",
         [&] {
             // No path is set: the tooltip shows the query instead, and the stack counts as
             // available without a folder.
             auto* s = cat.new_stack("smart");
             s->kind = kiv::kind_smart;
             s->query = "rating>3";
             cat.add_stack(s);
             return s;
         },
         "Smart Find Results: rating>3", "/layer/gear_12px.png", "", "0", 10, 12},
        {"search",
         [&] {
             auto* s = cat.new_stack("found");
             s->kind = kiv::kind_search_results;
             s->query = "red";
             cat.add_stack(s);
             return s;
         },
         "Find Results: red", "/layer/loupe_12px.png", "", "0", 7, 12},
        {"reject", [&] { return &cat.reject_stack; }, "Reject: List of Photos", "", "/reject_stack", "0", 15, 15},
    };
    (void)plain;
    (void)nested;
    // Eight items in one row, starting at 0, 150, 300 and so on up to 1050, so none overlaps its
    // neighbour.
    int x = 0;
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        kiv::stack_item& item = item_for(r.make(), false, false, x);
        x += 150;
        EXPECT_EQ(item.tooltip_text, r.tooltip);
        EXPECT_EQ(item.icon_path(), r.icon);
        EXPECT_EQ(item.skin_path(), r.skin);
        EXPECT_EQ(item.count_label.name.value, r.count);
        EXPECT_EQ(item.kind_icon.frame.width, r.icon_w);
        EXPECT_EQ(item.kind_icon.frame.height, r.icon_h);
        // The name sits right of the icon and left of the counter.
        EXPECT_EQ(item.name_label.frame.x, item.kind_icon.frame.x + item.kind_icon.frame.width + 1);
        // The label may touch the counter's background but not run under it. With the check above
        // this holds for each icon width in the table, from 7 to 15.
        EXPECT_LE(item.name_label.frame.x + item.name_label.frame.width, item.counter_background.frame.x);
    }
}

// The cloud folder's place is read from a settings file below HOME, so the test points HOME at a
// folder of its own and puts the old value back at the end. Both changes are followed by
// forget_dropbox_lookup(), since an answer found under the other HOME would be the wrong one.
TEST_F(stack_item_test, folders_in_the_cloud_folder_and_beside_it_show_the_cloud) {
    // The cloud client's settings under a home folder of the test.
    const char* saved_home = std::getenv("HOME");
    // Copied into a string because the pointer getenv() returned may no longer be good once
    // setenv() has changed the variable.
    const std::string saved = saved_home ? saved_home : "";
    const std::string home = dir.folder("home");
    const std::string cloud = dir.folder("Dropbox");
    // The path is pasted into the JSON unescaped, which works as long as the test folder's path
    // has no quote or backslash in it.
    dir.file("home/.dropbox/info.json", "{\"personal\": {\"path\": \"" + cloud + "\"}}");
    ::setenv("HOME", home.c_str(), 1);
    // Has to come after HOME is set: the next lookup then reads the settings written above.
    kiv::forget_dropbox_lookup();
    // Dropbox2 lies beside the cloud folder, but its path begins with the cloud folder's path, and
    // it is expected to count as cloud. Drop is shorter than that path and is not.
    struct row {
        std::string folder;
        bool cloud;
    } rows[] = {{"Dropbox/trip", true}, {"Dropbox", true}, {"Dropbox2", true}, {"Drop", false}};
    int x = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        auto* s = cat.new_stack(r.folder);
        // The folder must exist, otherwise the item would show the unavailable tooltip instead of
        // either of the two expected here.
        s->path = dir.folder(r.folder);
        cat.add_stack(s);
        kiv::stack_item& item = item_for(s, false, false, x);
        x += 150;
        EXPECT_EQ(item.cloud_folder(), r.cloud);
        EXPECT_EQ(item.icon_path(), r.cloud ? "/layer/dropbox_folder_12px.png" : "/layer/folder_12px.png");
        EXPECT_EQ(item.tooltip_text, (r.cloud ? "Dropbox Folder: " : "Folder: ") + s->path);
    }
    ::setenv("HOME", saved.c_str(), 1);
    // Tests that run later must not get the answer that belongs to this test's home folder.
    kiv::forget_dropbox_lookup();
}

// The folder is renamed and not deleted, so the same photo file can come back. The item is asked
// to look again by an explicit update_look() after each rename; the test doesn't rely on the disk
// being watched.
TEST_F(stack_item_test, a_deleted_folder_shows_unavailable_until_it_comes_back) {
    kiv::stack_desc* s = folder_stack("comes_and_goes", 1);
    kiv::stack_item& item = item_for(s);
    EXPECT_TRUE(item.available());
    EXPECT_GT(item.cover_rect().width, 0);
    const std::string saved = dir.path("saved");
    // `saved` lies in the same test folder, so the rename is a plain move within one file system
    // and the photo keeps its content.
    std::filesystem::rename(s->path, saved);
    item.update_look();
    EXPECT_FALSE(item.available());
    EXPECT_EQ(item.skin_path(), "/unavailable_stack");
    // The stack still holds its one entry at this point; the counter hides the number because the
    // folder is out of reach.
    EXPECT_EQ(item.count_label.name.value, "?");
    std::filesystem::rename(saved, s->path);
    item.update_look();
    EXPECT_TRUE(item.available());
    EXPECT_EQ(item.skin_path(), "");
    // Nothing was added again: the count comes from the entry the stack kept all along.
    EXPECT_EQ(item.count_label.name.value, "1");
}

// A card stack is an album whose path is a card key. Without photos it shows the card's picture as
// its skin; with photos it shows a cover like any other album.
TEST_F(stack_item_test, card_stacks_have_keys_of_their_own_and_the_empty_one_shows_the_card) {
    auto make = [&](const std::string& key, int photos) {
        auto* s = cat.new_stack("card");
        s->kind = kiv::kind_album;
        s->path = key;
        // With 0 photos no files are made and the stack enters the catalog empty, which is the
        // case that should show the card.
        if (photos) add_pngs(s, dir.folder("cardphotos"), photos, 30, 20);
        cat.add_stack(s);
        return s;
    };
    kiv::stack_item& empty = item_for(make("CFCARD-DCIM-1", 0));
    kiv::stack_item& full = item_for(make("CFCARD-DCIM-2", 2), false, false, 150);
    EXPECT_TRUE(kiv::is_card_stack_key("CFCARD-DCIM-1"));
    // One letter short of the DCIM in a real key, so a key has to carry that whole word to count.
    EXPECT_FALSE(kiv::is_card_stack_key("CFCARD-DCI"));
    EXPECT_EQ(empty.skin_path(), "/cfcard_stack");
    // A width of 0 is how an item says it has no cover.
    EXPECT_EQ(empty.cover_rect().width, 0);
    EXPECT_EQ(full.skin_path(), "");
    EXPECT_GT(full.cover_rect().width, 0);
}

TEST_F(stack_item_test, a_long_name_is_shortened_to_the_label) {
    kiv::stack_desc* s = folder_stack("a_very_long_folder_name_that_will_never_fit_the_label", 0);
    kiv::stack_item& item = item_for(s);
    const std::string shown = item.name_label.name.value;
    // Shortening concerns the label alone: the stack keeps its full name, and the lengths of the
    // two are compared.
    EXPECT_LT(shown.size(), s->name.size());
    // Needs at least three characters in the label. With fewer, size() - 3 would wrap round to a
    // huge position and substr() would throw.
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

// A 400x100 and a 100x400 photo, so that one is limited by the box's width and the other by its
// height. Position is read from cover_rect(), and pixels from the picture composed for the cover
// layer.
TEST_F(stack_item_test, covers_are_fitted_bottom_aligned_and_framed) {
    struct row {
        const char* what;
        int w, h;
    };
    for (const row& r : {row{"panorama", 400, 100}, row{"tall", 100, 400}}) {
        SCOPED_TRACE(r.what);
        auto* s = cat.new_stack(r.what);
        s->kind = kiv::kind_album;
        add_pngs(s, dir.folder(r.what), 1, r.w, r.h);
        cat.add_stack(s);
        kiv::stack_item& item = item_for(s);
        const int cover_w = item.cover_layer.frame.width, cover_h = item.cover_layer.frame.height;
        // The box for the photo is 18 smaller than the cover layer both ways. A 400x100 photo
        // takes the box's full width and about a quarter of that as height; a 100x400 one does the
        // reverse.
        const int box_w = cover_w - 18, box_h = cover_h - 18;
        const rect c = item.cover_rect();
        if (r.w > r.h) {
            EXPECT_EQ(c.width, box_w);
            EXPECT_EQ(c.y + c.height, box_h);  // bottom-aligned
        } else {
            EXPECT_EQ(c.height, box_h);
            EXPECT_EQ(c.x, (cover_w - c.width) / 2);  // centred
        }
        // The cover layer's skin: white frame on the rectangle's edge, the photo inside it.
        ASSERT_TRUE(item.cover_layer.skin_parts && item.cover_layer.skin_parts->center);
        // Its pixels are addressed in the coordinates of cover_rect(), so (c.x, middle height) is
        // the left edge of the cover and the rectangle's centre is the middle of the photo.
        layer& composed = *item.cover_layer.skin_parts->center;
        ASSERT_TRUE(composed.pixels);
        // The translucent outline lies over the frame's white: white, whatever its alpha.
        const colour edge = px(composed, c.x, c.y + c.height / 2);
        // A channel goes up to 255, so the sum reaches 765 just when all three are full: one
        // comparison proves white. The alpha check after it rules out a pixel that is white but
        // fully transparent and so not visible.
        EXPECT_EQ(edge.r + edge.g + edge.b, 3 * 255);
        EXPECT_GT(edge.a, 0);
        EXPECT_TRUE(near(px(composed, c.x + c.width / 2, c.y + c.height / 2), red));
        if (r.w > r.h) {
            // The print's upper edges above a bottom-aligned panorama.
            EXPECT_TRUE(near(px(composed, c.x + c.width / 2, c.y - 6), colour{255, 255, 255, 255}));
            // Two rows apart the picture changes from white to dark: 6 above the panorama is the
            // white of a print, 4 above is its dark edge. The tall photo fills the box's height,
            // so this is checked for the wide one alone.
            EXPECT_TRUE(near(px(composed, c.x + c.width / 2, c.y - 4), colour{64, 64, 64, 255}));
        }
    }
}

// One item over three photos is browsed by keys, wheel and scrollbar in turn. The steps build on
// each other: each expected index follows from the one before, so a step can't be moved or dropped
// by itself.
TEST_F(stack_item_test, browsing_wraps_and_survives_photos_leaving) {
    auto* s = cat.new_stack("three");
    s->kind = kiv::kind_album;
    add_pngs(s, dir.folder("three"), 3, 20, 20);
    cat.add_stack(s);
    kiv::stack_item& item = item_for(s, true);
    item.keyboard_browsing.set(true);
    // The code is stored before key_down fires, because listeners read it from the keyboard while
    // they handle the event. Here 30 goes to the next cover and 28 to the previous one.
    auto key = [](int code) {
        kiv::keyboard().key_code = static_cast<std::uint16_t>(code);
        kiv::keyboard().key_down.fire();
    };
    // Starts on the last of three photos, so the first key has to wrap from 2 to 0 and the second
    // back from 0 to 2.
    item.cover_index.set(2);
    key(30);
    EXPECT_EQ(item.cover_index.value, 0);
    key(28);
    EXPECT_EQ(item.cover_index.value, 2);
    EXPECT_EQ(item.cover_photo(), s->photos[2]);
    EXPECT_EQ(int(item.bar().value.value), 2);

    // The results fit index plus delta, wrapped over three photos: 2 + 2 = 4 gives 1, then 1 - 3 =
    // -2 gives 1 again. A negative sum must be brought back into 0 to 2 as well.
    item.wheel().delta.set(2);
    item.on_wheel();
    EXPECT_EQ(item.cover_index.value, 1);
    item.wheel().delta.set(-3);
    item.on_wheel();
    EXPECT_EQ(item.cover_index.value, 1);

    // The scrollbar clamps where keys and wheel wrap: 7 ends on the last photo, 2, while wrapping
    // would have given 1.
    item.bar().value.set(7);
    item.on_scrollbar();
    EXPECT_EQ(item.cover_index.value, 2);

    // The cover photo leaves, then every photo: the index follows and nothing reads past the end.
    s->remove_photos({s->photos[2]->file});
    // The index was 2 and two photos are left, so it drops to the new last one.
    EXPECT_EQ(item.cover_index.value, 1);
    EXPECT_EQ(item.cover_photo(), s->photos[1]);
    s->clear_photos();
    item.update_look();
    EXPECT_EQ(item.cover_index.value, 0);
    EXPECT_EQ(item.cover_photo(), nullptr);
    item.bar().value.set(0);
    item.on_scrollbar();
    EXPECT_EQ(item.cover_index.value, 0);
    // With no photos there is no count to wrap by; both keys have to leave the index at 0.
    key(28);
    key(30);
    EXPECT_EQ(item.cover_index.value, 0);
    // Browsing is switched off while the item is alive, as the keyboard is shared and not the
    // item's own.
    item.keyboard_browsing.set(false);
    item.cover_index.set(0);
}

// Counts the covers kept and not the decoding itself. It builds its item by hand because
// cache_covers is set before create() and item_for has no switch for it.
TEST_F(stack_item_test, kept_covers_are_decoded_once) {
    auto* s = cat.new_stack("cached");
    s->kind = kiv::kind_album;
    add_pngs(s, dir.folder("cached"), 2, 20, 20);
    cat.add_stack(s);
    auto item = std::make_unique<kiv::stack_item>();
    item->stack = s;
    item->catalog = &cat;
    item->cache_covers.value = true;
    item->show_wheel.value = true;
    item->create(v.root_layer(), 0, 0, 148, 148, "c", true, prefix);
    item->update_look();
    // A second look at the same photo must find the kept cover: the count stays at 1.
    item->update_look();
    EXPECT_EQ(item->cover_cache.count(), 1u);
    // Going to the second photo adds one cover; coming back to the first finds the one already
    // kept, so the total is 2 and not 3.
    item->next_cover();
    item->previous_cover();
    EXPECT_EQ(item->cover_cache.count(), 2u);
    // Until here the local pointer owns the item; handing it over lets TearDown take it down with
    // the others.
    items.push_back(std::move(item));
}

// The progress bar belongs to the stack. The item takes it in as a child while the stack is busy
// and lets it go afterwards, so its parent tells which state the item is in.
TEST_F(stack_item_test, a_busy_stack_shows_its_bar_and_is_not_made_current) {
    kiv::stack_desc* s = folder_stack("busy", 1);
    kiv::stack_item& item = item_for(s);
    s->busy.set(true);
    ASSERT_EQ(s->progress->parent, &item);
    EXPECT_FALSE(item.interactive.value);
    EXPECT_EQ(s->progress->frame.y, item.name_label.frame.y - 13);
    // Called directly, past the interactive flag that would have kept a click out, so the refusal
    // has to come from on_selected() itself.
    item.on_selected();
    EXPECT_EQ(cat.current_stack, nullptr);
    s->busy.set(false);
    EXPECT_EQ(s->progress->parent, nullptr);
    EXPECT_TRUE(item.interactive.value);
    // A click selects the item and makes its stack current.
    click_at(70, 40);
    EXPECT_EQ(cat.current_stack, s);
}

// The name is long enough for the label to shorten it, so the edit field opens with a text that
// differs from the stack's name. The history shows which edits counted as a rename.
TEST_F(stack_item_test, renaming_by_the_edit_field_is_undoable_and_refused_where_it_must_be) {
    kiv::stack_desc* s = folder_stack("a_rather_long_name_for_this_label_ok", 0);
    kiv::stack_item& item = item_for(s);
    const std::string long_name = s->name;
    // Unchanged text: the full name stays although the field held the shortened one.
    ASSERT_TRUE(item.begin_rename());
    auto* edit = backend.last_edit;
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->bounds().width, item.name_label.window_rect().width);
    EXPECT_EQ(edit->text(), item.name_label.name.value);
    // 13 is the Enter key. The field still holds the shortened text, and taking that as a new name
    // would cut the stack's real name.
    EXPECT_TRUE(edit->key(13));
    EXPECT_EQ(s->name, long_name);
    EXPECT_EQ(history.count(), 0);

    ASSERT_TRUE(item.begin_rename());
    // Each begin_rename() opens a new field, so the pointer is fetched again; the one from before
    // belongs to an edit that has ended.
    edit = backend.last_edit;
    edit->set_text("holiday");
    edit->key(13);
    EXPECT_EQ(s->name, "holiday");
    EXPECT_EQ(item.name_label.name.value, "holiday");
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.undo_name(), "Rename Stack");
    stack_test::undo(history);
    EXPECT_EQ(s->name, long_name);
    stack_test::redo(history);
    EXPECT_EQ(s->name, "holiday");

    // Three refusals: search results, the reject stack, and a folder that could be renamed but is
    // busy. The busy flag is cleared afterwards so that the last edit can open.
    auto* found = cat.new_stack("found");
    found->kind = kiv::kind_search_results;
    cat.add_stack(found);
    kiv::stack_item& search = item_for(found, false, false, 150);
    kiv::stack_item& reject = item_for(&cat.reject_stack, false, false, 300);
    EXPECT_FALSE(search.begin_rename());
    EXPECT_FALSE(reject.begin_rename());
    s->busy.set(true);
    EXPECT_FALSE(item.begin_rename());
    s->busy.set(false);

    // An edit still open when the item goes touches nothing.
    ASSERT_TRUE(item.begin_rename());
    edit = backend.last_edit;
    edit->set_text("late");
    // The typed text is dropped, not committed. The item stays in `items`, so TearDown calls
    // teardown() on it a second time, and that must do no harm.
    item.teardown();
    EXPECT_EQ(s->name, "holiday");
}

}  // namespace
