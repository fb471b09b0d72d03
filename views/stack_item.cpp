/*
 * Shows one stack as a tile with its cover photo, name, photo count, kind icon and background, and
 * lets the user browse the cover and rename the stack. `create` builds the child layers and hooks
 * the stack's events; changes then go through `update_look`, which refreshes the tile and may put
 * off the labels and cover until `show_cover_if_in_sight`. Reading the cover picture and looking
 * at a folder can be slow, so both run off the interface thread when results can be handed back,
 * and in place otherwise. Each has at most one request, held in a member that is cleared before
 * the request is dropped or its result used. `teardown` ends both before the layers go.
 */
#include "views/stack_item.h"

#include "catalog/catalog.h"
#include "catalog/command.h"
#include "catalog/dropbox.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/process.h"
#include "framework/thread_request.h"
#include "pix/read_options.h"
#include "views/photo_loading.h"
#include "views/picture_requests.h"
#include "ui/font.h"
#include "ui/input.h"
#include "ui/progress_bar.h"
#include "ui/system_text.h"
#include "ui/viewport.h"

#include <cmath>
#include <cstring>

namespace kiv {

namespace {

constexpr colour white{255, 255, 255, 255};
constexpr colour grey{64, 64, 64, 255};
constexpr int key_left = 28, key_right = 30;

// Whether a folder is there, and where the cloud folder lies when the cloud's client is set up:
// both ask the disk, which a share far away may hold up for long.
void look_at_folder_now(const std::string& path, bool& available, std::string& cloud_root) {
    available = folder_exists(path);
    // An empty root stands for "no cloud folder", which `take_folder_look` tests for.
    cloud_root.clear();
    if (dropbox_host_file_exists()) cloud_root = dropbox_folder();
}

}  // namespace

// Carries one look at a folder to a worker and back. `path` is filled in before `start`, the
// worker writes the other two fields, and `on_folder_looked_at` reads them once the request has
// ended. The path is a copy, so the stack may change its own meanwhile.
class stack_folder_probe : public thread_request {
public:
    thread_reponse* execute() override {
        thread_reponse* r = thread_request::execute();
        look_at_folder_now(path, available, cloud_root);
        return r;
    }
    std::string path;
    bool available = true;
    std::string cloud_root;
};

// Tests how the path begins. A path shorter than the prefix gives false, because `compare` then
// sees only the characters there are.
bool is_card_stack_key(const std::string& path) {
    return path.compare(0, std::char_traits<char>::length(card_stack_key_prefix), card_stack_key_prefix) == 0;
}

// Fits the longer side first and falls back to the other if that overflows. A picture of 3000 x
// 2000 has ratio 1.5: in a box of 150 x 120 it becomes 150 x 100, but in 150 x 80 the height 100
// is too much, so it becomes 120 x 80. An empty picture or box gives 0 x 0, which `draw_cover`
// takes as nothing to draw.
point fit_size(point picture, point box) {
    if (picture.x <= 0 || picture.y <= 0 || box.x <= 0 || box.y <= 0) return point{0, 0};
    const double ratio = double(picture.x) / double(picture.y);
    point out;
    if (picture.y < picture.x) {
        out.x = box.x;
        out.y = int(std::lround(box.x / ratio));
        if (out.y >= box.y) {
            out.y = box.y;
            out.x = int(std::lround(box.y * ratio));
        }
    } else {
        out.y = box.y;
        out.x = int(std::lround(box.y * ratio));
        if (out.x >= box.x) {
            out.x = box.x;
            out.y = int(std::lround(box.x / ratio));
        }
    }
    // A very long picture can round to nothing: 10000 x 10 in a box of 100 x 100 gives a height of
    // 0.1, which rounds to 0 and is raised to 1.
    if (out.x < 1) out.x = 1;
    if (out.y < 1) out.y = 1;
    return out;
}

stack_item::stack_item() {
    // These flags start off, and the owner sets the ones it wants before `create`, which reads
    // them to decide which controls to build and which handlers to add.
    show_scrollbar.value = false;
    show_wheel.value = false;
    cache_covers.value = false;
    keyboard_browsing.value = false;
    accepts_drops.value = false;
    cover_index.value = 0;
}

stack_item::~stack_item() {
    teardown();
}

// Made on first use, with its handler attached, so an item that shows no wheel never owns one.
// This only makes the object; `create` gives it its place. The scrollbar below works the same way.
thumb_wheel& stack_item::wheel() {
    if (!wheel_) {
        wheel_ = std::make_unique<thumb_wheel>();
        wheel_->rotated.add(funct<stack_item>(this, &stack_item::on_wheel));
    }
    return *wheel_;
}

scrollbar& stack_item::bar() {
    if (!bar_) {
        bar_ = std::make_unique<scrollbar>();
        bar_->value_changed.add(funct<stack_item>(this, &stack_item::on_scrollbar));
    }
    return *bar_;
}

int stack_item::wheel_y() const {
    return frame.height - 28;
}

int stack_item::count() const {
    return stack ? static_cast<int>(stack->photos.size()) : 0;
}

void stack_item::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin) {
    cover_index.value = 0;
    skin_folder = skin;
    opaque.value = true;
    background_color = colour{0, 0, 0, 0};
    selection_color = colour{120, 120, 180, 100};
    margin_left = margin_top = margin_right = margin_bottom = 5;
    layer::create(parent_layer, x, y, width, height, name_text, false, false, true, false, false, false, false, true,
                  false);
    // A drop target over its whole square: an empty stack draws no cover, and a pointer over
    // its clear pixels would otherwise fall through to the panel, which refuses the drop.
    if (accepts_drops.value) alpha_hit_test.value = false;
    const int W = frame.width, H = frame.height;
    // When both controls are asked for, the wheel wins; `update_look` repeats the same choice and
    // has to agree with it.
    const bool wheel_shown = show_wheel.value;
    const bool bar_shown = !wheel_shown && show_scrollbar.value;

    if (wheel_shown) {
        wheel().create(this, (W - 67) / 2, H - 28, 67, 11, "wheel_hori", false, skin_folder + "/wheel/large/horizontal");
        wheel().set_autoresize(false, false, true, false, false, true);
    } else if (bar_shown) {
        bar().create(this, 0, H - 32, W, 15, "horizontal_scrollbar", false, skin_folder + "/scrollbar/horizontal", 0,
                     0, float(count()), 1);
        bar().set_range(0, 0, float(count()), 1);
    }
    const int icon_y = wheel_shown ? wheel_y() : H - 15;
    kind_icon.opaque.value = false;
    kind_icon.create_simple(this, 2, icon_y, 15, 15, "kind_icon", false);

    name_label.create_auto_size(this, 2, H - 18, W - 64, 16, stack ? stack->name : std::string(), false);
    name_label.interactive.value = true;
    name_label.alpha_hit_test.value = false;

    // These boxes are provisional: `place_labels` lays out the name and counter again once the
    // count has been measured.
    const int counter_x = name_label.frame.x + name_label.frame.width + 4;
    const int counter_y = wheel_shown ? wheel_y() : H - 16;
    counter_background.create_simple(this, counter_x, counter_y,
                                     W - name_label.frame.width - name_label.frame.x - 4, 13, "counter", false);
    counter_background.set_three_slice_skin(skin_folder + "/background/counter_background", false, true, false);
    counter_background.opacity.set(85);
    {
        // The count's text colour comes from the first pixel of an image in the skin folder. If
        // the image cannot be loaded, the label keeps the colour it has.
        layer probe;
        if (probe.load_image(skin_folder + "/background/counter_background/text_color.png", false) && probe.pixels)
            count_label.text_colour = colour{probe.pixels[0], probe.pixels[1], probe.pixels[2], probe.pixels[3]};
    }
    count_label.create_auto_size(this, counter_x, counter_y - 2, counter_background.frame.width, 16, "", false);
    count_label.alignment.set(2);

    // Leaves the name's row free, plus room for whichever control is shown. For an item 150 high
    // the cover gets 134, or 119 with a wheel and 114 with a scrollbar; an item too small for that
    // gets 0.
    const int cover_height = H - 16 - (wheel_shown ? 15 : 0) - (bar_shown ? 20 : 0);
    cover_layer.opaque.value = true;
    cover_layer.background_color = colour{0, 0, 0, 0};
    // Its buffer comes when it is first drawn: a large catalog's items out of sight never need one.
    cover_layer.lazy_buffer.value = true;
    cover_layer.create_simple(this, 0, 0, W, cover_height > 0 ? cover_height : 0, "cover", false);

    // Added once even if the item is created again. Selection and drops are hooked only if their
    // flags are set by now.
    if (!hooked_) {
        if (interactive.value) became_selected.add(funct<stack_item>(this, &stack_item::on_selected));
        if (accepts_drops.value) {
            drag_over.add(funct<stack_item>(this, &stack_item::on_drag_over));
            drop.add(funct<stack_item>(this, &stack_item::on_drop));
        }
        keyboard_browsing.after_change.add(funct<stack_item>(this, &stack_item::on_keyboard_flag));
        name_label.mouse_up.add(funct<stack_item>(this, &stack_item::on_name_mouse_up));
        hooked_ = true;
    }
    hook_stack(true);
    // A flag set, or a stack already busy, before the handlers were connected raised no event
    // here, so both handlers are run by hand.
    if (keyboard_browsing.value) on_keyboard_flag();
    if (stack && stack->busy.value) on_busy_changed();

    if (draw_now) {
        redraw();
        present();
    } else if (!drawing_held) {
        refresh();
    }
}

