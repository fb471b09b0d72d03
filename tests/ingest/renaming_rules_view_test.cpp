/*
 * Drives the rename rules dialog as a user would, with menu choices, typed text and file dialog
 * answers scripted in a test backend, and then reads what the dialog shows. A change runs from an
 * item or box to the templates and on to the example texts, so a check on an example covers the
 * whole way. Answers have to be queued before the call that asks for them.
 */
#include "ingest/renaming_rules_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/date.h"
#include "ingest/ingest_request.h"
#include "platform/file_dialogs.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/ui/ui_fixture.h"
#include "ui/message_box.h"
#include "ui/system_text.h"

namespace {

using stack_test::photo_folder;

// Reads the captions from the items themselves and not from the settings, so a line whose items
// were left out of date is noticed. True picks the line of the file name, false that of the
// folder.
std::vector<std::string> captions(const kiv::renaming_rules_view& d, bool file_line) {
    std::vector<std::string> out;
    for (kiv::rule_item* i : d.items(file_line)) out.push_back(i->name.value);
    return out;
}

// Holds one dialog in an open viewport, with scripted file dialogs in place of the platform's.
// Members are destroyed in reverse order, so the dialog goes before the viewport and the file
// dialogs it uses.
class RulesDialog : public ui_test::ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        ui_test::open_viewport(v, 1000, 500);
        kiv::set_file_dialog_backend(&dialogs);
        // The clock of the examples is fixed before the dialog is created, so that its first
        // examples don't depend on the day of the run either.
        dialog.example_now = kiv::make_time(2026, 12, 14, 10, 11, 12);
        dialog.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    }
    void TearDown() override {
        // The dialog is taken down while its viewport is still open. The file dialog backend and
        // the text lookup are set through free functions and would reach into the next test, so
        // both are put back.
        dialog.teardown();
        kiv::set_file_dialog_backend(nullptr);
        kiv::set_transfer_text_lookup(nullptr);
        v.close();
        ui_test_base::TearDown();
    }
    // The user clicks the item and picks the rule from its menu (0 dismisses).
    void choose(bool file_line, int index, int rule_id) {
        // The answer has to be queued before the click opens the menu. A rule id is turned into a
        // menu command, while 0 is passed as it stands and means that nothing was picked.
        backend.popup_script.push_back(rule_id ? kiv::popup_command(rule_id) : 0);
        dialog.on_rule_item_click(dialog.items(file_line)[size_t(index)]);
        backend.deliver_posted();
    }

    kiv::viewport v;
    kiv::scripted_file_dialogs dialogs;
    kiv::renaming_rules_view dialog;
};

TEST_F(RulesDialog, fresh_state) {
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_EQ(dialog.frame.x, 100);
    EXPECT_EQ(dialog.frame.y, 100);
    EXPECT_EQ(dialog.frame.width, 866);
    EXPECT_EQ(dialog.frame.height, 354);
    EXPECT_EQ(captions(dialog, false), (std::vector<std::string>{"Camera Model", "/", "Cre-Year", "/",
                                                                 "Cre-Month", "/", "Cre-Day"}));
    EXPECT_EQ(captions(dialog, true), std::vector<std::string>{"Original Name"});
    EXPECT_EQ(dialog.folder_template(),
              "<model><sub_folder><created_year><sub_folder><created_month><sub_folder><created_day>");
    const std::vector<std::string> boxes = {"0", "5", "_", "MyProject"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog.boxes[size_t(i)].text(), boxes[size_t(i)]);
    EXPECT_EQ(dialog.file_example.name.value, "IMG001");
    // The default rules alternate a value with <sub_folder>, which gives the slashes. The sample
    // creation date lies a year before the fixed clock, hence 2025.
    EXPECT_EQ(dialog.folder_example.name.value, "CameraModel/2025/12/14");
    EXPECT_EQ(dialog.focus.members.size(), 10u);
    dialog.show_centered(false);
    // Showing the dialog makes its focus group the active one, and closing must give that up, not
    // merely hide the window.
    EXPECT_EQ(kiv::focus_group::active_group, &dialog.focus);
    dialog.on_close();
    EXPECT_FALSE(dialog.visible.value);
    EXPECT_NE(kiv::focus_group::active_group, &dialog.focus);
}

