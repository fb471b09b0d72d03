/*
 * Shows up to twelve selected photos of the current stack side by side and zooms one on a click.
 * refresh_items picks the photos, parks the old items in `reuse_list`, lays out the photos with
 * place_item, animates the cells and deletes the items not taken back; pictures arrive later
 * through each item's own request. `zoom_state` steers the shared animation: 3 is the grid, 1
 * zoomed in, 2 on the way back. In states 1 and 2 the steps move `remembered_item`; in state 3
 * they move the grid items, whose child order must match the order of the values.
 */
#include "views/compare_view.h"

#include "catalog/stack.h"
#include "ui/input.h"
#include "views/help_banner.h"
#include "views/loupe_limits.h"
#include "views/photo_loading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kiv {

namespace {
constexpr int max_photos = 12;
constexpr const char* help_default_text =
    "Compare View - Simply compare 2 or more photographs. To get started, just select the photos from the "
    "filmstrip. Click once to zoom in or out.";

// Rounded down, but up above one half (exactly one half rounds down); at least 1.
int round_half_down(float x) {
    const float f = std::floor(x);
    const int r = (x - f > 0.5f) ? int(f) + 1 : int(f);
    return std::max(1, r);
}

bool usable(layer* l) {
    return l->is_within_parent() && l->visible.value && !l->disabled.value && l->opacity.value != 0.0f;
}

// Makes sure the entry holds its pixel size once it has been read; false while it is unknown.
// The file is read on a worker (a share far away may take seconds to answer): until then the
// photo is laid out as one of unknown size, and again when `photo_sizes_read` fires.
bool known_size(stack_item_desc* photo) {
    if (!photo) return false;
    // Asks just while both sides are 0; an answer is kept in the entry, so later calls skip the
    // lookup. A size with a single side of 0 is not asked for again and counts as unknown.
    if (photo->width == 0 && photo->height == 0) {
        std::int32_t w = 0, h = 0;
        if (photo_size_at_hand(photo->file, 0, 0, w, h)) {
            photo->width = w;
            photo->height = h;
        }
    }
    return photo->width > 0 && photo->height > 0;
}
}  // namespace

// ---- Item ---------------------------------------------------------------------------------------

compare_item::~compare_item() {
    compare_item::teardown();
}

// Needs `photo`, `resources` and both created layers, which place_item provides first. The resize
// handler is added last, so nothing done during setup triggers it.
void compare_item::setup() {
    controls.owner = &picture_layer;
    controls.resources = resources;
    controls.photo = photo;
    controls.create();
    layout_controls();
    layout_controls();
    picture_layer.refresh();
    refresh();
    if (!hooked_) {
        resized.add(funct<compare_item>(this, &compare_item::on_resized));
        hooked_ = true;
    }
}

// Places the controls by the picture, not by the cell. For a picture of 390 x 260 with bounds.x 0,
// the slider lands at x 169, the picker at 378, and the name box fills the bottom 13 rows from y
// 247. Controls that do not exist are skipped.
void compare_item::layout_controls() {
    const int px = picture_layer.bounds.x, pw = picture_layer.frame.width, ph = picture_layer.frame.height;
    if (controls.slider) controls.slider->move_to(rect{(pw - 1) / 2 + px - 25, 1, 50, 10}, false, false);
    if (controls.picker) controls.picker->move_to(point{pw + px - 12, 1}, false, false);
    if (controls.name_box) {
        controls.name_box->set_frame(rect{2, ph - 13, pw - 4, 13}, false, false);
        controls.name_box->alignment.value = 2;
    }
}

void compare_item::on_resized() {
    layout_controls();
    picture_layer.refresh();
    refresh();
}

void compare_item::load_picture(int requested_size) {
    // An item has at most one request out: the earlier one is let go first, so its late result
    // cannot replace the newer picture.
    release_picture();
    if (!photo) return;
    request = read_options::create();
    request->mode = 1;
    request->requested_size = requested_size;
    request->pixel_format = 5;
    request->read_rating_and_label.value = true;
    request->rating = static_cast<std::uint8_t>(photo->rating);
    request->label = static_cast<std::uint8_t>(photo->label);
    request->priority = request_priority_current;
    request->delivered.add(funct<compare_item>(this, &compare_item::on_picture_loaded));
    request_photo_picture(photo->file, request);
}

