// In-memory menus behind native menu handles: the program's own menu model, which a window
// backend keeps and (on GTK) mirrors into native menus. Handles are never 0 and never reused.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/backend.h"

namespace kiv {

class menu_store {
public:
    struct item {
        std::string text;
        int command_id = 0;
        unsigned flags = 0;  // menu_item_flags
        native_handle submenu = 0;
    };

    native_handle create();
    // Frees the menu; items of other menus that opened it are removed with it.
    void destroy(native_handle menu);
    bool exists(native_handle menu) const { return menus_.count(menu) != 0; }

    int count(native_handle menu) const;
    void append(native_handle menu, const std::string& text, int command_id, unsigned flags,
                native_handle submenu);
    void erase(native_handle menu, int position);
    std::string text(native_handle menu, int position) const;
    void set_text(native_handle menu, int position, const std::string& text);
    unsigned state(native_handle menu, int position) const;
    void set_state(native_handle menu, int position, unsigned flags);
    int command(native_handle menu, int position) const;  // -1 for a sub-menu title
    native_handle submenu(native_handle menu, int position) const;
    // The items, or null for an unknown handle.
    const std::vector<item>* items(native_handle menu) const;
    // The menus changed by the last destroy (their items opened the destroyed menu).
    const std::vector<native_handle>& last_touched() const { return touched_; }

private:
    const item* at(native_handle menu, int position) const;
    item* at(native_handle menu, int position);

    std::map<native_handle, std::vector<item>> menus_;
    native_handle next_ = 0x1000;
    std::vector<native_handle> touched_;
};

}  // namespace kiv
