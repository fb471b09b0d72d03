/*
 * Exercises the rules beneath the rename dialog: the table that ties rule ids to tokens, the
 * clamps on the counter, the edits of a rule line, and the XML file the settings are kept in. A
 * rule is an id in a line, a <token> in a template and a [token] in the file, and the checks
 * follow it between these forms. Settings hold the counter's start and digits as text, so the
 * clamps matter wherever that text is read.
 */
#include "ingest/rename_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <filesystem>
#include <memory>

#include "ingest/ingest_request.h"
#include "ingest/rename_template.h"
#include "tests/catalog/stack_fixture.h"

namespace {

namespace fs = std::filesystem;
using stack_test::photo_folder;

TEST(rename_rules, table_rows_tokens_and_lookup) {
    kiv::fill_rename_rule_table();
    const auto& t = kiv::rename_rule_table();
    for (int i = 0; i < kiv::rule_count; ++i) EXPECT_EQ(t[i].id, 1000 + i);
    // A row's index is its id less 1000, so these are 1000, 1030 and 1031, which stand for no
    // piece of a name. The last two are the dialog menu's commands to insert and to remove a rule.
    EXPECT_EQ(t[0].token, "");
    EXPECT_EQ(t[30].token, "");
    EXPECT_EQ(t[31].token, "");
    // A token is matched whole and with its case. Empty text must give -1 as well, although three
    // rows of the table have an empty token that a plain comparison would match.
    const std::vector<std::pair<std::string, int>> lookups = {
        {"<sub_folder>", 1001}, {"<original_name>", 1004}, {"<counter>", 1006},
        {"<created_date>", 1007}, {"<current_day>", 1021}, {"<coloring>", 1023},
        {"<model>", 1025},      {"<speed>", 1029},         {"", -1},
        {"<MODEL>", -1},        {"<model", -1},            {"<nothing>", -1}};
    for (const auto& [token, id] : lookups) EXPECT_EQ(kiv::find_rule_by_token(token), id) << token;
    EXPECT_EQ(kiv::rule_caption(1001), "/");
    EXPECT_EQ(kiv::rule_caption(1002), "-");
    EXPECT_EQ(kiv::rule_caption(1003), "_");
    EXPECT_EQ(kiv::rule_caption(1025), "Camera Model");
    EXPECT_EQ(kiv::rule_label(1002), "Hyphens");
}

TEST(rename_rules, counter_clamps_where_they_are_read) {
    struct row {
        std::string typed;
        std::string start, digits;  // as a committed box shows it
    };
    // The start is held to 0..1000000 and the digits to 4..16, so "40" passes as a start but gives
    // 16 digits. Reading skips leading blanks and a plus sign and stops at the first character
    // that is no digit; text without a number counts as 0. The row of nines overflows an int and
    // must end at the upper limit, not wrap round.
    const std::vector<row> rows = {
        {"2000000", "1000000", "16"}, {"-5", "0", "4"},         {"abc", "0", "4"},
        {"2", "2", "4"},              {"40", "40", "16"},       {"1000000000", "1000000", "16"},
        {"  +7x", "7", "7"},          {"99999999999999999999999", "1000000", "16"}};
    for (const row& r : rows) {
        EXPECT_EQ(kiv::committed_counter_start(r.typed), r.start) << r.typed;
        EXPECT_EQ(kiv::committed_digits(r.typed), r.digits) << r.typed;
        // Uncommitted text, a rules file and the engine read through the same clamps.
        kiv::renaming_settings s;
        s.counter_start = r.typed;
        s.digits = r.typed;
        EXPECT_EQ(std::to_string(s.counter_start_value()), r.start) << r.typed;
        EXPECT_EQ(std::to_string(s.digits_value()), r.digits) << r.typed;
    }
    // The engine's own formatting clamps what an ingest or a caller hands it.
    const std::vector<std::pair<int, size_t>> widths = {
        {2, 4}, {0, 4}, {-5, 4}, {5, 5}, {40, 16}, {1000000000, 16}};
    // The value 3 has one digit, so the length of the result is the padded width itself. A request
    // for 1000000000 digits must give 16 characters, not a string of that size.
    for (const auto& [digits, width] : widths)
        EXPECT_EQ(kiv::format_counter(3, digits).size(), width) << digits;
    // A negative value becomes 0 before padding. The width is a minimum, so 1000002 keeps its
    // seven digits at width 4; it also shows that the value isn't capped here, and a count may run
    // on past the highest start.
    EXPECT_EQ(kiv::format_counter(-4, 5), "00000");
    EXPECT_EQ(kiv::format_counter(1000002, 4), "1000002");
}

TEST(rename_rules, an_ingest_clamps_the_counter_it_is_given) {
    photo_folder dir;
    dir.file("src/a.JPG", "photo");
    dir.folder("dst");
    kiv::ingest_media_file_request q;
    auto& s = q.settings;
    s.destination_folder = dir.path("dst");
    s.file_template.text = "<counter>";
    s.folder_template.text = "";
    s.second_copy = false;
    s.verify = false;
    s.counter_start = 2000000000;  // as an atoi of a hand-edited value may give
    s.counter_digits = 1000000000;
    s.sources = {stack_test::file_option(dir.path("src/a.JPG"))};
    std::unique_ptr<kiv::thread_reponse> response(q.execute());
    // The start falls to 1000000 and the width to 16, which makes nine zeros before seven digits.
    // With no folder template the copy lies directly in dst, and its extension keeps its capitals.
    EXPECT_TRUE(dir.exists("dst/0000000001000000.JPG"));
}

TEST(rename_rules, placing_and_removing_rules_keeps_the_limits) {
    kiv::rules_line line;
    EXPECT_TRUE(kiv::insert_rule(line, 1007, -1));  // into an empty line
    // insert_rule places after the given position, so size() - 1 appends. From one item the loop
    // passes positions 0 to 7 and leaves nine items, the last at position 8.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(kiv::insert_rule(line, 1007, int(line.size()) - 1));
    EXPECT_EQ(line.size(), 9u);
    // "+" places after the last item: position 8 places nothing.
    EXPECT_FALSE(kiv::insert_rule(line, 1007, 8));
    // Insert Rules on the first item makes it the second.
    EXPECT_TRUE(kiv::insert_rule(line, 1005, 0));
    EXPECT_EQ(line[1], 1005);
    EXPECT_TRUE(kiv::insert_rule(line, 1005, 7));
    EXPECT_TRUE(kiv::insert_rule(line, 1005, 7));
    EXPECT_EQ(line.size(), 12u);
    EXPECT_FALSE(kiv::insert_rule(line, 1005, 0));  // twelve: full
    EXPECT_FALSE(kiv::insert_rule(line, 1030, -1));
    kiv::rules_line one = {1004};
    EXPECT_FALSE(kiv::remove_rule(one, 0));
    // Removal isn't bound by the position limit of inserts: index 11, the twelfth item, can go.
    EXPECT_TRUE(kiv::remove_rule(line, 11));
    EXPECT_EQ(line.size(), 11u);
}

TEST(rename_rules, default_settings_are_saved_and_parsed_back_element_by_element) {
    photo_folder dir;
    const kiv::renaming_settings defaults;
    std::string error;
    const std::string path = dir.path("rules.xml");
    ASSERT_EQ(kiv::save_rules_file(path, defaults, error), kiv::rules_save_result::saved) << error;

    // The file is read with tinyxml2 directly, not with load_rules_file, so a mistake that saving
    // and loading share can't hide in the round trip.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "naming:rules");
    // Names and order are both fixed here. Rules are written as [model] where a template has
    // <model>, which spares the text from XML escaping.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"custom_name", "MyProject"},
        {"counter_start", "0"},
        {"num_of_digit", "5"},
        {"separator", "_"},
        {"folder_rules",
         "[model][sub_folder][created_year][sub_folder][created_month][sub_folder][created_day]"},
        {"file_rules", "[original_name]"}};
    // A missing element stops the test before a null pointer is read, and the null check after the
    // loop fails if the file has an extra one.
    const tinyxml2::XMLElement* e = root->FirstChildElement();
    for (const auto& [name, text] : expected) {
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->Name(), name);
        EXPECT_STREQ(e->GetText(), text.c_str());
        e = e->NextSiblingElement();
    }
    EXPECT_EQ(e, nullptr);
    const std::string bytes = photo_folder::read_text(path);
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

    kiv::renaming_settings back;
    // The target starts with values unlike the defaults, so a field that loading skips would show
    // up below.
    back.folder_rules.clear();
    back.file_rules = {1006};
    back.custom_name = back.counter_start = back.digits = back.separator = "x";
    EXPECT_EQ(kiv::load_rules_file(path, back), kiv::rules_load_result::loaded);
    EXPECT_EQ(back.folder_template(), defaults.folder_template());
    EXPECT_EQ(back.file_template(), "<original_name>");
    EXPECT_EQ(back.custom_name, "MyProject");
    EXPECT_EQ(back.counter_start, "0");
    EXPECT_EQ(back.digits, "5");
    EXPECT_EQ(back.separator, "_");
}

