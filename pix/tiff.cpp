#include "pix/tiff.h"

#include "pix/colour.h"
#include "pix/pixel_ops.h"
#include "framework/file_system.h"
#include "framework/processor.h"
#include "framework/told_once.h"
#include "framework/x86_vectors.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pix {

namespace {

// libtiff's words about a file, told once with its path: every reader of a damaged file reads it
// again at each change of its folder. The path is the handle's own name once there is a handle;
// the one each open hands its handlers serves only while it opens, as a handle may outlive the
// text it was opened by.
void tell_tiff_message(TIFF* tif, void* path, const char* module, const char* kind, const char* format,
                       va_list args) {
    const char* file = tif && TIFFFileName(tif) ? TIFFFileName(tif) : static_cast<const char*>(path);
    // Some of libtiff's messages name the file as their module: it is named once.
    if (!module || std::strcmp(module, file) == 0) module = "TIFF";
    char message[1024];
    std::vsnprintf(message, sizeof message, format, args);
    kiv::tell_about_file_formatted(file, "%s: %s%s", module, kind, message);
}

int print_error(TIFF* tif, void* path, const char* module, const char* format, va_list args) {
    tell_tiff_message(tif, path, module, "", format, args);
    return 1;  // handled: the process-wide handler stays silent
}

int print_warning(TIFF* tif, void* path, const char* module, const char* format, va_list args) {
    tell_tiff_message(tif, path, module, "warning, ", format, args);
    return 1;
}

// Each open carries its own handlers and an allocation limit in step with the picture cap, so a
// header that claims an absurd strip or tile is refused by libtiff itself.
TIFF* open_tiff(const std::string& path, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    char* name = const_cast<char*>(path.c_str());  // outlives the open
    TIFFOpenOptionsSetErrorHandlerExtR(options, print_error, name);
    TIFFOpenOptionsSetWarningHandlerExtR(options, print_warning, name);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(pixel_cap() * 8));
    TIFF* tif = nullptr;
    if (mode[0] == 'r') {
        // libtiff would open the name itself and wait on a pipe; it gets the checked descriptor,
        // which TIFFClose closes.
        const int fd = kiv::open_regular_file(path);
        if (fd < 0) {
            kiv::tell_file_error_once();
        } else if (!(tif = TIFFFdOpenExt(fd, path.c_str(), mode, options))) {
            ::close(fd);
        }
    } else {
        // The same for the writer, which would wait on a pipe to open it.
        const int fd = kiv::open_regular_file_to_write(path, "w");
        if (fd < 0) {
            std::fprintf(stderr, "%s\n", kiv::last_file_error().c_str());
        } else if (!(tif = TIFFFdOpenExt(fd, path.c_str(), mode, options))) {
            ::close(fd);
        }
    }
    TIFFOpenOptionsFree(options);
    return tif;
}

// The reader's per-call state: the tags of the current page (TIFF 6.0 section 8, baseline fields).
struct tiff_state {
    TIFF* tif = nullptr;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 1, sample_format = SAMPLEFORMAT_UINT;
    bool has_width = false, has_height = false, has_bits = false, has_samples = false, has_compression = false,
         has_photometric = false;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // A fourth sample of alpha that is not yet multiplied into the colours; any other fourth sample
    // is taken as alpha that is, as libtiff's RGBA reading takes it.
    bool unassociated_alpha = false;
    int pages = 0;
    int page = 0;
    int target = 0;
};

void read_tags(tiff_state& s) {
    s.has_width = TIFFGetField(s.tif, TIFFTAG_IMAGEWIDTH, &s.width) == 1;
    s.has_height = TIFFGetField(s.tif, TIFFTAG_IMAGELENGTH, &s.height) == 1;
    s.has_bits = TIFFGetField(s.tif, TIFFTAG_BITSPERSAMPLE, &s.bits) == 1;
    s.has_samples = TIFFGetField(s.tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples) == 1;
    s.has_compression = TIFFGetField(s.tif, TIFFTAG_COMPRESSION, &s.compression) == 1;
    s.has_photometric = TIFFGetField(s.tif, TIFFTAG_PHOTOMETRIC, &s.photometric) == 1;
    s.planar = 1;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_PLANARCONFIG, &s.planar);
    s.sample_format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_SAMPLEFORMAT, &s.sample_format);
    // libtiff refuses a value outside 1 ... 8 as it reads the tag, leaving the default.
    s.orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ORIENTATION, &s.orientation);
    std::uint16_t extra = 0;
    const std::uint16_t* kinds = nullptr;
    s.unassociated_alpha = TIFFGetField(s.tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds) == 1 && extra >= 1 && kinds &&
                           kinds[0] == EXTRASAMPLE_UNASSALPHA;
}

// Whether the page's orientation lays it on its side: its picture is as wide as the page is
// stored high.
bool sideways(const tiff_state& s) {
    return s.orientation >= ORIENTATION_LEFTTOP && s.orientation <= ORIENTATION_LEFTBOT;
}

// Whether the page's rows can be read as they are stored and their samples summed here: 8- or
// 16-bit (or 32-bit floating-point) grey, RGB or RGB with alpha in one plane, not JPEG. Such a
// page in one strip is then never held whole, which libtiff's RGBA reading of a strip does; nor is
// that reading set up again for each strip of one row (for 16 bits a table of 65536 levels each
// time); and 16-bit samples are summed at their full depth.
bool rows_read_as_stored(const tiff_state& s) {
    const bool depth = s.bits == 8 || s.bits == 16 || (s.bits == 32 && s.sample_format == SAMPLEFORMAT_IEEEFP);
    if (!depth || s.planar != PLANARCONFIG_CONTIG || s.compression == COMPRESSION_JPEG) return false;
    switch (s.photometric) {
        case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE: return s.samples == 1;
        case PHOTOMETRIC_RGB: return s.samples == 3 || s.samples == 4;
        default: return false;
    }
}

bool accepted(const tiff_state& s) {
    if (!(s.has_width && s.has_height && s.has_bits && s.has_samples && s.has_compression && s.has_photometric))
        return false;
    if (s.width < 1 || s.height < 1) return false;
    if (s.samples != 1 && s.samples != 3 && s.samples != 4) return false;
    // libtiff's RGBA reading takes every sample as unsigned and refuses floating-point ones: signed
    // and floating-point samples are read as stored here, at every size, and a page of them that
    // can not be is refused.
    switch (s.sample_format) {
        case SAMPLEFORMAT_UINT: case SAMPLEFORMAT_VOID:
            if (s.bits != 8 && s.bits != 16) return false;
            break;
        case SAMPLEFORMAT_INT:
            if ((s.bits != 8 && s.bits != 16) || !rows_read_as_stored(s)) return false;
            break;
        case SAMPLEFORMAT_IEEEFP:
            if ((s.bits != 16 && s.bits != 32) || !rows_read_as_stored(s)) return false;
            break;
        default: return false;
    }
    if (s.planar != PLANARCONFIG_CONTIG) return false;
    switch (s.compression) {
        case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_JPEG: case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: break;
        default: return false;
    }
    switch (s.photometric) {
        case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_RGB: return true;
        case PHOTOMETRIC_PALETTE: return s.bits == 8;
        case PHOTOMETRIC_YCBCR: return s.compression == COMPRESSION_JPEG;
        default: return false;
    }
}

