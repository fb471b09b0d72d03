// Camera identification: from the file's head, its size and what the container parsers find, the
// camera's name, whether and how the file decodes, and the per-camera geometry and levels.
//
// Only the camera rows this library knows are here; a camera without a row keeps what its file
// says (sizes from the raw directory, its own colours), and a headerless file whose size names no
// known camera is not decoded.
#include "raw/decoder.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace raw {

namespace {

// A file is matched on its exact byte count, so one camera can have several rows: DC20 is listed
// at 62464 and 124928 bytes. The companion flag makes identification call parse_external_jpeg as
// well.
struct size_row {
    std::int64_t size;
    const char* make;
    const char* model;
    bool companion_jpeg;
};

// Headerless files named by their exact size.
constexpr size_row size_table[] = {
    {62464, "Kodak", "DC20", false},
    {124928, "Kodak", "DC20", false},
    {1652736, "Kodak", "DCS200", false},
    {4159302, "Kodak", "C330", false},
    {4162462, "Kodak", "C330", false},
    {460800, "Kodak", "C603v", false},
    {614400, "Kodak", "C603v", false},
    {6163328, "Kodak", "C603", false},
    {6166488, "Kodak", "C603", false},
    {9116448, "Kodak", "C603y", false},
    {311696, "ST Micro", "STV680 VGA", false},
    {787456, "Creative", "PC-CAM 600", false},
    {1138688, "Minolta", "RD175", false},
    {3840000, "Foculus", "531C", false},
    {786432, "AVT", "F-080C", false},
    {1447680, "AVT", "F-145C", false},
    {1920000, "AVT", "F-201C", false},
    {5067304, "AVT", "F-510C", false},
    {10134608, "AVT", "F-510C", false},
    {16157136, "AVT", "F-810C", false},
    {1409024, "Sony", "XCD-SX910CR", false},
    {2818048, "Sony", "XCD-SX910CR", false},
    {3884928, "Micron", "2010", false},
    {6624000, "Pixelink", "A782", false},
    {13248000, "Pixelink", "A782", false},
    {6291456, "RoverShot", "3320AF", false},
    {6553440, "Canon", "PowerShot A460", false},
    {6653280, "Canon", "PowerShot A530", false},
    {6573120, "Canon", "PowerShot A610", false},
    {9219600, "Canon", "PowerShot A620", false},
    {9243240, "Canon", "PowerShot A470", false},
    {10341600, "Canon", "PowerShot A720", false},
    {10383120, "Canon", "PowerShot A630", false},
    {12945240, "Canon", "PowerShot A640", false},
    {15636240, "Canon", "PowerShot A650", false},
    {5298000, "Canon", "PowerShot SD300", false},
    {7710960, "Canon", "PowerShot S3 IS", false},
    {15467760, "Canon", "PowerShot SX110 IS", false},
    {5939200, "OLYMPUS", "C770UZ", false},
    {1581060, "NIKON", "E900", true},
    {2465792, "NIKON", "E950", true},
    {2940928, "NIKON", "E2100", true},
    {4771840, "NIKON", "E990", true},
    {4775936, "NIKON", "E3700", true},
    {5869568, "NIKON", "E4300", true},
    {5865472, "NIKON", "E4500", true},
    {7438336, "NIKON", "E5000", true},
    {8998912, "NIKON", "COOLPIX S6", true},
    {1976352, "CASIO", "QV-2000UX", true},
    {3217760, "CASIO", "QV-3*00EX", true},
    {6218368, "CASIO", "QV-5700", true},
    {6054400, "CASIO", "QV-R41", true},
    {7530816, "CASIO", "QV-R51", true},
    {7684000, "CASIO", "QV-4000", true},
    {2937856, "CASIO", "EX-S20", true},
    {4948608, "CASIO", "EX-S100", true},
    {7542528, "CASIO", "EX-Z50", true},
    {7753344, "CASIO", "EX-Z55", true},
    {7816704, "CASIO", "EX-Z60", true},
    {10843712, "CASIO", "EX-Z75", true},
    {10834368, "CASIO", "EX-Z750", true},
    {12310144, "CASIO", "EX-Z850", true},
    {7426656, "CASIO", "EX-P505", true},
    {9313536, "CASIO", "EX-P600", true},
    {10979200, "CASIO", "EX-P700", true},
    {3178560, "PENTAX", "Optio S", true},
    {4841984, "PENTAX", "Optio S", true},
    {6114240, "PENTAX", "Optio S4", true},
    {10702848, "PENTAX", "Optio 750Z", true},
    {15980544, "AGFAPHOTO", "DC-833m", true},
    {16098048, "SAMSUNG", "S85", true},
    {16215552, "SAMSUNG", "S85", true},
    {12582980, "Sinar", "", false},
    {33292868, "Sinar", "", false},
    {44390468, "Sinar", "", false},
};

// The search is case-sensitive, so both spellings of some makers are listed. A maker text that
// contains one of these is replaced by it, for example NIKON CORPORATION by NIKON; if several
// match, the last in the list stays.
constexpr const char* maker_names[] = {"Canon",   "NIKON",   "EPSON",   "KODAK",  "Kodak", "OLYMPUS",
                                       "PENTAX",  "MINOLTA", "Minolta", "Konica", "CASIO", "Sinar",
                                       "Phase One", "SAMSUNG", "Mamiya", "MOTOROLA"};

// The length is tested before the character, so an empty text is left alone and one of spaces only
// becomes empty.
void trim_trailing_spaces(char* text) {
    for (std::size_t n = std::strlen(text); n && text[n - 1] == ' ';) text[--n] = 0;
}

// The destination must have 64 bytes. A source of 63 characters or more leaves strncpy without a
// closing zero, so it is written by hand.
void copy_text(char* destination, const char* source) {
    std::strncpy(destination, source, 63);
    destination[63] = 0;
}

}  // namespace

