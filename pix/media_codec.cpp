#include "pix/media_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "framework/file_system.h"
#include "framework/told_once.h"

namespace {

// FFmpeg is opened when the media platform starts, not linked: its libraries pull in more than
// a hundred others, which every process of ours would otherwise load, and relocate, at start
// whether or not it ever meets a movie. The names carry the major versions of the headers built
// against, so a library of another interface is never taken.
#define TAMOR_FFMPEG_FUNCTIONS(X)                                                                   \
    X(avutil, av_dict_free) X(avutil, av_dict_set) X(avutil, av_dict_set_int) X(avutil, av_frame_alloc) \
    X(avutil, av_frame_free) X(avutil, av_log_set_level) X(avcodec, av_packet_alloc)                  \
    X(avcodec, av_packet_free) X(avcodec, av_packet_unref) X(avcodec, avcodec_alloc_context3)         \
    X(avcodec, avcodec_find_decoder) X(avcodec, avcodec_free_context) X(avcodec, avcodec_open2)        \
    X(avcodec, avcodec_parameters_to_context) X(avcodec, avcodec_receive_frame)                       \
    X(avcodec, avcodec_send_packet) X(avformat, av_find_best_stream) X(avformat, av_find_input_format) \
    X(avformat, av_read_frame) X(avformat, avformat_close_input) X(avformat, avformat_find_stream_info) \
    X(avformat, avformat_open_input) X(swscale, sws_getContext) X(swscale, sws_scale)                   \
    X(swscale, sws_freeContext)

struct ffmpeg_api {
#define TAMOR_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    TAMOR_FFMPEG_FUNCTIONS(TAMOR_FFMPEG_POINTER)
#undef TAMOR_FFMPEG_POINTER
};

ffmpeg_api ffmpeg;

// Opens the four libraries and finds every function, once; false when any is missing. The
// libraries stay loaded for the life of the process.
bool load_ffmpeg() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        const struct {
            const char* name;
            void* handle;
        } libraries[] = {
            {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), nullptr},
            {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), nullptr},
            {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), nullptr},
            {"libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), nullptr},
        };
        void* avutil = dlopen(libraries[0].name, RTLD_NOW | RTLD_LOCAL);
        void* avcodec = avutil ? dlopen(libraries[1].name, RTLD_NOW | RTLD_LOCAL) : nullptr;
        void* avformat = avcodec ? dlopen(libraries[2].name, RTLD_NOW | RTLD_LOCAL) : nullptr;
        void* swscale = avformat ? dlopen(libraries[3].name, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!swscale) return;
        bool all = true;
#define TAMOR_FFMPEG_FIND(library, name)                                          \
    ffmpeg.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    all = all && ffmpeg.name;
        TAMOR_FFMPEG_FUNCTIONS(TAMOR_FFMPEG_FIND)
#undef TAMOR_FFMPEG_FIND
        loaded = all;
    });
    return loaded;
}

}  // namespace

namespace kiv {

namespace {

std::atomic<bool> media_wanted{false};
std::atomic<bool> media_loaded{false};

// Opening FFmpeg maps and relocates about a hundred libraries: a tenth of a start that meets no
// movie. So it happens once, when a movie or a Photoshop file first asks for the platform.
bool media_platform_found() {
    static std::once_flag once;
    static bool found = false;
    std::call_once(once, [] {
        if (!load_ffmpeg()) return;
        // The loader falls back to a placeholder for whatever fails; FFmpeg's own chatter about a
        // damaged file would only fill the terminal.
        ffmpeg.av_log_set_level(AV_LOG_FATAL);
        found = ffmpeg.av_find_input_format("mov") && ffmpeg.av_find_input_format("psd_pipe") &&
                ffmpeg.avcodec_find_decoder(AV_CODEC_ID_PSD);
        media_loaded = true;
    });
    return found;
}

}  // namespace

bool video_available() { return media_wanted.load() && media_platform_found(); }

bool media_platform_loaded() { return media_loaded.load(); }

void enable_media_platform() { media_wanted = true; }

bool init_media_platform() {
    enable_media_platform();
    return video_available();
}

void shutdown_media_platform() { media_wanted = false; }

}  // namespace kiv