TEST(rename_rules, load_cases) {
    struct row {
        const char* what;
        std::string xml;
        std::string folder, file, custom, separator;
    };
    const kiv::renaming_settings d;
    const std::string twelve =
        "[counter][model][iso][focal][aperture][speed][rating][coloring][gps][created_date]"
        "[created_time][custom_name]";
    // A box element that is absent or empty leaves the default, while an empty rules element does
    // empty its line. In the cut row the file line breaks off inside "[coun" and comes back empty,
    // but the elements closed before it count. Escaped angle brackets in the custom name are
    // decoded and not taken for a token.
    const std::vector<row> rows = {
        {"unknown pieces dropped",
         "<naming:rules><folder_rules>[model][nothing][created_year]</folder_rules>"
         "<file_rules>[counter]</file_rules></naming:rules>",
         "<model><created_year>", "<counter>", d.custom_name, d.separator},
        {"another root name",
         "<other><custom_name>Trip</custom_name><folder_rules>[sub_folder]</folder_rules>"
         "<file_rules>[original_name][separator_minus][counter]</file_rules></other>",
         "<sub_folder>", "<original_name><separator_minus><counter>", "Trip", d.separator},
        {"empty elements keep the boxes, empty lines",
         "<naming:rules><custom_name></custom_name><counter_start/><num_of_digit></num_of_digit>"
         "<separator></separator><folder_rules></folder_rules><file_rules/></naming:rules>",
         "", "", d.custom_name, d.separator},
        {"brackets in the custom name stay in the box",
         "<naming:rules><custom_name>[a]&lt;b&gt;</custom_name><separator>-</separator>"
         "<folder_rules>[created_year]</folder_rules><file_rules>[custom_name]</file_rules>"
         "</naming:rules>",
         "<created_year>", "<custom_name>", "[a]<b>", "-"},
        {"twelve rules come back whole",
         "<naming:rules><folder_rules>[model]</folder_rules><file_rules>" + twelve +
             "</file_rules></naming:rules>",
         "<model>",
         "<counter><model><iso><focal><aperture><speed><rating><coloring><gps><created_date>"
         "<created_time><custom_name>",
         d.custom_name, d.separator},
        {"a file cut in the middle keeps the elements before the cut",
         "<naming:rules><custom_name>Cut</custom_name><separator>+</separator><folder_rules>"
         "[model]</folder_rules><file_rules>[coun",
         "<model>", "", "Cut", "+"},
    };
    for (const row& r : rows) {
        kiv::renaming_settings s;
        // Whole and cut texts share this table, so the check rules out no_root and doesn't ask for
        // loaded.
        EXPECT_NE(kiv::apply_rules_text(r.xml, s), kiv::rules_load_result::no_root) << r.what;
        EXPECT_EQ(s.folder_template(), r.folder) << r.what;
        EXPECT_EQ(s.file_template(), r.file) << r.what;
        EXPECT_EQ(s.custom_name, r.custom) << r.what;
        EXPECT_EQ(s.separator, r.separator) << r.what;
        EXPECT_EQ(s.counter_start, d.counter_start) << r.what;
    }
    kiv::renaming_settings untouched;
    untouched.file_rules = {1006};
    EXPECT_EQ(kiv::apply_rules_text("not xml at all", untouched), kiv::rules_load_result::no_root);
    EXPECT_EQ(untouched.file_template(), "<counter>");
}