// libtiff's RGBA words as R, G, B, A bytes, in place. They hold red in the low byte, so on a
// little-endian machine they already are; the macros keep this right on any other. Each word is
// read before its bytes are written.
std::uint8_t* rgba_bytes(std::uint32_t* words, std::uint64_t count) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(words);
    if constexpr (std::endian::native != std::endian::little) {
        std::uint8_t* out = bytes;
        for (std::uint64_t i = 0; i < count; ++i, out += 4) {
            const std::uint32_t word = words[i];
            out[0] = std::uint8_t(TIFFGetR(word));
            out[1] = std::uint8_t(TIFFGetG(word));
            out[2] = std::uint8_t(TIFFGetB(word));
            out[3] = std::uint8_t(TIFFGetA(word));
        }
    }
    return bytes;
}

// The page's picture, upright. Every road reads the page's rows as they are stored, top row
// first, and hands them here: those of a page stored upright are written straight into its
// picture, those of a turned one a band at a time into their turned places, so that turning
// needs no second copy of the page. libtiff's own RGBA reading would flip rows only within each
// strip or tile it hands over, and never swap the sides.
class upright_page {
public:
    // A picture of the page reduced by `factor` (1: every pixel). Rows come one at a time
    // (`row`, `row_done`) or as the caller's own strips and tiles (`place`).
    bool begin(const tiff_state& s, std::uint32_t factor, bool one_at_a_time, bitmap& out) {
        width_ = (s.width + factor - 1) / factor;
        height_ = (s.height + factor - 1) / factor;
        orientation_ = s.orientation >= 2 && s.orientation <= 8 ? s.orientation : 1;
        out_ = &out;
        const bool swap = sideways(s);
        if (!out.allocate(int(swap ? height_ : width_), format_rgba8, int(swap ? width_ : height_))) {
            if (factor == 1)
                std::fprintf(stderr, "TIFF page %d: %u x %u passes the %lld-pixel cap\n", s.page, s.width, s.height,
                             static_cast<long long>(pixel_cap()));
            return false;
        }
        if (orientation_ == 1 || !one_at_a_time) return true;
        return band_.allocate(int(width_), format_rgba8, int(std::min(height_, band_rows))) != nullptr;
    }
    std::uint32_t width() const { return width_; }
    // Row y as stored, to be written before `row_done(y)`.
    std::uint8_t* row(std::uint32_t y) { return orientation_ == 1 ? out_->row(int(y)) : band_.row(int(y - top_)); }
    void row_done(std::uint32_t y) {
        if (orientation_ == 1 || (y + 1 < height_ && y + 1 - top_ < std::uint32_t(band_.height))) return;
        turn(band_.data, y + 1 - top_);
        top_ = y + 1;
    }
    // The block of `columns` x `rows` pixels whose top left is (left, top), as libtiff's RGBA
    // words, `columns` to a row; made bytes in place. Each block is written once, straight into
    // its place in the picture.
    void place(std::uint32_t* raster, std::uint32_t left, std::uint32_t top, std::uint32_t columns,
               std::uint32_t rows) {
        const std::uint8_t* bytes = rgba_bytes(raster, std::uint64_t(columns) * rows);
        if (orientation_ == 1) {
            for (std::uint32_t i = 0; i < rows; ++i)
                std::memcpy(out_->row(int(top + i)) + std::size_t(left) * 4, bytes + std::size_t(i) * columns * 4,
                            std::size_t(columns) * 4);
            return;
        }
        bitmap block;
        block.attach(format_rgba8, int(columns), int(rows), const_cast<std::uint8_t*>(bytes), false);
        apply_orientation_block(*out_, block, int(left), int(top), orientation_, int(width_), int(height_));
    }

private:
    // Turning a band writes a short run into every turned row: bands of many rows keep those
    // scattered writes few.
    static constexpr std::uint32_t band_rows = 128;

    void turn(std::uint8_t* rows, std::uint32_t count) {
        bitmap band;
        band.attach(format_rgba8, int(width_), int(count), rows, false);
        apply_orientation_band(*out_, band, int(top_), orientation_, int(height_));
    }

    bitmap* out_ = nullptr;
    bitmap band_;
    std::uint32_t width_ = 0, height_ = 0, top_ = 0;
    int orientation_ = 1;
};

// Whether a block of pixels is of a size at all and within the cap.
bool within_cap(std::uint64_t width, std::uint64_t rows) {
    return width != 0 && rows != 0 && width <= std::uint64_t(pixel_cap()) && rows <= std::uint64_t(pixel_cap()) &&
           width * rows <= std::uint64_t(pixel_cap());
}

// A word buffer for one strip or tile, refused past the cap.
bool raster_for(std::vector<std::uint32_t>& raster, std::uint64_t width, std::uint64_t rows) {
    if (!within_cap(width, rows)) return false;
    raster.assign(std::size_t(width * rows), 0);
    return true;
}

// The smallest page still higher than the target; the first page when that one is not higher.
void select_tiff_page(int target, tiff_state& s) {
    if (s.pages <= 1 || target <= 0 || s.height <= std::uint32_t(target)) return;
    int chosen = s.pages - 1;
    for (int p = 1; p < s.pages; ++p) {
        std::uint32_t h = 0;
        if (!TIFFSetDirectory(s.tif, tdir_t(p)) || TIFFGetField(s.tif, TIFFTAG_IMAGELENGTH, &h) != 1) {
            chosen = p - 1;
            break;
        }
        if (h <= std::uint32_t(target)) {
            chosen = p - 1;
            break;
        }
    }
    // A page that is not decodable itself falls back to the first.
    tiff_state first = s;
    if (TIFFSetDirectory(s.tif, tdir_t(chosen))) {
        read_tags(s);
        s.page = chosen;
        if (accepted(s)) return;
    }
    TIFFSetDirectory(s.tif, 0);
    s = first;
    read_tags(s);
    s.page = 0;
}

