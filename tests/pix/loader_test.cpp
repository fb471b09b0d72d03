// Loading through the job dispatcher with the test's thread as the interface thread.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "framework/file_system.h"
#include "framework/path.h"
#include "pix/image_cache.h"
#include "pix/loader.h"
#include "pix/picture.h"
#include "tests/framework/test_peers.h"
#include "tests/pix/loader_harness.h"
#include "tests/meta/rating_texts.h"

namespace {

using loader_bench::loader_fixture;
using loader_bench::near;
using loader_bench::outcome;
using loader_bench::probe_request;

TEST_F(loader_fixture, newest_request_is_served_first_and_delivered_in_the_requested_format) {
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    for (std::size_t i = 0; i < names.size(); ++i)
        write_jpeg(dir.file(names[i] + ".jpg"), 64, 48, std::uint8_t(40 * i), 100, 200);
    std::vector<outcome> log;
    // The one worker is held in the decode of "a", so the others queue up behind it.
    auto request = [&](const std::string& name) {
        auto* r = new probe_request(&log, name);
        r->requested_size = 48;  // the stored size: no scaling
        return r;
    };
    loader_bench::decode_gate& gate = loader_bench::decode_gate::the();
    gate.arm();
    kiv::load_photo_image(photo(dir.file("a.jpg")), request("a"));
    ASSERT_TRUE(gate.wait_entered(std::chrono::seconds(120)));
    for (std::size_t i = 1; i < names.size(); ++i)
        kiv::load_photo_image(photo(dir.file(names[i] + ".jpg")), request(names[i]));
    gate.open();
    ASSERT_TRUE(pump_until([&] { return log.size() == names.size(); }));

    const std::vector<std::string> order = {"a", "f", "e", "d", "c", "b"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(log[i].name, order[i]);
        EXPECT_EQ(log[i].format, 5);
        EXPECT_EQ(log[i].width, 64);
        EXPECT_EQ(log[i].height, 48);
        const std::uint8_t want[3] = {std::uint8_t(40 * (order[i][0] - 'a')), 100, 200};
        EXPECT_TRUE(near(log[i].rgb, want)) << int(log[i].rgb[0]);
        // No XMP: unread rating and label become 0.
        EXPECT_EQ(log[i].rating, 0);
        EXPECT_EQ(log[i].label, 0);
    }
}

// A view's current photo is asked for while the thumbnails of a whole grid wait, and more
// thumbnails follow it: newest first alone would leave the photo on screen until they are done.
TEST_F(loader_fixture, the_current_photo_and_then_the_next_are_served_before_thumbnails_queued_around_them) {
    write_jpeg(dir.file("p.jpg"), 32, 32, 60, 60, 60);
    std::vector<outcome> log;
    auto request = [&](const std::string& name, int priority) {
        auto* r = new probe_request(&log, name);
        r->priority = priority;
        kiv::load_photo_image(photo(dir.file("p.jpg")), r);
    };
    // The one worker is held in the decode of "busy", so everything else queues.
    loader_bench::decode_gate& gate = loader_bench::decode_gate::the();
    gate.arm();
    request("busy", kiv::request_priority_normal);
    ASSERT_TRUE(gate.wait_entered(std::chrono::seconds(120)));
    const int thumbnails = 40;
    for (int i = 0; i < thumbnails; ++i) request("early" + std::to_string(i), kiv::request_priority_normal);
    request("next", kiv::request_priority_next);
    request("current", kiv::request_priority_current);
    for (int i = 0; i < 3; ++i) request("late" + std::to_string(i), kiv::request_priority_normal);
    gate.open();
    ASSERT_TRUE(pump_until([&] { return log.size() == std::size_t(thumbnails) + 6; }));

    std::vector<std::string> order;
    for (const outcome& o : log) order.push_back(o.name);
    const std::vector<std::string> head = {"busy", "current", "next", "late2", "late1", "late0", "early39"};
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + std::ptrdiff_t(head.size())), head);
    EXPECT_EQ(order.back(), "early0");
}

