// The histogram panel on photos the test makes: the layout and its three mouse handlers, the bars
// of known pictures, the camera information of Exif values written by exiftool and read by the
// metadata reader, the empty state, the lock of a read-only photo, and a rating and a label set
// in the panel, written into the file, recorded and undone.
#include "views/histogram_view.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "catalog/history.h"
#include "framework/date.h"
#include "framework/file_system.h"
#include "meta/reader.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/interface_text.h"
#include "views_fixture.h"

using namespace views_test;
using stack_test::photo_folder;

namespace {

// The expected frames below follow from these: two bars of 20 leave a middle area 100 high, and
// the histogram starts 40 below its top, which leaves 60 rows for the overlaid bars.
constexpr int panel_width = 300, panel_height = 140;

// Turns a rectangle into text such as "50,24 200x16", so that a failed comparison prints both
// frames in readable form.
std::string text(const rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// Stands in for the clock, so that a date taken from it is known beforehand: 8 July 2030,
// 09:10:11.
kiv::time_value fixed_now() { return kiv::make_time(2030, 7, 8, 9, 10, 11); }

// Keeps one panel, one stack and one tag list for a test. The panel works on pointers to the stack
// and the tags, so a test can change either and call refresh() to see the effect. The panel is
// declared last and is therefore destroyed first, while what it points to still exists.
class histogram_view_test : public views_test_base {
protected:
    void SetUp() override {
        views_test_base::SetUp();
        // Answers one key and gives an empty string for the others, so the texts do not depend on
        // a language file.
        kiv::set_interface_text_source([](const std::string& key) {
            return key == "str_no_histogram" ? std::string("No histogram") : std::string();
        });
        stack = cat.new_stack("s");
        cat.add_stack(stack);
    }
    void TearDown() override {
        // The panel goes before the base class's teardown because it was created under the root
        // layer of the base's viewport.
        panel.teardown();
        kiv::set_interface_text_source(nullptr);
        views_test_base::TearDown();
    }
    // The panel lies at 2,2 in the window, so its frames and window positions differ; tests that
    // move the pointer must use window_rect(). Another width may be given, as the narrow side bar
    // test does.
    void open(int w = panel_width) {
        panel.clock = &fixed_now;
        panel.create(v.root_layer(), 2, 2, w, panel_height, "histogram", false, prefix);
        panel.catalog = &cat;
    }
    // Adds the files to the stack and returns their entries.
    std::vector<kiv::stack_item_desc*> add(const std::vector<std::string>& paths) {
        // The stack may already hold photos from earlier calls. Remembering its size lets the
        // function return just the new entries, in the order of the paths.
        const std::size_t first = stack->photos.size();
        stack->add_photos(stack_test::file_options(paths), true);
        std::vector<kiv::stack_item_desc*> out(stack->photos.begin() + std::ptrdiff_t(first), stack->photos.end());
        // Reads the marks from the files now, so the entries hold the files' values before a test
        // compares or changes them.
        for (auto* p : out) p->read_rating_and_label();
        return out;
    }
    // Shows a photo as the application does: pointers, file, tags, then refresh.
    void show(kiv::stack_item_desc* photo) {
        // The same list is emptied and filled again for each photo, since its address is what the
        // panel is given. Tests may afterwards append a tag to it and refresh, without writing a
        // file.
        tags.clear();
        meta::read_tags(photo->local_path(), tags);
        panel.show_photo(&cat, stack, photo, &tags);
    }
    // Rows (bottom first) of the column that carry a bar of the layer's picture.
    static int bar_height(layer& l, int x) {
        // Counts upwards from the bottom row and stops at the first fully transparent pixel, so
        // anything above a gap is not counted. A layer without rows gives 0 and no pixel is read.
        int n = 0;
        for (int y = l.buffer_height - 1; y >= 0 && px(l, x, y).a != 0; --y) ++n;
        return n;
    }
    // A column counts as soon as its lowest pixel is not fully transparent, whatever the height of
    // its bar.
    static int columns_with_bars(layer& l) {
        int n = 0;
        for (int x = 0; x < l.buffer_width; ++x) n += bar_height(l, x) > 0;
        return n;
    }
    // Whether the icon's one-picture skin shows the picture at the skin path.
    bool shows_picture(layer& icon, const std::string& path) {
        // Loads the same file into a layer of its own and compares the two byte by byte, four
        // bytes to a pixel. The sizes are compared first, so std::equal does not run past the
        // smaller buffer. An icon without a skin or a centre picture, or a file that does not
        // load, gives false.
        layer probe;
        probe.create_simple(nullptr, 0, 0, 1, 1, "", false);
        const bool loaded = probe.load_image(prefix + path, false);
        layer* shown = icon.skin_parts ? icon.skin_parts->center.get() : nullptr;
        const bool same = loaded && shown && shown->pixels && shown->buffer_width == probe.buffer_width &&
                          shown->buffer_height == probe.buffer_height &&
                          std::equal(probe.pixels, probe.pixels + probe.buffer_width * probe.buffer_height * 4,
                                     shown->pixels);
        probe.teardown();
        return same;
    }
    layer* histogram_layers() { return &panel.red_layer; }

    photo_folder dir;
    kiv::catalog cat;
    kiv::stack_desc* stack = nullptr;
    kiv::undo_redo_history history;
    meta::tag_list tags;
    kiv::histogram_view panel;
};

// A photo is shown first on purpose: a panel that had never shown one would hide its texts and
// icons anyway, and the test would not notice some being left behind.
TEST_F(histogram_view_test, empty_state_shows_only_the_bars_and_the_message) {
    const std::string path = dir.jpeg("shown.jpg");
    open();
    // A photo first, then none: everything the photo showed goes away again.
    show(add({path})[0]);
    EXPECT_FALSE(panel.empty_text.visible.value);
    panel.show_no_photo();
    // Showing no photo leaves the tag pointer as it was; what goes away is what is visible, not
    // the panel's link to the list.
    EXPECT_EQ(panel.photo_tags, &tags);
    EXPECT_TRUE(panel.empty_text.visible.value);
    EXPECT_EQ(panel.empty_text.name.value, "No histogram");
    // The message is centred across the panel: (300 - 200) / 2 puts it at 50.
    EXPECT_EQ(text(panel.empty_text.frame), text(rect{(panel_width - 200) / 2, 24, 200, 16}));
    // The cast gives the braced list a single element type, which the loop needs to deduce it. The
    // bars, the switch and the middle area stay visible without a photo.
    for (layer* l : {&panel.top_bar, static_cast<layer*>(&panel.metadata_switch), &panel.bottom_bar, &panel.middle})
        EXPECT_TRUE(l->visible.value) << l->name.value;
    for (layer* l : std::initializer_list<layer*>{&panel.rating, &panel.label_picker, &panel.lock_badge,
                                                  &panel.red_layer, &panel.luminance_layer, &panel.model_text,
                                                  &panel.date_text, &panel.iso_text, &panel.aperture_text,
                                                  &panel.exposure_icon, &panel.metering_icon})
        EXPECT_FALSE(l->visible.value);
    EXPECT_TRUE(panel.metadata_switch.checked.value);
    // The layout of the bars and the middle area.
    EXPECT_EQ(text(panel.top_bar.frame), text(rect{0, 0, panel_width, 20}));
    EXPECT_EQ(text(panel.bottom_bar.frame), text(rect{0, panel_height - 20, panel_width, 20}));
    EXPECT_EQ(text(panel.middle.frame), text(rect{0, 20, panel_width, panel_height - 40}));
    EXPECT_EQ(text(panel.rating.frame), text(rect{(panel_width - 50) / 2, 5, 50, 10}));
    EXPECT_EQ(panel.label_picker.frame.x, panel_width - 20);
    EXPECT_EQ(panel.lock_badge.frame.x, 37);
    EXPECT_EQ(panel.lock_badge.frame.y, 3);
}

// Follows the pointer through the middle area: entering splits the four histograms into quarters,
// a press toggles between the two layouts, and leaving lays them over each other again. Both
// layouts are checked through frames, and the state through overlaid.
TEST_F(histogram_view_test, layout_overlaid_and_split_by_press_enter_and_leave) {
    const std::string path = dir.path("grey.png");
    // A grey ramp in steps of 4, from 0 to 252, spreads the counts over 64 levels in all the
    // channels, so each quarter has many bars to show.
    write_png(path, 64, 32, [](int x, int) { return colour{std::uint8_t(x * 4), std::uint8_t(x * 4), std::uint8_t(x * 4), 255}; });
    open();
    show(add({path})[0]);
    const rect m = panel.middle.frame;
    // No Exif: no icon, so the bars take the whole width.
    for (layer* l : {&panel.red_layer, &panel.green_layer, &panel.blue_layer, &panel.luminance_layer})
        EXPECT_EQ(text(l->frame), text(rect{0, m.y + 40, m.width, m.height - 40}));
    // The quarters leave a gap of 5 both ways. Here a2 = 295 / 2 = 147 and f2 = 55 / 2 = 27, both
    // rounded down: the upper ones fill rows 60 to 86 of the panel and the lower ones start at 20
    // + 27 + 45 = 92.
    const int a2 = (m.width - 5) / 2, f2 = (m.height - 45) / 2;
    // In the order red, green, blue, luminance: lower left, upper right, lower right, upper left.
    const std::string split[4] = {text(rect{0, m.y + f2 + 45, a2, f2}), text(rect{a2 + 5, m.y + 40, a2, f2}),
                                  text(rect{a2 + 5, m.y + f2 + 45, a2, f2}), text(rect{0, m.y + 40, a2, f2})};
    auto is_split = [&] {
        return text(panel.red_layer.frame) == split[0] && text(panel.green_layer.frame) == split[1] &&
               text(panel.blue_layer.frame) == split[2] && text(panel.luminance_layer.frame) == split[3];
    };
    auto is_overlaid = [&] {
        for (layer* l : {&panel.red_layer, &panel.green_layer, &panel.blue_layer, &panel.luminance_layer})
            if (text(l->frame) != text(rect{0, m.y + 40, m.width, m.height - 40})) return false;
        return true;
    };
    const rect mw = panel.middle.window_rect();
    // Twenty rows into the middle area is above the histograms, which begin at 40, so it is the
    // area itself that reacts to the pointer.
    backend.move_to(v, mw.x + 150, mw.y + 20);
    EXPECT_FALSE(panel.overlaid.value);
    EXPECT_TRUE(is_split());
    // Over the bars the pointer is still over the middle area.
    backend.move_to(v, mw.x + 30, mw.y + 60);
    EXPECT_TRUE(is_split());
    backend.move_to(v, mw.x + 150, mw.y + 20);
    // Each quarter carries its own bars.
    EXPECT_GT(columns_with_bars(panel.green_layer), 10);
    // A press while inside toggles back; leaving and entering split again.
    backend.press(v);
    backend.release(v);
    // The press turned the split made by entering back into the overlaid layout while the pointer
    // is still inside.
    EXPECT_TRUE(panel.overlaid.value);
    EXPECT_TRUE(is_overlaid());
    // Sixty rows below the middle area is past the bottom bar, 20 high, and so outside the panel.
    // The layout was already overlaid from the press and must stay so: leaving sets the state and
    // does not toggle it.
    backend.move_to(v, mw.x + 150, mw.y + mw.height + 60);
    EXPECT_TRUE(panel.overlaid.value);
    backend.move_to(v, mw.x + 150, mw.y + 20);
    EXPECT_TRUE(is_split());
    // Leaves sideways this time, from the split layout, which must end overlaid too.
    backend.move_to(v, 900, 250);
    EXPECT_TRUE(is_overlaid());
}

// Shows pictures whose histograms can be worked out by hand and checks where the bars stand and
// how many columns have one. A picture of one colour puts all its counts at one level, which gives
// a single bar of the greatest height.
TEST_F(histogram_view_test, known_pictures_give_their_bars) {
    struct {
        const char* name;
        std::function<colour(int, int)> f;
        int red_column;  // a red column that must carry a full-height bar, -1 for the last
        // A single level may take two columns, because 300 columns are spread over 256 levels. For
        // red 200 the column checked is 200 * 300 / 256 + 1 = 235. The gradient has no single
        // peak, so its column is -2, which skips the height check, and at least 40 of its 64
        // levels must show.
        int red_columns_min, red_columns_max;
    } cases[] = {
        {"black.png", [](int, int) { return colour{0, 0, 0, 255}; }, 0, 1, 2},
        {"white.png", [](int, int) { return colour{255, 255, 255, 255}; }, -1, 1, 2},
        {"known.png", [](int, int) { return colour{200, 100, 50, 255}; }, 200 * panel_width / 256 + 1, 1, 2},
        {"gradient.png",
         [](int x, int) { return colour{std::uint8_t(x * 4), std::uint8_t(x * 4), std::uint8_t(x * 4), 255}; }, -2,
         40, panel_width},
    };
    open();
    // One panel shows the pictures in turn, so a bar left over from the one before would push the
    // column count over its limit.
    for (auto& c : cases) {
        const std::string path = dir.path(c.name);
        write_png(path, 64, 16, c.f);
        show(add({path})[0]);
        layer& red = panel.red_layer;
        // These files have no Exif, so no icon takes room and the histogram is as wide as the
        // panel. The column numbers in the table hold just for that width, hence the fatal check.
        ASSERT_EQ(red.buffer_width, panel_width) << c.name;
        const int h = red.buffer_height;
        const int n = columns_with_bars(red);
        EXPECT_GE(n, c.red_columns_min) << c.name;
        EXPECT_LE(n, c.red_columns_max) << c.name;
        if (c.red_column != -2) {
            const int x = c.red_column == -1 ? red.buffer_width - 1 : c.red_column;
            // A full bar is one less than the layer's height, as the top row stays empty.
            EXPECT_EQ(bar_height(red, x), h - 1) << c.name;
        }
    }
    // All black: the first column is the landed full-height bar, in the blend's left colour.
    show(stack->photos[0]);
    EXPECT_EQ(bar_height(panel.luminance_layer, 0), panel.luminance_layer.buffer_height - 1);
    // The bottom pixel of the bar is opaque and the top row above it is transparent, which is also
    // where bar_height() stops counting.
    EXPECT_EQ(px(panel.red_layer, 0, panel.red_layer.buffer_height - 1), (colour{50, 50, 50, 255}));
    EXPECT_EQ(px(panel.red_layer, 0, 0).a, 0);
    // With all the counts at level 0, a column further right must be empty.
    EXPECT_EQ(bar_height(panel.red_layer, 100), 0);
}

// Checks what is shown when something is lacking: a file that is not a picture, a picture without
// Exif, and no tag list at all.
TEST_F(histogram_view_test, undecodable_and_exif_less_files_still_get_their_texts) {
    const std::string bad = dir.file("bad.jpg", "not a picture at all");
    const std::string plain = dir.path("plain.png");
    solid_png(plain, 16, 16, colour{10, 200, 10, 255});
    open();
    auto photos = add({bad, plain});
    // The good picture comes first, so that there are bars which the undecodable file must clear
    // away.
    show(photos[1]);
    EXPECT_GT(columns_with_bars(panel.green_layer), 0);
    show(photos[0]);
    for (layer* l : {&panel.red_layer, &panel.green_layer, &panel.blue_layer, &panel.luminance_layer})
        EXPECT_EQ(columns_with_bars(*l), 0);
    EXPECT_EQ(panel.file_name_text.name.value, "bad.jpg");
    // A missing number is shown with a question mark, while a missing model or lens leaves its
    // text empty.
    EXPECT_EQ(panel.iso_text.name.value, "ISO ?");
    EXPECT_EQ(panel.focal_length_text.name.value, "?mm");
    EXPECT_EQ(panel.aperture_text.name.value, "f/?");
    EXPECT_EQ(panel.exposure_time_text.name.value, "? sec");
    EXPECT_EQ(panel.model_text.name.value, "");
    EXPECT_EQ(panel.lens_text.name.value, "");
    for (layer* l : {&panel.exposure_icon, &panel.white_balance_icon, &panel.flash_fired_icon, &panel.metering_icon,
                     &panel.flash_compensation_icon})
        EXPECT_FALSE(l->visible.value);
    // Without a tag list the panel shows what a photo without tags shows, not the last photo's.
    show(photos[1]);
    panel.photo_tags = nullptr;
    // A text is planted by hand so that the refresh has to overwrite it; had the field been empty,
    // leaving it alone would look the same as clearing it.
    panel.lens_text.name.set("stale");
    panel.refresh();
    EXPECT_EQ(panel.lens_text.name.value, "");
    EXPECT_FALSE(panel.exposure_icon.visible.value);
    EXPECT_EQ(panel.file_name_text.name.value, "plain.png");
}

// Writes known Exif values into files, shows the photos one after another and compares the icons,
// the texts and the room they take with the table. An empty string in the table means that the
// icon is hidden.
TEST_F(histogram_view_test, camera_information_of_written_exif_values) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "exiftool missing";
    struct row {
        const char* file;
        // A # after the tag name makes exiftool take the number as the raw value instead of as its
        // printed description.
        std::vector<std::string> assignments;
        // The lowest bit of the Exif value tells whether the flash fired: 13 = 8 + 4 + 1 and 77 =
        // 64 + 8 + 4 + 1 have it set, 16 does not.
        bool flash;
        const char* metering;  // picture, "" hidden
        const char* white_balance;  // value picture, "" hidden
        const char* bias;  // "" hidden
        const char* iso;
        const char* focal;
        const char* aperture;
        // A time is shown as a fraction, 0.004 as 1/250s and 0.3 as 3/10s.
        const char* exposure;
    };
    // The order of the rows matters. One panel shows them all, so a row must also hide what the
    // row before showed, and the third expects a picture left by the second.
    const std::vector<row> rows = {
        {"f16.jpg",
         {"-EXIF:Flash#=16", "-EXIF:MeteringMode#=0", "-EXIF:WhiteBalance#=0", "-ExposureCompensation#=0", "-FNumber#=2.8",
          "-ExposureTime#=0.004", "-FocalLength#=50", "-ISO#=200", "-Model=Test Camera"},
         false, "", "auto/unpress.png", "0", "ISO200", "50mm", "f/2.8", "1/250s"},
        {"f13.jpg",
         {"-EXIF:Flash#=13", "-EXIF:MeteringMode#=1", "-EXIF:WhiteBalance#=1", "-ExposureCompensation#=-0.6666667", "-FNumber#=8",
          "-ExposureTime#=0.3", "-FocalLength#=18", "-ISO#=1600"},
         true, "matrix_metering.png", "pipet/unpress.png", "-0.7", "ISO1600", "18mm", "f/8", "3/10s"},
        // WhiteBalance 2 keeps the picture the value icon had (pipet, from the row before).
        {"f77.jpg", {"-EXIF:Flash#=77", "-EXIF:MeteringMode#=2", "-EXIF:WhiteBalance#=2"}, true, "center-weighted_metering.png",
         "pipet/unpress.png", "", "ISO ?", "?mm", "f/?", "? sec"},
        {"m3.jpg", {"-EXIF:MeteringMode#=3"}, false, "spot_metering.png", "", "", "ISO ?", "?mm", "f/?", "? sec"},
        {"m4.jpg", {"-EXIF:MeteringMode#=4"}, false, "matrix_metering.png", "", "", "ISO ?", "?mm", "f/?", "? sec"},
        {"m5.jpg", {"-EXIF:MeteringMode#=5"}, false, "matrix_metering.png", "", "", "ISO ?", "?mm", "f/?", "? sec"},
        {"m6.jpg", {"-EXIF:MeteringMode#=6"}, false, "partial_metering.png", "", "", "ISO ?", "?mm", "f/?", "? sec"},
        {"m255.jpg", {"-EXIF:MeteringMode#=255"}, false, "", "", "", "ISO ?", "?mm", "f/?", "? sec"},
    };
    // One exiftool run writes every file.
    std::vector<std::string> args = {"-overwrite_original"};
    std::vector<std::string> paths;
    for (const row& r : rows) {
        paths.push_back(dir.jpeg(r.file));
        // -execute ends one command and begins the next within a single run, so it stands before
        // each row's arguments except the first's.
        if (&r != &rows.front()) args.push_back("-execute");
        args.insert(args.end(), r.assignments.begin(), r.assignments.end());
        args.push_back(paths.back());
    }
    ASSERT_TRUE(stack_test::exiftool_run(args));
    open();
    auto photos = add(paths);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        show(photos[i]);
        SCOPED_TRACE(r.file);
        EXPECT_EQ(panel.flash_fired_icon.visible.value, r.flash);
        EXPECT_FALSE(panel.flash_compensation_icon.visible.value);
        EXPECT_FALSE(panel.flash_compensation_text.visible.value);
        // The first character is zero just for an empty string, so this asks whether the table
        // names a picture.
        EXPECT_EQ(panel.metering_icon.visible.value, *r.metering != 0);
        if (*r.metering) {
            EXPECT_TRUE(shows_picture(panel.metering_icon, std::string("/camerainfo/metering/") + r.metering));
        }
        EXPECT_EQ(panel.white_balance_icon.visible.value, *r.white_balance != 0);
        // The white balance has two icons, a fixed one and one for its value, which appear and go
        // together.
        EXPECT_EQ(panel.white_balance_value_icon.visible.value, *r.white_balance != 0);
        if (*r.white_balance) {
            EXPECT_TRUE(shows_picture(panel.white_balance_value_icon, std::string("/whitebalance/") + r.white_balance));
        }
        EXPECT_EQ(panel.exposure_icon.visible.value, *r.bias != 0);
        // A bias of zero written in the file reads "0" and shows its icon, while a file without
        // the tag has "0.0" in the text and the icon hidden.
        EXPECT_EQ(panel.exposure_text.name.value, *r.bias ? std::string(r.bias) : std::string("0.0"));
        EXPECT_EQ(panel.iso_text.name.value, r.iso);
        EXPECT_EQ(panel.focal_length_text.name.value, r.focal);
        EXPECT_EQ(panel.aperture_text.name.value, r.aperture);
        EXPECT_EQ(panel.exposure_time_text.name.value, r.exposure);
        EXPECT_EQ(panel.file_name_text.name.value, r.file);
        // Any icon narrows the bars by 50; a metering icon narrows the right column by 36.
        const bool icon = r.flash || *r.metering || *r.white_balance || *r.bias;
        // The width is 250 with an icon of any kind and 300 without; several icons together still
        // take 50.
        EXPECT_EQ(panel.red_layer.frame.width, panel_width - (icon ? 50 : 0));
        // The date and the file name take the right half of what the metering icon leaves: (300 -
        // 36) / 2 = 132 with it, 150 without.
        const int right = *r.metering ? 36 : 0;
        EXPECT_EQ(text(panel.date_text.frame), text(rect{(panel_width - right) / 2, 2, (panel_width - right) / 2, 16}));
        EXPECT_EQ(text(panel.file_name_text.frame),
                  text(rect{(panel_width - right) / 2, 16, (panel_width - right) / 2, 16}));
    }
    // The last row has no model, so the text is empty here and the name expected next must come
    // from the first photo's own tags.
    EXPECT_EQ(panel.model_text.name.value, "");
    show(photos[0]);
    EXPECT_EQ(panel.model_text.name.value, "Test Camera");
    // The panel holds a pointer to this list, so a refresh is enough for it to find the added tag.
    tags.emplace_back("exif", "Lens", "Zoom 18-55mm", "string", "");
    panel.refresh();
    EXPECT_EQ(panel.lens_text.name.value, "Zoom 18-55mm");
}

