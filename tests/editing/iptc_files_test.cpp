// The files of the IPTC editors and the colour-label names: the quick layout, templates and the
// names file, read the forgiving way and written whole.
#include "editing/color_label_names.h"
#include "editing/iptc_layout.h"
#include "tests/catalog/stack_fixture.h"

#include "meta/tag.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using stack_test::photo_folder;
using namespace kiv;

// "group:name" of each row, "|"-joined.
std::string describe(const meta::tag_list& rows) {
    // The separator goes before each row but the first, so two rows read
    // "iptc:Creator|separator:1" and an empty list gives "". A row with an empty name still shows
    // its group, as "string:".
    std::string out;
    for (const meta::tag& r : rows) {
        out += (out.empty() ? "" : "|") + r.group + ":" + r.name;
    }
    return out;
}

// The rows go in as raw text, so a case can pass markup of its own, such as elements without an id
// or a comment.
std::string layout_file(const std::string& rows) {
    return "<?xml version=\"1.0\"?>\n<quick>\n" + rows + "</quick>\n";
}

// The id is not escaped, so it must not hold a quote, an ampersand or a less-than sign.
std::string row(const std::string& id) { return "  <meta id=\"" + id + "\"/>\n"; }

// A field is found by group and name together: "Creator" belongs to the iptc group, so asking for
// it under xmp gives an empty key. Keys are case-sensitive, and one that is not known becomes a
// "string" row with the key as its text, which is why the capital M turns a field into a title.
TEST(iptc_layout, keys_map_both_ways) {
    EXPECT_EQ(iptc_layout::field_key_count(), 30u);
    const meta::tag creator = iptc_layout::field_of_key("meta_iptc_contact_creator");
    EXPECT_EQ(creator.group + ":" + creator.name, "iptc:Creator");
    EXPECT_EQ(iptc_layout::key_of_field("xmp", "dc:subject"), "meta_iptc_content_keywords");
    EXPECT_EQ(iptc_layout::key_of_field("xmp", "Creator"), "");
    EXPECT_EQ(iptc_layout::field_of_key("separator").group, "separator");
    EXPECT_EQ(iptc_layout::field_of_key("colums").group, "colums");
    const meta::tag title = iptc_layout::field_of_key("Meta_iptc_contact_creator");
    EXPECT_EQ(title.group + ":" + title.name, "string:Meta_iptc_contact_creator");
}

// The widths follow the formula used as a bound in the next test, 14 + 414 for each further column
// + 415. The break at row 18 gives the full layout two columns, 14 + 414 + 415 = 843; the quick
// one has a single column, 14 + 415 = 429. No rows measure nothing at all, not even the margins.
TEST(iptc_layout, built_in_layouts_and_their_measure) {
    meta::tag_list full;
    iptc_layout::build_full_layout(full);
    ASSERT_EQ(full.size(), 37u);
    EXPECT_EQ(full[0].group + ":" + full[0].name, "string:Contact");
    EXPECT_EQ(full[18].group, "colums");
    EXPECT_EQ(iptc_layout::measure_layout(full), std::make_pair(843, 559));

    meta::tag_list quick;
    iptc_layout::build_quick_layout(quick);
    EXPECT_EQ(describe(quick),
              "xmp:photoshop:Headline|xmp:dc:description|xmp:dc:subject|xmp:photoshop:CaptionWriter|"
              "xmp:Iptc4xmpCore:Location|xmp:dc:rights");
    EXPECT_EQ(iptc_layout::measure_layout(quick), std::make_pair(429, 311));
    EXPECT_EQ(iptc_layout::measure_layout({}), std::make_pair(0, 0));

    iptc_layout::build_quick_layout(quick);  // the same rows again add nothing
    EXPECT_EQ(quick.size(), 6u);
}

