#include "pix/jpeg.h"

#include "framework/file_system.h"
#include "framework/told_once.h"

#include "pix/bands.h"
#include "pix/colour.h"
#include "pix/pixel_ops.h"

#include "pix/jpeg_errors.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

extern "C" {
#include <jerror.h>
}

namespace pix {

namespace {

// The library would print its bare message on standard error at every decode of the file, and
// every reader of it decodes it again at each change of its folder.
void tell_jpeg_message(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    kiv::tell_about_file(reinterpret_cast<jpeg_error_manager*>(cinfo->err)->source, message);
}

}  // namespace

void jpeg_error_exit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<jpeg_error_manager*>(cinfo->err)->jump, 1);
}

jpeg_error_mgr* install_jpeg_error_exit(jpeg_error_manager& err, const char* source) {
    jpeg_error_mgr* pub = jpeg_std_error(&err.pub);
    pub->error_exit = jpeg_error_exit;
    pub->output_message = tell_jpeg_message;
    err.source = source;
    return pub;
}

namespace {

// A progressive file can hold any number of scans, each a full pass over the coefficients; past
// this many the file is refused rather than decoded for minutes.
constexpr int max_scans = 1000;

void limit_scans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > max_scans) {
        kiv::tell_about_file_formatted(reinterpret_cast<jpeg_error_manager*>(cinfo->err)->source,
                                       "JPEG file has more than %d scans", max_scans);
        std::longjmp(reinterpret_cast<jpeg_error_manager*>(cinfo->err)->jump, 1);
    }
}

// --- Memory source: a truncated block ends in a fake end-of-image marker. ---
const JOCTET fake_eoi[2] = {0xFF, JPEG_EOI};

void memory_init(j_decompress_ptr) {}
void memory_term(j_decompress_ptr) {}