void compare_item::on_picture_loaded() {
    read_options* r = request;
    // The loader deletes the request after this handler.
    request = nullptr;
    if (!r) return;
    r->delivered.remove(funct<compare_item>(this, &compare_item::on_picture_loaded));
    if (!photo) return;
    if (take_read_marks(*photo, *r)) controls.update_from_photo(false, true, true);
    // The loader's stand-in for a file it cannot decode is not the photo: the layer stays empty.
    if (r->bitmap.empty() || r->rating == request_rating_placeholder) {
        r->bitmap.release();
        return;
    }
    // The picture fitted inside the item as it stands now (a zoom may have resized it meanwhile).
    const int w = frame.width, h = frame.height;
    const int bw = r->bitmap.width, bh = r->bitmap.height;
    int fw, fh;
    // The longer side of the bitmap is fitted first, then the other is checked. In a 390 x 390
    // item a 1500 x 1000 bitmap becomes 390 x 260, and 194 - 129 puts it at y 65. A very thin
    // picture could come out at 0, hence the limit of 1 below.
    if (bh < bw) {
        fw = w;
        fh = int(double(bh) * w / bw);
        if (fh > h) fh = h, fw = int(double(bw) * h / bh);
    } else {
        fh = h;
        fw = int(double(bw) * h / bh);
        if (fw > w) fw = w, fh = int(double(bh) * w / bw);
    }
    layer& pic = picture_layer;
    pic.set_frame(rect{(w - 1) / 2 - (fw - 1) / 2, (h - 1) / 2 - (fh - 1) / 2, std::max(1, fw), std::max(1, fh)},
                  false, false);
    pic.set_skin_from_bitmap(r->bitmap);
    pic.opaque.value = false;
    r->bitmap.release();
    layout_controls();
    layout_controls();
    pic.refresh();
    refresh();
    // A hidden view is composed when it shows.
    if (parent && parent->visible.value) {
        parent->redraw();
        parent->present();
    }
}

void compare_item::release_picture() {
    if (!request) return;
    // The handler goes first, so nothing the loader still does reaches an item that may be deleted
    // next.
    request->delivered.remove(funct<compare_item>(this, &compare_item::on_picture_loaded));
    // The loader now owns the request and drops its result.
    request->notify_destroyed();
    request = nullptr;
}

void compare_item::teardown() {
    release_picture();
    if (hooked_) {
        resized.remove(funct<compare_item>(this, &compare_item::on_resized));
        hooked_ = false;
    }
    // The controls go before picture_layer, which is their owner. The photo belongs to the stack,
    // so the item just forgets it.
    controls.destroy_controls();
    controls.photo = nullptr;
    picture_layer.teardown();
    photo = nullptr;
    layer::teardown();
}

// ---- View ---------------------------------------------------------------------------------------

compare_view::compare_view() {
    show_photo_name.value = true;
}

compare_view::~compare_view() {
    compare_view::teardown();
}

void compare_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                          bool draw_now, const std::string& prefix) {
    skin_prefix = prefix;
    zoom_state = 3;
    opaque.value = true;
    background_color = colour{50, 50, 50, 255};
    interactive.value = true;
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false, true,
                  false);
    anchor_layout.value = true;
    // Each item keeps a pointer to these resources, so they are prepared before the first item and
    // must outlive the last; teardown deletes the items while the view still exists.
    resources.prepare(prefix, this, 64);
    set_image_skin(prefix + "/background/compare_view_back.png", false, false);

    if (!hooked_) {
        visible.after_change.add(funct<compare_view>(this, &compare_view::on_visible_changed));
        resized.add(funct<compare_view>(this, &compare_view::on_visible_changed));
        anim.frame_applied.add(funct<compare_view>(this, &compare_view::on_animation_step));
        anim.finished.add(funct<compare_view>(this, &compare_view::on_animation_finished));
        mouse_down.add(funct<compare_view>(this, &compare_view::on_mouse_down));
        double_click.add(funct<compare_view>(this, &compare_view::on_double_click));
        photo_sizes_read().add(funct<compare_view>(this, &compare_view::on_sizes_read));
        hooked_ = true;
    }
    animate_layout.value = true;

    create_help_banner(help_banner, help_text, parent_layer ? parent_layer : this, width, prefix, help_default_text,
                       20);

    created = true;
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void compare_view::teardown() {
    if (hooked_) {
        anim.reset();
        visible.after_change.remove(funct<compare_view>(this, &compare_view::on_visible_changed));
        resized.remove(funct<compare_view>(this, &compare_view::on_visible_changed));
        anim.frame_applied.remove(funct<compare_view>(this, &compare_view::on_animation_step));
        anim.finished.remove(funct<compare_view>(this, &compare_view::on_animation_finished));
        mouse_down.remove(funct<compare_view>(this, &compare_view::on_mouse_down));
        double_click.remove(funct<compare_view>(this, &compare_view::on_double_click));
        // This event does not belong to the view and can fire after the view is gone, so the
        // handler must not stay on it.
        photo_sizes_read().remove(funct<compare_view>(this, &compare_view::on_sizes_read));
        hooked_ = false;
    }
    clear_items();
    for (compare_item* item : reuse_list) delete item;
    reuse_list.clear();
    help_text.teardown();
    help_banner.teardown();
    created = false;
    layer::teardown();
}