// Goes down the order of sources for the date: the time the picture was taken, the modification
// date in the tags, the file's creation time, and last the clock given to the panel.
TEST_F(histogram_view_test, capture_date_from_the_tags_the_file_or_the_clock) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "exiftool missing";
    const std::string original = dir.jpeg("original.jpg"), modified = dir.jpeg("modified.jpg");
    const std::string none = dir.jpeg("none.jpg");
    ASSERT_TRUE(stack_test::exiftool_run({"-overwrite_original", "-DateTimeOriginal=2021:03:04 05:06:07",
                                          "-ModifyDate=2001:01:01 01:01:01", original, "-execute",
                                          "-overwrite_original", "-ModifyDate=2020:01:02 03:04:05", modified}));
    open();
    auto photos = add({original, modified, none});
    show(photos[0]);
    // This file has both dates, and the original one must win over the modification date of 2001.
    // The day comes first: 4 March 2021.
    EXPECT_EQ(panel.date_text.name.value, "04/03/2021 05:06:07");
    show(photos[1]);
    EXPECT_EQ(panel.date_text.name.value, "02/01/2020 03:04:05");
    show(photos[2]);
    kiv::time_value created = 0, m = 0, a = 0;
    std::int64_t size = 0;
    // The creation time cannot be known beforehand, so the expected text is made from what the
    // file system reports for the same file.
    ASSERT_TRUE(kiv::get_file_info(none, created, m, a, size));
    EXPECT_EQ(panel.date_text.name.value, kiv::format_time(created, "%d/%m/%Y %H:%M:%S"));
    // A file that is gone gives no time: the clock's.
    std::filesystem::remove(none);
    // The file is deleted but its entry and the empty tag list stay, so the refresh has no date
    // left to find but the clock's.
    panel.refresh();
    EXPECT_EQ(panel.date_text.name.value, "08/07/2030 09:10:11");
}