TEST(iptc_layout, quick_layout_files) {
    photo_folder dir;
    // Each title is different, so dropping duplicates cannot shorten the list and only the limit
    // on rows can.
    std::string many;
    for (int i = 0; i < 150; ++i) {
        many += row("title " + std::to_string(i));
    }
    // Ten breaks, each with a title of its own, make 20 rows. Six are to be left: the breaks past
    // the third are not taken, and neither are the titles that follow them.
    std::string wide;
    for (int i = 0; i < 10; ++i) {
        wide += row("colums") + row("t" + std::to_string(i));
    }
    // The case that uses this cuts the text just before the fourth id, inside its attribute value.
    // The three complete rows before the cut must survive.
    const std::string four =
        row("meta_iptc_contact_creator") + row("Contact") + row("separator") + row("meta_iptc_content_headline");
    // The name of a case is also its file name, so it must be unique and hold no slash. In the
    // expected rows a separator or column break is named by its position, as in "separator:2" for
    // the third row, so two of them differ in name and are not dropped as duplicates. "built-in"
    // is only a mark for a load that gives no rows.
    struct case_type {
        const char* what;
        std::string content;  // "" with `folder`: a folder at the path; "-" no file
        std::string expected;
        std::size_t rows = 0;  // checked instead of `expected` when set
    } cases[] = {
        {"duplicates dropped, separators kept",
         layout_file(row("meta_iptc_contact_creator") + row("separator") + row("meta_iptc_contact_creator")),
         "iptc:Creator|separator:1"},
        {"unknown id is a title", layout_file(row("Contact")), "string:Contact"},
        {"no id: one empty title", layout_file("<a/><b/>"), "string:"},
        {"only a root", layout_file(""), "built-in"},
        {"no file", "-", "built-in"},
        {"a folder", "", "built-in"},
        {"cut in its fourth row", layout_file(four).substr(0, layout_file(four).find("meta_iptc_content_headline")),
         "iptc:Creator|string:Contact|separator:2"},
        {"UTF-8 title", layout_file(row("Kontakt äöü — 写真")), "string:Kontakt äöü — 写真"},
        {"comments and text ignored", layout_file("<!-- c --><x id=\"colums\">text</x>"), "colums:0"},
        {"too many rows", layout_file(many), "", iptc_layout::max_rows},
        {"too many columns", layout_file(wide), "", 6},  // three breaks and their titles
    };
    for (const case_type& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path(std::string(c.what) + ".xml");
        if (c.content.empty()) {
            dir.folder(std::string(c.what) + ".xml");
        } else if (c.content != "-") {
            photo_folder::write_text(path, c.content);
        }
        meta::tag_list rows;
        iptc_layout::load_quick_layout_file(path, rows);
        // The loader leaves the list empty when the file gives it no row, and the built-in layout
        // is then filled in. Comparing the expected text with the mark makes a case fail if it
        // loads nothing unexpectedly.
        if (rows.empty()) {
            iptc_layout::build_quick_layout(rows);
            meta::tag_list quick;
            iptc_layout::build_quick_layout(quick);
            EXPECT_EQ(describe(rows), describe(quick));
            EXPECT_EQ(c.expected, "built-in");
        } else if (c.rows != 0) {
            EXPECT_EQ(rows.size(), c.rows);
            const auto size = iptc_layout::measure_layout(rows);
            // However long the file is, the dialog's size stays bounded: the width by the limit on
            // columns, the height by 32 + 24 * 100 + 95 = 2527.
            EXPECT_LE(size.first, 14 + 414 * (iptc_layout::max_columns - 1) + 415);
            EXPECT_LE(size.second, 32 + 24 * 100 + 95);
        } else {
            EXPECT_EQ(describe(rows), c.expected);
        }
    }
}

// The editor's fields in the order of the full layout, empty and unchecked. Titles, separators and
// column breaks hold no value, so only the iptc and xmp rows are taken.
std::vector<iptc_field_state> full_fields() {
    meta::tag_list rows;
    iptc_layout::build_full_layout(rows);
    std::vector<iptc_field_state> fields;
    for (const meta::tag& r : rows) {
        if (r.group == "iptc" || r.group == "xmp") {
            fields.push_back({r.group, r.name, "", false});
        }
    }
    return fields;
}

// Gives a reference into the vector, so a test can set the field in place; it holds only until the
// vector grows. A mistyped key resolves to a "string" row, which full_fields never contains, so it
// ends in the throw instead of passing unnoticed.
iptc_field_state& field(std::vector<iptc_field_state>& fields, const std::string& key) {
    const meta::tag r = iptc_layout::field_of_key(key);
    for (iptc_field_state& f : fields) {
        if (f.group == r.group && f.name == r.name) {
            return f;
        }
    }
    throw std::runtime_error("no field " + key);
}