boolean memory_fill(j_decompress_ptr cinfo) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = fake_eoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void memory_skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    if (static_cast<std::size_t>(count) > cinfo->src->bytes_in_buffer) {
        memory_fill(cinfo);
        return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void jpeg_memory_source(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t length) {
    auto* src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    src->init_source = memory_init;
    src->fill_input_buffer = memory_fill;
    src->skip_input_data = memory_skip;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = memory_term;
    src->next_input_byte = data;
    src->bytes_in_buffer = length;
    cinfo->src = src;
}

void set_scale(j_decompress_ptr cinfo, int requested_size) {
    auto [num, den] = jpeg_scale_denominator(requested_size, int(cinfo->image_height));
    if (den == 0) {
        num = 2;
        den = 1;
    } else if (den > 8) {
        den = 8;
    }
    cinfo->scale_num = unsigned(num);
    cinfo->scale_denom = unsigned(den);
}

// The smallest scale M/8 (the library scales each side by M/8 and rounds up) whose output, turned
// upright, is at least width x height; full size when none below it is. Reduced scales drop DCT
// coefficients instead of decoding them, so what the caller resamples afterwards is little.
void set_cover_scale(j_decompress_ptr cinfo, int width, int height, bool turned) {
    const std::int64_t w = turned ? cinfo->image_height : cinfo->image_width;
    const std::int64_t h = turned ? cinfo->image_width : cinfo->image_height;
    unsigned m = 1;
    for (; m < 8; ++m)
        if ((w * m + 7) / 8 >= width && (h * m + 7) / 8 >= height) break;
    cinfo->scale_num = m;
    cinfo->scale_denom = 8;
}

// Told of a picture's rows while they are decoded: once when its size and profile are known, then
// each time more rows are finished. `begin` may take the rows over (returning true): the picture
// is then not allocated and each row is decoded where `row` says, which may wait until that
// memory is free again. Owned by the caller of the libjpeg-calling function; no call may throw,
// since all run between libjpeg's frames.
class decoded_rows {
public:
    virtual bool begin(bitmap& picture, int width, int height, int format, const JOCTET* icc,
                       unsigned icc_length) noexcept = 0;
    virtual std::uint8_t* row(int y) noexcept = 0;
    virtual void rows_ready(int end_row) noexcept = 0;

protected:
    ~decoded_rows() = default;
};

// One decode: everything the libjpeg-calling function needs and gives back, as plain data owned
// by the caller, so that nothing in that function needs a destructor.
struct decode_job {
    const char* name = "";
    std::FILE* file = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    int requested_size = 0;
    int cover_width = 0;   // either above 0: the scale comes from `set_cover_scale`
    int cover_height = 0;
    bool turned = false;   // the orientation swaps width and height
    bool fast = false;
    bool keep_icc = false;
    int format = format_rgb8;  // 3, or 5 written by the library itself with opaque alpha
    bitmap* out = nullptr;
    std::int64_t room = 0;  // the least size of `out`'s buffer (read_image_options::room)
    decoded_rows* rows = nullptr;  // optional
    JOCTET* icc = nullptr;  // malloc'd by the library; the caller frees it
    unsigned icc_length = 0;
};

bool run_decode(decode_job& job) {
    jpeg_decompress_struct cinfo;
    jpeg_error_manager err;
    jpeg_progress_mgr progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = install_jpeg_error_exit(err, job.name);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = limit_scans;
    cinfo.progress = &progress;
    if (job.file) jpeg_stdio_src(&cinfo, job.file);
    else jpeg_memory_source(&cinfo, job.data, job.length);
    if (job.keep_icc) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    if (job.keep_icc) jpeg_read_icc_profile(&cinfo, &job.icc, &job.icc_length);

    // Progressive files keep every coefficient of the stored picture, whatever the scale.
    if (checked_picture_size(cinfo.image_width, cinfo.image_height, format_rgb8) < 0) {
        kiv::tell_about_file_formatted(job.name, "picture %u x %u passes the %lld-pixel cap", cinfo.image_width,
                                       cinfo.image_height, static_cast<long long>(pixel_cap()));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (job.cover_width > 0 || job.cover_height > 0)
        set_cover_scale(&cinfo, job.cover_width, job.cover_height, job.turned);
    else
        set_scale(&cinfo, job.requested_size);
    // The library has no CMYK-to-RGB conversion; print-workflow files are converted here.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool rgba = job.format == format_rgba8;
    const int format = rgba ? format_rgba8 : format_rgb8;
    // libjpeg-turbo writes the bitmap's own byte order, alpha included, so no second pass over
    // the picture converts it.
    cinfo.out_color_space = cmyk ? JCS_CMYK : rgba ? JCS_EXT_RGBA : JCS_RGB;
    // At 8 bits the accurate integer DCT matches the floating-point one to within a level (see
    // the tests) and has the library's SIMD code.
    cinfo.dct_method = job.fast ? JDCT_IFAST : JDCT_ISLOW;
    cinfo.do_fancy_upsampling = job.fast ? FALSE : TRUE;
    cinfo.do_block_smoothing = job.fast ? FALSE : TRUE;
    jpeg_start_decompress(&cinfo);
    const bool right_components = cinfo.output_components == (cmyk || rgba ? 4 : 3);
    const bool kept = right_components && job.rows &&
                      job.rows->begin(*job.out, int(cinfo.output_width), int(cinfo.output_height), format, job.icc,
                                      job.icc_length);
    if (!right_components || (!kept && !job.out->allocate(int(cinfo.output_width), format, int(cinfo.output_height), job.room))) {
        kiv::tell_about_file_formatted(job.name, "can't hold a %u x %u picture", cinfo.output_width,
                                       cinfo.output_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (cmyk) {
        // Adobe writers (the APP14 marker) store the inks inverted, as nearly every CMYK JPEG does.
        const bool inverted = cinfo.saw_Adobe_marker;
        const int step = bytes_per_pixel(format);
        JSAMPARRAY ink = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                     cinfo.output_width * 4, 1);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = int(cinfo.output_scanline);
            std::uint8_t* out = kept ? job.rows->row(y) : job.out->row(y);
            if (jpeg_read_scanlines(&cinfo, ink, 1) != 1) break;
            const JSAMPLE* in = ink[0];
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x, in += 4, out += step) {
                const unsigned k = inverted ? in[3] : 255u - in[3];
                for (int c = 0; c < 3; ++c) out[c] = std::uint8_t((inverted ? in[c] : 255u - in[c]) * k / 255u);
                if (rgba) out[3] = 255;
            }
            if (job.rows) job.rows->rows_ready(int(cinfo.output_scanline));
        }
    }
    while (!cmyk && cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[8];
        const unsigned n = std::min(8u, cinfo.output_height - cinfo.output_scanline);
        for (unsigned k = 0; k < n; ++k) {
            const int y = int(cinfo.output_scanline + k);
            rows[k] = kept ? job.rows->row(y) : job.out->row(y);
        }
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
        if (job.rows) job.rows->rows_ready(int(cinfo.output_scanline));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Reads the header only: the stored size, and with `markers` the APP1 segments copied out.
struct header_job {
    const char* name = "";
    std::FILE* file = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>>* app1 = nullptr;  // owned by the caller
};

bool run_header(header_job& job) {
    jpeg_decompress_struct cinfo;
    jpeg_error_manager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = install_jpeg_error_exit(err, job.name);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, job.file);
    if (job.app1) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    job.width = int(cinfo.image_width);
    job.height = int(cinfo.image_height);
    if (job.app1)
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1) job.app1->emplace_back(m->data, m->data + m->data_length);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct encode_job {
    const char* name = "";
    std::FILE* file = nullptr;
    const bitmap* picture = nullptr;  // format 3
    int quality = 80;
    int resolution_unit = 0;
    int resolution = 72;
    const std::uint8_t* icc = nullptr;
    unsigned icc_length = 0;
    const std::string* comment = nullptr;
};

bool run_encode(encode_job& job) {
    jpeg_compress_struct cinfo;
    jpeg_error_manager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = install_jpeg_error_exit(err, job.name);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, job.file);
    cinfo.image_width = JDIMENSION(job.picture->width);
    cinfo.image_height = JDIMENSION(job.picture->height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    if (job.resolution_unit != 0) {
        const int density = std::clamp(job.resolution, 0, 65535);
        cinfo.density_unit = UINT8(job.resolution_unit == 1 ? 1 : job.resolution_unit == 2 ? 2 : 0);
        cinfo.X_density = UINT16(density);
        cinfo.Y_density = UINT16(density);
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (job.icc && job.icc_length) jpeg_write_icc_profile(&cinfo, job.icc, job.icc_length);
    if (job.comment && !job.comment->empty())
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(job.comment->data()),
                          unsigned(job.comment->size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job.picture->row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// --- Exif thumbnail: TIFF IFDs inside the APP1 segment (Exif 2.3 section 4.5) ---

struct tiff_reader {
    const std::uint8_t* data;
    std::size_t length;
    bool little;

    bool has(std::size_t offset, std::size_t count) const { return offset <= length && count <= length - offset; }
    std::uint32_t u16(std::size_t o) const {
        return little ? std::uint32_t(data[o] | data[o + 1] << 8) : std::uint32_t(data[o] << 8 | data[o + 1]);
    }
    std::uint32_t u32(std::size_t o) const {
        return little ? std::uint32_t(data[o]) | std::uint32_t(data[o + 1]) << 8 | std::uint32_t(data[o + 2]) << 16 |
                            std::uint32_t(data[o + 3]) << 24
                      : std::uint32_t(data[o]) << 24 | std::uint32_t(data[o + 1]) << 16 |
                            std::uint32_t(data[o + 2]) << 8 | std::uint32_t(data[o + 3]);
    }
};

// Camera files chain IFD0 -> IFD1 and point into the Exif and interoperability IFDs; a damaged
// file can point anywhere, loops included, so the walk visits a bounded number of IFDs.
constexpr int max_ifds = 16;

void walk_thumbnail_ifd(const tiff_reader& t, std::uint32_t offset, std::uint32_t& thumb_offset,
                        std::uint32_t& thumb_length, int& budget) {
    while (offset != 0 && budget-- > 0) {
        if (!t.has(offset, 2)) return;
        const std::uint32_t count = t.u16(offset);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t e = std::size_t(offset) + 2 + 12 * std::size_t(i);
            if (!t.has(e, 12)) return;
            const std::uint32_t tag = t.u16(e);
            const std::uint32_t value = t.u32(e + 8);
            if (tag == 513) thumb_offset = value;       // JPEGInterchangeFormat
            else if (tag == 514) thumb_length = value;  // JPEGInterchangeFormatLength
            else if (tag == 0x8769 || tag == 0xA005) {  // Exif IFD, interoperability IFD
                if (t.has(value, 2) && t.u16(value) > 0) walk_thumbnail_ifd(t, value, thumb_offset, thumb_length, budget);
            }
        }
        const std::size_t next = std::size_t(offset) + 2 + 12 * std::size_t(count);
        if (!t.has(next, 4)) return;
        offset = t.u32(next);
    }
}

bool thumbnail_from_file(std::FILE* file, const char* name, std::vector<std::uint8_t>& out) {
    std::vector<std::vector<std::uint8_t>> app1;
    header_job job;
    job.name = name;
    job.file = file;
    job.app1 = &app1;
    out.clear();
    run_header(job);  // a damaged header still leaves the markers read so far
    for (const auto& m : app1) {
        if (m.size() < 14 || std::memcmp(m.data(), "Exif\0\0", 6) != 0) continue;
        const bool little = m[6] == 'I' && m[7] == 'I';
        if (!little && !(m[6] == 'M' && m[7] == 'M')) continue;
        const tiff_reader t{m.data() + 6, m.size() - 6, little};
        if (t.u16(2) != 42) continue;
        std::uint32_t thumb_offset = 0, thumb_length = 0;
        int budget = max_ifds;
        walk_thumbnail_ifd(t, t.u32(4), thumb_offset, thumb_length, budget);
        if (thumb_offset == 0 || thumb_length == 0 || thumb_offset >= t.length) continue;
        thumb_length = std::uint32_t(std::min<std::size_t>(thumb_length, t.length - thumb_offset));
        if (t.data[thumb_offset] != 0xFF) {
            kiv::tell_about_file(name, "its Exif thumbnail is not a JPEG");
            continue;
        }
        out.assign(t.data + thumb_offset, t.data + thumb_offset + thumb_length);
    }
    return true;
}

// --- Orientation in the first Exif APP1 segment, read or rewritten in place ---

// Where the first Exif APP1 segment starts among the segments before the first scan (ITU T.81
// section B.2.4), or -1. Exif wants its APP1 right behind SOI, but JFIF wants its APP0 there too,
// and editors write both, JFIF first, or put comments or profiles before the Exif.
long find_exif_segment(std::FILE* f, std::size_t& length) {
    std::uint8_t soi[2];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(soi, 1, 2, f) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
        return -1;
    long pos = 2;
    for (int segments = 0; segments < 1024; ++segments) {
        std::uint8_t m[10];
        if (std::fseek(f, pos, SEEK_SET) != 0 || std::fread(m, 1, 4, f) != 4 || m[0] != 0xFF) return -1;
        if (m[1] == 0xFF) {  // a fill byte before a marker (section B.1.1.2)
            ++pos;
            continue;
        }
        // The scan, and markers that stand alone, end the leading segments.
        if (m[1] == 0xDA || m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD9)) return -1;
        const std::size_t segment = std::size_t(m[2]) << 8 | m[3];
        if (segment < 2) return -1;
        if (m[1] == 0xE1 && segment >= 8 && std::fread(m + 4, 1, 6, f) == 6 && std::memcmp(m + 4, "Exif\0\0", 6) == 0) {
            length = segment;
            return pos;
        }
        pos += long(segment) + 2;
    }
    return -1;
}

bool exif_orientation_segment(const std::string& path, int& value) {
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once(": ");
        return false;
    }
    int found = 0;
    std::vector<std::uint8_t> data;
    std::size_t segment = 0;
    const long at = find_exif_segment(f, segment);
    // The TIFF stream starts behind the marker, the length and the signature.
    const long stream_at = at + 10;
    if (at >= 0) {
        data.resize(segment - 8);
        if (std::fseek(f, stream_at, SEEK_SET) != 0 || std::fread(data.data(), 1, data.size(), f) != data.size())
            data.clear();
    }
    const std::size_t n = data.size();
    std::size_t offset = 0;
    bool little = false, valid = false;
    if (n >= 12) {
        const std::uint8_t* d = data.data();
        if (d[0] == 'I' && d[1] == 'I' && d[2] == 0x2A && d[3] == 0 && d[6] == 0 && d[7] == 0) {
            little = valid = true;
            offset = d[4] + 256u * d[5];
        } else if (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 0x2A && d[4] == 0 && d[5] == 0) {
            valid = true;
            offset = 256u * d[6] + d[7];
        }
    }
    if (valid && offset + 2 <= n) {
        const tiff_reader t{data.data(), n, little};
        const std::uint32_t count = t.u16(offset);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t e = offset + 2 + 12 * std::size_t(i);
            if (e + 12 > n) break;
            if (t.u16(e) != 0x0112) continue;
            const std::uint8_t high = little ? data[e + 9] : data[e + 8];
            const std::uint8_t low = little ? data[e + 8] : data[e + 9];
            if (high == 0) found = low;
            break;
        }
    }
    std::fclose(f);
    value = found;
    return true;
}

void enlarge_small_picture(bitmap& picture, int requested) {
    if (requested < 1 || requested > 256 || picture.empty() || picture.height >= requested - 6) return;
    const int width = int(double(requested) / picture.height * picture.width);
    bitmap larger;
    if (!larger.allocate(width, picture.format, requested)) return;
    resample_bilinear(picture, 0, 0, picture.width, picture.height, larger, 0, 0, width, requested);
    picture.take(larger);
}

// The thumbnail keeps the camera's frame (often 4:3 or 16:9 whatever the sensor); cut it to the
// main picture's aspect. W x H is the main picture already turned by its orientation.
void crop_thumbnail(bitmap& thumb, int W, int H) {
    if (W < 1 || H < 1 || thumb.empty()) return;
    const int w = thumb.width, h = thumb.height;
    if (W > H) crop_to_aspect(thumb, w > h ? double(H) / W : double(W) / H);
    else if (W == H) crop_to_aspect(thumb, 1.0);
    else if (w < h) crop_to_aspect_width(thumb, double(H) / W);
    else crop_to_aspect(thumb, double(W) / H);
}

// The photo decoded at its own scale is colour-managed and turned upright band by band while
// later rows are still being decoded: each band of finished rows is converted in place and then
// written to its turned place, on helper threads for large pictures, so both happen in one pass
// over rows that are still in the cache. A photo that is turned is decoded into a ring of a few
// bands rather than a whole upright copy: only the turned picture is ever allocated in full.
class upright_rows final : public decoded_rows {
public:
    upright_rows(int orientation, bool colour_manage, std::int64_t room)
        : orientation_(orientation), colour_manage_(colour_manage), room_(room) {}
    ~upright_rows() {
        pipeline_.reset();  // joins the helpers before the transform and the ring go
        delete_colour_transform(transform_);
    }

    bool begin(bitmap& picture, int width, int height, int format, const JOCTET* icc,
               unsigned icc_length) noexcept override {
        source_ = &picture;
        width_ = width;
        height_ = height;
        if (colour_manage_ && icc) {
            colour_profile in = open_profile_from_memory(icc, icc_length);
            colour_profile out = in ? kiv::open_display_profile() : nullptr;
            if (in && out) transform_ = create_colour_transform(in, out, format, intent_perceptual);
            close_profile(in);
            close_profile(out);
        }
        if (orientation_ >= 2 && orientation_ <= 8) {
            const bool swap = orientation_ >= 5;
            turning_ = turned_.allocate(swap ? height : width, format, swap ? width : height, room_) != nullptr;
        }
        if (!transform_ && !turning_) return false;
        // Turning alone runs one band at a time (see `work`): one helper beside the decode does
        // it all, and more would only wait for each other.
        const int helpers = std::int64_t(width) * height < parallel_pixels ? 0
                            : transform_                                   ? band_pipeline::helpers_for_machine(max_helpers)
                                                                           : band_pipeline::helpers_for_machine(1);
        try {
            pipeline_ = std::make_unique<band_pipeline>(height, band_rows, helpers,
                                                        [this](int first, int end) { work(first, end); });
        } catch (const std::exception&) {
            pipeline_.reset();  // `finish` does the work on this thread, over the whole picture
            return false;
        }
        if (!turning_) return false;
        const int bands = (height + band_rows - 1) / band_rows;
        // Every helper busy on a band, one being decoded and one spare.
        slots_ = std::clamp(helpers + 2, 1, bands);
        ringing_ = ring_.allocate(width, format, slots_ * band_rows) != nullptr;
        return ringing_;
    }

    std::uint8_t* row(int y) noexcept override {
        const int band = y / band_rows;
        // The slot's previous band must be turned before its rows are decoded over.
        if (band >= slots_) pipeline_->wait_for_band(band - slots_);
        return ring_.row((band % slots_) * band_rows + y % band_rows);
    }

    void rows_ready(int end_row) noexcept override {
        if (pipeline_) pipeline_->rows_ready(end_row);
    }

    // After a successful decode: waits for the last bands and hands the result into `out`.
    void finish(bitmap& out) {
        if (!source_ || (!transform_ && !turning_)) return;
        if (pipeline_) {
            pipeline_->rows_ready(height_);
            pipeline_->finish();
        } else {
            work(0, height_);
        }
        if (turning_) out.take(turned_);
    }

private:
    // Turning a band writes a short run into every turned row; 128 pixels per row and visit keep
    // the cache and address-translation misses of those scattered writes well below the decode's
    // own cost (32-row bands made turning cost as much again as decoding).
    static constexpr int band_rows = 128;
    static constexpr int max_helpers = 4;
    // Below this many pixels starting threads costs more than it saves.
    static constexpr std::int64_t parallel_pixels = 1 << 20;

    // Colour runs on every helper at once. Turning runs on one at a time: neighbouring bands
    // write neighbouring bytes of every turned row, and two cores writing the two halves of one
    // cache line at once would pass that line back and forth for each of the picture's rows.
    void work(int first, int end) {
        std::uint8_t* rows = ringing_ ? ring_.row((first / band_rows % slots_) * band_rows) : source_->row(first);
        if (transform_) apply_colour_transform(transform_, rows, rows, std::int64_t(end - first) * width_);
        if (!turning_) return;
        std::lock_guard hold(turning_lock_);
        if (ringing_) {
            bitmap band;
            band.attach(ring_.format, width_, end - first, rows, false);
            apply_orientation_band(turned_, band, first, orientation_, height_);
        } else {
            apply_orientation_rows(turned_, *source_, orientation_, first, end);
        }
    }

    const int orientation_;
    const bool colour_manage_;
    const std::int64_t room_;  // of the turned picture, the one delivered
    bitmap* source_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    colour_transform transform_ = nullptr;
    bitmap turned_;
    bool turning_ = false;
    bitmap ring_;  // `slots_` bands of rows, band b in slot b % slots_
    int slots_ = 1;
    bool ringing_ = false;
    std::mutex turning_lock_;
    std::unique_ptr<band_pipeline> pipeline_;
};

bool decode_to(decode_job& job, read_image_options& options) {
    job.out = &options.bitmap;
    const bool ok = run_decode(job);
    std::free(job.icc);
    job.icc = nullptr;
    return ok;
}

}  // namespace

