#include "views/map_view.h"

#include "framework/file_system.h"
#include "pix/bitmap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace kiv {

namespace {

constexpr int pin_size = 77;
constexpr colour map_background{60, 60, 60, 255};
constexpr char fit_picture_path[] = "/map/globe_fit_large.jpg";
constexpr char detail_picture_path[] = "/map/globe_full.jpg";
constexpr char pin_picture_path[] = "/map/pin_blue/unpress.png";

// One decoded copy per picture file for every map view alive: the detail globe alone is 32 MB.
// Interface thread only, like every layer.
std::shared_ptr<layer> shared_picture(const std::string& path) {
    static std::map<std::string, std::weak_ptr<layer>> pictures;
    std::weak_ptr<layer>& slot = pictures[path];
    if (std::shared_ptr<layer> held = slot.lock()) return held;
    auto picture = std::make_shared<layer>();
    // A picture that cannot be read leaves the layer at 0 x 0 without pixels.
    picture->load_image(path, false);
    slot = picture;
    return picture;
}

bool has_picture(const layer* l) {
    return l && l->pixels && l->buffer_width > 0 && l->buffer_height > 0 && l->frame.width > 0 &&
           l->frame.height > 0;
}

// A bitmap reading a layer's pixels in place.
void view_of(layer& l, pix::bitmap& b) {
    b.attach(pix::format_rgba8, l.buffer_width, l.buffer_height, l.pixels, false);
}

std::string fixed10(double v) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 10);
    if (ec != std::errc()) return "0.0000000000";
    return std::string(text, end);
}

bool starts_with_nocase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string web_map_address(const std::string& base, double latitude, double longitude) {
    // The desktop's default handler would run a program or open a file just as readily as a
    // browser: only web addresses leave the program.
    if (!starts_with_nocase(base, "http://") && !starts_with_nocase(base, "https://")) return {};
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7f || c == ' ') return {};
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return {};
    // to_chars ignores the locale: the decimal mark is always '.'.
    return base + "?q=" + fixed10(latitude) + "," + fixed10(longitude) + "&spn=0.05,0.05&t=h&om=1&hl=en";
}

// ---- Map view ----------------------------------------------------------------------------------

map_view::map_view() = default;

map_view::~map_view() { map_view::teardown(); }

void map_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                      bool draw_now, const std::string& skin_folder) {
    zoom.value = false;
    opaque.value = true;
    background_color = map_background;
    interactive.value = true;
    layer::create(parent_layer, x, y, width, height, name_text, false, false, false, false, false, false, false,
                  true, false);
    if (!hooked_) {
        mouse_down.add(funct<map_view>(this, &map_view::open_web_map));
        mouse_enter.add(funct<map_view>(this, &map_view::on_mouse_enter));
        mouse_leave.add(funct<map_view>(this, &map_view::on_mouse_leave));
        hooked_ = true;
    }
    fit_picture = shared_picture(skin_folder + fit_picture_path);
    // The detail globe (32 MB decoded) is read at the first zoom: most views are never hovered,
    // and the panel is built while the application starts.
    detail_path_ = skin_folder + detail_picture_path;
    detail_picture.reset();

    pin.create_simple(this, (width - pin_size) / 2, (height - pin_size) / 2, pin_size, pin_size, "pin", false);
    pin.load_image(skin_folder + pin_picture_path, false);
    pin.visible.value = false;

    smooth_skin_scaling = true;
    // A layer with a skin draws the skin; without one (no globe) it fills its background colour.
    if (has_picture(fit_picture.get())) set_skin_from_layer(fit_picture.get());
    if (draw_now) {
        redraw();
        present();
    } else {
        refresh();
    }
}

void map_view::teardown() {
    if (hooked_) {
        mouse_down.remove(funct<map_view>(this, &map_view::open_web_map));
        mouse_enter.remove(funct<map_view>(this, &map_view::on_mouse_enter));
        mouse_leave.remove(funct<map_view>(this, &map_view::on_mouse_leave));
        hooked_ = false;
    }
    pin.teardown();
    layer::teardown();
}

layer* map_view::picture() { return skin_kind == 1 && skin_parts ? skin_parts->center.get() : nullptr; }

