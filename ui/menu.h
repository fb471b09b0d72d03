// Native menus: the program's own menu model, the pop-up menu registry and the menu delegates.
//
// The program keeps every menu itself (items with ids, check marks, greyed state, separators
// and sub-menus); the window backend mirrors the model into native menus (GtkMenuBar and
// GtkMenu on GTK, nothing on the headless backend) and reports activity back through
// `menu_host`'s callers: an activated item becomes a queued menu command, delivered by the
// window procedure as `menu_item_chosen` and then `menu_command`.
//
// Pop-up menu items use command ids from a range of their own (`popup_command`), and a menu
// command in that range never reaches `menu_command`: a pop-up choice must not also run the
// application command that happens to have the same number.
//
// Positions are 1-based unless a function says otherwise. Texts are UTF-8, cut to what fits in
// 255 UTF-16 units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/delegate.h"

namespace kiv {

class menu;

struct menu_item {
    std::string text;  // label, then a tab and the shortcut text when there is one
    int command_id = 0;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    menu* submenu = nullptr;  // not owned; items that open a sub-menu
};

class menu {
public:
    std::vector<menu_item> items;
    bool is_bar = false;
};

// What the menus need of the window backend; installed by the backend that owns the main
// window (GTK or headless), null before.
class menu_host {
public:
    virtual ~menu_host() = default;
    // The main viewport has a live native window.
    virtual bool main_window_alive() = 0;
    // The bar becomes the main window's menu bar.
    virtual void attach_menu_bar(menu& bar) = 0;
    // The model of a menu changed: mirror it again (before it is next shown).
    virtual void menu_changed(menu& m) = 0;
    // The menu is about to be freed; forget its mirror.
    virtual void menu_destroyed(menu& m) = 0;
    virtual void raise_main_window() = 0;
    // Shows the menu at a point in the main window's client coordinates and runs a nested loop
    // until it closes; the chosen item's command id, 0 when dismissed.
    virtual int track_popup(menu& m, int x, int y) = 0;
    // Queues a menu command for the window procedure of the main window (through the main loop).
    virtual void post_menu_command(int menu_id, int command_id) = 0;
};

menu_host* current_menu_host();
void set_menu_host(menu_host* host);

// Delegates fired by the window procedure.
extern delegate_p1<int> menu_opening;          // always 1
extern delegate_p1<int> menu_closed;           // always 1
extern delegate_p2<int, int> menu_item_chosen;  // menu id (-1 when none), command id
extern delegate_p1<int> menu_command;          // command id

// Set while `track_popup_menu` runs.
extern bool popup_tracking;

// Command ids reserved for pop-up menu items; the application's commands lie below the range.
constexpr int popup_command_first = 40000;
constexpr int popup_command_last = 49999;
constexpr int popup_command(int n) { return popup_command_first + n; }
constexpr bool is_popup_command(int id) {
    return id >= popup_command_first && id <= popup_command_last;
}

// UTF-8 text cut at a character boundary to at most `units` UTF-16 units.
std::string cut_to_utf16_units(const std::string& text, size_t units);

struct popup_menu_record {
    std::string title;
    int menu_id = 0;
    bool enabled = true;
};

// Item text + shortcut suffix (registering the accelerator); a separator when the text is
// empty or "separator".
void append_menu_item(const std::string& text, const std::string& shortcut, menu* m, int command_id,
                      bool enabled, bool mark);
menu* create_popup_menu(const std::string& title, int menu_id);
void destroy_popup_menu(menu* m);
int popup_menu_id(const menu* m);  // -1 when not registered
const popup_menu_record* find_popup_record(const menu* m);
menu* find_popup_menu(int menu_id);  // first registered, in creation order
menu* main_menu_bar();               // null without a live main window
void add_menu_to_bar(menu* bar, menu* popup);
void insert_submenu(menu* m, menu* popup);
void clear_menu(menu* m);
void enable_all_menu_items(menu* m, bool enabled);
void enable_menu_item(int position, menu* m, bool enabled);
void check_menu_item(int position, menu* m, bool mark);
bool is_menu_item_checked(int position, menu* m);
int find_menu_item(menu* m, int command_id);                 // 1-based, -1 when absent
std::string get_menu_item_text(int position0, menu* m);      // 0-based
void set_menu_item_text(menu* m, int position, const std::string& text);

struct popup_choice {
    int position = -1;  // 0-based within the menu that holds the item
    int menu_id = -1;
};
popup_choice track_popup_menu(menu* m, int x, int y);
// The item with the command id, sub-menus searched first (depth first).
popup_choice find_chosen_item(menu* m, int command_id);

// The window procedure's menu command: `menu_item_chosen`, then `menu_command` unless the id
// is a pop-up item's.
void deliver_menu_command(int menu_id, int command_id);

// The main window went away: the bar is dropped with it (a later `main_menu_bar` makes a new one
// for a new window).
void forget_menu_bar();

}  // namespace kiv
