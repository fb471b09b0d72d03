// A strip of grip pictures the user drags or turns with the mouse wheel, like a physical thumb
// wheel: each movement is reported in pixels (`delta`, then `rotated`), and the grips scroll with
// wrap-around; a single long grip instead always covers the wheel.
#pragma once

#include "ui/layer.h"

#include <string>

namespace kiv {

class thumb_wheel : public layer {
public:
    using layer::create;
    thumb_wheel();
    ~thumb_wheel() override;

    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_root);
    void teardown() override;
    void rotate();

    void on_down();
    void on_up();
    void on_move();
    void on_wheel();

    bool horizontal() const { return frame.height < frame.width; }

    event rotated;
    pint delta;
    pbool single_grip;
    pbool show_overlay;
    layer grip, left_grip, right_grip, overlay;
    std::int32_t last_x = 0, last_y = 0;

private:
    bool hooked_ = false;
};

}  // namespace kiv
