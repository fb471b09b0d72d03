/*
 * Builds the message banner once, hidden, then shows or hides it on request, placing it anew at
 * each showing because the owner's width may have changed.
 */
#include "views/help_banner.h"

namespace kiv {

void create_help_banner(layer& banner, textbox& text, layer* parent, int owner_width, const std::string& skin,
                        const std::string& message, int text_top) {
    // Half the banner's width left of the owner's middle: an owner 1000 wide puts it at 300 to
    // 700.
    banner.create(parent, owner_width / 2 - 200, 178, 400, 128, "help_banner", false, false, false, false, false,
                  false, false, false, false);
    banner.set_image_skin(skin + "/window/blue_msg_wide.png", false, false);
    colour text_colour{240, 240, 240, 255};
    {
        // The picture's first pixel gives the text colour; if it can't be loaded, the light grey
        // stays.
        layer c;
        if (c.load_image(skin + "/color/msg_text_color.png", false) && c.pixels)
            text_colour = colour{c.pixels[0], c.pixels[1], c.pixels[2], c.pixels[3]};
    }
    text.text_colour = text_colour;
    text.create(&banner, 10, text_top, 400 - 20, 128 - 10 - text_top, message, false, 5, 0, 0);
    text.text_colour = text_colour;
    banner.visible.value = false;
}

void show_help_banner(layer& banner, const layer& owner, bool show) {
    if (show) {
        banner.set_frame(rect{owner.frame.width / 2 - 200, 178, 400, 128}, false, false);
        if (banner.parent && banner.parent != &owner) banner.parent->bring_child_to_front(&banner);
        banner.visible.set(true);
        banner.redraw();
        banner.present();
    } else if (banner.visible.value) {
        // A banner already hidden skips this branch, so repeated hide calls cause no repaint of
        // the parent.
        banner.visible.set(false);
        if (banner.parent) {
            banner.parent->redraw();
            banner.parent->present();
        }
    }
}

}  // namespace kiv
