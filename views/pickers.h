// The colour-label and flag pickers, their shared popups, and the row of label check boxes the
// search dialogs filter with.
//
// One popup serves every picker of a view: the picker pressed last connects itself to the
// popup's `chosen` event (after removing whoever was there) and so receives the choice. A picker
// torn down while it owns the popup disconnects and hides it, so that no choice can reach a
// deleted picker.
#pragma once

#include "ui/check_box.h"
#include "ui/layer.h"
#include "ui/radio_group.h"

#include <array>
#include <cstdint>
#include <string>

namespace kiv {

class viewport;

class coloring_popup : public layer {
public:
    using layer::create;
    coloring_popup();
    ~coloring_popup() override;
    void teardown() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name, bool draw_now,
                        const std::string& skin_prefix);
    void add_swatch(int index, int x, const std::string& folder);
    void on_swatch_selected(layer* swatch);

    event chosen;
    std::uint8_t selected_code = 0;
    // No label, red, orange, yellow, green, blue, purple, gray.
    std::array<layer, 8> swatches;
    // The picker whose handler `chosen` holds; none when nobody listens.
    layer* owner = nullptr;

private:
    bool hooked_ = false;
};

class flagging_popup : public layer {
public:
    using layer::create;
    flagging_popup();
    ~flagging_popup() override;
    void teardown() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name, bool draw_now,
                        const std::string& skin_prefix);
    void add_entry(int index, int x, const std::string& folder);
    void on_entry_selected(layer* entry);

    event chosen;
    std::uint8_t selected_code = 0;
    // No flag, pick, reject.
    std::array<layer, 3> entries;
    layer* owner = nullptr;

private:
    bool hooked_ = false;
};

// One view's label pictures (no label, red, ..., gray) and its colour popup.
struct label_pictures {
    std::array<layer, 8> pictures;
    coloring_popup popup;
};

// No flag, pick, reject, and the flag popup.
struct flag_pictures {
    std::array<layer, 3> pictures;
    flagging_popup popup;
};

// Creates the popup hidden in the viewport's root layer and loads the eight 13-pixel pictures.
void load_color_label_images(label_pictures& holder, viewport* v, const std::string& skin_prefix);

class coloring_picker : public layer {
public:
    using layer::create;
    coloring_picker();
    ~coloring_picker() override;
    void teardown() override;
    virtual void create(label_pictures& holder, layer* parent, int x);
    void show_label(std::int8_t code);
    void on_press();
    void on_choice();

    event changed;
    std::int8_t label = 0;
    // The code `show_label` last showed; none before the first, so the first always draws.
    static constexpr int none_shown = 1000;
    int shown_label = none_shown;
    event popup_opened;
    event value_changed;
    label_pictures* pictures = nullptr;

private:
    void release_popup();
    bool hooked_ = false;
};

class flagging_picker : public layer {
public:
    using layer::create;
    flagging_picker();
    ~flagging_picker() override;
    void teardown() override;
    virtual void create(flag_pictures& holder, layer* parent, int x);
    void show_flag(std::int8_t code);
    void on_press();
    void on_choice();

    event changed;
    std::int8_t flag = 0;
    event popup_opened;
    event value_changed;
    flag_pictures* pictures = nullptr;

private:
    void release_popup();
    bool hooked_ = false;
};

// Places a popup next to the pointer in its parent's coordinates and toggles it.
void place_popup_at_pointer(layer& popup);

// Eight label check boxes; the box at position i stands for label code i.
class color_label : public layer {
public:
    using layer::create;
    color_label();
    ~color_label() override;
    void teardown() override;
    virtual void create(layer* parent, int x, int y, int width, int height, const std::string& name, bool draw_now,
                        const std::string& skin_prefix);

    std::array<checkbox, 8> boxes;
    pbool exclusive;
    radio_group group;
};

}  // namespace kiv
