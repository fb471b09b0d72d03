// The toolkit's side of one native window.
//
// A viewport holds the top-level layers of a window, puts the dirty rectangle of the composed
// layers on screen through the backend, routes the process-wide mouse and keyboard events to
// layers, keeps the modal stack and the open popover, shows tooltips and drag feedback.
//
// Root mode (`uses_root_layer` set before `create`, the main window): every top-level layer is a
// child of one opaque root layer named "background", and only the root is presented. List mode
// (the slideshow): top-level layers live in the viewport's own list, each presented at its own
// window rectangle.
//
// What is built so far (ui/viewport.cpp): construction and `create` / `close` with the root
// layer, the layer lists (`add_layer`, `remove_layer`, `raise_layer`, `layer_at`), `present_rect`
// and `present_all`, `refresh_all`, `resize`, `show` / `hide`, full-screen switching through the
// backend, mouse and key routing (`layer_under_mouse`, `update_hover`, the handlers), the modal
// stack with its tinted screen, the open popover, the keep-on-top layer, and `forget_layer`,
// which a layer's teardown calls so no reference to a freed layer stays behind, and the
// drag and drop feedback (the drag panel, its three indicators, drop routing).
// The tooltip keeps clear of a text field being edited through `tooltip_avoid_rect`, which the
// edit box sets while its native field is shown (the composed window cannot paint over it).
#pragma once

#include "framework/event.h"
#include "framework/rect.h"
#include "ui/backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

class layer;
class textbox;

class viewport {
public:
    viewport();
    viewport(const viewport&) = delete;
    viewport& operator=(const viewport&) = delete;
    virtual ~viewport();

    // ---- Virtual operations, in slot order ---------------------------------------------------
    virtual void hook(void*) {}
    virtual void present_rect(const rect& window_rect);
    virtual void refresh_all();
    virtual void present_all();

    // ---- Life -------------------------------------------------------------------------------
    void create(int width, int height, const std::string& title);
    void close();
    void show();
    void hide();
    void resize(int width, int height);
    void enter_full_screen();
    void leave_full_screen();

    // ---- Top-level layers -------------------------------------------------------------------
    void add_layer(layer* l);
    void remove_layer(layer* l);
    void raise_layer(layer* l);
    int layer_count();
    layer* layer_at(int index);
    std::vector<layer*>& top_level_layers();
    layer* root_layer() { return root_.get(); }
    // Registers a layer kept above the others on presses (the loupe windows).
    void set_keep_on_top(layer* l);

    // ---- Modal layers and popovers (called by the layer's visibility handler) ---------------
    void push_modal(layer* l);
    void pop_modal(layer* l);
    void set_open_popover(layer* l);
    void clear_open_popover();
    const std::vector<layer*>& modal_stack() const { return modal_stack_; }

    // A layer being torn down: it leaves the hover, modal stack, popover, keep-on-top and
    // top-level references of every viewport.
    static void forget_layer(layer* l);
    // Every live viewport, in creation order.
    static const std::vector<viewport*>& all();

    // ---- Tooltip and drag and drop ----------------------------------------------------------
    void show_tooltip(const std::string& text);
    void hide_tooltip();
    // The tooltip's text box, whose text is the last one shown.
    textbox* tooltip_box() const { return tooltip_text_.get(); }
    void begin_drag();
    void show_drop_indicator(int effect);
    layer* drag_panel() { return drag_panel_.get(); }

    // ---- Mouse routing ----------------------------------------------------------------------
    layer* layer_under_mouse();
    layer* topmost_layer_under_mouse();
    void update_hover();
    // Handlers of the mouse state's and keyboard state's events.
    void on_mouse_move();
    void on_mouse_press();
    void on_mouse_release();
    void on_mouse_click();
    void on_mouse_double_click();
    void on_mouse_drag();
    void on_mouse_wheel();
    void on_key_down();
    void on_key_up();
    void on_drag_panel_move();
    void on_drag_panel_release();

    static viewport* main_viewport;
    static viewport* text_viewport;

    // ---- Data --------------------------------------------------------------------------------
    std::string title;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    pbool shown;
    pbool uses_root_layer;
    pbool drawing_suspended;
    pbool tint_screen_for_modals;
    event before_resize, resizing, resized, popover_opened, popover_closed, modal_pushed, modal_popped,
        modals_closed, drag_started, drag_ended;
    pbool full_screen;
    native_handle native_window = 0;
    std::string drag_kind;
    std::int64_t tooltip_time = 0;  // whole seconds of the last tooltip show or hide
    // The window rectangle of the native text field being edited, empty when none: a tooltip
    // that would cover it moves below it.
    rect tooltip_avoid_rect;
    bool skip_next_release = false;
    layer* hovered_layer = nullptr;
    layer* current_modal = nullptr;
    layer* open_popover = nullptr;
    layer* keep_on_top_layer = nullptr;

protected:
    void hook_input();
    void unhook_input();
    // Builds the tooltip layer and the drag panel with its indicators (called by `create`).
    void build_overlays();
    bool is_source() const;

    std::vector<layer*> own_layers_;
    std::vector<layer*> modal_stack_;
    std::vector<layer*> keep_on_top_;
    std::unique_ptr<layer> root_;
    std::unique_ptr<layer> tooltip_layer_;
    std::unique_ptr<textbox> tooltip_text_;
    std::unique_ptr<layer> drag_panel_;
    std::unique_ptr<layer> drop_indicators_[3];
    std::unique_ptr<layer> tinted_screen_;
    bool input_hooked_ = false;
    bool created_ = false;
};

}  // namespace kiv
