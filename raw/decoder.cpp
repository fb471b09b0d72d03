// The decoder object's defaults, option parser and run sequence, the identify-mode results and the
// full-decode writer.
#include "raw/decoder.h"

#include "framework/file_system.h"
#include "framework/told_once.h"
#include "meta/tag.h"
#include "pix/jpeg.h"
#include "pix/pixel_ops.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace raw {

namespace {

// Seconds since 1970 to a civil date in UTC (proleptic Gregorian calendar).
void civil_from_seconds(std::int64_t t, int& y, int& mo, int& d, int& h, int& mi, int& s) {
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder that has
    // to borrow a day. For t = -1, days 0 and rem -1 become -1 and 86399, which is 23:59:59 on 31
    // December 1969.
    std::int64_t days = t / 86400, rem = t % 86400;
    if (rem < 0) rem += 86400, --days;
    h = int(rem / 3600), mi = int(rem / 60 % 60), s = int(rem % 60);
    // The day count is moved to start at 1 March of year 0, so a leap day falls at the end of its
    // counted year and month lengths need no leap test. An era is 400 years, always 146097 days.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // The year within the era comes from taking the leap days back out before dividing by 365. For
    // t = 0, doe is 135080, yoe is 134991 / 365 = 369 and doy is 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them in a row take 153 days. Day 306 gives mp = 10
    // and d = 1, so mo is 1; January and February then add one to the year, giving 1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    mo = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (mo <= 2));
}

// A float from the file as a whole number for a text: clamped first, so a huge or non-finite
// value can never overflow the conversion.
long long clamped(double v) {
    // The negated test also catches a NaN, which compares false with everything; v <= 0 would let
    // it through to the conversion.
    if (!(v > 0)) return 0;
    if (v > 1e9) return 1000000000;
    return (long long)v;
}

}  // namespace

// Used by the TIFF parser's dates as well.
std::int64_t seconds_from_civil(int y, int mo, int d, int h, int mi, int s) {
    // The inverse of civil_from_seconds, with the same year starting in March: January and
    // February count to the year before. For 1 January 1970, y becomes 1969, doy 306 and doe
    // 135080, so days comes out as 0. The fields are not range-checked here.
    y -= mo <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + std::int64_t(h) * 3600 + std::int64_t(mi) * 60 + s;
}

// Sets the options and clears the path only. The decoding state relies on the object being
// value-initialised, and the options that belong to a single run are set by run itself.
void raw_decoder::reset() {
    shot_index = multi_out = 0;
    for (double& a : aber) a = 1.0;
    // The first entry is the reciprocal of the gamma, the form in which option g stores it too: an
    // argument of 2 is kept as 0.5.
    const double g[6] = {0.45, 4.5, 0, 0, 0, 0};
    std::copy(g, g + 6, gamm);
    bright = 1.0f;
    for (float& m : user_multipliers) m = 0;
    threshold = 0;
    half_size = four_colour_rgb = document_mode = highlight = verbose = 0;
    use_auto_wb = use_camera_wb = 0;
    // -1 means that neither +M nor -M was given; run then lets the matrix follow the camera white
    // balance option.
    use_camera_matrix = -1;
    output_color = 1;
    output_bps = 8;
    output_tiff = median_passes = no_auto_bright = 0;
    grey_box[0] = grey_box[1] = 0;
    grey_box[2] = grey_box[3] = 4294967295u;
    input_path.clear();
}

// The depth goes up even when the guard refuses, because the destructor lowers it in either case.
// Callers must test ok before following the offset.
raw_decoder::nest_guard::nest_guard(raw_decoder& d, std::int64_t offset) : decoder(d) {
    ++decoder.nest_depth;
    // The offset is inserted last, so one refused for depth or range is not marked as visited. An
    // accepted one stays in the set after the guard is gone, which stops loops as well as repeats
    // later in the same file.
    ok = decoder.nest_depth <= max_nesting && offset >= 0 && offset < decoder.file_size &&
         decoder.visited_offsets.insert(offset).second;
}