// The interface thread may be busy drawing for a while: the worker does not wait for it between
// pictures, and what it finished meanwhile arrives once the interface thread is back.
TEST_F(loader_fixture, the_worker_goes_on_while_finished_pictures_wait_for_the_interface_thread) {
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    std::vector<outcome> log;
    for (const std::string& n : names) {
        write_jpeg(dir.file(n + ".jpg"), 24, 16, 30, 60, 90);
        kiv::load_photo_image(photo(dir.file(n + ".jpg")), new probe_request(&log, n));
    }
    // Nothing pumped: every picture is finished and waiting, none delivered.
    ASSERT_TRUE(channel->wait_for_pending(int(names.size()), std::chrono::seconds(120)));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(pump_until([&] { return log.size() == names.size(); }));
    for (const outcome& o : log) EXPECT_GT(o.width, 0) << o.name;
}

TEST_F(loader_fixture, a_receiver_that_is_gone_gets_nothing) {
    for (const char* n : {"held", "destroyed", "abandoned"}) write_jpeg(dir.file(std::string(n) + ".jpg"), 32, 32, 9, 9, 9);
    std::vector<outcome> log;
    bool held_deleted = false, destroyed_deleted = false, abandoned_deleted = false;
    auto* held = new probe_request(&log, "held", &held_deleted);
    kiv::load_photo_image(photo(dir.file("held.jpg")), held);
    // "held" is finished and its picture waits for the interface thread to take it.
    ASSERT_TRUE(channel->wait_for_pending(1, std::chrono::seconds(20)));
    auto* destroyed = new probe_request(&log, "destroyed", &destroyed_deleted);
    kiv::load_photo_image(photo(dir.file("destroyed.jpg")), destroyed);
    auto* abandoned = new probe_request(&log, "abandoned", &abandoned_deleted);
    kiv::load_photo_image(photo(dir.file("abandoned.jpg")), abandoned);

    // A thumbnail scrolled away while its job waits in the queue.
    delete destroyed;
    // A slideshow that moved on: it gives the request up and forgets it.
    abandoned->delivered.clear();
    abandoned->notify_destroyed();
    // And one whose picture is finished and on its way: the interface thread decides.
    delete held;

    drain();
    EXPECT_TRUE(log.empty()) << log.front().name;
    EXPECT_TRUE(held_deleted);
    EXPECT_TRUE(destroyed_deleted);
    EXPECT_TRUE(abandoned_deleted);
}

TEST_F(loader_fixture, a_request_whose_owner_keeps_it_is_delivered_without_being_deleted) {
    write_jpeg(dir.file("kept.jpg"), 20, 10, 1, 2, 3);
    std::vector<outcome> log;
    bool deleted = false;
    probe_request kept(&log, "kept", &deleted);
    kept.auto_delete = false;
    kept.requested_size = 10;
    kiv::load_photo_image(photo(dir.file("kept.jpg")), &kept);
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }));
    EXPECT_FALSE(deleted);
    EXPECT_EQ(kept.bitmap.width, 20);
    // Loading it again after delivery works as the first time.
    kiv::load_photo_image(photo(dir.file("kept.jpg")), &kept);
    ASSERT_TRUE(pump_until([&] { return log.size() == 2; }));
}

struct placeholder_case {
    const char* name;
    const char* file;        // made in the folder unless null
    const char* content;     // "jpeg", "junk"
    const char* companion;   // a ".THM" made beside it
    std::uint8_t rgb[3];
    std::uint8_t rating;
};

