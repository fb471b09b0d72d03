// The two thumbnail views of the program: the grid of the main view, whose thumbnails wrap into
// rows that scroll vertically at the size the user picks, and the filmstrip, one row that
// scrolls horizontally with thumbnails sized to the strip's height. They differ only in the
// settings made before the shared create and in the item background.
#pragma once

#include "pix/loader.h"
#include "views/thumbnail_view.h"

namespace kiv {

class grid_view : public thumbnail_view {
public:
    using thumbnail_view::create;
    grid_view();
    ~grid_view() override;

    void teardown() override;
    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin_prefix) override;
};

class filmstrip_view : public thumbnail_view {
public:
    using thumbnail_view::create;
    filmstrip_view();
    ~filmstrip_view() override;

    void teardown() override;
    void create(layer* parent, int x, int y, int width, int height, const std::string& name_text, bool draw_now,
                const std::string& skin_prefix) override;
    void on_strip_resized();

private:
    bool strip_hooked_ = false;
    // The grid's thumbnail of a photo the strip showed a moment ago is made from the strip's
    // decode, kept small for it.
    held_picture_taker takes_copies_;
};

}  // namespace kiv
