/*
 * Runs the functions that find, copy, move and delete a photo together with its sidecar files,
 * against real files in a temporary tree. The tests write small files, call an operation and then
 * look at what the tree holds; short distinct contents show which file ended up where. One order
 * runs through copy, move and delete: the photo goes first, and its companions follow only if that
 * step succeeded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "framework/file_system.h"
#include "framework/path.h"
#include "fs_fixture.h"

namespace {

using fs_test::notice_recorder;
using fs_test::temp_tree;
using strings = std::vector<std::string>;

const kiv::string_list companions{".xmp", ".THM"};

TEST(Companions, FoundInEitherLetterCase) {
    temp_tree t;
    std::string photo = t.write("IMG_1.CR2");
    t.write("IMG_1.XMP");
    t.write("IMG_1.thm");
    t.write("IMG_1.jpg");
    // The leading dot gives this file another stem, so it must stay out of the result although its
    // name contains the photo's.
    t.write(".IMG_1.xmp");
    // The list says ".xmp" and ".THM" while the disk has ".XMP" and ".thm", so an exact comparison
    // would find neither.
    EXPECT_EQ(kiv::companion_paths(photo, companions),
              (strings{t.path("IMG_1.XMP"), t.path("IMG_1.thm")}));
    // A file is never its own companion.
    std::string sidecar = t.write("s.xmp");
    EXPECT_TRUE(kiv::companion_paths(sidecar, companions).empty());
}

TEST(Companions, CopyTakesWhatExistsAndSkipsTheRest) {
    temp_tree t;
    std::string photo = t.write("card/IMG_1.CR2", "raw");
    t.write("card/IMG_1.xmp", "xmp");
    std::string ro = t.write("card/IMG_1.THM", "thm");
    ::chmod(ro.c_str(), 0444);
    // The target folder must exist: the copy fails and says so.
    EXPECT_FALSE(kiv::copy_file_with_companions(t.path("dst/2026/IMG_1.CR2"), companions, photo));
    EXPECT_NE(kiv::last_file_error().find("IMG_1.CR2"), std::string::npos);
    t.folder("dst/2026");
    EXPECT_TRUE(kiv::copy_file_with_companions(t.path("dst/2026/IMG_1.CR2"), companions, photo));
    EXPECT_EQ(t.read("dst/2026/IMG_1.CR2"), "raw");
    EXPECT_EQ(t.read("dst/2026/IMG_1.xmp"), "xmp");
    EXPECT_EQ(t.read("dst/2026/IMG_1.THM"), "thm");
    // The source sidecar is still there: this is a copy, not a move.
    EXPECT_EQ(t.read("card/IMG_1.xmp"), "xmp");

    // The missing ".THM" of another photo is skipped and the copy still succeeds.
    std::string second = t.write("card/IMG_2.CR2", "raw2");
    t.write("card/IMG_2.XMP", "xmp2");
    // Companions take the target's stem but keep the spelling of their own extension: "IMG_2.XMP"
    // becomes "B.XMP", not "B.xmp".
    EXPECT_TRUE(kiv::copy_file_with_companions(t.path("dst/2026/B.CR2"), companions, second));
    EXPECT_EQ(t.read("dst/2026/B.XMP"), "xmp2");
    EXPECT_FALSE(t.exists("dst/2026/B.THM"));
    EXPECT_FALSE(t.exists("dst/2026/B.thm"));
}

TEST(Companions, AnExistingTargetStopsTheCopyBeforeItsCompanions) {
    temp_tree t;
    std::string photo = t.write("a/P.jpg", "new");
    t.write("a/P.xmp", "new xmp");
    t.write("b/P.jpg", "other photo");
    EXPECT_FALSE(kiv::copy_file_with_companions(t.path("b/P.jpg"), companions, photo));
    EXPECT_EQ(t.read("b/P.jpg"), "other photo");
    EXPECT_FALSE(t.exists("b/P.xmp"));  // no sidecar beside a photo it does not describe

    t.write("b/P.xmp", "old xmp");
    // The last argument permits replacing, and it covers the sidecar as well: "old xmp" gives way
    // along with the photo.
    EXPECT_TRUE(kiv::copy_file_with_companions(t.path("b/P.jpg"), companions, photo, true));
    EXPECT_EQ(t.read("b/P.jpg"), "new");
    EXPECT_EQ(t.read("b/P.xmp"), "new xmp");
}

TEST(Companions, MoveTakesCompanionsAlongAndAnnounces) {
    temp_tree t;
    // The space and parentheses would be split or interpreted if the name ever reached a shell or
    // a pattern unescaped.
    std::string photo = t.write("in/IMG 1 (copy).jpg", "p");
    t.write("in/IMG 1 (copy).xmp", "x");
    t.write("in/IMG 1 (copy).THM", "t");
    t.folder("out");
    notice_recorder notices;
    EXPECT_TRUE(kiv::move_file_with_companions(photo, companions, t.path("out")));
    for (const char* name : {"IMG 1 (copy).jpg", "IMG 1 (copy).xmp", "IMG 1 (copy).THM"}) {
        EXPECT_TRUE(t.exists(std::string("out/") + name)) << name;
        EXPECT_FALSE(t.exists(std::string("in/") + name)) << name;
    }
    // Three files moved, with a notice for the source folder and one for the target folder each,
    // make 6. The first two entries pin the order: source before target.
    EXPECT_EQ(notices.folders.size(), 6u);
    EXPECT_EQ(notices.folders[0], t.path("in"));
    EXPECT_EQ(notices.folders[1], t.path("out"));

    // A refused main move leaves the companions with their photo.
    std::string other = t.write("in2/IMG 1 (copy).jpg", "p2");
    t.write("in2/IMG 1 (copy).xmp", "x2");
    // "out" still holds the photo of the same name from the first move, which is why this one is
    // refused.
    EXPECT_FALSE(kiv::move_file_with_companions(other, companions, t.path("out")));
    EXPECT_EQ(t.read("in2/IMG 1 (copy).xmp"), "x2");
    EXPECT_EQ(t.read("out/IMG 1 (copy).xmp"), "x");
}

TEST(Companions, DeleteKeepsCompanionsOfAFileThatStays) {
    temp_tree t;
    std::string photo = t.write("d/P.jpg");
    t.write("d/P.XMP");
    t.write("d/Q.xmp");
    EXPECT_TRUE(kiv::delete_file_with_companions(photo, companions));
    EXPECT_FALSE(t.exists("d/P.jpg"));
    EXPECT_FALSE(t.exists("d/P.XMP"));
    EXPECT_TRUE(t.exists("d/Q.xmp"));

    // "P2.jpg" is a folder here: it can't be deleted as a file, so its sidecar stays.
    t.folder("d/P2.jpg");
    t.write("d/P2.xmp", "metadata");
    EXPECT_FALSE(kiv::delete_file_with_companions(t.path("d/P2.jpg"), companions));
    EXPECT_EQ(t.read("d/P2.xmp"), "metadata");
}

}  // namespace
