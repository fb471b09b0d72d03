// The on-disk image cache: buckets, names, the copies written after a slow decode, and clearing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "framework/file_system.h"
#include "pix/image_cache.h"
#include "pix/jpeg.h"
#include "pix/picture.h"
#include "tests/pix/fixtures.h"

namespace {

TEST(image_cache, buckets_sit_32_pixels_above_each_size) {
    const std::pair<int, int> cases[] = {{0, 0},       {1, 128},     {128, 128},   {160, 128},    {161, 256},
                                         {200, 256},   {288, 256},   {289, 512},   {544, 512},    {545, 1024},
                                         {1056, 1024}, {1057, 2048}, {2080, 2048}, {2081, 0},     {3000, 0},
                                         {-5, 0}};
    for (auto [size, bucket] : cases) EXPECT_EQ(kiv::image_cache_bucket(size), bucket) << size;
}

TEST(image_cache, copy_paths_keep_the_layout_and_never_collide) {
    const std::string root = "/c/TAMOR.Cache";
    const std::string p = kiv::image_cache_file_path(root, 200, "/Pics/2012/a.cr2");
    EXPECT_EQ(p, root + "/256/_Pics_2012~" + kiv::short_hash("/Pics/2012") + "/a.cr2.jpg");
    EXPECT_EQ(kiv::image_cache_file_path(root, 3000, "/Pics/2012/a.cr2").substr(root.size()), "/full/_Pics_2012~" + kiv::short_hash("/Pics/2012") + "/a.cr2.jpg");

    // Folders whose readable names agree, and bare names, still get copies of their own.
    const std::vector<std::string> photos = {"/x/a_b/p.jpg", "/x/a/b/p.jpg", "/x/a:b/p.jpg", "/x/a@b/p.jpg",
                                             "h1/p/x.jpg",   "h2/p/x.jpg",   "p.jpg",        "q.jpg",
                                             "/x/a_b/p.jpg/"};
    std::set<std::string> seen;
    for (std::size_t i = 0; i + 1 < photos.size(); ++i)
        EXPECT_TRUE(seen.insert(kiv::image_cache_file_path(root, 128, photos[i])).second) << photos[i];
    // One trailing separator is dropped before the path is taken apart.
    EXPECT_EQ(kiv::image_cache_file_path(root, 128, photos.back()), kiv::image_cache_file_path(root, 128, "/x/a_b/p.jpg"));

    // A very deep folder keeps a name a file system accepts.
    const std::string deep = "/" + std::string(400, 'd') + "/p.jpg";
    const std::string copy = kiv::image_cache_file_path(root, 128, deep);
    EXPECT_LE(std::filesystem::path(copy).parent_path().filename().string().size(), 255u);
}

TEST(image_cache, root_follows_the_cache_home) {
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", "/somewhere/cache/", 1);
    EXPECT_EQ(kiv::image_cache_root(), "/somewhere/cache/TAMOR.Cache");
    ::setenv("XDG_CACHE_HOME", "relative", 1);  // ignored, as the base directory rules say
    EXPECT_EQ(kiv::image_cache_root(), std::string(std::getenv("HOME")) + "/.cache/TAMOR.Cache");
    if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
}

pix::bitmap solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    pix::bitmap out;
    out.allocate(w, pix::format_rgb8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = out.row(y) + 3 * x;
            p[0] = r, p[1] = g, p[2] = b;
        }
    return out;
}

std::pair<int, int> size_of(const std::string& path) {
    pix::image_info info;
    if (!pix::read_image_info(path, info)) return {-1, -1};
    return {info.width, info.height};
}

TEST(image_cache, copies_are_written_for_every_bucket_the_picture_exceeds) {
    fixtures::temp_dir dir;
    const std::string root = dir.file("TAMOR.Cache");
    const std::string photo = "/photos/2012/big.cr2";
    struct copy_case {
        const char* name;
        int width, height, orientation;
        std::vector<std::pair<int, std::pair<int, int>>> copies;  // bucket -> size
        std::vector<int> absent;
    } cases[] = {
        // Just above the largest bucket written; the pictures stay small, as scaling is what the
        // sanitized build spends its time on here.
        {"landscape", 1560, 1040, 1, {{512, {768, 512}}, {128, {192, 128}}, {256, {384, 256}}, {1024, {1536, 1024}}}, {2048}},
        // Decoded upright from an orientation-6 photo: stored turned back, so landscape.
        {"turned", 1040, 1560, 6, {{512, {768, 512}}, {1024, {1536, 1024}}}, {2048}},
        // Orientations 5 and 7 undo themselves.
        {"transposed", 1040, 1560, 5, {{512, {768, 512}}}, {}},
        // Exactly a bucket high: no copy for that bucket.
        {"exact", 800, 512, 1, {{128, {200, 128}}, {256, {400, 256}}}, {512}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        kiv::write_cache_copies(solid(c.width, c.height, 10, 200, 30), c.orientation, root, photo);
        for (const auto& [bucket, size] : c.copies) {
            const std::string copy = kiv::image_cache_file_path(root, bucket, photo);
            EXPECT_EQ(size_of(copy), size) << bucket;
        }
        for (int bucket : c.absent) EXPECT_FALSE(kiv::file_exists(kiv::image_cache_file_path(root, bucket, photo))) << bucket;
        // Only finished copies are in the folders.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file()) {
                EXPECT_NE(name[0], '.') << name;
            }
        }
    }
}

