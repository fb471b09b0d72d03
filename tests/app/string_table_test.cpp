/*
 * Checks the built-in tables of interface texts, metadata labels and menu commands, and the XML
 * overlays that replace entries in them. The first tests pin row order, keys and texts of the
 * built-in string table; the later ones write an overlay to a temporary folder, load it and read
 * the table back. These tables are shared by the whole process, so an overlay stays in force until
 * it is undone. The fixture undoes string overlays after each test, while the metadata and command
 * tests put their own tables back before they end.
 */
#include "app/string_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "app/command_table.h"
#include "meta/names.h"
#include "tests/app/app_fixture.h"

namespace {

using tamor_test::temp_dir;
using tamor_test::write_file;

// Rows whose built-in text is not the words of their key.
const char* const exceptions =
    "str_ok str_browse str_choose_folder str_choose_file str_choose_kind_file str_load "
    "str_loading str_save_dots str_close_x str_dont_save str_apply_to_all str_untitled_stack "
    "str_rename_by_find_replace str_rename_by_rules str_ignore_case str_items "
    "str_of_selected str_gps_coordinates str_iso_speed str_creation_date str_creation_time "
    "str_creation_year str_creation_month str_creation_day str_modification_date "
    "str_modification_time str_modification_year str_modification_month str_modification_day "
    "str_cur_date str_current_time str_current_year str_current_month str_current_day "
    "str_dd_mm_ss_s str_ddd_mm_mmm str_ddd_ddddd str_preference str_flow_view_scroll_animate "
    "str_flow_view_reject_animate str_cache_if_opening_time str_write_meta_to_sidecar_file "
    "str_on_double_click_thumbnail_launch_app str_check_for_update_version "
    "str_read_apply_cms_profile_file str_show_alert_when_finished str_add_stack_folder "
    "str_add_photo_from_this_folder str_add_photos_from_all_subfolders "
    "str_reorganize_your_photos str_download_your_photos str_eject_card_when_finished "
    "str_create_subfolder_rename str_make_a_second_copy str_add_iptc_metadata "
    "str_reject_bad_exposed_photos str_move_all_bad_exposed_photos_tp_reject_stack "
    "str_export_photos str_delete_photos str_write_search_text_linked_to_smart_stack "
    "str_all_these_words str_this_exact_wording str_one_or_more_of_these_words "
    "str_but_do_not_show_photos_that_have_these_words str_rules_renaming_rules_editor "
    "str_rules_folder_naming str_rules_file_renaming str_rules_counter_start "
    "str_rules_number_of_digit str_rules_separator str_rules_custom_name str_rules_example "
    "str_rules_insert str_rules_remove str_rules_subfolder str_rules_separator_minus "
    "str_rules_separator_underscores str_gps_add_geotag_by_values "
    "str_gps_add_geotag_from_gps_file str_gps_advance str_gps_save_coordinates "
    "str_gps_first_photo_created_time str_gps_last_photo_created_time "
    "str_gps_first_location_created_time str_gps_last_location_created_time "
    "str_gps_first_photo_shifted_time str_gps_last_photo_shifted_time "
    "str_gps_photo_time_shift str_gps_auto str_gps_tolerance_gap_in_sec str_focus_on_cursor "
    "str_focus_on_loupe str_move_mouse_on_thumbnail str_move_mouse_on_thumbnail2 "
    "str_move_loupe_on_thumbnail str_show_metadata str_msg_no_stack_selected "
    "str_msg_selection_empty str_msg_cannot_remove_reject_stack str_msg_remove_stack "
    "str_msg_inprocessing_stack str_msg_search_not_found str_msg_an_update_is_available "
    "str_msg_all_files_are_moved_to_the_trash "
    "str_msg_all_selected_files_are_moved_to_the_trash "
    "str_msg_some_files_are_not_moved_to_the_trash str_msg_bad_exposed_photo_completed "
    "str_msg_an_image_already_exist str_msg_export_photo_completed "
    "str_msg_index_photo_completed str_msg_unindex_photo_completed "
    "str_msg_do_you_want_to_save_catalog str_msg_do_you_want_to_abort_process "
    "str_msg_bad_exposed_photo_processing str_msg_export_photo_processing "
    "str_msg_delete_photo_processing str_msg_index_photo_processing "
    "str_msg_unindex_photo_processing str_msg_reorganize_photo_processing "
    "str_stack_view_reject_tooltips str_stack_view_unavailable_folder_tooltips "
    "str_stack_view_folder_tooltips str_stack_view_folder_subfolder_tooltips "
    "str_stack_view_dropbox_folder_tooltips str_stack_view_cfcard_tooltips "
    "str_stack_view_virtual_folder_tooltips str_stack_view_search_folder_tooltips "
    "str_stack_view_smart_folder_tooltips str_inverse_for_portrait str_fit_into str_fill "
    "str_pix_inch str_pix_cm str_inch str_cm str_pixels str_image_quality str_export_to "
    "str_processing str_embed_icc_profile str_raw_instead_jpeg str_put_result_in_new_stack "
    "str_success str_error str_warning str_source_file str_destination_file str_backup_file "
    "str_sidecar_file str_app_title str_source_file_not_exist str_source_file_cant_open "
    "str_destination_file_not_created str_destination_file_already_exist "
    "str_destination_file_no_name str_backup_file_not_created str_copy_uncompleted "
    "str_backup_uncompleted str_sidecar_file_not_copied str_of_transfered "
    "str_msg_error_occured_during_transfer str_msg_no_files_to_transfer "
    "str_msg_transfer_completed str_msg_transfered_stack_removed "
    "str_msg_transfer_completed_ejected_card str_msg_an_error_occured "
    "str_msg_no_output_path_set str_msg_no_backup_path_set str_msg_no_file_renaming_set "
    "str_msg_no_folder_naming_set str_msg_mem_card_ejected str_msg_please_enter_date_in_form "
    "str_msg_scene_values_are_defined str_no_metadata str_no_histogram str_no_thumbnails "
    "str_help_compare_view str_help_flow_view str_help_grid_view str_help_stack_view "
    "str_help_filmstrip_view str_metadata_view str_update_title str_update_msg "
    "str_software_updated_msg str_download str_what_mew str_about str_copyright "
    ;

// Builds the text a key implies: the first four characters are dropped, underscores become spaces
// and each word gets a capital, so "str_later" gives "Later" and "str_fit_into" would give "Fit
// Into". The key must have at least four characters, since substr throws std::out_of_range on a
// shorter one.
std::string text_by_rule(const std::string& key) {
    std::string text;
    bool word_start = true;
    for (char c : key.substr(4)) {
        if (c == '_') {
            text += ' ';
            word_start = true;
        } else {
            // Only ASCII a to z is raised, whatever the locale. A digit passes through unchanged
            // but still ends the word start, so a word like "2nd" keeps its small n.
            text += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            word_start = false;
        }
    }
    return text;
}

struct StringTable : ::testing::Test {
    // Runs even when a fatal assertion ended the test early, so a string overlay can't leak into
    // the next test. It covers the string table alone.
    void TearDown() override { kiv::reset_ui_strings(); }
    temp_dir dir;
};

// Compares the table with the exception list in both directions: a row that isn't listed must
// follow the key rule, and a listed key must exist in the table.
TEST_F(StringTable, RowsFollowTheKeyRuleExceptTheListedOnes) {
    std::set<std::string> listed;
    std::istringstream words(exceptions);
    for (std::string k; words >> k;) listed.insert(k);
    // The set counts distinct keys. Two keys run together by a missing space between the joined
    // literals would lower the count and stop the test here.
    ASSERT_EQ(listed.size(), 189u);

    const kiv::string_records& t = kiv::ui_strings();
    ASSERT_EQ(t.size(), 278u);
    // Rows 234 and 235 share the key str_sidecar_file, so 278 rows yield 277 distinct keys.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(t[i].key);
        // The id must equal the row's position, because rows are looked up by using an id as the
        // index.
        EXPECT_EQ(t[i].id, static_cast<int>(i));
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(t[i].key.rfind("str_", 0), 0u);
        EXPECT_FALSE(t[i].text.empty());
        seen.insert(t[i].key);
        // A listed key skips only the comparison with the rule; the checks of id, prefix and
        // non-empty text still apply to it.
        if (!listed.count(t[i].key)) {
            EXPECT_EQ(t[i].text, text_by_rule(t[i].key));
        }
    }
    // Catches an exception left in the list after its key was renamed or removed from the table.
    for (const std::string& k : listed) EXPECT_TRUE(seen.count(k)) << k;
    EXPECT_EQ(seen.size(), 277u);  // one key names two rows
}

