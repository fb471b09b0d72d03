// The slideshow's own window: an undecorated toplevel made full screen over the main window's
// monitor while the main window is hidden.
//
// The slideshow view is created once the window has its full-screen size, so its first resize
// does not restart the show. Escape, the player bar's end and the window manager's close all
// end the show the same way, and none of them ends the program.
#include "app/application.h"

#include "catalog/stack.h"
#include "ui/input.h"
#include "ui/window_procedure.h"

namespace kivapp {

void application::start_slideshow() {
    if (slideshow_viewport.full_screen.get() || shut_down_) return;
    if (!catalog.current_stack) {
        show_box(no_stack_box);
        return;
    }
    main_viewport.drawing_suspended.set(false);
    main_viewport.hide();

    slideshow_viewport.uses_root_layer.set(false);
    slideshow_viewport.drawing_suspended.set(true);
    slideshow_viewport.shown.set(false);
    slideshow_viewport.create(400, 400, "TAMOR");
    slideshow_viewport.enter_full_screen();
    slideshow_viewport.show();
    slideshow_viewport.drawing_suspended.set(false);
    kiv::viewport::main_viewport = &slideshow_viewport;

    slideshow.set_stack(catalog.current_stack);
    if (!slideshow_resize_hooked_) {
        slideshow_viewport.resized.add(kiv::funct<application>(this, &application::on_slideshow_resized));
        slideshow_resize_hooked_ = true;
    }
    // The window manager gives the full-screen size later: the view waits for it, so that its
    // first photo is laid out once, at the size it is shown at.
    if (slideshow_viewport.width != 400 || slideshow_viewport.height != 400) make_slideshow_view();
}

void application::make_slideshow_view() {
    if (slideshow_made_) return;
    slideshow_made_ = true;
    slideshow.create(nullptr, 0, 0, slideshow_viewport.width, slideshow_viewport.height, "slideshow", true,
                     skin_folder);
    slideshow_viewport.add_layer(&slideshow);
    if (!slideshow_hooked_) {
        slideshow.player_bar.close.add(kiv::funct<application>(this, &application::end_slideshow));
        slideshow_hooked_ = true;
    }
    slideshow.start();
    if (slideshow.player_bar.parent != &slideshow) slideshow.add_child(&slideshow.player_bar);
    slideshow_viewport.refresh_all();
    slideshow_viewport.present_all();
}

void application::on_slideshow_resized() {
    if (!slideshow_viewport.full_screen.get()) return;
    if (!slideshow_made_) {
        make_slideshow_view();
        return;
    }
    slideshow.set_frame(kiv::rect{0, 0, slideshow_viewport.width, slideshow_viewport.height}, true, true);
}

void application::end_slideshow() {
    if (!slideshow_viewport.full_screen.get()) return;
    if (slideshow.player_bar.parent == &slideshow) slideshow.remove_child(&slideshow.player_bar);
    if (slideshow_hooked_) {
        slideshow.player_bar.close.remove(kiv::funct<application>(this, &application::end_slideshow));
        slideshow_hooked_ = false;
    }
    if (slideshow_resize_hooked_) {
        slideshow_viewport.resized.remove(kiv::funct<application>(this, &application::on_slideshow_resized));
        slideshow_resize_hooked_ = false;
    }
    slideshow_viewport.hide();
    slideshow_viewport.leave_full_screen();
    slideshow.teardown();
    slideshow_made_ = false;
    slideshow_viewport.close();

    kiv::viewport::main_viewport = &main_viewport;
    main_viewport.drawing_suspended.set(false);
    main_viewport.show();
    main_viewport.refresh_all();
    main_viewport.present_all();
}

void application::on_slideshow_key() {
    const auto& k = kiv::keyboard();
    if (k.source_viewport != &slideshow_viewport) return;
    if (k.key_code == 27) end_slideshow();
}

void application::on_slideshow_closed(kiv::viewport*& v) {
    if (v == &slideshow_viewport) end_slideshow();
}

}  // namespace kivapp