TEST(image_cache, orientation_is_undone_pixel_for_pixel) {
    // Decoded upright from a photo stored sideways (6): the copy holds it as stored.
    fixtures::temp_dir dir;
    const std::string root = dir.file("c");
    pix::bitmap upright = solid(400, 600, 0, 0, 0);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) upright.row(y)[3 * x] = 255;  // top half red
    kiv::write_cache_copies(upright, 6, root, "/p/x.jpg");
    pix::read_image_options o;
    o.requested_size = 0;
    ASSERT_TRUE(pix::read_jpeg(kiv::image_cache_file_path(root, 128, "/p/x.jpg"), o));
    ASSERT_EQ(o.bitmap.width, 192);
    ASSERT_EQ(o.bitmap.height, 128);
    // Undoing 6 turns the picture counter-clockwise: the red top half goes to the left.
    EXPECT_GT(o.bitmap.row(64)[3 * 20], 200);
    EXPECT_LT(o.bitmap.row(64)[3 * 170], 50);
}

TEST(image_cache, a_failed_write_never_replaces_the_copy_and_leaves_nothing_behind) {
    fixtures::temp_dir dir;
    const std::string target = dir.file("copy.jpg");
    fixtures::write_file(target, {'o', 'l', 'd'});
    std::string seen;
    EXPECT_FALSE(kiv::write_file_in_place(target, [&](const std::string& temporary) {
        seen = temporary;
        fixtures::write_file(temporary, {'h', 'a'});  // half a picture, then the disk filled up
        return false;
    }));
    EXPECT_EQ(fixtures::read_file(target), (fixtures::bytes{'o', 'l', 'd'}));
    EXPECT_NE(seen, target);
    EXPECT_EQ(seen.substr(seen.size() - 4), ".jpg") << "writers that go by extension still work";
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_TRUE(kiv::write_file_in_place(target, [](const std::string& temporary) {
        fixtures::write_file(temporary, {'n', 'e', 'w'});
        return true;
    }));
    EXPECT_EQ(fixtures::read_file(target), (fixtures::bytes{'n', 'e', 'w'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1);
}

TEST(image_cache, clearing_removes_the_whole_root) {
    fixtures::temp_dir dir;
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", dir.file("home").c_str(), 1);
    const std::string root = kiv::image_cache_root();
    kiv::write_cache_copies(solid(300, 200, 1, 2, 3), 1, root, "/p/x.jpg");
    fixtures::write_file(root + "/.left-over.tmp.jpg", {'x'});
    ASSERT_TRUE(kiv::file_exists(kiv::image_cache_file_path(root, 128, "/p/x.jpg")));
    EXPECT_TRUE(kiv::clear_image_cache());
    EXPECT_FALSE(std::filesystem::exists(root));
    // The next write makes the folders again.
    kiv::write_cache_copies(solid(300, 200, 1, 2, 3), 1, root, "/p/x.jpg");
    EXPECT_TRUE(kiv::file_exists(kiv::image_cache_file_path(root, 128, "/p/x.jpg")));
    if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CACHE_HOME");
}

// A copy records the identity of the file it was made from, which changes with any new content
// at the path: a new file renamed over it, one written into it, one written back to its old size
// and modification time. A path that is no regular file has none, and gets no copies.
TEST(image_cache, copies_record_the_file_they_were_made_from) {
    fixtures::temp_dir dir;
    const std::string photo = dir.file("photo.jpg");
    fixtures::write_file(photo, fixtures::bytes(100, 7));
    const struct timespec set_back[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), set_back, 0), 0);
    const std::string identity = kiv::source_identity(photo);
    ASSERT_FALSE(identity.empty());
    // Copies on disk record it in this form: another would make every one of them stale.
    struct stat made {};
    ASSERT_EQ(::stat(photo.c_str(), &made), 0);
    char text[160];
    std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%ld:%lld.%ld", (unsigned long long)made.st_dev,
                  (unsigned long long)made.st_ino, (long long)made.st_size, (long long)made.st_mtim.tv_sec,
                  made.st_mtim.tv_nsec, (long long)made.st_ctim.tv_sec, made.st_ctim.tv_nsec);
    EXPECT_EQ(identity, text);
    const std::string copy = dir.file("copy.jpg");
    ASSERT_TRUE(kiv::write_cache_copy(solid(300, 200, 1, 2, 3), 128, copy, identity));
    EXPECT_EQ(kiv::cache_copy_source(copy), identity);
    pix::image_info info;
    ASSERT_TRUE(pix::read_image_info(copy, info));
    EXPECT_EQ(info.height, 128);
    // Without one, and a file that is not a JPEG copy, record nothing.
    ASSERT_TRUE(kiv::write_cache_copy(solid(300, 200, 1, 2, 3), 128, copy));
    EXPECT_EQ(kiv::cache_copy_source(copy), "");
    EXPECT_EQ(kiv::cache_copy_source(photo), "");
    EXPECT_EQ(kiv::cache_copy_source(dir.file("none.jpg")), "");

    struct stat before {};
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);
    // Written again with its old size and modification time: only the change time differs,
    // once the clock for file times has moved on (it moves in ticks of a few milliseconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        fixtures::write_file(photo, fixtures::bytes(100, 9));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
        struct stat now {};
        ASSERT_EQ(::stat(photo.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    EXPECT_NE(kiv::source_identity(photo), identity);
    const std::string rewritten = kiv::source_identity(photo);
    fixtures::write_file(photo + ".new", fixtures::bytes(100, 9));
    std::filesystem::rename(photo + ".new", photo);
    EXPECT_NE(kiv::source_identity(photo), rewritten) << "a new file renamed over it";

    EXPECT_EQ(kiv::source_identity(dir.file("none.jpg")), "");
    std::filesystem::create_directory(dir.file("folder.jpg"));
    EXPECT_EQ(kiv::source_identity(dir.file("folder.jpg")), "");
    const std::string pipe = dir.file("pipe.jpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(kiv::source_identity(pipe), "");
}

}  // namespace
