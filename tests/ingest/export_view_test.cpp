// The export dialog: its size arithmetic, its refusals, and exports run to the end on the
// headless backend with scripted folder dialogs and message boxes.
#include "ingest/export_view.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

#include "catalog/catalog.h"
#include "framework/file_system.h"
#include "ingest/album_key.h"
#include "pix/picture.h"
#include "platform/file_dialogs.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/threads/gate.h"
#include "tests/ingest/dialog_fixture.h"

namespace {

using stack_test::photo_folder;

// Byte x of row y is x ^ y cut to eight bits, over width * 3 bytes a row, so the picture has
// detail and is the same on each run for a given size. Returns false when the bitmap cannot be
// allocated or the file cannot be written.
bool write_photo(const std::string& path, int width, int height, float quality = 80.0f) {
    pix::write_image_options o;
    o.jpeg_quality = quality;
    if (!o.bitmap.allocate(width, 3, height)) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) o.bitmap.row(y)[x] = static_cast<std::uint8_t>(x ^ y);
    return pix::write_image(o, path);
}

// The bytes of every quantisation table segment of a JPEG file.
std::string quantisation_tables(const std::string& path) {
    const std::string data = photo_folder::read_text(path);
    std::string tables;
    // The walk starts past the two-byte start-of-image marker. A segment is 0xFF, a marker byte
    // and a big-endian length that counts its own two bytes but not the marker, so the payload is
    // length - 2 bytes from i + 4 and the next segment lies at i + 2 + length. A table segment of
    // length 67 adds 65 bytes, and the walk moves on by 69.
    for (size_t i = 2; i + 4 <= data.size();) {
        if (static_cast<unsigned char>(data[i]) != 0xFF) break;
        const unsigned char marker = static_cast<unsigned char>(data[i + 1]);
        const size_t length = (static_cast<unsigned char>(data[i + 2]) << 8) |
                              static_cast<unsigned char>(data[i + 3]);
        if (marker == 0xDB) tables += data.substr(i + 4, length - 2);
        // Compressed picture data follows the start of scan and is not cut into segments with a
        // length, so the walk has to end here.
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return tables;
}

// One tag's value as exiftool prints it (-s3), run without a shell.
std::string exiftool_value(const std::string& path, const std::string& tag) {
    std::string option = "-" + tag;
    // Each argument reaches the program as it stands, so a path with spaces needs no quoting. The
    // null pointer ends the list.
    const char* argv[] = {"exiftool", "-s3", option.c_str(), path.c_str(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    // A program that cannot be started gives "-", which stays distinct from the empty string of a
    // tag without a value.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                      &out, nullptr, &status, nullptr))
        return "-";
    std::string value = out ? out : "";
    // g_spawn_sync allocates the output and leaves it to the caller to free; value already holds a
    // copy.
    g_free(out);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// One dialog state is carried through the whole test, so each step starts from the boxes the step
// before left behind. The order of the calls matters.
TEST(ExportSize, unit_arithmetic_follows_the_boxes) {
    kiv::export_view d;
    EXPECT_EQ(d.resulting_size(), "Resulting Size (1280 x 1024) pixels");
    d.choose_preset(11);  // "4 x 6 inchs" at 180 pixel/inch
    EXPECT_EQ(d.resulting_size(), "Resulting Size (1080 x 720) pixels");
    struct row {
        int unit;
        const char* width;
        const char* height;
    };
    // The same size in three units: 6 x 4 inches is 15.24 x 10.16 cm, and at 180 pixels an inch
    // 1080 x 720 pixels. Pixels come last, so the width typed further down is read as pixels.
    for (const row& r : {row{kiv::export_view::unit_inches, "6", "4"},
                         row{kiv::export_view::unit_cm, "15.24", "10.16"},
                         row{kiv::export_view::unit_pixels, "1080", "720"}}) {
        d.choose_display_unit(r.unit);
        EXPECT_EQ(d.width_text, r.width) << r.unit;
        EXPECT_EQ(d.height_text, r.height) << r.unit;
        EXPECT_EQ(d.resulting_size(), "Resulting Size (1080 x 720) pixels") << r.unit;
    }
    d.choose_resolution_unit(kiv::export_view::per_cm);
    // 180 / 2.54 is 70.866, written as 70.87. Turned back, 70.87 * 2.54 is 180.0098, which gives
    // the 180.01 below.
    EXPECT_EQ(d.resolution_text, "70.87");
    EXPECT_EQ(d.resulting_size(), "Resulting Size (1080 x 720) pixels");
    // The way back converts the written two decimals, so the density moves by a hundredth.
    d.choose_resolution_unit(kiv::export_view::per_inch);
    EXPECT_EQ(d.resolution_text, "180.01");
    // Puts the exact density back, as the inch sizes below are worked out from 180 and not from
    // 180.01.
    d.commit_resolution("180");

    // A typed size makes the preset "Custom" and keeps the text as typed.
    d.commit_width("2000");
    EXPECT_EQ(d.preset, 0);
    EXPECT_EQ(d.resulting_size(), "Resulting Size (2000 x 720) pixels");
    // In inches a new resolution recomputes both sides from the boxes.
    d.choose_display_unit(kiv::export_view::unit_inches);
    d.commit_resolution("300");
    // At 180 the boxes hold 2000 / 180 = 11.11 and 720 / 180 = 4 inches; at 300 these make 3333
    // and 1200 pixels.
    EXPECT_EQ(d.resulting_size(), "Resulting Size (3333 x 1200) pixels");
    // Separators and "Custom" choose nothing.
    for (int item : {0, 1, 7, 10, 14, -1}) {
        d.choose_preset(item);
        EXPECT_EQ(d.resulting_size(), "Resulting Size (3333 x 1200) pixels") << item;
    }

    for (auto [slider, quality] : {std::pair{1.0f, 10}, {9.0f, 82}, {11.0f, 100}, {1.5f, 15}})
        EXPECT_EQ(kiv::export_view::jpeg_quality_for(slider), quality) << slider;
}

TEST(ExportSize, missing_sizes_and_densities_are_named) {
    struct row {
        const char* width;
        const char* height;
        const char* resolution;
        const char* problem;
    };
    // An empty problem text means the size is accepted. The upper limit is exclusive: 4999 passes
    // and 5000 does not. Text with a number in front, such as "12abc", is refused whole and not
    // read as 12. With both sides too large the width is the one named, and 1e30 is reported as
    // 1000000000, a value that still fits an int.
    const row rows[] = {
        {"1280", "1024", "180", ""},
        {"1", "1", "0.5", ""},
        {"0", "1024", "180", "Please enter a width of at least one pixel."},
        {"-5", "1024", "180", "Please enter a width of at least one pixel."},
        {"abc", "1024", "180", "Please enter a width of at least one pixel."},
        {"12abc", "1024", "180", "Please enter a width of at least one pixel."},
        {"1280", "", "180", "Please enter a height of at least one pixel."},
        {"1280", "1024", "0", "Please enter a resolution above 0."},
        {"1280", "1024", "-72", "Please enter a resolution above 0."},
        {"1280", "1024", "dpi", "Please enter a resolution above 0."},
        {"4999", "4999", "180", ""},
        {"12804000", "1024", "180",
         "A width of 12804000 pixels is more than TAMOR can export: please enter a width below 5000 pixels."},
        {"5000", "1024", "180",
         "A width of 5000 pixels is more than TAMOR can export: please enter a width below 5000 pixels."},
        {"1280", "5000", "180",
         "A height of 5000 pixels is more than TAMOR can export: please enter a height below 5000 pixels."},
        {"1e30", "1e30", "180",
         "A width of 1000000000 pixels is more than TAMOR can export: please enter a width below 5000 pixels."},
    };
    for (const row& r : rows) {
        // A new dialog for each row, so that a refused value of one row cannot show up in the
        // next.
        kiv::export_view d;
        d.commit_resolution(r.resolution);
        d.commit_width(r.width);
        d.commit_height(r.height);
        EXPECT_EQ(d.size_problem(), r.problem) << r.width << " " << r.height << " " << r.resolution;
    }
    // A resolution of 0 with a physical unit leaves the boxes as they were instead of dividing
    // by it.
    kiv::export_view d;
    d.commit_resolution("0");
    d.choose_display_unit(kiv::export_view::unit_cm);
    EXPECT_EQ(d.width_text, "1280");
}

// The key is the prefix and the lowest free number from 1, padded to six digits. Each prefix
// counts by itself: with EXPORT-000001 and EXPORT-000002 taken the next is 3, while CFCARD-DCIM-
// still begins at 1.
TEST(AlbumKey, keys_are_unused_and_fixed_width) {
    kiv::catalog c;
    EXPECT_EQ(kiv::unique_album_key(c, "EXPORT-"), "EXPORT-000001");
    for (const char* taken : {"EXPORT-000001", "EXPORT-000002"}) {
        kiv::stack_desc* s = c.new_stack("a");
        s->kind = kiv::kind_album;
        // An album carries its key in path, which is where the search for a free number has to
        // find it.
        s->path = taken;
        c.add_stack(s);
    }
    EXPECT_EQ(kiv::unique_album_key(c, "EXPORT-"), "EXPORT-000003");
    EXPECT_EQ(kiv::unique_album_key(c, "CFCARD-DCIM-"), "CFCARD-DCIM-000001");
}

// Keeps a catalog with one stack, "Trip", over a temporary photo folder. The tests fill the stack
// with add_photos, make exports from it as the current stack, and then look at the catalog and at
// the files written.
class ExportDialog : public ingest_test::dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        stack = cat.new_stack("Trip");
        cat.add_stack(stack);
    }
    void TearDown() override {
        // A worker may still be busy when a test stops early at a failed assertion. It is waited
        // for before the base class takes its part down and before the catalog and the folder are
        // destroyed with the fixture.
        wait_for_workers();
        dialog_test::TearDown();
    }
    // Photos of the given sizes (0 x 0: a damaged file), all selected.
    void add_photos(const std::vector<std::pair<int, int>>& sizes) {
        kiv::open_option_list files;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string p = dir.path("IMG_" + std::to_string(i) + ".jpg");
            // A failed write ends only this helper, not the test that called it. The damaged file
            // is plain text under a .jpg name: it exists and can be added to the stack, but cannot
            // be decoded.
            if (sizes[i].first > 0)
                ASSERT_TRUE(write_photo(p, sizes[i].first, sizes[i].second));
            else
                dir.file("IMG_" + std::to_string(i) + ".jpg", "not a photo");
            files.push_back(stack_test::file_option(p));
        }
        stack->add_photos(files, true);
        // An export takes only selected photos, so a test that wants fewer clears the flag
        // afterwards.
        for (kiv::stack_item_desc* e : stack->photos) e->selected = true;
        cat.set_current_stack(stack);
    }

    photo_folder dir;
    kiv::catalog cat;
    // Points to the stack made in SetUp. The test that removes the stack from the catalog sets
    // this to null and does not use it again.
    kiv::stack_desc* stack = nullptr;
};

TEST_F(ExportDialog, the_dialog_starts_with_its_initial_settings_and_tiff_hides_the_quality) {
    kiv::export_view d;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    EXPECT_FALSE(d.visible.value);
    EXPECT_EQ(d.frame.width, 460);
    EXPECT_EQ(d.title.name.value, "Export photos");
    EXPECT_EQ(d.format_popup.current_item, "Jpeg 8bits");
    EXPECT_EQ(d.preset_popup.current_item, "1280 x 1024");
    EXPECT_EQ(d.unit_popup.current_item, "pixels");
    EXPECT_EQ(d.quality_value.name.value, "9");
    EXPECT_EQ(d.size_text.name.value, "Resulting Size (1280 x 1024) pixels");
    EXPECT_TRUE(d.quality_value.visible.value);
    // The slider on screen sets the quality; its label shows the whole number.
    ASSERT_TRUE(d.quality_slider.visible.value);
    EXPECT_EQ(d.quality_slider.value.value, 9.0f);
    d.quality_slider.value.set(3.5f);
    // The value is set first and the signal fired by hand after it, so the handler finds 3.5. The
    // dialog keeps the fraction; only the label drops it and shows 3.
    d.quality_slider.value_changed.fire();
    EXPECT_EQ(d.quality, 3.5f);
    EXPECT_EQ(d.quality_value.name.value, "3");
    d.choose_format(1);
    EXPECT_FALSE(d.quality_value.visible.value);
    EXPECT_FALSE(d.quality_label.visible.value);
    EXPECT_FALSE(d.quality_slider.visible.value);
    d.choose_preset(11);
    EXPECT_EQ(d.width_box.text(), "1080");
    EXPECT_EQ(d.preset_popup.current_item, "4 x 6 inchs");
    // The dialog is a local, while the root layer it was created on belongs to the fixture and
    // outlives it, so it is taken down before it goes out of scope.
    d.teardown();
}

TEST_F(ExportDialog, an_export_writes_the_selection_and_adds_an_album_of_its_own) {
    // Three cases in one stack: a good photo, one that is taken out of the selection below, and a
    // damaged file. Two are therefore asked for and one can be written, which is the "1 of 2" of
    // the message.
    add_photos({{400, 200}, {100, 300}, {0, 0}});
    stack->photos[1]->selected = false;
    kiv::stack_desc* other = cat.new_stack("old export");
    other->kind = kiv::kind_album;
    // Takes the first export key, so the new album has to come out as EXPORT-000002.
    other->path = "EXPORT-000001";
    cat.add_stack(other);
    cat.set_current_stack(stack);
    kiv::export_view d;
    d.owner = &cat;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    d.choose_preset(3);  // 640 x 480
    d.set_quality(1.0f);
    // The folder and the answer to the closing message are both scripted before on_export, as the
    // chooser is asked for within that call and the message comes with the finish.
    folders.answer(dir.folder("out"));
    std::string message;
    answer_next_message(message);
    ASSERT_TRUE(d.on_export());
    // While the export runs its stack is marked busy and is no longer the current one.
    EXPECT_EQ(cat.current_stack, nullptr);
    EXPECT_TRUE(stack->busy.value);
    // The closing message, the new album and the cleared busy flag come with the finish, so they
    // can be checked only once exporting() has turned false.
    deliver_until([&] { return !d.exporting(); });
    EXPECT_FALSE(stack->busy.value);
    // One of the two selected photos could not be read: the message says how many went.
    EXPECT_EQ(message, "1 of 2 photos were exported; the others could not be read or written.");
    ASSERT_EQ(folders.requests.size(), 1u);
    EXPECT_EQ(folders.requests[0].kind, kiv::file_dialog_request::folder);
    // The chooser starts in the user's Pictures folder when there is one.
    std::string pictures;
    if (!kiv::get_special_folder(pictures, kiv::special_pictures) || !kiv::folder_exists(pictures))
        pictures.clear();
    // The expected folder is empty when the lookup fails or the folder does not exist, so the
    // check also holds on a machine without one.
    EXPECT_EQ(folders.requests[0].initial_folder, pictures);
    ASSERT_NE(d.last_album, nullptr);
    // The album goes to the front of the list but does not become the current stack.
    EXPECT_EQ(cat.stacks.front(), d.last_album);
    EXPECT_EQ(cat.current_stack, nullptr);
    EXPECT_EQ(d.last_album->name, "out/");
    EXPECT_EQ(d.last_album->kind, kiv::kind_album);
    EXPECT_EQ(d.last_album->path, "EXPORT-000002");
    EXPECT_FALSE(d.last_album->date.empty());
    // The damaged photo gets no entry; the album lists only what was written.
    ASSERT_EQ(d.last_album->photos.size(), 1u);
    const std::string out = dir.path("out/IMG_0.jpg");
    EXPECT_EQ(d.last_album->photos[0]->local_path(), out);
    pix::image_info info;
    ASSERT_TRUE(pix::read_image_info(out, info));
    // The photo is fitted into 640 x 480 and enlarged for it: the factor is the smaller of 640 /
    // 400 = 1.6 and 480 / 200 = 2.4, so 400 x 200 becomes 640 x 320.
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 320);
    EXPECT_EQ(exiftool_value(out, "XResolution"), "180");

    // The lowest slider step writes libjpeg's tables for quality 10, the highest those for 100.
    const std::string ten = dir.path("ten.jpg"), hundred = dir.path("hundred.jpg");
    // Eight pixels square are enough for a reference, as these tables follow from the quality and
    // not from the picture or its size.
    ASSERT_TRUE(write_photo(ten, 8, 8, 10.0f));
    ASSERT_TRUE(write_photo(hundred, 8, 8, 100.0f));
    EXPECT_EQ(quantisation_tables(out), quantisation_tables(ten));
    d.set_quality(11.0f);
    // With the box unchecked the finish shows no message, so none is scripted for this second
    // export.
    d.show_alert_box.checked.set(false);
    // The first export left no current stack, so it has to be chosen again.
    cat.set_current_stack(stack);
    folders.answer(dir.folder("out100"));
    ASSERT_TRUE(d.on_export());
    deliver_until([&] { return !d.exporting(); });
    EXPECT_EQ(quantisation_tables(dir.path("out100/IMG_0.jpg")), quantisation_tables(hundred));
    // Guards the two comparisons above: were no tables found at all, each would be an empty string
    // and those checks would pass without proving anything.
    EXPECT_NE(quantisation_tables(ten), quantisation_tables(hundred));
    EXPECT_EQ(d.last_album->path, "EXPORT-000003");
    d.teardown();
}

