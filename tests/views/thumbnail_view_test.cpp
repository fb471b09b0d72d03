// The thumbnail view's operations on a stack of real photos: marking, rating, labelling and
// flagging, rejecting and removing, every selection operation, photos added and removed (also
// after the stack deleted the entries), purging, item sizes, scrolling, the point lookup, the
// double-click and the drag.
#include "tests/catalog/stack_fixture.h"
#include "catalog/command.h"
#include "thumbnails_fixture.h"
#include "views/loupe_limits.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

using namespace views_test;

namespace {

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string rating_on_file(const std::string& line) {
    return line.substr(0, line.find('|'));
}

// Each item's layer selection matches its entry's.
::testing::AssertionResult items_follow(kiv::thumbnail_view& view) {
    for (thumbnail_item* item : view.items())
        if (item->selected.value != item->photo->selected)
            return ::testing::AssertionFailure() << item->name.value << " layer " << item->selected.value;
    return ::testing::AssertionSuccess();
}

// How often each item of a view composed itself (each composition fires the item's `drawn`).
// It must go before the view's items do.
class draw_counter {
public:
    explicit draw_counter(kiv::thumbnail_view& view) : view_(view), items_(view.items()) {
        for (thumbnail_item* item : items_) item->drawn.add(kiv::funct<counter>(&counts_[item], &counter::hit));
    }
    ~draw_counter() {
        for (thumbnail_item* item : items_) item->drawn.remove(kiv::funct<counter>(&counts_[item], &counter::hit));
    }
    void reset() {
        for (auto& [item, c] : counts_) c.n = 0;
    }
    int of(thumbnail_item* item) { return counts_[item].n; }
    int total() {
        int n = 0;
        for (auto& [item, c] : counts_) n += c.n;
        return n;
    }
    // The items other than `changed` that composed, leaving out those on screen and selected,
    // whose tint a drawing of the content brings up to date after a change of the selection.
    std::string others(thumbnail_item* changed) {
        std::string out;
        for (auto& [item, c] : counts_)
            if (c.n > 0 && item != changed && !(view_.is_visible_item(item) && item->selected.value))
                out += item->name.value + " ";
        return out;
    }

private:
    kiv::thumbnail_view& view_;
    std::vector<thumbnail_item*> items_;
    std::map<thumbnail_item*, counter> counts_;
};

class thumbnail_view_test : public thumbnails_test {
protected:
    void count_events() {
        grid.selection_changed.add(kiv::funct<counter>(&selections, &counter::hit));
        grid.rating_request.add(kiv::funct<counter>(&ratings, &counter::hit));
        grid.label_request.add(kiv::funct<counter>(&labels, &counter::hit));
        grid.flag_request.add(kiv::funct<counter>(&flags, &counter::hit));
        grid.mark_request.add(kiv::funct<counter>(&marks, &counter::hit));
        grid.reject_request.add(kiv::funct<counter>(&rejects, &counter::hit));
        grid.remove_request.add(kiv::funct<counter>(&removes, &counter::hit));
    }
    counter selections, ratings, labels, flags, marks, rejects, removes;
};

TEST_F(thumbnail_view_test, marking_rating_labelling_and_flagging_the_selection) {
    // Writable 5, writable 3, writable rejected, read-only 2, and an unselected photo.
    const auto paths = add_photos(5);
    const std::int8_t ratings_at_start[] = {5, 3, -1, 2, 1};
    for (int i = 0; i < 5; ++i) {
        stack->photos[i]->rating = ratings_at_start[i];
        stack->photos[i]->label = 1;
        stack->photos[i]->flag = -1;
        stack->photos[i]->selected = i < 4;
    }
    stack->photos[3]->read_only = 1;
    const std::string locked_bytes = bytes_of(paths[3]), unselected_bytes = bytes_of(paths[4]);
    make_grid(1024, 300);
    count_events();

    auto ratings_now = [&] {
        std::string s;
        for (auto* e : stack->photos) s += std::to_string(e->rating) + " ";
        return s;
    };
    std::uint8_t up = 'd', down = 'e', three = 3, none = 0;
    grid.rate_selected(up, false);
    EXPECT_EQ(ratings_now(), "5 4 0 2 1 ");
    EXPECT_EQ(ratings.n, 1);
    auto on_file = stack_test::exiftool_rating_labels({paths[0], paths[1], paths[2]});
    ASSERT_EQ(on_file.size(), 3u);
    EXPECT_EQ(rating_on_file(on_file[0]), "5");
    EXPECT_EQ(rating_on_file(on_file[1]), "4");
    EXPECT_EQ(rating_on_file(on_file[2]), "0");
    EXPECT_EQ(bytes_of(paths[3]), locked_bytes);
    EXPECT_EQ(bytes_of(paths[4]), unselected_bytes);
    EXPECT_EQ(grid.items()[1]->controls.slider->value.value, 4);

    grid.rate_selected(three, false);
    EXPECT_EQ(ratings_now(), "3 3 3 2 1 ");

    grid.label_selected(down, false);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stack->photos[i]->label, i < 3 ? 0 : 1) << i;
    EXPECT_EQ(labels.n, 1);

