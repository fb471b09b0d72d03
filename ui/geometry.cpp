// Moving and resizing layers, anchor and flow layout of children, scrolling.
// Integer divisions truncate toward zero, as the layout tables assume.
#include "ui/draw.h"
#include "ui/layer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kiv {

namespace {
rect unite(const rect& a, const rect& b) {
    rect u;
    rect::unite(a, b, u);
    return u;
}

// A rectangle of the parent's coordinates in window coordinates.
rect parent_to_window(layer* l, const rect& r) {
    // A layer without a parent has its frame in window coordinates already.
    return l->parent ? l->parent->local_to_window_rect(r) : r;
}
}  // namespace

// Takes a new position and size, replaces the pixel buffer only if the pixel count changes, then
// lays out the children and repaints. A width or height below 1 is refused and leaves everything
// as it was. The locals are declared before the goto because C++ forbids jumping over an
// initialised declaration.
void layer::set_frame(const rect& r, bool redraw_now, bool present_now) {
    if (r.width < 1 || r.height < 1) return;
    // Taken before the frame changes, so the later repaint covers both the place the layer leaves
    // and the one it takes.
    const rect u = unite(r, frame);
    if (parent && !r.equal(frame)) parent->flow_ordered_ = false;
    const point change{r.width - frame.width, r.height - frame.height};
    const std::int64_t count = std::int64_t{r.width} * r.height;
    bool reshaped = false;
    // Equal pixel counts reuse the buffer: going from 200 x 50 to 100 x 100 only changes its
    // dimensions. The products are 64-bit because a large width times height can exceed an int.
    if (count == std::int64_t{buffer_width} * buffer_height) {
        if (r.width == frame.width && r.height == frame.height) {
            if (r.x != frame.x || r.y != frame.y) {
                frame.x = r.x;
                frame.y = r.y;
                if (redraw_now) redraw();
            }
            goto after_layout;
        }
        buffer_width = r.width;
        buffer_height = r.height;
        frame = r;
        reshaped = true;
    } else {
        // Borrowed pixels belong to someone else, so the pointer is dropped without freeing.
        if (pixels_borrowed) {
            pixels = nullptr;
            pixels_borrowed = false;
        } else if (pixels) {
            // Listeners are told while the buffer still exists; it is freed on the next line.
            if (lazy_buffer.value) fire_buffer_released();
            free_layer_buffer(pixels);
            pixels = nullptr;
        }
        // Lazy layers and layers without their own buffer leave here with null pixels, as does a
        // failed allocation. The new frame applies regardless, so code that reads pixels must
        // check for null.
        if (!lazy_buffer.value && own_buffer.value) {
            pixels = allocate_layer_buffer(count);
            if (!pixels) std::printf("error 10567: not enough memory\n");
        }
        buffer_width = r.width;
        buffer_height = r.height;
        frame = r;
        reshaped = true;
    }
    bounds.width = frame.width;
    bounds.height = frame.height;
    if (movable.value) {
        drag_area.width = frame.width;
        drag_area.height = frame.height;
    }
    // Anchor layout takes precedence when both layouts are on.
    if (anchor_layout.value && children_ && !children_->empty())
        layout_children_on_resize(change, redraw_now);
    else if (flow_layout.value && children_ && !children_->empty())
        flow_children(true, true);
    else if (redraw_now)
        redraw();
after_layout:
    if (parent && auto_redraw.value && redraw_now) parent->redraw_rect(parent_to_window(this, u));
    // Fires after the children are laid out, so listeners see their new frames. A pure move skips
    // it.
    if (reshaped) resized.fire();
    if (present_now) present_rect(parent_to_window(this, u));
}

void layer::move_to(const rect& r, bool redraw_now, bool present_now) {
    // The width and height of `r` matter only for the area to repaint; the layer's own size stays.
    const rect u = unite(rect{r.x, r.y, r.width, r.height}, frame);
    if (parent && (r.x != frame.x || r.y != frame.y)) parent->flow_ordered_ = false;
    frame.x = r.x;
    frame.y = r.y;
    if (parent && redraw_now) parent->redraw_rect(parent_to_window(this, u));
    moved.fire();
    if (redraw_now && present_now) present_rect(parent_to_window(this, u));
}

