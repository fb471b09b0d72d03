/*
 * Turns a set of texts and captions into a modal box and brings back the index of the button
 * pressed. The layers are made at once by build, or at the first show from what prepare stored;
 * pending_ and built_ tell which state the box is in. Both ask and show open it, and a button
 * handler ends in choose, which stores the answer, hides the box, stops the nested loop if ask is
 * waiting and fires answered. On teardown the button handlers and the parts go first, the base
 * layer last.
 */
#include "app/shell_box.h"

#include "ui/window_procedure.h"

namespace kivapp {

shell_box::shell_box() = default;

shell_box::~shell_box() { teardown(); }

void shell_box::build(kiv::layer* root, const std::string& skin_folder, const std::string& icon,
                      const std::string& title, const std::string& text, const std::vector<std::string>& captions) {
    title_text = title;
    body_text = text;
    background_color = kiv::colour{30, 30, 30, 255};
    opaque.value = true;
    create(root, 100, 100, box_width, box_height, title, false, false, false, false, false, false, false, false,
           false);
    modal.value = true;
    if (!skin_folder.empty()) set_nine_slice_skin(skin_folder + "/window/rubber_round", false, false, false);

    picture.create_simple(this, 20, 24, 120, 120, "picture", false);
    picture.opaque.value = false;
    picture.interactive.value = false;
    if (!skin_folder.empty() && !icon.empty()) picture.set_image_skin(skin_folder + icon, false, false);

    title_box.create(this, 156, 24, box_width - 176, 20, title, false, 3, 0, 2);
    body_box.create(this, 156, 54, box_width - 176, 80, text, false, 2, 0, 2);

    // Buttons 80 x 32 along the bottom, right-aligned, the first one rightmost.
    buttons.clear();
    const int n = int(captions.size());
    for (int i = 0; i < n && i < 3; ++i) {
        auto b = std::make_unique<kiv::button>();
        // One caption gets role 0; two get 0 and 255; three get 0, 2 and 255. The test for the
        // first button comes first, so a lone button is never the cancel.
        b->key_role = i == 0 ? 0 : (i == n - 1 ? 255 : 2);
        // With a width of 460 the left edges are 364, 274 and 184: each button is 80 wide with a
        // gap of 10, and 16 stay free at the right.
        const int x = box_width - 16 - (i + 1) * 80 - i * 10;
        b->create(this, x, box_height - 48, 80, 32, captions[std::size_t(i)], false,
                  skin_folder.empty() ? std::string() : skin_folder + "/button/rubber_button", 3);
        if (i == 0) b->clicked.add(kiv::funct<shell_box>(this, &shell_box::on_button_0));
        if (i == 1) b->clicked.add(kiv::funct<shell_box>(this, &shell_box::on_button_1));
        if (i == 2) b->clicked.add(kiv::funct<shell_box>(this, &shell_box::on_button_2));
        buttons.push_back(std::move(b));
    }
    built_ = true;
}

void shell_box::prepare(kiv::layer* root, const std::string& skin_folder, const std::string& icon,
                        const std::string& title, const std::string& text, const std::vector<std::string>& captions) {
    title_text = title;
    body_text = text;
    pending_ = std::make_unique<pending>(pending{root, skin_folder, icon, captions});
}

void shell_box::ensure_built() {
    if (built_ || !pending_) return;
    // Moved into a local first: pending_ is then empty, so the layers are made only once, while
    // the strings that build takes by reference live until it returns.
    const std::unique_ptr<pending> p = std::move(pending_);
    build(p->root, p->skin_folder, p->icon, title_text, body_text, p->buttons);
}

void shell_box::teardown() {
    pending_.reset();
    if (!built_) return;
    built_ = false;
    if (waiting_) kiv::modal_loop_running = false;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i == 0) buttons[i]->clicked.remove(kiv::funct<shell_box>(this, &shell_box::on_button_0));
        if (i == 1) buttons[i]->clicked.remove(kiv::funct<shell_box>(this, &shell_box::on_button_1));
        if (i == 2) buttons[i]->clicked.remove(kiv::funct<shell_box>(this, &shell_box::on_button_2));
        buttons[i]->teardown();
    }
    buttons.clear();
    body_box.teardown();
    title_box.teardown();
    picture.teardown();
    kiv::layer::teardown();
}

void shell_box::show() {
    ensure_built();
    if (!built_) return;
    answer = -1;
    show_centered(true);
}

int shell_box::ask() {
    show();
    if (!built_) return -1;
    waiting_ = true;
    // Another modal loop already runs (a box over a box): wait in our own loop all the same;
    // the box ends it by clearing the flag only while it waits.
    const bool outer = kiv::modal_loop_running;
    kiv::run_modal_loop();
    waiting_ = false;
    kiv::modal_loop_running = outer;
    if (visible.value) {
        // The run ended (quit) with the box still open: nothing was chosen.
        visible.set(false);
        return -1;
    }
    return answer;
}

void shell_box::choose(int index) {
    // A box already hidden ignores further choices, so the first answer stands and answered fires
    // once for each showing.
    if (!built_ || !visible.value) return;
    answer = index;
    visible.set(false);
    if (parent) {
        parent->redraw();
        parent->present();
    }
    if (waiting_) kiv::modal_loop_running = false;
    answered.fire();
}

}  // namespace kivapp
