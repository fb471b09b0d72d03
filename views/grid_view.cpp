/*
 * Sets up thumbnail_view as a wrapping grid or as a single-row strip. Each create stores its
 * layout, scroll bar and zoom settings first and calls the shared create last, so that the shared
 * code already finds them in place. The strip also follows its own resized event, deriving the
 * thumbnail size anew from its height.
 */
#include "views/grid_view.h"

#include <algorithm>

namespace kiv {

namespace {
// The strip's own height less the room its scroll bar and frame take.
constexpr int strip_chrome = 17;
// Bounds for the strip's first thumbnail size: a height of 100 leaves 83, raised to 97, and one of
// 600 leaves 583, cut to 485.
constexpr int smallest_thumb = 97, largest_thumb = 485;
}  // namespace

grid_view::grid_view() = default;

grid_view::~grid_view() {
    grid_view::teardown();
}

void grid_view::teardown() {
    thumbnail_view::teardown();
}

void grid_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                       bool draw_now, const std::string& prefix) {
    grid_mode.set(true);
    scroll.hide_vertical_scrollbar.set(false);
    scroll.hide_horizontal_scrollbar.set(true);
    scroll.wheel_to_whole_steps = true;
    zoom_enabled.set(true);
    thumbnail_view::create(parent_layer, x, y, width, height, name_text, draw_now, prefix);
}

filmstrip_view::filmstrip_view() { thumbnails_from_held = true; }

filmstrip_view::~filmstrip_view() {
    filmstrip_view::teardown();
}

void filmstrip_view::teardown() {
    // Teardown can run twice, once by call and again from the destructor; the flag lets the
    // handler be removed once.
    if (strip_hooked_) {
        resized.remove(funct<filmstrip_view>(this, &filmstrip_view::on_strip_resized));
        strip_hooked_ = false;
    }
    thumbnail_view::teardown();
}

void filmstrip_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                            bool draw_now, const std::string& prefix) {
    resources.background_skin = "/thumbnail/filmstrip_back";
    grid_mode.set(false);
    // A strip lower than the smallest thumbnail still gets items the resources can draw.
    thumb_size.set(std::clamp(height - strip_chrome, smallest_thumb, largest_thumb));
    scroll.hide_vertical_scrollbar.set(true);
    scroll.hide_horizontal_scrollbar.set(false);
    zoom_enabled.set(true);
    thumbnail_view::create(parent_layer, x, y, width, height, name_text, draw_now, prefix);
    // Hooked after the shared create, so resizes fired during it don't reach the handler.
    if (!strip_hooked_) {
        resized.add(funct<filmstrip_view>(this, &filmstrip_view::on_strip_resized));
        strip_hooked_ = true;
    }
}

void filmstrip_view::on_strip_resized() {
    set_thumb_size(frame.height - strip_chrome);
}

}  // namespace kiv