TEST_F(histogram_view_test, read_only_photo_shows_the_lock_and_keeps_its_marks) {
    const std::string path = dir.jpeg("locked.jpg");
    open();
    auto photo = add({path})[0];
    ::chmod(path.c_str(), 0444);
    // Root may write anything; the entry answers as it would for an ordinary user.
    photo->read_only = 1;
    show(photo);
    EXPECT_TRUE(panel.lock_badge.visible.value);
    // Compares pointers, not pictures: the badge shows the lock image's own pixels instead of a
    // copy.
    EXPECT_EQ(panel.lock_badge.pixels, panel.lock_images.lock.pixels);
    EXPECT_TRUE(panel.rating.disabled.value);
    EXPECT_TRUE(panel.label_picker.disabled.value);
    const rect r = panel.rating.window_rect();
    // At 45 of its 50 pixels the click falls on the fifth star, ten pixels to a star. The control
    // is disabled, so neither the rating nor the history may change.
    click_at(r.x + 45, r.y + 5);
    EXPECT_EQ(photo->rating, 0);
    EXPECT_EQ(history.count(), 0);
    ::chmod(path.c_str(), 0644);
    photo->read_only = 0;
    // The lock is worked out anew when the photo is shown again, so the cleared flag brings the
    // rating back into use.
    show(photo);
    EXPECT_FALSE(panel.lock_badge.visible.value);
    EXPECT_FALSE(panel.rating.disabled.value);
}

