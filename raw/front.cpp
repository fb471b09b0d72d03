// The raw codec front end: routing of picture reads between the small-CR2 preview and the decoder,
// the information and metadata reads, and the installation into the imaging core and the metadata
// reader. Each call builds and discards its own decoder object.
#include "raw/decoder.h"
#include "raw/raw.h"

#include "meta/read_request.h"
#include "pix/pixel_ops.h"

namespace raw {

namespace {

constexpr const char* program = "tamor-raw";

std::unique_ptr<raw_decoder> fresh_decoder() {
    auto d = std::make_unique<raw_decoder>();
    d->reset();
    return d;
}

// The enlargement of a small preview to the height asked for.
void enlarge_to(pix::bitmap& picture, int size) {
    if (picture.empty() || picture.height >= size - 6) return;
    pix::bitmap source;
    source.take(picture);
    const int old_w = source.width, old_h = source.height;
    const int new_w = int((long double)size / old_h * old_w);
    if (!picture.allocate(new_w, source.format, size)) return;
    pix::resample_bilinear(source, 0, 0, old_w, old_h, picture, 0, 0, new_w, size);
}

}  // namespace

void read_raw(const std::string& path, pix::read_image_options& options) {
    options.bitmap.release();
    const int size = options.requested_size;
    // Both letter cases follow the same size rule, so a full-size read of either gets the decoder.
    const bool cr2 = path.find(".CR2") != std::string::npos || path.find(".cr2") != std::string::npos;
    if (cr2 && size != 0 && size <= 384) {
        if (TiffReadCR2Preview(path, options) == 0) enlarge_to(options.bitmap, size);
        return;
    }
    auto d = fresh_decoder();
    d->request.mode = options.mode;
    d->request.requested_size = size;
    d->request.pixel_format = options.pixel_format;
    d->request.colour_manage = options.colour_manage;
    d->request.apply_orientation = options.apply_orientation;
    d->request.owner = &options;
    d->request.orientation = &options.orientation;
    d->request.colour_temperature = &options.colour_temperature;
    d->request.output = &options.bitmap;
    if (options.mode == 1) {
        const char* argv[3] = {program, "-e", path.c_str()};
        d->run_thumbnail(argv);
    } else {
        const char* argv[9] = {program, "-o", "1", "-6", "-q", "3", "-w", "-T", path.c_str()};
        d->run(9, argv);
    }
}

void read_raw_info(const std::string& path, pix::image_info& info) {
    auto d = fresh_decoder();
    d->request.colour_temperature = &info.colour_temperature;
    d->request.info = &info;
    const char* argv[4] = {program, "-i", "-v", path.c_str()};
    d->run(4, argv);
}

void read_raw_metadata(const std::string& path, meta::tag_list& tags) {
    auto d = fresh_decoder();
    d->request.tags = &tags;
    const char* argv[4] = {program, "-i", "-v", path.c_str()};
    d->run(4, argv);
}

std::unique_ptr<raw_decoder> load_raw_values(const std::string& path) {
    auto d = fresh_decoder();
    d->stop_after_load = true;
    const char* argv[9] = {program, "-o", "1", "-6", "-q", "3", "-w", "-T", path.c_str()};
    if (d->run(9, argv) != 0 || d->image.empty()) return nullptr;
    return d;
}

void install() {
    pix::raw_codec codec;
    codec.read = &read_raw;
    codec.read_info = &read_raw_info;
    codec.read_metadata = &read_raw_metadata;
    pix::set_raw_codec(codec);
    meta::raw_metadata_hooks hooks;
    hooks.is_raw_file = &pix::is_raw_file;
    hooks.read_raw_metadata = &read_raw_metadata;
    meta::set_raw_metadata_hooks(hooks);
}

}  // namespace raw
