// The memory card's side of a download: the four filters over a fake card folder, and eject
// outcomes from the fake mount source arriving later on the main loop, each with its line and box.
#include "ingest/card_ingest.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "catalog/transfered_file.h"
#include "framework/file_system.h"
#include "tests/catalog/stack_fixture.h"

namespace {

using stack_test::photo_folder;

// Each pass blocks until some source on the default main context is ready, so waiting does not
// burn the processor. The cap counts passes, not time, and the loop also ends when the cap is
// reached, so the caller has to check its condition again afterwards.
void run_until(const std::function<bool()>& done) {
    for (int spins = 0; !done() && spins < 100000; ++spins) g_main_context_iteration(nullptr, TRUE);
}

// A card holding DCIM/100CANON: two JPEGs with their ".THM", a raw photo with its sidecar, one
// JPEG the camera protected.
struct card : photo_folder {
    card() {
        ::mkdir((root + "/DCIM").c_str(), 0755);
        dcim = root + "/DCIM/100CANON";
        ::mkdir(dcim.c_str(), 0755);
        // Each file holds only its own name as text, so none of them decodes as a picture.
        // IMG_0004.JPG then loses its write permission, which is what the locked filter goes by.
        for (const char* f : {"IMG_0001.JPG", "IMG_0001.THM", "IMG_0002.JPG", "IMG_0002.THM", "IMG_0003.CR2",
                              "IMG_0003.xmp", "IMG_0004.JPG"})
            write_text(dcim + "/" + f, f);
        ::chmod((dcim + "/IMG_0004.JPG").c_str(), 0444);
    }
    std::string file(const char* name) const { return dcim + "/" + name; }
    std::string dcim;
};

TEST(CardIngest, filters_pick_the_card_photos) {
    card c;
    kiv::db_transfered_file record;
    photo_folder data;
    ASSERT_TRUE(record.open_at(data.root + "/transfered.db"));
    kiv::time_value created, modified, accessed;
    std::int64_t size = 0;
    ASSERT_TRUE(kiv::get_file_info(c.file("IMG_0001.JPG"), created, modified, accessed, size));
    // Recorded with the creation time just read from the file, so path and time both match and the
    // untransfered filter must leave this photo out.
    ASSERT_TRUE(record.add(c.file("IMG_0001.JPG"), created));
    // Same path, another creation time: a card formatted and refilled downloads it again.
    ASSERT_TRUE(kiv::get_file_info(c.file("IMG_0002.JPG"), created, modified, accessed, size));
    ASSERT_TRUE(record.add(c.file("IMG_0002.JPG"), created - 60));

    // Listed in sorted order because the results are sorted before they are compared. The ".THM"
    // and ".xmp" companions do not appear, since no filter may return them as photos.
    const std::string all[] = {c.file("IMG_0001.JPG"), c.file("IMG_0002.JPG"), c.file("IMG_0003.CR2"),
                               c.file("IMG_0004.JPG")};
    // With the record, the untransfered row loses all[0] but keeps all[1], whose recorded time is
    // 60 off. With a null record nothing counts as transfered, so all four remain. The unknown
    // filter 42 falls back to "All Files" for both the list and the caption.
    const struct {
        int filter;
        bool with_record;
        std::vector<std::string> expected;
        const char* caption;
    } rows[] = {
        {kiv::card_all_files, true, {all[0], all[1], all[2], all[3]}, "All Files"},
        {kiv::card_untransfered_files, true, {all[1], all[2], all[3]}, "Untransfered Files"},
        {kiv::card_untransfered_files, false, {all[0], all[1], all[2], all[3]}, "Untransfered Files"},
        {kiv::card_locked_files, true, {all[3]}, "Locked Files"},
        {kiv::card_unlocked_files, true, {all[0], all[1], all[2]}, "Unlocked Files"},
        {42, true, {all[0], all[1], all[2], all[3]}, "All Files"},
    };
    for (const auto& r : rows) {
        kiv::string_list got = kiv::collect_card_files(c.root + "/DCIM", r.filter, r.with_record ? &record : nullptr);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, r.expected) << r.filter << " " << r.with_record;
        EXPECT_EQ(kiv::card_filter_caption(r.filter), r.caption);
    }
    // A folder that does not exist and an empty path both give an empty list, and a file that
    // cannot be found does not count as locked.
    EXPECT_TRUE(kiv::collect_card_files(c.root + "/NOPE", kiv::card_all_files, nullptr).empty());
    EXPECT_TRUE(kiv::collect_card_files("", kiv::card_all_files, nullptr).empty());
    EXPECT_FALSE(kiv::is_locked_file(c.root + "/missing.JPG"));
}