map_view::drawn_state map_view::current_state() const {
    return drawn_state{lon.value(), lat.value(), zoom.value, frame.width, frame.height};
}

bool map_view::shows_position() const {
    if (!has_drawn_) return false;
    const drawn_state now = current_state();
    // NaN never equals itself: a typed value that is no number is drawn once, not every time.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return same(now.lon, drawn_.lon) && same(now.lat, drawn_.lat) && now.zoom == drawn_.zoom &&
           now.width == drawn_.width && now.height == drawn_.height;
}

void map_view::draw_position() {
    drawn_ = current_state();
    has_drawn_ = true;
    ++draws_;
    const bool zoomed = zoom.value;
    cross_ = point{-1, -1};
    // A typed value may lie far off the globe, or be no number at all: it stays off the picture
    // (no cross) without being turned into an integer it cannot fit.
    auto off_limits = [](double v) { return std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : 1e6; };
    const double lon_shown = off_limits(lon.value()), lat_shown = off_limits(lat.value());
    // No position at all (a photo without a track point): no cross and no pin in either mode,
    // not even the zoomed view's centred one over an empty picture.
    const bool placed = std::isfinite(lon.value()) && std::isfinite(lat.value());
    if (zoomed && !detail_picture && !detail_path_.empty()) detail_picture = shared_picture(detail_path_);
    layer* fit = fit_picture.get();
    layer* detail = detail_picture.get();
    pix::bitmap b;
    bool drawn = false;
    // Without a fit picture there is no aspect ratio and nothing to scale: the view keeps its
    // background colour.
    if (has_picture(fit) && frame.height > 0) {
        const float r = float(double(fit->frame.width) / double(fit->frame.height));
        const int bh = frame.height;
        const int bw = int(float(bh) * r);
        if (bw > 0 && b.allocate(bw, pix::format_rgba8, bh)) {
            std::memset(b.data, 0, std::size_t(bw) * std::size_t(bh) * 4);
            pix::bitmap source;
            pix::bitmap rendered;
            point c;
            int px = 0, py = 0;
            if (zoomed && has_picture(detail)) {
                view_of(*detail, source);
                const int cx = int(detail->frame.width / 2), cy = int(detail->frame.height / 2);
                const float kx = float(cx / 180.0), ky = float(cy / 90.0);
                px = int(cx + lon_shown * kx);
                py = int(cy - lat_shown * ky);
                pix::pixel_view_iterator view;
                view.init_uniform(source, px - bw / 2, py - bh / 2, bw, bh, 1.0f);
                view.render(rendered);
                c = point{bw / 2, bh / 2};
            } else if (!zoomed) {
                view_of(*fit, source);
                const float sx = float(double(bw) / fit->frame.width), sy = float(double(bh) / fit->frame.height);
                const float scale = std::min(sx, sy);
                const int cx = bw / 2, cy = bh / 2;
                const float kx = float(cx / 180.0), ky = float(cy / 90.0);
                px = int(cx + lon_shown * kx);
                py = int(cy - lat_shown * ky);
                pix::pixel_view_iterator view;
                view.init_uniform(source, 0, 0, fit->frame.width, fit->frame.height, scale);
                view.render(rendered);
                c = point{px, py};
            } else {
                // Zoomed without a detail picture: an empty picture with the cross at its centre.
                c = point{bw / 2, bh / 2};
            }
            if (!rendered.empty()) {
                const int rows = std::min(rendered.height, bh), cols = std::min(rendered.width, bw);
                for (int y = 0; y < rows; ++y)
                    std::memcpy(b.data + std::size_t(y) * bw * 4, rendered.data + std::size_t(y) * rendered.stride,
                                std::size_t(cols) * 4);
            }
            if (!placed) c = point{-1, -1};
            const std::uint8_t red[4] = {255, 0, 0, 255};
            if (c.y >= 0 && c.y < bh)
                for (int x = 0; x < bw; ++x) std::memcpy(b.data + (std::size_t(c.y) * bw + x) * 4, red, 4);
            if (c.x >= 0 && c.x < bw)
                for (int y = 0; y < bh; ++y) std::memcpy(b.data + (std::size_t(y) * bw + c.x) * 4, red, 4);
            cross_ = c;
            drawn = true;
        }
    }
    if (drawn) {
        set_skin_from_bitmap(b);
    } else {
        clear_skin();
        opaque.value = true;
    }
    pin.visible.value = zoomed && drawn && placed;
    pin.move_to(point{(frame.width - pin_size) / 2, (frame.height - pin_size) / 2}, false, false);
    refresh();
    redraw();
}