// `hooked_stack_` remembers which stack carries the handlers, so they are taken off that one even
// if `stack` has been pointed elsewhere since. Hooking twice does nothing.
void stack_item::hook_stack(bool on) {
    if (on && stack && !hooked_stack_) {
        hooked_stack_ = stack;
        stack->photos_added.add(funct<stack_item>(this, &stack_item::on_stack_changed));
        stack->photos_removed.add(funct<stack_item>(this, &stack_item::on_stack_changed));
        stack->name_changed.add(funct<stack_item>(this, &stack_item::on_stack_changed));
        stack->busy.after_change.add(funct<stack_item>(this, &stack_item::on_busy_changed));
    } else if (!on && hooked_stack_) {
        stack_desc* s = hooked_stack_;
        s->photos_added.remove(funct<stack_item>(this, &stack_item::on_stack_changed));
        s->photos_removed.remove(funct<stack_item>(this, &stack_item::on_stack_changed));
        s->name_changed.remove(funct<stack_item>(this, &stack_item::on_stack_changed));
        s->busy.after_change.remove(funct<stack_item>(this, &stack_item::on_busy_changed));
        // The bar lives in the stack but was shown inside this item.
        if (s->progress && s->progress->parent == this) s->progress->teardown();
        hooked_stack_ = nullptr;
    }
}

