#include "views/histogram_view.h"

#include "catalog/photo_marks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "catalog/command.h"
#include "catalog/history.h"
#include "catalog/stack.h"
#include "framework/file_identity.h"
#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/process.h"
#include "framework/text.h"
#include "framework/thread_request.h"
#include "meta/format.h"
#include "meta/gps.h"
#include "pix/bitmap.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"
#include "ui/system_text.h"
#include "views/photo_loading.h"

namespace kiv {

namespace {

// Exif Flash values whose "fired" bit is set (Exif 2.3, 4.6.5, tag 0x9209).
constexpr std::array<const char*, 18> flash_fired_values = {"1",  "5",  "7",  "9",  "13", "15", "25", "29", "31",
                                                            "65", "69", "71", "73", "77", "79", "89", "93", "95"};

const meta::tag* exif_tag(const meta::tag_list* tags, const char* name) {
    return tags ? meta::find_tag(*tags, "exif", name) : nullptr;
}

void show(layer& l, bool on) {
    l.visible.value = on;
    l.redraw();
}

struct channel_look {
    int channel;
    pix::rgba left, right;
};

// Red, green, blue, luminance: the order the layers are drawn in.
constexpr channel_look channel_looks[4] = {
    {pix::hist_red, {50, 50, 50, 255}, {255, 50, 50, 255}},
    {pix::hist_green, {50, 50, 50, 255}, {50, 255, 50, 255}},
    {pix::hist_blue, {50, 50, 50, 255}, {50, 50, 255, 255}},
    {pix::hist_grey, {128, 128, 128, 255}, {255, 255, 255, 255}},
};

// A name on the left of a row ends where the right-aligned text beside it begins, a few pixels
// short, and is cut there with an ellipsis: a camera or lens name can be longer than the panel
// is wide, and a text box draws its whole text, over whatever lies beside it.
void fit_before(textbox& left, textbox& right) {
    rect at;
    const bool empty = right.shown_text(at).empty();
    const int begins = right.frame.x + (empty ? right.frame.width : at.x);
    const int width = std::max(0, begins - 6 - left.frame.x);
    left.elide_mode.value = 2;
    left.set_frame(rect{left.frame.x, left.frame.y, width, left.frame.height}, false, false);
}

}  // namespace

histogram_view::histogram_view() {
    histograms.shadow_threshold = 3;
    histograms.highlight_threshold = 3;
    histograms.midtone_half_width = 32;
}

histogram_view::~histogram_view() { teardown(); }

void histogram_view::connect(bool on) {
    struct hook {
        event* source;
        void (histogram_view::*handler)();
    };
    const hook hooks[] = {
        {&rating.released, &histogram_view::on_rating_chosen},
        {&label_picker.changed, &histogram_view::on_color_label_chosen},
        {&middle.mouse_down, &histogram_view::on_histogram_pressed},
        {&middle.mouse_enter, &histogram_view::on_histogram_entered},
        {&middle.mouse_leave, &histogram_view::on_histogram_left},
        {&before_draw, &histogram_view::on_before_draw},
        {&metadata_switch.checked.after_change, &histogram_view::on_switch_changed},
    };
    for (const hook& h : hooks) {
        if (on)
            h.source->add(funct<histogram_view>(this, h.handler));
        else
            h.source->remove(funct<histogram_view>(this, h.handler));
    }
}

void histogram_view::teardown() {
    drop_pending();
    drop_look();
    if (hooked_) {
        hooked_ = false;
        connect(false);
    }
    label_images.popup.teardown();
    image_list_view::teardown();
}

void histogram_view::create(layer* p, int x, int y, int W, int H, const std::string& name_text, bool draw_now,
                            const std::string& skin) {
    skin_folder = skin;
    overlaid.value = true;
    photo_tags = nullptr;
    opaque.value = true;
    background_color = colour{60, 60, 60, 255};
    layer::create(p, x, y, W, H, name_text, false, false, false, false, false, false, false, true, false);
    anchor_layout.value = true;

    top_bar.create_simple(this, 0, 0, W, 20, "top_bar", false);
    top_bar.anchor_layout.value = true;
    top_bar.set_autoresize(true, false, true, true, true, false);
    top_bar.set_three_slice_skin(skin + "/toolbar", false, true, false);
    top_bar.layer::refresh();

    metadata_switch.tooltip_enabled.value = true;
    metadata_switch.tooltip_text = interface_text("str_show_metadata");
    metadata_switch.create(&top_bar, 5, 3, 30, 14, "", false, skin + "/checkbox/switch_checkbox", true);
    metadata_switch.checked.value = true;
    metadata_switch.layer::refresh();

    rating.interactive.value = rating.keyboard_events.value = true;
    rating.create_with_images(&top_bar, (W - 50) / 2, 5, 50, 10, "rating", false, "");
    for (auto [l, file] : {std::pair{&rating.stars, "/thumbnail/star_rating/stars.png"},
                           std::pair{&rating.dots, "/thumbnail/star_rating/dots.png"}}) {
        l->interactive.value = false;
        l->create_simple(nullptr, 0, 0, 0, 0, "", false);
        l->load_image(skin + file, false);
    }
    rating.value.value = 0;
    rating.show_value(0);
    rating.set_autoresize(false, false, false, true, false, false);
    rating.alpha_hit_test.value = false;

    load_color_label_images(label_images, find_viewport(), skin);
    label_picker.create(label_images, &top_bar, W - 20);
    label_picker.set_autoresize(false, false, false, true, true, false);

    load_badge_images(lock_images, skin);
    lock_badge.background_color = colour{};
    lock_badge.create_simple(this, metadata_switch.frame.x + metadata_switch.frame.width + 2, 3, 14, 15, "lock", false);
    lock_badge.visible.value = false;

    bottom_bar.create_simple(this, 0, H - 20, W, 20, "bottom_bar", false);
    bottom_bar.anchor_layout.value = true;
    bottom_bar.set_autoresize(true, false, true, true, true, false);
    bottom_bar.set_three_slice_skin(skin + "/toolbar", false, true, false);
    bottom_bar.layer::refresh();

    const int middle_height = H - top_bar.frame.height - bottom_bar.frame.height;
    middle.interactive.value = true;
    middle.create_simple(this, 0, top_bar.frame.y + top_bar.frame.height, W, middle_height, "middle", false);
    middle.anchor_layout.value = true;
    middle.set_autoresize(true, false, true, true, true, false);
    middle.set_image_skin(skin + "/background/histogram_view_back.png", false, false);
    middle.layer::refresh();

    auto make_icon = [&](layer& icon, int ix, int iy, int iw, int ih, const std::string& picture) {
        icon.interactive.value = false;
        icon.create_simple(this, ix, iy, iw, ih, "", false);
        icon.set_image_skin(skin + picture, false, false);
        icon.set_autoresize(false, false, false, true, true, false);
        icon.visible.value = false;
    };
    auto make_value_text = [&](textbox& t, const layer& icon) {
        t.background_color = colour{};
        t.create(this, icon.frame.x - 25, icon.frame.y + 2, 25, 16, "+0.0", false, 0, 1, 0);
        t.set_autoresize(false, false, false, true, true, false);
        t.visible.value = false;
    };
    make_icon(exposure_icon, W - 20, H - 40, 18, 16, "/camerainfo/exposure_compensation.png");
    make_value_text(exposure_text, exposure_icon);
    make_icon(white_balance_icon, W - 20, H - 60, 18, 16, "/camerainfo/wb.png");
    make_icon(white_balance_value_icon, white_balance_icon.frame.x - 20, white_balance_icon.frame.y, 16, 16,
              "/whitebalance/auto/unpress.png");
    make_icon(flash_compensation_icon, W - 20, H - 80, 18, 16, "/camerainfo/flash_compensation.png");
    make_value_text(flash_compensation_text, flash_compensation_icon);
    make_icon(flash_fired_icon, W - 20, H - 80, 18, 16, "/camerainfo/flash_fired.png");
    make_icon(metering_icon, W - 29, H - 115, 27, 22, "/camerainfo/metering/spot_metering.png");

    auto make_text = [](textbox& t, layer* parent, int tx, int ty, int tw, int th, const std::string& text, int align,
                        int elide) {
        t.background_color = colour{};
        t.create(parent, tx, ty, tw, th, text, false, 0, align, elide);
    };
    make_text(model_text, &middle, 2, 2, W / 2, 16, "", 0, 0);
    model_text.set_autoresize(false, false, true, true, false, false);
    make_text(lens_text, &middle, 2, 16, W / 2, 16, "", 0, 0);
    lens_text.set_autoresize(false, false, true, true, false, false);
    make_text(date_text, &middle, (W - 34) / 2, 2, (W - 34) / 2, 16, "", 1, 0);
    date_text.set_autoresize(false, false, false, true, true, false);
    make_text(file_name_text, &middle, (W - 34) / 2, 16, (W - 34) / 2, 16, "", 1, 1);
    file_name_text.set_autoresize(false, false, false, true, true, false);

    for (layer* l : {&red_layer, &green_layer, &blue_layer, &luminance_layer}) {
        l->interactive.value = false;
        l->background_color = colour{100, 100, 100, 0};
        l->create_simple(this, 0, middle.frame.y + 40, W - 50, middle_height - 40, "", false);
        fill_rect(l->bounds, l);
        l->set_autoresize(true, false, true, true, true, false);
        l->opacity.value = 80.0f;
    }

    const int iso_width = measure_text("ISO 54600", 0).x;
    const int exposure_width = measure_text("1/100000s", 0).x;
    const int m = (W - iso_width - exposure_width) / 2;
    make_text(iso_text, &bottom_bar, 2, 2, iso_width, 20, "ISO ?", 0, 0);
    iso_text.set_autoresize(false, false, true, true, false, false);
    make_text(exposure_time_text, &bottom_bar, W - exposure_width, 2, exposure_width, 20, "?/?s", 1, 0);
    exposure_time_text.set_autoresize(false, false, false, true, true, false);
    make_text(focal_length_text, &bottom_bar, iso_text.frame.x + iso_text.frame.width - 1, 2, m, 20, "? mm", 2, 0);
    focal_length_text.set_autoresize(false, false, true, true, false, false);
    make_text(aperture_text, &bottom_bar, exposure_time_text.frame.x - m, 2, m, 20, "f/?", 2, 0);
    aperture_text.set_autoresize(false, false, false, true, true, false);

    empty_text.background_color = colour{};
    empty_text.text_colour = colour{200, 200, 200, 255};
    empty_text.create(this, (W - 200) / 2, 24, 200, 16, interface_text("str_no_histogram"), false, 1, 2, 0);
    empty_text.text_colour = skin_picture_colour(skin + "/color/msg_text_color.png", empty_text.text_colour);
    empty_text.set_autoresize(true, false, false, true, false, false);
    empty_text.visible.value = false;

    connect(true);
    hooked_ = true;
    if (draw_now) {
        redraw();
        present();
    } else {
        layer::refresh();
    }
}

void histogram_view::show_rows(bool on) {
    for (layer* l : std::initializer_list<layer*>{
             &rating, &label_picker, &lock_badge, &exposure_icon, &exposure_text, &white_balance_icon,
             &white_balance_value_icon, &flash_compensation_icon, &flash_compensation_text, &flash_fired_icon,
             &metering_icon, &model_text, &lens_text, &date_text, &file_name_text, &red_layer, &green_layer,
             &blue_layer, &luminance_layer, &iso_text, &exposure_time_text, &focal_length_text, &aperture_text})
        l->visible.value = on;
}

void histogram_view::refresh() {
    if (!hooked_) {
        layer::refresh();
        return;
    }
    if (!has_photo()) {
        drop_pending();
        drop_look();
        auto_present.value = false;
        show_rows(false);
        empty_text.visible.value = true;
        empty_text.redraw();
        auto_present.value = true;
        redraw_deep();
        redraw();
        present();
        return;
    }
    // Each of the thirty-odd updates below asks for a redraw; the panel and its three bars are
    // composed once at the end instead, and reach the screen once.
    layer* const holders[] = {this, &top_bar, &middle, &bottom_bar};
    for (layer* l : holders) l->auto_redraw.value = false;
    empty_text.visible.value = false;
    show_rows(true);
    // The entry follows a rename of its file: the file looked at is the one it names now.
    photo_file = photo->file;
    look_at_file(photo_file);
    if (photo->read_only == -1 && facts_.url == photo_file.url && facts_.read_only != -1)
        photo->read_only = static_cast<std::int8_t>(facts_.read_only);
    auto_present.value = false;
    // Unknown until looked at: a mark asked for meanwhile finds out on its write.
    show_read_only();

    update_flash();
    update_metering();
    update_white_balance();
    update_exposure_compensation();
    update_rating();
    update_color_label();
    update_camera_settings();
    update_lens();
    update_date();
    update_file_name();

    const int W = frame.width;
    const int r = metering_icon.visible.value ? 36 : 0;
    date_text.set_frame(rect{(W - r) / 2, 2, (W - r) / 2, 16}, false, false);
    file_name_text.set_frame(rect{(W - r) / 2, 16, (W - r) / 2, 16}, false, false);
    fit_before(model_text, date_text);
    fit_before(lens_text, file_name_text);

    load_histograms();
    draw_histograms();

    for (layer* l : holders) l->auto_redraw.value = true;
    for (layer* l : {&top_bar, &middle, &bottom_bar}) l->layer::refresh();
    auto_present.value = true;
    redraw();
    present();
}

void histogram_view::show_photo(kiv::catalog* c, stack_desc* stack, stack_item_desc* entry,
                                const meta::tag_list* tags) {
    catalog = c;
    current_stack = stack;
    photo = entry;
    photo_file = entry ? entry->file : open_option();
    photo_tags = tags;
    refresh();
}

void histogram_view::show_no_photo() {
    catalog = nullptr;
    current_stack = nullptr;
    photo = nullptr;
    refresh();
}

namespace {

// A photo's file as the preview was read from it: the name, and the file's identity, which any
// write to it or any file renamed over it changes; its date, for a photo whose tags hold none;
// whether it may be written.
histogram_file_facts look_at(const std::string& url) {
    histogram_file_facts f;
    f.url = url;
    f.key = url;
    const std::string path = url_to_path(url);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return f;
    f.key = url + "\n" + identity_text(identity_of(st));
    time_value modified = no_time, accessed = no_time;
    std::int64_t size = 0;
    f.dated = get_file_info(path, f.created, modified, accessed, size);
    f.read_only = ::access(path.c_str(), W_OK) == 0 ? 0 : 1;
    return f;
}

}  // namespace

// One look at a photo's file, on a thread of its own.
class histogram_file_probe : public thread_request {
public:
    thread_reponse* execute() override {
        thread_reponse* r = thread_request::execute();
        facts = look_at(url);
        return r;
    }
    std::string url;
    histogram_file_facts facts;
};

std::string histogram_view::known_key(const open_option& file) const {
    return facts_.url == file.url ? facts_.key : file.url;
}

void histogram_view::look_at_file(const open_option& file) {
    if (!current_hand_off()) {
        // Nothing could come back: looked at here and now.
        facts_ = look_at(file.url);
        return;
    }
    if (probe_ && probe_->url == file.url) {
        look_again_ = true;
        return;
    }
    drop_look();
    auto* r = new histogram_file_probe;
    r->url = file.url;
    // Cancelled by whoever (a new look, or every request cancelled at once), it still comes back
    // here, so `probe_` never outlives it.
    r->hand_over_when_cancelled = true;
    r->ended_event.add(funct<histogram_view>(this, &histogram_view::on_file_looked_at));
    r->begin();
    probe_ = r;
    if (r->start() != 0) {
        probe_ = nullptr;
        r->ended_event.clear();
        r->end();
        delete r;
        facts_ = look_at(file.url);
    }
}

void histogram_view::drop_look() {
    look_again_ = false;
    histogram_file_probe* r = probe_;
    if (!r) return;
    probe_ = nullptr;
    // Its worker or the hand-off deletes it; nothing of it reaches the panel any more.
    r->ended_event.remove(funct<histogram_view>(this, &histogram_view::on_file_looked_at));
    r->cancel();
}

void histogram_view::on_file_looked_at() {
    histogram_file_probe* r = probe_;
    if (!r) return;
    probe_ = nullptr;
    // The receiver deletes the request after this handler.
    r->ended_event.remove(funct<histogram_view>(this, &histogram_view::on_file_looked_at));
    if (!r->cancelled.value) facts_ = std::move(r->facts);
    if (look_again_) {
        look_again_ = false;
        if (has_photo()) look_at_file(photo_file);
    }
    take_file_facts();
}

// A look that came back for the photo shown: its date, its lock and, when the file changed
// since its bars were read, new bars.
void histogram_view::take_file_facts() {
    if (!hooked_ || !has_photo() || facts_.url != photo_file.url) return;
    auto_present.value = false;
    if (photo->read_only == -1 && facts_.read_only != -1) {
        photo->read_only = static_cast<std::int8_t>(facts_.read_only);
        show_read_only();
    }
    update_date();
    // Bars read before the file was first looked at are keyed by its name alone: they are this
    // file's, read a moment ago.
    if (shown_key_ == facts_.url) shown_key_ = facts_.key;
    if (preview_key_ == facts_.url) preview_key_ = facts_.key;
    load_histograms();
    draw_histograms();
    auto_present.value = true;
    redraw();
    present();
}

void histogram_view::show_read_only() {
    const bool read_only = photo && photo->read_only == 1;
    layer::share_pixels(read_only ? &lock_images.lock : &lock_images.pen, &lock_badge);
    lock_badge.visible.value = read_only;
    rating.disabled.value = read_only;
    label_picker.disabled.value = read_only;
}

void histogram_view::read_preview_of(const open_option& file) {
    const std::string key = known_key(file);
    if (key != preview_key_) start_preview(file, key);
}

void histogram_view::start_preview(const open_option& file, const std::string& key) {
    drop_pending();
    early_.release();
    has_early_ = false;
    preview_key_ = key;
    if (!current_hand_off()) {
        load_photo_preview(file, early_);
        has_early_ = true;
        return;
    }
    read_options* r = read_options::create();
    r->mode = 1;
    r->requested_size = 64;
    r->pixel_format = pix::format_rgba8;
    r->read_rating_and_label.value = false;
    // The bars read the same from a picture of the photo decoded already for a view, scaled down:
    // the photo on screen is then decoded once, for the view, and not again for its bars.
    r->from_held_picture = true;
    // Behind the photo on screen, before the thumbnails.
    r->priority = request_priority_next;
    r->delivered.add(funct<histogram_view>(this, &histogram_view::on_preview_delivered));
    pending_ = r;
    request_photo_picture(file, r);
}

// The preview is decoded again only when the file changed: the toolkit refreshes the panel on
// every layout change, and a decode of a large photo costs far more than the rest of a refresh.
void histogram_view::load_histograms() {
    const std::string key = known_key(photo_file);
    // This photo's bars are shown, or on their way; a preview read ahead for the next photo stays.
    if (key == shown_key_ && !(has_early_ && key == preview_key_)) return;
    if (key != preview_key_) start_preview(photo_file, key);
    shown_key_ = key;
    // Until the preview comes the bars are empty: never the last photo's under this one's name.
    pix::bitmap none;
    take_preview(has_early_ ? early_ : none);
    has_early_ = false;
}

void histogram_view::take_preview(pix::bitmap& preview) {
    // An undecodable photo gets the histograms of an empty picture: every count 0.
    pix::compute_histograms(preview.width, histograms, preview, preview.height, 1.0f);
    preview.release();
    ++generation_;
}

void histogram_view::drop_pending() {
    read_options* r = pending_;
    if (!r) return;
    pending_ = nullptr;
    // Bars still waiting for this preview are to be asked for again when their photo is shown.
    if (shown_key_ == preview_key_) shown_key_.clear();
    preview_key_.clear();
    // The loader finishes nothing more for it and deletes it.
    r->delivered.clear();
    r->notify_destroyed();
}

void histogram_view::on_preview_delivered() {
    read_options* r = pending_;
    pending_ = nullptr;
    if (!r) return;
    // The loader deletes the request after this handler.
    r->delivered.clear();
    early_.release();
    if (r->rating != request_rating_placeholder) early_ = std::move(r->bitmap);
    has_early_ = true;
    // A preview read ahead of its photo waits for the photo to be shown.
    if (!hooked_ || !has_photo() || shown_key_ != preview_key_) return;
    take_preview(early_);
    has_early_ = false;
    draw_histograms();
    redraw();
    present();
}

bool histogram_view::any_icon_visible() const {
    for (const layer* l : {&metering_icon, &white_balance_icon, &flash_compensation_icon, &exposure_icon,
                           &flash_fired_icon})
        if (l->visible.value) return true;
    return false;
}

void histogram_view::draw_histograms() {
    const rect m = middle.frame;
    const int a = m.width - (any_icon_visible() ? 50 : 0);
    const int f = m.height - 40;
    rect frames[4];  // red, green, blue, luminance
    if (overlaid.value) {
        for (rect& r : frames) r = rect{m.x, m.y + 40, a, f};
    } else {
        const int a2 = (a - 5) / 2, f2 = (m.height - 45) / 2;
        frames[3] = rect{m.x, m.y + 40, a2, f2};
        frames[1] = rect{m.x + a2 + 5, m.y + 40, a2, f2};
        frames[0] = rect{m.x, m.y + f2 + 45, a2, f2};
        frames[2] = rect{m.x + a2 + 5, m.y + f2 + 45, a2, f2};
    }
    layer* layers[4] = {&red_layer, &green_layer, &blue_layer, &luminance_layer};
    // A relayout of the panel gives the layers new, empty buffers; only then, or with new
    // histograms or a new arrangement, are the bars drawn again.
    bool same = drawn_generation_ == generation_;
    for (int i = 0; i < 4 && same; ++i)
        same = frames[i].equal(drawn_frames_[i]) && (frames[i].width < 1 || frames[i].height < 1 ||
                                                 (layers[i]->frame.equal(frames[i]) && layers[i]->pixels));
    if (same) return;
    for (int i = 0; i < 4; ++i) {
        layer& l = *layers[i];
        const rect& r = frames[i];
        pix::bitmap picture;
        // A side bar too narrow for the bars beside the icons shows none: no picture at all.
        if (r.width > 0 && r.height > 0) {
            l.set_frame(r, false, false);
            if (std::uint8_t* data = picture.allocate(r.width, pix::format_rgba8, r.height)) {
                std::memset(data, 0, static_cast<std::size_t>(picture.size));
                pix::draw_histogram(picture, histograms.channels[channel_looks[i].channel], channel_looks[i].left,
                                    channel_looks[i].right);
            }
        } else {
            l.frame.x = r.x;
            l.frame.y = r.y;
        }
        l.adopt_bitmap(picture);
        drawn_frames_[i] = r;
    }
    drawn_generation_ = generation_;
}

// ---- per-tag updates ------------------------------------------------------------------------
// A photo without a tag list reads as one without tags: every icon hidden and every text at its
// default, never what the previous photo showed.

void histogram_view::update_flash() {
    const meta::tag* t = exif_tag(photo_tags, "Flash");
    bool fired = false;
    if (t)
        fired = std::find_if(flash_fired_values.begin(), flash_fired_values.end(),
                             [&](const char* v) { return t->value == v; }) != flash_fired_values.end();
    show(flash_fired_icon, fired);
    show(flash_compensation_icon, false);
    show(flash_compensation_text, false);
}

void histogram_view::update_metering() {
    const meta::tag* t = exif_tag(photo_tags, "MeteringMode");
    std::string file;
    if (t) {
        const std::string& v = t->value;
        if (v == "1" || v == "4" || v == "5")
            file = "matrix_metering.png";
        else if (v == "2")
            file = "center-weighted_metering.png";
        else if (v == "3")
            file = "spot_metering.png";
        else if (v == "6")
            file = "partial_metering.png";
    }
    if (!file.empty()) metering_icon.set_image_skin(skin_folder + "/camerainfo/metering/" + file, false, false);
    show(metering_icon, !file.empty());
}

void histogram_view::update_white_balance() {
    const meta::tag* t = exif_tag(photo_tags, "WhiteBalance");
    if (t) {
        std::string picture;
        if (t->value == "0")
            picture = "auto/unpress.png";
        else if (t->value == "1")
            picture = "pipet/unpress.png";
        // Other values keep the picture the value icon had.
        if (!picture.empty())
            white_balance_value_icon.set_image_skin(skin_folder + "/whitebalance/" + picture, false, false);
    }
    show(white_balance_icon, t != nullptr);
    show(white_balance_value_icon, t != nullptr);
}

void histogram_view::update_exposure_compensation() {
    const meta::tag* t = exif_tag(photo_tags, "ExposureBiasValue");
    exposure_text.name.set(t ? meta::format_rational(t->value, 1, "") : std::string("0.0"));
    show(exposure_icon, t != nullptr);
    show(exposure_text, t != nullptr);
}

void histogram_view::update_rating() {
    int v = photo ? photo->rating : 0;
    // Unread and reject codes show no stars.
    v = std::clamp(v, 0, 5);
    rating.value.set(v);
    rating.show_value(v);
}

void histogram_view::update_color_label() {
    label_picker.label = photo ? photo->label : 0;
    label_picker.show_label(photo ? photo->label : 0);
    label_picker.redraw();
}

void histogram_view::update_camera_settings() {
    std::string make, model, iso = "ISO ?", focal = "?mm", aperture = "f/?", exposure = "? sec";
    if (photo_tags) meta::get_camera_settings(*photo_tags, make, model, iso, focal, aperture, exposure);
    iso_text.name.set(iso);
    focal_length_text.name.set(focal);
    aperture_text.name.set(aperture);
    exposure_time_text.name.set(exposure);
    model_text.name.set(model);
}

void histogram_view::update_lens() {
    const meta::tag* t = exif_tag(photo_tags, "Lens");
    lens_text.name.set(t ? t->value : std::string());
}

void histogram_view::update_date() {
    time_value t = no_time;
    if (photo_tags) meta::read_date_taken(*photo_tags, t);
    if (t == no_time) {
        // The file's date comes with the look at it; none is shown before.
        if (facts_.url != photo_file.url) {
            date_text.name.set(std::string());
            return;
        }
        if (facts_.dated) t = facts_.created;
    }
    if (t == no_time) t = clock();
    date_text.name.set(format_time(t, "%d/%m/%Y %H:%M:%S"));
}

void histogram_view::update_file_name() {
    // The entry follows a rename of its file (the name box, a batch rename, their undo): the
    // name shown is its name now.
    if (photo) photo_file = photo->file;
    const std::string path = url_to_path(photo_file.url);
    std::string stem, extension;
    path_stem(path, stem);
    path_extension(path, extension);
    file_name_text.name.set(stem + extension);
}

// ---- interaction ----------------------------------------------------------------------------

void histogram_view::relayout_and_show() {
    draw_histograms();
    redraw();
    present();
}

void histogram_view::on_histogram_pressed() {
    overlaid.value = !overlaid.value;
    relayout_and_show();
}

void histogram_view::on_histogram_entered() {
    overlaid.value = false;
    relayout_and_show();
}

void histogram_view::on_histogram_left() {
    overlaid.value = true;
    relayout_and_show();
}

// Every composition lays the histograms out for the current size first. The composition under
// way blends the new pictures and its caller presents them.
void histogram_view::on_before_draw() { draw_histograms(); }

void histogram_view::on_rating_chosen() { apply_choice(true); }

void histogram_view::on_color_label_chosen() { apply_choice(false); }

void histogram_view::apply_choice(bool is_rating) {
    // A photo not known to be read-only is asked for: the write finds out, off this thread.
    if (!has_photo() || photo->read_only == 1 || !current_stack) return;
    const std::uint8_t edit = is_rating ? static_cast<std::uint8_t>(std::clamp(rating.value.value, 0, 5))
                                        : static_cast<std::uint8_t>(std::clamp<int>(label_picker.label, 0, 7));
    // The command records this photo alone, whatever else the stack has selected.
    mark_ask ask(catalog, current_stack->id, {photo->file}, !is_rating, edit);
    ask.find_stack = [this](const std::string& id) { return stack_by_id(id); };
    ask.shown = [this, is_rating](stack_desc* st, const open_option_list& photos) {
        stack_item_desc* p = st && !photos.empty() ? st->find_photo(photos.front()) : nullptr;
        show_marks_of(p);
        (is_rating ? rating_changed : color_label_changed).fire();
    };
    ask.refused = [this](const std::vector<std::pair<std::string, std::string>>& failed) {
        tell_refused(failed);
    };
    ask_marks(writes, undo_redo_history::global(), std::move(ask));
}

void histogram_view::show_marks_of(const stack_item_desc* entry) {
    if (!entry || entry != photo) return;
    update_rating();
    update_color_label();
    auto_present.value = true;
    redraw();
    present();
}

}  // namespace kiv
