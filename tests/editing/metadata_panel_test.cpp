// The metadata panel on real photos written with exiftool, handed over as the application's
// feeding handler does it: the tag list read by the metadata reader, the photo set, then the
// refresh. For each photo: which sections show, in panel order, with no gap where one is hidden,
// and whether "No metadata" shows.
#include "editing/metadata_main_view.h"
#include "editing_fixture.h"
#include "meta/reader.h"
#include "pix/picture.h"

#include <fstream>

using namespace editing_test;

namespace {

class toolkit_environment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(meta::init()); }
    void TearDown() override { meta::terminate(); }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new toolkit_environment);

// Every fixture photo of the binary, written once with one exiftool run.
class photo_set {
public:
    static photo_set& get() {
        static photo_set s;
        return s;
    }
    std::string path(const std::string& name) const { return folder.path(name); }
    bool ok = false;

private:
    photo_set() {
        std::vector<std::string> args;
        auto tiff = [this](const std::string& name) {
            pix::write_image_options o;
            std::uint8_t* p = o.bitmap.allocate(8, pix::format_rgba8, 8);
            std::fill(p, p + 8 * 8 * 4, std::uint8_t(128));
            // Written as a TIFF, then named as asked (a raw file is a TIFF with its own name).
            if (!pix::write_image(o, folder.path("made.tif"))) std::abort();
            std::filesystem::rename(folder.path("made.tif"), folder.path(name));
        };
        // Each block: the options, then the file, then -execute.
        auto edit = [&](const std::string& name, std::vector<std::string> options) {
            args.insert(args.end(), {"-q", "-m", "-overwrite_original"});
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(folder.path(name));
            args.push_back("-execute");
        };
        const std::vector<std::string> no_extras = {"-XResolution=", "-YResolution=", "-ResolutionUnit=",
                                                    "-YCbCrPositioning=", "-ColorSpace=",
                                                    "-ComponentsConfiguration=", "-FlashpixVersion="};
        folder.jpeg("exif_xmp.jpg");
        edit("exif_xmp.jpg", {"-EXIF:ExposureTime=1/125", "-EXIF:FNumber=5.6", "-EXIF:Make=Canon",
                              "-XMP-dc:Creator=Ann Example", "-XMP-dc:Title=A title"});
        folder.jpeg("xmp_longitude.jpg");
        edit("xmp_longitude.jpg", {"-XMP-exif:GPSLongitude=2.2945 E"});
        folder.jpeg("xmp_latitude.jpg");
        edit("xmp_latitude.jpg", {"-XMP-exif:GPSLatitude=48.858222 N"});
        folder.jpeg("undefined_and_empty.jpg");
        {
            std::vector<std::string> o = {"-EXIF:ExifVersion=0232", "-EXIF:UserComment=not shown",
                                          "-EXIF:ImageDescription^=", "-EXIF:Artist^="};
            o.insert(o.end(), no_extras.begin(), no_extras.end());
            edit("undefined_and_empty.jpg", o);
        }
        folder.jpeg("dicom.jpg");
        edit("dicom.jpg", {"-XMP-DICOM:PatientName^="});
        tiff("picture.tif");
        edit("picture.tif", {"-IFD0:Make=Nikon", "-IFD0:Model=D1", "-IFD0:Software=tamor"});
        tiff("raw.NEF");
        edit("raw.NEF", {"-IFD0:Make=Nikon", "-IFD0:Model=D1"});
        args.insert(args.end(), {"-q", "-o", folder.path("raw.xmp"), "-XMP-dc:Creator=Sidecar Creator",
                                 "-XMP-iptcCore:CountryCode=FR"});
        args.push_back("-execute");
        folder.jpeg("nothing.jpg");
        folder.jpeg("everything.jpg");
        edit("everything.jpg", {"-EXIF:ExposureTime=1/250", "-IFD0:Make=Canon", "-IFD0:Model=EOS",
                                "-XMP-dc:Creator=Ann", "-IPTC:By-line=Ann", "-IPTC:Headline=Head",
                                "-IPTC:Keywords=one", "-IPTC:Keywords=two", "-GPS:GPSLatitude=48.858222",
                                "-GPS:GPSLatitudeRef=N", "-GPS:GPSLongitude=2.2945", "-GPS:GPSLongitudeRef=E",
                                "-GPS:GPSAltitude=35", "-XMP-DICOM:PatientID=P1", "-XMP-DICOM:StudyID=S1"});
        args.pop_back();  // no -execute after the last block
        std::ofstream(folder.path("args.txt")) << [&] {
            std::string text;
            for (const std::string& a : args) text += a + "\n";
            return text;
        }();
        ok = stack_test::exiftool_run({"-@", folder.path("args.txt")});
    }
    stack_test::photo_folder folder;
};