bool is_jpeg_file(const std::string& path) {
    for (const char* ext : {".jpg", ".JPG", ".jpeg", ".JPEG"})
        if (path.find(ext) != std::string::npos) return true;
    return false;
}

void list_jpeg_extensions(std::vector<std::string>& list) { list.insert(list.end(), {".jpg", ".JPG", ".jpeg", ".JPEG"}); }

std::pair<int, int> jpeg_scale_denominator(int r, int p) {
    if (r <= 0 || p <= 0) return {1, 1};
    std::int64_t c = p, d = 1;
    while (c > r) {
        c /= 2;
        d *= 2;
    }
    if (c >= r) return {1, int(d)};
    std::int64_t e = c, d2 = d;
    while (e < r) {
        e *= 2;
        d2 /= 2;
    }
    if (r - c < e - r) return {1, int(d)};
    return {1, int(d2)};
}

bool read_exif_thumbnail(const std::string& path, std::vector<std::uint8_t>& out) {
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once();
        return false;
    }
    thumbnail_from_file(f, path.c_str(), out);
    std::fclose(f);
    return true;
}

bool read_exif_thumbnail_stream(std::FILE* file, std::vector<std::uint8_t>& out) {
    if (!file) return false;
    return thumbnail_from_file(file, "JPEG stream", out);
}