TEST(iptc_template, round_trip_and_file_form) {
    photo_folder dir;
    auto fields = full_fields();
    // The value holds characters that XML must escape, and one outside ASCII, so the round trip
    // covers both the escaping and the encoding.
    field(fields, "meta_iptc_contact_creator") = {"iptc", "Creator", "Anna <& \"Ö\">", true};
    field(fields, "meta_iptc_content_keywords").text = "a, b";
    field(fields, "meta_iptc_content_keywords").checked = true;
    field(fields, "meta_iptc_status_source").text = "not checked";
    std::string error;
    ASSERT_TRUE(save_iptc_template(dir.path("t.xml"), fields, error)) << error;
    const std::string text = dir.content("t.xml");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with that text.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iptc4>\n", 0), 0u) << text;
    EXPECT_EQ(text.find("not checked"), std::string::npos);

    // A fresh set of fields, so a value found here can only have come from the file. City is
    // filled and checked beforehand because loading must change just the fields that the file
    // names.
    auto loaded = full_fields();
    field(loaded, "meta_iptc_image_city") = {"xmp", "photoshop:City", "kept", true};
    ASSERT_TRUE(load_iptc_template(dir.path("t.xml"), loaded));
    EXPECT_EQ(field(loaded, "meta_iptc_contact_creator").text, "Anna <& \"Ö\">");
    EXPECT_TRUE(field(loaded, "meta_iptc_content_keywords").checked);
    EXPECT_EQ(field(loaded, "meta_iptc_status_source").text, "");
    EXPECT_FALSE(field(loaded, "meta_iptc_status_source").checked);
    EXPECT_EQ(field(loaded, "meta_iptc_image_city").text, "kept");  // not named: left alone
}

TEST(iptc_template, edge_cases_when_loading) {
    photo_folder dir;
    const std::string a = "<meta id=\"meta_iptc_content_headline\" name=\"first\"/>";
    const std::string b = "<meta id=\"meta_iptc_content_headline\" name=\"second\"/>";
    const std::string c = "<meta id=\"meta_iptc_status_source\" name=\"src\"/>";
    // Damage costs only what comes after it. The "cut in the middle" case keeps 20 characters of
    // the second element, which end inside its id, so the headline loads and the source does not.
    // A comment as the root's first node stops the loading altogether, while a line break there
    // does not count as a node.
    struct case_type {
        const char* what;
        std::string content;
        std::string headline;  // "-" unchanged and unchecked
        std::string source;
    } cases[] = {
        {"no checked field", "<?xml version=\"1.0\"?><iptc4/>", "-", "-"},
        {"a key twice: the second wins", "<iptc4>" + a + b + "</iptc4>", "second", "-"},
        {"a comment first loads nothing", "<iptc4><!-- x -->" + a + "</iptc4>", "-", "-"},
        {"a line break first is no node", "<iptc4>\n  " + a + "\n</iptc4>", "first", "-"},
        {"declaration without version", "<?xml?>\n<iptc4>" + a + "</iptc4>", "first", "-"},
        {"cut in the middle", "<iptc4>" + a + "\n" + c.substr(0, 20), "first", "-"},
        {"cut after a complete start tag", "<iptc4>" + a + c, "first", "src"},
        {"unknown and empty ids", "<iptc4><m id=\"x\" name=\"1\"/><m name=\"2\"/>" + c + "</iptc4>", "-", "src"},
        {"other element and root names", "<r><field id=\"meta_iptc_status_source\" name=\"src\"/></r>", "-", "src"},
    };
    for (const case_type& k : cases) {
        SCOPED_TRACE(k.what);
        photo_folder::write_text(dir.path("t.xml"), k.content);
        auto fields = full_fields();
        // Loading succeeds even for a cut file or one that names no known field; a missing file is
        // what returns false, as checked after the loop.
        ASSERT_TRUE(load_iptc_template(dir.path("t.xml"), fields));
        const auto& h = field(fields, "meta_iptc_content_headline");
        const auto& s = field(fields, "meta_iptc_status_source");
        EXPECT_EQ(h.checked ? h.text : "-", k.headline);
        EXPECT_EQ(s.checked ? s.text : "-", k.source);
    }
    auto fields = full_fields();
    // The warning goes to standard output, so it is captured there and compared whole, line end
    // included.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_iptc_template(dir.path("missing.xml"), fields));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: File '" + dir.path("missing.xml") + "' not found.\n");
}