    // Flags reach read-only photos too and are never written.
    const std::string before_flag = bytes_of(paths[0]);
    grid.flag_selected(up, false);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stack->photos[i]->flag, i < 4 ? 0 : -1) << i;
    EXPECT_EQ(bytes_of(paths[0]), before_flag);
    EXPECT_EQ(bytes_of(paths[3]), locked_bytes);
    EXPECT_EQ(flags.n, 1);

    // Marking changes entries only (writable ones), never files.
    std::uint8_t label_two = 2, flag_pick = 1;
    grid.mark_selected(label_two, none, flag_pick, false);
    EXPECT_EQ(ratings_now(), "0 0 0 2 1 ");
    EXPECT_EQ(stack->photos[0]->label, 2);
    EXPECT_EQ(stack->photos[3]->label, 1);
    EXPECT_EQ(stack->photos[0]->flag, 1);
    EXPECT_EQ(stack->photos[3]->flag, 0);
    EXPECT_EQ(bytes_of(paths[0]), before_flag);
    EXPECT_EQ(marks.n, 1);
    EXPECT_EQ(selections.n, 0);

    // With advance, the selection moves on after the change (one selection event).
    stack->select_only(nullptr);
    stack->photos[1]->selected = true;
    grid.update_all_photos();
    grid.rate_selected(three, true);
    EXPECT_EQ(stack->photos[1]->rating, 3);
    EXPECT_EQ(stack_test::describe(*stack), "p0.jpg p1.jpg p2.jpg* p3.jpg p4.jpg");
    EXPECT_EQ(selections.n, 1);
    EXPECT_TRUE(items_follow(grid));
}

// A rating and a label that the writer refuses for one of the selected photos (a raw photo whose
// sidecar is a named pipe): the other photo takes them; the refused one keeps what its file
// holds, on its entry and its item, and is handed back with the writer's reason, which names the
// sidecar.
TEST_F(thumbnail_view_test, a_mark_the_writer_refuses_is_handed_back_and_not_shown) {
    const auto paths = add_photos(1);
    const std::string folder = paths[0].substr(0, paths[0].rfind('/'));
    const std::string raw = folder + "/p1.NEF", sidecar = folder + "/p1.xmp";
    std::ofstream(raw, std::ios::binary) << "raw photo bytes";
    ASSERT_EQ(::mkfifo(sidecar.c_str(), 0644), 0);
    stack->add_photos(stack_test::file_options({raw}), true);
    ASSERT_EQ(stack->photos.size(), 2u);
    for (auto* e : stack->photos) {
        e->rating = 0;
        e->label = 0;
        e->selected = true;
    }
    make_grid(1024, 300);
    std::uint8_t three = 3, red = 1;
    std::vector<std::string> told;
    grid.tell_not_written = [&](const kiv::image_list_view::not_landed_list& failed) {
        told.push_back(kiv::failed_writes_text(failed));
    };
    grid.rate_selected(three, false);
    grid.label_selected(red, false);
    EXPECT_EQ(stack->photos[0]->rating, 3);
    EXPECT_EQ(stack->photos[0]->label, 1);
    EXPECT_EQ(stack->photos[1]->rating, 0);
    EXPECT_EQ(stack->photos[1]->label, 0);
    if (kiv::rating_slider* slider = grid.items()[1]->controls.slider.get()) {
        EXPECT_EQ(slider->value.value, 0);
    }
    ASSERT_EQ(told.size(), 2u);
    for (const std::string& t : told) {
        EXPECT_EQ(t.rfind("1 photo could not be written:\n" + stack->photos[1]->name + ": ", 0), 0u) << t;
        EXPECT_NE(t.find(sidecar), std::string::npos) << t;
    }
}

TEST_F(thumbnail_view_test, reject_and_remove_with_and_without_advance) {
    struct {
        const char* name;
        bool reject;
        bool advance;
        const char* stack_after;
        int items_after;  // before the application purges
    } cases[] = {
        {"reject", true, false, "p0.jpg p1.jpg p3.jpg p4.jpg", 5},
        {"reject and advance", true, true, "p0.jpg p1.jpg p3.jpg* p4.jpg", 5},
        {"remove", false, false, "p0.jpg p1.jpg p3.jpg p4.jpg", 4},
        {"remove and advance", false, true, "p0.jpg p1.jpg p3.jpg* p4.jpg", 4},
    };
    count_events();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid.teardown();
        stack->clear_photos(true);
        cat.reject_stack.clear_photos(true);
        paths_made = 0;
        add_photos(5);
        stack->photos[2]->selected = true;
        make_grid(1024, 300);
        ASSERT_TRUE(wait_for_pictures(grid));
        selections.n = rejects.n = removes.n = 0;
        if (c.reject)
            grid.reject_selected(c.advance);
        else
            grid.remove_selected(c.advance);
        EXPECT_EQ(stack_test::describe(*stack), c.stack_after);
        EXPECT_EQ(grid.item_count(), c.items_after);
        EXPECT_EQ(selections.n, 1);
        EXPECT_EQ(rejects.n + removes.n, 0);
        if (c.reject) {
            EXPECT_EQ(stack_test::describe(cat.reject_stack), "p2.jpg");
            EXPECT_EQ(cat.reject_stack.photos[0]->flag, -1);
            grid.remove_rejected_items();
            EXPECT_EQ(grid.item_count(), 4);
        }
        EXPECT_TRUE(items_follow(grid));
    }
}

TEST_F(thumbnail_view_test, a_reject_of_a_photo_the_reject_stack_holds_drops_its_item) {
    const auto paths = add_photos(3);
    // The reject stack already shows p1: the rejected entry is deleted, not moved.
    cat.reject_stack.add_photos(stack_test::file_options({paths[1]}), true);
    stack->photos[1]->selected = true;
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    grid.reject_selected(false);
    EXPECT_EQ(stack_test::describe(*stack), "p0.jpg p2.jpg");
    EXPECT_EQ(grid.item_count(), 2);
}