namespace pix {

namespace {

// Enough packets to reach the first picture of any sane file; a damaged one stops here.
constexpr int max_packets = 4096;

struct input {
    ~input() {
        ffmpeg.avcodec_free_context(&codec);
        ffmpeg.avformat_close_input(&format);
    }
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
};

bool open_input(const std::string& path, const char* demuxer, input& in) {
    const AVInputFormat* forced = ffmpeg.av_find_input_format(demuxer);
    if (!forced) return false;
    // FFmpeg opens by name and would wait on a pipe: it is given the name of the descriptor
    // checked here, which reaches that very file, and opens its own before this one closes.
    const int fd = kiv::open_regular_file(path);
    if (fd < 0) {
        kiv::tell_file_error_once();
        return false;
    }
    AVDictionary* options = nullptr;
    ffmpeg.av_dict_set(&options, "protocol_whitelist", "file", 0);
    ffmpeg.av_dict_set(&options, "enable_drefs", "0", 0);
    const std::string url = "file:" + kiv::descriptor_path(fd);
    const int rc = ffmpeg.avformat_open_input(&in.format, url.c_str(), forced, &options);
    ffmpeg.av_dict_free(&options);
    ::close(fd);
    if (rc < 0) return false;
    // Finding the stream's size may decode a picture: a header that claims an absurd size must
    // fail there as it would in our own decoders, not allocate gigabytes inside FFmpeg.
    std::vector<AVDictionary*> stream_options(in.format->nb_streams, nullptr);
    for (auto& o : stream_options) {
        ffmpeg.av_dict_set_int(&o, "max_pixels", pixel_cap(), 0);
        ffmpeg.av_dict_set(&o, "threads", "1", 0);
    }
    const int found = ffmpeg.avformat_find_stream_info(in.format, stream_options.empty() ? nullptr : stream_options.data());
    for (auto& o : stream_options) ffmpeg.av_dict_free(&o);
    if (found < 0) return false;
    in.stream = ffmpeg.av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    return in.stream >= 0;
}

bool stream_size(const input& in, int& width, int& height) {
    const AVCodecParameters* p = in.format->streams[in.stream]->codecpar;
    width = p->width;
    height = p->height;
    return width > 0 && height > 0;
}

bool open_decoder(input& in) {
    const AVCodecParameters* p = in.format->streams[in.stream]->codecpar;
    const AVCodec* decoder = ffmpeg.avcodec_find_decoder(p->codec_id);
    if (!decoder) return false;
    in.codec = ffmpeg.avcodec_alloc_context3(decoder);
    if (!in.codec || ffmpeg.avcodec_parameters_to_context(in.codec, p) < 0) return false;
    // The image workers already decode several pictures at once.
    in.codec->thread_count = 1;
    in.codec->max_pixels = pixel_cap();
    return ffmpeg.avcodec_open2(in.codec, decoder, nullptr) >= 0;
}

// The first picture of the stream.
bool first_frame(input& in, AVFrame* frame) {
    AVPacket* packet = ffmpeg.av_packet_alloc();
    if (!packet) return false;
    bool got = false;
    bool flushed = false;
    for (int n = 0; n < max_packets && !got; ++n) {
        const int rc = ffmpeg.av_read_frame(in.format, packet);
        if (rc < 0) {
            // End of the file: what the decoder still holds comes out after a flush.
            if (!flushed) ffmpeg.avcodec_send_packet(in.codec, nullptr);
            flushed = true;
            got = ffmpeg.avcodec_receive_frame(in.codec, frame) >= 0;
            break;
        }
        if (packet->stream_index == in.stream && ffmpeg.avcodec_send_packet(in.codec, packet) >= 0)
            got = ffmpeg.avcodec_receive_frame(in.codec, frame) >= 0;
        ffmpeg.av_packet_unref(packet);
    }
    ffmpeg.av_packet_free(&packet);
    return got && frame->width > 0 && frame->height > 0;
}

// The output bitmap rule: filled in place when it already has the size and format.
std::uint8_t* output_pixels(bitmap& out, int width, int height) {
    if (out.data && out.format == format_rgba8 && out.width == width && out.height == height) return out.data;
    return out.allocate(width, format_rgba8, height);
}

bool frame_to_rgba(const AVFrame* frame, bitmap& out) {
    const int w = frame->width;
    const int h = frame->height;
    std::uint8_t* pixels = output_pixels(out, w, h);
    if (!pixels) return false;
    SwsContext* sws = ffmpeg.sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(out.stride), 0, 0, 0};
    const int rows = ffmpeg.sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
    ffmpeg.sws_freeContext(sws);
    return rows == h;
}

bool decode_first(const std::string& path, const char* demuxer, bitmap& out, bool degenerate_ok) {
    input in;
    if (!open_input(path, demuxer, in)) return false;
    int w = 0, h = 0;
    stream_size(in, w, h);
    if (degenerate_ok && w > 0 && h > 0 && (w < 2 || h < 2)) {
        std::uint8_t* p = output_pixels(out, 1, 1);
        if (!p) return false;
        std::memset(p, 255, 4);
        return true;
    }
    if (!open_decoder(in)) return false;
    AVFrame* frame = ffmpeg.av_frame_alloc();
    if (!frame) return false;
    const bool ok = first_frame(in, frame) && frame_to_rgba(frame, out);
    ffmpeg.av_frame_free(&frame);
    return ok;
}

}  // namespace

bool read_still_via_media(const std::string& path, read_image_options& options) {
    return decode_first(path, "psd_pipe", options.bitmap, true);
}

bool read_still_info_via_media(const std::string& path, image_info& info) {
    input in;
    if (!open_input(path, "psd_pipe", in)) return false;
    int w = 0, h = 0;
    // The image pipe accepts any bytes; only a header the decoder understood gives a size.
    if (!stream_size(in, w, h)) return false;
    info.width = w;
    info.height = h;
    info.pixel_format = format_rgba8;
    return true;
}

bool read_movie_poster(const std::string& path, read_image_options& options) {
    return decode_first(path, "mov", options.bitmap, false);
}

bool read_movie_info(const std::string& path, image_info& info) {
    input in;
    if (!open_input(path, "mov", in)) return false;
    int w = 0, h = 0;
    if (!stream_size(in, w, h)) return false;
    info.width = w;
    info.height = h;
    return true;
}

}  // namespace pix