// Returns a fresh list, so callers may remove or delete children while walking it. It follows the
// child order, on which the animation depends, and leaves out children that are not compare items.
std::vector<compare_item*> compare_view::items() {
    std::vector<compare_item*> out;
    if (child_count() == 0) return out;
    for (layer* c : children())
        if (auto* item = dynamic_cast<compare_item*>(c)) out.push_back(item);
    return out;
}

// No current stack counts as nothing selected. Before create has run there is no banner to show,
// hence the first test.
void compare_view::apply_help_rule() {
    if (!created) return;
    const bool show = visible.value && (!current_stack || !current_stack->first_selected());
    show_help_banner(help_banner, *this, show);
}

// Takes the count along the shorter side from the aspect ratio, then rounds the other up so that n
// fits. Five photos in 1200 x 800: sqrt(5 / 1.5) is 1.83, so 2 rows and (5 + 1) / 2 = 3 columns.
// An empty view or an n of 0 gives 1 x 1, so the result can be divided by.
point compare_view::grid_shape(int n, int w, int h) {
    if (n <= 0 || w <= 0 || h <= 0) return point{1, 1};
    int rows, cols;
    if (w > h) {
        const float ratio = float(w) / float(h);
        rows = round_half_down(std::sqrt(float(n) / ratio));
        cols = (n + rows - 1) / rows;
    } else {
        const float ratio = float(h) / float(w);
        cols = round_half_down(std::sqrt(float(n) / ratio));
        rows = (n + cols - 1) / cols;
    }
    return point{cols, rows};
}

