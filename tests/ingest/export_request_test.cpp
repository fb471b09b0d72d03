#include "ingest/export_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "framework/sanitizers.h"
#include "framework/swap_record.h"
#include "framework/text.h"
#include "ingest_fixture.h"
#include "pix/picture.h"
#include "tests/framework/child_process.h"
#include "tests/framework/reader_guard.h"

namespace {

namespace fs = std::filesystem;

// A width x height RGB JPEG.
bool write_jpeg(const std::string& path, int width, int height) {
    pix::write_image_options o;
    if (!o.bitmap.allocate(width, 3, height)) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) o.bitmap.row(y)[x] = static_cast<std::uint8_t>(x ^ y);
    return pix::write_image(o, path);
}

struct tiff_facts {
    int width = 0, height = 0, bits = 0;
    bool profile = false;
};
tiff_facts read_tiff(const std::string& path) {
    tiff_facts f;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return f;
    std::uint32_t w = 0, h = 0, count = 0;
    std::uint16_t bits = 0;
    void* data = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    f.profile = TIFFGetField(t, TIFFTAG_ICCPROFILE, &count, &data) == 1 && count > 0;
    TIFFClose(t);
    f.width = static_cast<int>(w);
    f.height = static_cast<int>(h);
    f.bits = bits;
    return f;
}

bool jpeg_has_profile(const std::string& path) {
    return ingest_test::read_file(path).find("ICC_PROFILE") != std::string::npos;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path("a"));
        fs::create_directories(dir.path("b"));
        fs::create_directories(dir.path("out"));
        ASSERT_TRUE(write_jpeg(dir.path("a/IMG_1.JPG"), 200, 100));
        ASSERT_TRUE(write_jpeg(dir.path("b/IMG_1.JPG"), 100, 200));
    }
    search_test::temp_folder dir;
};

TEST_F(Export, sizes_formats_and_profiles) {
    struct row {
        std::string extension;
        bool fit, sixteen;
        int width, height, bits;
    };
    const row rows[] = {
        {".jpg", true, false, 64, 32, 8},
        {".jpg", false, false, 64, 64, 8},
        {".tif", true, false, 64, 32, 8},
        {".tif", true, true, 64, 32, 16},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.extension + (r.fit ? " fit" : " fill") + (r.sixteen ? " 16" : ""));
        fs::remove_all(dir.path("out"));
        fs::create_directories(dir.path("out"));
        kiv::export_request q;
        q.inputs = {{kiv::path_to_url(dir.path("a/IMG_1.JPG")), "", ""}};
        q.destination_folder = dir.path("out");
        q.extension = r.extension;
        q.fit = r.fit;
        q.sixteen_bits = r.sixteen;
        q.width = q.height = 64;
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        const std::string target = dir.path("out/IMG_1" + r.extension);
        ASSERT_EQ(q.outputs.size(), 1u);
        EXPECT_EQ(q.outputs[0].url, kiv::path_to_url(target));
        EXPECT_FLOAT_EQ(q.progress.value, 100.0f);
        if (r.extension == ".tif") {
            tiff_facts f = read_tiff(target);
            EXPECT_EQ(f.width, r.width);
            EXPECT_EQ(f.height, r.height);
            EXPECT_EQ(f.bits, r.bits);
            EXPECT_TRUE(f.profile);
        } else {
            pix::image_info info;
            ASSERT_TRUE(pix::read_image_info(target, info));
            EXPECT_EQ(info.width, r.width);
            EXPECT_EQ(info.height, r.height);
            EXPECT_TRUE(jpeg_has_profile(target));
        }
    }
}