TEST_F(RulesDialog, each_line_has_its_menu) {
    struct entry {
        std::string text;
        int id;  // 0 separator, -1 sub-menu title
    };
    // Flattens a menu into entries that can be compared. A sub-menu becomes one text, its title
    // followed by the rule ids inside, with id -1; a separator has command 0 and keeps id 0; other
    // commands are turned back into rule ids by taking off popup_command_first.
    auto read = [&](bool file_line) {
        const auto made = dialog.build_rules_menu(file_line);
        std::vector<entry> out;
        for (const auto& item : *backend.menus.items(made[0])) {
            if (item.submenu) {
                std::string inner = item.text + ":";
                for (const auto& s : *backend.menus.items(item.submenu))
                    inner += " " + std::to_string(s.command_id - kiv::popup_command_first);
                out.push_back({inner, -1});
            } else {
                out.push_back({item.text, item.command_id ? item.command_id - kiv::popup_command_first : 0});
            }
        }
        EXPECT_EQ(kiv::find_popup_record(made[0])->title, "Rules Contual Menu");
        // The menus belong to the caller, so they are taken down after each reading; title and
        // items must be read before this.
        kiv::renaming_rules_view::destroy_rules_menu(made);
        return out;
    };
    // Both lines end in the same entries. They differ at the top: the file line offers the
    // original name and the counter, the folder line the sub-folder.
    const std::vector<entry> tail = {
        {"", 0},
        {"Created Date: 1007 1008 1009 1010 1011", -1},
        {"Modified Date: 1012 1013 1014 1015 1016", -1},
        {"Current Date: 1017 1018 1019 1020 1021", -1},
        {"", 0},
        {"Rating", 1022},
        {"Label", 1023},
        {"", 0},
        {"GPS Coordinates", 1024},
        {"", 0},
        {"Camera: 1025 1026 1027 1028 1029", -1},
        {"", 0},
        {"Insert Rules", 1030},
        {"Remove this Rules", 1031}};
    std::vector<entry> file = {{"Original Name", 1004}, {"Custom Name", 1005}, {"Counter", 1006},
                               {"Hyphens", 1002},       {"Underscores", 1003}};
    std::vector<entry> folder = {{"Sub Folder", 1001}, {"Custom Name", 1005}, {"Hyphens", 1002},
                                 {"Underscores", 1003}};
    file.insert(file.end(), tail.begin(), tail.end());
    folder.insert(folder.end(), tail.begin(), tail.end());
    for (auto [flag, expected] : {std::pair{true, file}, std::pair{false, folder}}) {
        const auto got = read(flag);
        ASSERT_EQ(got.size(), expected.size()) << flag;
        for (size_t i = 0; i < got.size(); ++i) {
            if (expected[i].id != 0) {
                EXPECT_EQ(got[i].text, expected[i].text) << flag << " " << i;
            }
            EXPECT_EQ(got[i].id, expected[i].id) << flag << " " << i;
        }
    }
    // Every menu made for a showing is gone afterwards; a dismissed menu changes nothing.
    choose(true, 0, 0);
    EXPECT_EQ(kiv::find_popup_menu(8110), 0u);
    EXPECT_EQ(captions(dialog, true), std::vector<std::string>{"Original Name"});
}

TEST_F(RulesDialog, choosing_a_rule_changes_the_item_in_place) {
    const int wide = dialog.items(true)[0]->frame.width;
    choose(true, 0, 1002);
    // The item is fetched again after the choice. Its width follows the new caption, the measured
    // width of "-" plus 28, and so shrinks.
    kiv::rule_item* item = dialog.items(true)[0];
    EXPECT_EQ(item->name.value, "-");
    EXPECT_EQ(item->token, "<separator_minus>");
    EXPECT_EQ(item->frame.width, kiv::measure_text("-", 2).x + 28);
    EXPECT_LT(item->frame.width, wide);
    choose(false, 1, 1027);
    EXPECT_EQ(dialog.folder_template(),
              "<model><focal><created_year><sub_folder><created_month><sub_folder><created_day>");
    // The folder line puts no separator between its parts: with "_" still in the box, model, focal
    // length and year run together once the slash at index 1 is replaced.
    EXPECT_EQ(dialog.folder_example.name.value, "CameraModel50mm2025/12/14");
}