// libtiff's RGBA reading of the current page, set up once for all its strips or tiles. Asked for
// the page's own orientation it flips nothing: blocks come as the page stores them, top row first.
class rgba_reading {
public:
    rgba_reading() = default;
    rgba_reading(const rgba_reading&) = delete;
    rgba_reading& operator=(const rgba_reading&) = delete;
    ~rgba_reading() {
        if (begun_) TIFFRGBAImageEnd(&image_);
    }
    bool begin(TIFF* tif) {
        char message[1024] = "";
        // A failed start has ended itself.
        if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image_, tif, 0, message)) {
            TIFFErrorExtR(tif, TIFFFileName(tif), "%s", message);
            return false;
        }
        begun_ = true;
        image_.req_orientation = image_.orientation;
        return true;
    }
    // The block of `columns` x `rows` pixels whose top left is (x, y), one strip's or tile's part
    // inside the page at most (a damaged one fails alone, as libtiff's reading of one does).
    bool read(std::uint32_t x, std::uint32_t y, std::uint32_t columns, std::uint32_t rows, std::uint32_t* raster) {
        image_.col_offset = int(x);
        image_.row_offset = int(y);
        return TIFFRGBAImageGet(&image_, raster, columns, rows) != 0;
    }

private:
    TIFFRGBAImage image_{};
    bool begun_ = false;
};

// The page through libtiff's RGBA reading, a strip or a tile at a time, each handed to
// `take(left, top, columns, rows, raster)` as RGBA words, `columns` to a row, top row first.
template <typename block_taker>
bool read_rgba_blocks(tiff_state& s, block_taker take) {
    const bool tiled = TIFFIsTiled(s.tif);
    std::uint32_t tw = s.width, th = 0;
    if (tiled) {
        if (TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &tw) != 1 || TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &th) != 1)
            return false;
    } else {
        TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &th);
        th = std::max<std::uint32_t>(1, std::min(th, s.height));
    }
    std::vector<std::uint32_t> block;
    rgba_reading rgba;
    if (!raster_for(block, std::min(tw, s.width), std::min(th, s.height)) || !rgba.begin(s.tif)) return false;
    for (std::uint32_t y = 0; y < s.height; y += th) {
        const std::uint32_t rows = std::min(th, s.height - y);
        for (std::uint32_t x = 0; x < s.width; x += tw) {
            const std::uint32_t columns = std::min(tw, s.width - x);
            if (!rgba.read(x, y, columns, rows, block.data())) {
                if (tiled) std::printf("Read Tile Error %u, %u\n", x, y);
                return false;
            }
            take(x, y, columns, rows, block.data());
        }
    }
    return true;
}

// The strips of a strip page gathered into bands of whole strips, at least `least_rows` rows
// each where the page has them, each band handed to `take(top, rows, raster)` as RGBA words of
// the full width of the page. Each strip is read straight into its place in the band. A strip
// that fails ends the reading as it would strip by strip: those read before it are handed on.
template <typename band_taker>
bool read_rgba_strip_bands(tiff_state& s, std::uint32_t least_rows, band_taker take) {
    std::uint32_t th = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &th);
    th = std::max<std::uint32_t>(1, std::min(th, s.height));
    // Whole strips: one split between two reads would be decoded for each.
    const std::uint32_t strips = std::max<std::uint32_t>(1, (least_rows + th - 1) / th);
    std::uint32_t rows = std::uint32_t(std::min<std::uint64_t>(s.height, std::uint64_t(strips) * th));
    if (!within_cap(s.width, rows)) rows = th;
    // A bitmap's memory: a band of megabytes in 4 KiB pages would cost a page fault for each.
    // Every word of a strip is written as it is read, so the band needs no clearing.
    bitmap band;
    rgba_reading rgba;
    if (!band.allocate(int(s.width), format_rgba8, int(rows)) || !rgba.begin(s.tif)) return false;
    auto* const raster = reinterpret_cast<std::uint32_t*>(band.data);
    for (std::uint32_t top = 0; top < s.height; top += rows) {
        const std::uint32_t end = std::min(s.height, top + rows);
        for (std::uint32_t y = top; y < end; y += th)
            if (!rgba.read(0, y, s.width, std::min(th, end - y), raster + std::size_t(y - top) * s.width)) {
                if (y > top) take(top, y - top, raster);
                return false;
            }
        take(top, end - top, raster);
    }
    return true;
}

// The same a band at a time, each handed to `take(top, rows, raster)` as the full width of the
// page, a strip or a row of tiles.
template <typename band_taker>
bool read_rgba_bands(tiff_state& s, band_taker take) {
    if (!TIFFIsTiled(s.tif))
        return read_rgba_blocks(s, [&](std::uint32_t, std::uint32_t y, std::uint32_t, std::uint32_t rows,
                                       std::uint32_t* raster) { take(y, rows, raster); });
    std::uint32_t th = 0;
    std::vector<std::uint32_t> band;
    if (TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &th) != 1 || !raster_for(band, s.width, std::min(th, s.height)))
        return false;
    return read_rgba_blocks(s, [&](std::uint32_t x, std::uint32_t y, std::uint32_t columns, std::uint32_t rows,
                                   std::uint32_t* raster) {
        for (std::uint32_t i = 0; i < rows; ++i)
            std::memcpy(&band[std::size_t(i) * s.width + x], &raster[std::size_t(i) * columns], std::size_t(columns) * 4);
        if (x + columns == s.width) take(y, rows, band.data());
    });
}

// The reduction for a request: the largest whole factor that leaves both sides at least the
// height asked for (either side may end up upright), 1 for full size.
std::uint32_t reduction_for(const tiff_state& s, int requested_size) {
    if (requested_size <= 0) return 1;
    return std::max<std::uint32_t>(1, std::min(s.width, s.height) / std::uint32_t(requested_size));
}

// Rows handed over top-down, each output pixel the mean of a factor x factor block of them (the
// blocks at the right and bottom edges are narrower): a large page is never held whole, only a
// band of it and one row of sums. The rows are libtiff's RGBA words, or rows as the page stores
// them (`stored_rows`), summed as they are.
class band_reducer {
public:
    // How stored rows hold a pixel: one sample (grey), three (RGB) or four (RGB and premultiplied
    // alpha), `level` the sample value of one 8-bit level (257 for 16 bits), zero white or black.
    struct stored_rows {
        std::uint32_t samples = 3, level = 1;
        bool inverted = false;
    };