// The table is local to this file, so other code can get its row count only through this function.
std::size_t size_table_rows() { return sizeof size_table / sizeof size_table[0]; }

// Parsers fill in what the file says, then the names are normalised, because the maker and model
// comparisons below need the short forms. Sizes and loaders follow from those names, and defaults
// go last, filling only what is still unset. Problems are recorded through refuse and the method
// runs on to its end.
void raw_decoder::identify_camera() {
    // Step 1: everything identification decides starts unset.
    flip = ifd_orientation = -1;
    // This value means no pattern is known yet. Later it becomes 0 for a DNG or an unrecognised
    // file, and a default pattern for other cameras.
    filters = UINT32_MAX;
    raw_height = raw_width = height = width = top_margin = left_margin = 0;
    fuji_diagonal_width = 0;
    fuji_layout = 0;
    thumb_offset = thumb_length = 0;
    thumb_width = thumb_height = 0;
    thumb_bits_info = 0;
    black = maximum = 0;
    data_offset = meta_offset = meta_length = profile_offset = profile_length = strip_offset = 0;
    raw_loader = thumb_loader = nullptr;
    loader_flags = 0;
    timestamp = 0;
    shot_order = 0;
    iso_speed = shutter = aperture = focal_len = canon_exposure_value = flash_used = 0;
    tiff_bps = tiff_compress = tiff_samples = 0;
    tiff_directory_count = 0;
    kodak_code_bits = 0;
    dng_version = unique_id = 0;
    is_foveon = 0;
    zero_means_bad = 0;
    merge_second_green = 0;
    data_error_count = 0;
    for (auto& s : cr2_slices) s = 0;
    for (auto& s : sraw_multipliers) s = 0;
    std::memset(make, 0, sizeof make);
    std::memset(model, 0, sizeof model);
    std::memset(model_extra, 0, sizeof model_extra);
    std::memset(artist, 0, sizeof artist);
    std::memset(description, 0, sizeof description);
    std::memset(colour_letters, 0, sizeof colour_letters);
    pixel_aspect = 1.0;
    is_raw = 1;
    refusal.clear();
    damage.clear();
    colour_note.clear();
    raw_color = 1;
    tile_width = tile_length = INT32_MAX;
    // JPEG is the assumed thumbnail type; a parser that finds another kind replaces the writer, as
    // parse_foveon does.
    thumb_writer = &raw_decoder::write_jpeg_thumbnail;
    const float cam[4] = {0, 1, 0, 0}, pre[4] = {1, 1, 1, 0};
    std::memcpy(camera_multipliers, cam, sizeof cam);
    std::memcpy(applied_multipliers, pre, sizeof pre);
    std::memset(recorded_matrix, 0, sizeof recorded_matrix);
    std::memset(camera_to_rgb, 0, sizeof camera_to_rgb);
    for (int i = 0; i < 3; ++i) camera_to_rgb[i][i] = 1;
    colors = 3;
    // The curve starts as identity up to 16383 and zero above. Loaders may overwrite parts of it,
    // as the Phase One one does with the first 256 entries.
    for (int i = 0; i < 0x10000; ++i) curve[std::size_t(i)] = std::uint16_t(i < 16384 ? i : 0);
    std::memset(dng_cam_xyz, 0, sizeof dng_cam_xyz);

    // Step 2: the head.
    seek(0);
    // II and MM are two equal bytes, so they read correctly whatever order was set before. The
    // header length after them is then read in the order just found.
    order = read_u16();
    const std::uint32_t header_length = read_u32();
    // The zero fill gives the comparisons defined bytes when the file is short. The furthest one,
    // 7 bytes at position 25, ends exactly at byte 32.
    std::uint8_t head[32] = {};
    seek(0);
    if (input_file) (void)std::fread(head, 1, 32, input_file);
    seek(0);
    const std::int64_t fsize = file_size;

    // Step 3: signatures, first match wins.
    int at;
    // This test comes before the byte-order test because a file starting with IIII or MMMM would
    // pass that one too. If the mark is found further in, the file's own TIFF directories at 0 are
    // parsed as well.
    if ((at = find_bytes(head, "MMMM")) >= 0 || (at = find_bytes(head, "IIII")) >= 0) {
        parse_phase_one(at);
        if (at) parse_tiff(0);
    } else if (order == 0x4949 || order == 0x4d4d) {
        if (!std::memcmp(head + 6, "HEAPCCDR", 8)) {
            // In this container the word after the byte order is the header length, so the data
            // heap starts there and takes the rest of the file.
            data_offset = header_length;
            parse_ciff(header_length, fsize - header_length);
        } else {
            parse_tiff(0);
        }
    } else if (!std::memcmp(head, "\xff\xd8\xff\xe1", 4) && !std::memcmp(head + 6, "Exif", 4)) {
        // JPEG segment lengths are big-endian (T.81 B.1.1.4).
        data_offset = 4 + (head[4] << 8 | head[5]);
        seek(data_offset);
        // A byte other than 0xff after the Exif segment means that no further JPEG marker follows,
        // so the directories are read. They start at 12, after the marker, the length and the six
        // Exif bytes.
        if (read_byte() != 0xff) parse_tiff(12);
        thumb_offset = 0;
    } else if (!std::memcmp(head + 25, "ARECOYK", 7)) {
        std::strcpy(make, "Contax");
        std::strcpy(model, "N Digital");
        seek(33);
        read_timestamp(true);
        seek(60);
        // The index swaps the last two values: 0, 1, 2, 3 go to 0, 1, 3, 2.
        for (int c = 0; c < 4; ++c) camera_multipliers[c ^ (c >> 1)] = float(read_u32());
    } else if (!std::memcmp(head, "PXN", 3)) {
        std::strcpy(make, "Logitech");
        std::strcpy(model, "Fotoman Pixtura");
    } else if (!std::memcmp(head, "qktk", 4)) {
        std::strcpy(make, "Apple");
        std::strcpy(model, "QuickTake 100");
        raw_loader = &raw_decoder::quicktake_100_load_raw;
    } else if (!std::memcmp(head, "qktn", 4)) {
        std::strcpy(make, "Apple");
        std::strcpy(model, "QuickTake 150");
        raw_loader = &raw_decoder::kodak_radc_load_raw;
    } else if (!std::memcmp(head, "FUJIFILM", 8)) {
        // The offsets that follow are big-endian, so the order must be set before the first of
        // them is read.
        order = 0x4d4d;
        seek(84);
        thumb_offset = read_u32();
        thumb_length = read_u32();
        seek(92);
        parse_fuji(read_u32());
        // The second picture's offset is at byte 120, so it is read only when the thumbnail starts
        // beyond that. A nonzero offset makes is_raw 2, and a nonzero shot_index then parses the
        // second picture's data after the first.
        if (thumb_offset > 120) {
            seek(120);
            const std::uint32_t second = read_u32();
            is_raw += second != 0;
            if (is_raw == 2 && shot_index) parse_fuji(second);
        }
        seek(100);
        data_offset = read_u32();
        // The thumbnail is a JPEG whose Exif directories start 12 bytes in, and the camera's tags
        // are taken from there.
        parse_tiff(thumb_offset + 12);
    } else if (!std::memcmp(head, "RIFF", 4)) {
        seek(0);
        parse_riff();
    } else if (!std::memcmp(head, "\0\001\0\001\0@", 6)) {
        seek(6);
        if (input_file) {
            (void)std::fread(make, 1, 8, input_file);
            (void)std::fread(model, 1, 8, input_file);
            (void)std::fread(model_extra, 1, 16, input_file);
        }
        // The three texts take 32 bytes from position 6, so this word is at 38.
        data_offset = read_u16();
        read_u16();
        raw_width = read_u16();
        raw_height = read_u16();
        raw_loader = &raw_decoder::nokia_load_raw;
        filters = 0x61616161;
    } else if (!std::memcmp(head, "DSC-Image", 9)) {
        parse_rollei();
    } else if (!std::memcmp(head, "PWAD", 4)) {
        parse_sinar_ia();
    } else if (!std::memcmp(head, "\0MRM", 4)) {
        parse_minolta(0);
    } else if (!std::memcmp(head, "FOVb", 4)) {
        parse_foveon();
    } else if (!std::memcmp(head, "CI", 2)) {
        parse_cine();
    } else {
        for (const size_row& row : size_table)
            if (fsize == row.size) {
                copy_text(make, row.make);
                copy_text(model, row.model);
                if (row.companion_jpeg) parse_external_jpeg();
            }
    }

    // Step 4.
    if (!make[0]) parse_smal(0, fsize);
    if (!make[0]) {
        refuse("no camera raw format recognised");
        // Even after the refusal, a file starting with 0xff is still parsed as a JPEG.
        if (head[0] == 0xff) parse_jpeg(0);
    }

    // Step 5: names.
    {
        char original[64];
        // The search runs on a copy because a match overwrites make while the loop is still going.
        std::memcpy(original, make, sizeof original);
        for (const char* name : maker_names)
            if (std::strstr(original, name)) copy_text(make, name);
    }
    if (!std::strncmp(make, "KODAK", 5)) {
        char* cut = std::strstr(model, " DIGITAL CAMERA");
        if (!cut) cut = std::strstr(model, " Digital Camera");
        if (!cut) cut = std::strstr(model, "FILE VERSION");
        // FILE VERSION is cut at its first letter, which can leave a space before it. The trimming
        // below removes that, so it has to come after this step.
        if (cut) *cut = 0;
    }
    // Fixed-length reads fill these fields without adding a zero, so the last byte is forced
    // before string functions run over them.
    make[63] = model[63] = model_extra[63] = artist[63] = 0;
    description[511] = 0;
    trim_trailing_spaces(make);
    trim_trailing_spaces(model);
    {
        const std::size_t n = std::strlen(make);
        // The maker is removed from the front of the model whatever its case: Canon with Canon EOS
        // 5D leaves EOS 5D. The space is required so that a longer word starting with the same
        // letters is not cut. The move takes 64 - n - 1 bytes, which stays inside the array and
        // includes the closing zero.
        if (n && !strncasecmp(model, make, n) && model[n] == ' ') std::memmove(model, model + n + 1, 64 - n - 1);
    }
    if (!std::strncmp(model, "Digital Camera ", 15)) std::memmove(model, model + 15, 64 - 15);

    if (is_raw) {
        // Step 7: sizes.
        if (!height) height = raw_height;
        if (!width) width = raw_width;
        if (fuji_diagonal_width) {
            // The new width is computed first because the new height depends on it: a height of
            // 1000 with a diagonal width of 1500 gives 2500 by 2499.
            width = std::uint16_t(height + fuji_diagonal_width);
            height = std::uint16_t(width - 1);
            pixel_aspect = 1;
        }
        // These four lines trim unused edges from known frame sizes, whatever the maker. They run
        // before the camera rows, which may then set their own values.
        if (height == 2624 && width == 3936) height = 2616, width = 3896;
        if (height == 3136 && width == 4864) height = 3124, width = 4688;
        if (height == 3136 && width == 4736) height = 3122, width = 4684, top_margin = 2, filters = 0x16161616;
        if (width == 4096 && height == 3014) width = 4014;

        if (dng_version) {
            // Step 8: DNG files carry everything themselves.
            if (filters == UINT32_MAX) filters = 0;
            // With a colour pattern, the samples are counted as separate raw pictures. Without one
            // they are the colours of a single photosite.
            if (filters)
                is_raw = tiff_samples;
            else
                colors = tiff_samples;
            // Compression 1 is plain data and 7 is JPEG. Another value leaves the loader as it
            // was, and if that is null the file is refused below with its compression number.
            if (tiff_compress == 1) raw_loader = &raw_decoder::adobe_dng_load_raw_nc;
            if (tiff_compress == 7) raw_loader = &raw_decoder::adobe_dng_load_raw_lj;
        } else {
            // Step 9: maker defaults and camera rows.
            bool rows_done = false;
            // This is a starting choice by container: the heap format gets its own decoder and
            // other files get lossless JPEG. The sRAW branch and some camera rows replace it.
            if (!std::strcmp(make, "Canon"))
                raw_loader = std::memcmp(head + 6, "HEAPCCDR", 8) ? &raw_decoder::lossless_jpeg_load_raw
                                                                 : &raw_decoder::canon_compressed_load_raw;
            if (!std::strcmp(make, "NIKON")) {
                if (!raw_loader) raw_loader = &raw_decoder::packed_load_raw;
                // For models starting with E the flags depend on whether a parser found a data
                // offset: 2 with one, 6 without.
                if (model[0] == 'E') loader_flags += data_offset ? 2 : 6;
            }
            if (!std::strcmp(make, "CASIO")) {
                raw_loader = &raw_decoder::packed_load_raw;
                // A level set here survives the default below, which would give 4095 for 12 bits.
                maximum = 3967;
            }
            if (is_foveon) {
                // Sections with half the rows or half the columns are stretched back: a 2304 by
                // 768 picture gets 0.5. A zero pattern tells later steps that the photosites carry
                // all their colours.
                if (height * 2 < width) pixel_aspect = 0.5;
                if (height > width) pixel_aspect = 2;
                filters = 0;
                raw_loader = &raw_decoder::foveon_load_raw;
                set_simple_matrix(0);
                rows_done = true;
            } else if (!std::strcmp(make, "Canon") && tiff_bps == 15) {
                // Fifteen bits per sample select the sRAW loader here. It delivers full-colour
                // pixels, so the pattern is cleared and the camera rows, which would crop by raw
                // width, are skipped.
                if (width == 3344) width = 3272;
                if (width == 3872) width = 3866;
                filters = 0;
                raw_loader = &raw_decoder::canon_sraw_load_raw;
                rows_done = true;
            }
            if (!rows_done) {
                // The three functions run in turn for any maker, so a later one sees sizes already
                // changed by an earlier one.
                identify_canon_rows();
                identify_nikon_rows();
                identify_more_models();
            }
        }
    }

    // Kodak's early DC cameras other than the DC20 family have no camera row: their sizes,
    // pattern and curve are not included, and the general TIFF rules would decode their files
    // (the DC120's among them) into stripes or black. They are refused, as the DC40 and DC50 are.
    if (is_raw && !dng_version && !strncasecmp(make, "Kodak", 5) && !std::strncmp(model, "DC", 2) &&
        std::isdigit((unsigned char)model[2]) && std::strncmp(model, "DC2", 3))
        refuse("camera settings not included");

    if (is_raw && !dng_version) {
        // Step 10.
        if (!model[0]) std::snprintf(model, sizeof model, "%dx%d", width, height);
        // The default pattern applies only where neither a parser nor a camera row has set one.
        if (filters == UINT32_MAX) filters = 0x94949494;
        if (raw_color) lookup_camera_matrix(make, model);
        // Files with this loader get the Quicktake matrix after their own lookup, so it takes
        // effect whatever the maker's name.
        if (raw_loader == &raw_decoder::kodak_radc_load_raw && raw_color) lookup_camera_matrix("Apple", "Quicktake");
        // A thumbnail with a position but no size gets its size from its JPEG header. If the
        // header cannot be read, the size stays zero.
        if (thumb_offset && !thumb_height) {
            seek(thumb_offset);
            ljpeg_header jh;
            if (ljpeg_start(jh, true)) {
                thumb_width = jh.wide;
                thumb_height = jh.high;
            }
        }
    }
    if (is_raw) {
        // Step 11: defaults.
        if (!tiff_bps) tiff_bps = 12;
        if (!maximum && tiff_bps > 0 && tiff_bps < 32) maximum = (1u << tiff_bps) - 1;
        // A DNG names its own encoding; any other file without a loader or sizes is a camera
        // whose settings are not included.
        if (!raw_loader && dng_version)
            refuse("compression " + std::to_string(tiff_compress) + " not supported");
        else if (!raw_loader || !height)
            refuse("camera settings not included");
        else if (height < 22)
            refuse("picture of fewer than 22 rows");
    }
    if (filters == UINT32_MAX) filters = 0;  // a file that never reached the defaults
    std::strcpy(colour_letters, colors == 3 ? "RGB" : "GMCY");
    // The letters are cut to the number of colours, so a single-colour picture keeps just G.
    if (colors >= 0 && colors < 8) colour_letters[colors] = 0;
    // Some rows set only the visible size, as the DC20 family does with its height. The raw size
    // then falls back to it.
    if (!raw_height) raw_height = height;
    if (!raw_width) raw_width = width;
    if (colors == 3 && filters > 1) {
        // The green that shares a row with blue becomes colour 3.
        for (int i = 0; i < 32; i += 4) {
            // Four bits describe two neighbouring photosites, two bits each with the left one
            // lowest. Group 9 is green then blue and 6 is blue then green, and the green in either
            // becomes 3. The default 0x94949494 turns into 0xb4b4b4b4.
            const std::uint32_t group = filters >> i & 15;
            if (group == 9) filters ^= std::uint32_t(2) << i;  // 9 -> 11
            if (group == 6) filters ^= std::uint32_t(8) << i;  // 6 -> 14
        }
    }
    // Step 12.
    if (flip == -1) flip = ifd_orientation;
    if (flip == -1) flip = 0;
}