// A save that cannot be done says so and leaves the old file whole; the read-only folder is
// tried by a child without root, since root writes anywhere.
TEST(iptc_template, failed_save_keeps_the_old_file) {
    photo_folder dir;
    dir.folder("locked");
    const std::string path = dir.path("locked/t.xml");
    photo_folder::write_text(path, "<iptc4><meta id=\"meta_iptc_status_source\" name=\"old\"/></iptc4>");
    // The file is written before the folder is locked. Mode 0555 lets the folder be read but no
    // entry be made, replaced or removed in it.
    ASSERT_EQ(::chmod(dir.path("locked").c_str(), 0555), 0);
    auto fields = full_fields();
    field(fields, "meta_iptc_status_source") = {"xmp", "photoshop:Source", "new", true};
    // The attempt runs in a child, whose error text does not reach this process, so both
    // conditions are folded into the one bool that comes back: the save failed, and it gave a
    // reason.
    const bool refused = stack_test::as_unprivileged([&] {
        std::string error;
        return !save_iptc_template(path, fields, error) && !error.empty();
    });
    ::chmod(dir.path("locked").c_str(), 0755);
    EXPECT_TRUE(refused);
    EXPECT_EQ(dir.content("locked/t.xml"), "<iptc4><meta id=\"meta_iptc_status_source\" name=\"old\"/></iptc4>");
}

// The forms are chained: what is typed with dots, day first, becomes the shown form with slashes,
// and the ISO form is made from the shown one. Time parts that were not typed are not filled in,
// so 18:30 gets no seconds. A year alone is no date and becomes empty, and so does its ISO form.
TEST(iptc_template, date_created_forms) {
    struct {
        const char* typed;
        const char* shown;
        const char* iso;
    } cases[] = {
        {"24.12.2011", "24/12/2011", "2011-12-24"},
        {"24.12.2011 18:30", "24/12/2011 18:30", "2011-12-24T18:30"},
        {"24.12.2011 18:30:05", "24/12/2011 18:30:05", "2011-12-24T18:30:05"},
        {"2011", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(shown_date_created(c.typed), c.shown);
        EXPECT_EQ(iso_date_created(c.shown), c.iso);
    }
    // The field holds the shown form and the collected tag must hold the ISO one, so the
    // conversion happens while collecting. The unchecked headline has text but yields no tag.
    std::vector<iptc_field_state> fields = {{"iptc", "Date Created", "24/12/2011", true},
                                            {"xmp", "photoshop:Headline", "unchecked", false}};
    meta::tag_list tags;
    collect_iptc_tags(fields, tags);
    const meta::tag* date = meta::find_tag(tags, "iptc", "Date Created");
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->value, "2011-12-24");
    EXPECT_EQ(meta::find_tag(tags, "xmp", "photoshop:Headline"), nullptr);
}

// --- colour-label names ---

class color_labels : public ::testing::Test {
protected:
    // The names in force are shared by the whole process. Resetting them here and not in the tests
    // also covers a test that an ASSERT ends early.
    void TearDown() override { meta::reset_label_names(); }
    photo_folder dir;
};