    bool begin(const tiff_state& s, std::uint32_t factor, bitmap& out) {
        width_ = s.width;
        height_ = s.height;
        factor_ = factor;
        if (!page_.begin(s, factor, true, out)) return false;
        sums_.assign(std::size_t(page_.width()) * 4, 0);
        return true;
    }
    bool begin(const tiff_state& s, std::uint32_t factor, const stored_rows& stored, bitmap& out) {
        stored_ = stored;
        is_stored_ = true;
        return begin(s, factor, out);
    }
    // One row of libtiff's RGBA words, the full width of the page.
    void add(const std::uint32_t* in) {
        std::uint64_t* sum = sums_.data();
        for (std::uint32_t x = 0; x < width_; x += factor_, sum += 4) {
            const std::uint32_t end = std::min(width_, x + factor_);
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (std::uint32_t i = x; i < end; ++i) {
                r += TIFFGetR(in[i]);
                g += TIFFGetG(in[i]);
                b += TIFFGetB(in[i]);
                a += TIFFGetA(in[i]);
            }
            sum[0] += r;
            sum[1] += g;
            sum[2] += b;
            sum[3] += a;
        }
        row_added();
    }
    // One stored row, the full width of the page, 8- or 16-bit samples.
    template <typename sample>
    void add(const sample* in) {
        std::uint64_t* sum = sums_.data();
        if (stored_.samples == 4) {
            for (std::uint32_t x = 0; x < width_; x += factor_, sum += 4) {
                const sample* p = in + std::size_t(x) * 4;
                const sample* const end = in + std::size_t(std::min(width_, x + factor_)) * 4;
                std::uint64_t r = 0, g = 0, b = 0, a = 0;
                for (; p < end; p += 4) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    a += p[3];
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
                sum[3] += a;
            }
        } else if (stored_.samples == 3) {
            for (std::uint32_t x = 0; x < width_; x += factor_, sum += 4) {
                const sample* p = in + std::size_t(x) * 3;
                const sample* const end = in + std::size_t(std::min(width_, x + factor_)) * 3;
                std::uint64_t r = 0, g = 0, b = 0;
                for (; p < end; p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
            }
        } else {
            for (std::uint32_t x = 0; x < width_; x += factor_, sum += 4) {
                const std::uint32_t end = std::min(width_, x + factor_);
                std::uint64_t v = 0;
                for (std::uint32_t i = x; i < end; ++i) v += in[i];
                sum[0] += v;
            }
        }
        row_added();
    }

private:
    void row_added() {
        ++rows_in_block_;
        if (++row_ % factor_ == 0 || row_ == height_) finish_block();
    }
    void finish_block() {
        const std::uint32_t y = (row_ - 1) / factor_;
        std::uint8_t* out = page_.row(y);
        for (std::uint32_t x = 0; x < page_.width(); ++x) {
            const std::uint64_t columns = std::min(factor_, width_ - std::uint32_t(x) * factor_);
            std::uint64_t* sum = &sums_[std::size_t(x) * 4];
            if (is_stored_) {
                // The sums of samples: grey ones stand for all three; without alpha, an opaque pixel.
                const std::uint64_t count = columns * rows_in_block_ * stored_.level;
                if (stored_.samples == 1) sum[1] = sum[2] = sum[0];
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t total = stored_.inverted ? count * 255 - sum[c] : sum[c];
                    out[x * 4 + c] = std::uint8_t((total + count / 2) / count);
                }
                out[x * 4 + 3] = stored_.samples == 4 ? std::uint8_t((sum[3] + count / 2) / count) : 255;
            } else {
                const std::uint64_t count = columns * rows_in_block_;
                for (int c = 0; c < 4; ++c) out[x * 4 + c] = std::uint8_t((sum[c] + count / 2) / count);
            }
            std::fill(sum, sum + 4, 0);
        }
        page_.row_done(y);
        rows_in_block_ = 0;
    }
    upright_page page_;
    std::vector<std::uint64_t> sums_;
    std::uint32_t width_ = 0, height_ = 0, factor_ = 1, row_ = 0, rows_in_block_ = 0;
    stored_rows stored_;
    bool is_stored_ = false;
};

// The least rows of strips turned together at full size: those of a tile.
constexpr std::uint32_t turned_band_rows = 256;

// A page through libtiff's RGBA reading, reduced by `factor` (1: every pixel); stops at the first
// strip or tile that fails.
bool read_rgba_page(tiff_state& s, std::uint32_t factor, bitmap& out) {
    if (factor == 1) {
        upright_page page;
        if (!page.begin(s, 1, false, out)) return false;
        // A page on its side writes each stored row down a column of its picture, so a strip
        // leaves a short run in every row of the picture. Strips of a few rows each would make
        // those runs a few pixels long, scattered over the whole picture again for each strip:
        // gathered into bands as high as a tile, every turned row takes a run of a kilobyte or
        // more at once.
        if (sideways(s) && !TIFFIsTiled(s.tif))
            return read_rgba_strip_bands(s, turned_band_rows, [&](std::uint32_t top, std::uint32_t rows,
                                                                  std::uint32_t* raster) {
                page.place(raster, 0, top, s.width, rows);
            });
        return read_rgba_blocks(s, [&](std::uint32_t x, std::uint32_t y, std::uint32_t columns, std::uint32_t rows,
                                       std::uint32_t* raster) { page.place(raster, x, y, columns, rows); });
    }
    band_reducer reducer;
    return reducer.begin(s, factor, out) &&
           read_rgba_bands(s, [&](std::uint32_t, std::uint32_t rows, std::uint32_t* raster) {
               for (std::uint32_t i = 0; i < rows; ++i) reducer.add(raster + std::size_t(i) * s.width);
           });
}

// An IEEE 754 half-precision sample's value, its fields moved into a single-precision float's.
float half_value(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16, exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
    if (exponent == 0) {
        // Zero or subnormal: the mantissa's 2^-24ths, exact in single precision.
        const float v = float(mantissa) * 0x1p-24f;
        return sign ? -v : v;
    }
    const std::uint32_t bits = sign | (exponent == 31 ? 0xFFu : exponent + 127 - 15) << 23 | mantissa << 13;
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
}

// A floating-point sample of 0 (black) ... 1 (white) as a 16-bit level: beyond are clipped, and
// not a number is black.
std::uint16_t unit_level(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 65535;
    return std::uint16_t(v * 65535.0f + 0.5f);
}

