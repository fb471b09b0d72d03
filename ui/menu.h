// Native menus: the menu operations of the toolkit, the pop-up menu registry and the menu
// delegates.
//
// The menus themselves live behind the backend's menu handles (the GTK backend keeps its own
// model and mirrors it into GtkMenuBar and GtkMenu items; the headless backend keeps the model
// alone). These operations add the 1-based positions, the shortcut suffix and its accelerator,
// the 255-unit text limit and the registry of the program's pop-up menus.
//
// A menu command (an activated item, or the end of a pop-up menu) is posted: it reaches the
// window procedure through the main loop, which fires `menu_item_chosen` and then
// `menu_command`. Pop-up menu items take their command ids from a range of their own
// (`popup_command`), and a command in that range never reaches `menu_command`: a pop-up choice
// must not also run the application command that happens to have the same number.
#pragma once

#include <functional>
#include <string>

#include "framework/delegate.h"
#include "ui/backend.h"

namespace kiv {

using menu_handle = native_handle;

// Delegates fired by the window procedure.
extern delegate_p1<int> menu_opening;           // always 1
extern delegate_p1<int> menu_closed;            // always 1
extern delegate_p2<int, int> menu_item_chosen;  // menu id (-1 when none), command id
extern delegate_p1<int> menu_command;           // command id

// Set while `track_popup_menu` runs.
extern bool popup_tracking;

// Command ids reserved for pop-up menu items; the application's commands lie below the range.
constexpr int popup_command_first = 40000;
constexpr int popup_command_last = 49999;
constexpr int popup_command(int n) { return popup_command_first + n; }
constexpr bool is_popup_command(int id) { return id >= popup_command_first && id <= popup_command_last; }

// How a menu command travels to the window procedure. The backend installs a poster that goes
// through its main loop (GTK: an idle source; headless: a queue the test drains); without one a
// command is delivered at once.
using menu_command_poster = std::function<void(int menu_id, int command_id)>;
void set_menu_command_poster(menu_command_poster poster);
void post_menu_command(int menu_id, int command_id);
// The window procedure's menu command: `menu_item_chosen`, then `menu_command` unless the id is
// a pop-up item's.
void deliver_menu_command(int menu_id, int command_id);

// UTF-8 text cut at a character boundary to at most `units` UTF-16 units.
std::string cut_to_utf16_units(const std::string& text, size_t units);

struct popup_menu_record {
    std::string title;  // at most 255 characters
    int menu_id = 0;
    bool enabled = true;
};

// Item text + shortcut suffix (registering the accelerator); a separator when the text is empty
// or "separator"; greyed when not enabled, checked when `mark`.
void append_menu_item(const std::string& text, const std::string& shortcut, menu_handle menu, int command_id,
                      bool enabled, bool mark);
menu_handle create_popup_menu(const std::string& title, int menu_id);
void destroy_popup_menu(menu_handle menu);
int popup_menu_id(menu_handle menu);  // -1 when not registered
const popup_menu_record* find_popup_record(menu_handle menu);
menu_handle find_popup_menu(int menu_id);  // first registered in handle order; 0 when absent
menu_handle main_menu_bar();               // 0 without a live main window
void add_menu_to_bar(menu_handle bar, menu_handle popup);
void insert_submenu(menu_handle menu, menu_handle popup);
void clear_menu(menu_handle menu);
void enable_all_menu_items(menu_handle menu, bool enabled);
void enable_menu_item(int position, menu_handle menu, bool enabled);
void check_menu_item(int position, menu_handle menu, bool mark);
bool is_menu_item_checked(int position, menu_handle menu);
int find_menu_item(menu_handle menu, int command_id);              // 1-based, -1 when absent
std::string get_menu_item_text(int position0, menu_handle menu);   // 0-based
void set_menu_item_text(menu_handle menu, int position, const std::string& text);

struct popup_choice {
    int position = -1;  // 0-based within the menu that holds the item
    int menu_id = -1;   // that menu's registered id
};
// Shows the menu at a screen point, waits for the choice, posts a menu command with the chosen id
// (0 when dismissed) and returns where the chosen item is.
popup_choice track_popup_menu(menu_handle menu, int screen_x, int screen_y);
// The item with the command id: a sub-menu is searched before the items after it.
popup_choice find_chosen_item(menu_handle menu, int command_id);

}  // namespace kiv