void map_view::open_web_map() {
    zoom.set(!zoom.value);
    draw_position();
    redraw();
    present();
    const std::string address = web_map_address(web_map_base, lat.value(), lon.value());
    if (address.empty()) return;
    if (open_page)
        open_page(address);
    else
        run_program_plain(address);
}

void map_view::on_mouse_enter() {
    zoom.set(true);
    draw_position();
    redraw();
    present();
}

void map_view::on_mouse_leave() {
    zoom.set(false);
    draw_position();
    redraw();
    present();
}

// ---- GPS section -------------------------------------------------------------------------------

gps_view::gps_view() {
    has_switch = false;
}

gps_view::~gps_view() { gps_view::teardown(); }

void gps_view::create(layer* parent_layer, int x, int y, int width, int height, const std::string& name_text,
                      bool draw_now, const std::string& skin_folder) {
    tags = nullptr;
    power_view::create(parent_layer, x, y, width, height, name_text, false, skin_folder);
    set_autoresize(true, false, true, true, true, false);
    const int w = frame.width, k = group.frame.height;
    map.create(&group, 0, 0, w - 1, k - 21, "map", false, skin_folder);
    map.set_autoresize(true, true, true, true, true, true);
    toolbar.create_simple(&group, 0, k - 21, w - 1, 20, "toolbar", false);
    if (!skin_folder.empty()) toolbar.set_three_slice_skin(skin_folder + "/toolbar", true, true, false);
    toolbar.set_autoresize(true, false, true, false, true, true);
    toolbar.anchor_layout.value = true;
    const int half = (w - 50) / 2;
    latitude_text.create_auto_size(&toolbar, 2, 2, half, 16, "22\xC2\xB0 26' N", false);
    longitude_text.create_auto_size(&toolbar, half + 9, 2, half, 16, "22\xC2\xB0 26' E", false);
    altitude_text.create_auto_size(&toolbar, w - 50, 2, 50, 16, "1023 m", false);
    toolbar.refresh();
    if (draw_now) {
        redraw_deep();
        present();
    } else {
        refresh();
    }
}

void gps_view::teardown() {
    altitude_text.teardown();
    longitude_text.teardown();
    latitude_text.teardown();
    toolbar.teardown();
    map.teardown();
    power_view::teardown();
}

void gps_view::update() {
    if (!tags) return;
    if (meta::read_latitude(*tags, map.lat))
        latitude_text.name.set(map.lat.to_text(""));
    else
        latitude_text.name.set("");
    if (meta::read_longitude(*tags, map.lon))
        longitude_text.name.set(map.lon.to_text(""));
    else
        longitude_text.name.set("");
    float metres = 0;
    if (meta::read_altitude(*tags, metres)) {
        map.altitude = metres;
        char text[48];
        // to_chars: the C locale's decimal mark, whatever locale the process runs in.
        auto [end, ec] = std::to_chars(text, text + sizeof text - 2, double(metres), std::chars_format::fixed, 2);
        if (ec != std::errc()) end = text;
        *end++ = 'm';
        *end = 0;
        altitude_text.name.set(text);
    } else {
        map.altitude = 0;
        altitude_text.name.set("");
    }
    const int w = frame.width, k = group.frame.height;
    if (!latitude_text.name.value.empty()) {
        map.set_frame(rect{0, 0, w - 1, k - 21}, false, false);
        map.visible.value = true;
    } else {
        map.visible.value = false;
    }
    // Rendering the globe is the dearest part of showing a photo's metadata: a map that is hidden
    // (a photo without a position) or already shows this position is not rendered again.
    if (map.visible.value && !map.shows_position()) map.draw_position();
    toolbar.redraw();
    group.redraw();
}

}  // namespace kiv
