// Sections and rows built from tag lists: group rows and what they skip, the Contact rows of a
// photo with only a creator, the GPS section's XMP fallback, tooltips at 16 and 17 bytes, the row
// geometry, and titles and labels replaced through the metadata-strings overlay.
#include "editing/metadata_main_view.h"
#include "editing/metadata_view.h"
#include "editing_fixture.h"
#include "meta/names.h"

using namespace editing_test;

namespace {

// Feeds hand-made tag lists to metadata sections and checks the rows that come out: which tags get
// a row, in what order, with which label, value and tooltip. Most tests go through make, which
// runs a section's setup method, attaches the list and the photo and then creates the section,
// after which the rows can be read. The last test goes through the whole panel instead, to see
// replaced strings reach titles and labels. That label table is shared between tests, so the
// fixture keeps a copy and puts it back in TearDown.
class metadata_view_test : public editing_test_base {
protected:
    void TearDown() override {
        // Built-in labels back for the next test.
        for (const meta::iptc_help_record& r : saved_help) meta::overlay_iptc_help(r.key, r.label, r.help);
        editing_test_base::TearDown();
    }
    // A section set up by `setup`, 300 wide, over `list`, for a photo.
    void make(kiv::metadata_view& s, void (kiv::metadata_view::*setup)(), const meta::tag_list& list) {
        (s.*setup)();
        // The section keeps a pointer to the list, so the list must outlive its use. It is
        // attached before create because the tests read the rows right after make.
        s.tags = &list;
        s.photo = photo.get();
        s.create(v.root_layer(), 0, 0, 300, 316, "section", false, skin);
    }
    // Flattens the rows to "label=value;" in display order, so one comparison covers the count,
    // the order, the labels and the values.
    static std::string rows(const kiv::metadata_view& s) {
        std::string out;
        for (const auto& r : s.rows()) out += r->label.name.value + "=" + r->value.name.value + ";";
        return out;
    }
    std::unique_ptr<kiv::stack_item_desc> photo = entry_for("/photos/p.jpg");
    // Copied when the fixture is constructed, before a test body can overlay anything.
    const meta::iptc_help_records saved_help = meta::iptc_help_table();
};

meta::tag t(const char* group, const char* name, const char* value, const char* type = "ASCII") {
    return meta::tag(group, name, value, type, "");
}

TEST_F(metadata_view_test, group_rows_skip_other_groups_empty_values_and_undefined_types) {
    // Of these eight tags only entries 0, 5 and 7 earn a row; the others have an undefined type,
    // an empty value, no name or another group. The rows keep the order of the list.
    const meta::tag_list list = {
        t("exif", "Make", "Canon"),        t("exif", "ExifVersion", "0232", "UNDEFINED"),
        t("exif", "Artist", ""),           t("exif", "", "nameless"),
        t("tiff", "Model", "not exif"),    t("exif", "ExposureTime", "1/125", "RATIONAL"),
        t("xmp", "dc:title", "not exif"),  t("exif", "Model", "EOS"),
    };
    kiv::metadata_view s;
    make(s, &kiv::metadata_view::setup_exif, list);
    ASSERT_EQ(s.rows().size(), 3u) << rows(s);
    EXPECT_EQ(s.rows()[0]->label.name.value, meta::tag(list[0]).display_name());
    EXPECT_EQ(s.rows()[0]->value.name.value, "Canon");
    EXPECT_EQ(s.rows()[1]->value.name.value, list[5].display_value());
    EXPECT_EQ(s.rows()[2]->value.name.value, "EOS");
    EXPECT_TRUE(kiv::has_displayable_tags(list, "exif"));
    // One undefined type and one empty value: tags of the right group that cannot be displayed do
    // not count.
    EXPECT_FALSE(kiv::has_displayable_tags({t("exif", "ExifVersion", "0232", "UNDEFINED"), t("exif", "Artist", "")},
                                           "exif"));
    // Without a photo or a list: an empty section.
    s.photo = nullptr;
    // The list is still attached, so it is the missing photo alone that empties the section.
    s.update(false);
    EXPECT_TRUE(s.rows().empty());
}

TEST_F(metadata_view_test, contact_rows_of_a_photo_with_only_a_creator) {
    // As the reader gives an XMP array: the array, then its items.
    const meta::tag_list list = {t("xmp", "dc:creator", "", "string"), t("xmp", "dc:creator[1]", "Ann Example", "string")};
    kiv::metadata_view s;
    make(s, &kiv::metadata_view::setup_contact, list);
    // The name comes from the array's first item, as the array tag itself is empty. Unlike a group
    // section, this one also shows its rows without a value.
    EXPECT_EQ(rows(s),
              "Creator=Ann Example;Creator's Job Title=;Address=;City=;State/Province=;Postal Code=;"
              "Country/Territory=;Phone=;E-Mail=;Website=;");
    // The section fits its height to its ten rows, one every 15 pixels.
    EXPECT_EQ(s.rows()[9]->frame.y - s.rows()[0]->frame.y, 9 * 15);
}

TEST_F(metadata_view_test, gps_rows_fall_back_to_the_raw_xmp_values) {
    struct {
        meta::tag_list list;
        std::string expected;
    } cases[] = {
        // No displayable GPS tag: the XMP latitude alone, raw.
        {{t("gps", "GPSVersionID", "2.3.0.0", "UNDEFINED"), t("xmp", "exif:GPSLatitude", "48,51.5N", "string")},
         "GPSLatitude=48,51.5N;"},
        {{t("xmp", "exif:GPSLongitude", "2,17.67E", "string"), t("xmp", "exif:GPSAltitude", "35/1", "string"),
          t("xmp", "exif:GPSLongitudeRef", "E", "string")},
         "GPSAltitude=35/1;GPSLongitudeRef=E;GPSLongitude=2,17.67E;"},
        // A displayable GPS tag: only the GPS tags.
        {{t("gps", "GPSLatitudeRef", "N"), t("xmp", "exif:GPSLatitude", "48,51.5N", "string")}, ""},
    };
    // In the second case the rows come out as altitude, reference, longitude although the list
    // starts with the longitude, so the section sets the order. An empty expected string marks the
    // case where a real GPS tag suppresses the XMP values.
    for (const auto& k : cases) {
        kiv::metadata_view s;
        make(s, &kiv::metadata_view::setup_gps, k.list);
        if (k.expected.empty()) {
            ASSERT_EQ(s.rows().size(), 1u);
            EXPECT_EQ(s.rows()[0]->value.name.value, meta::tag(k.list[0]).display_value());
        } else {
            EXPECT_EQ(rows(s), k.expected);
        }
    }
}

TEST_F(metadata_view_test, tooltip_only_for_values_longer_than_16_bytes) {
    struct {
        std::string value;
        bool tooltip;
    } cases[] = {{"", false}, {std::string(16, 'a'), false}, {std::string(17, 'a'), true},
                 {"\xC3\xA9t\xC3\xA9 \xC3\xA0 Montr\xC3\xA9" "al", true} /* 12 letters, 17 bytes */};
    for (const auto& k : cases) {
        kiv::metadata_view s;
        // The City tag yields a row every time, so an empty headline leaves one row and any other
        // headline leaves two.
        const meta::tag_list list = {t("iptc", "Headline", k.value.c_str()), t("iptc", "City", "x")};
        make(s, &kiv::metadata_view::setup_iptc, list);
        // An empty value gets no row at all, so there is no tooltip to check for it.
        const std::size_t n = k.value.empty() ? 0 : 1;
        ASSERT_EQ(s.rows().size(), n + 1) << k.value;
        if (!n) continue;
        EXPECT_EQ(s.rows()[0]->tooltip_enabled.value, k.tooltip) << k.value;
        // A value short enough to go without a tooltip must leave the tooltip text empty as well,
        // not merely disabled.
        EXPECT_EQ(s.rows()[0]->tooltip_text, k.tooltip ? k.value : "") << k.value;
    }
}

TEST_F(metadata_view_test, row_of_300_pixels) {
    kiv::metadata_item row;
    row.create(v.root_layer(), 0, 0, 300, 14, "Label", false, skin, "value");
    // The label spans 14 to 158, the value starts two pixels later at 160 and ends at 299, one
    // pixel short of the row's width.
    EXPECT_EQ(row.label.frame.x, 14);
    EXPECT_EQ(row.label.frame.width, 144);
    EXPECT_EQ(row.value.frame.x, 160);
    EXPECT_EQ(row.value.frame.width, 139);
    EXPECT_EQ(row.label.alignment.value, 1);
    EXPECT_EQ(row.value.alignment.value, 0);
    EXPECT_EQ(row.label.elide_mode.value, 1);
    EXPECT_EQ(row.name.value, "Label");
}

TEST_F(metadata_view_test, dicom_rows_and_the_dicom_test) {
    kiv::metadata_view s;
    // The only tag present has an empty value, yet has_any_listed_tag must accept it: being in the
    // list is enough.
    const meta::tag_list list = {t("xmp", "DICOM:StudyID", "", "string")};
    make(s, &kiv::metadata_view::setup_dicom, list);
    ASSERT_EQ(s.row_definitions.size(), 14u);
    EXPECT_EQ(s.row_definitions[0].name, "DICOM:PatientName");
    EXPECT_TRUE(kiv::has_any_listed_tag(list, s.row_definitions));
    // The DICOM prefix does not suffice; the full name has to be among the row definitions.
    EXPECT_FALSE(kiv::has_any_listed_tag({t("xmp", "DICOM:Other", "x")}, s.row_definitions));
    // All 14 defined rows appear, although the list holds one tag and that one is empty.
    ASSERT_EQ(s.rows().size(), 14u);
    EXPECT_EQ(s.rows()[3]->label.name.value, "Patient Date of Bird");
    EXPECT_EQ(s.rows()[13]->label.name.value, "Equipment Manufacturer");
}

TEST_F(metadata_view_test, titles_and_labels_follow_the_metadata_strings_overlay) {
    // The overlays come before build, since the titles are checked before any tags are given to
    // the panel.
    ASSERT_TRUE(meta::overlay_iptc_help("str_meta_contact_title", "Kontakt", ""));
    ASSERT_TRUE(meta::overlay_iptc_help("str_meta_creator", "Urheber", ""));
    ASSERT_TRUE(meta::overlay_iptc_help("str_meta_headline", "Schlagzeile", ""));
    kiv::metadata_main_view panel;
    panel.build(v.root_layer(), 0, 0, 400, 800, "metadata", false, skin);
    EXPECT_EQ(panel.section(kiv::metadata_main_view::contact).title.name.value, "Kontakt");
    // This title was not overlaid and must keep its built-in text.
    EXPECT_EQ(panel.section(kiv::metadata_main_view::image).title.name.value, "Image");
    auto list = std::make_unique<meta::tag_list>();
    list->push_back(t("xmp", "dc:creator", "", "string"));
    list->push_back(t("xmp", "dc:creator[1]", "Ann", "string"));
    list->push_back(t("iptc", "Headline", "News"));
    // The panel takes ownership of the list here, so the local pointer is empty from now on. The
    // rows are read only after the photo is set and refresh_photo has run.
    panel.replace_tags(std::move(list));
    panel.photo = photo.get();
    panel.refresh_photo();
    EXPECT_EQ(panel.section(kiv::metadata_main_view::contact).rows()[0]->label.name.value, "Urheber");
    // The single Headline tag appears in both the content and the IPTC section, and one overlaid
    // string must relabel both.
    EXPECT_EQ(panel.section(kiv::metadata_main_view::content_section).rows()[0]->label.name.value, "Schlagzeile");
    EXPECT_EQ(panel.section(kiv::metadata_main_view::iptc).rows()[0]->label.name.value, "Schlagzeile");
    panel.teardown();
}

}  // namespace
