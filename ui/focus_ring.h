// Keyboard focus among the input widgets of a dialog or panel.
//
// A focus group is an ordered list of member layers (the Tab order, not owned) and a ring picture
// drawn around the focused member. At most one group is active at a time (`active_group`); only
// the active group listens to the keyboard state's key-down event. States: inactive -> ring
// created (hidden) -> members added -> active (`activate`) -> inactive (`deactivate`, another
// group's activation, or a key press that finds the ring's parent hidden). A destroyed group is
// never left as the active group.
#pragma once

#include "ui/layer.h"

#include <string>
#include <vector>

namespace kiv {

class focus_group {
public:
    focus_group();
    focus_group(const focus_group&) = delete;
    focus_group& operator=(const focus_group&) = delete;
    virtual ~focus_group();

    virtual void create_ring(layer* parent, const std::string& skin_folder);
    virtual void on_nothing() {}
    virtual void clear();

    void add(layer* member);
    void activate();
    void deactivate();
    void focus_next();
    void focus_previous();
    void listen_keys(bool on);

    void on_member_focus_changed(layer* member);
    void on_key_down();

    static focus_group* active_group;

    layer* last_focused = nullptr;
    std::vector<layer*> members;
    bool active = false;
    std::string skin_folder;
    layer ring;

private:
    void hide_ring();
    void place_ring(layer* member);
    void step(int direction);
    layer* first_focused();
    bool listening_ = false;
};

}  // namespace kiv