bool read_exif_orientation(const std::string& path, int& value) { return exif_orientation_segment(path, value); }

bool read_jpeg_info(const std::string& path, image_info& info) {
    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once();
        return false;
    }
    header_job job;
    job.name = path.c_str();
    job.file = f;
    const bool ok = run_header(job);
    std::fclose(f);
    if (!ok) return false;
    int orientation = 0;
    read_exif_orientation(path, orientation);
    info.width = job.width;
    info.height = job.height;
    info.pixel_format = format_rgb8;
    info.orientation = orientation;
    if (orientation >= 5 && orientation <= 8) std::swap(info.width, info.height);
    return true;
}

bool read_jpeg(const std::string& path, read_image_options& options) {
    options.from_embedded_thumbnail = false;
    // A cover size replaces the requested one: no thumbnail road and no enlargement.
    const bool cover = options.cover_width > 0 || options.cover_height > 0;
    const int requested = cover ? 0 : options.requested_size;
    const int format =
        options.decode_in_pixel_format && options.pixel_format == format_rgba8 ? format_rgba8 : format_rgb8;
    std::vector<std::uint8_t> thumb;
    if (requested >= 1 && requested <= 256) read_exif_thumbnail(path, thumb);
    int orientation = 0;
    read_exif_orientation(path, orientation);

    if (!thumb.empty()) {
        decode_job job;
        job.name = path.c_str();
        job.requested_size = requested;
        job.keep_icc = options.colour_manage;
        job.format = format;
        job.data = thumb.data();
        job.length = thumb.size();
        job.out = &options.bitmap;
        const bool ok = run_decode(job);
        if (ok) {
            if (job.icc && options.colour_manage) {
                colour_profile in = open_profile_from_memory(job.icc, job.icc_length);
                colour_profile out = in ? kiv::open_display_profile() : nullptr;
                transform_pixels(in, out, options.bitmap, options.bitmap, intent_perceptual);
                close_profile(in);
                close_profile(out);
            }
            std::free(job.icc);
            image_info main;
            if (read_jpeg_info(path, main)) crop_thumbnail(options.bitmap, main.width, main.height);
            options.orientation = orientation;
            if (orientation >= 2 && orientation <= 8) {
                bitmap turned;
                if (apply_orientation(turned, options.bitmap, orientation)) options.bitmap.take(turned);
            }
            enlarge_small_picture(options.bitmap, requested);
            options.from_embedded_thumbnail = true;
            return true;
        }
        // A damaged thumbnail must not hide a sound photo: decode the photo itself instead.
        std::free(job.icc);
    }

    std::FILE* f = kiv::open_file(path, "rb");
    if (!f) {
        kiv::tell_file_error_once();
        return false;
    }
    upright_rows upright(orientation, options.colour_manage, options.room);
    decode_job job;
    job.name = path.c_str();
    job.requested_size = requested;
    if (cover) {
        job.cover_width = options.cover_width;
        job.cover_height = options.cover_height;
        job.turned = orientation >= 5 && orientation <= 8;
    }
    job.keep_icc = options.colour_manage;
    job.format = format;
    job.file = f;
    job.out = &options.bitmap;
    job.room = options.room;
    job.rows = &upright;
    const bool ok = run_decode(job);
    std::fclose(f);
    std::free(job.icc);
    if (!ok) return false;
    upright.finish(options.bitmap);
    options.orientation = orientation;
    enlarge_small_picture(options.bitmap, requested);
    return true;
}