TEST_F(color_labels, save_and_load_in_file_order) {
    // The boxes run red, yellow, green, blue, purple, orange, gray, and the file keeps that order.
    // Seven different names would show up any two that were swapped.
    color_label_boxes boxes = {"R", "Y", "G", "B", "P", "O", "Gr"};
    std::string error;
    ASSERT_TRUE(save_color_label_file(dir.path("c.xml"), boxes, error)) << error;
    EXPECT_EQ(dir.content("c.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<color:label>\n    <red>R</red>\n"
              "    <yellow>Y</yellow>\n    <green>G</green>\n    <blue>B</blue>\n"
              "    <purple>P</purple>\n    <orange>O</orange>\n    <gray>Gr</gray>\n</color:label>\n");
    color_label_boxes loaded = default_color_label_boxes();
    ASSERT_TRUE(load_color_label_file(dir.path("c.xml"), loaded));
    EXPECT_EQ(loaded, boxes);
}

TEST_F(color_labels, partial_other_root_and_broken_files) {
    // Each case starts from the defaults, so a box that differs was set by the file. An empty
    // element leaves its default, and so does green, whose text sits in a nested element and not
    // in green itself. Even text that is not XML counts as loaded and changes nothing.
    struct {
        const char* what;
        const char* content;
        color_label_boxes expected;
    } cases[] = {
        {"another root", "<names><red>A</red><gray>B</gray></names>",
         {"A", "Second", "Approved", "Review", "To Do", "Orange", "B"}},
        {"partial, empty and nested", "<x><blue></blue><green><i>n</i></green><purple>P</purple></x>",
         {"Select", "Second", "Approved", "Review", "P", "Orange", "Gray"}},
        // Text delivered before the cut is kept, as everywhere the program reads its files.
        {"broken inside yellow", "<color:label><red>A</red><yellow>B",
         {"A", "B", "Approved", "Review", "To Do", "Orange", "Gray"}},
        {"broken after red", "<color:label><red>A</red><yel",
         {"A", "Second", "Approved", "Review", "To Do", "Orange", "Gray"}},
        {"not XML", "hello", default_color_label_boxes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        photo_folder::write_text(dir.path("c.xml"), c.content);
        color_label_boxes boxes = default_color_label_boxes();
        EXPECT_TRUE(load_color_label_file(dir.path("c.xml"), boxes));
        EXPECT_EQ(boxes, c.expected);
    }
}

TEST_F(color_labels, refused_names_typed_and_loaded_at_start) {
    // Names are compared without regard to case: "second" clashes with yellow's default "Second",
    // and "BLUE" with the colour word of another row. A colour's own word is allowed, so red may
    // be called "Red". A leading minus counts as the start of a number.
    struct {
        int row;
        const char* name;
        const char* reason;  // "" accepted
    } cases[] = {
        {0, "", "is empty"},
        {0, "1st", "begins with a number"},
        {0, "-2", "begins with a number"},
        {0, "second", "is also the name of yellow"},
        {0, "BLUE", "is the colour word of blue"},
        {0, "Red", ""},       // its own colour word
        {5, "Orange", ""},
        {0, "Keeper", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        color_label_boxes boxes = default_color_label_boxes();
        boxes[c.row] = c.name;
        EXPECT_EQ(color_label_name_refusal(boxes, c.row), c.reason);

        // The same name in a names file loaded at start: a refused one keeps its default.
        std::string error;
        // Saving does not refuse a name, so a bad one does reach the file and has to be caught
        // when the names are applied at start.
        ASSERT_TRUE(save_color_label_file(dir.path("start.xml"), boxes, error));
        color_label_boxes loaded = default_color_label_boxes();
        load_color_label_file(dir.path("start.xml"), loaded);
        testing::internal::CaptureStdout();
        // Applying prints its warnings on standard output and returns the names that hold
        // afterwards, with a refused one replaced by its default.
        const color_label_boxes in_force = apply_start_up_color_labels(loaded);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(in_force[c.row], *c.reason ? default_color_label_boxes()[c.row] : c.name);
        // An empty element leaves the default in the box, so there is nothing to refuse.
        EXPECT_EQ(printed.find("WARNING") != std::string::npos, *c.reason != 0 && *c.name != 0)
            << printed;
        EXPECT_EQ(current_color_label_boxes(), in_force);
        // Without this, the name applied by one case would still be in force for the next.
        meta::reset_label_names();
    }
}

// The label numbers do not follow the order of the boxes: orange is the sixth box but number 2,
// which moves yellow, the second box, to number 3. Red stays at 1 and gray at 7. Both directions,
// number to name and name to number, must use the new names at once.
TEST_F(color_labels, start_up_names_are_in_force_without_ok) {
    color_label_boxes boxes = {"Best", "Maybe", "Fine", "Check", "Later", "Other", "Grey"};
    apply_start_up_color_labels(boxes);
    EXPECT_EQ(meta::label_name(1), "Best");
    EXPECT_EQ(meta::label_name(2), "Other");
    EXPECT_EQ(meta::parse_xmp_label("Maybe"), 3);
    EXPECT_EQ(meta::parse_xmp_label("Grey"), 7);
}

}  // namespace
