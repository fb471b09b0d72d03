// The base view: each operation fires exactly its event; the item resources' sizes and name
// colour.
#include "views/image_list_view.h"
#include "views_fixture.h"

#include <functional>
#include <map>

using namespace views_test;

namespace {

// Checks the base image list view in two ways: which request events each operation fires, and what
// its item resources look like after being prepared from a skin folder. For the events, a log
// hooks a counter to the view's events, one operation is called, and the counts are turned into a
// string to compare with the expected one. For the resources, a view is first created under the
// fixture's root layer, then prepared at a given size, inspected and torn down.
class image_list_view_test : public views_test_base {};

// Counts every request event of a view by name.
struct event_log {
    // Hooks a counter to each listed event of the view. The handlers point into this object's own
    // map, so the log must outlive any firing, and a copy of it would not receive the hits.
    explicit event_log(kiv::image_list_view& v) {
        const std::pair<const char*, kiv::event*> all[] = {
            {"name_edited", &v.name_edited},       {"remove", &v.remove_request},
            {"reject", &v.reject_request},         {"selection", &v.selection_changed},
            {"flag", &v.flag_request},             {"label", &v.label_request},
            {"rating", &v.rating_request},         {"mark", &v.mark_request}};
        // Indexing creates the zeroed counter on first use. Map nodes stay put when later names
        // are inserted, so the addresses handed to earlier handlers remain valid.
        for (auto [name, e] : all) e->add(kiv::funct<counter>(&counts[name], &counter::hit));
    }
    std::string fired() const {
        std::string s;
        // The map iterates in alphabetical order, not firing order, and events with no hits are
        // skipped. One reject and one selection give "reject selection "; two selections give
        // "selectionx2 ", so a double firing fails the comparison.
        for (const auto& [name, c] : counts)
            if (c.n) s += name + (c.n > 1 ? "x" + std::to_string(c.n) : "") + " ";
        return s;
    }
    std::map<std::string, counter> counts;
};

TEST_F(image_list_view_test, each_operation_fires_its_event) {
    using op = std::function<void(kiv::image_list_view&)>;
    std::uint8_t a = 3, b = 'd', c = 1;
    // Expected strings need names in alphabetical order and a space after each. Passing true to
    // reject or remove adds a selection event to the request; an empty string means that none of
    // the logged events may fire.
    const std::pair<op, std::string> cases[] = {
        {[&](auto& v) { v.mark_selected(a, b, c, true); }, "mark "},
        {[&](auto& v) { v.label_selected(a, false); }, "label "},
        {[&](auto& v) { v.rate_selected(b, true); }, "rating "},
        {[&](auto& v) { v.flag_selected(c, false); }, "flag "},
        {[](auto& v) { v.reject_selected(false); }, "reject "},
        {[](auto& v) { v.reject_selected(true); }, "reject selection "},
        {[](auto& v) { v.remove_selected(false); }, "remove "},
        {[](auto& v) { v.remove_selected(true); }, "remove selection "},
        {[](auto& v) { v.select_all(); }, "selection "},
        {[](auto& v) { v.select_none(); }, "selection "},
        {[](auto& v) { v.invert_selection(); }, "selection "},
        {[](auto& v) { v.extend_selection_to_first(); }, "selection "},
        {[](auto& v) { v.extend_selection_to_last(); }, "selection "},
        {[](auto& v) { v.extend_selection_left(); }, "selection "},
        {[](auto& v) { v.extend_selection_right(); }, "selection "},
        {[](auto& v) { v.select_previous(); }, "selection "},
        {[](auto& v) { v.select_next(); }, "selection "},
        {[](auto& v) { v.select_row_up(); }, "selection "},
        {[](auto& v) { v.select_row_down(); }, "selection "},
        {[](auto& v) { v.select_left(); }, "selection "},
        {[](auto& v) { v.select_right(); }, "selection "},
        {[](auto& v) { v.select_rated(); }, "selection "},
        {[](auto& v) { v.select_labelled(); }, "selection "},
        {[](auto& v) { v.select_by_rating(4); }, "selection "},
        {[](auto& v) { v.select_by_label(2); }, "selection "},
        {[](auto& v) { v.update_all_photos(); }, ""},
        {[](auto& v) { v.update_visible_photos(); }, ""},
        {[](auto& v) { v.reload_selected_images(); }, ""},
        {[](auto& v) { v.photos_added({}); }, ""},
        {[](auto& v) { v.zoom_at_pointer(); }, ""},
    };
    int i = 0;
    for (const auto& [call, expected] : cases) {
        // A fresh view and log for each case keep counts from carrying over.
        kiv::image_list_view view;
        event_log log(view);
        call(view);
        EXPECT_EQ(log.fired(), expected) << "case " << i++;
    }
}

TEST_F(image_list_view_test, prepare_sizes_and_name_colour) {
    struct {
        int size;
        int frame;
    } cases[] = {{160, 155}, {64, 59}};
    // The selection frame is 5 pixels smaller than the item on both axes (160 gives 155, 64 gives
    // 59), while the lock badge stays 15 high at both sizes.
    for (const auto& k : cases) {
        kiv::image_list_view view;
        view.create_simple(v.root_layer(), 0, 0, 400, 200, "view", false);
        view.resources.prepare(prefix, &view, k.size);
        EXPECT_EQ(view.resources.background.frame.width, k.size);
        EXPECT_EQ(view.resources.background.frame.height, k.size);
        EXPECT_EQ(view.resources.selection_frame.frame.width, k.frame);
        EXPECT_EQ(view.resources.selection_frame.frame.height, k.frame);
        EXPECT_EQ(view.resources.badges.lock.frame.height, 15);
        EXPECT_NE(view.resources.stars.stars.pixels, nullptr);
        EXPECT_EQ(view.resources.labels.popup.parent, v.root_layer());
        EXPECT_FALSE(view.resources.labels.popup.visible.value);
        // The label popup's parent is the root layer, not the view, so it gets its own teardown
        // before the view's.
        view.resources.labels.popup.teardown();
        view.teardown();
    }

    // A skin holding only the colour picture: the other pictures are missing and stay empty.
    temp_folder white;
    solid_png(white.path("skin/thumbnail/text_color.png"), 2, 2, colour{255, 255, 255, 255});
    kiv::image_list_view view;
    view.create_simple(v.root_layer(), 0, 0, 400, 200, "view", false);
    view.resources.prepare(white.path("skin"), &view, 160);
    EXPECT_EQ(view.resources.name_text_colour(), (colour{255, 255, 255, 255}));
    view.resources.labels.popup.teardown();
    view.teardown();
}

}  // namespace