// Two sources of one name, and an export into the sources' own folder: nothing is overwritten.
TEST_F(Export, taken_names_get_a_number) {
    const std::string source_bytes = ingest_test::read_file(dir.path("a/IMG_1.JPG"));
    struct row {
        std::string folder, extension;
        std::vector<std::string> expected;
    };
    const row rows[] = {
        {dir.path("out"), ".jpg", {dir.path("out/IMG_1.jpg"), dir.path("out/IMG_1_2.jpg")}},
        // The first output's own name is the source photo's.
        {dir.path("a/"), ".JPG", {dir.path("a/IMG_1_2.JPG"), dir.path("a/IMG_1_3.JPG")}},
    };
    for (const row& r : rows) {
        kiv::export_request q;
        q.inputs = {{kiv::path_to_url(dir.path("a/IMG_1.JPG")), "", ""},
                    {kiv::path_to_url(dir.path("b/IMG_1.JPG")), "", ""}};
        q.destination_folder = r.folder;
        q.extension = r.extension;
        q.width = q.height = 32;
        std::unique_ptr<kiv::thread_reponse> resp(q.execute());
        ASSERT_EQ(q.outputs.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(kiv::url_to_path(q.outputs[i].url), r.expected[i]);
        pix::image_info info;
        ASSERT_TRUE(pix::read_image_info(kiv::url_to_path(q.outputs[1].url), info));
        EXPECT_EQ(info.width, 16);  // the portrait photo of folder b
        EXPECT_EQ(ingest_test::read_file(dir.path("a/IMG_1.JPG")), source_bytes);
    }
}

// A named pipe, or a link to one, under the name of an export (JPEG and TIFF alike): the photo is
// refused at once, with the name and what it is, where the writer's open would wait for a reader
// for ever; the pipe stays and the next photo is exported.
TEST_F(Export, a_pipe_under_the_target_name_is_refused_at_once) {
    for (const std::string extension : {".jpg", ".tif"}) {
        SCOPED_TRACE(extension);
        fs::remove_all(dir.path("out"));
        fs::create_directories(dir.path("out"));
        fs::create_directories(dir.path("c"));
        ASSERT_TRUE(write_jpeg(dir.path("c/IMG_2.JPG"), 100, 200));
        const std::string pipe = dir.path("out/IMG_1" + extension);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        kiv::export_request q;
        q.inputs = {{kiv::path_to_url(dir.path("a/IMG_1.JPG")), "", ""},
                    {kiv::path_to_url(dir.path("c/IMG_2.JPG")), "", ""}};
        q.destination_folder = dir.path("out");
        q.extension = extension;
        q.width = q.height = 32;
        std::unique_ptr<kiv::thread_reponse> resp;
        EXPECT_TRUE(tamor_test::writes_without_waiting([&] { resp.reset(q.execute()); }, {pipe},
                                                       std::chrono::seconds(20)));
        EXPECT_EQ(q.refused, std::vector<std::string>{pipe + ": it is a named pipe, not a regular file"});
        ASSERT_EQ(q.outputs.size(), 1u);
        EXPECT_EQ(kiv::url_to_path(q.outputs[0].url), dir.path("out/IMG_2" + extension));
        struct stat st{};
        EXPECT_TRUE(::lstat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        // The writers refuse it themselves, whoever calls them.
        pix::write_image_options o;
        ASSERT_TRUE(o.bitmap.allocate(8, 3, 8));
        bool written = true;
        EXPECT_TRUE(tamor_test::writes_without_waiting([&] { written = pix::write_image(o, pipe); }, {pipe},
                                                       std::chrono::seconds(20)));
        EXPECT_FALSE(written);
    }
}

TEST_F(Export, empty_list_and_cancel) {
    kiv::export_request empty;
    empty.destination_folder = dir.path("out");
    std::unique_ptr<kiv::thread_reponse> r1(empty.execute());
    EXPECT_TRUE(empty.outputs.empty());
    EXPECT_FLOAT_EQ(empty.progress.value, 0.0f);

    struct cancelling : kiv::export_request {
        void after_photo(int i) override {
            if (i == 1) cancel();
        }
    } q;
    for (int i = 0; i < 5; ++i) q.inputs.push_back({kiv::path_to_url(dir.path("a/IMG_1.JPG")), "", ""});
    q.destination_folder = dir.path("out");
    q.width = q.height = 16;
    std::unique_ptr<kiv::thread_reponse> r2(q.execute());
    EXPECT_EQ(q.outputs.size(), 2u);
    EXPECT_FLOAT_EQ(q.progress.value, 40.0f);
}

// Exports stopped in the middle of a photo's write, as the program's exit with the worker inside
// it or a kill from outside does: killed at random moments from when the export's first file shows
// in the target folder to when it would have ended. No half-made photo ever stands under a
// target's name, and what a killed export left beside it goes with the next export into the
// folder, of another run.
TEST_F(Export, a_killed_export_leaves_no_half_made_photo) {
    fs::create_directories(dir.path("big"));
    fs::create_directories(dir.path("records"));
    kiv::set_swap_record_folder(dir.path("records"));
    const int side = kiv::address_sanitized ? 1200 : 2400;
    ASSERT_TRUE(write_jpeg(dir.path("big/IMG_9.JPG"), side, side * 2 / 3));
    auto request = [&](const std::string& source, const std::string& folder) {
        auto q = std::make_unique<kiv::export_request>();
        q->inputs = {{kiv::path_to_url(source), "", ""}};
        q->destination_folder = folder;
        q->width = q->height = side;
        q->jpeg_quality = 100;
        q->display_profile = false;  // a profile made now carries the time
        return q;
    };
    // An export in a process of its own, started once `out` is empty; `wait_us` after its first
    // file shows there it is killed, or waited for to the end with a negative one. Whether the kill
    // ended it, and how long it wrote.
    auto export_in_a_child = [&](const std::string& out, long wait_us, bool& killed, long& writing_us) {
        const pid_t child = tamor_test::fork_alone();
        if (child == 0) {
            if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(2);
            auto q = request(dir.path("big/IMG_9.JPG"), out);
            std::unique_ptr<kiv::thread_reponse> r(q->execute());
            ::_exit(q->outputs.size() == 1 ? 0 : 1);
        }
        if (child < 0) return false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fs::is_empty(out) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        const auto shown = std::chrono::steady_clock::now();
        if (wait_us >= 0) {
            ::usleep(static_cast<useconds_t>(wait_us));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return false;
        writing_us = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - shown).count());
        killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        return killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    // What the whole export holds, and how long its write takes on this machine now.
    fs::create_directories(dir.path("whole"));
    bool killed = false;
    long writing_us = 0;
    ASSERT_TRUE(export_in_a_child(dir.path("whole"), -1, killed, writing_us));
    const std::string whole = ingest_test::read_file(dir.path("whole/IMG_9.jpg"));
    ASSERT_FALSE(whole.empty());
    std::mt19937 random(20261219);
    std::uniform_int_distribution<long> pause_us(0, std::max(writing_us, 1000L));
    const int rounds = kiv::address_sanitized ? 6 : 12;
    int kills = 0, stood = 0, half_made = 0, left_after = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string out = dir.path("killed" + std::to_string(round));
        fs::create_directories(out);
        long took = 0;
        ASSERT_TRUE(export_in_a_child(out, pause_us(random), killed, took));
        kills += killed;
        const std::string target = out + "/IMG_9.jpg";
        const bool stands = fs::exists(target);
        stood += stands;
        half_made += stands && ingest_test::read_file(target) != whole;
        // The next export into the folder, of another run.
        auto next = request(dir.path("a/IMG_1.JPG"), out);
        std::unique_ptr<kiv::thread_reponse> r(next->execute());
        ASSERT_EQ(next->outputs.size(), 1u);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> wanted =
            stands ? std::vector<std::string>{"IMG_1.jpg", "IMG_9.jpg"} : std::vector<std::string>{"IMG_1.jpg"};
        EXPECT_EQ(names, wanted);
        left_after += names != wanted;
    }
    kiv::set_swap_record_folder({});
    std::printf("exports killed at random moments (%ld ms of writing each): %d, %d ended by the kill; a photo under "
                "the target's name %d times, half made %d times; something else left after the next export %d times\n",
                writing_us / 1000, rounds, kills, stood, half_made, left_after);
    EXPECT_EQ(half_made, 0);
    EXPECT_EQ(left_after, 0);
}

}  // namespace