// Every selection operation does what its stack operation does, then refreshes the items and
// fires one selection event.
TEST_F(thumbnail_view_test, selection_operations_follow_the_stack) {
    using view_op = void (*)(kiv::thumbnail_view&);
    using stack_op = void (*)(kiv::stack_desc&, int row);
    struct {
        const char* name;
        view_op on_view;
        stack_op on_stack;
    } cases[] = {
        {"select_all", [](kiv::thumbnail_view& g) { g.select_all(); }, [](kiv::stack_desc& s, int) { s.select_all(); }},
        {"select_none", [](kiv::thumbnail_view& g) { g.select_none(); },
         [](kiv::stack_desc& s, int) { s.select_only(nullptr); }},
        {"invert_selection", [](kiv::thumbnail_view& g) { g.invert_selection(); },
         [](kiv::stack_desc& s, int) { s.invert_selection(); }},
        {"extend_selection_to_first", [](kiv::thumbnail_view& g) { g.extend_selection_to_first(); },
         [](kiv::stack_desc& s, int) { s.extend_selection_to_first(); }},
        {"extend_selection_to_last", [](kiv::thumbnail_view& g) { g.extend_selection_to_last(); },
         [](kiv::stack_desc& s, int) { s.extend_selection_to_last(); }},
        {"extend_selection_left", [](kiv::thumbnail_view& g) { g.extend_selection_left(); },
         [](kiv::stack_desc& s, int) { s.extend_selection_left(); }},
        {"extend_selection_right", [](kiv::thumbnail_view& g) { g.extend_selection_right(); },
         [](kiv::stack_desc& s, int) { s.extend_selection_right(); }},
        {"select_previous", [](kiv::thumbnail_view& g) { g.select_previous(); },
         [](kiv::stack_desc& s, int) { s.select_previous(); }},
        {"select_next", [](kiv::thumbnail_view& g) { g.select_next(); }, [](kiv::stack_desc& s, int) { s.select_next(); }},
        {"select_left", [](kiv::thumbnail_view& g) { g.select_left(); },
         [](kiv::stack_desc& s, int) { s.select_previous(); }},
        {"select_right", [](kiv::thumbnail_view& g) { g.select_right(); },
         [](kiv::stack_desc& s, int) { s.select_next(); }},
        {"select_rated", [](kiv::thumbnail_view& g) { g.select_rated(); },
         [](kiv::stack_desc& s, int) { s.select_rated(); }},
        {"select_labelled", [](kiv::thumbnail_view& g) { g.select_labelled(); },
         [](kiv::stack_desc& s, int) { s.select_labelled(); }},
        {"select_by_rating 3", [](kiv::thumbnail_view& g) { g.select_by_rating(3); },
         [](kiv::stack_desc& s, int) { s.select_by_rating(3); }},
        {"select_by_label 2", [](kiv::thumbnail_view& g) { g.select_by_label(2); },
         [](kiv::stack_desc& s, int) { s.select_by_label(2); }},
        {"select_row_up", [](kiv::thumbnail_view& g) { g.select_row_up(); },
         [](kiv::stack_desc& s, int row) { s.deselect_first(-row); }},
        {"select_row_down", [](kiv::thumbnail_view& g) { g.select_row_down(); },
         [](kiv::stack_desc& s, int row) { s.deselect_first(row); }},
    };
    const auto paths = add_photos(9);
    kiv::stack_desc reference;
    reference.add_photos(stack_test::file_options(paths), true);
    make_grid(1024, 300);
    count_events();
    const int row = grid.scroll.content.frame.width / 160;
    ASSERT_EQ(row, 6);
    auto prepare = [](kiv::stack_desc& s) {
        for (std::size_t i = 0; i < s.photos.size(); ++i) {
            s.photos[i]->selected = i == 3 || i == 7;
            s.photos[i]->rating = std::int8_t(i % 4);
            s.photos[i]->label = std::int8_t(i % 3);
        }
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(*stack);
        prepare(reference);
        grid.update_all_photos();
        selections.n = 0;
        c.on_view(grid);
        c.on_stack(reference, row);
        EXPECT_EQ(stack_test::describe(*stack), stack_test::describe(reference));
        EXPECT_EQ(selections.n, 1);
        EXPECT_TRUE(items_follow(grid));
    }
    // Without a stack nothing happens and nothing fires.
    grid.current_stack = nullptr;
    selections.n = 0;
    for (auto& c : cases) c.on_view(grid);
    EXPECT_EQ(selections.n, 0);
    grid.current_stack = stack;
}

TEST_F(thumbnail_view_test, photos_added_and_removed_keep_the_scroll_position) {
    const auto paths = add_photos(40);
    make_grid(1024, 300);
    grid.scroll.vertical_bar.set_value(320);
    grid.scroll.on_scrolled();
    const int first_visible_y = grid.items()[12]->frame.y;
    ASSERT_EQ(first_visible_y, 0);

    // Added at the end of the stack, a new item at the end of the content.
    std::vector<std::string> more = {dir.path("new0.jpg"), dir.path("new1.jpg")};
    for (auto& p : more) solid_jpeg(p, 40, 30);
    stack->add_photos(stack_test::file_options(more), true);
    grid.photos_added(stack_test::file_options(more));
    EXPECT_EQ(grid.item_count(), 42);
    EXPECT_EQ(grid.items().back()->photo, stack->photos.back());
    EXPECT_EQ(grid.scroll.vertical_bar.value.value, 320);
    EXPECT_EQ(grid.items()[12]->frame.y, 0);

    // The stack deletes the entries first, then the view hears of it.
    const auto gone = stack_test::file_options({paths[0], paths[1], paths[20]});
    stack->remove_photos(gone);
    grid.photos_removed(gone);
    EXPECT_EQ(grid.item_count(), 39);
    for (thumbnail_item* item : grid.items())
        EXPECT_NE(std::find(stack->photos.begin(), stack->photos.end(), item->photo), stack->photos.end());
    EXPECT_EQ(grid.scroll.vertical_bar.value.value, 320);
}

