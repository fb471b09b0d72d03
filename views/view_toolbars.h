// The toolbars under the three browse views: the grid's thumbnail-size slider, the compare
// view's empty bar and the flow view's player buttons. Each keeps its distance to the right and
// bottom edges of its parent.
#pragma once

#include "ui/button.h"
#include "ui/layer.h"
#include "ui/scroll_bar.h"

#include <string>

namespace kiv {

class grid_view;
class flow_view;

// The thumbnail sizes the grid slider offers.
inline constexpr int grid_slider_minimum = 161;
inline constexpr int grid_slider_maximum = 485;

class grid_toolbar : public layer {
public:
    using layer::create;
    ~grid_toolbar() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    void teardown() override;
    void on_size_changed();

    grid_view* grid = nullptr;
    layer small_icon;
    scrollbar slider;
    layer large_icon;

private:
    bool hooked_ = false;
};

class compare_toolbar : public layer {
public:
    using layer::create;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
};

class flow_toolbar : public layer {
public:
    using layer::create;
    ~flow_toolbar() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_prefix);
    void teardown() override;

    void play_pressed();
    void pause_pressed();
    void previous_pressed();
    void next_pressed();
    void on_playing_changed();

    flow_view* flow = nullptr;
    button play;
    button pause;
    button previous;
    button next;
    // Tooltips; English unless the application gives its menu texts.
    std::string previous_tip = "Previous", play_tip = "Play", pause_tip = "Pause", next_tip = "Next";

private:
    bool has_photo() const;
    bool hooked_ = false;
    flow_view* watched_ = nullptr;
};

}  // namespace kiv