// Returns -1 when the file cannot be opened, 0 for a decodable raw file and 1 for anything else.
// With 0 or 1 the file is left open, and the caller has to end with close_input.
int raw_decoder::open_and_identify(const char* path) {
    input_path = path;
    input_file = kiv::open_file(path, "rb");
    if (!input_file) {
        kiv::tell_file_error_once();
        return -1;
    }
    struct stat st{};
    // A size that cannot be read counts as 0, which makes nest_guard refuse every offset.
    file_size = ::fstat(::fileno(input_file), &st) == 0 ? std::int64_t(st.st_size) : 0;
    // Visited offsets and depth belong to one file; left over from the file before, they would
    // make valid structures of this one look like repeats.
    visited_offsets.clear();
    nest_depth = 0;
    identify_camera();
    return is_raw ? 0 : 1;
}

// Clearing the pointer makes a second call harmless, which run needs: its handlers call this
// without knowing whether the file was closed already.
void raw_decoder::close_input() {
    if (input_file) std::fclose(input_file);
    input_file = nullptr;
}

// Needs an open, identified file and the shrunk sizes that run works out first. The checks come
// before the allocation, and the allocation before the loader, since photosite writes straight
// into image. A refusal leaves by exception.
void raw_decoder::load_raw() {
    // Step 10: the camera's own matrix when allowed.
    if (use_camera_matrix && recorded_matrix[0][0] > 0.25f) {
        std::memcpy(camera_to_rgb, recorded_matrix, sizeof camera_to_rgb);
        raw_color = 0;
    }
    // The loaders place values by these sizes; a file whose margins lie outside its frame, or
    // whose sizes are absurd, is refused before any of them runs.
    if (!width || !height || std::uint32_t(width) + left_margin > raw_width ||
        std::uint32_t(height) + top_margin > raw_height)
        corrupt("picture size outside the raw frame");
    // Widened before multiplying: two 16-bit sizes can give up to 4294836225, which does not fit
    // in a 32-bit int.
    if (std::int64_t(raw_width) * raw_height > pix::pixel_cap()) corrupt("picture larger than the pixel cap");
    if (tiff_bps < 1 || tiff_bps > 16) corrupt("bits per sample outside 1 to 16");
    check_data_room();
    if (!raw_loader) corrupt("no loader");
    // Eight bytes hold the four 16-bit channels of a pixel. A 4000 x 3000 mosaic with shrink 1
    // needs 2000 x 1500 pixels, or 24,000,000 bytes. The memory starts zeroed, so positions that
    // the loader skips read as 0.
    image = image_pixels(checked_count(std::int64_t(shrunk_height) * shrunk_width, 8, "main()"));
    if (meta_length) {
        if (meta_length < 0 || meta_length > file_size) corrupt("maker block outside the file");
        meta_data.assign(checked_count(meta_length, 1, "main()"), 0);
    }
    if (verbose) std::fprintf(stderr, "Loading %s %s image from %s ...\n", make, model, input_path.c_str());
    if (shot_index >= is_raw)
        std::fprintf(stderr, "%s: \"-s %d\" requests a nonexistent image!\n", input_path.c_str(), shot_index);
    // Identification moves the file position and may leave bits in the reader, so both are set
    // afresh. Byte stuffing starts switched off, and a loader whose data has it must turn it on.
    seek(data_offset);
    reset_bits();
    ff_stuffing = false;
    (this->*raw_loader)();
    // Zeros are looked for before the dark frame is subtracted, while a 0 can still only mean what
    // the loader left there.
    if (zero_means_bad) remove_zeroes();
    if (dark_frame) subtract(dark_frame);
}