TEST_F(ExportDialog, refusals_start_nothing) {
    add_photos({{40, 20}});
    kiv::export_view d;
    d.owner = &cat;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    // A size TAMOR cannot make is refused with the reason, before the folder chooser; 4999 goes
    // on to it.
    std::string message;
    for (const char* width : {"5000", "12804000"}) {
        answer_next_message(message);
        d.commit_width(width);
        EXPECT_FALSE(d.on_export());
        EXPECT_EQ(message, "A width of " + std::string(width) +
                               " pixels is more than TAMOR can export: please enter a width below 5000 pixels.");
        EXPECT_EQ(d.last_message, message);
        // The size is checked first, so a refused one never gets as far as asking for a folder.
        EXPECT_TRUE(folders.requests.empty());
    }
    d.commit_width("4999");
    // No folder is scripted here, which counts as a cancel. The one request recorded shows that
    // 4999 passed the size check.
    EXPECT_FALSE(d.on_export());  // the chooser is cancelled
    EXPECT_EQ(folders.requests.size(), 1u);

    answer_next_message(message);
    d.commit_width("0");
    EXPECT_FALSE(d.on_export());
    EXPECT_EQ(message, "Please enter a width of at least one pixel.");
    EXPECT_EQ(folders.requests.size(), 1u);

    // No selected photo: the application's message, no album.
    d.commit_width("100");
    stack->photos[0]->selected = false;
    // A folder is scripted so that the refusal must come from the empty selection and not from a
    // cancelled chooser.
    folders.answer(dir.folder("none"));
    answer_next_message(message);
    const size_t stacks = cat.stacks.size();
    EXPECT_FALSE(d.on_export());
    EXPECT_EQ(message, "Please select one or more photos before you continue!");
    EXPECT_EQ(cat.stacks.size(), stacks);
    EXPECT_FALSE(d.exporting());
    d.teardown();
}