TEST_F(loader_fixture, failed_decodes_get_the_placeholder_for_their_kind) {
    const std::uint8_t yellow[3] = {250, 250, 0};
    const placeholder_case cases[] = {
        {"missing", nullptr, nullptr, nullptr, {0, 0, 255}, 254},
        {"damaged.jpg", "damaged.jpg", "junk", nullptr, {0, 0, 255}, 254},
        {"folder.jpg", "folder.jpg", "folder", nullptr, {0, 0, 255}, 254},
        {"song.wav", "song.wav", "junk", nullptr, {0, 255, 0}, 254},
        {"SONG.WAV", "SONG.WAV", "junk", nullptr, {0, 255, 0}, 254},
        {"clip.mov", "clip.mov", "junk", nullptr, {255, 0, 0}, 254},
        {"take.MOV", "take.MOV", "junk", "take.THM", {250, 250, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.file && std::string(c.content) == "junk") fixtures::write_file(path, {'n', 'o', 'p', 'e'});
        if (c.file && std::string(c.content) == "folder") std::filesystem::create_directory(path);
        if (c.companion) write_jpeg(dir.file(c.companion), 40, 30, yellow[0], yellow[1], yellow[2]);
        // A sidecar that must not be read for a placeholder.
        fixtures::write_file(kiv::replace_extension(".xmp", path), {});
        std::vector<outcome> log;
        probe_request r(&log, c.name);
        r.auto_delete = false;
        r.synchronous.value = true;
        // An earlier picture's buffer offered for the decode must not come back as this picture.
        ASSERT_NE(r.spare.allocate(50, pix::format_rgba8, 50), nullptr);
        std::memset(r.spare.data, 0x77, std::size_t(r.spare.size));
        kiv::load_photo_image(photo(path), &r);
        const outcome o = probe_request::describe(r, c.name);
        EXPECT_EQ(o.format, 5);
        EXPECT_TRUE(near(o.rgb, c.rgb)) << int(o.rgb[0]) << "," << int(o.rgb[1]) << "," << int(o.rgb[2]);
        EXPECT_EQ(o.rating, c.rating);
        EXPECT_TRUE(log.empty()) << "a synchronous request is not handed over";
    }

    // The same through the workers.
    std::vector<outcome> log;
    kiv::load_photo_image(photo(dir.file("nowhere.jpg")), new probe_request(&log, "nowhere"));
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }));
    EXPECT_TRUE(near(log[0].rgb, loader_bench::unknown_rgb));
    EXPECT_EQ(log[0].width, 50);
    EXPECT_EQ(log[0].rating, kiv::request_rating_placeholder);
}

TEST_F(loader_fixture, missing_photos_each_get_a_placeholder_of_their_own_that_nothing_else_changes) {
    struct request_case {
        int format, size, width, bytes;
    };
    const request_case cases[] = {
        // The PNG reader gives RGBA, at the picture's own size.
        {pix::format_rgba8, 100, 50, 4}, {pix::format_rgb8, 100, 50, 3}, {pix::format_as_decoded, 100, 50, 4},
        {pix::format_rgb8, 0, 50, 3},    {pix::format_rgba8, 0, 50, 4},   {pix::format_rgba8, 25, 50, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.size));
        // Three missing photos in turn; each receiver writes over what it got before the next asks.
        for (const char* name : {"gone1.jpg", "gone2.jpg", "gone3.jpg"}) {
            std::vector<outcome> log;
            probe_request r(&log, name);
            r.auto_delete = false;
            r.synchronous.value = true;
            r.pixel_format = c.format;
            r.requested_size = c.size;
            kiv::load_photo_image(photo(dir.file(name)), &r);
            const outcome o = probe_request::describe(r, name);
            EXPECT_EQ(o.width, c.width);
            EXPECT_EQ(o.height, c.width);
            EXPECT_EQ(r.bitmap.pixel_bytes, c.bytes);
            EXPECT_EQ(o.rating, kiv::request_rating_placeholder);
            ASSERT_FALSE(r.bitmap.empty());
            for (int y = 0; y < r.bitmap.height; y += 7)
                for (int x = 0; x < r.bitmap.width; x += 7)
                    EXPECT_TRUE(near(r.bitmap.row(y) + x * r.bitmap.pixel_bytes, loader_bench::unknown_rgb))
                        << name << " " << x << "," << y;
            std::memset(r.bitmap.data, 0x77, std::size_t(r.bitmap.size));
        }
    }
}

