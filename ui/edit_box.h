// Text entry: the drawn edit box, the native control laid over it while the user types, the
// search box and the snapshot of a set of edit boxes.
//
// An edit box shows its text (the caption's `name`) on its skin pictures. A press or the keyboard
// focus opens a native control of the backend exactly over it, `popover_editbox`, holding the
// whole text selected; Enter, Escape, a press outside the control or the loss of the focus take
// the control's text back into the caption and destroy the control. Every way an edit ends keeps
// what was typed, except `popover_editbox::close` and teardown, which drop it.
//
// States of an edit box: idle -> editing (control open, `current_edit` is this box, `focused`
// set) -> idle, with `edit_ended` and `changed` telling whether the text changed. Opening
// another edit box ends the current one first, so at most one control exists in the process.
// While one is open, `kiv::current_edit_layer` names its edit box (Enter then presses no
// default button) and the viewport's tooltip keeps clear of the control.
//
// Keys while the control is open: Enter (13) and Escape (27) end the edit; in a multi-line control
// Shift+Enter and Ctrl+Enter start a new line, the control's own keys. Escape goes no
// further, so it never also presses a dialog's Cancel; Ctrl+C (3) copies as in any text field
// and leaves the edit open. Tab reaches the keyboard state, so a focus ring moves on and the
// focus rule ends this edit and opens the next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/button.h"
#include "ui/layer.h"
#include "ui/text_box.h"

namespace kiv {

class popover_editbox {
public:
    popover_editbox();
    popover_editbox(const popover_editbox&) = delete;
    popover_editbox& operator=(const popover_editbox&) = delete;
    virtual ~popover_editbox();

    // Stores owner and text and places the edit rectangle from the given window rectangle.
    virtual void setup(layer* owner_layer, int x, int y, int width, int height, const std::string& initial_text);
    // Drops the listeners of `opened` and `finished`, then `finish`: the text is taken, nobody
    // hears of it.
    virtual void close();

    // Opens the control over the edit rectangle with the whole text selected and the focus.
    void begin_edit();
    // Takes the control's text, destroys the control and fires `finished`; nothing without one.
    void finish();
    bool is_open() const { return control_ != nullptr; }
    native_edit* control() const { return control_.get(); }

    // Handlers.
    void on_key_down();
    void on_mouse_move();
    void on_mouse_down();
    bool on_control_key(int key_code);

    event opened, finished;
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // window coordinates
    bool multi_line = false;
    std::string text;
    layer* owner = nullptr;

    // Process-wide settings of every control.
    static pint edit_size_type;
    static colour edit_background;
    static colour edit_text_colour;

private:
    void listen(bool on);
    bool inside(int px, int py) const;
    viewport* owner_viewport() const;

    std::unique_ptr<native_edit> control_;
    // A control ended from its own key handler is destroyed at the next operation, not under it.
    std::unique_ptr<native_edit> retired_;
    bool listening_ = false;
    viewport* avoided_ = nullptr;  // the viewport whose tooltip keeps clear of the control
};

class editbox : public layer {
public:
    editbox();
    ~editbox() override;

    using layer::create;
    // The name is the initial text. Skin kinds: 1 one picture ("/unfocus.png", "/editing.png"),
    // 3 three-slice, 9 nine-slice ("/unfocus", "/editing" folders); an empty folder, no pictures.
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& initial_text,
                        bool draw_now, const std::string& skin_folder, int skin_kind);
    void teardown() override;

    void begin_edit();
    void end_edit();
    static void end_current_edit();
    static editbox* current_edit;

    const std::string& text() const { return caption.name.value; }
    void set_text(const std::string& t) { caption.name.set(t); }

    // Handlers.
    void on_mouse_down();
    void on_mouse_enter();
    void on_mouse_leave();
    void on_focus_rule();
    void on_overlay_finished();

    std::string placeholder;
    event pressed, edit_began, edit_ended;
    bool multi_line = false;
    pbool show_edit_state;
    pbool editing;
    pbool changed;
    pbool native_edit;
    pint state_skin_kind;
    textbox caption;
    popover_editbox overlay;
    layer focus_fill;
    layer unfocus_image;
    layer editing_image;

private:
    void show_state();
    void hook(bool on);
    bool hooked_ = false;
    bool overlay_hooked_ = false;
};

class searchbox : public layer {
public:
    searchbox();
    ~searchbox() override;

    using layer::create;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name_text,
                        bool draw_now, const std::string& skin_root);
    void teardown() override;

    // Handlers.
    void on_menu_clicked();
    void on_edit_ended();
    void update_cancel();
    void on_cancel();

    event menu_pressed, cleared, search, text_changed;
    kiv::editbox editbox;
    button menu_button;
    button cancel_button;

private:
    bool hooked_ = false;
};

class editbox_snapshot {
public:
    struct entry {
        std::string text;
        editbox* box = nullptr;
    };
    void add(editbox* box) { entries.push_back(entry{box ? box->text() : std::string(), box}); }
    void capture();
    void restore();

    std::vector<entry> entries;
};

}  // namespace kiv