TEST_F(RulesDialog, limits_of_plus_insert_and_remove) {
    // The folder line starts with seven rules, so two presses reach nine. The last item is then at
    // position 8, after which nothing may be placed.
    dialog.on_folder_plus();
    dialog.on_folder_plus();
    EXPECT_EQ(dialog.items(false).size(), 9u);
    dialog.on_folder_plus();
    EXPECT_EQ(dialog.items(false).size(), 9u);
    EXPECT_EQ(captions(dialog, false).back(), "Cre-Date");
    // 1030 is a command and not a rule for the clicked item: it puts Custom Name behind that item.
    choose(false, 0, 1030);
    EXPECT_EQ(captions(dialog, false)[1], "Custom Name");
    EXPECT_EQ(dialog.items(false).size(), 10u);
    choose(false, 8, 1030);  // an item at position 8 takes no insert
    EXPECT_EQ(dialog.items(false).size(), 10u);
    // Position 7 still takes an insert, and two of them go from ten to the limit of twelve.
    choose(false, 7, 1030);
    choose(false, 7, 1030);
    EXPECT_EQ(dialog.items(false).size(), 12u);
    choose(false, 0, 1030);  // twelve: full
    EXPECT_EQ(dialog.items(false).size(), 12u);
    choose(true, 0, 1031);  // a line's only item stays
    EXPECT_EQ(dialog.items(true).size(), 1u);
    choose(false, 11, 1031);
    EXPECT_EQ(dialog.items(false).size(), 11u);
    dialog.on_file_plus();
    EXPECT_EQ(captions(dialog, true),
              (std::vector<std::string>{"Original Name", "Original Name"}));
}

TEST_F(RulesDialog, counter_boxes_clamp_typed_committed_and_loaded_text) {
    choose(true, 0, 1006);  // the file line is the counter alone
    struct row {
        kiv::renaming_rules_view::box_id box;
        std::string typed, committed, example;
    };
    using B = kiv::renaming_rules_view;
    // The rows start from 0 and five digits. A start of 1000000 has seven digits and isn't cut to
    // five; a request for two digits rises to four, which gives "0000".
    const std::vector<row> rows = {
        {B::box_counter_start, "2000000", "1000000", "1000000"},
        {B::box_counter_start, "-5", "0", "00000"},
        {B::box_counter_start, "abc", "0", "00000"},
        {B::box_digits, "2", "4", "0000"},
        {B::box_digits, "40", "16", "0000000000000000"},
        {B::box_digits, "1000000000", "16", "0000000000000000"},
    };
    for (const row& r : rows) {
        // A row changes one box, so both are reset first; otherwise the former row's value could
        // still be in the other.
        dialog.on_box_changed(B::box_counter_start, "0");
        dialog.on_box_changed(B::box_digits, "5");
        dialog.on_box_changed(r.box, r.typed);
        // Not committed yet: the box holds the typed text, the example the clamped value.
        EXPECT_EQ(dialog.box_text(r.box), r.typed);
        EXPECT_EQ(dialog.file_example.name.value, r.example) << r.typed;
        dialog.on_box_committed(r.box);
        EXPECT_EQ(dialog.boxes[r.box].text(), r.committed) << r.typed;
        EXPECT_EQ(dialog.file_example.name.value, r.example) << r.typed;
    }
    // A loaded file's values are clamped as committed ones are: the boxes show the start and the
    // count of digits the names use.
    struct loaded {
        std::string start, digits;            // as the file holds them
        std::string shown_start, shown_digits;
        std::string example;
    };
    // In the fifth row " 12 " is read past its blank as 12 and "6x" as 6, which lies within 4..16,
    // so the name is 12 in six places, 000012. A count of 17 is one too many and shows as 16.
    const std::vector<loaded> files = {
        {"7", "3", "7", "4", "0007"},
        {"2000000", "1000000000", "1000000", "16", "0000000001000000"},
        {"-5", "-2", "0", "4", "0000"},
        {"abc", "17", "0", "16", "0000000000000000"},
        {" 12 ", "6x", "12", "6", "000012"},
        {"42", "16", "42", "16", "0000000000000042"},
    };
    photo_folder dir;
    for (const loaded& f : files) {
        SCOPED_TRACE(f.start + " / " + f.digits);
        photo_folder::write_text(dir.path("rules.xml"),
                                 "<naming:rules><counter_start>" + f.start + "</counter_start><num_of_digit>" +
                                     f.digits + "</num_of_digit><file_rules>[counter]</file_rules></naming:rules>");
        ASSERT_TRUE(dialog.load_rules(dir.path("rules.xml")));
        EXPECT_EQ(dialog.boxes[B::box_counter_start].text(), f.shown_start);
        EXPECT_EQ(dialog.boxes[B::box_digits].text(), f.shown_digits);
        EXPECT_EQ(dialog.file_example.name.value, f.example);
        // No start in the table has more digits than its width, so the length of the name must
        // equal the number in the digits box.
        EXPECT_EQ(dialog.file_example.name.value.size(), std::stoul(dialog.boxes[B::box_digits].text()));
    }
}