TEST_F(thumbnail_view_test, entries_deleted_by_the_stack_with_one_open_in_the_zoom) {
    const auto paths = add_photos(6, 300, 200);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        kiv::stack_item_desc* shown = stack->photos[1];
        grid.show_zoom_item(shown);
        ASSERT_TRUE(grid.zoom.is_open());
        const auto gone = stack_test::file_options({shown->local_path()});
        stack->remove_photos(gone);  // deletes the entry
        if (pass == 0) grid.photos_removed(gone);
        if (pass == 1) grid.purge_items();
        if (pass == 2) grid.remove_rejected_items();
        EXPECT_FALSE(grid.zoom.is_open());
        EXPECT_EQ(grid.zoom.photo, nullptr);
        EXPECT_EQ(grid.item_count(), int(stack->photos.size()));
        // Lookups and key presses after the removal read nothing that is gone.
        point p{100, 100};
        int size = 0;
        grid.image_point_at(p, 0, size);
        backend.key(v, true, 0, kiv::vk_right);
        backend.key(v, false, 0, kiv::vk_right);
    }
    // clear_thumbnails closes it too.
    grid.show_zoom_item(stack->photos[0]);
    ASSERT_TRUE(grid.zoom.is_open());
    grid.clear_thumbnails();
    EXPECT_FALSE(grid.zoom.is_open());
    EXPECT_EQ(grid.item_count(), 0);
}

TEST_F(thumbnail_view_test, purge_and_remove_rejected_items) {
    add_photos(6);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    // Purge: the selected layers go, and items whose entry left the stack.
    grid.items()[0]->selected.value = true;
    kiv::stack_item_desc* taken = stack->release(stack->photos[4]);
    grid.purge_items();
    EXPECT_EQ(grid.item_count(), 4);
    for (thumbnail_item* item : grid.items()) EXPECT_NE(item->photo, taken);
    delete taken;
    // Remove rejected: items whose photo is rated rejected.
    stack->photos[1]->rating = kiv::rating_reject;
    grid.remove_rejected_items();
    EXPECT_EQ(grid.item_count(), 3);
    for (thumbnail_item* item : grid.items()) EXPECT_NE(item->photo->rating, kiv::rating_reject);
    EXPECT_TRUE(grid.loaded_items.size() <= 3u);
}

TEST_F(thumbnail_view_test, thumbnail_sizes) {
    add_photos(3);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    ASSERT_EQ(grid.loaded_items.size(), 3u);
    struct {
        int asked, got;
    } cases[] = {{50, 97}, {600, 485}, {96, 97}, {200, 200}, {200, 200}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.asked);
        grid.set_thumb_size(c.asked);
        EXPECT_EQ(grid.thumb_size.value, c.got);
        EXPECT_EQ(grid.resources.background.frame.width, c.got);
        EXPECT_EQ(grid.resources.selection_frame.frame.width, c.got - 5);
        EXPECT_EQ(grid.scroll.vertical_bar.step, c.got);
        for (thumbnail_item* item : grid.items()) EXPECT_EQ(item->frame.width, c.got);
        EXPECT_TRUE(grid.loaded_items.empty());
        ASSERT_TRUE(wait_for_pictures(grid));
    }
    // The same size again only empties the loaded list; its items may drop their pictures again.
    grid.reload_images(kiv::open_option_list{stack->photos[0]->file});
    ASSERT_TRUE(wait_for_pictures(grid));
    ASSERT_EQ(grid.loaded_items.size(), 1u);
    thumbnail_item* listed = grid.loaded_items.front();
    const int x = listed->frame.x;
    grid.set_thumb_size(200);
    EXPECT_TRUE(grid.loaded_items.empty());
    EXPECT_TRUE(listed->lazy_buffer.value);
    EXPECT_TRUE(listed->has_picture());
    EXPECT_EQ(listed->frame.x, x);
}

TEST_F(thumbnail_view_test, scrolling_to_the_selection_and_to_a_photo) {
    add_photos(60);
    make_grid(1024, 300);
    // The first selected item is visible: nothing moves, even with a later one off screen.
    stack->photos[2]->selected = stack->photos[40]->selected = true;
    grid.update_all_photos();
    grid.scroll_to_selection();
    EXPECT_EQ(grid.scroll.vertical_bar.value.value, 0);
    // Off screen: its row comes to the top.
    stack->photos[2]->selected = false;
    grid.scroll_to_selection();
    EXPECT_EQ(grid.scroll.vertical_bar.value.value, 6 * 160);
    EXPECT_EQ(grid.items()[40]->frame.y, 0);
    grid.scroll_to_photo(stack->photos[7]);
    EXPECT_EQ(grid.scroll.vertical_bar.value.value, 160);
    // While a mouse selection is announced nothing scrolls.
    grid.click_selecting = true;
    grid.scroll_to_photo(stack->photos[0]);
    grid.click_selecting = false;

    // The filmstrip centres, and stops at the maximum less one step at the end.
    make_film(1024, 120);
    ASSERT_EQ(film.thumb_size.value, 103);
    film.scroll_to_photo(stack->photos[30]);
    const float centred = 30 * 103 - (1024 - 103) / 2;
    EXPECT_EQ(film.scroll.horizontal_bar.value.value, centred);
    // The last photo stops at the end of the strip instead of being centred.
    film.scroll_to_photo(stack->photos.back());
    const kiv::scrollbar& bar = film.scroll.horizontal_bar;
    EXPECT_EQ(bar.value.value, bar.maximum.value - bar.page.value);
    EXPECT_LT(bar.value.value, float(59 * 103 - (1024 - 103) / 2));
    film.scroll_to_photo(stack->photos[0]);
    EXPECT_EQ(film.scroll.horizontal_bar.value.value, 0);
}