class metadata_panel_test : public editing_test_base {
protected:
    void SetUp() override {
        editing_test_base::SetUp();
        panel.build(v.root_layer(), 0, 0, 420, 880, "metadata", true, skin);
    }
    static void TearDownTestSuite() { held_fit.reset(); }
    static inline std::shared_ptr<layer> held_fit;
    void TearDown() override {
        panel.teardown();
        editing_test_base::TearDown();
    }
    // As the feeding handler: read in the background (here: at once), hand over, refresh.
    void show(const std::string& name) {
        ASSERT_TRUE(photo_set::get().ok) << "exiftool could not write the photos";
        const std::string path = photo_set::get().path(name);
        auto list = std::make_unique<meta::tag_list>();
        meta::read_tags(path, *list);
        entry = entry_for(path);
        panel.replace_tags(std::move(list));
        panel.photo = entry.get();
        panel.photo_file = entry->file;
        ASSERT_FALSE(panel.refreshing);
        panel.refresh_photo();
        EXPECT_FALSE(panel.refreshing);
        // One decoded globe for the whole suite keeps each panel quick to build.
        if (!held_fit) held_fit = panel.gps.map.fit_picture;
    }
    // The shown sections' titles top to bottom; a gap between two of them is reported.
    std::string shown_sections() {
        std::string out;
        layer* previous = nullptr;
        for (layer* k : panel.content.children()) {
            if (!k->visible.value) continue;
            auto* p = dynamic_cast<kiv::power_view*>(k);
            if (!p) continue;
            if (previous && k->frame.y != previous->frame.y + previous->frame.height + 1)
                out += "<gap " + std::to_string(k->frame.y - previous->frame.y - previous->frame.height) + ">";
            if (!previous && k->frame.y > 3) out += "<top " + std::to_string(k->frame.y) + ">";
            out += (out.empty() || out.back() == '>' ? "" : " ") + p->title.name.value;
            previous = k;
        }
        return out;
    }
    std::string dump() {
        std::string out;
        for (const meta::tag& t : *panel.tags) out += t.group + "|" + t.name + "|" + t.value + "|" + t.type + "\n";
        return out;
    }
    kiv::metadata_main_view panel;
    std::unique_ptr<kiv::stack_item_desc> entry;
};

TEST_F(metadata_panel_test, starts_cleared_with_the_no_metadata_text) {
    EXPECT_EQ(shown_sections(), "");
    EXPECT_TRUE(panel.no_metadata.visible.value);
    EXPECT_EQ(panel.no_metadata.name.value, "No metadata");
    EXPECT_EQ(panel.tags->size(), 0u);
    // Nothing of the sections or the globe is made before a photo is shown.
    EXPECT_EQ(panel.content.child_count(), 0);
    EXPECT_EQ(panel.gps.map.parent, nullptr);
    show("exif_xmp.jpg");
    EXPECT_EQ(shown_sections(), "EXIF Contact Image Content Status");
    EXPECT_EQ(panel.content.child_count(), 1 + kiv::metadata_main_view::count);
}

