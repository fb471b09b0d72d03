// The raw camera decoder's state object: one per decode call, made on the heap and value-initialised
// whole, then given its defaults by `reset`. Every loader, parser, processing step and writer is a
// member working on this one object; nothing is shared between objects, so decodes run in parallel.
//
// Design notes that every member relies on:
// - Failure: a fatal error (memory, a corrupt structure that would make a loader misbehave) throws
//   `raw::failure` from anywhere below `run`; `run` catches it per file, clears the output bitmap
//   and reports status 1. Every buffer is owned by a container, so nothing leaks across the throw.
// - Damaged data that a loader can live with is counted by `data_error` and decoding goes on.
// - Bounds: offsets and lengths read from the file are checked in 64 bits against `file_size`
//   before they size anything; counts of entries are bounded by the bytes left; allocations go
//   through `checked_count`, which applies the pixel cap and the per-decode memory budget.
// - Nesting: every parser that follows an offset into another structure goes through a
//   `nest_guard`, which bounds the depth and refuses an offset already visited in this file.
// - Geometry: before a loader runs, `width + left_margin <= raw_width` and
//   `height + top_margin <= raw_height` hold (checked in `load_raw`).
#pragma once

#include "pix/raw.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace raw {

// The working image's memory comes from calloc, already zero, and its elements are not
// value-initialised a second time. A 24-megapixel frame is 192 MB: the kernel clears fresh pages
// anyway, and writing zeros over them before the loader writes its values doubled the time of a
// whole decode on machines where the first touch of memory is slow.
// Large frames are offered huge pages: the first touch of fresh memory is paid per page fault,
// and a 2 MB page takes one fault where 4 KB pages take 512. Freed with std::free.
void* allocate_zeroed(std::size_t bytes);
// A frame whose memory the output picture has taken over: its next release frees nothing.
inline thread_local void* handed_over = nullptr;

template <typename T>
struct zeroed_allocator {
    using value_type = T;
    zeroed_allocator() = default;
    template <typename U>
    zeroed_allocator(const zeroed_allocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = allocate_zeroed(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) {
        if (p == handed_over) {
            handed_over = nullptr;
            return;
        }
        std::free(p);
    }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    bool operator==(const zeroed_allocator&) const { return true; }
};

// Rows of four-channel pixels; a new one is all zero (memory from calloc), and growing one in
// place is never done, so no stale value shows.
using image_pixels = std::vector<std::array<std::uint16_t, 4>, zeroed_allocator<std::array<std::uint16_t, 4>>>;

// Thrown to end the current file's run; the message has already gone to the error stream.
struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The entropy-coded data of one lossless JPEG scan, read through a window of the file into a
// 64-bit buffer. Bytes join the buffer until a marker (0xFF followed by anything but a stuffed 0)
// or the end of the file; after that, missing bits read as 0, as the byte-wise reader gives them.
struct ljpeg_bits {
    std::unique_ptr<std::uint8_t[]> window;  // not cleared: only bytes read into it are used
    std::size_t next = 0, end = 0;  // next unread byte of the window, end of what it holds
    std::int64_t window_start = 0;  // file offset of window[0]
    std::uint64_t held_bits = 0;    // the held bits at the top, zeros below them
    int held = 0;                   // below 0 once more bits were taken than there were
    bool stopped = false;           // a marker or the end of the file was met
    std::int64_t stop_offset = 0;   // where: the marker's 0xFF, or the end of the file
    bool at_end = false;            // stopped by the end of the file
    std::uint64_t stuffed = 0;      // one bit per byte joined, newest lowest: it was a stuffed 0xFF
};

// The header of a lossless JPEG stream (ITU T.81 annex H), owned by the loader reading it.
struct ljpeg_header {
    int bits = 0, high = 0, wide = 0, component_count = 0, sraw = 0, predictor_selector = 0;
    int restart = 0;
    int vertical_predictors[6] = {};
    const std::uint16_t* huffman_tables[6] = {};
    std::vector<std::uint16_t> free[4];  // the tables built for identifiers 0..3
    std::vector<std::uint16_t> row;      // two lines of wide x component_count samples
    // Per component: the entries of `huffman_tables` for every value of the first `look_bits`
    // bits, 0 where the code is longer (or no code), so most codes take one small lookup.
    int look_bits[6] = {};
    std::vector<std::uint16_t> look[6];
    // Per component: for every value of the next `value_bits` bits whose code and difference
    // both lie within them, the difference (top 16 bits) and the bits taken (lowest 8); 0 where
    // they do not. Components with the same table share one; none when the table is empty.
    static constexpr int value_bits = 12;
    std::vector<std::uint32_t> value_tables[6];
    const std::uint32_t* values[6] = {};
    ljpeg_bits in;
};

// One image file directory as the TIFF parser records it.
struct tiff_directory {
    int width = 0, height = 0, bps = 0, comp = 0, photometric_hint = 0, flip = 0, samples = 0;
    std::int64_t offset = 0, bytes = 0;
    bool reduced = false;  // NewSubfileType bit 0: a reduced-resolution version of another picture
};

// Slots of `raw_decoder::phase_one_info`.
enum phase_one_slot { p1_format, p1_key_offset, p1_tag21a, p1_black, p1_split_column, p1_black_offset };

class raw_decoder {
public:
    using routine = void (raw_decoder::*)();