void stack_item::teardown() {
    // What could still call back into the item ends first: the rename edit, the cover read and the
    // folder look.
    close_rename();
    drop_cover_read();
    drop_folder_look();
    if (hooked_) {
        became_selected.remove(funct<stack_item>(this, &stack_item::on_selected));
        drag_over.remove(funct<stack_item>(this, &stack_item::on_drag_over));
        drop.remove(funct<stack_item>(this, &stack_item::on_drop));
        keyboard_browsing.after_change.remove(funct<stack_item>(this, &stack_item::on_keyboard_flag));
        name_label.mouse_up.remove(funct<stack_item>(this, &stack_item::on_name_mouse_up));
        hooked_ = false;
    }
    if (keys_hooked_) {
        keyboard().key_down.remove(funct<stack_item>(this, &stack_item::on_key_down));
        keys_hooked_ = false;
    }
    hook_stack(false);
    stack = nullptr;
    cover_layer.teardown();
    count_label.teardown();
    counter_background.teardown();
    name_label.teardown();
    kind_icon.teardown();
    // Gone with their handlers: nothing reaches the item through them after its teardown.
    if (bar_) {
        bar_->value_changed.remove(funct<stack_item>(this, &stack_item::on_scrollbar));
        bar_->teardown();
        bar_.reset();
    }
    if (wheel_) {
        wheel_->rotated.remove(funct<stack_item>(this, &stack_item::on_wheel));
        wheel_->teardown();
        wheel_.reset();
    }
    layer::teardown();
}

// Brings the index back into range after photos have gone: index 7 in a stack that now holds 5
// becomes 4, and an empty stack gives 0. It is set only when it differs, so listeners hear of real
// changes only.
void stack_item::clamp_cover_index() {
    const int n = count();
    int i = cover_index.value;
    if (n <= 0)
        i = 0;
    else if (i < 0)
        i = 0;
    else if (i >= n)
        i = n - 1;
    if (i != cover_index.value) cover_index.set(i);
}

// A cover set on the stack wins as long as it is still among the photos; otherwise the browsed
// index decides. Null means there is no stack or it is empty.
stack_item_desc* stack_item::cover_photo() {
    if (!stack) return nullptr;
    if (!url_to_path(stack->cover.url).empty()) {
        if (stack_item_desc* e = stack->find_photo(stack->cover)) return e;
    }
    clamp_cover_index();
    const int n = count();
    if (n == 0) return nullptr;
    return stack->photos[static_cast<std::size_t>(cover_index.value)];
}