double injected_time(const std::string& path, double measured) {
    if (path.find("tortoise.") != std::string::npos) return 2.0;
    if (path.find("hare.jpg") != std::string::npos) return 0.3;
    return measured;
}

TEST_F(loader_fixture, a_slow_decode_writes_the_cache_and_the_next_load_is_served_from_it) {
    kiv::set_decode_time_source(&injected_time);
    // Asked for 150, a 600 x 400 JPEG decodes at half size, 300 x 200: large enough for the
    // "128" bucket only.
    write_jpeg(dir.file("tortoise.jpg"), 600, 400, 0, 200, 0);
    write_jpeg(dir.file("hare.jpg"), 600, 400, 0, 200, 0);
    const std::string root = kiv::image_cache_root();
    EXPECT_EQ(root, dir.file("cache") + "/TAMOR.Cache");

    std::vector<outcome> log;
    for (const char* n : {"tortoise", "hare"}) {
        auto* r = new probe_request(&log, n);
        r->requested_size = 150;
        kiv::load_photo_image(photo(dir.file(std::string(n) + ".jpg")), r);
    }
    ASSERT_TRUE(pump_until([&] { return log.size() == 2; }));
    EXPECT_EQ(log[0].height, 200);

    const std::string copy = kiv::image_cache_file_path(root, 150, dir.file("tortoise.jpg"));
    EXPECT_TRUE(kiv::file_exists(copy));
    EXPECT_FALSE(kiv::file_exists(kiv::image_cache_file_path(root, 256, dir.file("tortoise.jpg"))));
    EXPECT_FALSE(kiv::file_exists(kiv::image_cache_file_path(root, 150, dir.file("hare.jpg"))));

    // The copy answers from now on, whole, while the photo is the file it was made from: make
    // it tell itself apart from the source.
    pix::image_info info;
    ASSERT_TRUE(pix::read_image_info(copy, info));
    EXPECT_EQ(info.height, 128);
    EXPECT_EQ(info.width, 192);
    const std::string source = kiv::cache_copy_source(copy);
    EXPECT_EQ(source, kiv::source_identity(dir.file("tortoise.jpg")));
    pix::bitmap magenta_picture;
    ASSERT_TRUE(magenta_picture.allocate(600, pix::format_rgb8, 256));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 600; ++x) std::memcpy(magenta_picture.row(y) + x * 3, "\xc8\x00\xc8", 3);
    ASSERT_TRUE(kiv::write_cache_copy(magenta_picture, 128, copy, source));
    auto* again = new probe_request(&log, "again");
    again->requested_size = 150;
    kiv::load_photo_image(photo(dir.file("tortoise.jpg")), again);
    ASSERT_TRUE(pump_until([&] { return log.size() == 3; }));
    const std::uint8_t magenta[3] = {200, 0, 200};
    EXPECT_TRUE(near(log[2].rgb, magenta));
    EXPECT_EQ(log[2].width, 300);
    EXPECT_EQ(log[2].height, 128);
}

