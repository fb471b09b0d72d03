// The five-star rating control: empty star outlines with the filled stars drawn over them up to
// the value. It holds no pixel buffer and draws straight into its parent, so every slider of a
// view shares one pair of pictures.
//
// The whole-star step is the stars picture's width / 5. A picture narrower than 5 pixels (or one
// that failed to load) has no step: the slider then keeps its value and ignores the pointer.
// The stars are never drawn wider than their picture, whatever the value (a step code or a
// negative rating may reach it).
#pragma once

#include "ui/layer.h"

#include <string>

namespace kiv {

// The stars and the dots every slider of one view shares.
struct star_pictures {
    layer stars;
    layer dots;
};

// Loads "/thumbnail/star_rating/dots.png" and "/thumbnail/star_rating/stars.png" under the prefix.
void load_star_rating_layers(star_pictures& holder, const std::string& skin_prefix);

class rating_slider : public layer {
public:
    using layer::create;
    rating_slider();
    ~rating_slider() override;

    void teardown() override;
    void draw_content(const rect& source, layer* target, const rect& target_rect) override;
    virtual void create(star_pictures& holder, layer* parent, int x, int y, int width, int height,
                        const std::string& name, bool draw_now);
    virtual void create_with_images(layer* parent, int x, int y, int width, int height, const std::string& name,
                                    bool draw_now, const std::string& folder);

    void track_pointer();
    // Shows a value without notifying anyone (the photo controls show a photo's rating so).
    void show_value(int v);
    int drawn_width() const { return drawn_width_; }

    void on_value_changed();
    void on_pressed();
    void on_released();
    void on_moved();

    event changing;
    // Hides the layer's pressed state (a property of the toolkit's selection behaviour).
    event pressed;
    event released;
    pint value;
    layer dots;
    layer stars;

private:
    void begin_create(layer* parent, int x, int y, int width, int height, const std::string& name);
    void hook();
    int drawn_width_ = 0;
    // Pressed on the slider and not yet released. Kept apart from the layer's own pressed state,
    // which belongs to the toolkit's selection behaviour.
    bool dragging_ = false;
    bool hooked_ = false;
};

}  // namespace kiv
