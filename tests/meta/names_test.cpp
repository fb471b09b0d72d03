/*
 * Pins the metadata name constants and the IPTC help table to exact texts, odd spellings and
 * spacing included. The table is state shared by the whole process: the overlay test changes one
 * record and has to put it back, because the layout test expects the old text.
 */
#include "meta/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace mn = meta::name_constants;

TEST(name_constants, shared_texts_stay_separate_constants) {
    EXPECT_STREQ(mn::exif_make, "Make");
    EXPECT_STREQ(mn::tiff_make, "Make");
    // Compares addresses, since equal texts alone would not show two separate constants.
    EXPECT_NE(static_cast<const void*>(mn::exif_make), static_cast<const void*>(mn::tiff_make));
    EXPECT_STREQ(mn::gps_latitude, "GPSLatitude");
    EXPECT_STREQ(mn::exif_gps_latitude, "GPSLatitude");
    EXPECT_STREQ(mn::group_system, "system");
    EXPECT_STREQ(mn::xmp_rating, "xmp:Rating");
    EXPECT_STREQ(mn::iim_contact_ci_adr_city,
                 "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiAdrCity");
    EXPECT_STREQ(mn::xmp_tiff_date_time, "tiff:DateTime");
}

TEST(iptc_help_table, layout_and_exact_texts) {
    const auto& t = meta::iptc_help_table();
    ASSERT_EQ(t.size(), 34u);
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].id, static_cast<int>(i));
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check.
        EXPECT_EQ(t[i].key.rfind("str_meta_", 0), 0u) << t[i].key;
        EXPECT_FALSE(t[i].label.empty());
        EXPECT_FALSE(t[i].help.empty());
    }
    EXPECT_EQ(t[0].label, "Content");
    EXPECT_EQ(t[6].label, "Contact");
    EXPECT_EQ(t[17].label, "Image");
    EXPECT_EQ(t[26].label, "Status");
    EXPECT_EQ(t[9].key, "str_meta_adress");
    EXPECT_EQ(t[14].help[0], ' ');
    EXPECT_NE(t[9].help.find("information to  locate"), std::string::npos);
    EXPECT_NE(t[20].help.find("Scene- \tNewsCodes"), std::string::npos);
    EXPECT_EQ(t[8].label, "Creator's Job Title");
    EXPECT_TRUE(t[4].help.ends_with("/)."));
    EXPECT_NE(t[25].help.back(), '.');
    // The lookup returns the address of the record inside the table, not of a copy.
    EXPECT_EQ(meta::find_iptc_help("str_meta_title"), &t[27]);
    EXPECT_EQ(meta::find_iptc_help("str_meta_address"), nullptr);
}

TEST(iptc_help_table, overlay_changes_one_record) {
    // Has to be a copy: the overlay below replaces the text in the table.
    const std::string old_help = meta::iptc_help_table()[9].help;
    EXPECT_TRUE(meta::overlay_iptc_help("str_meta_adress", "Street", "Where we are"));
    EXPECT_EQ(meta::iptc_help_table()[9].label, "Street");
    EXPECT_EQ(meta::iptc_help_table()[9].help, "Where we are");
    // The key is spelled with one d, so this one matches no record.
    EXPECT_FALSE(meta::overlay_iptc_help("str_meta_address", "x", "y"));
    EXPECT_TRUE(meta::overlay_iptc_help("str_meta_adress", "Address", old_help));
}

}  // namespace