void stack_item::update_look() {
    if (!stack) return;
    const bool wheel_shown = show_wheel.value;
    const bool bar_shown = !wheel_shown && show_scrollbar.value;
    const bool folder = stack->kind == kind_folder;
    // Off while the many properties below change, so that the update ends in a single redraw and
    // not one for each.
    auto_redraw.value = false;
    auto_present.value = false;

    if (folder) {
        look_at_folder();
    } else {
        // For a stack that is not a folder, a look left over from before is dropped and its
        // answers reset, so they cannot make it appear unavailable or in the cloud.
        drop_folder_look();
        looked_path_.clear();
        available_ = true;
        cloud_folder_ = false;
    }
    // A picture read before this update may be out of date; it is shown until the next comes.
    if (!taking_look_) cover_stale_ = true;
    card_folder_ = false;
    if (folder) {
        // The folder's own name, read off its path: no disk is asked.
        const std::string path = normalize_path(stack->path);
        std::string last;
        // A path without a file name part is compared whole. The match is exact, so a last part of
        // "DCIM" marks a camera card's folder and "dcim" does not.
        if (!file_name_of(path, last)) last = path;
        card_folder_ = last == "DCIM";
    }

    clamp_cover_index();
    if (bar_shown && (int(bar().value.value) != cover_index.value || int(bar().maximum.value) != count())) {
        // Setting the range would otherwise raise `value_changed` and come back through
        // `on_scrollbar` into this method.
        bar().value_changed.blocked = true;
        bar().set_range(float(cover_index.value), 0, float(count()), 1);
        bar().value_changed.blocked = false;
    }

    // Background.
    const bool empty_card = is_card_stack_key(stack->path) && stack->photos.empty();
    // The order decides: the reject stack comes first, then an empty card that can be reached,
    // then any folder that cannot. Other stacks get no skin and fall back to the plain background.
    skin_path_.clear();
    tooltip_text.clear();
    if (stack->is_reject_stack()) {
        tooltip_text = reject_stack_tooltip;
        skin_path_ = "/reject_stack";
    } else if (available_ && empty_card) {
        skin_path_ = "/cfcard_stack";
    } else if (!available_) {
        skin_path_ = "/unavailable_stack";
    }
    if (skin_path_.empty()) {
        clear_skin();
        opaque.value = true;
    } else {
        set_image_skin(skin_folder + skin_path_, false, false);
    }

    // Kind icon and tooltip.
    struct look {
        std::string tip, icon;
        int w = 0, h = 0;
    } k;
    // For a folder, the card look wins over the cloud look, and the cloud look over the recursive
    // one. A kind without a case leaves `icon` empty, so the tooltip set above and the current
    // icon stay as they are.
    switch (stack->kind) {
        case kind_search_results: k = {search_stack_tooltip + stack->query, "/layer/loupe_12px.png", 7, 12}; break;
        case kind_smart: k = {smart_stack_tooltip + stack->query, "/layer/gear_12px.png", 10, 12}; break;
        case kind_album: k = {album_tooltip, "/layer/list_12px.png", 11, 11}; break;
        case kind_folder:
            if (card_folder_)
                k = {card_folder_tooltip + stack->path, "/layer/cfcard_12px.png", 14, 11};
            else if (cloud_folder_)
                k = {cloud_folder_tooltip + stack->path, "/layer/dropbox_folder_12px.png", 14, 11};
            else if (stack->recursive)
                k = {std::string(available_ ? recursive_folder_tooltip : unavailable_folder_tooltip) + stack->path,
                     "/layer/folder_r_12px.png", 14, 11};
            else
                k = {std::string(available_ ? folder_tooltip : unavailable_folder_tooltip) + stack->path,
                     "/layer/folder_12px.png", 14, 11};
            break;
        default: break;
    }
    if (!k.icon.empty()) {
        tooltip_text = k.tip;
        // The picture is drawn as the layer's skin, scaled to the kind's size: a loaded picture
        // would be lost with the buffer when the size changes.
        if (icon_path_ != k.icon || kind_icon.frame.width != k.w || kind_icon.frame.height != k.h) {
            icon_path_ = k.icon;
            kind_icon.set_frame(rect{kind_icon.frame.x, kind_icon.frame.y, k.w, k.h}, false, false);
            kind_icon.smooth_skin_scaling = true;
            kind_icon.set_image_skin(skin_folder + icon_path_, false, false);
        }
    }
    tooltip_enabled.set(!tooltip_text.empty());

    // Labels and cover: measuring the texts and decoding the cover for every stack of a large
    // catalog would hold the start up, so an item out of sight does both when it comes into it.
    if (cover_held || (cover_in_sight_only && !is_within_parent())) {
        // Both flags stay set until `show_cover_if_in_sight` does the work.
        labels_waiting_ = true;
        cover_waiting_ = true;
    } else {
        place_labels();
        compose_cover_layer();
    }
    auto_redraw.value = true;
    auto_present.value = true;
    if (!drawing_held) redraw();
}

// Works from right to left: the counter is as wide as its text, and the name takes what remains
// beside the icon. With a width of 150, a count measuring 14 and an icon 14 wide at x 2, the
// counter starts at 126 and the name runs from 17 to 124. With a wheel the counter sits in the
// wheel's row, so the name has the full width.
void stack_item::place_labels() {
    labels_waiting_ = false;
    const int W = frame.width, H = frame.height;
    const bool wheel_shown = show_wheel.value;
    // Count.
    const std::string count_text = available_ ? std::to_string(stack->photos.size()) : "?";
    const int w = measure_text(count_text, count_label.size_type.value).x;
    const int counter_y = wheel_shown ? wheel_y() : H - 16;
    counter_background.set_frame(rect{W - w - 10, counter_y, w + 10, 13}, false, false);
    count_label.set_frame(rect{counter_background.frame.x, counter_y - 2, counter_background.frame.width, 16}, false,
                          false);
    count_label.name.set(count_text);

    // Name.
    if (wheel_shown)
        name_label.set_frame(rect{4, H - 18, W - 8, 16}, false, false);
    else
        name_label.set_frame(rect{kind_icon.frame.x + kind_icon.frame.width + 1, H - 18,
                                  counter_background.frame.x - kind_icon.frame.width - kind_icon.frame.x - 3, 16},
                             false, false);
    std::string shortened;
    // Only the label holds the shortened text; `stack->name` stays whole. `begin_rename` therefore
    // has to remember what the label showed.
    font::elide_text(current_font(), stack->name, shortened, name_label.frame.width);
    name_label.name.set(shortened);
}