// Rows as stored, the full width of the page, their samples whole and in the machine's order as
// libtiff hands them over, handed on to be summed as unsigned ones: signed samples are moved up
// by half their range, so that the least is black and the greatest white; floating-point ones
// stand for 0 ... 1, as TIFF writers store them, and are made 16-bit levels. Alpha not yet
// multiplied into the colours is, at 16 bits, as libtiff's RGBA reading does it.
class stored_samples {
public:
    explicit stored_samples(const tiff_state& s)
        : bits_(s.bits), format_(s.sample_format), count_(std::size_t(s.width) * s.samples),
          premultiply_(s.samples == 4 && s.unassociated_alpha) {}
    // The value of one 8-bit level in the samples handed on.
    std::uint32_t level() const { return bits_ == 8 && !premultiply_ ? 1 : 257; }
    void add(const std::uint8_t* row, band_reducer& reducer) {
        if (premultiply_) {
            widen(row);
            for (std::size_t i = 0; i < count_; i += 4) {
                const std::uint32_t a = wide_[i + 3];
                for (std::size_t c = i; c < i + 3; ++c) wide_[c] = std::uint16_t((wide_[c] * a + 32767) / 65535);
            }
            reducer.add(wide_.data());
        } else if (format_ == SAMPLEFORMAT_IEEEFP) {
            widen(row);
            reducer.add(wide_.data());
        } else if (format_ != SAMPLEFORMAT_INT) {
            if (bits_ == 16)
                reducer.add(reinterpret_cast<const std::uint16_t*>(row));
            else
                reducer.add(row);
        } else if (bits_ == 16) {
            widen(row);
            reducer.add(wide_.data());
        } else {
            narrow_.resize(count_);
            for (std::size_t i = 0; i < count_; ++i) narrow_[i] = std::uint8_t(row[i] ^ 0x80);
            reducer.add(narrow_.data());
        }
    }

private:
    // The row's samples as unsigned 16-bit levels, whatever their kind.
    void widen(const std::uint8_t* row) {
        wide_.resize(count_);
        if (format_ == SAMPLEFORMAT_IEEEFP) {
            if (bits_ == 16) {
                const auto* in = reinterpret_cast<const std::uint16_t*>(row);
                for (std::size_t i = 0; i < count_; ++i) wide_[i] = unit_level(half_value(in[i]));
            } else {
                for (std::size_t i = 0; i < count_; ++i) {
                    float v = 0;
                    std::memcpy(&v, row + i * 4, 4);
                    wide_[i] = unit_level(v);
                }
            }
            return;
        }
        const std::uint32_t flip = format_ == SAMPLEFORMAT_INT ? 0x80u << (bits_ - 8) : 0;
        if (bits_ == 16) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(row);
            for (std::size_t i = 0; i < count_; ++i) wide_[i] = std::uint16_t(in[i] ^ flip);
        } else {
            for (std::size_t i = 0; i < count_; ++i) wide_[i] = std::uint16_t((row[i] ^ flip) * 257);
        }
    }

    std::uint16_t bits_, format_;
    std::size_t count_;
    bool premultiply_;
    std::vector<std::uint16_t> wide_;
    std::vector<std::uint8_t> narrow_;
};

// The reducer of a page read as stored (`rows_read_as_stored`) through `samples`, reducing by
// `factor` (1: every pixel).
bool begin_stored(const tiff_state& s, std::uint32_t factor, const stored_samples& samples, band_reducer& reducer,
                  bitmap& out) {
    band_reducer::stored_rows stored;
    stored.samples = s.samples;
    stored.level = samples.level();
    stored.inverted = s.photometric == PHOTOMETRIC_MINISWHITE;
    return reducer.begin(s, factor, stored, out);
}

// Whether the bytes of strip or tile `strile` lie in the file. libtiff's RGBA reading refuses a page
// when one's do not (a cut file), but shows what a strip or tile whose code stream breaks decodes
// before the break, black after it: the stored rows are read to the same answer, so that a page
// is shown alike at every size. The reason is told either way.
bool strile_in_file(TIFF* tif, std::uint32_t strile) {
    struct stat file{};
    const std::uint64_t offset = TIFFGetStrileOffset(tif, strile), count = TIFFGetStrileByteCount(tif, strile);
    return fstat(TIFFFileno(tif), &file) == 0 && count > 0 && offset <= std::uint64_t(file.st_size) &&
           count <= std::uint64_t(file.st_size) - offset;
}