// A TIFF page stored on its side is delivered upright from its decode and from the copy that decode
// leaves in the cache alike: the copy is kept as the page is stored and turned when it is read.
TEST_F(loader_fixture, a_turned_tiff_is_delivered_upright_from_the_cache_as_from_its_decode) {
    kiv::set_decode_time_source(&injected_time);
    // Stored 600 x 400, left half red and right half blue, at Orientation 6 (turned clockwise to
    // be seen): upright its top half is red. Asked for 150, it is read at half size.
    fixtures::tiff_page page;
    page.width = 600;
    page.height = 400;
    page.tile = 64;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    page.orientation = ORIENTATION_RIGHTTOP;
    page.value = [](std::uint32_t x, std::uint32_t, int c) -> std::uint16_t {
        return x < 300 ? (c == 0 ? 200 : 10) : (c == 2 ? 200 : 10);
    };
    const std::string path = dir.file("tortoise.tif");
    fixtures::write_tiff_pages(path, {page});

    // What each delivery shows: its size and its top and bottom rows' middle pixels.
    struct shown { int width = 0, height = 0; std::uint8_t top[3] = {}, bottom[3] = {}; };
    struct keeping_request : kiv::read_options {
        explicit keeping_request(std::vector<shown>* log) : log(log) {
            delivered.add(kiv::funct<keeping_request>(this, &keeping_request::on_delivered));
            rating = kiv::request_rating_not_read;
            label = kiv::request_label_not_read;
            requested_size = 150;
        }
        void on_delivered() {
            shown s;
            s.width = bitmap.width;
            s.height = bitmap.height;
            if (!bitmap.empty()) {
                const int x = bitmap.width / 2 * bitmap.pixel_bytes;
                std::memcpy(s.top, bitmap.row(0) + x, 3);
                std::memcpy(s.bottom, bitmap.row(bitmap.height - 1) + x, 3);
            }
            log->push_back(s);
        }
        std::vector<shown>* log;
    };
    std::vector<shown> log;
    kiv::load_photo_image(photo(path), new keeping_request(&log));
    ASSERT_TRUE(pump_until([&] { return log.size() == 1; }));
    const std::string copy = kiv::image_cache_file_path(kiv::image_cache_root(), 150, path);
    ASSERT_TRUE(kiv::file_exists(copy));
    pix::image_info info;
    ASSERT_TRUE(pix::read_image_info(copy, info));
    EXPECT_GT(info.width, info.height) << "the copy is kept as the page is stored";
    kiv::load_photo_image(photo(path), new keeping_request(&log));
    ASSERT_TRUE(pump_until([&] { return log.size() == 2; }));

    const std::uint8_t red[3] = {200, 10, 10}, blue[3] = {10, 10, 200};
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "decoded" : "from the cache");
        EXPECT_LT(log[i].width, log[i].height);
        EXPECT_TRUE(near(log[i].top, red));
        EXPECT_TRUE(near(log[i].bottom, blue));
    }
    EXPECT_EQ(log[0].width, 200);
    EXPECT_EQ(log[0].height, 300);
    EXPECT_EQ(log[1].width * log[0].height, log[1].height * log[0].width) << "the same picture at the copy's size";
}

// Small requests of sound photos of every kind, with a camera thumbnail or without: the loader
// asks no codec about a file of another kind, so nothing reaches the error output.
TEST_F(loader_fixture, small_requests_of_valid_photos_print_nothing) {
    const fixtures::bytes rgb = fixtures::solid_rgb(400, 300, 20, 120, 220);
    const fixtures::bytes thumb = fixtures::encode_jpeg(160, 120, fixtures::solid_rgb(160, 120, 20, 120, 220));
    fixtures::write_file(dir.file("plain.jpg"), fixtures::encode_jpeg(400, 300, rgb));
    fixtures::write_file(dir.file("camera.jpg"), fixtures::insert_after_soi(fixtures::encode_jpeg(400, 300, rgb),
                                                                           fixtures::exif_segment(1, thumb)));
    fixtures::write_file(dir.file("picture.png"), fixtures::encode_png(400, 300, PNG_COLOR_TYPE_RGB, 8, rgb));
    fixtures::tiff_page page;
    page.width = 400;
    page.height = 300;
    page.fill = {20, 120, 220};
    fixtures::write_tiff_pages(dir.file("scan.tif"), {page});
    const std::uint8_t want[3] = {20, 120, 220};
    for (const char* name : {"plain.jpg", "camera.jpg", "picture.png", "scan.tif"}) {
        for (const int size : {64, 150, 256}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(size));
            std::vector<outcome> log;
            auto* r = new probe_request(&log, name);
            r->requested_size = size;
            ::testing::internal::CaptureStderr();
            kiv::load_photo_image(photo(dir.file(name)), r);
            const bool came = pump_until([&] { return !log.empty(); });
            const std::string printed = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(came);
            EXPECT_EQ(printed, "");
            EXPECT_TRUE(near(log[0].rgb, want));
        }
    }
}