TEST_F(ExportDialog, a_cancel_adds_no_album_and_a_removed_stack_is_left_alone) {
    add_photos({{40, 20}, {40, 20}, {40, 20}});
    kiv::export_view d;
    d.owner = &cat;
    d.create_dialog(v.root_layer(), TAMOR_SKIN_DIR);
    gate reached, release;
    // Runs on the worker and holds it after the first of the three photos, so the test can act at
    // a point where the export is known to be under way.
    d.after_each_photo = [&](int i) {
        if (i != 0) return;
        reached.open();
        release.wait();
    };
    const size_t stacks = cat.stacks.size();
    folders.answer(dir.folder("c"));
    ASSERT_TRUE(d.on_export());
    ASSERT_TRUE(reached.wait());
    // The cancel is given while the worker is held and before it is released, so it is in place
    // before the second photo.
    d.running_request()->cancel();
    release.open();
    deliver_until([&] { return !d.exporting(); });
    // The first photo was already through when the cancel came, yet no album is made for it.
    EXPECT_EQ(cat.stacks.size(), stacks);
    EXPECT_EQ(d.last_album, nullptr);
    EXPECT_FALSE(stack->busy.value);

    // The exported stack leaves the catalog while its export runs.
    cat.set_current_stack(stack);
    d.show_alert_box.checked.set(false);
    folders.answer(dir.folder("r"));
    ASSERT_TRUE(d.on_export());
    ASSERT_TRUE(reached.wait());
    // The finish must cope with a source stack that is gone: it may not reach for it to clear the
    // busy flag.
    cat.remove_stack(stack);
    stack = nullptr;
    release.open();
    deliver_until([&] { return !d.exporting(); });
    ASSERT_NE(d.last_album, nullptr);
    // All three photos arrive, so the running export does not depend on the stack still being in
    // the catalog.
    EXPECT_EQ(d.last_album->photos.size(), 3u);
    d.teardown();
}

}  // namespace