void compare_view::refresh_items() {
    if (animate_layout.value) anim.reset();
    apply_help_rule();
    // A hidden view keeps its old items and its `items_stale_` mark; the work waits for a call
    // made while it is visible.
    if (!visible.value) return;
    if (items_stale_) {
        items_stale_ = false;
        for (compare_item* item : items()) {
            item->picture_layer.refresh();
            item->refresh();
        }
    }
    if (!current_stack) {
        clear_items();
        redraw();
        present();
        return;
    }
    // A new layout ends a zoom: the zoomed item gives up its mouse handlers before it is parked,
    // or it would come back into the grid still taking clicks itself.
    unhook_zoomed();
    zoom_state = 3;
    laid_out.clear();
    target_values.clear();
    start_values.clear();
    for (auto& p : current_stack->photos) {
        if (!p->selected) continue;
        laid_out.push_back(p);
        if (int(laid_out.size()) == max_photos) break;
    }
    // Asked now, so that a zoom finds them read.
    for (stack_item_desc* p : laid_out) known_size(p);

    // Every item goes to the reuse list; the layout takes back those it still shows.
    for (compare_item* item : items()) reuse_list.push_back(item);
    // The items stay alive through `reuse_list`, which had to be filled first because items()
    // reads the children.
    remove_all_children();

    const int n = int(laid_out.size());
    const int W = frame.width, H = frame.height;
    if (n == 1) {
        // A photo alone is centred in its own proportions; with the flag off, place_item sets the
        // frame at once instead of recording values.
        animate_layout.value = false;
        const point s = contain_size(laid_out[0]);
        place_item((W - s.x) / 2, (H - s.y) / 2, s.x, s.y, laid_out[0]);
    } else if (n >= 2) {
        animate_layout.value = true;
        const point shape = grid_shape(n, W, H);
        const int cols = shape.x, rows = shape.y;
        // Cells are square and filled from the last photo, bottom right, to the first. With five
        // photos in 1200 x 800 the cell is 400: the bottom row takes photos 5, 4 and 3 at x 805,
        // 405 and 5, each 390 wide after a margin of 5 pixels on both sides.
        const int cell = std::min(W / cols, H / rows);
        int y = H - (H - cell * rows) / 2 - cell;
        int x = W - (W - cell * cols) / 2 - cell;
        int in_row = 0;
        for (int i = n - 1; i >= 0; --i) {
            place_item(x + 5, y + 5, cell - 10, cell - 10, laid_out[std::size_t(i)]);
            x -= cell;
            if (++in_row == cols) {
                in_row = 0;
                y -= cell;
                // Once index i is placed, i photos remain. In the same example 2 remain, fewer
                // than the 3 columns, so x restarts at 1200 - 200 - 400 = 600 and the short top
                // row is centred.
                const int remaining = i;
                x = remaining >= cols ? W - (W - cell * cols) / 2 - cell : W - (W - cell * remaining) / 2 - cell;
            }
        }
    }
    if (n >= 1) help_banner.visible.value = false;
    if (animate_layout.value && n >= 2) {
        // Items were placed from the last photo to the first; the animation serves them in child
        // order, which is that same order.
        anim.reset();
        anim.delay.set(0);
        anim.duration.set(0.6);
        // `values` serves twice: it is captured while it holds the start numbers, then loaded with
        // the targets. Both lists have five numbers per item: x, y, width, height and opacity.
        anim.values = start_values;
        anim.capture_start_values();
        anim.values = target_values;
        anim.play();
    }
    redraw();
    present();
    delete_unused_items();
}

// Matches by the address of the entry and takes the item off the list, because what stays there is
// deleted at the end of the layout.
compare_item* compare_view::take_reusable_item(stack_item_desc* photo) {
    auto it = std::find_if(reuse_list.begin(), reuse_list.end(), [photo](compare_item* i) { return i->photo == photo; });
    if (it == reuse_list.end()) return nullptr;
    compare_item* item = *it;
    reuse_list.erase(it);
    return item;
}

// Adds one child and, when animating, one group of five numbers to both lists; doing one without
// the other would shift the values of the items after it. A reused item slides from where it
// stands and keeps its picture; a new one appears at its target and fades from 20 to 100.
void compare_view::place_item(int x, int y, int w, int h, stack_item_desc* photo) {
    w = std::max(1, w);
    h = std::max(1, h);
    if (compare_item* item = take_reusable_item(photo)) {
        add_child(item);
        if (!animate_layout.value) {
            item->set_frame(rect{x, y, w, h}, true, true);
            return;
        }
        start_values.insert(start_values.end(), {float(item->frame.x), float(item->frame.y), float(item->frame.width),
                                                 float(item->frame.height), 100.0f});
        target_values.insert(target_values.end(), {float(x), float(y), float(w), float(h), 100.0f});
        return;
    }

    auto* item = new compare_item();
    item->photo = photo;
    item->resources = &resources;
    item->background_color = colour{0, 0, 0, 0};
    item->opaque.value = true;
    item->create(this, x, y, w, h, "y_image", false, false, false, false, false, false, false, true, false);
    item->anchor_layout.value = true;

    // Empty until the picture comes, as an undecodable photo stays.
    layer& pic = item->picture_layer;
    pic.opaque.value = false;
    pic.create_simple(item, 0, 0, 0, 0, "picture", false);
    pic.anchor_layout.value = true;
    pic.keep_aspect.value = true;
    pic.move_to(point{(w - 1) / 2, (h - 1) / 2}, false, false);
    pic.opaque.value = false;

    item->setup();
    if (item->controls.name_box) item->controls.name_box->visible.set(show_photo_name.value);
    // Asked for by the height of the view, not of the cell, because zooming loads nothing further:
    // the same picture is scaled up.
    item->load_picture(std::max(frame.height, 288));

    if (!animate_layout.value) {
        pic.redraw();
        item->present();
        return;
    }
    item->opacity.set(0);
    pic.refresh();
    item->refresh();
    start_values.insert(start_values.end(), {float(x), float(y), float(w), float(h), 20.0f});
    target_values.insert(target_values.end(), {float(x), float(y), float(w), float(h), 100.0f});
}

