// The media platform: movie posters from movies the test encodes with FFmpeg's own libraries,
// and Photoshop stills written byte by byte.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "framework/file_system.h"
#include "pix/loader.h"
#include "pix/media.h"
#include "pix/media_codec.h"
#include "pix/picture.h"
#include "tests/pix/fixtures.h"
#include "tests/pix/loader_harness.h"

namespace {

struct rgb {
    int r, g, b;
};

// Fills a YUV 4:2:0 frame with one colour (BT.601, limited range).
void fill(AVFrame* f, rgb c) {
    const int y = 16 + (65738 * c.r + 129057 * c.g + 25064 * c.b) / 256000;
    const int u = 128 + (-37945 * c.r - 74494 * c.g + 112439 * c.b) / 256000;
    const int v = 128 + (112439 * c.r - 94154 * c.g - 18285 * c.b) / 256000;
    for (int j = 0; j < f->height; ++j) std::memset(f->data[0] + j * f->linesize[0], y, f->width);
    for (int j = 0; j < f->height / 2; ++j) {
        std::memset(f->data[1] + j * f->linesize[1], u, f->width / 2);
        std::memset(f->data[2] + j * f->linesize[2], v, f->width / 2);
    }
}

// A QuickTime movie of `colours.size()` frames, one colour each.
bool write_movie(const std::string& path, int w, int h, const std::vector<rgb>& colours) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->time_base = {1, 25};
    c->framerate = {25, 1};
    c->pix_fmt = codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c->gop_size = 10;
    c->max_b_frames = 0;
    c->bit_rate = 400000;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    bool ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, c) >= 0;
    stream->time_base = c->time_base;
    ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = c->pix_fmt;
    frame->width = w;
    frame->height = h;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    auto drain = [&] {
        while (avcodec_receive_packet(c, packet) >= 0) {
            av_packet_rescale_ts(packet, c->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    for (std::size_t i = 0; ok && i < colours.size(); ++i) {
        av_frame_make_writable(frame);
        fill(frame, colours[i]);
        frame->pts = std::int64_t(i);
        ok = avcodec_send_frame(c, frame) >= 0;
        drain();
    }
    if (ok) {
        avcodec_send_frame(c, nullptr);
        drain();
        ok = av_write_trailer(out) >= 0;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

void be16(fixtures::bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void be32(fixtures::bytes& b, unsigned v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

// An 8-bit RGB Photoshop document with raw (uncompressed) planes; `pixel` gives each (x, y).
fixtures::bytes psd(int w, int h, const std::function<rgb(int, int)>& pixel) {
    fixtures::bytes b = {'8', 'B', 'P', 'S'};
    be16(b, 1);                           // version
    b.insert(b.end(), 6, 0);              // reserved
    be16(b, 3);                           // channels
    be32(b, unsigned(h));
    be32(b, unsigned(w));
    be16(b, 8);                           // depth
    be16(b, 3);                           // RGB
    be32(b, 0);                           // colour mode data
    be32(b, 0);                           // image resources
    be32(b, 0);                           // layer and mask information
    be16(b, 0);                           // raw image data
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const rgb p = pixel(x, y);
                b.push_back(std::uint8_t(c == 0 ? p.r : c == 1 ? p.g : p.b));
            }
    return b;
}

bool close_to(const std::uint8_t* p, rgb c, int tolerance) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

const rgb red = {200, 30, 40};
const rgb blue = {20, 40, 210};

struct media_fixture : loader_bench::loader_fixture {
    // A synchronous load of the photo through the loader.
    void probe_check(const std::string& path) {
        std::vector<loader_bench::outcome> log;
        loader_bench::probe_request r(&log, "movie");
        r.auto_delete = false;
        r.synchronous.value = true;
        r.requested_size = 48;
        kiv::load_photo_image(photo(path), &r);
        const loader_bench::outcome o = loader_bench::probe_request::describe(r, "movie");
        EXPECT_EQ(o.width, 64);
        EXPECT_TRUE(close_to(o.rgb, red, 24));
        EXPECT_NE(o.rating, kiv::request_rating_placeholder);
    }

    void SetUp() override {
        loader_fixture::SetUp();
        ASSERT_TRUE(kiv::init_media_platform());
        std::vector<std::string> list;
        kiv::list_supported_extensions(list);
    }
    void TearDown() override {
        kiv::shutdown_media_platform();
        std::vector<std::string> list;
        kiv::list_supported_extensions(list);
        loader_fixture::TearDown();
    }
};

TEST_F(media_fixture, a_movie_gives_its_first_frame_in_both_letter_cases) {
    for (const char* name : {"clip.mov", "clip.MOV"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_TRUE(write_movie(path, 64, 48, {red, blue, blue, blue}));
        EXPECT_TRUE(pix::is_media_file(path));
        EXPECT_TRUE(pix::is_movie_file(path));
        pix::read_image_options o;
        EXPECT_TRUE(pix::read_image(path, o));
        ASSERT_EQ(o.bitmap.format, 5);
        ASSERT_EQ(o.bitmap.width, 64);
        ASSERT_EQ(o.bitmap.height, 48);
        for (int y : {0, 24, 47})
            for (int x : {0, 32, 63}) {
                const std::uint8_t* p = o.bitmap.row(y) + 4 * x;
                EXPECT_TRUE(close_to(p, red, 24)) << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
                EXPECT_EQ(p[3], 255);
            }
        pix::image_info info;
        EXPECT_TRUE(pix::read_image_info(path, info));
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
        EXPECT_EQ(info.pixel_format, 0);
    }

    // Through the loader the movie now shows its poster instead of a placeholder.
    probe_check(dir.file("clip.mov"));
}

TEST_F(media_fixture, a_photoshop_document_is_read_as_a_still) {
    const std::string path = dir.file("layers.psd");
    auto pixel = [](int x, int y) { return rgb{x * 60, y * 100, 255 - x * 30 - y * 10}; };
    fixtures::write_file(path, psd(4, 3, pixel));
    pix::read_image_options o;
    EXPECT_TRUE(pix::read_image(path, o));
    ASSERT_EQ(o.bitmap.format, 5);
    ASSERT_EQ(o.bitmap.width, 4);
    ASSERT_EQ(o.bitmap.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_TRUE(close_to(o.bitmap.row(y) + 4 * x, pixel(x, y), 0)) << x << "," << y;

    // The output bitmap is filled in place when it already has the size.
    std::uint8_t* before = o.bitmap.data;
    EXPECT_TRUE(pix::read_image(path, o));
    EXPECT_EQ(o.bitmap.data, before);

    pix::image_info info;
    EXPECT_TRUE(pix::read_image_info(path, info));
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.pixel_format, 5);

    // A still one pixel wide becomes a 1 x 1 picture.
    fixtures::write_file(dir.file("thin.psd"), psd(1, 5, pixel));
    pix::read_image_options thin;
    EXPECT_TRUE(pix::read_image(dir.file("thin.psd"), thin));
    EXPECT_EQ(thin.bitmap.width, 1);
    EXPECT_EQ(thin.bitmap.height, 1);
}

TEST_F(media_fixture, damaged_or_disguised_files_and_other_places_are_refused) {
    fixtures::write_file(dir.file("junk.mov"), {'j', 'u', 'n', 'k'});
    fixtures::write_file(dir.file("junk.psd"), {'8', 'B', 'P', 'S', 0, 1});
    // A Photoshop document named as a movie goes to the movie demuxer only, and the reverse.
    fixtures::write_file(dir.file("still.mov"), psd(4, 4, [](int, int) { return red; }));
    ASSERT_TRUE(write_movie(dir.file("movie.psd"), 32, 32, {red}));
    // A header that claims 10^10 pixels, followed by a few bytes.
    fixtures::bytes huge = psd(2, 2, [](int, int) { return red; });
    for (int i : {14, 18}) {
        huge[i] = 0, huge[i + 1] = 0x01, huge[i + 2] = 0x86, huge[i + 3] = 0xA0;  // 100000
    }
    fixtures::write_file(dir.file("huge.psd"), huge);
    for (const char* name : {"junk.mov", "junk.psd", "still.mov", "movie.psd", "absent.mov", "huge.psd"}) {
        SCOPED_TRACE(name);
        pix::read_image_options o;
        EXPECT_FALSE(pix::read_media(dir.file(name), o));
        EXPECT_TRUE(o.bitmap.empty());
        pix::image_info info;
        EXPECT_FALSE(pix::read_media_info(dir.file(name), info));
    }
    // Names that look like other protocols are only ever files.
    for (const char* name : {"http://127.0.0.1:9/x.mov", "concat:a.mov|b.mov", "pipe:0.mov"}) {
        pix::read_image_options o;
        EXPECT_FALSE(pix::read_media(name, o)) << name;
    }
}

// Ends a death test's child, which runs no destructors: the folder it made is removed first.
[[noreturn]] void end_child(const fixtures::temp_dir& dir, int code) {
    dir.remove();
    std::_Exit(code);
}

// The program enables the platform at start, but FFmpeg's hundred libraries are loaded only for
// the first file that needs them. Run in a fresh process: once loaded, they stay.
TEST(media_platform, ffmpeg_is_loaded_by_the_first_file_that_needs_it) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fixtures::temp_dir dir;
            fixtures::write_file(dir.file("notes.txt"), fixtures::bytes{'n', 'o'});
            kiv::enable_media_platform();
            pix::read_image_options o;
            pix::image_info info;
            const bool others = !pix::is_media_file(dir.file("a.jpg")) && !pix::is_movie_file(dir.file("a.jpg")) &&
                                !pix::read_image(dir.file("notes.txt"), o) &&
                                !pix::read_image_info(dir.file("notes.txt"), info) &&
                                !kiv::is_movie_or_sound(dir.file("a.jpg")) &&
                                kiv::is_movie_or_sound(dir.file("a.wav"));
            if (!others || kiv::media_platform_loaded()) end_child(dir, 1);
            const bool movie = pix::is_media_file(dir.file("clip.mov"));
            end_child(dir, movie && kiv::media_platform_loaded() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A folder stack is listed at start: FFmpeg is loaded only once a name that may be a Photoshop
// document turns up, and the listing is the one the full extension list gives.
// Ends the process: 0 when the listing kept FFmpeg out until a Photoshop name turned up.
[[noreturn]] void list_folder_in_a_fresh_process() {
    fixtures::temp_dir dir;
    for (const char* name : {"a.jpg", "notes.txt", "b.TIF", "clip.mov"})
        fixtures::write_file(dir.file(name), fixtures::bytes{'x'});
    kiv::enable_media_platform();
    const auto lister = [&](const std::vector<std::string>& extensions, std::vector<std::string>& out) {
        kiv::list_files(dir.file(""), false, extensions, out);
    };
    std::vector<std::string> first;
    kiv::list_picture_files(lister, first);
    if (first.size() != 3 || kiv::media_platform_loaded()) end_child(dir, 1);
    fixtures::write_file(dir.file("doc.PSD"), fixtures::bytes{'x'});
    std::vector<std::string> second, full, extensions;
    kiv::list_picture_files(lister, second);
    if (!kiv::media_platform_loaded()) end_child(dir, 2);
    kiv::list_supported_extensions(extensions);
    lister(extensions, full);
    end_child(dir, second == full && second.size() == 4 ? 0 : 3);
}

// A folder stack is listed at start: FFmpeg is loaded only once a name that may be a Photoshop
// document turns up, and the listing is the one the full extension list gives.
TEST(media_platform, folder_listings_load_ffmpeg_only_for_photoshop_names) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(list_folder_in_a_fresh_process(), ::testing::ExitedWithCode(0), "");
}

TEST_F(media_fixture, folder_listings_leave_photoshop_documents_out_without_the_platform) {
    for (const char* name : {"a.jpg", "doc.psd", "DOC2.PSD", "clip.mov"})
        fixtures::write_file(dir.file(name), fixtures::bytes{'x'});
    const auto lister = [&](const std::vector<std::string>& extensions, std::vector<std::string>& out) {
        kiv::list_files(dir.file(""), false, extensions, out);
    };
    for (bool platform : {true, false}) {
        if (!platform) kiv::shutdown_media_platform();
        std::vector<std::string> listed, full, extensions;
        kiv::list_picture_files(lister, listed);
        kiv::list_supported_extensions(extensions);
        lister(extensions, full);
        EXPECT_EQ(listed, full) << platform;
        EXPECT_EQ(std::count(listed.begin(), listed.end(), dir.file("doc.psd")), platform ? 1 : 0);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), dir.file("clip.mov")), 1) << "movies keep placeholders";
    }
}

TEST_F(media_fixture, without_the_platform_nothing_is_claimed) {
    const std::string path = dir.file("clip.mov");
    ASSERT_TRUE(write_movie(path, 32, 32, {red}));
    fixtures::write_file(dir.file("doc.psd"), psd(2, 2, [](int, int) { return red; }));
    kiv::shutdown_media_platform();
    std::vector<std::string> list;
    kiv::list_supported_extensions(list);
    EXPECT_FALSE(pix::is_media_file(path));
    EXPECT_FALSE(pix::is_media_file(dir.file("doc.psd")));
    EXPECT_EQ(std::count(list.begin(), list.end(), ".psd"), 0);
    EXPECT_EQ(std::count(list.begin(), list.end(), ".mov"), 1) << "movies are listed for their placeholders";
    pix::read_image_options o;
    EXPECT_FALSE(pix::read_image(dir.file("doc.psd"), o));
    EXPECT_FALSE(pix::read_image(path, o));
}

}  // namespace