    // --- Entry points ---
    void reset();
    // Options then files, as a command line: element 0 is a program name that is skipped.
    int run(int argc, const char* const* argv);
    // The embedded-thumbnail run for exactly one file: argv has three elements.
    int run_thumbnail(const char* const* argv);

    // --- Input primitives ---
    std::uint16_t read_u16();
    std::uint32_t read_u32();
    std::uint16_t peek_u16(const std::uint8_t* bytes) const;
    std::uint32_t peek_u32(const std::uint8_t* bytes) const;
    std::uint32_t read_int(int type);
    double read_real(int type);
    void read_u16_array(std::uint16_t* destination, std::int64_t count);
    int read_byte();  // -1 at the end of the file
    std::int64_t tell();
    void seek(std::int64_t offset);
    void skip(std::int64_t bytes) { seek(tell() + bytes); }
    std::int64_t bytes_left() { return file_size > tell() ? file_size - tell() : 0; }
    // Reads up to `size` - 1 characters of a text value and terminates it.
    void read_text(char* destination, std::int64_t count, std::size_t size);
    static int find_bytes(const std::uint8_t* head, const char* pattern);
    int filter_color(int row, int col) const;
    unsigned read_bits(int n, const std::uint16_t* table = nullptr);
    void reset_bits() { bit_buffer = 0, bit_count = 0, bit_marker = 0; }
    [[noreturn]] void out_of_memory(const char* where);
    [[noreturn]] void corrupt(const char* what);
    // Before the frame is allocated: refuses a file whose pixel data starts at or beyond its end,
    // or is far too short for any encoding of the frame to fit.
    void check_data_room();
    void data_error();
    // A recognised file that cannot be decoded: `is_raw` becomes 0 and `refusal` says why, for the
    // "Cannot decode file" message. The last cause found is the one told.
    void refuse(std::string why);
    // Notes the damage of a directory offset that lies beyond the end of the file.
    void note_directory_offset(std::int64_t offset);
    // count x unit, refused (out of memory in `where`) above the per-decode budget.
    std::size_t checked_count(std::int64_t count, std::int64_t unit, const char* where);
    void canon_black(double dark[2], int count);
    void remove_zeroes();
    int canon_s2is();
    void canon_600_load_raw();
    void canon_600_fixed_wb(int temperature);
    void canon_600_auto_wb();
    int canon_600_color(int ratio[2], int margin);
    void canon_600_coeff();

    // Stores a raw value at raw position (row, col), margins subtracted, invisible ones skipped.
    void store_raw(unsigned row, unsigned col, std::uint16_t value);
    std::uint16_t& photosite(int row, int col) {
        return image[std::size_t(row >> shrink) * shrunk_width + (col >> shrink)][filter_color(row, col)];
    }

    // --- Identification ---
    void identify_camera();
    void identify_canon_rows();
    void identify_nikon_rows();

    // --- TIFF, EXIF and DNG directories ---
    void parse_tiff(std::int64_t base);
    int parse_tiff_ifd(std::int64_t base);
    void read_tiff_entry(std::int64_t base, unsigned& tag, unsigned& type, unsigned& count, std::int64_t& save);
    void parse_exif(std::int64_t base);
    void parse_kodak_ifd(std::int64_t base);
    void parse_mos(std::int64_t offset);
    void read_linearisation_table(unsigned count);
    void romm_to_camera_matrix(const float romm_cam[3][3]);
    void read_timestamp(bool reversed);
    void parse_external_jpeg();
    void apply_cfa_pattern(const std::uint8_t* pattern, unsigned length, int plane_colours[4]);