// Named models are tried first, then the raw width stands for the sensor. A Canon width without a
// branch keeps the sizes it came with.
void raw_decoder::identify_canon_rows() {
    // This takes the margins off a height and width that still cover the full sensor, so both
    // margins must be set before the call.
    auto rest = [&] {
        height = std::uint16_t(height - top_margin);
        width = std::uint16_t(width - left_margin);
    };
    // This replaces the visible size and margins outright and ignores what the file gave.
    auto size = [&](int h, int w, int top, int left) {
        height = std::uint16_t(h), width = std::uint16_t(w), top_margin = std::uint16_t(top),
        left_margin = std::uint16_t(left);
    };
    if (!std::strcmp(model, "PowerShot 600")) {
        height = 613, width = 854, raw_width = 896;
        colors = 4;
        filters = 0xe1e4e1e4;
        pixel_aspect = 0.9665605095541401;
        raw_loader = &raw_decoder::canon_600_load_raw;
    } else if (!std::strcmp(model, "PowerShot A5") || !std::strcmp(model, "PowerShot A5 Zoom")) {
        height = 773, width = 960, raw_width = 992;
        pixel_aspect = 1.0893617021276596;
        filters = 0x1e4e1e4e;
        colors = 4;
    } else if (!std::strcmp(model, "PowerShot A50")) {
        height = 968, width = 1290, raw_width = 1320;
        filters = 0x1b4e4b1e;
        colors = 4;
    } else if (!std::strcmp(model, "PowerShot Pro70")) {
        height = 1024, width = 1552;
        filters = 0x1e4b4e1b;
        colors = 4;
    } else if (!std::strcmp(model, "PowerShot SD300")) {
        height = 1752, width = 2344, raw_height = 1766, raw_width = 2400;
        top_margin = 12, left_margin = 12;
    } else if (!std::strcmp(model, "PowerShot Pro90 IS")) {
        width = 1896;
        colors = 4;
        filters = 0xb4b4b4b4;
    } else if (std::strcmp(make, "Canon")) {
        // The branches above look at the model alone. Those below judge by raw width, which means
        // nothing for another maker, so other makers leave here.
        return;
    } else if (raw_width == 2144) {
        size(1550, 2088, 8, 4);
        // This model shares its raw width with three-colour cameras, so only the name tells its
        // four-colour pattern.
        if (!std::strcmp(model, "PowerShot G1")) colors = 4, filters = 0xb4b4b4b4;
    } else if (raw_width == 2224) {
        size(1448, 2176, 6, 48);
    } else if (raw_width == 2376) {
        size(1720, 2312, 6, 12);
    } else if (raw_width == 2672) {
        size(1960, 2616, 6, 12);
    } else if (raw_width == 3152) {
        size(2056, 3088, 12, 64);
        // The camera's id selects the matrix kept under this name, whatever model name the file
        // carries.
        if (unique_id == 0x80000170) lookup_camera_matrix("Canon", "EOS 300D");
    } else if (raw_width == 3160) {
        size(2328, 3112, 12, 44);
    } else if (raw_width == 3344) {
        size(2472, 3288, 6, 4);
    } else if (raw_width == 1208) {
        left_margin = 62;
        top_margin = unique_id == 0x80000261 ? 51 : 26;
        // The file gives a quarter of the real width, so it is multiplied before the margin is
        // taken off: 1208 becomes 4832, and 62 less leaves 4770.
        width = std::uint16_t(width * 4), raw_width = std::uint16_t(raw_width * 4);
        if (unique_id == 0x80000252) lookup_camera_matrix("Canon", "EOS 500D");
        rest();
    } else if (raw_width == 1280) {
        height = std::uint16_t(height - 45);
        top_margin = 45, left_margin = 142;
        // The raw width becomes four times 1280. The visible width is fixed, and 142 + 4916 = 5058
        // stays within it.
        raw_width = 5120, width = 4916;
    } else if (raw_width == 1340 || raw_width == 1448) {
        left_margin = 158;
        // The same quarter width applies here: 1340 becomes 5360, which leaves 5202 after the
        // margin, and 1448 becomes 5792, which leaves 5634.
        width = std::uint16_t(width * 4), raw_width = std::uint16_t(raw_width * 4);
        top_margin = 51;
        rest();
    } else if (raw_width == 3516) {
        top_margin = 14, left_margin = 42;
        if (unique_id == 0x80000189) lookup_camera_matrix("Canon", "EOS 350D");
        rest();
    } else if (raw_width == 3596) {
        top_margin = 12, left_margin = 74;
        rest();
    } else if (raw_width == 3744) {
        size(2760, 3684, 16, 8);
    } else if (raw_width == 3944) {
        size(2602, 3908, 18, 30);
    } else if (raw_width == 3948) {
        // Two rows at the bottom are dropped in addition to the top margin, so the height shrinks
        // by 20 in all.
        height = std::uint16_t(height - 2);
        top_margin = 18, left_margin = 42;
        if (unique_id == 0x80000236) lookup_camera_matrix("Canon", "EOS 400D");
        if (unique_id == 0x80000254) lookup_camera_matrix("Canon", "EOS 1000D");
        rest();
    } else if (raw_width == 3984) {
        height = std::uint16_t(height - 2);
        top_margin = 20, left_margin = 76;
        rest();
    } else if (raw_width == 4104) {
        size(3024, 4032, 12, 48);
    } else if (raw_width == 4152) {
        top_margin = 12, left_margin = 192;
        rest();
    } else if (raw_width == 4312) {
        height = std::uint16_t(height - 2);
        top_margin = 18, left_margin = 22;
        if (unique_id == 0x80000176) lookup_camera_matrix("Canon", "EOS 450D");
        rest();
    } else if (raw_width == 4476) {
        top_margin = 34, left_margin = 90;
        rest();
    } else if (raw_width == 4480) {
        size(3326, 4432, 10, 12);
        // Setting the pattern here keeps the later default away, whose rows start with the other
        // colour pair.
        filters = 0x49494949;
    } else if (raw_width == 5108) {
        top_margin = 13, left_margin = 98;
        rest();
    } else if (raw_width == 5712) {
        size(3752, 5640, 20, 62);
    }
}