void stack_item::compose_cover_layer() {
    cover_waiting_ = false;
    const int cover_h = cover_layer.frame.height;
    if (cover_layer.frame.width <= 0 || cover_h <= 0) return;
    // The cover is put together off screen and handed over as a skin, because `cover_layer` has a
    // lazy buffer that may not exist yet.
    layer composed;
    composed.opaque.value = true;
    composed.background_color = cover_layer.background_color;
    composed.create_simple(nullptr, 0, 0, cover_layer.frame.width, cover_h, "composed", false);
    compose_cover(&composed);
    cover_layer.set_skin_from_layer(&composed);
    composed.teardown();
    cover_layer.refresh();
}

// Does the work `update_look` put off, once the item is visible and within its parent. True means
// a new cover was composed but not yet drawn, which is left to the caller.
bool stack_item::show_cover_if_in_sight() {
    if (!cover_waiting_ || cover_held || !stack || !visible.value || !is_within_parent()) return false;
    if (labels_waiting_) {
        // Drawn by the owner afterwards, as the cover is: not label by label.
        const bool redraws = auto_redraw.value, presents = auto_present.value;
        auto_redraw.value = auto_present.value = false;
        place_labels();
        auto_redraw.value = redraws;
        auto_present.value = presents;
    }
    compose_cover_layer();
    return true;
}

void stack_item::compose_cover(layer* target) {
    layer::fill_rect(rect{0, 0, target->frame.width, target->frame.height}, target);
    // An unavailable folder has no cover: its photos cannot be read.
    if (count() > 0 && available_)
        draw_cover(target);
    else
        draw_empty_cover(target);
}

// Fills `out` from the cache, from a read made on the spot, or from the last picture a worker
// delivered. It may come back empty while a read is under way; `draw_cover` then draws no photo,
// and `on_cover_read` composes the cover again when the picture arrives.
void stack_item::load_cover_picture(stack_item_desc* photo, pix::bitmap& out) {
    out.release();
    if (!photo) return;
    if (cache_covers.value) {
        if (const auto* hit = cover_cache.find(photo->file.url)) {
            const pix::bitmap& cached = hit->picture;
            // Copied row by row, as the two bitmaps may space their rows differently. The caller
            // gives its copy away to a layer, so the cached picture has to stay whole.
            if (out.allocate(cached.width, cached.format, cached.height))
                for (int y = 0; y < cached.height; ++y)
                    std::memcpy(out.row(y), cached.row(y), std::size_t(cached.width) * std::size_t(cached.pixel_bytes));
            return;
        }
    }
    const auto copy_read = [&] {
        const pix::bitmap& held = read_cover_;
        if (held.width > 0 && held.height > 0 && held.data && out.allocate(held.width, held.format, held.height))
            for (int y = 0; y < held.height; ++y)
                std::memcpy(out.row(y), held.row(y), std::size_t(held.width) * std::size_t(held.pixel_bytes));
    };
    if (!current_hand_off()) {
        // Nothing could come back: read here and now.
        load_preview_now(photo->file, frame.height, out);
        // An empty picture is not cached, so a photo that could not be read is tried again next
        // time.
        if (cache_covers.value && out.width > 0 && out.height > 0) cover_cache.add(out, photo->file.url);
        return;
    }
    // A fresh picture of this photo is simply copied. A stale one is copied too while a new read
    // starts, so the cover does not go blank. With another photo's picture held, `out` stays
    // empty. The address is compared again after the start, since a delivery during that call
    // would have changed it.
    const bool held = read_cover_url_ == photo->file.url;
    if (!held || cover_stale_) start_cover_read(*photo);
    if (read_cover_url_ == photo->file.url) copy_read();
}

void stack_item::start_cover_read(const stack_item_desc& photo) {
    // The same photo is already being read, so that request is left to finish; a read for a
    // different photo is dropped in favour of the new one.
    if (cover_read_ && cover_read_url_ == photo.file.url) return;
    drop_cover_read();
    read_options* r = read_options::create();
    r->mode = 1;
    r->requested_size = frame.height;
    r->pixel_format = 5;
    r->read_rating_and_label.value = false;
    r->delivered.add(funct<stack_item>(this, &stack_item::on_cover_read));
    // Both members are set before the request goes out, because `on_cover_read` knows its request
    // and photo only through them.
    cover_read_ = r;
    cover_read_url_ = photo.file.url;
    request_photo_picture(photo.file, r);
}

void stack_item::drop_cover_read() {
    read_options* r = cover_read_;
    if (!r) return;
    cover_read_ = nullptr;
    cover_read_url_.clear();
    // The loader finishes nothing more for it and deletes it.
    r->delivered.clear();
    r->notify_destroyed();
}