    // --- Lossless JPEG and its loaders ---
    std::vector<std::uint16_t> make_decoder(const std::uint8_t*& cursor, const std::uint8_t* end);
    bool ljpeg_start(ljpeg_header& header, bool info_only);
    int ljpeg_diff(const std::uint16_t* table);
    std::uint16_t* ljpeg_row(int line, ljpeg_header& header);
    // The scan's bit reader: filling, the next difference (T.81 F.2.2.1 and H.1.2.2), the file
    // offset of the first byte not wholly taken, and moving on to a restart marker.
    void ljpeg_fill(ljpeg_bits& in);
    int ljpeg_next_diff(ljpeg_header& jh, int component);
    int ljpeg_next_diff_slow(ljpeg_header& jh, int component);
    static std::int64_t ljpeg_position(const ljpeg_bits& in);
    void ljpeg_seek(ljpeg_bits& in, std::int64_t offset);
    void ljpeg_data_error(const ljpeg_bits& in);
    void ljpeg_end(ljpeg_header& header);
    void lossless_jpeg_load_raw();
    void canon_sraw_load_raw();
    void adobe_dng_load_raw_lj();
    void adobe_dng_load_raw_nc();
    void dng_copy_pixel(unsigned row, unsigned col, const std::uint16_t*& cursor);

    // --- Thumbnail writers ---
    void write_jpeg_thumbnail();
    void ppm_thumb();
    void layer_thumb();
    void rollei_thumb();
    void foveon_thumb();

    // --- Output ---
    void write_ppm_tiff();
    void write_identify_results();
    static int exif_orientation(int flip);
    void apply_thumbnail_orientation();

    // --- Loaders, container parsers, maker notes and processing steps, each in the file of its
    // family. Where a format keeps the data it needs private (Sony SRF, Phase One below format
    // 3), the loader ends the decode with a message naming that. ---
    void canon_compressed_load_raw();
    void packed_load_raw();
    void unpacked_load_raw();
    void eight_bit_load_raw();
    void nikon_compressed_load_raw();
    void panasonic_load_raw();
    void sinar_4shot_load_raw();
    void sony_load_raw();
    void sony_arw_load_raw();
    void sony_arw2_load_raw();
    void kodak_262_load_raw();
    void kodak_65000_load_raw();
    void kodak_rgb_load_raw();
    void kodak_ycbcr_load_raw();
    void kodak_thumb_load_raw();
    void kodak_radc_load_raw();
    void pentax_k10_load_raw();
    void imacon_full_load_raw();
    void nokia_load_raw();
    void fuji_load_raw();
    void olympus_load_raw();
    void phase_one_load_raw();
    void phase_one_load_raw_c();
    void foveon_read_text(std::int64_t offset, char* buffer, int size);
    void quicktake_100_load_raw();
    void foveon_load_raw();
    void kodak_jpeg_load_raw();
    void kodak_dc120_load_raw();
    void kodak_yrgb_load_raw();
    // Decodes n (at most 768) values at the current position into `out`, which holds n rounded up
    // to 8 plus 8; 1 when the block was stored raw, 0 when it held differences.
    int kodak_65000_decode(std::int16_t* out, int n);
    void leaf_hdr_load_raw();
    void minolta_rd175_load_raw();
    void rollei_load_raw();
    void smal_v6_load_raw();
    void smal_v9_load_raw();
    // One segment: pixel index and file offset of its start (segment[0]) and of its end (segment[1]).
    void smal_decode_segment(const std::int64_t segment[2][2], int holes);
    void fill_holes(int holes);
    void phase_one_correct();
    void phase_one_flat_field(bool floats, int grids);
    // The value stored at a visible position; 0 anywhere else.
    int bayer(int row, int col);
    void set_bayer(int row, int col, int value);
    bool is_nikon_e995();
    bool is_nikon_e2100();
    void nikon_3700_variant();
    bool is_minolta_z2();
    // Foveon: the code tree, the CAMF block lookups and the curves of the interpolation.
    void foveon_decoder(unsigned size, std::uint32_t code);
    void foveon_load_camf();
    const char* foveon_camf_param(const char* block, const char* param);
    std::vector<std::uint32_t> foveon_camf_matrix(unsigned dim[3], const char* name);
    int foveon_read_fixed(void* destination, unsigned count, const char* name);
    static float foveon_avg(const std::int16_t* pix, const int range[2], float column_filter);
    std::vector<std::int16_t> foveon_make_curve(double max, double mul, double filter);
    void foveon_make_curves(std::vector<std::int16_t> curves[3], const float dq[3], const float div[3], float filter);
    static int foveon_apply_curve(const std::vector<std::int16_t>& curve, int value);
    int nikon_is_compressed();
    void parse_ciff(std::int64_t offset, std::int64_t length);
    void parse_phase_one(std::int64_t base);
    void parse_fuji(std::int64_t offset);
    void parse_riff();
    void parse_rollei();
    void parse_sinar_ia();
    void parse_minolta(std::int64_t base);
    void parse_foveon();
    void parse_cine();
    void parse_smal(std::int64_t offset, std::int64_t file_length);
    void parse_jpeg(std::int64_t offset);
    void parse_makernote(std::int64_t base);
    // `uptag` is ORed into the high half of every tag (the Olympus image-processing directory).
    void parse_makernote(std::int64_t base, unsigned uptag);
    void parse_thumb_note(std::int64_t base, unsigned offset_tag, unsigned length_tag);
    void sony_decrypt(std::uint32_t* data, std::int64_t words, bool start, std::uint32_t key);
    void lookup_camera_matrix(const char* maker, const char* model_name);
    void set_simple_matrix(int index);
    void cam_xyz_coeff(const double cam_xyz[4][3]);
    void identify_more_models();
    void subtract(const char* dark_frame_path);
    void scale_colors();
    void pre_interpolate();
    void bilinear_interpolate();
    // bilinear_interpolate and convert_to_rgb in one pass over the rows, with the same result.
    void bilinear_and_convert();
    void bilinear_pass(bool convert_rows);
    void vng_interpolate();
    void ppg_interpolate();
    void ahd_interpolate();
    void median_filter();
    void blend_highlights();
    void recover_highlights();
    void foveon_interpolate();
    void fuji_rotate();
    void apply_profile(const char* input, const char* output);
    void convert_to_rgb();
    // convert_to_rgb in three steps, so that pixels can be converted in parts.
    void begin_conversion();
    void convert_pixels(std::size_t first, std::size_t count);
    void end_conversion();
    void stretch();
    void gamma_curve(double power, double toe, int mode, int imax);
    void hasselblad_load_raw();