// A request's spare buffer takes the decode when it holds the picture and the room asked for
// (see pix::bitmap::allocate); any other is let go and a buffer of the picture's own is made.
TEST_F(loader_fixture, a_spare_buffer_that_holds_the_picture_takes_the_decode) {
    const std::string path = dir.file("spare.jpg");
    write_jpeg(path, 64, 48, 10, 200, 30);
    struct row {
        int width, height;  // of the spare, in format 5
        std::int64_t room;
        bool kept;
    } rows[] = {{64, 48, 0, true}, {70, 48, 0, true}, {72, 50, 70 * 48 * 4, true}, {64, 48, 70 * 48 * 4, false},
                {32, 48, 0, false}, {200, 200, 0, false}};
    for (const row& c : rows) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " room " + std::to_string(c.room));
        std::vector<outcome> log;
        probe_request r(&log, "spare");
        r.auto_delete = false;
        r.synchronous.value = true;
        r.requested_size = 48;
        r.pixel_format = pix::format_rgba8;
        r.room = c.room;
        ASSERT_NE(r.spare.allocate(c.width, pix::format_rgba8, c.height), nullptr);
        const std::uint8_t* spare = r.spare.data;
        kiv::load_photo_image(photo(path), &r);
        EXPECT_TRUE(r.spare.empty()) << "the load takes the spare";
        ASSERT_EQ(r.bitmap.width, 64);
        ASSERT_EQ(r.bitmap.height, 48);
        if (c.kept) {
            EXPECT_EQ(r.bitmap.data, spare);
        }
        const std::uint8_t green[3] = {10, 200, 30};
        EXPECT_TRUE(near(r.bitmap.row(47) + 63 * 4, green));
    }
}

TEST_F(loader_fixture, rating_and_label_come_from_xmp_while_loading) {
    struct xmp_case {
        const char* rating;
        const char* label;
        std::uint8_t want_rating;
        std::uint8_t want_label;
    } cases[] = {
        {"3.7", "Red", 3, 1},    {"-1", "Approved", 0, 4}, {"7", "Purple", 5, 6}, {"0.5", "Nonsense", 0, 0},
        // The whole stars only: a half star above four is still four.
        {"4.5", "Red", 4, 1},   {"4.99", "Purple", 4, 6},  {"5", "Red", 5, 1},     {"5.5", "Purple", 5, 6},
        {nullptr, nullptr, 0, 0},
    };
    int n = 0;
    std::vector<outcome> log;
    for (const auto& c : cases) {
        const std::string path = dir.file("photo" + std::to_string(n++) + ".png");
        fixtures::write_file(path, fixtures::encode_png(8, 8, PNG_COLOR_TYPE_RGB, 8, fixtures::solid_rgb(8, 8, 5, 5, 5)));
        if (c.rating) {
            const std::string xmp = std::string(
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"") +
                c.rating + "\" xmp:Label=\"" + c.label + "\"/></rdf:RDF></x:xmpmeta>";
            fixtures::write_file(kiv::replace_extension(".xmp", path), fixtures::bytes(xmp.begin(), xmp.end()));
        }
        kiv::load_photo_image(photo(path), new probe_request(&log, c.rating ? c.rating : "none"));
    }
    ASSERT_TRUE(pump_until([&] { return log.size() == std::size(cases); }));
    for (const auto& c : cases) {
        const std::string name = c.rating ? c.rating : "none";
        auto it = std::find_if(log.begin(), log.end(), [&](const outcome& o) { return o.name == name; });
        ASSERT_NE(it, log.end()) << name;
        EXPECT_EQ(it->rating, c.want_rating) << name;
        EXPECT_EQ(it->label, c.want_label) << name;
    }

    // Values already read are kept, and a request may ask for none.
    const std::string first = dir.file("photo0.png");
    std::vector<outcome> more;
    probe_request known(&more, "known");
    known.auto_delete = false;
    known.synchronous.value = true;
    known.rating = 2;
    known.label = 3;
    kiv::load_photo_image(photo(first), &known);
    EXPECT_EQ(known.rating, 2);
    EXPECT_EQ(known.label, 3);
}

