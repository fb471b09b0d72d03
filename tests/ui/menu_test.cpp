#include "ui/menu.h"

#include <gtest/gtest.h>

#include <utility>

#include "ui/shortcut.h"

namespace {

struct recording_host : kiv::menu_host {
    bool alive = true;
    int attached = 0;
    int changes = 0;
    int raised = 0;
    int next_choice = 0;
    std::vector<std::pair<int, int>> posted;

    bool main_window_alive() override { return alive; }
    void attach_menu_bar(kiv::menu&) override { ++attached; }
    void menu_changed(kiv::menu&) override { ++changes; }
    void menu_destroyed(kiv::menu&) override {}
    void raise_main_window() override { ++raised; }
    int track_popup(kiv::menu&, int, int) override {
        EXPECT_TRUE(kiv::popup_tracking);
        return next_choice;
    }
    void post_menu_command(int menu_id, int command_id) override { posted.emplace_back(menu_id, command_id); }
};

struct listener {
    std::vector<std::pair<int, int>> chosen;
    std::vector<int> commands;
    void on_chosen(int& menu_id, int& command) { chosen.emplace_back(menu_id, command); }
    void on_command(int& command) { commands.push_back(command); }
};

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        kiv::set_menu_host(&host);
        kiv::menu_item_chosen.connect(kiv::delegate_funct_p2<listener, int, int>(&l, &listener::on_chosen));
        kiv::menu_command.connect(kiv::delegate_funct_p1<listener, int>(&l, &listener::on_command));
    }
    void TearDown() override {
        kiv::menu_item_chosen.disconnect(kiv::delegate_funct_p2<listener, int, int>(&l, &listener::on_chosen));
        kiv::menu_command.disconnect(kiv::delegate_funct_p1<listener, int>(&l, &listener::on_command));
        for (kiv::menu* m : made) kiv::destroy_popup_menu(m);
        kiv::forget_menu_bar();
        kiv::set_menu_host(nullptr);
    }
    kiv::menu* make(const std::string& title, int id) {
        made.push_back(kiv::create_popup_menu(title, id));
        return made.back();
    }
    recording_host host;
    listener l;
    std::vector<kiv::menu*> made;
};

TEST_F(Menus, ItemsCarryTextShortcutFlagsAndIds) {
    kiv::menu* edit = make("Edit", 2);
    size_t accels = kiv::accelerator_list().size();
    kiv::append_menu_item("Undo", "<ctrl><z>", edit, 10, true, false);
    kiv::append_menu_item("separator", "", edit, 0, true, false);
    kiv::append_menu_item("", "", edit, 0, true, false);
    kiv::append_menu_item("Show Grid", "", edit, 11, false, true);
    EXPECT_EQ(kiv::accelerator_list().size(), accels + 1);
    ASSERT_EQ(edit->items.size(), 4u);
    EXPECT_EQ(kiv::get_menu_item_text(0, edit), "Undo\tCtrl+z");
    EXPECT_TRUE(edit->items[1].separator);
    EXPECT_TRUE(edit->items[2].separator);
    EXPECT_FALSE(edit->items[3].enabled);
    EXPECT_TRUE(kiv::is_menu_item_checked(4, edit));
    EXPECT_FALSE(kiv::is_menu_item_checked(1, edit));
    EXPECT_FALSE(kiv::is_menu_item_checked(9, edit));
    EXPECT_EQ(kiv::find_menu_item(edit, 11), 4);
    EXPECT_EQ(kiv::find_menu_item(edit, 99), -1);

    kiv::set_menu_item_text(edit, 1, "Undo Rating");
    EXPECT_EQ(kiv::get_menu_item_text(0, edit), "Undo Rating\tCtrl+z");
    EXPECT_EQ(edit->items[0].command_id, 10);
    kiv::set_menu_item_text(edit, 4, "Grid");
    EXPECT_EQ(kiv::get_menu_item_text(3, edit), "Grid");

    kiv::check_menu_item(4, edit, false);
    kiv::enable_menu_item(4, edit, true);
    EXPECT_FALSE(kiv::is_menu_item_checked(4, edit));
    EXPECT_TRUE(edit->items[3].enabled);
    kiv::enable_all_menu_items(edit, false);
    for (auto& i : edit->items) EXPECT_FALSE(i.enabled);
    EXPECT_GT(host.changes, 0);
    kiv::clear_menu(edit);
    EXPECT_TRUE(edit->items.empty());
}

