// The map view: the globe with a red cross at a position, a one-to-one crop of the detailed globe
// with a pin while the pointer is over it, and the position opened in a web map on a press. And
// the GPS section of the metadata panel: the map above a strip with the position as text.
//
// The globe pictures are equirectangular: x runs linearly from longitude -180 at the left edge
// to 180 at the right, y from latitude 90 at the top to -90 at the bottom. Every map view of the
// process shares one decoded copy of each picture (they are large: the detail one is 4096 x
// 2048), held as long as one view holds it; the detail one is read only when a view first zooms.
//
// Invariants:
//  - A picture that failed to load (0 x 0) is never divided by: the map then shows only its
//    background colour, and the cross and pin are not drawn.
//  - Every handler `create` connects is disconnected by `teardown`.
#pragma once

#include "meta/gps.h"
#include "meta/tag.h"
#include "ui/layer.h"
#include "ui/panel.h"
#include "ui/text_box.h"

#include <functional>
#include <memory>
#include <string>

namespace kiv {

// The address of a position on the web map: the base, "?q=", the latitude and the longitude in
// fixed-point notation with 10 decimals whatever the process locale, and the fixed tail. Empty
// when the base is not a web address.
std::string web_map_address(const std::string& base, double latitude, double longitude);

class map_view : public layer {
public:
    using layer::create;
    map_view();
    ~map_view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;

    // Renders the globe for the position in the current mode, with the cross and the pin.
    void draw_position();

    // Handlers of the view's own mouse events.
    void open_web_map();
    void on_mouse_enter();
    void on_mouse_leave();

    // Where the last draw put the cross, in the rendered picture (which is drawn scaled to the
    // view); (-1, -1) before any draw, when no picture could be rendered or when there is no
    // position.
    point cross() const { return cross_; }
    // Whether the last draw was of the present position, mode and size; and how many draws
    // were made.
    bool shows_position() const;
    int draw_count() const { return draws_; }
    // The rendered picture (the view's skin), or null.
    layer* picture();

    pbool zoom;
    longitude lon;
    latitude lat;
    float altitude = 0;
    // The web map a press opens: its base address ("web_map_url" of the preferences; empty, the
    // default, opens nothing, and only "http://" and "https://" bases are ever opened), and what
    // opens the address (unset: the desktop's default handler). Whoever shows the map sets both.
    std::string web_map_base;
    std::function<void(const std::string& address)> open_page;
    layer pin;
    // The shared fit picture (null until create) and detail picture (null until the first draw
    // in zoom mode).
    std::shared_ptr<layer> fit_picture, detail_picture;

private:
    bool hooked_ = false;
    std::string detail_path_;
    point cross_{-1, -1};
    // What the last draw showed.
    struct drawn_state {
        double lon = 0, lat = 0;
        bool zoom = false;
        int width = -1, height = -1;
    };
    drawn_state current_state() const;
    drawn_state drawn_;
    bool has_drawn_ = false;
    int draws_ = 0;
};

class gps_view : public power_view {
public:
    using power_view::create;
    gps_view();
    ~gps_view() override;

    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin_folder) override;
    void teardown() override;
    // Refills the texts and the map from the tag list; nothing without one.
    void update();

    map_view map;
    layer toolbar;
    textbox longitude_text, latitude_text, altitude_text;
    const meta::tag_list* tags = nullptr;
};

}  // namespace kiv