// The stars a thumbnail shows are those the rest of the program reads from the same text.
TEST_F(loader_fixture, rating_texts_read_as_whole_stars) {
    std::vector<outcome> log;
    int n = 0;
    for (const rating_texts::row& r : rating_texts::rows) {
        const std::string path = dir.file("r" + std::to_string(n++) + ".png");
        fixtures::write_file(path, fixtures::encode_png(8, 8, PNG_COLOR_TYPE_RGB, 8, fixtures::solid_rgb(8, 8, 5, 5, 5)));
        const std::string xmp = std::string(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"") +
            r.text + "\"/></rdf:RDF></x:xmpmeta>";
        fixtures::write_file(kiv::replace_extension(".xmp", path), fixtures::bytes(xmp.begin(), xmp.end()));
        kiv::load_photo_image(photo(path), new probe_request(&log, r.text));
    }
    ASSERT_TRUE(pump_until([&] { return log.size() == std::size(rating_texts::rows); }));
    for (const rating_texts::row& r : rating_texts::rows) {
        auto it = std::find_if(log.begin(), log.end(), [&](const outcome& o) { return o.name == r.text; });
        ASSERT_NE(it, log.end()) << '"' << r.text << '"';
        EXPECT_EQ(it->rating, rating_texts::without_reject(r.stars)) << '"' << r.text << '"';
    }
}

std::map<std::string, std::string>& ftp_files() {
    static std::map<std::string, std::string> files;
    return files;
}

bool test_downloader(const kiv::open_option& photo, const std::string& target) {
    auto it = ftp_files().find(photo.url);
    if (it == ftp_files().end()) return false;
    return kiv::copy_file(target, it->second, true);
}

// These hosts exist only in the test's downloader; nothing goes to the network.
TEST_F(loader_fixture, remote_photos_are_fetched_into_the_cache_under_names_that_never_collide) {
    write_jpeg(dir.file("one.jpg"), 30, 20, 250, 0, 0);
    write_jpeg(dir.file("two.jpg"), 30, 20, 0, 0, 250);
    write_jpeg(dir.file("three.jpg"), 30, 20, 0, 250, 0);
    ftp_files() = {{"ftp://h1/p/x.jpg", dir.file("one.jpg")},
                   {"ftp://h2/p/x.jpg", dir.file("two.jpg")},
                   {"ftp://h1/p_x.jpg", dir.file("three.jpg")}};

    std::vector<outcome> log;
    kiv::set_remote_downloader(&test_downloader);
    for (const auto& [url, local] : ftp_files()) {
        SCOPED_TRACE(url);
        probe_request fetched(&log, url);
        fetched.auto_delete = false;
        fetched.synchronous.value = true;
        kiv::load_photo_image(kiv::open_option(url, "u", "p"), &fetched);
        const outcome got = probe_request::describe(fetched, url);
        pix::read_image_options want;
        pix::read_image(local, want);
        EXPECT_TRUE(near(got.rgb, want.bitmap.data));
    }
    auto name = [](const char* url, const char* user = "") {
        return kiv::remote_photo_file_name(kiv::open_option(url, user, "pw"));
    };
    EXPECT_NE(name("ftp://h1/p/x.jpg"), name("ftp://h2/p/x.jpg"));
    EXPECT_NE(name("ftp://h1/p/x.jpg"), name("ftp://h1/p_x.jpg"));
    // FTP paths start in the user's login folder: two users, two files.
    EXPECT_NE(name("ftp://h1/p/x.jpg", "ann"), name("ftp://h1/p/x.jpg", "bob"));
    EXPECT_EQ(name("ftp://h1/p/x.jpg").substr(name("ftp://h1/p/x.jpg").size() - 4), ".jpg");
    // A password written into the URL never becomes part of a file or folder name.
    EXPECT_EQ(name("ftp://me:secret@h1/p/x.jpg").find("secret"), std::string::npos);
    EXPECT_EQ(kiv::photo_cache_path(kiv::open_option("ftp://me:secret@h1:21/p/x.jpg", "", "")), "me@h1:21/p/x.jpg");
    EXPECT_EQ(kiv::photo_cache_path(kiv::open_option("ftp://h1/p/x.jpg", "ann", "pw")), "ann@h1/p/x.jpg");
    EXPECT_EQ(kiv::photo_cache_path(kiv::open_option("file:///p/a@b/x.jpg", "", "")), "/p/a@b/x.jpg");
    // No temporary download is left behind.
    for (const auto& e : std::filesystem::directory_iterator(kiv::image_cache_root()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // Other schemes are not fetched.
    EXPECT_EQ(kiv::fetch_remote_photo(kiv::open_option("http://h1/x.jpg", "", ""), kiv::image_cache_root()), "");
}

TEST_F(loader_fixture, photo_information_is_fitted_to_the_requested_size) {
    write_jpeg(dir.file("wide.jpg"), 600, 400, 1, 1, 1);
    struct info_case {
        std::string path;
        int mode, size, width, height;
    } cases[] = {
        {dir.file("wide.jpg"), 1, 200, 200, 133},
        {dir.file("wide.jpg"), 1, 0, 600, 400},
        {dir.file("wide.jpg"), 0, 200, 600, 400},
        {dir.file("gone.jpg"), 1, 100, 100, 100},  // the 50 x 50 placeholder
        {dir.file("gone.jpg"), 0, 100, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.mode) + " " + std::to_string(c.size));
        pix::image_info info;
        EXPECT_TRUE(kiv::read_photo_info(photo(c.path), info, c.mode, c.size));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    }
}

TEST_F(loader_fixture, small_preview_is_64_high_in_rgba) {
    write_jpeg(dir.file("big.jpg"), 640, 480, 10, 20, 30);
    pix::bitmap preview;
    kiv::load_small_preview(photo(dir.file("big.jpg")), preview);
    EXPECT_EQ(preview.format, 5);
    EXPECT_LE(preview.height, 128);
    EXPECT_GE(preview.height, 60);
}

}  // namespace