// Sets a rating by dragging and a label through the popup, then checks four places: the entry, the
// signals, the history and the file. Undoing must bring both the entry and the file back.
TEST_F(histogram_view_test, rating_and_label_written_recorded_and_undone) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "exiftool missing";
    const std::string path = dir.jpeg("marked.jpg");
    open();
    auto photo = add({path})[0];
    show(photo);
    counter ratings, labels;
    panel.rating_changed.add(kiv::funct<counter>(&ratings, &counter::hit));
    panel.color_label_changed.add(kiv::funct<counter>(&labels, &counter::hit));

    const rect r = panel.rating.window_rect();
    // The press lands on the first star and the drag ends at 3 * 10 - 5 = 25, the middle of the
    // third. The value counts at the release, so the signal comes once and the first star is not
    // recorded.
    press_at(r.x + 1, r.y + 5);
    backend.move_to(v, r.x + 3 * 10 - 5, r.y + 5);
    backend.release(v);
    EXPECT_EQ(photo->rating, 3);
    EXPECT_EQ(ratings.n, 1);
    const rect p = panel.label_picker.window_rect();
    click_at(p.x + p.width / 2, p.y + p.height / 2);
    // The swatch's position is asked for after the click on the picker, which opens the popup it
    // belongs to.
    const rect s = panel.label_images.popup.swatches[4].window_rect();
    click_at(s.x + s.width / 2, s.y + s.height / 2);
    EXPECT_EQ(photo->label, 4);
    EXPECT_EQ(labels.n, 1);
    // One step for each change, oldest first. The check is fatal because the next lines read both
    // entries.
    ASSERT_EQ(history.count(), 2);
    EXPECT_EQ(history.at(0)->name, "Rating");
    EXPECT_EQ(history.at(1)->name, "Coloring");
    const std::string written = stack_test::exiftool_rating_label(path);
    // The text is the rating, a bar and the label; the rest after the bar must be something other
    // than a lone dash.
    EXPECT_EQ(written.substr(0, 2), "3|");
    EXPECT_NE(written.substr(2), "-") << written;

    // The newest step is undone first, so the label goes while the rating stays at 3 until the
    // second undo.
    stack_test::undo(history);
    EXPECT_EQ(photo->label, 0);
    EXPECT_EQ(photo->rating, 3);
    stack_test::undo(history);
    EXPECT_EQ(photo->rating, 0);
    // A new entry filled from the file shows that the undo reached the disk and not just the entry
    // in memory.
    kiv::stack_item_desc again;
    again.fill(stack_test::file_option(path));
    again.read_rating_and_label();
    EXPECT_EQ(again.rating, 0);
    EXPECT_EQ(again.label, 0);
    // The counters are locals, while the panel lives on until TearDown, so they are taken off its
    // signals before they go out of scope.
    panel.rating_changed.remove(kiv::funct<counter>(&ratings, &counter::hit));
    panel.color_label_changed.remove(kiv::funct<counter>(&labels, &counter::hit));
}

