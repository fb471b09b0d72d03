#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CommandTable, IdsAreIndexesAndNamesAreUnique) {
    const kiv::command_records& t = kiv::command_table();
    ASSERT_EQ(t.size(), 186u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].id, static_cast<int>(i));
        if (i == 16) {
            EXPECT_EQ(t[i].command_name, "");  // the row no menu, pop-up or shortcut carries
            continue;
        }
        EXPECT_EQ(t[i].command_name.rfind("cmd_", 0), 0u);
        EXPECT_TRUE(names.insert(t[i].command_name).second);
        EXPECT_EQ(kiv::command_id(t[i].command_name), static_cast<int>(i));
    }
    EXPECT_EQ(kiv::command_id(""), -1);
    EXPECT_EQ(kiv::command_id("cmd_nothing"), -1);
    EXPECT_EQ(kiv::find_command(186), nullptr);
    EXPECT_EQ(kiv::find_command(-1), nullptr);
}

TEST(CommandTable, RowsAsTheMenusUseThem) {
    struct row {
        int id;
        const char* name;
        const char* text;
        const char* shortcut;
    };
    const row rows[] = {
        {0, "cmd_separator", "separator", ""},
        {11, "cmd_help_menu", "Help", ""},
        {20, "cmd_open_recent_catalog_1", "", ""},
        {29, "cmd_open_recent_catalog_10", "", ""},
        {32, "cmd_new_stack_from_disk", "Add Folder...", "<ctrl><shift><N>"},
        {80, "cmd_remove_photos_from_stack", "Remove Photos", "<option><delete>"},
        {94, "cmd_open_in_other_application_10", "", ""},
        {95, "cmd_open_in_other_application_browse", "Browse...", ""},
        {117, "cmd_five_star_rating_goto_next", "5 Stars and go to Next", "<shift><5>"},
        {138, "cmd_add_gps_coordinate_by_value", "Add Geo-Tag to Photos by Values...", "<g>"},
        {152, "cmd_grid", "Grid", "<G>"},
        {174, "cmd_zoom_out", "Zoom Out", "<cmd><->"},
        {185, "cmd_next", "Next", ""},
    };
    for (const row& r : rows) {
        const kiv::command_record* c = kiv::find_command(r.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->command_name, r.name);
        EXPECT_EQ(c->menu_text, r.text) << r.name;
        EXPECT_EQ(c->shortcut, r.shortcut) << r.name;
    }
    int with_shortcut = 0;
    for (const kiv::command_record& c : kiv::command_table()) with_shortcut += !c.shortcut.empty();
    EXPECT_EQ(with_shortcut, 67);
}

TEST(CommandTable, MenuBarCarriesEachCommandOnce) {
    std::set<int> ids;
    for (int id : kiv::menu_bar_command_ids()) {
        EXPECT_TRUE(ids.insert(id).second) << id;
        const kiv::command_record* c = kiv::find_command(id);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->menu_text.empty()) << id;
    }
    // Sub-menu titles, the exit item and the rows outside the menu bar carry no accelerator.
    for (int id : {0, 6, 7, 12, 19, 44, 45, 46, 54, 75, 76, 77, 78, 82, 84, 139, 164, 182})
        EXPECT_FALSE(ids.count(id)) << id;
}

}  // namespace