TEST_F(metadata_panel_test, sections_shown_for_each_photo_in_order_without_gaps_and_after_a_clear) {
    struct {
        const char* photo;
        const char* sections;
    } cases[] = {
        // Exif and XMP, no IIM: Exif and the four IPTC Core sections (a JPEG's IFD0 tags are
        // Exif tags; only a TIFF file has TIFF tags).
        {"exif_xmp.jpg", "EXIF Contact Image Content Status"},
        // The XMP longitude alone brings both GPS sections (the globe first, the tags after
        // the IIM section); the latitude alone neither.
        {"xmp_longitude.jpg", "GPS Contact Image Content Status GPS"},
        {"xmp_latitude.jpg", "Contact Image Content Status"},
        // UNDEFINED and empty Exif tags show no section.
        {"undefined_and_empty.jpg", ""},
        // A DICOM property, even empty, shows the DICOM section; being empty, it shows no IPTC
        // Core section.
        {"dicom.jpg", "DICOM"},
        {"picture.tif", "TIFF"},
        // The raw photo's XMP comes from its sidecar.
        {"raw.NEF", "Contact Image Content Status TIFF"},
        {"nothing.jpg", ""},
        {"everything.jpg", "GPS EXIF Contact Image Content Status IPTC Core GPS DICOM"},
    };
    for (const auto& k : cases) {
        show(k.photo);
        EXPECT_EQ(shown_sections(), k.sections) << k.photo << "\n" << dump();
        EXPECT_FALSE(panel.no_metadata.visible.value) << k.photo;
    }

    // Cleared, then refreshed: the "No metadata" text goes even when no section qualifies.
    show("everything.jpg");
    panel.clear();
    EXPECT_EQ(shown_sections(), "");
    EXPECT_TRUE(panel.no_metadata.visible.value);
    // Clearing keeps the photo and the list: the application sets new ones.
    EXPECT_FALSE(panel.tags->empty());
    show("nothing.jpg");
    EXPECT_EQ(shown_sections(), "");
    EXPECT_FALSE(panel.no_metadata.visible.value);
    show("picture.tif");
    EXPECT_EQ(shown_sections(), "TIFF");
}

TEST_F(metadata_panel_test, rows_and_gps_strip_of_a_photo_with_every_section) {
    auto rows = [&](kiv::metadata_main_view::section_index i) {
        std::string out;
        for (const auto& r : panel.section(i).rows()) out += r->label.name.value + "=" + r->value.name.value + ";";
        return out;
    };
    // A photo with only a creator among the contact fields: ten rows, nine empty.
    show("exif_xmp.jpg");
    EXPECT_EQ(rows(kiv::metadata_main_view::contact),
              "Creator=Ann Example;Creator's Job Title=;Address=;City=;State/Province=;Postal Code=;"
              "Country/Territory=;Phone=;E-Mail=;Website=;");
    show("raw.NEF");
    EXPECT_EQ(rows(kiv::metadata_main_view::image).find("ISO Country Code=FR;") != std::string::npos, true)
        << rows(kiv::metadata_main_view::image);
    show("everything.jpg");
    EXPECT_EQ(rows(kiv::metadata_main_view::content_section),
              "Headline=Head;Description=;Keywords=one, two;IPTC Subject Code=;Description Writer=;");
    EXPECT_NE(rows(kiv::metadata_main_view::iptc).find("=Head;"), std::string::npos) << rows(kiv::metadata_main_view::iptc);
    EXPECT_EQ(panel.section(kiv::metadata_main_view::dicom).rows().size(), 14u);
    // Every row drew its texts: its buffer holds more than its background colour.
    for (const auto& s : panel.sections) {
        if (!s.visible.value) continue;
        for (const auto& r : s.rows()) {
            if (r->value.name.value.empty()) continue;
            bool text = false;
            for (int y = 0; y < r->buffer_height && !text; ++y)
                for (int x = 0; x < r->buffer_width && !text; ++x) text = px(*r, x, y) != r->background_color;
            EXPECT_TRUE(text) << r->label.name.value;
        }
    }
    EXPECT_EQ(panel.gps.latitude_text.name.value, "48\xC2\xB0" "51'29.60\"N");
    EXPECT_EQ(panel.gps.longitude_text.name.value, "2\xC2\xB0" "17'40.20\"E");
    EXPECT_EQ(panel.gps.altitude_text.name.value, "35.00m");
    EXPECT_TRUE(panel.gps.map.visible.value);
    // The map shows the photo's position: the cross of the fit picture sits where Paris is.
    EXPECT_EQ(panel.gps.map.cross().y, int(panel.gps.map.frame.height / 2 - 48.858222 * float(panel.gps.map.frame.height / 2 / 90.0)));

    show("exif_xmp.jpg");
    // The strip keeps its texts while the GPS section is hidden; an update without a position
    // empties them and hides the map.
    panel.gps.update();
    EXPECT_EQ(panel.gps.latitude_text.name.value, "");
    EXPECT_EQ(panel.gps.altitude_text.name.value, "");
    EXPECT_FALSE(panel.gps.map.visible.value);
}

}  // namespace
