/*
 * Checks popup menus, the menu bar and the delivery of menu commands against a headless backend,
 * without a real window system. The fixture installs that backend and connects one listener to the
 * global menu events, then undoes both so that no test affects the next. Tests build menus through
 * make(), change them through the kiv functions and read the result back from the backend. Choices
 * are scripted in the backend, and posted commands reach the listener only once the test has them
 * delivered.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/headless/headless_backend.h"
#include "ui/shortcut.h"
#include "ui/viewport.h"

namespace {

struct listener {
    std::vector<std::pair<int, int>> chosen;
    std::vector<int> commands;
    int opened = 0, closed = 0;
    void on_chosen(int& menu_id, int& command) { chosen.emplace_back(menu_id, command); }
    void on_command(int& command) { commands.push_back(command); }
    void on_opening(int&) { ++opened; }
    void on_closed(int&) { ++closed; }
};

class Menus : public ::testing::Test {
protected:
    using chosen_node = kiv::delegate_funct_p2<listener, int, int>;
    using int_node = kiv::delegate_funct_p1<listener, int>;
    void SetUp() override {
        previous = kiv::install_backend(&backend);
        // The events are global and outlive the fixture, so each connection made here needs its
        // match in TearDown. Otherwise a later test would call a destroyed listener.
        kiv::menu_item_chosen.connect(chosen_node(&l, &listener::on_chosen));
        kiv::menu_command.connect(int_node(&l, &listener::on_command));
        kiv::menu_opening.connect(int_node(&l, &listener::on_opening));
        kiv::menu_closed.connect(int_node(&l, &listener::on_closed));
    }
    void TearDown() override {
        // A newly built node removes the connection, since it names the same object and method as
        // the one connected.
        kiv::menu_item_chosen.disconnect(chosen_node(&l, &listener::on_chosen));
        kiv::menu_command.disconnect(int_node(&l, &listener::on_command));
        kiv::menu_opening.disconnect(int_node(&l, &listener::on_opening));
        kiv::menu_closed.disconnect(int_node(&l, &listener::on_closed));
        // The menus are destroyed while the backend that created them is still installed. The
        // previous one comes back only afterwards.
        for (kiv::menu_handle m : made) kiv::destroy_popup_menu(m);
        kiv::install_backend(previous);
    }
    // Notes the handle so that TearDown destroys the menu. A test that destroys one itself must
    // also take it out of made, or it would be destroyed twice.
    kiv::menu_handle make(const std::string& title, int id) {
        made.push_back(kiv::create_popup_menu(title, id));
        return made.back();
    }
    kiv::headless_backend backend;
    kiv::backend* previous = nullptr;
    listener l;
    std::vector<kiv::menu_handle> made;
};

TEST_F(Menus, ItemsCarryTextShortcutFlagsAndIds) {
    kiv::menu_handle edit = make("Edit", 2);
    // The accelerator list is shared by the whole program, so the test compares it with its
    // earlier size. Only Undo has a shortcut and adds one entry.
    size_t accels = kiv::accelerator_list().size();
    kiv::append_menu_item("Undo", "<ctrl><z>", edit, 10, true, false);
    kiv::append_menu_item("separator", "", edit, 0, true, false);
    kiv::append_menu_item("", "", edit, 0, true, false);
    kiv::append_menu_item("Show Grid", "", edit, 11, false, true);
    EXPECT_EQ(kiv::accelerator_list().size(), accels + 1);
    ASSERT_EQ(backend.menu_item_count(edit), 4);
    // Positions differ between the functions. Reading a text counts from 0, while checking,
    // enabling, finding and setting a text count from 1, so Show Grid is 3 here and 4 below.
    EXPECT_EQ(kiv::get_menu_item_text(0, edit), "Undo\tCtrl+z");
    EXPECT_TRUE(backend.menu_item_state(edit, 1) & kiv::menu_item_separator);
    EXPECT_TRUE(backend.menu_item_state(edit, 2) & kiv::menu_item_separator);
    EXPECT_TRUE(backend.menu_item_state(edit, 3) & kiv::menu_item_grayed);
    EXPECT_TRUE(kiv::is_menu_item_checked(4, edit));
    EXPECT_FALSE(kiv::is_menu_item_checked(1, edit));
    EXPECT_FALSE(kiv::is_menu_item_checked(9, edit));
    EXPECT_EQ(kiv::find_menu_item(edit, 11), 4);
    EXPECT_EQ(kiv::find_menu_item(edit, 99), -1);

    // Only the label is replaced. The shortcut after the tab and the command id of the item must
    // survive.
    kiv::set_menu_item_text(edit, 1, "Undo Rating");
    EXPECT_EQ(kiv::get_menu_item_text(0, edit), "Undo Rating\tCtrl+z");
    EXPECT_EQ(backend.menu_item_command(edit, 0), 10);
    kiv::set_menu_item_text(edit, 4, "Grid");
    EXPECT_EQ(kiv::get_menu_item_text(3, edit), "Grid");

    kiv::check_menu_item(4, edit, false);
    kiv::enable_menu_item(4, edit, true);
    EXPECT_FALSE(kiv::is_menu_item_checked(4, edit));
    EXPECT_FALSE(backend.menu_item_state(edit, 3) & kiv::menu_item_grayed);
    kiv::enable_all_menu_items(edit, false);
    // Separators are greyed along with the ordinary items.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(backend.menu_item_state(edit, i) & kiv::menu_item_grayed);
    kiv::clear_menu(edit);
    EXPECT_EQ(backend.menu_item_count(edit), 0);
}

TEST_F(Menus, TextsAreCutTo255Utf16Units) {
    kiv::menu_handle m = make(std::string(300, 't'), 1);
    EXPECT_EQ(kiv::find_popup_record(m)->title.size(), 255u);
    std::string accented;
    for (int i = 0; i < 400; ++i) accented += "\xC3\xA9";  // two bytes, one unit each
    kiv::append_menu_item(accented, "", m, 1, true, false);
    // The limit counts UTF-16 units and not bytes: 255 characters of two bytes each give 510.
    EXPECT_EQ(backend.menu_item_text(m, 0).size(), 510u);
    // A character outside the BMP counts two units and is never split.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xF0\x9F\x93\xB7";
    // Each character takes two units, so 127 of them use 254 and the last unit stays unused. At
    // four bytes each that makes 508.
    EXPECT_EQ(kiv::cut_to_utf16_units(wide, 255).size(), 127u * 4);
}

TEST_F(Menus, RegistryAndMenuBar) {
    kiv::menu_handle file = make("File", 1);
    kiv::menu_handle view = make("View", 7);
    // A second menu with the same id does not replace the first: the lookup by id below still
    // finds the earlier one.
    make("View again", 7);
    EXPECT_EQ(kiv::popup_menu_id(view), 7);
    EXPECT_EQ(kiv::find_popup_menu(7), view);
    EXPECT_EQ(kiv::find_popup_menu(8), 0u);
    EXPECT_EQ(kiv::popup_menu_id(12345), -1);

    EXPECT_EQ(kiv::main_menu_bar(), 0u);  // no main window yet
    kiv::viewport v;
    v.uses_root_layer.set(true);
    v.create(1024, 718, "TAMOR");
    kiv::menu_handle bar = kiv::main_menu_bar();
    ASSERT_NE(bar, 0u);
    // Asking again returns the same bar and does not create another.
    EXPECT_EQ(kiv::main_menu_bar(), bar);

    kiv::menu_handle placeholder = make("?", 0);
    kiv::append_menu_item("?", "", placeholder, 1, true, false);
    kiv::add_menu_to_bar(bar, placeholder);
    kiv::add_menu_to_bar(bar, file);
    kiv::add_menu_to_bar(bar, view);
    // Three menus were added but only two entries exist: the one titled "?" with id 0 is left out,
    // although it has an item.
    ASSERT_EQ(backend.menu_item_count(kiv::main_menu_bar()), 2);
    EXPECT_EQ(backend.menu_item_text(bar, 0), "File");
    EXPECT_EQ(backend.menu_item_submenu(bar, 1), view);
    // A destroyed menu leaves no entry behind that would open it.
    kiv::destroy_popup_menu(view);
    // Taken out of the list because it is already destroyed and TearDown would destroy it again.
    made.erase(std::find(made.begin(), made.end(), view));
    EXPECT_EQ(backend.menu_item_count(bar), 1);
    v.close();
    EXPECT_EQ(kiv::main_menu_bar(), 0u);
}

TEST_F(Menus, PopupChoiceFindsNestedItemAndPostsItsCommand) {
    kiv::menu_handle context = make("context", 3);
    kiv::menu_handle sub = make("sub", 4);
    kiv::append_menu_item("Copy", "", context, kiv::popup_command(1), true, false);
    kiv::insert_submenu(context, sub);
    kiv::append_menu_item("Move", "", sub, kiv::popup_command(2), true, false);
    kiv::append_menu_item("Move", "", context, kiv::popup_command(2), true, false);

    // The search goes down into a sub-menu as soon as it meets one. Command 2 is therefore found
    // at position 0 of menu 4 and not at position 2 of menu 3. A choice that is not found gives -1
    // for both.
    struct {
        int chosen;
        int position;
        int menu_id;
    } cases[] = {
        {kiv::popup_command(1), 0, 3},
        {kiv::popup_command(2), 0, 4},  // the sub-menu is searched before the later item
        {0, -1, -1},                    // dismissed: still a menu command, with id 0
        {kiv::popup_command(9), -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        backend.posted.clear();
        // The script stands for the user's choice, so tracking returns at once with this command.
        backend.popup_script = {c.chosen};
        kiv::popup_choice choice = kiv::track_popup_menu(context, 10, 20);
        EXPECT_EQ(choice.position, c.position);
        EXPECT_EQ(choice.menu_id, c.menu_id);
        EXPECT_FALSE(kiv::popup_tracking);
        // Exactly one command is posted in each case, even for a dismissed menu or a command that
        // no item has.
        ASSERT_EQ(backend.posted.size(), 1u);
        EXPECT_EQ(backend.posted[0].second, c.chosen);
    }
    // One event of each kind for each of the four cases. The nested menu adds none of its own.
    EXPECT_EQ(l.opened, 4);
    EXPECT_EQ(l.closed, 4);
}

TEST_F(Menus, PopupCommandsNeverReachTheCommandDispatch) {
    kiv::post_menu_command(3, kiv::popup_command(5));
    kiv::post_menu_command(-1, 5);
    kiv::post_menu_command(-1, 0);
    EXPECT_TRUE(l.chosen.empty());  // posted: nothing happens before the loop delivers them
    EXPECT_EQ(backend.deliver_posted(), 3);
    // All three arrive as menu choices in the order they were posted, but the plain command event
    // sees only 5 and 0, because the popup command is held back from it.
    EXPECT_EQ(l.chosen, (std::vector<std::pair<int, int>>{{3, kiv::popup_command(5)}, {-1, 5}, {-1, 0}}));
    EXPECT_EQ(l.commands, (std::vector<int>{5, 0}));
}

}  // namespace
