/*
 * Checks how IPTC core metadata is written to, read from and labelled in a flat list of tags,
 * where one field can live under two twin tags, an iptc one and an xmp one. The write test goes
 * through set_field and compares the whole resulting list, while the read tests pass strings to
 * grouped getters and look at which twin won. A getter leaves its argument alone when the list
 * holds no source for that field, so the tests preload a marker text to tell untouched from set to
 * empty. Label tests look up help records that are shared by the whole process, so the one test
 * that changes a record puts it back. The last test runs the same getters on tags read from a real
 * photo.
 */
#include "meta/iptc_core.h"
#include "meta/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tz_guard.h"

namespace {

// Flattens a list into one string so that a single comparison covers order, values and flags. Mark
// comes first in the parentheses, then added, type and id: "(11)" is a marked, added tag with
// empty type and id, and "(00string2:5)" is an unmarked, not added tag of type "string" with id
// "2:5".
std::string keys(const meta::tag_list& list) {
    std::string out;
    for (const meta::tag& t : list) {
        out += t.group + ":" + t.name + "=" + t.value + "(" + std::to_string(t.mark) +
               std::to_string(t.added) + t.type + t.id + ");";
    }
    return out;
}

// Each row starts from an empty list, so the expected text shows both which tags a setter creates
// and their order. The order differs by field: dc:title puts the xmp tag first, while
// photoshop:Headline puts the iptc tag first. Setting photoshop:DateCreated leaves only the iptc
// tag.
TEST(iptc_core, setters_add_their_twins_in_order) {
    struct row {
        const char* group;
        const char* name;
        const char* tags;  // what an empty list holds afterwards
    } rows[] = {
        {"iptc", "Creator", "iptc:Creator=v(11);"},
        {"xmp", "dc:creator", "xmp:dc:creator=v(01);"},  // read, never set as a field
        {"iptc", "Date Created", "iptc:Date Created=v(11);"},
        {"xmp", "photoshop:DateCreated", "iptc:Date Created=v(11);"},
        {"xmp", "dc:title", "xmp:dc:title=v(11);iptc:Title=v(11);"},
        {"xmp", "photoshop:Headline", "iptc:Headline=v(11);xmp:photoshop:Headline=v(11);"},
        {"xmp", "dc:description", "iptc:Description=v(11);xmp:dc:description=v(11);"},
        {"xmp", "dc:subject", "iptc:Keyword=v(11);xmp:dc:subject=v(11);"},
        {"xmp", "photoshop:CaptionWriter", "iptc:Description Writer=v(11);xmp:photoshop:CaptionWriter=v(11);"},
        {"xmp", "photoshop:TransmissionReference", "iptc:Job ID=v(11);xmp:photoshop:TransmissionReference=v(11);"},
        {"xmp", "photoshop:Instructions", "iptc:Instructions=v(11);xmp:photoshop:Instructions=v(11);"},
        {"xmp", "photoshop:Credit", "iptc:Provider=v(11);xmp:photoshop:Credit=v(11);"},
        {"xmp", "photoshop:Source", "iptc:Source=v(11);xmp:photoshop:Source=v(11);"},
        {"xmp", "dc:rights", "xmp:dc:rights=v(11);"},
        {"xmp", "xmpRights:UsageTerms", "xmp:xmpRights:UsageTerms=v(11);iptc:Right Usage Terms=v(11);"},
        {"xmp", "Iptc4xmpCore:SubjectCode", "xmp:Iptc4xmpCore:SubjectCode=v(11);"},
        {"xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiUrlWork",
         "xmp:Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiUrlWork=v(11);"},
        {"xmp", "photoshop:City", "xmp:photoshop:City=v(11);"},
        {"exif", "Artist", "exif:Artist=v(01);"},
        {"iptc", "Headline", "iptc:Headline=v(01);"},  // an IIM name is not a key
    };
    for (const row& r : rows) {
        meta::tag_list list;
        // True is expected for names without a setter too: those are still stored, as a single tag
        // with mark 0, such as exif Artist giving "exif:Artist=v(01);".
        EXPECT_TRUE(meta::set_field(list, r.group, r.name, "v"));
        EXPECT_EQ(keys(list), r.tags) << r.group << " " << r.name;
        // Ties the mark to the setter table: a name has a setter exactly when its expected tags
        // carry "(11)". A new row therefore needs the right flags as well as the right names.
        EXPECT_EQ(static_cast<bool>(meta::find_iptc_core_setter(r.group, r.name)),
                  std::string(r.tags).find("(11)") != std::string::npos);
    }

    // The first value stays in both twins; a twin already present is left while the other is added.
    meta::tag_list list;
    meta::set_field(list, "xmp", "photoshop:Headline", "first");
    meta::set_field(list, "xmp", "photoshop:Headline", "second");
    EXPECT_EQ(keys(list), "iptc:Headline=first(11);xmp:photoshop:Headline=first(11);");
    // The existing Title keeps its value, type, id and zero flags, and the new xmp tag goes after
    // it, although on an empty list dc:title would come first.
    meta::tag_list partly = {{"iptc", "Title", "old", "string", "2:5"}};
    meta::set_field(partly, "xmp", "dc:title", "new");
    EXPECT_EQ(keys(partly), "iptc:Title=old(00string2:5);xmp:dc:title=new(11);");
}

// Precedence is decided field by field, not by group: with both twins present the creator and date
// come from iptc, while headline, subject and title come from xmp.
TEST(iptc_core, getters_prefer_one_twin_and_fall_back) {
    // Held until the end of the test because the date texts below are compared exactly.
    tz_guard tz("UTC");
    meta::tag_list list = {
        {"iptc", "Creator", "IIM creator", "", ""},
        {"xmp", "dc:creator", "", "", ""},
        {"xmp", "dc:creator[1]", "XMP creator", "", ""},
        {"iptc", "Date Created", "20111224", "", ""},
        {"xmp", "photoshop:DateCreated", "2010-01-02", "", ""},
        {"xmp", "photoshop:Headline", "XMP headline", "", ""},
        {"iptc", "Headline", "IIM headline", "", ""},
        {"iptc", "Description", "IIM description", "", ""},
        {"xmp", "dc:subject", "", "", ""},
        {"xmp", "dc:subject[1]", "sea", "", ""},
        {"xmp", "dc:subject[2]", "sun", "", ""},
        {"iptc", "Keyword", "iim-only", "", ""},
        {"xmp", "dc:title", "", "", ""},  // present without items: wins, empty
        {"iptc", "Title", "IIM title", "", ""},
        {"iptc", "Job ID", "J7", "", ""},
        {"xmp", "Iptc4xmpCore:Scene", "", "", ""},
        {"xmp", "Iptc4xmpCore:Scene[1]", "011100", "", ""},
        {"xmp", "Iptc4xmpCore:Scene[2]", "011200", "", ""},
        {"xmp", "Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:CiEmailWork", "a@example.org", "", ""},
    };
    // The sizes match the number of output arguments of each getter, and the index is the
    // argument's position. A "-" left after the calls means the getter did not write that field.
    std::vector<std::string> contact(10, "-"), image(8, "-"), content(5, "-"), status(7, "-");
    meta::get_iptc_contact_fields(list, contact[0], contact[1], contact[2], contact[3], contact[4],
                                  contact[5], contact[6], contact[7], contact[8], contact[9]);
    meta::get_iptc_image_fields(list, image[0], image[1], image[2], image[3], image[4], image[5],
                                image[6], image[7]);
    meta::get_iptc_content_fields(list, content[0], content[1], content[2], content[3], content[4]);
    meta::get_iptc_status_fields(list, status[0], status[1], status[2], status[3], status[4],
                                 status[5], status[6]);
    EXPECT_EQ(contact, (std::vector<std::string>{"IIM creator", "-", "-", "-", "-", "-", "-", "-",
                                                 "a@example.org", "-"}));
    // The iptc date "20111224" wins over the xmp one and is rewritten day first, and the two Scene
    // items are joined with a comma and a space.
    EXPECT_EQ(image, (std::vector<std::string>{"24/12/2011", "-", "011100, 011200", "-", "-", "-",
                                               "-", "-"}));
    EXPECT_EQ(content, (std::vector<std::string>{"XMP headline", "IIM description", "sea, sun", "-", "-"}));
    // The first field turns from "-" to empty: a dc:title tag without items still counts as
    // present, so "IIM title" is not used.
    EXPECT_EQ(status, (std::vector<std::string>{"", "J7", "-", "-", "-", "-", "-"}));

    // The second sources alone.
    meta::tag_list second = {
        {"xmp", "dc:creator", "", "", ""},
        {"xmp", "dc:creator[1]", "Ann", "", ""},
        {"xmp", "dc:creator[2]", "Bob", "", ""},
        {"xmp", "photoshop:DateCreated", "2010-01-02T03:04:05", "", ""},
        {"iptc", "Keyword", "sea", "", ""},
        {"iptc", "Other", "x", "", ""},
        {"iptc", "Keyword", "sun", "", ""},
        {"iptc", "Subject Code", "04000000", "", ""},
        {"iptc", "Copyright Notice", "(c) Ann", "", ""},
        {"iptc", "Right Usage Terms", "none", "", ""},
    };
    // x is a throwaway target passed for several outputs at once, so its content means nothing and
    // is not checked.
    std::string creator, date, keywords, subject, copyright, usage, x;
    meta::get_iptc_contact_fields(second, creator, x, x, x, x, x, x, x, x, x);
    meta::get_iptc_image_fields(second, date, x, x, x, x, x, x, x);
    meta::get_iptc_content_fields(second, x, x, keywords, subject, x);
    meta::get_iptc_status_fields(second, x, x, x, x, x, copyright, usage);
    EXPECT_EQ(creator, "Ann, Bob");
    // A time part in the source is kept after the day-first date, whereas a date without one
    // yields only the date.
    EXPECT_EQ(date, "02/01/2010 03:04:05");
    // The two Keyword tags are joined although another iptc tag stands between them, so repeated
    // tags need not be neighbours.
    EXPECT_EQ(keywords, "sea, sun");
    EXPECT_EQ(subject, "04000000");
    EXPECT_EQ(copyright, "(c) Ann");
    EXPECT_EQ(usage, "none");
}

// Unlike the title, a dc:subject array without an item 1 gives way to iptc keywords when there are
// some. With none, the array still counts as present and the result is overwritten with an empty
// string; only a list with neither source leaves "kept".
TEST(iptc_core, keywords_and_joined_items) {
    struct row {
        const char* what;
        meta::tag_list tags;
        const char* keywords;
    } rows[] = {
        {"xmp items", {{"xmp", "dc:subject", "", "", ""}, {"xmp", "dc:subject[1]", "sea", "", ""},
                       {"xmp", "dc:subject[2]", "sun", "", ""}}, "sea, sun"},
        {"gap at 1 falls to iim", {{"xmp", "dc:subject", "", "", ""}, {"xmp", "dc:subject[2]", "sun", "", ""},
                                   {"iptc", "Keyword", "k1", "", ""}, {"iptc", "Keyword", "k2", "", ""}}, "k1, k2"},
        {"empty array, no iim", {{"xmp", "dc:subject", "", "", ""}}, ""},
        {"iim only", {{"iptc", "Keyword", "sea", "", ""}, {"iptc", "Keyword", "sun", "", ""}}, "sea, sun"},
        {"nothing", {}, "kept"},
    };
    for (const row& r : rows) {
        std::string keywords = "kept", x;
        meta::get_iptc_content_fields(r.tags, x, x, keywords, x, x);
        EXPECT_EQ(keywords, r.keywords) << r.what;
    }
    // Joining counts up from [1] and stops at the first missing index. The iptc a[3] does not fill
    // the gap, so a[4] is not reached and the result is "1, 2".
    meta::tag_list gap = {{"xmp", "a[1]", "1", "", ""}, {"xmp", "a[2]", "2", "", ""},
                          {"xmp", "a[4]", "4", "", ""}, {"iptc", "a[3]", "3", "", ""}};
    EXPECT_EQ(meta::join_repeated_tags(gap, "a"), "1, 2");
    EXPECT_EQ(meta::join_repeated_tags(gap, "b"), "");
}

TEST(iptc_core, labels_tooltips_and_dicom) {
    // A name without a help record is returned unchanged as its own label.
    EXPECT_EQ(meta::xmp_label("photoshop:DateCreated"), "photoshop:DateCreated");
    EXPECT_EQ(meta::xmp_label("DICOM:PatientDOB"), "Patient Date of Bird");
    EXPECT_EQ(meta::xmp_tooltip("DICOM:PatientDOB"), "DICOM:PatientDOB");
    EXPECT_EQ(meta::iptc_label("Creator Jobtitle"), "Creator Jobtitle");
    EXPECT_EQ(meta::iptc_label("Keyword"), "Keywords");
    EXPECT_EQ(meta::xmp_label("dc:creator"), "Creator");
    EXPECT_EQ(meta::xmp_label("photoshop:City"), "City");
    // Compares addresses: both twins must lead to the same record, so a changed text shows up
    // under either name. Two null results would also be equal, but the counts below include these
    // names and rule that out.
    EXPECT_EQ(meta::find_xmp_help_record("dc:subject"), meta::find_field_help_record("Keyword"));
    EXPECT_EQ(meta::find_field_help_record("Right Usage Terms"),
              meta::find_iptc_help("str_meta_rights_usage_terms"));
    EXPECT_EQ(meta::find_field_help_record("Date Created"), meta::find_iptc_help("str_meta_date_created"));
    // The xmp lookup does not accept iptc names, even ones that have a record.
    EXPECT_EQ(meta::find_xmp_help_record("Date Created"), nullptr);

    int iim_rows = 0, xmp_rows = 0;
    // Counts the names that have a record, so a single dropped mapping shows as 13 instead of 14.
    for (const char* n : {"Headline", "Description", "Keyword", "Subject Code", "Description Writer",
                          "Creator", "Date Created", "Title", "Job ID", "Instructions", "Provider",
                          "Source", "Copyright Notice", "Right Usage Terms"})
        iim_rows += meta::find_field_help_record(n) != nullptr;
    EXPECT_EQ(iim_rows, 14);
    const char* paths[] = {
        "dc:creator", "photoshop:AuthorsPosition", "Iptc4xmpCore:IntellectualGenre",
        "Iptc4xmpCore:Scene", "Iptc4xmpCore:Location", "photoshop:City", "photoshop:State",
        "photoshop:Country", "Iptc4xmpCore:CountryCode", "photoshop:Headline", "dc:description",
        "dc:subject", "Iptc4xmpCore:SubjectCode", "photoshop:CaptionWriter", "dc:title",
        "photoshop:TransmissionReference", "photoshop:Instructions", "photoshop:Credit",
        "photoshop:Source", "dc:rights", "xmpRights:UsageTerms"};
    for (const char* p : paths) xmp_rows += meta::find_xmp_help_record(p) != nullptr;
    for (const char* c : {"CiAdrExtadr", "CiAdrCity", "CiAdrRegion", "CiAdrPcode", "CiAdrCtry",
                          "CiTelWork", "CiEmailWork", "CiUrlWork"})
        xmp_rows += meta::find_xmp_help_record(
                        std::string("Iptc4xmpCore:CreatorContactInfo/Iptc4xmpCore:") + c) != nullptr;
    // 21 paths from the array plus the 8 contact parts, which are looked up by their full nested
    // path.
    EXPECT_EQ(xmp_rows, 29);

    // Through the tag, by group.
    meta::tag iim("iptc", "Job ID", "J7", "", "");
    EXPECT_EQ(iim.display_name(), "Job Identifier");
    EXPECT_EQ(iim.tooltip(), meta::find_iptc_help("str_meta_job_identifier")->help);
    meta::tag dicom("xmp", "DICOM:StudyDateTime", "2011-12-24", "", "");
    EXPECT_EQ(dicom.display_name(), "Study Date");
    EXPECT_EQ(dicom.display_value(), "24/12/2011");
    // The group picks the lookup: Headline has an iptc record, but under exif both label and
    // tooltip fall back to the bare name. Joining the two checks both at once.
    meta::tag exif("exif", "Headline", "x", "", "");
    EXPECT_EQ(exif.display_name() + exif.tooltip(), "HeadlineHeadline");

    std::array<std::string, meta::dicom_field_count> dicom_fields;
    dicom_fields.fill("-");
    // Only xmp tags feed these fields, so the iptc row with a DICOM name must have no effect.
    meta::tag_list list = {{"xmp", "DICOM:PatientName", "Doe", "", ""},
                           {"xmp", "DICOM:SeriesDateTime", "2011-12-24", "", ""},
                           {"iptc", "DICOM:StudyID", "no", "", ""}};
    meta::get_dicom_fields(list, dicom_fields);
    EXPECT_EQ(dicom_fields[0], "Doe");
    EXPECT_EQ(dicom_fields[4], "-");
    EXPECT_EQ(dicom_fields[10], "24/12/2011");
}

TEST(iptc_core, labels_follow_the_overlay) {
    // A copy rather than a pointer, since the overlay changes the shared record and the old texts
    // are needed to restore it.
    const meta::iptc_help_record saved = *meta::find_iptc_help("str_meta_headline");
    ASSERT_TRUE(meta::overlay_iptc_help("str_meta_headline", "Titre", "Aide"));
    EXPECT_EQ(meta::iptc_label("Headline"), "Titre");
    EXPECT_EQ(meta::xmp_tooltip("photoshop:Headline"), "Aide");
    // The other tests in this process read the same record, so it has to be restored. The checks
    // above use EXPECT, which lets the test run on to this line even when one fails.
    meta::overlay_iptc_help("str_meta_headline", saved.label, saved.help);
    EXPECT_EQ(meta::iptc_label("Headline"), saved.label);
}

// The twins as the reader gives them from a photo where IIM and XMP disagree.
TEST(iptc_core, fields_of_a_photo_with_both_twins) {
    tz_guard tz("UTC");
    // Reading needs init first. ASSERT leaves the test at once if it fails, so neither the read
    // nor terminate runs then.
    ASSERT_TRUE(meta::init());
    meta::tag_list list;
    meta::read_tags(std::string(TAMOR_TEST_DATA) + "/format/iptc-core.jpg", list);
    meta::terminate();
    std::string creator, website, x, date, location, headline, keywords, title, source, copyright;
    // The getters work on the filled list alone, so they can run after terminate.
    meta::get_iptc_contact_fields(list, creator, x, x, x, x, x, x, x, x, website);
    meta::get_iptc_image_fields(list, date, x, x, location, x, x, x, x);
    meta::get_iptc_content_fields(list, headline, x, keywords, x, x);
    meta::get_iptc_status_fields(list, title, x, x, x, source, copyright, x);
    EXPECT_EQ(creator, "IIM Creator");  // IIM first
    EXPECT_EQ(date, "24/12/2011");      // IIM first
    EXPECT_EQ(headline, "XMP headline");
    EXPECT_EQ(title, "XMP title");
    EXPECT_EQ(keywords, "sea, sun");
    EXPECT_EQ(source, "IIM source");
    EXPECT_EQ(copyright, "(c) IIM");
    EXPECT_EQ(location, "Pont Neuf");
    EXPECT_EQ(website, "https://example.org");
}

}  // namespace
