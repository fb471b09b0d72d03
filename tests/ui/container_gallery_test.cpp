// A window holding each container, written as a picture into the build tree for a look: a
// scrolling view scrolled both ways, a tree view with many rows, two panels (one collapsed), a
// splitter between two areas and a progress bar.
#include "ui_fixture.h"

#include "ui/panel.h"
#include "ui/progress_bar.h"
#include "ui/splitter.h"
#include "ui/tree_view.h"
#include "ui/view.h"

#include <cstdlib>
#include <memory>

using namespace ui_test;

namespace {

// Composes one scene of widgets on the headless viewport and checks it twice: by layer frames
// after a scroll and a splitter move, then by the pixels presented. Layers fill their own buffers
// first, redraw_deep composes them into the root, and present_all brings the result to where
// screen_pixel reads it. One loop both copies the screen into the image buffer and counts the
// dot's pixels, so the picture and the check rest on the same reads.
class container_gallery : public ui_test_base {};

TEST_F(container_gallery, window_with_each_container) {
    const std::string skin = TAMOR_SKIN_DIR;
    const colour ground{44, 44, 48, 255};
    kiv::viewport v;
    open_viewport(v, 640, 420);
    v.root_layer()->background_color = ground;
    kiv::window w;
    w.create(v.root_layer(), 10, 10, 620, 400, "w", false, false, false, false, false, false, skin);

    kiv::view sv;
    sv.create(&w, 20, 20, 200, 150, "sv", false, skin);
    layer big;
    big.background_color = colour{70, 110, 160, 255};
    big.create_simple(&sv.content, 0, 0, 500, 400, "big", false);
    layer::fill_rect(big.bounds, &big);
    layer dot;
    dot.background_color = colour{230, 200, 60, 255};
    dot.create_simple(&big, 60, 60, 40, 40, "dot", false);
    layer::fill_rect(dot.bounds, &dot);
    sv.update_scrolling();
    sv.horizontal_bar.set_value(40);
    sv.vertical_bar.set_value(30);
    // Applies both bar values: big moves from 0,0 to -40,-30, so the dot at 60,60 inside it lands
    // at 20,30 in the view, wholly in sight.
    sv.on_scrolled();
    EXPECT_EQ(big.frame.x, -40);
    EXPECT_EQ(big.frame.y, -30);

    kiv::treeview tv;
    tv.create(&w, 240, 20, 170, 200, "", false, skin);
    std::vector<std::unique_ptr<kiv::node>> nodes;
    for (int i = 0; i < 12; ++i) {
        nodes.push_back(std::make_unique<kiv::node>());
        nodes.back()->init("n" + std::to_string(i), "Folder " + std::to_string(i));
        // Nodes 0 to 3 go under the root and 4 to 11 under node 1, which exists by then.
        kiv::node::add_child(i < 4 ? &tv.root : nodes[1].get(), nodes.back().get());
    }
    // Node 5 is a child of node 1, so its selected row shows only with node 1 expanded.
    nodes[1]->collapsed.set(false);
    nodes[5]->selected.set(true);
    tv.refresh();

    kiv::power_view open_panel, closed_panel;
    open_panel.create(&w, 430, 20, 170, 100, "Open panel", false, skin);
    closed_panel.collapse_box.checked.value = true;
    closed_panel.create(&w, 430, 130, 170, 100, "Collapsed panel", false, skin);

    layer top, bottom;
    top.background_color = colour{90, 60, 60, 255};
    top.create_simple(&w, 20, 240, 390, 60, "top", false);
    kiv::spliter s;
    s.create(&w, 20, 300, 390, 6, "s", false, skin);
    bottom.background_color = colour{60, 90, 60, 255};
    bottom.create_simple(&w, 20, 306, 390, 40, "bottom", false);
    s.before_layers = {&top};
    s.after_layers = {&bottom};
    // The edge between the areas moves from 300 to 280: top keeps its y of 240 and shrinks to 40,
    // bottom starts below the 6 pixel bar at 286 and still ends at 346.
    s.move_to(point{20, 280}, false, false);
    EXPECT_EQ(top.frame.height, 40);
    EXPECT_EQ(bottom.frame.y, 286);
    EXPECT_EQ(bottom.frame.height, 60);
    // Filled after the move, because the bounds have changed.
    for (layer* l : {&top, &bottom}) layer::fill_rect(l->bounds, l);

    kiv::progressbar bar;
    bar.create(&w, 20, 360, 300, 20, "bar", false, skin);
    bar.value.set(62.5f);

    v.root_layer()->redraw_deep();
    v.present_all();
    const std::string path = std::string(TAMOR_BUILD_DIR) + "/ui_containers.png";
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(v.width, pix::format_rgba8, v.height);
    int dot_pixels = 0;
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            const colour c = backend.screen_pixel(v, x, y);
            std::uint8_t* q = p + (std::size_t(y) * v.width + x) * 4;
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
            dot_pixels += std::abs(c.r - 230) < 8 && std::abs(c.g - 200) < 8 && std::abs(c.b - 60) < 8;
        }
    ASSERT_TRUE(pix::write_image(o, path));
    EXPECT_EQ(dot_pixels, 40 * 40) << "the scrolled content shows whole and only inside the view";
}

}  // namespace
