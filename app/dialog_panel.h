// What the shell's own dialogs share: the dark panel with the skin's rounded frame, built hidden
// with its top 10 pixels above its parent's; the skin's rubber buttons; the focus ring.
#pragma once

#include <initializer_list>
#include <string>

#include "ui/button.h"
#include "ui/focus_ring.h"
#include "ui/layer.h"

namespace kivapp {

void create_dialog_panel(kiv::layer& panel, kiv::layer* parent, int x, int y, int width, int height,
                         const std::string& name, const std::string& resource_folder);
// An 80 x 32 button.
void create_dialog_button(kiv::button& button, kiv::layer* panel, int x, int y, const std::string& caption,
                          const std::string& resource_folder);
void build_focus_ring(kiv::focus_group& ring, kiv::layer* panel, const std::string& resource_folder,
                      std::initializer_list<kiv::layer*> members);

}  // namespace kivapp