// A photo the strip shows only in part is brought in whole when it is selected elsewhere (the
// grid): above all its last photo, cut by the end of the strip. One shown whole keeps it still.
TEST_F(thumbnail_view_test, the_strip_brings_in_whole_a_selected_photo_it_shows_in_part) {
    add_photos(10);
    // Ten items of 103 pixels in 1024: the last one is cut.
    make_film(1024, 120);
    ASSERT_EQ(film.thumb_size.value, 103);
    const kiv::scrollbar& bar = film.scroll.horizontal_bar;
    auto whole = [&](std::size_t n) {
        const kiv::rect f = film.items()[n]->frame;
        return f.x >= 0 && f.right() < film.scroll.content.bounds.width;
    };
    ASSERT_FALSE(whole(9));
    // The scroll after each selection: the start, or the end (-1).
    const struct {
        std::size_t photo;
        float value;
    } rows[] = {{8, 0}, {9, -1}, {5, -1}, {0, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.photo);
        stack->select_only(nullptr);
        stack->photos[r.photo]->selected = true;
        stack->selection_written();
        film.update_all_photos();
        film.scroll_to_selection();
        EXPECT_TRUE(whole(r.photo));
        EXPECT_EQ(bar.value.value, r.value < 0 ? bar.maximum.value - bar.page.value : r.value);
    }
}

// A step brought up to date with the scroll to the selection to follow: one that leaves the
// view's sight is drawn by that scroll alone (the content composed once) and shows what the
// same step drawn in place before the scroll shows; one that stays in sight is drawn in place as
// before, and nothing scrolls.
TEST_F(thumbnail_view_test, a_step_out_of_sight_is_drawn_by_the_scroll_that_follows) {
    add_photos(60);
    // Six columns of 160 and rows at 0, 160 (in part) and 320 (out of sight).
    make_grid(1024, 300);
    // Ten items of 103 pixels in 1024: the tenth is cut.
    make_film(1024, 120);
    ASSERT_EQ(film.thumb_size.value, 103);
    // The content's compositions of the step drawn in place: one per item in sight, and the
    // scroll's.
    const struct {
        kiv::thumbnail_view* view;
        std::size_t from;
        bool scrolls;
        int in_place;
    } cases[] = {
        {&grid, 3, false, 2}, {&grid, 6, false, 2}, {&grid, 11, true, 1 + 1},
        {&film, 3, false, 2}, {&film, 8, true, 2 + 1}, {&film, 9, true, 1 + 1},
    };
    struct step {
        int composed = 0;
        float scrolled = 0;
        std::vector<std::uint8_t> content;
    };
    for (const auto& c : cases) {
        kiv::thumbnail_view& view = *c.view;
        SCOPED_TRACE(view.name.value + " from " + std::to_string(c.from));
        kiv::layer& content = view.scroll.content;
        kiv::scrollbar& bar = c.view == &grid ? view.scroll.vertical_bar : view.scroll.horizontal_bar;
        // From the same start, the step as the application takes it.
        auto take = [&](bool scroll_follows) {
            stack->select_only(nullptr);
            stack->photos[c.from]->selected = true;
            stack->selection_written();
            view.update_all_photos();
            bar.set_value(0);
            bar.value_changed.fire();
            EXPECT_TRUE(wait_for_pictures(view));
            counter composed;
            content.drawn.add(kiv::funct<counter>(&composed, &counter::hit));
            stack->select_next();
            EXPECT_TRUE(stack->photos[c.from + 1]->selected);
            view.update_listed_photos(stack->selection_changes, scroll_follows);
            view.scroll_to_selection();
            content.drawn.remove(kiv::funct<counter>(&composed, &counter::hit));
            EXPECT_TRUE(items_follow(view));
            EXPECT_TRUE(view.is_visible_item(view.item_of(stack->photos[c.from + 1])));
            return step{composed.n, bar.value.value,
                        std::vector<std::uint8_t>(content.pixels, content.pixels + std::size_t(content.buffer_width) *
                                                                                     content.buffer_height * 4)};
        };
        const step in_place = take(false), by_scroll = take(true);
        EXPECT_EQ(in_place.scrolled != 0, c.scrolls);
        EXPECT_EQ(by_scroll.scrolled, in_place.scrolled);
        EXPECT_EQ(in_place.composed, c.in_place);
        EXPECT_EQ(by_scroll.composed, c.scrolls ? 1 : c.in_place);
        EXPECT_TRUE(by_scroll.content == in_place.content);
    }
}

TEST_F(thumbnail_view_test, scrolling_to_the_selection_after_each_operation_shows_the_first_selected_photo) {
    add_photos(60);
    make_grid(1024, 300);
    stack->select_only(stack->photos[0]);
    stack->photos[0]->selected = true;
    stack->selection_written();
    grid.update_all_photos();
    using op = void (*)(kiv::thumbnail_view&);
    const std::pair<const char*, op> ops[] = {
        {"next", [](kiv::thumbnail_view& g) { g.select_next(); }},
        {"row down", [](kiv::thumbnail_view& g) { g.select_row_down(); }},
        {"to last", [](kiv::thumbnail_view& g) { g.extend_selection_to_last(); }},
        {"none", [](kiv::thumbnail_view& g) { g.select_none(); }},
        {"all", [](kiv::thumbnail_view& g) { g.select_all(); }},
        {"invert", [](kiv::thumbnail_view& g) { g.invert_selection(); }},
        {"to first", [](kiv::thumbnail_view& g) { g.extend_selection_to_first(); }},
        {"the last by a click", [](kiv::thumbnail_view& g) {
             g.current_stack->select_only(g.current_stack->photos.back());
             kiv::layer::set_selected(g.items().back(), true);
         }},
        {"left", [](kiv::thumbnail_view& g) { g.extend_selection_left(); }},
        {"the first by its rating", [](kiv::thumbnail_view& g) {
             for (kiv::stack_item_desc* p : g.current_stack->photos) p->rating = 0;
             g.current_stack->photos[0]->rating = 5;
             g.select_by_rating(5);
         }},
        // Two more by clicks, past the stack's operations: the step back then selects a photo
        // far below the first.
        {"two more by clicks, then previous", [](kiv::thumbnail_view& g) {
             kiv::layer::set_selected(g.items()[40], true);
             kiv::layer::set_selected(g.items()[45], true);
             g.select_previous();
         }},
        {"previous", [](kiv::thumbnail_view& g) { g.select_previous(); }},
    };
    for (const auto& [name, run] : ops) {
        run(grid);
        grid.scroll_to_selection();
        kiv::stack_item_desc* first = nullptr;
        for (kiv::stack_item_desc* p : stack->photos)
            if (p->selected && !first) first = p;
        if (first) {
            EXPECT_TRUE(grid.is_visible_item(grid.item_of(first))) << name;
        }
    }
}