// Reads the options, then takes each file through identification, loading, processing and writing.
// A bad option or a missing file name returns 1 before any file is opened; otherwise the result is
// the status of the last file handled.
int raw_decoder::run(int argc, const char* const* argv) {
    // The process environment is never touched: dates are converted with the decoder's own UTC
    // arithmetic, which gives the values a UTC time zone would.
    static const char* const numeric = "nbrkStqmHACg";
    // The digit at a letter's position in numeric is the number of numeric arguments it takes, so
    // r takes 4 and C takes 2. The two strings must keep the same length and order.
    static const char* const numeric_counts = "114111111422";
    int arg = 1;
    user_quality = user_black = user_saturation = user_flip = -1;
    use_fuji_rotate = 1;
    identify_only = thumbnail_only = timestamp_only = to_stdout = false;
    dark_frame = camera_profile = output_profile_path = nullptr;
    // Past the end this gives an empty text rather than a null pointer. A missing number then
    // fails the digit test below, and other options receive an empty string.
    auto argument = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
    while (arg < argc) {
        const char* opt = argv[arg];
        if (opt[0] != '-' && opt[0] != '+') break;
        const char letter = opt[1];
        ++arg;
        // A lone "-" has no letter. strchr would find the terminator for it, so it skips the
        // lookup and ends as an unknown option.
        if (letter) {
            if (const char* sp = std::strchr(numeric, letter)) {
                // Only the first character is tested, and it must be a digit: "0.5" passes, while
                // ".5" and "-1" are refused. The arguments are tested together before one of them
                // is consumed.
                for (int i = 0; i < numeric_counts[sp - numeric] - '0'; ++i)
                    if (!std::isdigit((unsigned char)argument(arg + i)[0])) {
                        std::fprintf(stderr, "Non-numeric argument to \"-%c\"\n", letter);
                        return 1;
                    }
            }
        }
        // Each call consumes one argument, so the order of the calls in a case is the order of the
        // arguments on the command line.
        auto number = [&] { return std::atof(argument(arg++)); };
        auto integer = [&] { return std::atoi(argument(arg++)); };
        switch (letter) {
        case 'n': threshold = float(number()); break;
        case 'b': bright = float(number()); break;
        case 'r':
            for (float& m : user_multipliers) m = float(number());
            break;
        case 'C':
            aber[0] = 1 / number();
            aber[2] = 1 / number();
            break;
        case 'g':
            gamm[0] = number();
            gamm[1] = number();
            // A power of 0 is kept as it is, since it has no reciprocal.
            if (gamm[0]) gamm[0] = 1 / gamm[0];
            break;
        case 'k': user_black = integer(); break;
        case 'S': user_saturation = integer(); break;
        case 't': user_flip = integer(); break;
        case 'q': user_quality = integer(); break;
        case 'm': median_passes = integer(); break;
        case 'H': highlight = integer(); break;
        case 's': {
            const char* a = argument(arg++);
            // The word "all" converts to 0, so decoding starts with the first shot, and multi_out
            // makes the file loop go on to the others.
            shot_index = std::abs(std::atoi(a));
            multi_out = !std::strcmp(a, "all");
            break;
        }
        case 'o': {
            const char* a = argument(arg++);
            // A single digit selects a numbered colour space and anything else is a profile path:
            // "1" sets output_color, while "10" is taken as a path.
            if (std::isdigit((unsigned char)a[0]) && !a[1])
                output_color = a[0] - '0';
            else
                output_profile_path = a;
            break;
        }
        case 'p': camera_profile = argument(arg++); break;
        // The argument is skipped without being used; otherwise it would be taken for the first
        // file name.
        case 'P': arg++; break;
        case 'K': dark_frame = argument(arg++); break;
        case 'z': timestamp_only = true; break;
        case 'e': thumbnail_only = true; break;
        case 'i': identify_only = true; break;
        case 'c': to_stdout = true; break;
        case 'v': verbose = 1; break;
        case 'h': half_size = 1; [[fallthrough]];
        case 'f': four_colour_rgb = 1; break;
        case 'A':
            for (unsigned& g : grey_box) g = unsigned(integer());
            [[fallthrough]];
        case 'a': use_auto_wb = 1; break;
        case 'w': use_camera_wb = 1; break;
        // The sign decides here: +M asks for the recorded matrix and -M forbids it.
        case 'M': use_camera_matrix = opt[0] == '+'; break;
        case 'D': document_mode = 2; use_fuji_rotate = 0; break;
        case 'd': document_mode = 1; use_fuji_rotate = 0; break;
        case 'j': use_fuji_rotate = 0; break;
        case 'W': no_auto_bright = 1; break;
        case 'T': output_tiff = 1; break;
        case '4':
            gamm[0] = gamm[1] = 1.0;
            no_auto_bright = 1;
            [[fallthrough]];
        case '6': output_bps = 16; break;
        default:
            std::fprintf(stderr, "Unknown option \"-%c\".\n", letter);
            return 1;
        }
    }
    // An option whose argument is missing still advances arg, so it can pass argc; pulling it back
    // lets the test for no files catch that case.
    if (arg > argc) arg = argc;
    if (use_camera_matrix < 0) use_camera_matrix = use_camera_wb;
    if (arg == argc) {
        std::fprintf(stderr, "No files to process.\n");
        return 1;
    }
    if (to_stdout) {
        // Pictures go to the request's bitmap; there is no terminal output to make.
        std::fprintf(stderr, "Will not write an image to the terminal!\n");
        return 1;
    }
    int status = 1;
    for (; arg < argc; ++arg) {
        // The loop body runs once; it exists so that a break at any stage lands on the clean-up
        // below. The status starts as failed and improves only when identification succeeds.
        do {
            status = 1;
            image.clear();
            output_profile.clear();
            meta_data.clear();
            try {
                const int identified = open_and_identify(argv[arg]);
                if (identified < 0) break;
                status = identified;
                if (user_flip >= 0) flip = user_flip;
                // Turns degrees into flip codes, where bit 4 swaps rows and columns, bit 2 mirrors
                // rows and bit 1 mirrors columns. Adding 3600 brings small negative angles into
                // range: -90 becomes 3510, then 270, then code 5. Codes 0 to 7 pass unchanged.
                switch ((flip + 3600) % 360) {
                case 270: flip = 5; break;
                case 180: flip = 3; break;
                case 90: flip = 6; break;
                }
                if (timestamp_only) {
                    if (!timestamp) {
                        kiv::tell_once(stderr, std::string(argv[arg]) + " has no timestamp.\n");
                        status = 1;
                    } else if (identify_only) {
                        std::printf("%10lld%10d %s\n", (long long)timestamp, shot_order, argv[arg]);
                    } else {
                        if (verbose) std::fprintf(stderr, "%s time set to %d.\n", argv[arg], int(timestamp));
                        // Access and modification time both become the time of the shot, with no
                        // fraction of a second.
                        const struct timespec times[2] = {{timestamp, 0}, {timestamp, 0}};
                        ::utimensat(AT_FDCWD, argv[arg], times, 0);
                    }
                    close_input();
                    break;
                }
                output_writer = &raw_decoder::write_ppm_tiff;
                bool write_now = false;
                if (thumbnail_only) {
                    if (!thumb_offset) {
                        kiv::tell_once(stderr, std::string(argv[arg]) + " has no thumbnail.\n");
                        status = 1;
                        close_input();
                        break;
                    }
                    // A thumbnail with its own loader is stored like raw data, so its loader,
                    // offset and size replace those of the main picture and it takes the ordinary
                    // path. Otherwise the writer reads it straight from the file.
                    if (thumb_loader) {
                        raw_loader = thumb_loader;
                        data_offset = thumb_offset;
                        height = std::uint16_t(thumb_height);
                        width = std::uint16_t(thumb_width);
                        // With the frame as large as the picture and no margins, the geometry test
                        // in load_raw holds.
                        raw_height = height, raw_width = width;
                        top_margin = left_margin = 0;
                        // Without a filter pattern the data is neither shrunk nor interpolated.
                        filters = 0;
                    } else {
                        // The thumbnail writer starts from the current file position, so the seek
                        // has to come before it is called.
                        seek(thumb_offset);
                        output_writer = thumb_writer;
                        write_now = true;
                    }
                }
                if (!write_now) {
                    if (raw_loader == &raw_decoder::kodak_ycbcr_load_raw) {
                        height += height & 1;
                        width += width & 1;
                    }
                    if (identify_only && verbose && make[0])
                        write_identify_results();
                    else if (!is_raw)
                        kiv::tell_once(stderr, std::string("Cannot decode file ") + argv[arg] + ": " +
                                                   (refusal.empty() ? "not a camera raw file" : refusal) + "\n");
                    if (!is_raw) {
                        close_input();
                        break;
                    }
                    if (!colour_note.empty()) kiv::tell_about_file(argv[arg], colour_note);
                    // Becomes 0 or 1 and is used as a shift count, so that with 1 each 2 x 2 block
                    // of the mosaic shares one pixel. Sizes round up to keep an odd last row or
                    // column: 3001 rows become 1501.
                    shrink = filters && (half_size || threshold || aber[0] != 1 || aber[2] != 1);
                    shrunk_height = std::uint16_t((height + shrink) >> shrink);
                    shrunk_width = std::uint16_t((width + shrink) >> shrink);
                    // The thumbnail run never decodes a thumbnail stored as raw data.
                    if (identify_only || thumbnail_run) {
                        close_input();
                        break;
                    }
                    load_raw();
                    if (stop_after_load) {
                        close_input();
                        break;
                    }
                    // Quality 0 is bilinear, 1 is VNG, 2 is PPG and any higher value AHD. With
                    // more than three colours, any choice but 0 ends up as VNG.
                    int quality = fuji_diagonal_width ? 2 : 3;
                    if (user_quality >= 0) quality = user_quality;
                    // A black level of 0 is a valid choice, whereas a saturation of 0 counts as
                    // not given.
                    if (user_black >= 0) black = unsigned(user_black);
                    if (user_saturation > 0) maximum = unsigned(user_saturation);
                    if (is_foveon) {
                        if (!document_mode) foveon_interpolate();
                    } else if (document_mode < 2) {
                        scale_colors();
                    }
                    // Comes before the choice below, so that what it does to filters, colors or
                    // merge_second_green is taken into account.
                    pre_interpolate();
                    // When no step between them changes a pixel, the bilinear interpolation
                    // converts each row as it leaves it: one pass over the frame instead of two.
                    const bool fused = quality == 0 && filters && !document_mode && !merge_second_green &&
                                       !(!is_foveon && colors == 3 && (median_passes > 0 || highlight >= 2)) &&
                                       !(use_fuji_rotate && fuji_diagonal_width) && !camera_profile;
                    if (filters && !document_mode) {
                        if (fused)
                            bilinear_and_convert();
                        else if (quality == 0)
                            bilinear_interpolate();
                        else if (quality == 1 || colors > 3)
                            vng_interpolate();
                        else if (quality == 2)
                            ppg_interpolate();
                        else
                            ahd_interpolate();
                    }
                    // Runs after interpolation, when both greens are present at every pixel. Their
                    // mean is rounded down, so 100 and 103 give 101. Setting colors to 3 is what
                    // lets the three-colour steps below run.
                    if (merge_second_green) {
                        colors = 3;
                        for (auto& p : image) p[1] = std::uint16_t((p[1] + p[3]) >> 1);
                    }
                    if (!is_foveon && colors == 3) {
                        median_filter();
                        if (highlight == 2) blend_highlights();
                        if (highlight > 2) recover_highlights();
                    }
                    if (use_fuji_rotate) fuji_rotate();
                    if (camera_profile) apply_profile(camera_profile, output_profile_path);
                    // The fused pass has already converted its rows, and a second conversion would
                    // apply the colour change twice.
                    if (!fused) convert_to_rgb();
                    if (use_fuji_rotate) stretch();
                }
                if (verbose) std::fprintf(stderr, "Writing data to %s ...\n", "the picture");
                if (output_writer) (this->*output_writer)();
                close_input();
            } catch (const failure&) {
                close_input();
                status = 1;
                // Empties the output, so the caller never receives a picture left from a run that
                // failed.
                if (request.output) request.output->release();
            } catch (const std::bad_alloc&) {
                // Unlike a failure, a bare bad_alloc has told nothing yet, so the message is given
                // here.
                kiv::tell_about_file(input_path, "Out of memory in main()");
                close_input();
                status = 1;
                if (request.output) request.output->release();
            }
        } while (false);
        meta_data.clear();
        output_profile.clear();
        // The test seam keeps what the loader left.
        if (!(stop_after_load && status == 0)) image.clear();
        // Stepping arg back cancels the increment of the for loop, so the same file is opened
        // again for its next shot. With is_raw at 3, shots 0, 1 and 2 are decoded and the count
        // then stops at 3.
        if (multi_out && status == 0 && ++shot_index < is_raw) {
            --arg;
            continue;
        }
    }
    return status;
}