// Clears the pointers that the zoom and the animation steps follow, so neither reaches a deleted
// item. Parked items have been detached, hence the test for a parent.
void compare_view::delete_item(compare_item* item) {
    if (item == zoomed_item) zoomed_item = nullptr;
    if (item == remembered_item) remembered_item = nullptr;
    if (item->parent) item->parent->remove_child(item);
    item->teardown();
    delete item;
}

void compare_view::delete_unused_items() {
    std::vector<compare_item*> unused;
    unused.swap(reuse_list);
    for (compare_item* item : unused) delete_item(item);
}

// Undoes what zoom_in hooked. `remembered_item` stays, as the animation still has to move it on
// the way back.
void compare_view::unhook_zoomed() {
    if (!zoomed_item) return;
    zoomed_item->interactive.value = false;
    zoomed_item->mouse_down.remove(funct<compare_view>(this, &compare_view::on_mouse_down));
    zoomed_item->double_click.remove(funct<compare_view>(this, &compare_view::on_double_click));
    zoomed_item = nullptr;
}

void compare_view::clear_items() {
    // A running layout or zoom ends now, while its items still exist; then nothing refers to them.
    anim.reset();
    unhook_zoomed();
    remembered_item = nullptr;
    zoom_state = 3;
    std::vector<compare_item*> all = items();
    all.insert(all.end(), reuse_list.begin(), reuse_list.end());
    reuse_list.clear();
    for (compare_item* item : all) delete_item(item);
    laid_out.clear();
}

// Clearing first is what forces new pictures: left in place, the items would be taken back by
// refresh_items with the ones they have.
void compare_view::reload() {
    clear_items();
    refresh_items();
}

void compare_view::reload_selected_images() {
    reload();
}

void compare_view::reload_images(const open_option_list&) {
    reload();
}

void compare_view::update_visible_photos() {
    update_all_photos();
}

void compare_view::update_all_photos() {
    // Hidden, as in the grid's and the filmstrip's modes, the view is not drawn: every mark
    // composed it and the window under it whole for nothing. Its items follow the photos and are
    // composed once it shows (`refresh_items`).
    const bool shown = visible.value;
    for (compare_item* item : items()) {
        item->controls.update_from_photo(true, true, true);
        item->layout_controls();
        if (!shown) continue;
        item->picture_layer.refresh();
        item->refresh();
    }
    if (!shown) {
        items_stale_ = items_stale_ || !items().empty();
        return;
    }
    redraw();
    present();
}

// Largest size in the photo's proportions that fits in W x H. In 1200 x 700 a 4000 x 2000 photo
// gives 1200 x 600; a 3000 x 2000 one would be 800 high, so it falls back to 1050 x 700. An
// unknown size fills the area.
point compare_view::contain_size(int pw, int ph, int W, int H) {
    if (pw <= 0 || ph <= 0) return point{W, H};
    const double w = pw, h = ph;
    double rw, rh;
    if (ph < pw) {
        rw = W;
        rh = h / w * W;
        if (rh >= H) rh = H, rw = w / h * H;
    } else {
        rh = H;
        rw = w / h * H;
        if (rw >= W) rw = W, rh = h / w * W;
    }
    return point{int(rw), int(rh)};
}

// Smallest size that leaves no part of W x H bare; one side may overhang. In 1200 x 700 a 4000 x
// 2000 photo becomes 1400 x 700, while a 3000 x 2000 one would be just 1050 wide, so it grows to
// 1200 x 800.
point compare_view::cover_size(int pw, int ph, int W, int H) {
    if (pw <= 0 || ph <= 0) return point{W, H};
    const double w = pw, h = ph;
    double rw, rh;
    if (pw < ph) {
        rw = W;
        rh = h / w * W;
        if (rh < H) rh = H, rw = w / h * H;
    } else {
        rh = H;
        rw = w / h * H;
        if (rw < W) rw = W, rh = h / w * W;
    }
    return point{int(rw), int(rh)};
}

point compare_view::contain_size(stack_item_desc* photo) {
    if (!known_size(photo)) return point{frame.width, frame.height};
    return contain_size(photo->width, photo->height, frame.width, frame.height);
}

