/*
 * Checks the path helpers and the rectangle and point arithmetic, mostly with tables of inputs and
 * expected answers. Where a helper writes to an output argument, the test fills it with a marker
 * first, so that "left alone" and "set to empty" can be told apart. The tests that need real files
 * build their own temporary tree, which is removed when the test ends. Most loops add the row to
 * the failure message, since the assertion line is the same for each of them.
 */
#include "framework/path.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <regex>

#include "framework/file_system.h"
#include "framework/rect.h"
#include "fs_fixture.h"

namespace {

// An empty string can't serve as the marker because it is a real answer: the folder of `/x.jpg`
// and the stem of `/a/.hidden` are both empty.
const std::string untouched = "<untouched>";

// One row per path: what each splitter answers (untouched when the part is missing).
struct split_case {
    // For folder, name and extension, the marker also means that the function must return false.
    std::string path, folder, name, extension, stem;
};

TEST(Path, SplittersFindPartsFromTheRight) {
    // Some rows are easy to misread. `b.jpg` has no slash, so it yields neither folder nor name,
    // though its extension is found. `/photos.2024/IMG_1` has a dot only in its folder, so it has
    // no extension but does have a stem, while `/a/noext`, with no dot at all, leaves the stem
    // alone. A backslash is an ordinary character in a name.
    const split_case cases[] = {
        {"/a/b.jpg", "/a", "b.jpg", ".jpg", "b"},
        {"/a/b/", "/a", "b", untouched, untouched},
        {"/a/b.tar.gz", "/a", "b.tar.gz", ".gz", "b.tar"},
        {"b.jpg", untouched, untouched, ".jpg", untouched},
        {"/photos.2024/IMG_1", "/photos.2024", "IMG_1", untouched, "IMG_1"},
        {"/a/.hidden", "/a", ".hidden", ".hidden", ""},
        {"/a/noext", "/a", "noext", untouched, untouched},
        {"/x.jpg", "", "x.jpg", ".jpg", "x"},
        {"/a/b\\c.d", "/a", "b\\c.d", ".d", "b\\c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string folder = untouched, name = untouched, ext = untouched, stem = untouched;
        std::string name_only = untouched;
        // One return value covers both outputs: folder and name are either both set or both left
        // alone.
        EXPECT_EQ(kiv::split_path(c.path, folder, name), c.folder != untouched);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(kiv::file_name_of(c.path, name_only), c.name != untouched);
        EXPECT_EQ(name_only, c.name);
        EXPECT_EQ(kiv::path_extension(c.path, ext), c.extension != untouched);
        EXPECT_EQ(ext, c.extension);
        // No return value is checked here, so a missing stem shows only through the marker.
        kiv::path_stem(c.path, stem);
        EXPECT_EQ(stem, c.stem);
    }
}

TEST(Path, ReplaceExtensionKeepsFoldersAndDotRules) {
    struct row {
        std::string extension, path, expected;
    };
    // The old extension is cut after its dot and that dot is kept, so `.xmp` and `xmp` give the
    // same result on `photo.JPG`, and an empty extension leaves `b.`. With no dot in the name the
    // text is simply appended, so there the caller's own dot decides between `photo.xmp` and
    // `photoxmp`.
    const row rows[] = {
        {".xmp", "/a/photo.JPG", "/a/photo.xmp"},
        {"xmp", "/a/photo.JPG", "/a/photo.xmp"},
        {"xmp", "/a/photo", "/a/photoxmp"},
        {".xmp", "/a/photo", "/a/photo.xmp"},
        {".THM", "/a/IMG_1.CR2", "/a/IMG_1.THM"},
        // A dot in a folder name is not an extension: the sidecar stays beside the photo.
        {".xmp", "/a.b/IMG_1", "/a.b/IMG_1.xmp"},
        {".xmp", "/a/b.tar.gz", "/a/b.tar.xmp"},
        {"", "/a/b.jpg", "/a/b."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.extension + " " + r.path);
        EXPECT_EQ(kiv::replace_extension(r.extension, r.path), r.expected);
    }
}

TEST(Path, JoinAndPathInFolder) {
    EXPECT_EQ(kiv::join_path("/a", "b.jpg"), "/a/b.jpg");
    EXPECT_EQ(kiv::join_path("/a/", "b.jpg"), "/a/b.jpg");
    EXPECT_EQ(kiv::join_path("/", "b.jpg"), "/b.jpg");
    // An empty extension means "keep the old one" here, unlike in replace_extension, where it
    // strips the old one down to its dot.
    EXPECT_EQ(kiv::path_in_folder("/t", "/s/IMG_1.CR2", ""), "/t/IMG_1.CR2");
    EXPECT_EQ(kiv::path_in_folder("/t/", "/s/IMG_1.CR2", ".xmp"), "/t/IMG_1.xmp");
}

TEST(Path, MatchesExtensionsIsACaseBlindSubstringTest) {
    struct row {
        std::string path, list;
        bool expected;
    };
    // The path's extension is looked up inside the whole list text, so a part of an entry matches
    // too: `.jp` is found in `.JPG`, and so is the bare dot of `x.`. A path without an extension
    // doesn't match, even if its folder name has one.
    const row rows[] = {
        {"x.jpg", ".JPG;.PNG", true},     {"/a/x.JPG", ".jpg;.png", true},
        {"x.jp", ".JPG;.PNG", true},      {"x", ".JPG;.PNG", false},
        {"x.tif", ".JPG;.PNG", false},    {"/a.jpg/x", ".JPG", false},
        {"x.png", ".JPG;.PNG", true},     {"x.", ".JPG", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path + " in " + r.list);
        EXPECT_EQ(kiv::path_matches_extensions(r.path, r.list), r.expected);
    }
}

TEST(Path, NormalizeAndPrefixes) {
    EXPECT_EQ(kiv::normalize_path("/a/b/"), "/a/b");
    EXPECT_EQ(kiv::normalize_path("/a/b"), "/a/b");
    // The root is the one slash that must stay; stripping it would leave an empty path.
    EXPECT_EQ(kiv::normalize_path("/"), "/");
    EXPECT_EQ(kiv::normalize_path(""), "");
    // Prefixes run from the shortest to the full path, the order in which missing folders would
    // have to be made. A leading slash gives no entry of its own and a trailing one adds no
    // duplicate.
    EXPECT_EQ(kiv::path_prefixes("/a/b/c"), (kiv::string_list{"/a", "/a/b", "/a/b/c"}));
    EXPECT_EQ(kiv::path_prefixes("/a/b/"), (kiv::string_list{"/a", "/a/b"}));
    EXPECT_EQ(kiv::path_prefixes("a/b"), (kiv::string_list{"a", "a/b"}));
}

TEST(Path, TimestampTextHasNoLeadingZeros) {
    // The clock is read on both sides of the call because the second may change in between; the
    // text may match either reading.
    std::time_t before = std::time(nullptr);
    std::string text = kiv::timestamp_text();
    std::time_t after = std::time(nullptr);
    auto expected = [](std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        return std::to_string(tm.tm_mday) + "-" + std::to_string(tm.tm_mon + 1) + "-" +
               std::to_string(tm.tm_year + 1900) + "_" + std::to_string(tm.tm_hour) + "-" +
               std::to_string(tm.tm_min) + "-" + std::to_string(tm.tm_sec);
    };
    EXPECT_TRUE(text == expected(before) || text == expected(after)) << text;
    // Checks the form apart from the clock: 5 March 2024 at 09:07:00 must read `5-3-2024_9-7-0`. A
    // single 0 is allowed for hour, minute and second, but not for day or month.
    EXPECT_TRUE(std::regex_match(text, std::regex("[1-9]\\d?-[1-9]\\d?-\\d{4}_(0|[1-9]\\d?)-(0|[1-9]\\d?)-(0|[1-9]\\d?)")))
        << text;
}

TEST(Path, FolderNameAndSplitFilesLookAtTheDisk) {
    fs_test::temp_tree t;
    std::string photo = t.write("trip/IMG_1.jpg");
    std::string name = untouched;
    // A file answers with the name of the folder it is in, while an existing folder answers with
    // its own name. A path that doesn't exist but ends in a slash is treated as a folder.
    ASSERT_TRUE(kiv::folder_name_of(photo, name));
    EXPECT_EQ(name, "trip");
    ASSERT_TRUE(kiv::folder_name_of(t.path("trip"), name));
    EXPECT_EQ(name, "trip");
    ASSERT_TRUE(kiv::folder_name_of(t.path("missing/dir/"), name));
    EXPECT_EQ(name, "dir");
    // The marker is put back because the next call must succeed and still write an empty name.
    name = untouched;
    ASSERT_TRUE(kiv::folder_name_of("nofolder", name));
    EXPECT_EQ(name, "");

    kiv::string_list files, others;
    // False because not everything given is a file. The missing path lands in `others` beside the
    // folder, so that list doesn't prove that its entries exist.
    EXPECT_FALSE(kiv::split_files_and_folders({photo, t.path("trip"), t.path("gone.jpg")}, files,
                                              others));
    EXPECT_EQ(files, (kiv::string_list{photo}));
    EXPECT_EQ(others, (kiv::string_list{t.path("trip"), t.path("gone.jpg")}));
    files.clear();
    others.clear();
    EXPECT_TRUE(kiv::split_files_and_folders({photo}, files, others));
}

TEST(Path, CreateFolderPathMakesEveryMissingLevel) {
    fs_test::temp_tree t;
    EXPECT_TRUE(kiv::create_folder_path(t.path("a/b/c/")));
    EXPECT_TRUE(kiv::folder_exists(t.path("a/b/c")));
    EXPECT_TRUE(kiv::create_folder_path(t.path("a/b/c")));  // already there
    // A file in the way: the folder can't be made, and the answer says so.
    t.write("blocker");
    EXPECT_FALSE(kiv::create_folder_path(t.path("blocker/sub")));
    // A file at the very path asked for is a failure, whereas a folder already there counts as
    // success.
    EXPECT_FALSE(kiv::create_folder_path(t.path("blocker")));
}

// ---- Rectangles ---------------------------------------------------------------------------

TEST(Rect, OverlapUsesInclusiveEdges) {
    struct row {
        kiv::rect a, b;
        bool disjoint;
        kiv::rect intersection;  // when not disjoint
        kiv::rect united;
    };
    // Values are x, y, width, height, and the last column covered is x + width - 1. A width of 10
    // from 0 covers columns 0 to 9 and misses a rectangle starting at 10; a width of 11 covers
    // column 10 and shares one column with it. The union is the box around both, even when they
    // lie apart: 10 by 10 at 0 with 1 by 1 at 20 gives 21 by 21.
    const row rows[] = {
        // Sharing only the edge column: a.x + a.width == b.x.
        {{0, 0, 10, 10}, {10, 0, 5, 5}, true, {}, {0, 0, 15, 10}},
        // Reaching one column into it.
        {{0, 0, 11, 10}, {10, 0, 5, 5}, false, {10, 0, 1, 5}, {0, 0, 15, 10}},
        {{0, 0, 10, 10}, {0, 10, 10, 10}, true, {}, {0, 0, 10, 20}},
        {{0, 0, 10, 10}, {2, 3, 4, 5}, false, {2, 3, 4, 5}, {0, 0, 10, 10}},
        {{-5, -5, 10, 10}, {0, 0, 10, 10}, false, {0, 0, 5, 5}, {-5, -5, 15, 15}},
        {{0, 0, 10, 10}, {20, 20, 1, 1}, true, {}, {0, 0, 21, 21}},
        // Near the int32 limits the edges must not overflow.
        {{INT32_MAX - 10, 0, 10, 10}, {INT32_MAX - 5, 5, 5, 5}, false, {INT32_MAX - 5, 5, 5, 5},
         {INT32_MAX - 10, 0, 10, 10}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.a.x << "," << r.a.y << " " << r.a.width << "x"
                                          << r.a.height << " vs " << r.b.x << "," << r.b.y << " "
                                          << r.b.width << "x" << r.b.height);
        EXPECT_EQ(kiv::rect::disjoint(r.a, r.b), r.disjoint);
        // Swapping the arguments must not change the answer.
        EXPECT_EQ(kiv::rect::disjoint(r.b, r.a), r.disjoint);
        // Filled with sevens to show that intersect leaves its output alone when the rectangles
        // don't meet.
        kiv::rect out{7, 7, 7, 7};
        EXPECT_EQ(kiv::rect::intersect(out, r.a, r.b), !r.disjoint);
        EXPECT_TRUE(out.equal(r.disjoint ? kiv::rect{7, 7, 7, 7} : r.intersection));
        kiv::rect u;
        kiv::rect::unite(r.a, r.b, u);
        EXPECT_TRUE(u.equal(r.united));
    }
}

TEST(Rect, AliasedOutputsAndEquality) {
    kiv::rect a{0, 0, 10, 10}, b{5, 5, 10, 10};
    kiv::rect::unite(a, b, a);
    EXPECT_TRUE(a.equal({0, 0, 15, 15}));
    kiv::rect c{0, 0, 10, 10};
    // The output is also an input, so the edges must be worked out before a field is written. If
    // `c.x` became 5 first, its right edge would be read as 5 + 10 = 15 instead of 10, and the
    // width would come out as 10, not 5.
    EXPECT_TRUE(kiv::rect::intersect(c, c, b));
    EXPECT_TRUE(c.equal({5, 5, 5, 5}));
    c.assign(c);
    EXPECT_TRUE(c.equal({5, 5, 5, 5}));
    c.assign(b);
    EXPECT_FALSE(c.not_equal(b));
    // One differing coordinate is enough to make two points unequal.
    EXPECT_TRUE((kiv::point{1, 2}).not_equal({1, 3}));
    EXPECT_FALSE((kiv::point{1, 2}).not_equal({1, 2}));
}

TEST(Rect, PointDistanceTruncates) {
    struct row {
        kiv::point a, b;
        int expected;
    };
    // The fraction is dropped, not rounded: (2, 3) lies about 3.6 away and gives 3. In the last
    // row the true distance, 4294967295, doesn't fit an int, so the answer stops at INT32_MAX, and
    // the difference itself has to be taken in a wider type.
    const row rows[] = {
        {{0, 0}, {3, 4}, 5},
        {{0, 0}, {1, 1}, 1},
        {{-3, -4}, {0, 0}, 5},
        {{0, 0}, {2, 3}, 3},
        {{0, 0}, {0, 0}, 0},
        {{INT32_MIN, 0}, {INT32_MAX, 0}, INT32_MAX},
    };
    for (const auto& r : rows) EXPECT_EQ(kiv::point_distance(r.a, r.b), r.expected);
    EXPECT_EQ(kiv::abs_float(-2.5f), 2.5f);
}

}  // namespace
