#include "pix/media_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace kiv {

std::atomic<bool> video_available{false};

bool init_media_platform() {
    // The loader falls back to a placeholder for whatever fails; FFmpeg's own chatter about a
    // damaged file would only fill the terminal.
    av_log_set_level(AV_LOG_FATAL);
    const bool ok = av_find_input_format("mov") && av_find_input_format("psd_pipe") &&
                    avcodec_find_decoder(AV_CODEC_ID_PSD);
    video_available = ok;
    return ok;
}

void shutdown_media_platform() { video_available = false; }

}  // namespace kiv

namespace pix {

namespace {

// Enough packets to reach the first picture of any sane file; a damaged one stops here.
constexpr int max_packets = 4096;

struct input {
    ~input() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
};

bool open_input(const std::string& path, const char* demuxer, input& in) {
    const AVInputFormat* forced = av_find_input_format(demuxer);
    if (!forced) return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    const std::string url = "file:" + path;
    const int rc = avformat_open_input(&in.format, url.c_str(), forced, &options);
    av_dict_free(&options);
    if (rc < 0) return false;
    // Finding the stream's size may decode a picture: a header that claims an absurd size must
    // fail there as it would in our own decoders, not allocate gigabytes inside FFmpeg.
    std::vector<AVDictionary*> stream_options(in.format->nb_streams, nullptr);
    for (auto& o : stream_options) {
        av_dict_set_int(&o, "max_pixels", pixel_cap(), 0);
        av_dict_set(&o, "threads", "1", 0);
    }
    const int found = avformat_find_stream_info(in.format, stream_options.empty() ? nullptr : stream_options.data());
    for (auto& o : stream_options) av_dict_free(&o);
    if (found < 0) return false;
    in.stream = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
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
    const AVCodec* decoder = avcodec_find_decoder(p->codec_id);
    if (!decoder) return false;
    in.codec = avcodec_alloc_context3(decoder);
    if (!in.codec || avcodec_parameters_to_context(in.codec, p) < 0) return false;
    // The image workers already decode several pictures at once.
    in.codec->thread_count = 1;
    in.codec->max_pixels = pixel_cap();
    return avcodec_open2(in.codec, decoder, nullptr) >= 0;
}

// The first picture of the stream.
bool first_frame(input& in, AVFrame* frame) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    bool got = false;
    bool flushed = false;
    for (int n = 0; n < max_packets && !got; ++n) {
        const int rc = av_read_frame(in.format, packet);
        if (rc < 0) {
            // End of the file: what the decoder still holds comes out after a flush.
            if (!flushed) avcodec_send_packet(in.codec, nullptr);
            flushed = true;
            got = avcodec_receive_frame(in.codec, frame) >= 0;
            break;
        }
        if (packet->stream_index == in.stream && avcodec_send_packet(in.codec, packet) >= 0)
            got = avcodec_receive_frame(in.codec, frame) >= 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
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
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(out.stride), 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
    sws_freeContext(sws);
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
    AVFrame* frame = av_frame_alloc();
    if (!frame) return false;
    const bool ok = first_frame(in, frame) && frame_to_rgba(frame, out);
    av_frame_free(&frame);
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