// A photo whose file can no longer be written: the panel shows the old rating again and records
// nothing.
TEST_F(histogram_view_test, a_rating_that_cannot_be_written_is_not_recorded) {
    const std::string path = dir.jpeg("gone.jpg");
    open();
    auto photo = add({path})[0];
    show(photo);
    // The file goes after the photo is shown, so the rating control is still enabled and the write
    // is what fails.
    std::filesystem::remove(path);
    const rect r = panel.rating.window_rect();
    press_at(r.x + 1, r.y + 5);
    backend.move_to(v, r.x + 4 * 10 - 5, r.y + 5);
    backend.release(v);
    // Both the entry and the control must be back at 0; otherwise the panel would show a rating
    // that the file never got.
    EXPECT_EQ(photo->rating, 0);
    EXPECT_EQ(panel.rating.value.value, 0);
    EXPECT_EQ(history.count(), 0);
}

TEST_F(histogram_view_test, a_side_bar_narrower_than_the_icons_draws_no_bars) {
    const std::string path = dir.jpeg("narrow.jpg");
    // At a width of 40 the panel is narrower than the 50 pixels an icon takes from the bars, which
    // would leave 40 - 50 = -10 for them.
    open(40);
    show(add({path})[0]);
    // A fired flash, as the reader lists it.
    tags.emplace_back("exif", "Flash", "1", "SHORT", "37385");
    // The fired flash brings up an icon, and the bars must then have no pixels at all instead of a
    // buffer of negative width.
    panel.refresh();
    EXPECT_TRUE(panel.flash_fired_icon.visible.value);
    for (layer* l : {&panel.red_layer, &panel.green_layer, &panel.blue_layer, &panel.luminance_layer})
        EXPECT_EQ(l->pixels, nullptr);
    // The composition still runs, over nothing.
    panel.redraw();
    // Widening gives the bars back.
    panel.set_frame(rect{2, 2, panel_width, panel_height}, true, false);
    // The wider panel has room again, 300 - 50 = 250, and the bars must come back without the
    // photo being shown anew.
    panel.redraw();
    EXPECT_EQ(panel.red_layer.frame.width, panel.middle.frame.width - 50);
    EXPECT_NE(panel.red_layer.pixels, nullptr);
}

}  // namespace