point compare_view::cover_size(stack_item_desc* photo) {
    if (!known_size(photo)) return point{frame.width, frame.height};
    return cover_size(photo->width, photo->height, frame.width, frame.height);
}

compare_item* compare_view::item_under_pointer() {
    const point p{mouse().x, mouse().y};
    for (compare_item* item : items())
        if (usable(item) && item->hit_test(p, false)) return item;
    return nullptr;
}

void compare_view::on_mouse_down() {
    compare_item* p = item_under_pointer();
    if (!p) return;
    // State 2 matches neither branch, so clicks are ignored while an item shrinks back.
    if (zoom_state == 3) {
        remembered_item = p;
        if (mouse().left) zoom_in(p, false);
    } else if (zoom_state == 1) {
        remembered_item = zoomed_item;
        if (mouse().left && zoomed_item) zoom_out(zoomed_item);
    }
}

void compare_view::on_double_click() {
    compare_item* p = item_under_pointer();
    if (p && zoom_state == 1) {
        remembered_item = p;
        zoom_in(p, true);
    }
}

void compare_view::zoom_in(compare_item* item, bool cover) {
    // A photo alone is already laid out as large as the view allows, so there is nothing to zoom.
    if (!item || laid_out.size() < 2) return;
    if (animate_layout.value) anim.reset();
    // A second zoom in (the double-click to cover) keeps the cell saved by the first.
    const bool already = zoom_state == 1 && zoomed_item == item;
    zoom_state = 1;
    if (zoomed_item && zoomed_item != item) unhook_zoomed();
    zoomed_item = item;
    // The animation steps move the remembered item; a zoom called directly acts on its item too.
    remembered_item = item;
    if (!already) saved_frame = item->frame;
    zoom_cover_ = cover;
    // In a 1200 x 700 view a 4000 x 2000 photo gets 1200 x 600 at (0, 50), or with cover 1400 x
    // 700 at (-100, 0): the negative position lets both ends overhang evenly.
    zoom_size = cover ? cover_size(item->photo) : contain_size(item->photo);
    zoom_position = point{(frame.width - zoom_size.x) / 2, (frame.height - zoom_size.y) / 2};
    bring_child_to_front(item);
    item->interactive.value = true;
    if (!already) {
        item->mouse_down.add(funct<compare_view>(this, &compare_view::on_mouse_down));
        // While the item takes the mouse, the window hands the double-click to the item, not to
        // the view: without this the cover zoom could never be reached.
        item->double_click.add(funct<compare_view>(this, &compare_view::on_double_click));
    }
    anim.reset();
    anim.delay.set(0);
    anim.duration.set(0.3);
    // Starts from where the item stands, so a change from fit to cover, or a size that arrived
    // meanwhile, goes on without a jump.
    anim.values = {float(item->frame.x), float(item->frame.y), float(item->frame.width), float(item->frame.height),
                   item->opacity.value};
    anim.capture_start_values();
    anim.values = {float(zoom_position.x), float(zoom_position.y), float(zoom_size.x), float(zoom_size.y),
                   item->opacity.value};
    anim.play();
}

void compare_view::zoom_out(compare_item* item) {
    if (!item) return;
    if (animate_layout.value) anim.reset();
    // This clears `zoomed_item`; `item` is a copy of the pointer, so on_mouse_down may pass that
    // very member.
    unhook_zoomed();
    remembered_item = item;
    zoom_state = 2;
    anim.reset();
    anim.delay.set(0);
    anim.duration.set(0.3);
    anim.values = {float(item->frame.x), float(item->frame.y), float(item->frame.width), float(item->frame.height),
                   item->opacity.value};
    anim.capture_start_values();
    anim.values = {float(saved_frame.x), float(saved_frame.y), float(saved_frame.width), float(saved_frame.height),
                   item->opacity.value};
    anim.play();
}