void layer::layout_children_on_resize(point change, bool redraw_now) {
    if (!anchor_layout.value || !children_) return;
    const bool ar = auto_redraw.value, ap = auto_present.value;
    auto_redraw.value = auto_present.value = false;
    // Works on a copy, because handlers fired by the moves and resizes below may change the child
    // list.
    std::vector<layer*> list = *children_;
    for (layer* k : list) {
        int x = k->frame.x, y = k->frame.y, w = k->frame.width, h = k->frame.height;
        if (k->keep_aspect.value) {
            double pw = k->frame.width, ph = k->frame.height;
            // A skinned child takes its aspect from the centre picture if that has a size,
            // otherwise from its own frame.
            if (k->skin_parts && k->skin_parts->center && k->skin_parts->center->frame.width > 0 &&
                k->skin_parts->center->frame.height > 0) {
                pw = k->skin_parts->center->frame.width;
                ph = k->skin_parts->center->frame.height;
            }
            // A picture that failed to load (0 x 0) gives no aspect: the child keeps its size.
            if (pw > 0 && ph > 0) {
                // Fits the child along its longer side, then switches to the other side if that
                // overflows. A 40 x 20 child in a 300 x 100 parent first gets 300 x 150, which is
                // too high, and ends at 200 x 100, centred at x = 149 - 99 = 50.
                if (k->frame.width > k->frame.height) {
                    w = frame.width;
                    h = int(ph / pw * w);
                    if (h >= frame.height) {
                        h = frame.height;
                        w = int(pw / ph * h);
                    }
                } else {
                    h = frame.height;
                    w = int(pw / ph * h);
                    if (w >= frame.width) {
                        w = frame.width;
                        h = int(ph / pw * w);
                    }
                }
                x = (bounds.width - 1) / 2 + bounds.x - (w - 1) / 2;
                y = (bounds.height - 1) / 2 + bounds.y - (h - 1) / 2;
            }
        } else {
            // Handles one axis; `d` is the parent's growth. For d = 10, t is 3: stretching with
            // both anchors adds 10, with the near one adds 6, with the far one moves by 3 and adds
            // 7, so the far edge still follows the parent by the full 10. Without a stretch, a
            // near anchor stays, a far anchor alone moves by 10, and no anchor centres.
            auto axis = [](bool near, bool far, bool stretch, int d, int extent, int& pos, int& size) {
                const int t = d / 3;
                if (near && far && stretch)
                    size += d;
                else if (near && !far && stretch)
                    size += 2 * t;
                else if (!near && far && stretch)
                    pos += t, size += d - t;
                else if (near && !stretch)
                    ;  // stays
                else if (!near && far && !stretch)
                    pos += d;
                else if (!near && !far && stretch)
                    size += t, pos = (extent - size) / 2;
                else
                    pos = (extent - size) / 2;
            };
            axis(k->anchor_left.value, k->anchor_right.value, k->stretch_width.value, change.x, frame.width, x, w);
            axis(k->anchor_top.value, k->anchor_bottom.value, k->stretch_height.value, change.y, frame.height, y,
                 h);
        }
        k->set_frame(rect{x, y, w, h}, false, false);
        // set_frame refuses a size below 1 and then leaves the position alone too. In that case
        // the child keeps its old size but is still moved to the computed place.
        if (k->frame.x != x || k->frame.y != y)
            k->move_to(rect{x, y, k->frame.width, k->frame.height}, redraw_now, false);
        else if (redraw_now)
            k->refresh();
    }
    auto_redraw.value = ar;
    auto_present.value = ap;
    if (redraw_now) redraw();
}

void layer::flow_children(bool redraw_now, bool present_now) {
    if (!children_) return;
    const bool ar = auto_redraw.value, ap = auto_present.value;
    int x = inset_left, y = inset_top, row_height = 0;
    layer* previous = nullptr;
    auto centre_if_alone = [this](layer* p) {
        // A row's last child still at the row's start position has the row to itself. Centring
        // waits until the row is complete, so it cannot disturb the placing of a neighbour.
        if (p && flow_center_rows && p->frame.x == p->margin_left + inset_left)
            p->frame.x = (frame.width - p->frame.width) / 2;
    };
    for (layer* k : *children_) {
        if (k->visible.value) {
            x += k->margin_left;
            k->frame.x = x;
            k->frame.y = y + k->margin_top;
            // Touching the right edge already wraps: in a width of 100, a second 50-wide child
            // without margins gives 50 + 50 >= 100. A first child that wraps stays on the first
            // row, since row_height is still 0. flow_no_wrap overrides flow_one_per_row.
            if (!flow_no_wrap.value && (flow_one_per_row.value || x + k->frame.width >= frame.width)) {
                centre_if_alone(previous);
                k->frame.x = inset_left + k->margin_left;
                y += row_height;
                k->frame.y = y + k->margin_top;
                row_height = 0;
            }
            x = k->frame.x + k->frame.width + k->margin_right;
            row_height = std::max(row_height, k->margin_top + k->frame.height + k->margin_bottom);
        }
        previous = k;
    }
    centre_if_alone(previous);
    // The loop computed unscrolled positions. Zeroing the offset makes offset_children apply the
    // whole saved scroll again; keeping it would give a difference of zero and lose the scroll.
    const point saved = scroll_offset;
    scroll_offset = point{};
    auto_redraw.value = auto_present.value = false;
    offset_children(saved);
    auto_redraw.value = ar;
    auto_present.value = ap;
    check_flow_order();
    if (redraw_now) {
        redraw();
        if (present_now) present();
    }
}