// Goes through run with the thumbnail option, then turns the result. The flag makes run stop
// before load_raw, so only thumbnails that have a direct writer give a picture.
int raw_decoder::run_thumbnail(const char* const* argv) {
    // Options are only tested, never applied; the file is the last of three elements.
    thumbnail_run = true;
    const char* argv_full[3] = {argv[0], "-e", argv[2]};
    const int status = run(3, argv_full);
    thumbnail_run = false;
    apply_thumbnail_orientation();
    return status;
}

int raw_decoder::exif_orientation(int flip_code) {
    // Indexed by flip code, with EXIF orientations as values: 0 gives 1 (upright), 3 gives 3 (half
    // turn), 5 gives 8 and 6 gives 6 (the quarter turns). Codes outside 0 to 7 count as upright.
    static const int table[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip_code >= 0 && flip_code < 8 ? table[flip_code] : 1;
}

// The orientation is reported whether or not the picture gets turned. If turning fails, the output
// keeps the unturned picture.
void raw_decoder::apply_thumbnail_orientation() {
    const int o = input_path.empty() ? 1 : exif_orientation(flip);
    if (request.orientation) *request.orientation = o;
    if (!request.apply_orientation || o == 1 || !request.output || request.output->empty()) return;
    pix::bitmap turned;
    if (pix::apply_orientation(turned, *request.output, o)) *request.output = std::move(turned);
}

// Fills whichever of the two results the request asks for. The info takes the size of the whole
// raw frame, swapped for a quarter turn, while the tags give the visible width and height
// unswapped.
void raw_decoder::write_identify_results() {
    if (request.info) {
        const bool swap = flip >= 4 && flip <= 7;
        request.info->width = swap ? raw_height : raw_width;
        request.info->height = swap ? raw_width : raw_height;
        request.info->orientation = exif_orientation(flip);
    }
    if (!request.tags) return;
    auto add = [&](const char* id, const char* name, const char* type, const std::string& value, int mark = 0) {
        request.tags->push_back(meta::tag("exif", name, value, type, id, 1, std::uint8_t(mark)));
    };
    char text[64];
    add("0xa002", "PixelXDimension", "SHORT", std::to_string(width));
    add("0xa003", "PixelYDimension", "SHORT", std::to_string(height));
    int y, mo, d, h, mi, s;
    civil_from_seconds(timestamp, y, mo, d, h, mi, s);
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    add("0x132", "DateTimeOriginal", "ASCII", text, 1);
    add("0x10f", "Make", "ASCII", make);
    add("0x110", "Model", "ASCII", model);
    // Infinite, NaN and negative values become 0, which is written as "0/1". A whole number such
    // as 8 gives "8/1" and 3.5 gives "35/10".
    const double f = std::isfinite(aperture) ? std::clamp(double(aperture), 0.0, 1e6) : 0.0;
    if (f == std::floor(f))
        std::snprintf(text, sizeof text, "%lld/1", clamped(f));
    else
        std::snprintf(text, sizeof text, "%lld/10", clamped(f * 10));
    add("0x829d", "FNumber", "RATIONAL", text);
    // An unknown exposure time (0) gives no tag; a second or longer is written as whole seconds
    // over 1, the same numerator/denominator shape as the short times.
    if (!std::isfinite(shutter)) {
    } else if (shutter > 0 && shutter < 1) {
        // The member itself is replaced by its reciprocal, so after this it no longer holds
        // seconds: 0.125 becomes 8 and is written as "1/8sec".
        shutter = 1 / shutter;
        std::snprintf(text, sizeof text, "1/%lldsec", clamped(shutter));
        add("0x829a", "ExposureTime", "RATIONAL", text);
    } else if (shutter >= 1) {
        std::snprintf(text, sizeof text, "%lld/1sec", clamped(shutter));
        add("0x829a", "ExposureTime", "RATIONAL", text);
    }
    std::snprintf(text, sizeof text, "%lld", clamped(iso_speed));
    add("0x8827", "ISOSpeedRatings", "SHORT", text);
    std::snprintf(text, sizeof text, "%lld/1", clamped(focal_len));
    add("0x920a", "FocalLength", "RATIONAL", text);
}

void raw_decoder::write_jpeg_thumbnail() {
    if (!request.output) return;
    pix::read_image_options jpeg;
    jpeg.mode = 1;
    jpeg.requested_size = request.requested_size;
    // Reads from the position where run left the file. A failed or empty read releases the output,
    // while the file's status stays as identification set it.
    if (pix::read_jpeg_stream(input_file, jpeg, input_path) && !jpeg.bitmap.empty())
        *request.output = std::move(jpeg.bitmap);
    else
        request.output->release();
}

// Picks a white level, has the tone curve built from it and maps the frame to three channels of 8
// or 16 bits. It expects image to be at full size, width by height.
void raw_decoder::write_ppm_tiff() {
    if (!request.output) return;
    // If no step has filled the histogram, zero counts stand in for it, so the scan below never
    // reads outside the vector.
    if (histogram.size() < 8192) histogram.assign(8192, {});
    int white = 0x2000;
    // Brightness is set automatically only when highlight is 0 or 2. Otherwise the white level
    // stays at 0x2000, which shifted left by 3 is 65536, the full 16-bit range.
    if (!((highlight & ~2) || no_auto_bright)) {
        white = 0;
        // About one pixel in a hundred may lie at or above the white level. In a 6000 x 4000
        // picture that is 240,000.
        std::int64_t perc = std::int64_t(width * height * 0.01);
        if (fuji_diagonal_width) perc /= 2;
        for (int c = 0; c < colors && c < 4; ++c) {
            std::int64_t total = 0;
            int v = 8191;
            // Counts down from the brightest bin until more than perc pixels are passed, and goes
            // no lower than 32. The colour that reaches the limit highest sets the white level.
            for (; v > 32; --v)
                if ((total += histogram[v][c]) > perc) break;
            white = std::max(white, v);
        }
    }
    // A brightness of 0 or below, or not a number, leaves the range as the white level gives it.
    const double range = bright > 0 ? double(white << 3) / bright : double(white << 3);
    // With white at 4096 and a brightness of 1 the range is 32768; a brightness of 2 halves it to
    // 16384, so tones reach full output sooner.
    gamma_curve(gamm[0], gamm[1], 2, int(std::clamp(range, 1.0, 1e9)));
    shrunk_height = height, shrunk_width = width;
    int out_w = width, out_h = height;
    if (flip & 4) std::swap(out_w, out_h);
    pix::bitmap& out = *request.output;
    const int format = output_bps == 8 ? pix::format_rgb8 : pix::format_rgb16;
    int source[3];
    // One colour gives channels 0, 0, 0, two give 0, 1, 1, and three or more give 0, 1, 2. The
    // inner maximum keeps the index from going negative when colors is 0.
    for (int c = 0; c < 3; ++c) source[c] = colors == 1 ? 0 : std::min(c, std::max(colors, 1) - 1);
    // Upright, the picture is written over the frame it comes from: a pixel's three samples
    // never reach past its own four, so every pixel is read before anything lands on it. The
    // frame's memory becomes the bitmap's, and no second picture-sized block is touched fresh.
    const std::size_t count = std::size_t(width) * height;
    // The size is checked before the first write, because once the frame is being overwritten the
    // copying path below could no longer read it.
    if (!(flip & 7) && count && image.size() == count && pix::checked_picture_size(out_w, out_h, format) >= 0) {
        const std::size_t sample_bytes = output_bps == 8 ? 1 : 2;
        auto* bytes = reinterpret_cast<std::uint8_t*>(image.data());
        for (std::size_t i = 0; i < count; ++i) {
            // The copy is needed because the first pixel's output lands on its own input. Later
            // output starts at byte 3i or 6i, behind the input at 8i.
            const std::array<std::uint16_t, 4> p = image[i];
            const std::uint16_t v[3] = {curve[p[source[0]]], curve[p[source[1]]], curve[p[source[2]]]};
            if (sample_bytes == 1) {
                for (int c = 0; c < 3; ++c) bytes[i * 3 + c] = std::uint8_t(v[c] >> 8);
            } else {
                std::memcpy(bytes + i * 6, v, 6);
            }
        }
        // Must be set before image is replaced. Replacing it releases the old memory through the
        // allocator, which would free the block the bitmap is about to use unless it finds the
        // pointer here.
        handed_over = image.data();
        image = image_pixels();
        const std::size_t size = count * 3 * sample_bytes;
        // Shrinking a block this large gives back its tail without moving it.
        if (void* smaller = std::realloc(bytes, size)) bytes = static_cast<std::uint8_t*>(smaller);
        out.attach(format, out_w, out_h, bytes, true);
        return;
    }
    if (!out.allocate(out_w, format, out_h)) out_of_memory("write_ppm_tiff()");
    // Works backwards from each output position to its source: the swap comes first, then the
    // mirroring in source coordinates. With flip 6 and 4000 source rows, output (0, 0) reads row
    // 3999, column 0, so the bottom left corner moves to the top left.
    for (int row = 0; row < out_h; ++row) {
        std::uint8_t* line = out.row(row);
        for (int col = 0; col < out_w; ++col) {
            int irow = row, icol = col;
            if (flip & 4) std::swap(irow, icol);
            if (flip & 2) irow = shrunk_height - 1 - irow;
            if (flip & 1) icol = shrunk_width - 1 - icol;
            const auto& p = image[std::size_t(irow) * shrunk_width + icol];
            // Rows hold `colors` samples; the bitmap always has three channels: one colour is
            // repeated as grey, more than three give their first three.
            for (int c = 0; c < 3; ++c) {
                const std::uint16_t v = curve[p[source[c]]];
                if (output_bps == 8)
                    line[col * 3 + c] = std::uint8_t(v >> 8);
                else
                    reinterpret_cast<std::uint16_t*>(line)[col * 3 + c] = v;
            }
        }
    }
}

}  // namespace raw
