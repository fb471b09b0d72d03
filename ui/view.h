// Windows and scrolling views: the two containers most of the interface is built on.
//
// `kiv::window` is a movable, framed layer with a skin, raised when pressed. `kiv::view` holds
// its children in an owned `content` layer and keeps two scroll bars, the mouse wheel, optional
// thumb wheels and the content's scroll offset in step: the scroll position is the bars' values,
// and the content's children are shifted by minus those values.
//
// Invariants:
//  - Every handler `create` connects is disconnected by `teardown`; `create` may run again after.
//  - After `update_scrolling` a bar's value lies in [0, extent - length] (0 when the content
//    fits), and the content's scroll offset is minus the values.
#pragma once

#include "ui/layer.h"
#include "ui/scroll_bar.h"
#include "ui/thumb_wheel.h"

#include <string>

namespace kiv {

class window : public layer {
public:
    using layer::create;
    window();
    ~window() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool grip, bool close, bool info, bool minimize, bool maximize, bool draw_now,
                        const std::string& skin_folder);

    // 9 nine-slice skin from the folder's "/window/square_no_title", 1 the folder as a single
    // picture, anything else no skin.
    pint skin_kind_setting;
};

class view : public layer {
public:
    using layer::create;
    view();
    ~view() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_folder);
    void teardown() override;
    void refresh() override;
    // The update after `create`: the same as `update_scrolling`.
    virtual void fit_content() { update_scrolling(); }

    void update_scrolling();
    void fit_content_height();

    // Handlers.
    void on_wheel();
    void on_scrolled();
    void on_thumb_wheel();

    pbool hide_horizontal_scrollbar, hide_vertical_scrollbar, auto_hide_scrollbars, use_wheels,
        fit_height_to_content;
    pint scrollbar_thickness;
    // A turn of the wheel on the vertical bar ends on a whole multiple of its step (a grid's
    // rows): from a place part-way down a step, as at the end of the content, it does not keep
    // the top step cut.
    bool wheel_to_whole_steps = false;
    layer content;
    scrollbar vertical_bar, horizontal_bar;
    thumb_wheel vertical_wheel, horizontal_wheel;

private:
    void hook();
    void unhook();
    // One axis of `update_scrolling`; returns the new offset for that axis.
    int update_axis(scrollbar& bar, bool hidden, int length, int extent, bool has_child);
    bool hooked_ = false;
    // offset_children with the content's redraw and present held back: the caller composes once.
    void offset_content_quietly(point offset);
    // A wheel step's content, already moved by `d`: its pixels and those of each ancestor that
    // shows it alone are moved in place and only what came into sight is composed; false, with
    // nothing drawn, when the content's pixels cannot simply move.
    bool scroll_in_place(point d);
    bool updating_ = false;
    bool wheel_step_ = false;  // inside the wheel handler, which composes once at its end
};

}  // namespace kiv