void stack_item::on_cover_read() {
    read_options* r = cover_read_;
    if (!r) return;
    // From here the item no longer holds the request, so `drop_cover_read` cannot touch an object
    // the loader is about to delete.
    cover_read_ = nullptr;
    const std::string url = std::move(cover_read_url_);
    cover_read_url_.clear();
    // The loader deletes the request after this handler.
    r->delivered.clear();
    stack_item_desc* photo = stack ? cover_photo() : nullptr;
    // The cover changed meanwhile: its own read is under way or comes with its drawing.
    if (!photo || photo->file.url != url) return;
    read_cover_ = std::move(r->bitmap);
    read_cover_url_ = url;
    // Cleared before composing, or `load_cover_picture` would find the picture stale and start
    // another read, whose arrival would start the next. A failed read counts as fresh too, so it
    // is not repeated until the next update.
    cover_stale_ = false;
    if (cache_covers.value && read_cover_.width > 0 && read_cover_.height > 0) cover_cache.add(read_cover_, url);
    // The picture stays in `read_cover_` and is used when the cover is composed later.
    if (cover_waiting_ || cover_held || drawing_held) return;
    compose_cover_layer();
    redraw();
    present();
}

void stack_item::look_at_folder() {
    // `on_folder_looked_at` calls `update_look` to show its result, which leads back here; without
    // this test each answer would start another look.
    if (taking_look_) return;
    const std::string& path = stack->path;
    if (path != looked_path_) {
        // Another folder: nothing known of it yet.
        drop_folder_look();
        looked_path_ = path;
        // Taken as reachable until the look answers, so a new folder first appears as a normal
        // one. For an unchanged path, the previous answer stands meanwhile.
        available_ = true;
        cloud_folder_ = false;
    }
    if (!current_hand_off()) {
        bool available = true;
        std::string cloud_root;
        look_at_folder_now(path, available, cloud_root);
        take_folder_look(available, cloud_root);
        return;
    }
    // One look at a time: however many requests come while it runs, they are merged into a single
    // further look when it ends.
    if (folder_probe_) {
        look_again_ = true;
        return;
    }
    auto* r = new stack_folder_probe;
    r->path = path;
    // Cancelled by whoever (the item's teardown, or every request cancelled at once), it still
    // comes back here, so `folder_probe_` never outlives it.
    r->hand_over_when_cancelled = true;
    r->ended_event.add(funct<stack_item>(this, &stack_item::on_folder_looked_at));
    r->begin();
    // Set before `start`, since the handler finds its request through this pointer.
    folder_probe_ = r;
    if (r->start() != 0) {
        // The worker could not be started, so the request is undone here, `end` matching `begin`,
        // and the look is taken on this thread.
        folder_probe_ = nullptr;
        r->ended_event.clear();
        r->end();
        delete r;
        bool available = true;
        std::string cloud_root;
        look_at_folder_now(path, available, cloud_root);
        take_folder_look(available, cloud_root);
    }
}

void stack_item::drop_folder_look() {
    look_again_ = false;
    stack_folder_probe* r = folder_probe_;
    if (!r) return;
    // Let go before `cancel`, because a cancelled look still comes back through its event and must
    // not find the item listening.
    folder_probe_ = nullptr;
    // Its worker or the hand-off deletes it; nothing of it reaches the item any more.
    r->ended_event.remove(funct<stack_item>(this, &stack_item::on_folder_looked_at));
    r->cancel();
}

void stack_item::on_folder_looked_at() {
    stack_folder_probe* r = folder_probe_;
    if (!r) return;
    folder_probe_ = nullptr;
    // The receiver deletes the request after this handler.
    r->ended_event.remove(funct<stack_item>(this, &stack_item::on_folder_looked_at));
    const bool again = look_again_;
    look_again_ = false;
    // The stack may have been changed or given another path while the worker ran; an answer about
    // the old path is not used.
    const bool current = !r->cancelled.value && stack && stack->kind == kind_folder && r->path == stack->path;
    const bool available = r->available;
    const std::string cloud_root = r->cloud_root;
    // Comes before the test for an outdated answer, because a look asked for meanwhile is owed
    // even when this one is thrown away.
    if (again && stack && stack->kind == kind_folder) look_at_folder();
    if (!current) return;
    const bool was_available = available_, was_cloud = cloud_folder_;
    take_folder_look(available, cloud_root);
    // The answer confirms what is already shown, so nothing is redrawn.
    if (available_ == was_available && cloud_folder_ == was_cloud) return;
    // While this is set, `update_look` neither starts another look nor marks the cover picture as
    // stale.
    taking_look_ = true;
    update_look();
    taking_look_ = false;
    present();
}

void stack_item::take_folder_look(bool available, const std::string& cloud_root) {
    available_ = available;
    // The empty root has to be excluded first, as an empty prefix would match every path.
    cloud_folder_ = !cloud_root.empty() && stack->path.compare(0, cloud_root.size(), cloud_root) == 0 &&
                    stack->path.size() >= cloud_root.size();
}