TEST(CardIngest, eject_outcomes_arrive_later_with_their_line_and_box) {
    // The two safe outcomes print a line and their box allows removal; the other two print nothing
    // and their box warns. A reason follows a colon, while an empty one lets the sentence end at
    // "ejected".
    const struct {
        kiv::eject_outcome outcome;
        std::string why;
        std::string line;
        bool safe;
        std::string text_holds;
    } rows[] = {
        {kiv::eject_outcome::ejected, "", "Media in Drive EOS_DIGITAL has been ejected safely.\n", true,
         "It's safe now to remove the memory card"},
        {kiv::eject_outcome::unmounted, "", "Media in Drive EOS_DIGITAL can be safely removed.\n", true,
         "It's safe now to remove the memory card"},
        {kiv::eject_outcome::busy, "viewer (1234) keeps it open", "", false,
         "EOS_DIGITAL could not be ejected: viewer (1234) keeps it open. Do not remove it yet."},
        {kiv::eject_outcome::failed, "", "", false, "EOS_DIGITAL could not be ejected. Do not remove it yet."},
    };
    for (const auto& r : rows) {
        card c;
        kiv::fake_mount_source fake;
        kiv::set_mount_source(&fake);
        fake.add({c.root, "EOS_DIGITAL", true, true});
        fake.script_eject(r.outcome, r.why);
        bool told = false;
        kiv::eject_outcome outcome{};
        std::string why;
        // The capture spans the request and the callback, so the line is caught whichever of the
        // two steps prints it.
        testing::internal::CaptureStdout();
        kiv::eject_card(c.root, [&](kiv::eject_outcome o, const std::string& w) {
            told = true;
            outcome = o;
            why = w;
        });
        EXPECT_FALSE(told) << "the interface never waits for the eject";
        run_until([&] { return told; });
        // The capture ends before the ASSERT, which could otherwise leave the test with standard
        // output still redirected.
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(told);
        EXPECT_EQ(outcome, r.outcome);
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(printed, r.line);
        const kiv::eject_box box = kiv::eject_box_for(outcome, why, "EOS_DIGITAL");
        EXPECT_EQ(box.safe, r.safe);
        EXPECT_NE(box.text.find(r.text_holds), std::string::npos) << box.text;
        kiv::mount_info left;
        // The lookup succeeds while the mount is still listed, hence the negation: busy and failed
        // must leave it in place.
        EXPECT_EQ(fake.find(c.root, left), !r.safe) << "only a safe outcome takes the mount away";
        kiv::set_mount_source(nullptr);
    }
}

// A root that is not mounted is answered inside the call itself, so the flag is checked without
// running the main loop, and no request may reach the mount source.
TEST(CardIngest, ejecting_a_card_no_longer_mounted_fails_at_once) {
    kiv::fake_mount_source fake;
    kiv::set_mount_source(&fake);
    bool told = false;
    kiv::eject_card("/media/gone", [&](kiv::eject_outcome o, const std::string& why) {
        told = true;
        EXPECT_EQ(o, kiv::eject_outcome::failed);
        EXPECT_FALSE(why.empty());
    });
    EXPECT_TRUE(told);
    EXPECT_TRUE(fake.eject_requests.empty());
    kiv::set_mount_source(nullptr);
}

}  // namespace