    // --- Processing helpers (white balance, demosaicing, optional steps, colour) ---
    // Transposed pseudo-inverse of a size x 3 matrix; false (and `out` untouched) when AtA is
    // singular or the result is not finite.
    static bool pseudoinverse(const double (*in)[3], double (*out)[3], int size);
    void wavelet_denoise();
    static void hat_transform(float* out, const float* base, int stride, int size, int scale);
    void border_interpolate(int border);
    // True when every non-green photosite has greens on its four sides and the other non-green
    // colour on its diagonals: what the green-first interpolations rely on.
    bool bayer_like() const;
    static void blackbody_rgb(float temperature, float rgb[3]);
    static float estimate_color_temperature(float cb, float cr);
    std::uint16_t guess_byte_order(int words);
    float find_green(int bps, int bite, std::int64_t off0, std::int64_t off1);

    // --- State ---
    // The request header comes first: the front end fills it after `reset`.
    pix::raw_decode_request request;

    std::FILE* input_file = nullptr;
    std::string input_path;
    std::int64_t file_size = 0;
    std::uint16_t order = 0;
    bool ff_stuffing = false;
    int data_error_count = 0;

    char make[64] = {}, model[64] = {}, model_extra[64] = {}, artist[64] = {};
    char description[512] = {};
    char colour_letters[8] = {};
    int is_raw = 0;
    std::string refusal;
    // What showed the file damaged while its directories were read (a directory offset beyond its
    // end); a refusal that follows names the damage rather than what was left.
    std::string damage;
    // A note on the colours for standard error, told only when the file is decoded: a refused
    // file says its refusal alone.
    std::string colour_note;
    int is_foveon = 0;
    std::uint32_t dng_version = 0;
    std::uint32_t unique_id = 0;
    std::uint16_t raw_height = 0, raw_width = 0, height = 0, width = 0, top_margin = 0, left_margin = 0;
    std::uint16_t fuji_diagonal_width = 0;
    int fuji_layout = 0;
    double pixel_aspect = 1.0;
    int flip = 0, ifd_orientation = 0;
    std::uint32_t filters = 0, exif_cfa_pattern = 0;
    int colors = 0;
    unsigned black = 0, maximum = 0;
    float camera_multipliers[4] = {}, applied_multipliers[4] = {}, user_multipliers[4] = {};
    float recorded_matrix[3][4] = {}, camera_to_rgb[3][4] = {};
    int raw_color = 0;
    std::uint16_t white[8][8] = {};
    // The camera-to-XYZ matrix the last DNG directory with a colour matrix gave `cam_xyz_coeff`.
    double dng_cam_xyz[4][3] = {};
    std::int64_t timestamp = 0;
    int shot_order = 0;
    float iso_speed = 0, shutter = 0, aperture = 0, focal_len = 0, canon_exposure_value = 0, flash_used = 0;
    std::int64_t data_offset = 0;
    routine raw_loader = nullptr;
    unsigned loader_flags = 0;
    int tiff_bps = 0, tiff_samples = 0, tiff_compress = 0;
    int tile_width = 0, tile_length = 0;
    int tiff_directory_count = 0;
    tiff_directory tiff_directories[10];
    std::uint16_t cr2_slices[3] = {};
    std::uint16_t sraw_multipliers[4] = {};
    int kodak_code_bits = 0;
    int phase_one_info[8] = {};  // slots named by `phase_one_slot`
    float phase_one_tag210 = 0;  // the sensor temperature the right-half curve is corrected for
    std::int64_t strip_offset = 0;
    std::int64_t thumb_offset = 0, thumb_length = 0;
    int thumb_width = 0, thumb_height = 0;
    unsigned thumb_bits_info = 0;
    routine thumb_loader = nullptr, thumb_writer = nullptr;
    std::int64_t profile_offset = 0, profile_length = 0;
    std::int64_t meta_offset = 0, meta_length = 0;
    std::vector<std::uint8_t> meta_data;
    int zero_means_bad = 0;
    // shrunk_height x shrunk_width pixels of four channels, rows top to bottom.
    image_pixels image;
    std::uint16_t shrunk_height = 0, shrunk_width = 0, shrink = 0;
    int merge_second_green = 0;
    std::vector<std::uint16_t> curve = std::vector<std::uint16_t>(0x10000);
    std::vector<std::array<unsigned, 4>> histogram;  // 8,192 counts per colour when used
    float out_cam[3][4] = {};                         // camera to output space, while converting
    routine output_writer = nullptr;
    std::vector<std::uint8_t> output_profile;