TEST(rename_rules, twelve_rules_round_trip_and_clamps_from_a_file) {
    photo_folder dir;
    kiv::renaming_settings s;
    s.file_rules = {1004};
    // Inserting at position 0 keeps clear of the position limit. The new rule lands second and
    // pushes the earlier ones back, giving 1004, 1015, 1014 and so on down to 1005, so a reload
    // that sorted or reversed the line would be noticed.
    for (int i = 0; s.file_rules.size() < 12; ++i)
        ASSERT_TRUE(kiv::insert_rule(s.file_rules, 1005 + i % 20, 0));
    s.counter_start = "2000000";
    s.digits = "1000000000";
    std::string error;
    ASSERT_EQ(kiv::save_rules_file(dir.path("r.xml"), s, error), kiv::rules_save_result::saved);
    kiv::renaming_settings back;
    ASSERT_EQ(kiv::load_rules_file(dir.path("r.xml"), back), kiv::rules_load_result::loaded);
    EXPECT_EQ(back.file_rules, s.file_rules);
    // Clamped when read back, as a committed box is.
    EXPECT_EQ(back.counter_start, "1000000");
    EXPECT_EQ(back.digits, "16");
    EXPECT_EQ(back.counter_start_value(), 1000000);
    EXPECT_EQ(back.digits_value(), 16);
}