TEST_F(RulesDialog, a_box_edited_by_the_user_commits_its_clamped_value) {
    using B = kiv::renaming_rules_view;
    dialog.show_centered(false);
    choose(true, 0, 1006);
    // The second pair builds on the first: 16 digits stay in force, which is why the start of
    // 1000000 ends as 0000000001000000.
    for (auto [box, typed, shown] : {std::tuple{B::box_digits, "40", "16"},
                                     std::tuple{B::box_counter_start, "2000000", "1000000"}}) {
        dialog.boxes[box].begin_edit();
        ASSERT_NE(backend.last_edit, nullptr);
        const std::string before = dialog.file_example.name.value;
        backend.last_edit->set_text(typed);
        EXPECT_EQ(dialog.file_example.name.value, before);
        backend.tick();  // typing shows in the examples before the edit ends
        EXPECT_NE(dialog.file_example.name.value, before) << typed;
        // The examples already follow the typing, but the box keeps its old text until the edit
        // ends.
        EXPECT_NE(dialog.boxes[box].text(), typed);
        // Key 13 is Enter, which ends the edit; from then on the box shows the clamped value in
        // place of the typed one.
        backend.last_edit->key(13);
        EXPECT_EQ(dialog.boxes[box].text(), shown);
        EXPECT_EQ(dialog.box_text(box), shown);
    }
    EXPECT_EQ(dialog.file_example.name.value, "0000000001000000");
}

TEST_F(RulesDialog, examples_of_every_token_and_a_custom_name_with_a_slash) {
    kiv::renaming_settings& s = dialog.settings;
    s.file_rules.clear();
    // The ids are pushed straight into the line, past insert_rule and its limit of twelve, so that
    // one example shows the tokens of rules 1001 to 1029 together.
    for (int id = 1001; id <= 1029; ++id) s.file_rules.push_back(id);
    dialog.on_box_changed(kiv::renaming_rules_view::box_separator, ".");
    dialog.on_box_changed(kiv::renaming_rules_view::box_custom_name, "a/b:c");
    // The separator follows each value but the last. The sample creation date is one year and the
    // modified date two months before the fixed clock. The literals are broken after the degree
    // sign because a hex escape takes in the hex digits behind it, here the 4 of 49.
    EXPECT_EQ(dialog.example_name(s.file_template(), true),
              "/.-._.IMG001.a_b-c.00000.2025-12-14.10-11-12.2025.12.14.2026-10-14.10-11-12.2026.10."
              "14.2026-12-14.10-11-12.2026.12.14.5-star.Approved.54\xC2\xB0" "49'22.8\"N 1\xC2\xB0"
              "54'51\"W.CameraModel.ISO100.50mm.f_2.8.1_125");
    EXPECT_EQ(dialog.example_name("<custom_name>", false), "a_b-c");
}

TEST_F(RulesDialog, clear_empties_lines_boxes_and_examples) {
    dialog.on_clear();
    EXPECT_TRUE(dialog.items(false).empty());
    EXPECT_TRUE(dialog.items(true).empty());
    // The boxes go blank and don't return to the values of a fresh dialog.
    for (const auto& b : dialog.boxes) EXPECT_EQ(b.text(), "");
    EXPECT_EQ(dialog.file_example.name.value, "");
    EXPECT_EQ(dialog.folder_example.name.value, "");
    dialog.on_file_plus();  // into the empty line
    EXPECT_EQ(captions(dialog, true), std::vector<std::string>{"Original Name"});
}

TEST_F(RulesDialog, labels_follow_the_strings_while_submenu_titles_stay) {
    // The lookup answers two keys and gives empty text for the others. It is installed before the
    // second dialog is created, as the fixture's own was created without it.
    kiv::set_transfer_text_lookup([](const std::string& key) {
        if (key == "str_creation_date") return std::string("Erstellt");
        if (key == "str_rules_counter_start") return std::string("Zaehler");
        return std::string();
    });
    kiv::renaming_rules_view second;
    second.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    EXPECT_EQ(second.counter_label.name.value, "Zaehler:");
    const auto made = second.build_rules_menu(false);
    const auto& items = *backend.menus.items(made[0]);
    // Index 5 follows four rules and a separator. The title of the sub-menu stays as it was, while
    // the first entry inside it takes the looked-up text.
    EXPECT_EQ(items[5].text, "Created Date");
    EXPECT_EQ(backend.menus.items(items[5].submenu)->front().text, "Erstellt");
    // The items are a reference into the backend's menus, so the menus go after the last look at
    // them.
    kiv::renaming_rules_view::destroy_rules_menu(made);
    second.on_folder_plus();
    EXPECT_EQ(captions(second, false).back(), "Erstellt");
}

