// What the dialogs of this library share: following a running request with a progress box (and
// the stack it works on), and pop-up menus at the mouse pointer.
#pragma once

#include <string>
#include <vector>

#include "ui/menu.h"

namespace kiv {

class layer;
class message_view;
class stack_desc;
class thread_request;

// Makes the box a running request shows instead of its dialog: the title, the text (the abort
// question unless given), Yes and No, and a progress bar; modal, attached to the parent.
void make_progress_box(message_view& box, const std::string& title, const std::string& picture, layer* parent,
                       const std::string& skin_folder, const std::string& text = "");

// Connects (`on`) or disconnects the request to the box: its first button and its bar's cancel
// button cancel the request, the bar follows the request's progress while timing. With a stack
// (given only while the catalog holds it) the stack's own bar does the same and the stack is
// busy meanwhile. The dialog binds the request's end itself.
void follow_request(thread_request* request, message_view& box, stack_desc* stack, bool on);

// Shows the menu at the mouse pointer of the owner's window and waits: the pop-up command id of
// the chosen item, or -1 when the menu was dismissed.
int track_menu_at_pointer(layer* owner, menu_handle menu);

// A menu titled "Contextual Menu" of the items (each with the pop-up command of its id): the
// chosen id, or -1 when dismissed.
struct menu_choice_item {
    int id;
    std::string text;
};
int show_choice_menu(layer* owner, const std::vector<menu_choice_item>& items);

}  // namespace kiv