// Pins selected ids to their key and text. A row inserted in the middle would shift the later ids
// and fail here. Rows 234 and 235 have the same key and differ only by id and text.
TEST_F(StringTable, TextsReadersRelyOn) {
    struct row {
        int id;
        const char* key;
        const char* text;
    };
    const row rows[] = {
        {0, "str_yes", "Yes"},
        {2, "str_ok", "OK"},
        {34, "str_of_selected", "<sel> of <cnt> selected"},
        {93, "str_dd_mm_ss_s", "DD\xC2\xB0 MM' SS.S"},
        {95, "str_ddd_ddddd", "DDD.DDDDD\xC2\xB0"},
        {234, "str_sidecar_file", "sidecar file"},
        {235, "str_sidecar_file", "Warning: The file does not exist"},
        {270, "str_update_title", "New version of TAMOR available"},
        {275, "str_later", "Later"},
        {276, "str_about", "TAMOR Version "},
    };
    for (const row& r : rows) {
        EXPECT_EQ(kiv::ui_strings()[r.id].key, r.key);
        EXPECT_EQ(kiv::ui_text(r.id), r.text) << r.key;
    }
    EXPECT_EQ(kiv::ui_text(kiv::str::later), "Later");
    // Valid ids run from 0 to 277, so these two are the nearest ones outside on either side, and
    // both give an empty text.
    EXPECT_EQ(kiv::ui_text(-1), "");
    EXPECT_EQ(kiv::ui_text(278), "");
}