// Every scroll position, the edges of rows and ends included: the visible pass brings up to date
// exactly the items on screen, in the grid and in the filmstrip.
TEST_F(thumbnail_view_test, the_visible_pass_reaches_exactly_the_items_on_screen) {
    add_photos(60);
    make_grid(1024, 300);
    make_film(1024, 120);
    for (kiv::thumbnail_view* view : {static_cast<kiv::thumbnail_view*>(&grid), static_cast<kiv::thumbnail_view*>(&film)}) {
        kiv::scrollbar& bar = view == &grid ? view->scroll.vertical_bar : view->scroll.horizontal_bar;
        const int step = view->thumb_size.value;
        const float end = bar.maximum.value - bar.page.value;
        ASSERT_GT(end, float(3 * step)) << view->name.value;
        for (const float at : {0.0f, 1.0f, float(step - 1), float(step), float(step + 1), float(2 * step + step / 2),
                               end - 1, end}) {
            bar.set_value(at);
            bar.value_changed.fire();
            for (kiv::stack_item_desc* p : stack->photos) p->selected = !p->selected;
            view->update_visible_photos();
            int on_screen = 0;
            for (thumbnail_item* item : view->items()) {
                const bool visible = view->is_visible_item(item);
                on_screen += visible ? 1 : 0;
                EXPECT_EQ(item->selected.value == item->photo->selected, visible)
                    << view->name.value << " at " << at << ": " << item->name.value;
            }
            EXPECT_GT(on_screen, 0) << view->name.value << " at " << at;
            view->update_all_photos();
        }
    }
}

// The content composes only the items near its bounds: the same pixels as a walk over every
// item, and no item out of sight keeps its composed buffer.
TEST_F(thumbnail_view_test, the_content_draws_the_items_in_sight_as_a_walk_over_all_would) {
    add_photos(60);
    make_grid(1024, 300);
    make_film(1024, 120);
    for (kiv::thumbnail_view* view : {static_cast<kiv::thumbnail_view*>(&grid), static_cast<kiv::thumbnail_view*>(&film)}) {
        kiv::scrollbar& bar = view == &grid ? view->scroll.vertical_bar : view->scroll.horizontal_bar;
        kiv::layer& content = view->scroll.content;
        ASSERT_TRUE(content.children_stay_in_flow);
        const int step = view->thumb_size.value;
        const float end = bar.maximum.value - bar.page.value;
        for (const float at : {0.0f, float(step / 2), float(3 * step + 7), end, 1.0f}) {
            bar.set_value(at);
            bar.value_changed.fire();
            ASSERT_TRUE(wait_for_pictures(*view));
            content.refresh();
            const std::vector<std::uint8_t> drawn(content.pixels,
                                                  content.pixels + std::size_t(content.buffer_width) * content.buffer_height * 4);
            int holding = 0;
            for (thumbnail_item* item : view->items()) {
                EXPECT_TRUE(!item->has_buffer() || view->is_visible_item(item))
                    << view->name.value << " at " << at << ": " << item->name.value << " kept its buffer";
                holding += item->has_buffer() ? 1 : 0;
            }
            EXPECT_GT(holding, 0) << view->name.value << " at " << at;
            content.children_stay_in_flow = false;
            content.refresh();
            content.children_stay_in_flow = true;
            EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), content.pixels))
                << view->name.value << " at " << at;
        }
    }
}

TEST_F(thumbnail_view_test, point_lookup_in_full_size_pixels) {
    const std::string big = dir.path("big.jpg"), bad = dir.path("bad.jpg");
    solid_jpeg(big, 4000, 3000);
    stack_test::photo_folder::write_text(bad, "not a photo");
    stack->add_photos(stack_test::file_options({big, bad}), true);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    layer* picture = grid.items()[0]->picture.get();
    ASSERT_EQ(picture->frame.width, 128);
    const rect r = picture->window_rect();
    point p{r.x + 80, r.y + 48};
    int size = 0;
    EXPECT_EQ(look_up_point(grid, p, 0, size, stack->photos[0]), stack->photos[0]);
    EXPECT_EQ(p.x, 2500);
    EXPECT_EQ(p.y, 3000 * 48 / picture->frame.height);
    EXPECT_EQ(size, 0);
    // Over no picture: none.
    point outside{r.x - 10, r.y};
    EXPECT_EQ(grid.image_point_at(outside, 0, size), nullptr);
    // A photo whose size can't be read gives none instead of dividing by it.
    thumbnail_item* broken = grid.items()[1];
    ASSERT_TRUE(broken->picture);
    const rect b = broken->picture->window_rect();
    point q{b.x, b.y};
    EXPECT_EQ(grid.image_point_at(q, 0, size), nullptr);
    // Above the megapixel limit the size is asked again at the resolution limit.
    const std::int64_t saved = kiv::loupe_megapixel_limit;
    kiv::loupe_megapixel_limit = 1000000;
    stack->photos[0]->width = stack->photos[0]->height = 0;
    point again{r.x + 80, r.y + 48};
    EXPECT_EQ(look_up_point(grid, again, 0, size, stack->photos[0]), stack->photos[0]);
    EXPECT_EQ(size, kiv::loupe_resolution_limit);
    kiv::loupe_megapixel_limit = saved;
}

