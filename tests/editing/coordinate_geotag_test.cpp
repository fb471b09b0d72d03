// The geotag-by-values dialog on real photos in a temporary folder: a JPEG, a TIFF, a raw photo
// (its position goes into the sidecar), a read-only one (seen from a child that dropped root),
// an unselected one and one the writer cannot write; exiftool reads the positions back.
#include "editing_fixture.h"

#include "catalog/catalog.h"
#include "editing/coordinate_geotag.h"
#include "pix/tiff.h"
#include "ui/edit_box.h"
#include "ui/message_box.h"

#include <sys/stat.h>

#include <cstdio>

using namespace editing_test;
using namespace stack_test;

namespace {

// "lat|ref|lon|ref|alt" as exiftool -n reads a file; "-" for what is absent.
std::string gps_of(const std::string& path) {
    // Reads one file through a shell. A failed popen or a run that prints nothing gives an empty
    // string, which split_bar turns into a single part, so the callers' check for five parts
    // catches it.
    std::string out;
    // -n asks for plain signed or decimal numbers instead of formatted text, and -f prints "-" for
    // a missing tag, so the five places stay fixed. The path stands between single quotes and must
    // not hold one itself.
    const std::string command = "/usr/bin/exiftool -q -n -f -p "
                                "'${GPSLatitude}|${GPSLatitudeRef}|${GPSLongitude}|${GPSLongitudeRef}|${GPSAltitude}' '" +
                                path + "' 2>/dev/null";
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    // The newline after the printed line would otherwise stick to the altitude, and "0" or "-"
    // would no longer compare equal.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Cuts at each bar and keeps empty parts: "48||2" gives "48", "" and "2", and an empty text gives
// one empty part.
std::vector<std::string> split_bar(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The index runs one past the last character so that the piece after the final bar is pushed
    // too.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '|') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

class coordinate_geotag_test : public editing_test_base {
protected:
    void SetUp() override {
        editing_test_base::SetUp();
        // A skip leaves SetUp here and the test body is not run, but TearDown still is, so it has
        // to cope with a dialog that was never shown.
        if (!exiftool_available()) GTEST_SKIP() << "exiftool is not installed";
        jpeg = dir.jpeg("a.jpg");
        tiff = dir.path("b.tif");
        pix::write_image_options w;
        std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
        // 8 * 8 * 4 is 256 bytes, so each byte value from 0 to 255 occurs once.
        for (int i = 0; i < 8 * 8 * 4; ++i) pixels[i] = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(pix::write_tiff(w, tiff));
        // A raw photo: its own blocks are never rewritten, the position goes into "c.xmp".
        raw = dir.path("c.NEF");
        // The raw photo is the plain TIFF under another name, copied before any position is
        // written, so a position found in it later could only come from the dialog.
        std::filesystem::copy_file(tiff, raw);
        locked = dir.jpeg("d.jpg");
        ::chmod(locked.c_str(), 0444);
        unselected = dir.jpeg("e.jpg");
        // Writable itself, in a folder where no file can be swapped in: the writer fails on it.
        broken = dir.jpeg("full/f.jpg");
        stack = c.new_stack("photos");
        c.add_stack(stack);
        stack->add_photos(file_options({jpeg, tiff, raw, locked, unselected, broken}), true);
        // The read-only and the unwritable photo are selected as well, so OK has to deal with
        // both.
        for (kiv::stack_item_desc* e : stack->photos) e->selected = e->name != "e.jpg";
        c.set_current_stack(stack);
        view.catalog = &c;
        kiv::show_gps_add_coordinate_view(view, v.root_layer(), skin);
        view.show_centered(false);
    }
    void TearDown() override {
        // The edit under way belongs to a box of the dialog, so it ends before the dialog is torn
        // down; the base class closes the window last.
        kiv::editbox::end_current_edit();
        view.teardown();
        editing_test_base::TearDown();
    }
    // Clicks the middle of the box to start editing, replaces the text and commits it with Enter
    // (13). A failed ASSERT leaves only this helper, not the test that called it.
    void type(kiv::editbox& box, const std::string& text) {
        const rect r = box.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
        ASSERT_TRUE(box.editing.value);
        backend.last_edit->set_text(text);
        backend.last_edit->key(13);
    }
    void press(kiv::button& b) {
        const rect r = b.window_rect();
        backend.click(v, r.x + r.width / 2, r.y + r.height / 2);
    }
    // Answers the next message box with its OK.
    void answer_message() {
        // The answer is only queued here and runs once the message box is waiting, so this must be
        // called before the press that opens the box.
        backend.loop_script.push_back([this] {
            kiv::message_view* box = kiv::shown_message_view();
            ASSERT_NE(box, nullptr);
            press(box->button1);
        });
    }
    // In decimal degrees: 48 + 51/60 + 29.6/3600 = 48.858222 and 2 + 17/60 + 40.2/3600 = 2.2945,
    // the numbers the test looks for in the files.
    void type_eiffel_tower() {
        type(view.latitude_section.dms.fields[0]->box, "48");
        type(view.latitude_section.dms.fields[1]->box, "51");
        type(view.latitude_section.dms.fields[2]->box, "29.6");
        type(view.longitude_section.dms.fields[0]->box, "2");
        type(view.longitude_section.dms.fields[1]->box, "17");
        type(view.longitude_section.dms.fields[2]->box, "40.2");
    }
    // The bytes of the photos in a fixed order, a.jpg first, then the sidecar. "(none)" stands in
    // for a missing sidecar, so creating one counts as a change.
    std::vector<std::string> contents() {
        std::vector<std::string> all;
        for (const char* name : {"a.jpg", "b.tif", "c.NEF", "d.jpg", "e.jpg", "full/f.jpg"}) all.push_back(dir.content(name));
        all.push_back(dir.exists("c.xmp") ? dir.content("c.xmp") : "(none)");
        return all;
    }

    photo_folder dir;
    std::string jpeg, tiff, raw, locked, unselected, broken;
    // Declared before the view, which points to it, so the view is destroyed first.
    kiv::catalog c;
    kiv::stack_desc* stack = nullptr;
    kiv::gps_add_coordinate_view view;
};

TEST_F(coordinate_geotag_test, ok_writes_the_typed_position_into_each_selected_writable_photo) {
    EXPECT_EQ(view.frame.y, -10);
    EXPECT_EQ(view.latitude_section.dms.title.frame.y, 420);
    EXPECT_EQ(view.longitude_section.decimal.title.frame.y, 611);
    type_eiffel_tower();
    // The literals are split after the degree sign because a hex escape takes every hex digit that
    // follows: "\xB051" would be read as one escape.
    EXPECT_EQ(view.coordinates.name.value, "48\xC2\xB0" "51'29.60\"N 2\xC2\xB0" "17'40.20\"E  0.00");
    EXPECT_NEAR(view.map.lat.value(), 48.858222, 1e-6);
    // The folder opened to the child so that it can swap the photos it may write.
    for (const std::string& p : {jpeg, tiff, raw, unselected, broken}) ::chmod(p.c_str(), 0666);
    ::chmod(dir.root.c_str(), 0777);
    ::chmod(dir.path("full").c_str(), 0555);
    // Kept as bytes, taken before the child runs, so that even a rewrite leaving the picture alike
    // would show.
    const std::string locked_before = dir.content("d.jpg"), unselected_before = dir.content("e.jpg"),
                      broken_before = dir.content("full/f.jpg");
    // OK runs where the locked photo really is read-only; the broken one is reported.
    const bool child_ok = as_unprivileged([&] {
        // Expectations failing in the child would not reach this process, so the outcome goes back
        // as one bool and details are printed.
        testing::internal::CaptureStderr();
        view.on_ok();
        // Printed once on standard error too, as every refused write is.
        const std::string printed = testing::internal::GetCapturedStderr();
        // Each search starts one past the last hit; exactly one is wanted, so a missing and a
        // repeated report both fail.
        std::size_t times = 0;
        for (std::size_t at = 0; (at = printed.find("TAMOR: 1 photo could not be written:\nf.jpg: ", at)) !=
                                 std::string::npos;
             ++at)
            ++times;
        if (times != 1) std::printf("printed %zu times: '%s'\n", times, printed.c_str());
        // The box names the photo and the writer's reason, which names the folder at fault.
        return times == 1 && !view.visible.value &&
               view.last_message.starts_with("1 photo could not be written:\nf.jpg: ") &&
               view.last_message.find(dir.path("full")) != std::string::npos;
    });
    EXPECT_TRUE(child_ok);
    for (const std::string& p : {jpeg, tiff}) {
        SCOPED_TRACE(p);
        const std::vector<std::string> got = split_bar(gps_of(p));
        // An ASSERT, since the lines below index up to got[4].
        ASSERT_EQ(got.size(), 5u);
        EXPECT_NEAR(std::stod(got[0]), 48.858222, 1e-6);
        EXPECT_EQ(got[1], "N");
        EXPECT_NEAR(std::stod(got[2]), 2.2945, 1e-6);
        EXPECT_EQ(got[3], "E");
        EXPECT_TRUE(got[4] == "-" || got[4] == "0") << "altitude 0 (the writer leaves a zero altitude out)";
    }
    const std::vector<std::string> side = split_bar(gps_of(dir.path("c.xmp")));
    ASSERT_EQ(side.size(), 5u);
    EXPECT_NEAR(std::stod(side[0]), 48.858222, 1e-6);
    EXPECT_NEAR(std::stod(side[2]), 2.2945, 1e-6);
    EXPECT_EQ(gps_of(raw), "-|-|-|-|-") << "the raw photo's own blocks stay";
    EXPECT_EQ(dir.content("d.jpg"), locked_before);
    EXPECT_EQ(dir.content("e.jpg"), unselected_before);
    EXPECT_EQ(dir.content("full/f.jpg"), broken_before);
    ::chmod(dir.path("full").c_str(), 0755);

    // Shown again: the previous position is still there.
    view.show_centered(false);
    // The seconds went in as 29.6 and come back as part of the minutes: 51 + 29.6/60 = 51.493.
    EXPECT_EQ(view.latitude_section.dm.fields[1]->box.text(), "51.493");
    EXPECT_NEAR(view.map.lon.value(), 2.2945, 1e-9);
}

TEST_F(coordinate_geotag_test, positions_off_the_globe_are_refused_and_nothing_is_written) {
    // Each row has one value out of range and the other valid, so the axis named in the message
    // shows which check refused it. 1e999 is too large for a double.
    struct row {
        const char* lat;
        const char* lon;
        const char* named;
    } rows[] = {
        {"95", "2", "latitude"},   {"-90.5", "2", "latitude"}, {"48", "180.1", "longitude"},
        {"48", "-200", "longitude"}, {"1e999", "2", "latitude"}, {"48", "-1e999", "longitude"},
    };
    const std::vector<std::string> before = contents();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.lat << " " << r.lon);
        view.show_centered(false);
        type(view.latitude_section.decimal.fields[0]->box, r.lat);
        type(view.longitude_section.decimal.fields[0]->box, r.lon);
        answer_message();
        press(view.ok);
        EXPECT_NE(view.last_message.find(std::string("The ") + r.named), std::string::npos) << view.last_message;
        EXPECT_TRUE(view.visible.value) << "stays open for the correction";
        // An empty script proves that a message box did open and took the queued answer.
        EXPECT_TRUE(backend.loop_script.empty());
        // Cleared so that the next row can't pass on this row's message, and so that the check
        // after the loop starts from an empty one.
        view.last_message.clear();
    }
    EXPECT_EQ(contents(), before) << "every file byte-identical";

    // Without a current stack OK only closes.
    type(view.latitude_section.decimal.fields[0]->box, "10");
    // Both values are valid, so the missing stack alone accounts for nothing being written.
    type(view.longitude_section.decimal.fields[0]->box, "20");
    c.set_current_stack(nullptr);
    press(view.ok);
    EXPECT_FALSE(view.visible.value);
    EXPECT_EQ(view.last_message, "");
    EXPECT_EQ(contents(), before);
}

TEST_F(coordinate_geotag_test, escape_cancels_and_writes_nothing_enter_presses_ok) {
    const std::vector<std::string> before = contents();
    type(view.latitude_section.decimal.fields[0]->box, "10");
    backend.type_key(v, kiv::vk_escape, 27);
    EXPECT_FALSE(view.visible.value);
    EXPECT_EQ(contents(), before);
    view.show_centered(false);
    backend.type_key(v, kiv::vk_return, 13);
    EXPECT_FALSE(view.visible.value);
    // before[0] is a.jpg, the first name in contents().
    EXPECT_NE(dir.content("a.jpg"), before[0]) << "written by OK";
}

}  // namespace