    // Options (defaults from `reset`).
    int shot_index = 0, multi_out = 0;
    double aber[4] = {};
    double gamm[6] = {};
    float bright = 0;
    float threshold = 0;
    int half_size = 0, four_colour_rgb = 0, document_mode = 0, highlight = 0, verbose = 0;
    int use_auto_wb = 0, use_camera_wb = 0, use_camera_matrix = 0, output_color = 0, output_bps = 0;
    int output_tiff = 0, median_passes = 0, no_auto_bright = 0;
    unsigned grey_box[4] = {};
    // Options of the current run only.
    int user_quality = -1, user_black = -1, user_saturation = -1, user_flip = -1;
    int use_fuji_rotate = 1;
    bool identify_only = false, thumbnail_only = false, timestamp_only = false, to_stdout = false;
    const char* dark_frame = nullptr;
    const char* camera_profile = nullptr;
    const char* output_profile_path = nullptr;

    // The bit reader: per object, so parallel decodes never meet.
    std::uint32_t bit_buffer = 0;
    int bit_count = 0;
    int bit_marker = 0;

    // Guards of the current file.
    std::int64_t memory_used = 0;
    std::int64_t memory_budget = std::int64_t(1) << 31;
    int nest_depth = 0;
    std::set<std::int64_t> visited_offsets;
    bool thumbnail_run = false;
    // The Foveon code tree: up to 1,024 codes and a pool of 2,048 nodes (a node without a first
    // child is a leaf).
    struct foveon_node {
        int branch[2];
        int leaf;
    };
    std::vector<std::uint32_t> foveon_codes;
    std::vector<foveon_node> foveon_nodes;
    int foveon_free_node = 0;

    // Set by the test seam: stop a full decode after the loader, leaving `image` as loaded.
    bool stop_after_load = false;

    // Steps of one file's run, split out so that the test seam can reach the loaded values.
    int open_and_identify(const char* path);
    void load_raw();
    void close_input();

    // Bounds the nesting of structures and refuses an offset visited before in this file.
    class nest_guard {
    public:
        nest_guard(raw_decoder& d, std::int64_t offset);
        ~nest_guard() { --decoder.nest_depth; }
        nest_guard(const nest_guard&) = delete;
        nest_guard& operator=(const nest_guard&) = delete;
        bool ok = false;

    private:
        raw_decoder& decoder;
    };
    static constexpr int max_nesting = 12;
};

}  // namespace raw