TEST_F(thumbnail_view_test, double_click_opens_the_zoom_or_hands_the_photo_over) {
    add_photos(3, 300, 200);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    const rect r = grid.items()[1]->picture->window_rect();
    struct catcher {
        std::vector<stack_item_desc*> got;
        void hit(stack_item_desc*& p) { got.push_back(p); }
    } caught;
    grid.photo_double_clicked.connect(kiv::delegate_funct_p1<catcher, stack_item_desc*>(&caught, &catcher::hit));
    for (bool launch : {true, false}) {
        SCOPED_TRACE(launch);
        grid.launch_on_double_click.value = launch;
        click_at(r.x + 5, r.y + 5);
        backend.advance(0.1);
        click_at(r.x + 5, r.y + 5);
        backend.advance(1);
        EXPECT_EQ(grid.zoom.is_open(), !launch);
    }
    ASSERT_EQ(caught.got.size(), 1u);
    EXPECT_EQ(caught.got[0], stack->photos[1]);
    EXPECT_EQ(grid.zoom.photo, stack->photos[1]);
}

TEST_F(thumbnail_view_test, dragging_selected_items_names_the_source) {
    add_photos(5);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    for (int i : {0, 1, 2}) stack->photos[i]->selected = true;
    grid.update_all_photos();
    const rect r = grid.items()[1]->window_rect();
    press_at(r.x + 60, r.y + 60);
    backend.move_to(v, r.x + 63, r.y + 62);
    EXPECT_EQ(v.drag_kind, "");
    backend.move_to(v, r.x + 70, r.y + 66);
    EXPECT_EQ(v.drag_kind, "thumbnail_view");
    backend.release(v);
    EXPECT_EQ(stack_test::describe(*stack), "p0.jpg* p1.jpg* p2.jpg* p3.jpg p4.jpg");
}

TEST_F(thumbnail_view_test, stars_on_one_of_four_selected_photos_rate_all_four_in_one_command) {
    const auto paths = add_photos(4);
    for (auto* e : stack->photos) {
        e->rating = 1;
        e->label = 0;
        e->selected = true;
    }
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    thumbnail_item* item = grid.items()[2];
    ASSERT_TRUE(item->controls.slider);
    const rect s = item->controls.slider->window_rect();
    press_at(s.x + 1, s.y + 5);
    backend.move_to(v, s.x + 3 * 10 - 5, s.y + 5);
    backend.release(v);
    for (auto* e : stack->photos) EXPECT_EQ(e->rating, 3) << e->name;
    ASSERT_EQ(history.count(), 1);
    EXPECT_EQ(history.at(0)->name, "Rating");
    for (auto& line : stack_test::exiftool_rating_labels(paths)) EXPECT_EQ(rating_on_file(line), "3");
    stack_test::undo(history);
    for (auto* e : stack->photos) EXPECT_EQ(e->rating, 1) << e->name;
    for (auto& line : stack_test::exiftool_rating_labels(paths)) EXPECT_EQ(rating_on_file(line), "1");
}

TEST_F(thumbnail_view_test, empty_stack_and_no_stack_show_the_message) {
    make_grid(1024, 300);
    EXPECT_TRUE(grid.empty_message.visible.value);
    EXPECT_EQ(grid.empty_message.name.value, "No thumbnails");
    EXPECT_EQ(grid.empty_message.frame.x, (1024 - 260) / 2);
    add_photos(2);
    grid.rebuild_items();
    EXPECT_FALSE(grid.empty_message.visible.value);
    EXPECT_EQ(grid.item_count(), 2);
    grid.current_stack = nullptr;
    grid.rebuild_items();
    EXPECT_TRUE(grid.empty_message.visible.value);
    EXPECT_EQ(grid.item_count(), 0);
}

TEST_F(thumbnail_view_test, filmstrip_sizes_follow_its_height_and_the_grid_keeps_its_own) {
    add_photos(4);
    make_grid(1024, 300);
    make_film(1024, 120);
    EXPECT_EQ(film.thumb_size.value, 103);
    EXPECT_EQ(film.items()[0]->frame.width, 103);
    EXPECT_EQ(film.resources.background_skin, "/thumbnail/filmstrip_back");
    EXPECT_FALSE(film.grid_mode.value);
    EXPECT_TRUE(film.zoom_enabled.value);
    struct {
        int height, thumb;
    } cases[] = {{100, 97}, {600, 485}, {150, 133}};
    for (auto& c : cases) {
        film.set_frame(rect{0, 0, 1024, c.height}, true, true);
        EXPECT_EQ(film.thumb_size.value, c.thumb) << c.height;
        EXPECT_EQ(film.items()[0]->frame.width, c.thumb) << c.height;
    }
    // All items in one row.
    for (thumbnail_item* item : film.items()) EXPECT_EQ(item->frame.y, film.items()[0]->frame.y);
    // The grid keeps its size on a window resize; only the rows change.
    grid.set_frame(rect{0, 0, 400, 300}, true, true);
    EXPECT_EQ(grid.thumb_size.value, 160);
    EXPECT_EQ(grid.items()[0]->frame.width, 160);
    EXPECT_GT(grid.items()[3]->frame.y, grid.items()[0]->frame.y);
}

