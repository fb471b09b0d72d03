// The shell's own message box: a modal layer on the main window's root with a picture, a title,
// a text and one to three buttons. `ask` waits for a button in the toolkit's nested loop;
// `show` leaves it open and returns (the About box), a button closing it later.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/layer.h"
#include "ui/text_box.h"

namespace kivapp {

class shell_box : public kiv::layer {
public:
    static constexpr int box_width = 460, box_height = 200;

    shell_box();
    ~shell_box() override;

    // Built hidden on `root`; `icon` is a skin path ("/layer/..."), the buttons are captions in
    // order, the first one the default (Enter), the last one of two or more the cancel (Escape).
    void build(kiv::layer* root, const std::string& skin_folder, const std::string& icon, const std::string& title,
               const std::string& text, const std::vector<std::string>& buttons);
    // The same, the layers made when the box is first shown: a start with many boxes loads no
    // picture for the ones never shown.
    void prepare(kiv::layer* root, const std::string& skin_folder, const std::string& icon, const std::string& title,
                 const std::string& text, const std::vector<std::string>& buttons);
    void teardown() override;

    // Shows the box centred and waits: the index of the button chosen, -1 when the run ended.
    int ask();
    // Shows the box centred and returns at once.
    void show();
    bool open() const { return built_ && visible.value; }
    // Closes the box as if button `index` was chosen.
    void choose(int index);

    // Handlers of the buttons (public for bound callbacks).
    void on_button_0() { choose(0); }
    void on_button_1() { choose(1); }
    void on_button_2() { choose(2); }

    int answer = -1;
    kiv::event answered;
    std::string title_text, body_text;
    kiv::layer picture;
    kiv::textbox title_box, body_box;
    std::vector<std::unique_ptr<kiv::button>> buttons;

private:
    void ensure_built();
    struct pending {
        kiv::layer* root = nullptr;
        std::string skin_folder, icon;
        std::vector<std::string> buttons;
    };
    std::unique_ptr<pending> pending_;
    bool waiting_ = false;
    bool built_ = false;
};

}  // namespace kivapp