void raw_decoder::identify_nikon_rows() {
    if (!std::strcmp(model, "D1")) {
        // The red and blue multipliers found in the file are scaled by fixed factors, while green
        // is left as it is.
        camera_multipliers[0] *= 0.4857685009487666f;
        camera_multipliers[2] *= 0.807570977917981f;
    } else if (!std::strcmp(model, "D1X")) {
        width = std::uint16_t(width - 4);
        // The pixels are not square, so the shape is recorded here and the stored columns are
        // kept.
        pixel_aspect = 0.5;
    } else if (!std::strcmp(model, "D40X") || !std::strcmp(model, "D60") || !std::strcmp(model, "D80") ||
               !std::strcmp(model, "D3000")) {
        height = std::uint16_t(height - 3);
        width = std::uint16_t(width - 4);
    } else if (!std::strcmp(model, "D3") || !std::strcmp(model, "D3S") || !std::strcmp(model, "D700")) {
        width = std::uint16_t(width - 4);
        left_margin = 2;
    } else if (!std::strcmp(model, "D5000") || !std::strcmp(model, "D90")) {
        width = std::uint16_t(width - 42);
    } else if (!std::strncmp(model, "D40", 3) || !std::strncmp(model, "D50", 3) || !std::strncmp(model, "D70", 3)) {
        // These are prefix matches, so D40X has to be tested above or it would be caught here as a
        // D40.
        width = std::uint16_t(width - 1);
    } else if (!std::strcmp(model, "D100")) {
        // The compression tag alone does not settle how this model stored its data, so the data is
        // examined too. If it is not compressed, the packed reader is used with wider rows: a
        // width of 3037 becomes 3040, with a raw width of 3043.
        if (tiff_compress == 34713 && !nikon_is_compressed()) {
            const std::uint16_t old = width;
            width = std::uint16_t(width + 3);
            raw_width = std::uint16_t(old + 6);
            loader_flags |= 1;
            raw_loader = &raw_decoder::packed_load_raw;
        }
    } else if (!std::strcmp(make, "Kodak") && !std::strncmp(model, "DC2", 3)) {
        if (std::strstr(model, "DC25")) {
            std::strcpy(model, "DC25");
            data_offset = 15424;
        }
        height = 242;
        // The file size tells the two resolutions apart: of the listed DC20 sizes, 124928 bytes
        // gives 512 columns and 62464 gives 256.
        if (file_size > 99999) {
            raw_width = 512, width = 501;
            pixel_aspect = 0.6384335885869012;
        } else {
            raw_width = 256, width = 249;
            pixel_aspect = 1.2958500669344042;
        }
        // One raw row and one byte are passed over, so raw_width must be set first. A DC25 file
        // with 512 columns starts at 15424 + 513 = 15937.
        data_offset += raw_width + 1;
        colors = 4;
        filters = 0x8d8d8d8d;
        set_simple_matrix(1);
        raw_loader = &raw_decoder::eight_bit_load_raw;
        // The first multiplier keeps the 1 it was given when identification started.
        applied_multipliers[1] = 1.179f;
        applied_multipliers[2] = 1.209f;
        applied_multipliers[3] = 1.036f;
    }
}

}  // namespace raw
