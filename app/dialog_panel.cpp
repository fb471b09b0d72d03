/*
 * Building blocks for dialogs, working on layers the caller supplies; in each helper an empty
 * resource string means no skin, so no path is built from it.
 */
#include "app/dialog_panel.h"

namespace kivapp {

void create_dialog_panel(kiv::layer& panel, kiv::layer* parent, int x, int y, int width, int height,
                         const std::string& name, const std::string& resource) {
    panel.opaque.value = true;
    panel.background_color = kiv::colour{30, 30, 30, 255};
    panel.interactive.value = true;
    panel.create(parent, x, y, width, height, name, false, false, false, false, false, false, false, false, false);
    // Set after create, so the y argument does not decide the final position: a caller passing 200
    // still gets -10 here.
    panel.frame.y = -10;
    if (!resource.empty()) panel.set_nine_slice_skin(resource + "/window/rubber_round", true, true, true);
}

void create_dialog_button(kiv::button& button, kiv::layer* panel, int x, int y, const std::string& caption,
                          const std::string& resource) {
    // Without the empty test, the path would become "/button/rubber_button", rooted at the top of
    // the file system.
    button.create(panel, x, y, 80, 32, caption, false, resource.empty() ? std::string() : resource + "/button/rubber_button",
                  3);
}

void build_focus_ring(kiv::focus_group& ring, kiv::layer* panel, const std::string& resource,
                      std::initializer_list<kiv::layer*> members) {
    if (!resource.empty()) ring.create_ring(panel, resource);
    // Members join in the order the caller lists them, with or without a skin.
    for (kiv::layer* m : members) ring.add(m);
}

}  // namespace kivapp