// An element is matched to a row by its tag name, and its name attribute becomes the text. The
// root's name, other attributes, element content and unknown keys have no effect.
TEST_F(StringTable, OverlayReplacesTextsAndIgnoresTheRest) {
    const std::string path = dir.file("TAMOR_strings.xml");
    write_file(path,
               "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<anything>\n"
               "  <str_later name=\"Sp\xC3\xA4ter\" other=\"x\">content</str_later>\n"
               "  <str_later name=\"second one\"/>\n"
               "  <str_no_such_key name=\"ignored\"/>\n"
               "  <str_yes/>\n"
               "  <str_no name=\"\"/>\n"
               "  <str_sidecar_file name=\"Begleitdatei\"/>\n"
               "  <str_about name=\"not mine\"/>\n  <str_copyright name=\"not mine\"/>\n"
               "  <str_ok name=\"&lt;OK&gt; &amp; go\"/>\n"
               "</anything>\n");
    EXPECT_EQ(app_test::stdout_of([&] { kiv::load_string_overlay(path); }), "");
    EXPECT_EQ(kiv::ui_text(kiv::str::later), "Sp\xC3\xA4ter");  // first element, UTF-8 kept
    EXPECT_EQ(kiv::ui_text(kiv::str::yes), "Yes");               // no attribute
    EXPECT_EQ(kiv::ui_text(kiv::str::no), "");                   // an empty one empties
    EXPECT_EQ(kiv::ui_text(kiv::str::sidecar_file), "Begleitdatei");
    // A key shared by two rows replaces both texts, so the second row loses its separate warning.
    EXPECT_EQ(kiv::ui_text(kiv::str::sidecar_file_missing), "Begleitdatei");
    EXPECT_EQ(kiv::ui_text(kiv::str::about), "TAMOR Version ");
    EXPECT_NE(kiv::ui_text(kiv::str::copyright), "not mine");
    EXPECT_EQ(kiv::ui_text(kiv::str::ok), "<OK> & go");
}

// Each start tag takes effect as soon as it has been read whole, so a later error doesn't undo it.
// In "cut before the end tag", str_later is never closed and its text is still replaced.
TEST_F(StringTable, DamagedOverlaysApplyWhatCameBeforeTheDamage) {
    struct damaged_case {
        const char* name;
        const char* text;
        bool later_applied;
        bool cancel_applied;
    };
    // The flags tell whether "L" and "C" arrive. In "mismatched end tag" parsing stops at </t>, so
    // only "L" does; in "not UTF-8" the bad byte sits inside the first tag, so neither does.
    const damaged_case cases[] = {
        {"cut inside a later tag", "<s><str_later name=\"L\"/><str_cancel na", true, false},
        {"cut inside an attribute", "<s><str_later name=\"L\"/><str_cancel name=\"C", true, false},
        {"cut after a whole tag", "<s><str_later name=\"L\"/><str_cancel name=\"C\"/>", true, true},
        {"cut before the end tag", "<s><str_later name=\"L\">text", true, false},
        {"mismatched end tag", "<s><str_later name=\"L\"/></t><str_cancel name=\"C\"/></s>", true,
         false},
        {"bad byte", "<s><str_later name=\"L\"/>\x01<str_cancel name=\"C\"/></s>", true, false},
        {"not UTF-8", "<s><str_later name=\"L\xFF\"/><str_cancel name=\"C\"/></s>", false, false},
        {"no root at all", "just text", false, false},
        {"empty file", "", false, false},
    };
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, an "L" applied by an earlier case would still be there in the cases
        // that expect "Later".
        kiv::reset_ui_strings();
        const std::string path = dir.file("damaged.xml");
        write_file(path, c.text);
        EXPECT_EQ(app_test::stdout_of([&] { kiv::load_string_overlay(path); }), "");
        EXPECT_EQ(kiv::ui_text(kiv::str::later), c.later_applied ? "L" : "Later");
        EXPECT_EQ(kiv::ui_text(kiv::str::cancel), c.cancel_applied ? "C" : "Cancel");
    }
}