// A strip page read row by row as stored (`rows_read_as_stored`), whatever its rows per strip,
// reduced by `factor` (1: every pixel). A page of several strips is decoded a strip at a time,
// which libtiff does faster (deflate through libdeflate, which takes only whole strips); a page
// in one strip a row at a time, so that it is never held whole.
bool read_rows_as_stored(tiff_state& s, std::uint32_t factor, bitmap& out) {
    const tmsize_t line = TIFFScanlineSize(s.tif);
    if (line <= 0 || std::uint64_t(line) < std::uint64_t(s.width) * s.samples * (s.bits / 8)) return false;
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::max<std::uint32_t>(1, std::min(rows_per_strip, s.height));
    const bool whole_strips = TIFFNumberOfStrips(s.tif) > 1;
    const std::uint32_t rows_read = whole_strips ? rows_per_strip : 1;
    // Whole samples, aligned for the widest.
    std::vector<std::uint32_t> in((static_cast<std::size_t>(line) * rows_read + 3) / 4);
    band_reducer reducer;
    stored_samples samples(s);
    if (!begin_stored(s, factor, samples, reducer, out)) return false;
    // Past a break in the one strip its rows are black: libtiff would go on decoding after it.
    bool broken = false;
    for (std::uint32_t row = 0; row < s.height; row += rows_read) {
        const std::uint32_t n = std::min(rows_read, s.height - row);
        const tmsize_t size = line * tmsize_t(n);
        // A failed read leaves the samples it has not decoded as they were.
        std::memset(in.data(), 0, std::size_t(size));
        const std::uint32_t strip = whole_strips ? row / rows_per_strip : 0;
        if (!broken && (whole_strips ? TIFFReadEncodedStrip(s.tif, strip, in.data(), size) < size
                                     : TIFFReadScanline(s.tif, in.data(), row, 0) < 0)) {
            if (!strile_in_file(s.tif, strip)) return false;
            broken = !whole_strips;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
        for (std::uint32_t i = 0; i < n; ++i, bytes += line) samples.add(bytes, reducer);
    }
    return true;
}

// A tiled page read as stored (`rows_read_as_stored`), one row of tiles at a time, reduced by
// `factor` (1: every pixel). Edge tiles are stored whole; only their part inside the page is
// taken.
bool read_tiles_as_stored(tiff_state& s, std::uint32_t factor, bitmap& out) {
    std::uint32_t tw = 0, th = 0;
    if (TIFFGetField(s.tif, TIFFTAG_TILEWIDTH, &tw) != 1 || TIFFGetField(s.tif, TIFFTAG_TILELENGTH, &th) != 1) return false;
    const std::size_t pixel = std::size_t(s.samples) * (s.bits / 8);
    const tmsize_t tile_size = TIFFTileSize(s.tif);
    if (!within_cap(tw, th) || !within_cap(s.width, th) || tile_size <= 0 ||
        std::uint64_t(tile_size) < std::uint64_t(tw) * th * pixel)
        return false;
    const std::size_t line = std::size_t(s.width) * pixel, tile_line = std::size_t(tw) * pixel;
    // Whole samples, aligned for the widest.
    std::vector<std::uint32_t> tile((std::size_t(tile_size) + 3) / 4), band((line * th + 3) / 4);
    band_reducer reducer;
    stored_samples samples(s);
    if (!begin_stored(s, factor, samples, reducer, out)) return false;
    auto* const rows = reinterpret_cast<std::uint8_t*>(band.data());
    const auto* const stored = reinterpret_cast<const std::uint8_t*>(tile.data());
    for (std::uint32_t y = 0; y < s.height; y += th) {
        const std::uint32_t n = std::min(th, s.height - y);
        for (std::uint32_t x = 0; x < s.width; x += tw) {
            std::memset(tile.data(), 0, std::size_t(tile_size));
            if (TIFFReadTile(s.tif, tile.data(), x, y, 0, 0) != tile_size &&
                !strile_in_file(s.tif, TIFFComputeTile(s.tif, x, y, 0, 0))) {
                std::printf("Read Tile Error %u, %u\n", x, y);
                return false;
            }
            const std::size_t cols = std::min(tw, s.width - x);
            for (std::uint32_t i = 0; i < n; ++i)
                std::memcpy(rows + i * line + x * pixel, stored + i * tile_line, cols * pixel);
        }
        for (std::uint32_t i = 0; i < n; ++i) samples.add(rows + i * line, reducer);
    }
    return true;
}

// Whether libtiff's RGBA reading would show the page wrong, so that it is read as stored at any
// size: it takes signed samples as unsigned, refuses floating-point ones, and misplaces the rows
// of a 16-bit grey tile cut by the page's right edge, stepping over the tile's columns outside the
// page by a byte each rather than a sample.
bool stored_at_every_size(const tiff_state& s) {
    if (!rows_read_as_stored(s)) return false;
    if (s.sample_format == SAMPLEFORMAT_INT || s.sample_format == SAMPLEFORMAT_IEEEFP) return true;
    return TIFFIsTiled(s.tif) && s.bits == 16 && s.samples == 1;
}

// A tiled page, reduced by `factor` (1: every pixel).
bool read_tiled_page(tiff_state& s, std::uint32_t factor, read_image_options& options) {
    if (stored_at_every_size(s)) return read_tiles_as_stored(s, factor, options.bitmap);
    return read_rgba_page(s, factor, options.bitmap);
}

// How a strip page's 8-bit samples become the RGBA bytes libtiff's RGBA reading makes of them,
// where that takes no more than spreading them: grey goes into all three colours, and a pixel
// without alpha is opaque; alpha already multiplied into the colours is kept as it is, and alpha
// not yet multiplied in is, rounded to the nearest level.
enum class spread_kind { grey, rgb, rgba, rgba_unassociated };

// Whether a strip page is one whose samples only need spreading (`spread_kind`): 8-bit unsigned
// grey, RGB, or RGB with one sample of alpha, in one plane, compressed in a way libtiff decodes
// a whole strip at a time by itself. Such a page is read as stored and spread as its rows are
// placed, rather than written out as RGBA words by libtiff and read back to be placed.
bool spread_as_read(const tiff_state& s, spread_kind& kind) {
    if (TIFFIsTiled(s.tif) || s.bits != 8 || s.planar != PLANARCONFIG_CONTIG ||
        (s.sample_format != SAMPLEFORMAT_UINT && s.sample_format != SAMPLEFORMAT_VOID))
        return false;
    switch (s.compression) {
        case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: break;
        default: return false;
    }
    std::uint16_t extra = 0;
    const std::uint16_t* kinds = nullptr;
    if (TIFFGetField(s.tif, TIFFTAG_EXTRASAMPLES, &extra, &kinds) != 1) extra = 0;
    if (s.photometric == PHOTOMETRIC_MINISBLACK && s.samples == 1 && extra == 0) {
        kind = spread_kind::grey;
    } else if (s.photometric == PHOTOMETRIC_RGB && s.samples == 3 && extra == 0) {
        kind = spread_kind::rgb;
    } else if (s.photometric == PHOTOMETRIC_RGB && s.samples == 4 && extra <= 1) {
        // A fourth sample said to be nothing in particular, or not said to be anything, is taken
        // as alpha already multiplied in, as libtiff's RGBA reading takes it; one said to be of a
        // kind past those is left to libtiff.
        if (extra == 1 && (!kinds || kinds[0] > EXTRASAMPLE_UNASSALPHA)) return false;
        kind = s.unassociated_alpha ? spread_kind::rgba_unassociated : spread_kind::rgba;
    } else {
        return false;
    }
    if (TIFFScanlineSize(s.tif) != tmsize_t(s.width) * s.samples) return false;
    // A strip's samples are held whole: those of a strip past the cap in bytes are left to libtiff,
    // which holds them as words.
    std::uint32_t th = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &th);
    return within_cap(std::uint64_t(s.width) * s.samples, std::max<std::uint32_t>(1, std::min(th, s.height)));
}

#ifdef TAMOR_X86_VECTORS
// Sixteen RGB pixels at a time, four to a register by a byte shuffle, made opaque; the pixels
// past the last whole sixteen are left. Every processor with AVX2 has the shuffle.
__attribute__((target("avx2"))) std::uint32_t spread_rgb_sixteens(const std::uint8_t* in, std::uint8_t* out,
                                                                   std::uint32_t count) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(std::int32_t(0xFF000000u));
    std::uint32_t i = 0;
    for (; i + 16 <= count; i += 16, in += 48, out += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        // Pixels 0-3, 4-7, 8-11 and 12-15 each at the start of a register.
        const __m128i quarters[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
        for (int q = 0; q < 4; ++q)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * q),
                             _mm_or_si128(_mm_shuffle_epi8(quarters[q], order), opaque));
    }
    return i;
}
#endif

// `count` pixels of stored samples from `in` spread into RGBA bytes at `out`.
void spread_samples(spread_kind kind, const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) {
    std::uint32_t i = 0;
    switch (kind) {
        case spread_kind::grey:
            for (; i < count; ++i, out += 4) out[0] = out[1] = out[2] = in[i], out[3] = 255;
            return;
        case spread_kind::rgb:
#ifdef TAMOR_X86_VECTORS
            if (kiv::processor_has_avx2()) {
                i = spread_rgb_sixteens(in, out, count);
                in += std::size_t(i) * 3;
                out += std::size_t(i) * 4;
            }
#endif
            // Each pixel's three bytes and the next one's first as a word, its top byte made
            // opaque: the last pixel, whose next byte may lie past the row, byte by byte.
            if constexpr (std::endian::native == std::endian::little) {
                for (; i + 1 < count; ++i, in += 3, out += 4) {
                    std::uint32_t word = 0;
                    std::memcpy(&word, in, 4);
                    word |= 0xFF000000u;
                    std::memcpy(out, &word, 4);
                }
            }
            for (; i < count; ++i, in += 3, out += 4) out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            return;
        case spread_kind::rgba:
            std::memcpy(out, in, std::size_t(count) * 4);
            return;
        case spread_kind::rgba_unassociated:
            for (; i < count; ++i, in += 4, out += 4) {
                const std::uint32_t a = in[3];
                for (int c = 0; c < 3; ++c) out[c] = std::uint8_t((in[c] * a + 127) / 255);
                out[3] = std::uint8_t(a);
            }
            return;
    }
}