TEST(rename_rules, missing_file_warns_and_changes_nothing) {
    photo_folder dir;
    kiv::renaming_settings s;
    s.custom_name = "Kept";
    testing::internal::CaptureStdout();
    EXPECT_EQ(kiv::load_rules_file(dir.path("none.xml"), s), kiv::rules_load_result::not_found);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: File '" + dir.path("none.xml") + "' not found.\n");
    EXPECT_EQ(s.custom_name, "Kept");
    // An empty path is told apart from a missing file, for loading and for saving.
    EXPECT_EQ(kiv::load_rules_file("", s), kiv::rules_load_result::nothing_to_do);
    std::string error;
    EXPECT_EQ(kiv::save_rules_file("", s, error), kiv::rules_save_result::nothing_to_do);
}

TEST(rename_rules, a_failed_save_says_so_and_leaves_the_old_file_whole) {
    photo_folder dir;
    const std::string locked = dir.folder("locked");
    const std::string path = locked + "/rules.xml";
    kiv::renaming_settings old;
    old.custom_name = "Old";
    std::string error;
    ASSERT_EQ(kiv::save_rules_file(path, old, error), kiv::rules_save_result::saved);
    const std::string before = photo_folder::read_text(path);
    // The folder takes no new entries while the file itself may be written by anyone. Writing over
    // it in place would be allowed, so the expected failure shows that a save first has to create
    // a file in the folder.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Permission bits don't hold root back, so the save runs without privileges. A bool is what
    // comes out of the lambda, which is why the error text is tested inside it.
    const bool refused = stack_test::as_unprivileged([&] {
        kiv::renaming_settings fresh;
        fresh.custom_name = "New";
        std::string why;
        return kiv::save_rules_file(path, fresh, why) == kiv::rules_save_result::failed &&
               !why.empty();
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_EQ(photo_folder::read_text(path), before);
    EXPECT_EQ(dir.names("locked"), std::vector<std::string>{"rules.xml"});
}

}  // namespace
