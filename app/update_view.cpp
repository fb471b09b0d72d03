/*
 * Builds and runs the dialog that offers a new version. create() lays out the icon, texts and
 * buttons and hooks the handlers, and teardown() undoes both. Showing or hiding the dialog through
 * `visible` switches its focus ring on or off in on_visibility(), while the two page buttons go
 * through open().
 */
#include "app/update_view.h"

#include "app/app_text.h"
#include "app/dialog_panel.h"
#include "framework/file_system.h"
#include "ui/edit_box.h"

namespace kiv {

update_view::update_view() { check_for_update.value = true; }

update_view::~update_view() { teardown(); }

void update_view::teardown() {
    using self = update_view;
    // hooked_ lets teardown() run again from the destructor after an explicit call without
    // removing handlers twice.
    if (hooked_) {
        visible.after_change.remove(funct<self>(this, &self::on_visibility));
        later_button.clicked.remove(funct<self>(this, &self::on_later));
        whats_new_button.clicked.remove(funct<self>(this, &self::on_whats_new));
        download_button.clicked.remove(funct<self>(this, &self::on_download));
        hooked_ = false;
    }
    // Only the active group is deactivated, so tearing down a dialog that does not hold the focus
    // leaves another group's alone.
    if (focus_group::active_group == &focus) focus.deactivate();
    for (layer* l : std::initializer_list<layer*>{&later_button, &whats_new_button, &download_button, &title, &message,
                                                  &icon})
        l->teardown();
    layer::teardown();
}

void update_view::create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                         bool draw_now, const std::string& resource) {
    using self = update_view;
    using namespace kivapp;
    create_dialog_panel(*this, parent, x, y, width, height, name_text, resource);
    const int W = width, H = height;

    title.create(this, 36, 22, W - 72, 20, app_text("str_update_title", "New version of TAMOR available"), false, 5, 0,
                 2);
    icon.create_simple(this, 41, 57, 120, 120, "update_icon", false);
    icon.opaque.set(false);
    icon.interactive.set(false);
    if (!resource.empty()) icon.load_image(resource + "/layer/tamor_120px.png", false);
    const int icon_right = 41 + 120;
    // The text fills the space right of the icon and above the buttons. For a 500 by 300 dialog it
    // is 284 wide from x 170 to 454, and 158 high from y 57 to 215, ending 19 above the Later
    // button at 234.
    message.create(this, icon_right + 9, 57, W - icon_right - 55, H - 142, app_text("str_update_msg", ""), false, 2,
                   0, 0);
    create_dialog_button(later_button, this, 36, H - 66, app_text("str_later", "Later"), resource);
    create_dialog_button(download_button, this, W - 116, H - 65, app_text("str_download", "Download..."), resource);
    create_dialog_button(whats_new_button, this, W - 116 - 90, H - 65, app_text("str_what_mew", "What's New..."),
                         resource);
    build_focus_ring(focus, this, resource, {&later_button, &whats_new_button, &download_button});

    // A second create() without a teardown() must not add the handlers again, or one click would
    // run them twice.
    if (!hooked_) {
        visible.after_change.add(funct<self>(this, &self::on_visibility));
        later_button.clicked.add(funct<self>(this, &self::on_later));
        whats_new_button.clicked.add(funct<self>(this, &self::on_whats_new));
        download_button.clicked.add(funct<self>(this, &self::on_download));
        hooked_ = true;
    }
    redraw();
    if (draw_now) present();
}

void update_view::on_visibility() {
    if (visible.value)
        focus.activate();
    else
        focus.deactivate();
}

void update_view::on_later() {
    editbox::end_current_edit();
    focus.deactivate();
    visible.set(false);
    redraw();
    present();
}

void update_view::open(const std::string& page) {
    if (page.empty()) return;
    if (open_page)
        open_page(page);
    else
        run_program_plain(page);
}

// The address is read at the click, so news_page may be set or changed after create().
void update_view::on_whats_new() { open(news_page); }

void update_view::on_download() { open(download_page); }

}  // namespace kiv