// A strip page whose samples only need spreading (`spread_as_read`), at full size. Its strips
// are decoded as stored, and each spread straight into the picture when the page is upright;
// otherwise a piece at a time into a small block that stays cached while it is turned into place.
// On its side, the block is a run of columns through every row of a band of whole strips: a band
// of a few dozen rows gives every turned row whole cache lines at once, and one strip, just
// decoded, is still in the caches as it is read again; mirrored only, a row. A strip that fails
// reads as libtiff's RGBA reading takes it (`strile_in_file`).
bool read_spread_strips(tiff_state& s, spread_kind kind, bitmap& out) {
    // The least rows of strips turned together, and the columns of the block they are spread
    // into: 16 KB for a band of 64 rows, which stays in the first-level cache beside the rows
    // read to spread it, so that turning it reads none of it from further out.
    constexpr std::uint32_t least_turned_rows = 64, block_columns = 64;
    const std::size_t line = std::size_t(s.width) * s.samples;
    std::uint32_t th = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &th);
    th = std::max<std::uint32_t>(1, std::min(th, s.height));
    const int orientation = s.orientation >= 2 && s.orientation <= 8 ? s.orientation : 1;
    const bool turned = sideways(s);
    const std::uint32_t strips = turned ? std::max<std::uint32_t>(1, (least_turned_rows + th - 1) / th) : 1;
    std::uint32_t rows = std::uint32_t(std::min<std::uint64_t>(s.height, std::uint64_t(strips) * th));
    if (!within_cap(line, rows)) rows = th;
    const std::uint32_t piece_width = turned ? std::min(block_columns, s.width) : s.width;
    const std::uint32_t piece_rows = turned ? rows : 1;
    upright_page page;
    bitmap band, piece;
    if (!page.begin(s, 1, false, out) ||
        !band.allocate(int(line), format_grey8, int(rows)) ||
        (orientation != 1 && !piece.allocate(int(piece_width), format_rgba8, int(piece_rows))))
        return false;
    auto place = [&](std::uint32_t top, std::uint32_t count) {
        if (orientation == 1) {
            for (std::uint32_t i = 0; i < count; ++i)
                spread_samples(kind, band.row(int(i)), out.row(int(top + i)), s.width);
            return;
        }
        if (!turned) {
            bitmap row;
            row.attach(format_rgba8, int(s.width), 1, piece.data, false);
            for (std::uint32_t i = 0; i < count; ++i) {
                spread_samples(kind, band.row(int(i)), piece.data, s.width);
                apply_orientation_block(out, row, 0, int(top + i), orientation, int(s.width), int(s.height));
            }
            return;
        }
        // RGB is spread as it is turned, where that writes whole lines; what is left (a few
        // columns, or all of a band that starts inside a line) through the block.
        std::uint32_t from = 0;
        if (kind == spread_kind::rgb && apply_orientation_block_rgb(out, band.data, std::int64_t(line), int(s.width / 4 * 4),
                                                                    int(count), 0, int(top), orientation, int(s.width),
                                                                    int(s.height)))
            from = s.width / 4 * 4;
        for (std::uint32_t x = from; x < s.width; x += block_columns) {
            const std::uint32_t columns = std::min(block_columns, s.width - x);
            for (std::uint32_t i = 0; i < count; ++i)
                spread_samples(kind, band.row(int(i)) + std::size_t(x) * s.samples,
                               piece.data + std::size_t(i) * columns * 4, columns);
            bitmap block;
            block.attach(format_rgba8, int(columns), int(count), piece.data, false);
            apply_orientation_block(out, block, int(x), int(top), orientation, int(s.width), int(s.height));
        }
    };
    for (std::uint32_t top = 0; top < s.height; top += rows) {
        const std::uint32_t end = std::min(s.height, top + rows);
        for (std::uint32_t y = top; y < end; y += th) {
            const tmsize_t size = tmsize_t(line) * tmsize_t(std::min(th, end - y));
            std::uint8_t* const at = band.row(int(y - top));
            const std::uint32_t strip = y / th;
            if (TIFFReadEncodedStrip(s.tif, strip, at, size) == size) continue;
            if (!strile_in_file(s.tif, strip)) {
                if (y > top) place(top, y - top);
                return false;
            }
            // A failed read leaves the samples it has not decoded as they were, here those of an
            // earlier strip: read again over black, it shows what decodes before the break.
            std::memset(at, 0, std::size_t(size));
            TIFFReadEncodedStrip(s.tif, strip, at, size);
        }
        place(top, end - top);
    }
    return true;
}

// A strip page at full size.
bool read_strip_page(tiff_state& s, bitmap& out) {
    if (stored_at_every_size(s)) return read_rows_as_stored(s, 1, out);
    spread_kind kind{};
    return spread_as_read(s, kind) ? read_spread_strips(s, kind, out) : read_rgba_page(s, 1, out);
}