bool read_jpeg_memory(const std::uint8_t* data, std::size_t length, read_image_options& options,
                      const std::string& source) {
    if (!data || length == 0) return false;
    decode_job job;
    job.name = source.c_str();
    job.data = data;
    job.length = length;
    job.requested_size = options.requested_size;
    job.fast = true;
    return decode_to(job, options);
}

bool read_jpeg_stream(std::FILE* file, read_image_options& options, const std::string& source) {
    if (!file) return false;
    const long start = std::ftell(file);
    const int requested = options.requested_size;
    decode_job job;
    job.name = source.c_str();
    job.requested_size = requested;
    job.fast = true;
    if (requested >= 1 && requested <= 256) {
        std::vector<std::uint8_t> thumb;
        thumbnail_from_file(file, job.name, thumb);
        if (!thumb.empty()) {
            job.data = thumb.data();
            job.length = thumb.size();
            return decode_to(job, options);
        }
        if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return false;
    }
    job.file = file;
    return decode_to(job, options);
}

bool write_jpeg(write_image_options& options, const std::string& path) {
    const bitmap& source = options.bitmap;
    if (source.empty() || (source.format != format_rgb8 && source.format != format_rgba8)) {
        std::fprintf(stderr, "can't write %s: the picture is empty or not RGB\n", path.c_str());
        return false;
    }
    bitmap rgb;
    const bitmap* rows = &source;
    if (source.format == format_rgba8) {
        if (!rgb.allocate(source.width, format_rgb8, source.height)) return false;
        convert_bitmap(source, rgb);
        rows = &rgb;
    }
    std::vector<std::uint8_t> icc;
    if (options.profile) icc = save_profile(options.profile);

    // Only a regular file: a named pipe under the name would hold this thread until a reader came.
    std::FILE* f = kiv::open_file(path, "wb");
    if (!f) {
        std::fprintf(stderr, "%s\n", kiv::last_file_error().c_str());
        return false;
    }
    encode_job job;
    job.name = path.c_str();
    job.file = f;
    job.picture = rows;
    job.quality = int(options.jpeg_quality);
    job.resolution_unit = options.resolution_unit;
    job.resolution = options.resolution;
    job.icc = icc.empty() ? nullptr : icc.data();
    job.icc_length = unsigned(icc.size());
    job.comment = &options.jpeg_comment;
    const bool ok = run_encode(job);
    // A full disk shows only when the buffered bytes are flushed.
    const bool closed = std::fclose(f) == 0;
    return ok && closed;
}

}  // namespace pix