void stack_item::draw_cover(layer* target) {
    // Without a wheel or a scrollbar the index goes back to the first photo; a cover set on the
    // stack still wins in `cover_photo`.
    if (!show_wheel.value && !show_scrollbar.value) cover_index.value = 0;
    stack_item_desc* photo = cover_photo();
    // Emptied first, so that a cover with no picture leaves no rectangle from an earlier one
    // behind.
    cover_rect_ = rect{};
    pix::bitmap picture;
    load_cover_picture(photo, picture);
    if (picture.width <= 0 || picture.height <= 0 || !picture.data) return;

    const int cover_w = target->frame.width, cover_h = target->frame.height;
    // Keeps 9 pixels free on each side and 18 below, and stands the photo on the box's lower edge.
    // On a target of 150 x 134 the box is 132 x 116; a 3000 x 2000 photo becomes 132 x 88 and
    // lands at (9, 28).
    const rect box{cover_layer.frame.x + 9, 0, cover_w - 18, cover_h - 18};
    const point fitted = fit_size(point{picture.width, picture.height}, point{box.width, box.height});
    if (fitted.x <= 0 || fitted.y <= 0) return;
    const rect r{(cover_w - fitted.x) / 2, box.height - fitted.y, fitted.x, fitted.y};
    cover_rect_ = r;

    layer source;
    source.adopt_bitmap(picture);
    layer::blit_scaled(&source, rect{0, 0, source.frame.width, source.frame.height}, target, r, false, false);
    draw_print_frame(target, r);
}

// Draws the edges of further prints behind the photo, so the cover looks like a pile. The strips
// lie above the photo and get narrower with distance: for a photo at y 28, the nearest is at 27
// with the full width and the farthest at 22, inset by 10 on each side.
void stack_item::draw_print_frame(layer* target, const rect& r) {
    target->draw_frame(rect{r.x + 10, r.y - 6, r.width - 20, 2}, 2, white);
    target->draw_frame(rect{r.x + 5, r.y - 4, r.width - 10, 1}, 1, grey);
    target->draw_frame(rect{r.x + 5, r.y - 3, r.width - 10, 2}, 2, white);
    target->draw_frame(rect{r.x, r.y - 1, r.width, 1}, 1, grey);
    target->draw_frame(r, 2, white);
    target->draw_outline(rect{r.x, r.y, r.width + 1, r.height + 1});
}

void stack_item::draw_empty_cover(layer* target) {
    cover_rect_ = rect{};
    if (!stack) return;
    // These stacks already have a background skin that says why there is no cover, so the empty
    // frame is not drawn over it.
    if (!available_ || is_card_stack_key(stack->path)) return;
    target->background_color = colour{0, 0, 0, 0};
    layer::fill_rect(rect{0, 0, target->frame.width, target->frame.height}, target);
    target->set_nine_slice_skin(skin_folder + "/crop_sel", false, false, false);
    target->redraw();
}

// ---- Browsing the cover ------------------------------------------------------------------------

void stack_item::after_browse() {
    update_look();
    present();
}

void stack_item::previous_cover() {
    const int n = count();
    // Wraps at the start, and an index out of range goes to the last photo: with 5 photos, 0 leads
    // to 4, 3 to 2, and 9 to 4.
    cover_index.set(n == 0 ? 0 : (cover_index.value <= 0 || cover_index.value > n - 1 ? n - 1 : cover_index.value - 1));
    after_browse();
}

void stack_item::next_cover() {
    const int n = count();
    // The mirror case: with 5 photos, 1 leads to 2, while 4 or anything beyond it, and any
    // negative index, lead to 0.
    cover_index.set(n == 0 ? 0 : (cover_index.value >= n - 1 || cover_index.value < 0 ? 0 : cover_index.value + 1));
    after_browse();
}

void stack_item::on_wheel() {
    const int n = count();
    if (n == 0) {
        cover_index.set(0);
    } else {
        // Added in 64 bits so that a large delta cannot overflow. The remainder keeps the sign of
        // the sum, so negative results are moved up: with 5 photos, index 1 and delta -3 give -2,
        // which becomes 3.
        const long long i = (static_cast<long long>(cover_index.value) + wheel().delta.value) % n;
        cover_index.set(static_cast<int>(i < 0 ? i + n : i));
    }
    after_browse();
}

void stack_item::on_scrollbar() {
    const int n = count();
    int i = static_cast<int>(bar().value.value);
    // The bar's range runs up to the count itself, one past the last index. The lower limit is
    // applied second, so an empty stack, which gives -1 here, ends at 0.
    if (i > n - 1) i = n - 1;
    if (i < 0) i = 0;
    cover_index.set(i);
    after_browse();
}

void stack_item::on_keyboard_flag() {
    // `keys_hooked_` follows the flag, so the handler is added to the shared keyboard once, and
    // only while browsing by key is on.
    if (keyboard_browsing.value && !keys_hooked_) {
        keyboard().key_down.add(funct<stack_item>(this, &stack_item::on_key_down));
        keys_hooked_ = true;
    } else if (!keyboard_browsing.value && keys_hooked_) {
        keyboard().key_down.remove(funct<stack_item>(this, &stack_item::on_key_down));
        keys_hooked_ = false;
    }
}