void compare_view::on_sizes_read() {
    if (!created || !visible.value) return;
    // Only a photo alone, or zoomed, is laid out by its size; a grid's cells are not. Whoever took
    // the size into the entry, the layout follows it.
    for (compare_item* item : items()) known_size(item->photo);
    if (laid_out.size() == 1) {
        compare_item* alone = items().empty() ? nullptr : items().front();
        const point s = alone ? contain_size(alone->photo) : point{};
        // The event does not say which photo was read, so an unchanged size must not restart the
        // layout. A photo given the full 1200 x 700 while unknown and then found to be 4000 x 2000
        // now wants 1200 x 600.
        if (alone && (s.x != alone->frame.width || s.y != alone->frame.height)) refresh_items();
    } else if (zoom_state == 1 && zoomed_item) {
        const point s = zoom_cover_ ? cover_size(zoomed_item->photo) : contain_size(zoomed_item->photo);
        if (s.x != zoom_size.x || s.y != zoom_size.y) zoom_in(zoomed_item, zoom_cover_);
    }
}

// A zoom applies the first four numbers to one item; the opacity is carried along but not set. In
// the grid, item i takes five numbers from 5 * i, so the third reads 10 to 14, and an item with
// too few keeps its frame. Smooth scaling stays off until final_redraw turns it on again.
void compare_view::on_animation_step() {
    const std::vector<float>& v = anim.values;
    if (zoom_state == 1 || zoom_state == 2) {
        compare_item* item = remembered_item;
        if (item && v.size() >= 4) {
            item->picture_layer.smooth_skin_scaling = false;
            item->set_frame(rect{int(v[0]), int(v[1]), int(v[2]), int(v[3])}, false, false);
            if (zoom_state == 1) item->controls.set_visible(false);
        }
    } else {
        std::size_t i = 0;
        for (compare_item* item : items()) {
            if (v.size() < 5 * (i + 1)) {
                std::fputs("problem\n", stdout);
                ++i;
                continue;
            }
            const float* f = v.data() + 5 * i;
            item->picture_layer.smooth_skin_scaling = false;
            item->set_frame(rect{int(f[0]), int(f[1]), int(f[2]), int(f[3])}, false, false);
            item->opacity.set(f[4]);
            ++i;
        }
    }
    redraw();
    present();
}

void compare_view::final_redraw(compare_item* item) {
    item->picture_layer.smooth_skin_scaling = true;
    item->picture_layer.redraw();
    item->refresh();
}

void compare_view::on_animation_finished() {
    if (zoom_state == 1 || zoom_state == 2) {
        compare_item* item = remembered_item;
        if (item) {
            if (zoom_state == 2) {
                item->controls.set_visible(true);
                // set_visible shows the controls as a whole, so the name box has to be set again
                // from `show_photo_name`.
                if (item->controls.name_box) item->controls.name_box->visible.set(show_photo_name.value);
            }
            final_redraw(item);
        }
        // Outside the test for an item: state 2 ignores clicks, so the view must leave it even
        // when the item was deleted on the way.
        if (zoom_state == 2) zoom_state = 3;
    } else {
        for (compare_item* item : items()) final_redraw(item);
    }
    redraw();
    present();
}

// Turns the window point `p` into a pixel of the photo under it. `p` is overwritten only on
// success, so after a null result the caller still has its own point.
stack_item_desc* compare_view::image_point_at(point& p, int read_mode, int& requested_size) {
    std::vector<compare_item*> all = items();
    // Walks from the last child back, so that a zoomed item brought to the front answers before
    // the cells it covers.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        compare_item* item = *it;
        if (!usable(item) || !item->hit_test(p, false)) continue;
        stack_item_desc* photo = item->photo;
        layer& pic = item->picture_layer;
        if (!photo) return nullptr;
        const point local = pic.window_to_local(p);
        // A size being read off this thread gives no point yet; the loupe asks again once it is read.
        if (!loupe_size_at_hand(photo, read_mode, requested_size)) return nullptr;
        // No picture, or a photo of unknown size, gives no point rather than a division by zero.
        if (pic.frame.width <= 0 || photo->width <= 0 || photo->height <= 0) return nullptr;
        // One factor serves both axes, as the picture keeps the photo's proportions. A photo 4000
        // wide shown 1000 wide gives 4, so (250, 100) becomes (1000, 400). floor keeps a point
        // left of or above the picture negative: -0.5 becomes -1, where a plain cast would give 0.
        const float scale = float(photo->width) / float(pic.frame.width);
        p.x = int(std::floor(float(local.x) * scale));
        p.y = int(std::floor(float(local.y) * scale));
        return photo;
    }
    return nullptr;
}

}  // namespace kiv