TEST_F(thumbnail_view_test, bringing_items_up_to_date_draws_only_those_whose_photo_changed) {
    add_photos(40);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    // Photo 1 keeps its picture and controls once its row has scrolled away, but no buffer: it
    // has nothing to draw into until it comes back.
    grid.scroll_to_photo(stack->photos[30]);
    ASSERT_TRUE(wait_for_pictures(grid));
    const auto items = grid.items();
    thumbnail_item* on_screen = items[30];
    thumbnail_item* away = items[1];
    ASSERT_TRUE(grid.is_visible_item(on_screen));
    ASSERT_FALSE(grid.is_visible_item(away));
    ASSERT_TRUE(on_screen->has_buffer());
    ASSERT_FALSE(away->has_buffer());
    for (thumbnail_item* item : {on_screen, away}) {
        ASSERT_TRUE(item->has_picture()) << item->name.value;
        ASSERT_TRUE(item->controls.slider && item->controls.picker && item->controls.name_box) << item->name.value;
    }
    using change = void (*)(stack_item_desc&);
    using shown = bool (*)(thumbnail_item&);
    struct {
        const char* name;
        change make;
        shown reached;
    } cases[] = {
        {"selection", [](stack_item_desc& p) { p.selected = !p.selected; },
         [](thumbnail_item& i) { return i.selected.value == i.photo->selected; }},
        {"rating", [](stack_item_desc& p) { p.rating = p.rating == 4 ? 2 : 4; },
         [](thumbnail_item& i) { return i.controls.slider->value.value == i.photo->rating; }},
        {"label", [](stack_item_desc& p) { p.label = p.label == 5 ? 3 : 5; },
         [](thumbnail_item& i) { return i.controls.picker->shown_label == i.photo->label; }},
        {"name", [](stack_item_desc& p) { p.name += "x"; },
         [](thumbnail_item& i) { return i.controls.name_box->name.value == i.photo->name; }},
    };
    draw_counter draws(grid);
    for (bool all : {true, false})
        for (auto& c : cases)
            for (thumbnail_item* item : {on_screen, away}) {
                SCOPED_TRACE(std::string(c.name) + (item == away ? ", off screen" : ", on screen") +
                             (all ? ", all photos" : ", visible photos"));
                auto update = [&] { all ? grid.update_all_photos() : grid.update_visible_photos(); };
                c.make(*item->photo);
                draws.reset();
                update();
                const bool reached = all || item == on_screen;
                EXPECT_EQ(c.reached(*item), reached);
                EXPECT_EQ(draws.of(item) > 0, reached && item == on_screen);
                EXPECT_EQ(draws.others(item), "");
                // Nothing changed since: nothing is drawn.
                draws.reset();
                update();
                EXPECT_EQ(draws.total(), 0);
            }
    // Those the visible pass left behind catch up with the next whole pass.
    grid.update_all_photos();
    EXPECT_TRUE(items_follow(grid));
    EXPECT_TRUE(away->controls.shows_photo(true, true, true));
    // Back in view it is drawn from what it kept, without asking the loader again.
    draws.reset();
    grid.scroll_to_photo(stack->photos[1]);
    ASSERT_TRUE(grid.is_visible_item(away));
    EXPECT_TRUE(away->has_buffer());
    EXPECT_FALSE(away->request_pending());
    EXPECT_GT(draws.of(away), 0);
}

// A rating key on selected photos: each changed item on screen is composed once, and the content
// once over them, whether a few changed or every one in sight; the content then shows what a
// compose of every item and of the whole content shows.
TEST_F(thumbnail_view_test, marks_on_selected_photos_compose_each_changed_item_and_the_content_once) {
    add_photos(60);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    for (kiv::stack_item_desc* p : stack->photos) p->selected = true;
    grid.update_all_photos();
    kiv::layer& content = grid.scroll.content;
    content.refresh();
    draw_counter draws(grid);
    counter content_drawn;
    content.drawn.add(kiv::funct<counter>(&content_drawn, &counter::hit));
    for (const std::size_t changed : {std::size_t{3}, std::size_t{5}, std::size_t{60}}) {
        SCOPED_TRACE(std::to_string(changed) + " photos changed");
        for (std::size_t i = 0; i < changed; ++i)
            stack->photos[i]->rating = std::int8_t(stack->photos[i]->rating == 4 ? 2 : 4);
        draws.reset();
        content_drawn.n = 0;
        grid.update_visible_photos();
        int on_screen = 0;
        for (std::size_t i = 0; i < grid.items().size(); ++i) {
            thumbnail_item* item = grid.items()[i];
            if (!grid.is_visible_item(item)) continue;
            ++on_screen;
            EXPECT_EQ(draws.of(item), i < changed ? 1 : 0) << item->name.value;
        }
        ASSERT_GT(on_screen, 5);
        EXPECT_EQ(content_drawn.n, 1);
        const std::vector<std::uint8_t> shown(content.pixels,
                                              content.pixels + std::size_t(content.buffer_width) * content.buffer_height * 4);
        for (thumbnail_item* item : grid.items()) item->refresh();
        content.refresh();
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), content.pixels)) << "the content differs from a whole compose";
    }
    content.drawn.remove(kiv::funct<counter>(&content_drawn, &counter::hit));
}

TEST_F(thumbnail_view_test, a_step_draws_as_few_items_after_many_steps_as_at_the_start) {
    // Each item seen keeps its picture (the limit is far above 160), so the items kept off
    // screen grow with every row stepped through; what a step draws must not.
    add_photos(160, 16, 12);
    make_grid(1024, 300);
    ASSERT_TRUE(wait_for_pictures(grid));
    stack->photos[0]->selected = true;
    grid.update_all_photos();
    draw_counter draws(grid);
    // One Right key as the application takes it: the view's step, every view brought up to
    // date, the selection scrolled into sight and the new row's pictures delivered.
    auto steps = [&](int n) {
        const int before = draws.total();
        for (int i = 0; i < n; ++i) {
            grid.select_right();
            grid.update_all_photos();
            grid.update_visible_photos();
            grid.scroll_to_selection();
            EXPECT_TRUE(wait_for_pictures(grid));
        }
        return draws.total() - before;
    };
    steps(12);
    // Four rows of six each time.
    const int early = steps(24);
    const std::size_t kept_early = grid.loaded_items.size();
    steps(96);
    const int late = steps(24);
    EXPECT_GE(grid.loaded_items.size(), kept_early + 90);
    EXPECT_LE(late, early + early / 10) << "early " << early << ", late " << late;
    EXPECT_TRUE(items_follow(grid));
}

}  // namespace