void stack_item::on_key_down() {
    if (!keyboard_browsing.value) return;
    if (keyboard().key_code == key_left)
        previous_cover();
    else if (keyboard().key_code == key_right)
        next_cover();
}

void stack_item::on_stack_changed() {
    update_look();
    present();
}

// ---- Selection and busy ------------------------------------------------------------------------

void stack_item::on_selected() {
    if (!catalog || !stack) return;
    // A busy stack cannot be opened, and choosing the current one again changes nothing.
    if (stack->busy.value || catalog->current_stack == stack) return;
    catalog->set_current_stack(stack);
}

// The progress bar belongs to the stack and is only lent to the item showing it. Taking it in is
// skipped when it is already here, and it is torn down only if this item is its parent. The item
// does not react to the mouse until the work is done.
void stack_item::on_busy_changed() {
    if (!stack || !stack->progress) return;
    progressbar& p = *stack->progress;
    if (stack->busy.value) {
        close_rename();
        if (p.parent != this) {
            const int width = count_label.frame.x + count_label.frame.width - 3;
            p.create(this, 2, name_label.frame.y - 13, width, 13, "progress", false, skin_folder);
            p.visible.set(true);
        }
        interactive.set(false);
        redraw();
        present();
    } else {
        if (p.parent == this) p.teardown();
        interactive.set(true);
        redraw();
        present();
    }
}

// ---- Renaming ----------------------------------------------------------------------------------

void stack_item::on_name_mouse_up() {
    if (!mouse().left) return;
    begin_rename();
}

// Returns whether an edit was really opened. Items that accept no drops, reject stacks, search
// results and busy stacks are refused.
bool stack_item::begin_rename() {
    if (!accepts_drops.value || !stack) return false;
    if (stack->kind == kind_reject || stack->is_reject_stack() || stack->kind == kind_search_results) return false;
    if (stack->busy.value) return false;
    // Ends an edit that is still open, so `commit_rename` is never attached twice.
    close_rename();
    shown_name_ = name_label.name.value;
    const rect r = name_label.window_rect();
    rename_editor.setup(&name_label, r.x, r.y, r.width, r.height, shown_name_);
    rename_editor.finished.add(funct<stack_item>(this, &stack_item::commit_rename));
    rename_editor.begin_edit();
    return rename_editor.is_open();
}

void stack_item::close_rename() {
    // Drops the listener first: an edit closed this way renames nothing.
    rename_editor.close();
}

void stack_item::commit_rename() {
    rename_editor.finished.remove(funct<stack_item>(this, &stack_item::commit_rename));
    const std::string text = rename_editor.text;
    // The stack may have left the catalog while the user was typing.
    if (!stack || !catalog || !catalog->contains_stack(stack)) return;
    // An edit that changed nothing keeps the full name the label had shortened.
    if (text == shown_name_ || text.empty() || text == stack->name) return;
    // Held back until the command is in the history. The item refreshes itself directly below and
    // does not need the event.
    stack->name_changed.blocked = true;
    auto c = std::make_unique<rename_stack_command>();
    c->name = "Rename Stack";
    c->catalog = catalog;
    c->stack = stack;
    c->stack_id = stack->id;
    // The command has to capture the state on both sides of the assignment to be able to undo and
    // redo it.
    c->capture_before();
    stack->name = text;
    update_look();
    if (parent) parent->present();
    c->capture_after();
    // The history takes over the command. Without a history the command is deleted on return, and
    // the rename stays but cannot be undone.
    if (undo_redo_history* h = undo_redo_history::global()) h->push(c.release());
    stack->name_changed.blocked = false;
}

// ---- Drops (the stacks panel runs them) ---------------------------------------------------------

int stack_item::drop_effect(bool plain, std::uint8_t source_kind, std::uint8_t target_kind) {
    const auto listed = [](std::uint8_t k) { return k == kind_folder || k == kind_album || k == kind_reject; };
    // `plain` matters only between two folders and from an album or reject stack onto a listed
    // kind; a folder dropped on an album or reject stack gives 2 either way. Smart stacks and
    // search results can be sources but not targets, so a drop onto one of them ends at -1.
    if (source_kind == kind_folder && target_kind == kind_folder) return plain ? 1 : 0;
    if (source_kind == kind_folder && (target_kind == kind_album || target_kind == kind_reject)) return 2;
    if ((source_kind == kind_album || source_kind == kind_reject) && listed(target_kind)) return plain ? 1 : 0;
    if ((source_kind == kind_smart || source_kind == kind_search_results) && listed(target_kind)) return 0;
    return -1;
}

void stack_item::on_drag_over() {
    // The work is the owner's; with no handler set, the event has no effect. The same holds for
    // `on_drop`.
    if (drag_over_handler) drag_over_handler(*this);
}

void stack_item::on_drop() {
    if (drop_handler) drop_handler(*this);
}

}  // namespace kiv
