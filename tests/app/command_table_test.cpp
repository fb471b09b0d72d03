/*
 * Checks the command table against fixed ids, names and counts, then the path from a shortcut's
 * text through the parser to the accelerator a menu uses. The table is shared by the whole
 * process: the overlay test changes it and resets it as its last step, because the other tests
 * expect it as built. One helper compares the keys of the menu bar's commands and runs on both the
 * built and the overlaid table.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/command_shortcuts.h"
#include "app/string_table.h"
#include "tests/app/app_fixture.h"

namespace {

// An id doubles as the row's index, and command_id() must lead from a name back to the same
// number.
TEST(CommandTable, IdsAreIndexesAndNamesAreUnique) {
    const kiv::command_records& t = kiv::command_table();
    // This has to be an ASSERT: with another size, the fixed row numbers below would no longer
    // mean the same commands.
    ASSERT_EQ(t.size(), 186u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].id, static_cast<int>(i));
        if (i == 16) {
            EXPECT_EQ(t[i].command_name, "");  // the row no menu, pop-up or shortcut carries
            continue;
        }
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(t[i].command_name.rfind("cmd_", 0), 0u);
        // The insertion reports false when the name is already in the set, which is how a
        // duplicate shows.
        EXPECT_TRUE(names.insert(t[i].command_name).second);
        EXPECT_EQ(kiv::command_id(t[i].command_name), static_cast<int>(i));
    }
    // Row 16 has an empty name, yet looking up an empty name must not find it.
    EXPECT_EQ(kiv::command_id(""), -1);
    EXPECT_EQ(kiv::command_id("cmd_nothing"), -1);
    // With 186 rows the last id is 185, so 186 is the first one out of range.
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
    // A sample that includes the first and last rows, so inserting or removing a row between them
    // shifts an id and fails here. Some rows have an empty menu text as built.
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
        // A missing row must end the test here, since the pointer is dereferenced next.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->command_name, r.name);
        EXPECT_EQ(c->menu_text, r.text) << r.name;
        EXPECT_EQ(c->shortcut, r.shortcut) << r.name;
    }
    // The total covers the rows not sampled above: a shortcut gained or lost anywhere changes it,
    // so adding one on purpose means updating 67.
    int with_shortcut = 0;
    for (const kiv::command_record& c : kiv::command_table()) with_shortcut += !c.shortcut.empty();
    EXPECT_EQ(with_shortcut, 67);
}

TEST(CommandTable, MenuBarCarriesEachCommandOnce) {
    // The set first catches ids listed twice, then serves to prove that the ids below are absent.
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

TEST(CommandShortcuts, EveryShortcutOfTheTableIsUnderstood) {
    for (const kiv::command_record& c : kiv::command_table()) {
        std::string why;
        // A row without a shortcut passes too, because empty text counts as understood.
        EXPECT_TRUE(kiv::shortcut_is_understood(c.shortcut, why)) << c.command_name << ": " << why;
        // The menus use the rewritten tokens, so these must parse as well as the tokens in the
        // table.
        EXPECT_TRUE(kiv::shortcut_is_understood(kiv::menu_shortcut_tokens(c.shortcut), why))
            << c.command_name << ": " << why;
    }
}

TEST(CommandShortcuts, WhatTheParserDoesNotUnderstand) {
    struct token_case {
        const char* tokens;
        bool understood;
    };
    // The accepted form is any number of different modifiers followed by exactly one key, with
    // nothing between or around the tokens; empty text is accepted as no shortcut.
    const token_case cases[] = {
        {"", true},
        {"<ctrl><F19>", true},
        {"<alt><shift><cmd><f>", true},
        {"<option><delete>", true},
        {"<cmd><+>", true},
        {"<ctrl>", false},               // no key
        {"<ctrl><x><y>", false},         // two keys
        {"<y><ctrl>", false},            // modifier after the key
        {"<hyper><x>", false},           // unknown token
        {"<F20>", false},                // no such function key
        {"<ctrl><ctrl><x>", false},      // a modifier twice
        {"<cmd><command><x>", false},    // the same modifier under two names
        {"<x>tail", false},              // text after the last token
        {"x<ctrl><y>", false},           // text before a token
        {"<ctrl> <x>", false},           // text between tokens
    };
    for (const token_case& c : cases) {
        std::string why;
        EXPECT_EQ(kiv::shortcut_is_understood(c.tokens, why), c.understood) << c.tokens;
        // A refusal must come with a reason, which the overlay's warning passes on to the user.
        if (!c.understood) {
            EXPECT_FALSE(why.empty()) << c.tokens;
        }
    }
}

TEST(CommandShortcuts, AnUpperCaseLetterAloneMeansThatLetterWithShift) {
    struct letter_case {
        const char* tokens;
        const char* menu_tokens;
    };
    // Shift is added only when an upper-case letter is the sole token. With a modifier present, as
    // in ctrl with N, the letter's case changes nothing, and digits, signs and function keys stay
    // as they are.
    const letter_case cases[] = {
        {"<G>", "<shift><G>"},       {"<g>", "<g>"},
        {"<X>", "<shift><X>"},       {"<F6>", "<F6>"},
        {"<1>", "<1>"},              {"<[>", "<[>"},
        {"<shift><E>", "<shift><E>"}, {"<ctrl><N>", "<ctrl><N>"},
        {"<cmd><option><E>", "<cmd><option><E>"}, {"", ""},
    };
    for (const letter_case& c : cases) EXPECT_EQ(kiv::menu_shortcut_tokens(c.tokens), c.menu_tokens);

    // Read as the tokens stand, the geotag and grid shortcuts would be one key.
    EXPECT_EQ(kiv::read_shortcut("<g>", 1).entry, kiv::read_shortcut("<G>", 1).entry);
    kiv::accelerator_entry geotag, grid;
    ASSERT_TRUE(kiv::menu_accelerator(kiv::cmd::add_gps_coordinate_by_value, geotag));
    ASSERT_TRUE(kiv::menu_accelerator(kiv::cmd::grid, grid));
    // Both commands use key 71, the virtual key code of the letter G, so the shift flag alone
    // keeps them apart.
    EXPECT_EQ(geotag.key, 71);
    EXPECT_EQ(grid.key, 71);
    EXPECT_EQ(geotag.flags, kiv::accel_virtual_key);
    EXPECT_EQ(grid.flags, kiv::accel_virtual_key | kiv::accel_shift);
    // The suffix is the menu item's right-hand part, set off by a tab; it has to name the added
    // Shift too.
    EXPECT_EQ(kiv::read_shortcut(kiv::menu_shortcut_tokens("<G>"), 1).suffix, "\tShift+G");
}

// No two menu-bar commands answer the same key with the same modifiers.
void expect_distinct_menu_keys() {
    // Each accelerator is compared with those collected before it, so a clash is reported once,
    // with both command names.
    std::vector<std::pair<int, kiv::accelerator_entry>> seen;
    for (int id : kiv::menu_bar_command_ids()) {
        kiv::accelerator_entry e;
        // Commands without an accelerator cannot clash and are left out of the count below.
        if (!kiv::menu_accelerator(id, e)) continue;
        for (const auto& s : seen) {
            // Flags, key and by_character must all agree for a clash; a difference in one of them
            // is enough to tell two entries apart.
            EXPECT_FALSE(s.second.flags == e.flags && s.second.key == e.key &&
                         s.second.by_character == e.by_character)
                << kiv::find_command(s.first)->command_name << " and "
                << kiv::find_command(id)->command_name;
        }
        seen.emplace_back(id, e);
    }
    // Guards against an empty pass: if menu_accelerator() refused everything, no pair would be
    // compared and the loop would find no fault.
    EXPECT_GT(seen.size(), 40u);
}

// Relies on the table being free of overlays, hence the reset at the end of the next test.
TEST(CommandShortcuts, MenuBarKeysAreDistinctAsBuilt) { expect_distinct_menu_keys(); }

TEST(CommandShortcuts, OverlaidShortcutsThatClashOrAreNotUnderstoodAreDropped) {
    tamor_test::temp_dir dir;
    const std::string path = dir.file("TAMOR_commands.xml");
    // Eight commands are overlaid: three shortcuts must be dropped and five accepted. The angle
    // brackets of the tokens are escaped because they stand inside XML attributes.
    tamor_test::write_file(
        path,
        "<c>"
        "<cmd_grid shortcut=\"&lt;delete&gt;\"/>"                                 // Move to Trash's
        "<cmd_compare name=\"Vergleichen\" shortcut=\"&lt;hyper&gt;&lt;c&gt;\"/>"  // unknown
        "<cmd_new_catalog shortcut=\"&lt;ctrl&gt;&lt;k&gt;\"/>"                   // free
        "<cmd_microfilm shortcut=\"&lt;ctrl&gt;&lt;k&gt;\"/>"                     // just taken
        "<cmd_undo shortcut=\"&lt;ctrl&gt;&lt;u&gt;\"/>"                          // a swap
        "<cmd_redo shortcut=\"&lt;ctrl&gt;&lt;shift&gt;&lt;z&gt;\"/>"
        "<cmd_loupe shortcut=\"&lt;ctrl&gt;&lt;y&gt;\"/>"                         // Redo's old key
        "<cmd_exit shortcut=\"&lt;ctrl&gt;&lt;q&gt;\"/>"
        "</c>");
    const std::string out = app_test::stdout_of([&] { kiv::load_command_overlay(path); });
    const kiv::command_records& t = kiv::command_table();
    // A dropped shortcut leaves the command with none; it does not fall back to the built-in one,
    // which for the grid was an upper-case G.
    EXPECT_EQ(t[kiv::cmd::grid].shortcut, "");
    EXPECT_EQ(t[kiv::cmd::compare].shortcut, "");
    // Only the shortcut is refused: the new name in the same element still takes effect.
    EXPECT_EQ(t[kiv::cmd::compare].menu_text, "Vergleichen");
    // Two commands ask for ctrl+K; this one gets it and cmd_microfilm goes without.
    EXPECT_EQ(t[17].shortcut, "<ctrl><k>");
    EXPECT_EQ(t[kiv::cmd::microfilm].shortcut, "");
    EXPECT_EQ(t[39].shortcut, "<ctrl><u>");
    EXPECT_EQ(t[40].shortcut, "<ctrl><shift><z>");
    // The key is free because Redo moved to ctrl+shift+Z in the same overlay, so a key given up
    // can be taken over.
    EXPECT_EQ(t[kiv::cmd::loupe].shortcut, "<ctrl><y>");
    EXPECT_EQ(t[kiv::cmd::exit].shortcut, "<ctrl><q>");  // the menu appends Exit without it
    EXPECT_NE(out.find("WARNING: shortcut '<delete>' of cmd_grid ignored: its key belongs to "
                       "cmd_delete_photos.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("cmd_compare ignored: unknown token"), std::string::npos) << out;
    EXPECT_NE(out.find("cmd_microfilm ignored: its key belongs to cmd_new_catalog"),
              std::string::npos)
        << out;
    // One line for each dropped shortcut, so the five accepted ones must have printed nothing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    // Dropping the clashing shortcuts has to leave the overlaid table as free of double keys as
    // the built one.
    expect_distinct_menu_keys();
    // The checks above are EXPECTs, which carry on after a failure; an ASSERT could leave the test
    // before this reset and pass the overlay on to later tests.
    kiv::reset_command_table();
}

}  // namespace
