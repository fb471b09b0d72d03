// The blue help banner the compare and flow views show over their parent while nothing is
// selected: a 400 x 128 message centred near the top, its text in the skin's message colour.
#pragma once

#include "ui/layer.h"
#include "ui/text_box.h"

#include <string>

namespace kiv {

// Builds the banner, hidden, in `parent` for an owner `owner_width` wide; the text starts
// `text_top` pixels down.
void create_help_banner(layer& banner, textbox& text, layer* parent, int owner_width, const std::string& skin,
                        const std::string& message, int text_top);

// Shows the banner centred over `owner` (in front of its siblings when it lies in another
// layer), or hides it and repaints what it covered.
void show_help_banner(layer& banner, const layer& owner, bool show);

}  // namespace kiv