TEST_F(Menus, TextsAreCutTo255Utf16Units) {
    kiv::menu* m = make(std::string(300, 't'), 1);
    EXPECT_EQ(kiv::find_popup_record(m)->title.size(), 255u);
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "\xC3\xA9";  // é: 2 bytes, 1 unit
    kiv::append_menu_item(long_text + long_text, "", m, 1, true, false);
    EXPECT_EQ(m->items[0].text.size(), 510u);
    // A character outside the BMP counts two units and is never split.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xF0\x9F\x93\xB7";
    EXPECT_EQ(kiv::cut_to_utf16_units(wide, 255).size(), 127u * 4);
}

TEST_F(Menus, RegistryAndBar) {
    kiv::menu* file = make("File", 1);
    kiv::menu* view = make("View", 7);
    kiv::menu* again = make("View again", 7);
    EXPECT_EQ(kiv::popup_menu_id(view), 7);
    EXPECT_EQ(kiv::find_popup_menu(7), view);
    EXPECT_EQ(kiv::find_popup_menu(8), nullptr);
    kiv::menu other;
    EXPECT_EQ(kiv::popup_menu_id(&other), -1);
    (void)again;

    host.alive = false;
    EXPECT_EQ(kiv::main_menu_bar(), nullptr);
    host.alive = true;
    kiv::menu* bar = kiv::main_menu_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(kiv::main_menu_bar(), bar);
    EXPECT_EQ(host.attached, 1);

    kiv::menu* placeholder = make("?", 0);
    kiv::append_menu_item("?", "", placeholder, 1, true, false);
    kiv::add_menu_to_bar(bar, placeholder);
    kiv::add_menu_to_bar(bar, file);
    kiv::add_menu_to_bar(bar, view);
    ASSERT_EQ(kiv::main_menu_bar()->items.size(), 2u);
    EXPECT_EQ(bar->items[0].text, "File");
    EXPECT_EQ(bar->items[1].submenu, view);
    // A destroyed menu leaves no dangling entry behind.
    kiv::destroy_popup_menu(view);
    made.erase(std::find(made.begin(), made.end(), view));
    EXPECT_EQ(bar->items.size(), 1u);
}

TEST_F(Menus, PopupChoiceFindsNestedItemAndPostsItsCommand) {
    kiv::menu* context = make("context", 3);
    kiv::menu* sub = make("sub", 4);
    kiv::append_menu_item("Copy", "", context, kiv::popup_command(1), true, false);
    kiv::insert_submenu(context, sub);
    kiv::append_menu_item("Move", "", sub, kiv::popup_command(2), true, false);
    kiv::append_menu_item("Move", "", context, kiv::popup_command(2), true, false);

    struct {
        int chosen;
        int position;
        int menu_id;
    } cases[] = {
        {kiv::popup_command(1), 0, 3},
        {kiv::popup_command(2), 0, 4},  // the sub-menu is searched before the later item
        {0, -1, -1},                    // dismissed
        {kiv::popup_command(9), -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        host.posted.clear();
        host.next_choice = c.chosen;
        kiv::popup_choice choice = kiv::track_popup_menu(context, 10, 20);
        EXPECT_EQ(choice.position, c.position);
        EXPECT_EQ(choice.menu_id, c.menu_id);
        EXPECT_FALSE(kiv::popup_tracking);
        ASSERT_EQ(host.posted.size(), 1u);
        EXPECT_EQ(host.posted[0].second, c.chosen);
    }
}

TEST_F(Menus, PopupCommandsNeverReachTheCommandDispatch) {
    kiv::deliver_menu_command(3, kiv::popup_command(5));
    kiv::deliver_menu_command(-1, 5);
    kiv::deliver_menu_command(-1, 0);
    EXPECT_EQ(l.chosen, (std::vector<std::pair<int, int>>{{3, kiv::popup_command(5)}, {-1, 5}, {-1, 0}}));
    EXPECT_EQ(l.commands, (std::vector<int>{5, 0}));
}

}  // namespace