TEST_F(RulesDialog, load_and_save_through_the_file_dialogs) {
    photo_folder dir;
    const std::string path = dir.path("mine.xml");
    dialog.on_box_changed(kiv::renaming_rules_view::box_custom_name, "Trip");
    dialogs.answer(path);
    dialog.on_save();
    EXPECT_EQ(dialog.rules_path, path);
    EXPECT_EQ(dialogs.requests.back().kind, kiv::file_dialog_request::save);
    EXPECT_EQ(dialogs.requests.back().proposed_name, "rules.xml");

    dialog.on_clear();
    dialogs.answer("");  // cancelled: nothing loaded, the remembered path emptied
    dialog.on_load();
    EXPECT_EQ(dialog.rules_path, "");
    EXPECT_TRUE(dialog.items(true).empty());

    dialogs.answer(path);
    dialog.on_load();
    EXPECT_EQ(dialog.rules_path, path);
    EXPECT_EQ(dialog.boxes[kiv::renaming_rules_view::box_custom_name].text(), "Trip");
    EXPECT_EQ(captions(dialog, true), std::vector<std::string>{"Original Name"});

    dialogs.answer("");  // a cancelled save writes nothing and keeps the path: only a save that landed changes it
    dialog.on_save();
    EXPECT_EQ(dialog.rules_path, path);
    // The folder holds the one saved file, so neither the cancelled save nor an earlier step left
    // anything beside it.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"mine.xml"});
}

TEST_F(RulesDialog, a_save_that_fails_says_so_and_keeps_the_old_file) {
    photo_folder dir;
    const std::string locked = dir.folder("locked");
    const std::string path = locked + "/rules.xml";
    ASSERT_TRUE(dialog.save_rules(path));
    const std::string before = photo_folder::read_text(path);
    // These modes would allow writing over the file in place but not creating another beside it,
    // so the save is expected to fail without touching the old rules.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::string remembered = dialog.rules_path;
    const bool reported = stack_test::as_unprivileged([&] {
        std::string shown;
        // The script runs while the message box waits for its button, so it is queued before
        // on_save. The text is copied before the click, which dismisses the box. If no box comes
        // up, the text stays empty and the result is false.
        backend.loop_script.push_back([&] {
            if (kiv::message_view* box = kiv::shown_message_view()) {
                shown = box->text;
                const kiv::rect r = box->button1.window_rect();
                backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
            }
        });
        dialog.on_box_changed(kiv::renaming_rules_view::box_custom_name, "New");
        dialogs.answer(path);
        dialog.on_save();
        // The path the next start reads stays the one before: this save did not land.
        return shown.rfind("The renaming rules could not be saved in \"" + path + "\": ", 0) == 0 &&
               dialog.rules_path == remembered;
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(reported);
    EXPECT_EQ(photo_folder::read_text(path), before);
}

TEST_F(RulesDialog, a_rules_file_that_cannot_be_read_whole_is_said_with_its_reason) {
    photo_folder dir;
    // The rules stand before the 300000 open elements, so the counter rule has been met by the
    // time the nesting grows too deep.
    std::string deep = "<naming:rules><file_rules>[counter]</file_rules>";
    for (int i = 0; i < 300000; ++i) deep += "<a>";
    // The last field is what load_rules returns: true means that a root was found and its rules
    // taken although a message was shown, while an empty file gives false. A message is expected
    // in all three rows.
    struct row {
        std::string name, content, says;
        bool read;
    } rows[] = {
        {"deep.xml", deep, "nesting is too deep", true},
        {"cut.xml", "<naming:rules><file_rules>[counter]</file_rules><sep", "is damaged", true},
        {"empty.xml", "", "holds no rules", false},
    };
    for (const row& r : rows) {
        const std::string path = dir.path(r.name);
        photo_folder::write_text(path, r.content);
        std::string shown;
        backend.loop_script.push_back([&] {
            if (kiv::message_view* box = kiv::shown_message_view()) {
                shown = box->text;
                const kiv::rect b = box->button1.window_rect();
                backend.click(v, b.x + b.width / 2, b.y + b.height / 2);
            }
        });
        EXPECT_EQ(dialog.load_rules(path), r.read) << r.name;
        EXPECT_NE(shown.find("\"" + path + "\""), std::string::npos) << shown;
        EXPECT_NE(shown.find(r.says), std::string::npos) << shown;
        EXPECT_EQ(photo_folder::read_text(path), r.content) << "read, never written";
    }
}

}  // namespace