namespace {

TEST_F(loader_fixture, photos_on_an_ftp_server_are_downloaded_and_decoded) {
    tamor_test::ftp_peer server;
    std::filesystem::create_directories(server.local("card"));
    write_jpeg(server.local("card/IMG_1.jpg"), 40, 30, 250, 120, 0);
    const kiv::open_option remote(server.url("card/IMG_1.jpg"), tamor_test::ftp_peer::user,
                                  tamor_test::ftp_peer::password);
    std::vector<outcome> log;
    auto* r = new probe_request(&log, "remote");
    r->requested_size = 30;
    kiv::load_photo_image(remote, r);
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }));
    const std::uint8_t orange[3] = {250, 120, 0};
    EXPECT_TRUE(near(log[0].rgb, orange));
    EXPECT_EQ(log[0].width, 40);

    // Every fetch downloads again.
    write_jpeg(server.local("card/IMG_1.jpg"), 40, 30, 0, 120, 250);
    const std::string local = kiv::fetch_remote_photo(remote, kiv::image_cache_root());
    pix::read_image_options o;
    ASSERT_TRUE(pix::read_image(local, o));
    const std::uint8_t azure[3] = {0, 120, 250};
    EXPECT_TRUE(near(o.bitmap.data, azure));

    // A file the server does not have, or a wrong password, ends in the placeholder.
    for (const kiv::open_option& bad :
         {kiv::open_option(server.url("card/none.jpg"), tamor_test::ftp_peer::user, tamor_test::ftp_peer::password),
          kiv::open_option(server.url("card/IMG_1.jpg"), tamor_test::ftp_peer::user, "wrong")}) {
        probe_request missing(&log, "missing");
        missing.auto_delete = false;
        missing.synchronous.value = true;
        kiv::load_photo_image(bad, &missing);
        EXPECT_EQ(missing.rating, kiv::request_rating_placeholder) << bad.url;
    }
}

}  // namespace