// `o` is the absolute new offset, and children move by the difference: from y -20 to -50 they move
// by -30. Frames are written directly, so no `moved` event fires, unlike in scroll_by.
void layer::offset_children(point o) {
    if (children_) {
        for (layer* k : *children_) {
            k->frame.x += o.x - scroll_offset.x;
            k->frame.y += o.y - scroll_offset.y;
            // After the shift, a lazy child that is no longer within its parent returns its own
            // buffer to the pool. The pointer must become null so the returned memory is not used
            // again.
            if (k->lazy_buffer.value && k->own_buffer.value && !k->pixels_borrowed && k->pixels &&
                k->auto_redraw.value && !k->is_within_parent()) {
                k->fire_buffer_released();
                buffer_pool::give_back(std::int64_t{k->buffer_width} * k->buffer_height, k->pixels);
                k->pixels = nullptr;
            }
        }
    }
    scroll_offset = o;
    if (auto_redraw.value) {
        redraw();
        if (auto_present.value) present();
    }
    scrolled.fire();
}

// `d` is relative to the current offset. Children go through move_to, so each one's `moved` event
// fires, and automatic drawing is off meanwhile so that one repaint at the end covers them all.
void layer::scroll_by(point d) {
    if ((d.x == 0 && d.y == 0) || !children_) return;
    scroll_offset.x += d.x;
    scroll_offset.y += d.y;
    const bool ar = auto_redraw.value, ap = auto_present.value;
    auto_redraw.value = auto_present.value = false;
    // Every child moves alike: an order of their frames holds on.
    const bool ordered = flow_ordered_;
    std::vector<layer*> list = *children_;
    for (layer* k : list)
        k->move_to(rect{k->frame.x + d.x, k->frame.y + d.y, k->frame.width, k->frame.height}, true, true);
    // move_to cleared the flag for each shifted child. It is restored only if the handlers left
    // the number of children unchanged.
    flow_ordered_ = ordered && children_ && list.size() == children_->size();
    auto_redraw.value = ar;
    auto_present.value = ap;
    redraw();
    present();
    scrolled.fire();
}

rect layer::content_extent() {
    bool any = false;
    // 64-bit sums keep large positions, sizes and margins from overflowing before the final
    // conversion.
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    if (children_) {
        for (layer* k : *children_) {
            if (!k->visible.value) continue;
            const std::int64_t r =
                std::int64_t{k->frame.x} + k->frame.width + (any ? k->margin_right : margin_right) - 1;
            const std::int64_t b = std::int64_t{k->frame.y} + k->frame.height + k->margin_bottom + inset_bottom - 1;
            if (!any) {
                left = k->frame.x, top = k->frame.y, right = r, bottom = b;
                any = true;
            } else {
                left = std::min<std::int64_t>(left, k->frame.x);
                top = std::min<std::int64_t>(top, k->frame.y);
                right = std::max(right, r);
                bottom = std::max(bottom, b);
            }
        }
    }
    // The result is one larger than the content in both directions, here as below: a single child
    // at y 10 of height 20 without margins or insets has its bottom at 29 and gives 29 - 10 + 2 =
    // 21.
    if (!any) return rect{0, 0, frame.width + 1, frame.height + 1};
    return rect{int(left), int(top), int(std::llabs(right - left) + 2), int(std::llabs(bottom - top) + 2)};
}

rect scale_rect(const rect& r, double f) {
    // Scales around the centre, truncating the new size. For 0, 0, 100 x 50 and f = 0.5 the size
    // is 50 x 25, x is 49 - 24 = 25 and y is 24 - 12 = 12.
    const int w = int(r.width * f), h = int(r.height * f);
    return rect{(r.width - 1) / 2 + r.x - (w - 1) / 2, (r.height - 1) / 2 + r.y - (h - 1) / 2, w, h};
}

}  // namespace kiv