TEST_F(StringTable, AnOverlayInAnotherDeclaredEncodingComesOutAsUtf8) {
    const std::string path = dir.file("TAMOR_strings.xml");
    // In ISO-8859-1 the single byte E4 is the letter that UTF-8 writes as C3 A4. The declaration
    // is what makes the byte readable, as E4 followed by "t" is not valid UTF-8.
    write_file(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s><str_later name=\"Sp\xE4ter\"/></s>");
    kiv::load_string_overlay(path);
    EXPECT_EQ(kiv::ui_text(kiv::str::later), "Sp\xC3\xA4ter");
}

TEST_F(StringTable, MissingPathsChangeNothingSilently) {
    // An empty path, a file that doesn't exist and the folder itself in place of a file.
    for (const std::string& path : {std::string(), dir.file("none.xml"), dir.path}) {
        EXPECT_EQ(app_test::stdout_of([&] { kiv::load_string_overlay(path); }), "");
        EXPECT_EQ(kiv::ui_text(kiv::str::later), "Later");
    }
}

TEST_F(StringTable, MetadataOverlayReplacesLabelsAndHelpTexts) {
    // Held as a separate object, not a reference, so it keeps the built-in labels and help texts
    // for the comparison and the restore below.
    const meta::iptc_help_records before = meta::iptc_help_table();
    const std::string path = dir.file("TAMOR_meta_strings.xml");
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows,
    // and the "b" of the next piece is one.
    write_file(path,
               "<meta><str_meta_headline name=\"\xC3\x9C" "berschrift\" tooltips=\"Kurz\"/>"
               "<str_meta_city tooltips=\"Wo\"/><str_meta_nothing name=\"x\"/></meta>");
    kiv::load_meta_string_overlay(path);
    const meta::iptc_help_record* headline = meta::find_iptc_help("str_meta_headline");
    const meta::iptc_help_record* city = meta::find_iptc_help("str_meta_city");
    ASSERT_TRUE(headline && city);
    EXPECT_EQ(headline->label, "\xC3\x9C" "berschrift");
    EXPECT_EQ(headline->help, "Kurz");
    // The two attributes work independently: with only tooltips given, the help text changes and
    // the label stays.
    EXPECT_EQ(city->label, before[static_cast<std::size_t>(city->id)].label);
    EXPECT_EQ(city->help, "Wo");
    // Writes every saved label and help text back by key, since the fixture's teardown doesn't
    // touch this table.
    for (const meta::iptc_help_record& r : before) meta::overlay_iptc_help(r.key, r.label, r.help);
}

TEST_F(StringTable, CommandOverlayReplacesMenuTextsAndShortcutsButNotTheSeparator) {
    const std::string path = dir.file("TAMOR_commands.xml");
    // Shortcuts contain angle brackets, which must be escaped inside the attribute: &lt;ctrl&gt;
    // is read back as <ctrl>.
    write_file(path,
               "<commands><cmd_separator name=\"line\" shortcut=\"&lt;x&gt;\"/>"
               "<cmd_grid name=\"Raster\" shortcut=\"&lt;ctrl&gt;&lt;g&gt;\"/>"
               "<cmd_compare name=\"Vergleich\"/></commands>");
    kiv::load_command_overlay(path);
    const kiv::command_records& t = kiv::command_table();
    EXPECT_EQ(t[kiv::cmd::separator].menu_text, "separator");
    EXPECT_EQ(t[kiv::cmd::separator].shortcut, "");
    EXPECT_EQ(t[kiv::cmd::grid].menu_text, "Raster");
    EXPECT_EQ(t[kiv::cmd::grid].shortcut, "<ctrl><g>");
    EXPECT_EQ(t[kiv::cmd::compare].menu_text, "Vergleich");
    // No shortcut attribute was given for this command, so the built-in one remains.
    EXPECT_EQ(t[kiv::cmd::compare].shortcut, "<C>");
    // Leaves the built-in commands for later tests. The reference taken before the reset is read
    // again after it, so the check also relies on the table being restored in place.
    kiv::reset_command_table();
    EXPECT_EQ(t[kiv::cmd::grid].menu_text, "Grid");
}

}  // namespace