// From here on the page is read through the file rather than its map: a mapped file's pages count
// in the process's memory from their first read until it is closed, so a page of several strips
// reduced as it is read would still end up held whole. A page in one strip keeps the map (libtiff
// takes its one strip whole either way, and into memory of its own much slower than mapped), and
// so do tiles (unmapped, libtiff's RGBA reading refuses an uncompressed tile whose size is not a
// multiple of 1 KB). The map also stays when the file under the name is no longer the one open.
void read_unmapped(tiff_state& s) {
    const std::string name = TIFFFileName(s.tif);
    TIFF* again = open_tiff(name, "rm");
    if (!again) return;
    struct stat opened{}, named{};
    if (fstat(TIFFFileno(s.tif), &opened) != 0 || fstat(TIFFFileno(again), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || opened.st_size != named.st_size || opened.st_mtim.tv_sec != named.st_mtim.tv_sec ||
        opened.st_mtim.tv_nsec != named.st_mtim.tv_nsec || !TIFFSetDirectory(again, tdir_t(s.page))) {
        TIFFClose(again);
        return;
    }
    TIFFClose(s.tif);
    s.tif = again;
}

bool read_tiff_strips(tiff_state& s, read_image_options& options) {
    bitmap& out = options.bitmap;
    // A single-strip file may be a pyramid of single-strip pages.
    if (TIFFNumberOfStrips(s.tif) == 1) {
        select_tiff_page(s.target, s);
        if (TIFFIsTiled(s.tif)) return read_tiled_page(s, 1, options);
    }
    // A small request of a large page gets a picture of about its size, each pixel the mean of
    // its block, made as the rows come. Whatever the strips: libtiff hands an uncompressed page
    // stored in one strip over as strips of a row or a few, so the layout it shows is not the
    // one the file was saved in.
    if (const std::uint32_t factor = reduction_for(s, options.requested_size); factor > 1) {
        if (TIFFNumberOfStrips(s.tif) > 1) read_unmapped(s);
        return rows_read_as_stored(s) ? read_rows_as_stored(s, factor, out) : read_rgba_page(s, factor, out);
    }
    return read_strip_page(s, out);
}

// The colour space the file declares: an embedded ICC profile, else colorimetric tags.
colour_profile tiff_input_profile(TIFF* tif) {
    std::uint32_t length = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &icc) == 1) {
        if (colour_profile p = open_profile_from_memory(icc, length)) {
            std::printf(" (Embedded profile found)\n");
            std::printf("Product name: %s\n", profile_product_name(p).c_str());
            std::printf("Description : %s\n", profile_description(p).c_str());
            return p;
        }
    }
    float* primaries = nullptr;
    float* white = nullptr;
    if (TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) == 1 &&
        TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) == 1 && primaries && white) {
        std::uint16_t bits = 8;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b) != 1 || !r) return nullptr;
        if (!g) g = r;
        if (!b) b = r;
        // A transfer curve has 2^bits entries; 256 evenly spaced ones describe it for any depth
        // (the first 256 of a 16-bit curve would cover only its darkest quarter percent).
        const std::size_t entries = std::size_t(1) << std::min<int>(bits, 16);
        std::uint16_t curves[3][256];
        for (int i = 0; i < 256; ++i) {
            const std::size_t at = std::size_t(i) * (entries - 1) / 255;
            curves[0][i] = r[at];
            curves[1][i] = g[at];
            curves[2][i] = b[at];
        }
        const double w[2] = {white[0], white[1]};
        const double p[3][2] = {{primaries[0], primaries[1]}, {primaries[2], primaries[3]}, {primaries[4], primaries[5]}};
        const std::uint16_t* const c[3] = {curves[0], curves[1], curves[2]};
        std::printf(" (Colorimetric TIFF)\n");
        return build_rgb_profile(w, p, c);
    }
    return nullptr;
}

void page_count(tiff_state& s) {
    s.pages = int(TIFFNumberOfDirectories(s.tif));
}

}  // namespace

bool is_tiff_file(const std::string& path) {
    for (const char* ext : {".tif", ".TIF", ".tiff", ".TIFF"})
        if (path.find(ext) != std::string::npos) return true;
    return false;
}

void list_tiff_extensions(std::vector<std::string>& list) { list.insert(list.end(), {".tif", ".TIF", ".tiff", ".TIFF"}); }

int tiff_page_target(int s) {
    if (s <= 0) return 0;
    struct band { int up_to, target; };
    static constexpr band bands[] = {
        {32, 32},    {64, 64},    {72, 72},    {96, 96},    {144, 128},   {176, 160},   {208, 192},
        {240, 224},  {272, 256},  {304, 288},  {336, 320},  {368, 352},   {400, 384},   {432, 416},
        {464, 448},  {496, 480},  {528, 512},  {1040, 1024}, {1552, 1536}, {2064, 2048}, {2320, 2304},
        {2576, 2560}, {2832, 2816},
    };
    for (const band& b : bands)
        if (s <= b.up_to) return b.target;
    return 0;
}

int tiff_bits_per_sample(int format) {
    if (format >= 2 && format <= 8) return 8;
    if (format == 9 || format == 10) return 16;
    return 0;
}

bool read_tiff(const std::string& path, read_image_options& options) {
    tiff_state s;
    s.tif = open_tiff(path, "r");
    if (!s.tif) return false;
    s.target = tiff_page_target(options.requested_size);
    page_count(s);
    read_tags(s);
    bool ok = false;
    if (accepted(s)) {
        if (TIFFIsTiled(s.tif)) {
            select_tiff_page(s.target, s);
            const std::uint32_t factor = reduction_for(s, options.requested_size);
            ok = TIFFIsTiled(s.tif) ? read_tiled_page(s, factor, options) : read_strip_page(s, options.bitmap);
        } else {
            ok = read_tiff_strips(s, options);
        }
    }
    // The picture is upright; its orientation is told, as the JPEG reader tells it, for a copy
    // kept of it to be stored as the page is.
    if (ok) options.orientation = s.orientation;
    bitmap& out = options.bitmap;
    if (ok && options.colour_manage && s.samples != 1 && (out.format == 3 || out.format == 5 || out.format == 10)) {
        colour_profile in = tiff_input_profile(s.tif);
        colour_profile display = in ? kiv::open_display_profile() : nullptr;
        if (in && display) transform_pixels(in, display, out, out, intent_perceptual);
        close_profile(in);
        close_profile(display);
    }
    TIFFClose(s.tif);
    return ok;
}

bool read_tiff_info(const std::string& path, image_info& info) {
    tiff_state s;
    s.tif = open_tiff(path, "r");
    if (!s.tif) return false;
    read_tags(s);
    const bool ok = accepted(s);
    TIFFClose(s.tif);
    if (!ok) return false;
    info.width = int(sideways(s) ? s.height : s.width);
    info.height = int(sideways(s) ? s.width : s.height);
    info.orientation = s.orientation;
    const int bits = s.samples * s.bits;
    info.pixel_format = bits == 8 ? format_grey8 : bits == 24 ? format_rgb8 : bits == 48 ? format_rgb16 : format_rgba8;
    return true;
}

bool write_tiff(write_image_options& options, const std::string& path) {
    const bitmap& b = options.bitmap;
    const int f = b.format;
    if (b.empty() || !(f == 2 || f == 3 || f == 5 || f == 9 || f == 10)) {
        std::fprintf(stderr, "can't write %s: no picture in a TIFF pixel format\n", path.c_str());
        return false;
    }
    TIFF* tif = open_tiff(path, "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(b.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(b.height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, b.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(tiff_bits_per_sample(f)));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(b.channels));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(b.height));
    const int unit = options.resolution_unit;
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit == 2 ? RESUNIT_CENTIMETER : unit == 1 ? RESUNIT_INCH : RESUNIT_NONE);
    if (unit != 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(options.resolution));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(options.resolution));
    }
    if (options.embed_profile && options.profile) {
        const std::vector<std::uint8_t> icc = save_profile(options.profile);
        if (!icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
    }
    bool ok = TIFFWriteEncodedStrip(tif, 0, b.data, tmsize_t(b.size)) == tmsize_t(b.size);
    // The directory is written on flush; a full disk shows here.
    ok = TIFFFlush(tif) == 1 && ok;
    TIFFClose(tif);
    return ok;
}

}  // namespace pix
