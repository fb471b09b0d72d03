/*
 * Loads a photo file into memory and turns the metadata blocks found in it into tags appended to a
 * list. scan_file reads the bytes, scan_buffer picks a walker by the leading bytes, and the JPEG,
 * TIFF and Photoshop walkers hand nested blocks to one another. They share one scan_options
 * record, which holds the wanted block kinds, the byte order in force, the directories already
 * walked and the nesting depth. The walkers note where nested blocks lie and parse them after
 * their own loop, so those come in a fixed order of kinds and not in file order.
 */
#include "meta/scanner.h"

#include "framework/file_system.h"
#include "framework/told_once.h"

#include "meta/jpeg_walk.h"
#include "meta/photoshop_walk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meta {

namespace {

// One row of a name table. Tables are searched front to back, so rows need no sorting.
struct numbered_name {
    unsigned number;
    const char* name;
};

// TIFF 6.0, TIFF/EP, Exif 2.3 and DNG tag numbers. A number listed twice keeps its first name.
constexpr numbered_name tiff_names[] = {
    {254, "NewSubfileType"}, {255, "SubfileType"}, {256, "ImageWidth"}, {257, "ImageLength"},
    {258, "BitsPerSample"}, {259, "Compression"}, {262, "PhotometricInterpretation"},
    {263, "Thresholding"}, {264, "CellWidth"}, {265, "CellLength"}, {266, "FillOrder"},
    {269, "DocumentName"}, {270, "ImageDescription"}, {271, "Make"}, {272, "Model"},
    {273, "StripOffsets"}, {274, "Orientation"}, {277, "SamplesPerPixel"}, {278, "RowsPerStrip"},
    {279, "StripByteCounts"}, {280, "MinSampleValue"}, {281, "MaxSampleValue"},
    {282, "XResolution"}, {283, "YResolution"}, {284, "PlanarConfiguration"}, {285, "PageName"},
    {286, "XPosition"}, {287, "YPosition"}, {288, "FreeOffsets"}, {289, "FreeByteCounts"},
    {290, "GrayResponseUnit"}, {291, "GrayResponseCurve"}, {292, "T4Options"}, {293, "T6Options"},
    {296, "ResolutionUnit"}, {297, "PageNumber"}, {301, "TransferFunction"}, {305, "Software"},
    {306, "DateTime"}, {315, "Artist"}, {316, "HostComputer"}, {317, "Predictor"},
    {318, "WhitePoint"}, {319, "PrimaryChromaticities"}, {320, "ColorMap"}, {321, "HalftoneHints"},
    {322, "TileWidth"}, {323, "TileLength"}, {324, "TileOffsets"}, {325, "TileByteCounts"},
    {330, "SubIFDs"}, {332, "InkSet"}, {333, "InkNames"}, {334, "NumberOfInks"}, {336, "DotRange"},
    {337, "TargetPrinter"}, {338, "ExtraSamples"}, {339, "SampleFormat"}, {340, "SMinSampleValue"},
    {341, "SMaxSampleValue"}, {342, "TransferRange"}, {347, "JPEGTables"}, {512, "JPEGProc"},
    {513, "JPEGInterchangeFormat"}, {514, "JPEGInterchangeFormatLength"},
    {515, "JPEGRestartInterval"}, {517, "JPEGLosslessPredictors"}, {518, "JPEGPointTransforms"},
    {519, "JPEGQTables"}, {520, "JPEGDCTables"}, {521, "JPEGACTables"}, {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling"}, {531, "YCbCrPositioning"}, {532, "ReferenceBlackWhite"},
    {33421, "CFARepeatPatternDim"}, {33422, "CFAPattern"}, {33423, "BatteryLevel"},
    {33432, "Copyright"}, {33434, "ExposureTime"}, {33437, "FNumber"}, {33723, "IPTC/NAA"},
    {34665, "ExifOffset"}, {34675, "InterColourProfile"}, {34850, "ExposureProgram"},
    {34852, "SpectralSensitivity"}, {34853, "GPSInfo"}, {34855, "ISOSpeedRatings"},
    {34856, "OECF"}, {34857, "Interlace"}, {34858, "TimeZoneOffset"}, {34859, "SelfTimerMode"},
    {36864, "ExifVersion"}, {36867, "DateTimeOriginal"}, {36868, "DateTimeDigitized"},
    {37121, "ComponentsConfiguration"}, {37122, "CompressedBitsPerPixel"},
    {37377, "ShutterSpeedValue"}, {37378, "ApertureValue"}, {37379, "BrightnessValue"},
    {37380, "ExposureBiasValue"}, {37381, "MaxApertureValue"}, {37382, "SubjectDistance"},
    {37383, "MeteringMode"}, {37384, "LightSource"}, {37385, "Flash"}, {37386, "FocalLength"},
    {37387, "FlashEnergy"}, {37388, "SpatialFrequencyResponse"}, {37389, "Noise"},
    {37390, "FocalPlaneXResolution"}, {37391, "FocalPlaneYResolution"},
    {37392, "FocalPlaneResolutionUnit"}, {37393, "ImageNumber"}, {37394, "SecurityClassification"},
    {37395, "ImageHistory"}, {37396, "SubjectLocation"}, {37397, "ExposureIndex"},
    {37398, "TIFF/EPStandardID"}, {37399, "SensingMethod"}, {37396, "SubjectArea"},
    {37500, "MakerNote"}, {37510, "UserComment"}, {37520, "SubSecTime"},
    {37521, "SubSecTimeOriginal"}, {37522, "SubSecTimeDigitized"}, {37724, "ImageSourceData "},
    {40960, "FlashpixVersion"}, {40961, "ColorSpace"}, {40962, "PixelXDimension"},
    {40963, "PixelYDimension"}, {40964, "RelatedSoundFile"}, {41483, "FlashEnergy"},
    {41484, "SpatialFrequencyResponse"}, {41486, "FocalPlaneXResolution"},
    {41487, "FocalPlaneYResolution"}, {41488, "FocalPlaneResolutionUnit"},
    {41492, "SubjectLocation"}, {41493, "ExposureIndex"}, {41495, "SensingMethod"},
    {41728, "FileSource"}, {41729, "SceneType"}, {41730, "CFAPattern"}, {41985, "CustomRendered"},
    {41986, "ExposureMode"}, {41987, "WhiteBalance"}, {41988, "DigitalZoomRatio"},
    {41989, "FocalLengthIn35mmFilm"}, {41990, "SceneCaptureType"}, {41991, "GainControl"},
    {41992, "Contrast"}, {41993, "Saturation"}, {41994, "Sharpness"},
    {41995, "DeviceSettingDescription"}, {41996, "SubjectDistanceRange"}, {42016, "ImageUniqueID"},
    {50706, "DNGVersion"}, {50707, "DNGBackwardVersion"}, {50708, "DNG UniqueCameraModel"},};

// Exif 2.3 section 4.6.6, GPS tags 1 to 30 (tag 0, the version, has no name here).
constexpr const char* gps_names[] = {
    "GPSLatitudeRef",     "GPSLatitude",        "GPSLongitudeRef",     "GPSLongitude",
    "GPSAltitudeRef",     "GPSAltitude",        "GPSTimeStamp",        "GPSSatellites",
    "GPSStatus",          "GPSMeasureMode",     "GPSDOP",              "GPSSpeedRef",
    "GPSSpeed",           "GPSTrackRef",        "GPSTrack",            "GPSImgDirectionRef",
    "GPSImgDirection",    "GPSMapDatum",        "GPSDestLatitudeRef",  "GPSDestLatitude",
    "GPSDestLongitudeRef", "GPSDestLongitude",  "GPSDestBearingRef",   "GPSDestBearing",
    "GPSDestDistanceRef", "GPSDestDistance",    "GPSProcessingMethod", "GPSAreaInformation",
    "GPSDateStamp",       "GPSDifferential",
};

// IPTC IIM 4.2 record 2 (application record) datasets, named as the IPTC Core field model
// looks them up.
constexpr numbered_name iptc_names[] = {
    {4, "Intellectual Genre"},  {5, "Title"},
    {7, "Status"},              {10, "Urgency"},
    {12, "Subject Code"},       {15, "Category"},
    {20, "Supplemental Category"}, {22, "Event"},
    {25, "Keyword"},            {38, "ISO Country Code"},
    {40, "Instructions"},       {55, "Date Created"},
    {60, "Time Created"},       {62, "Digital Date Created"},
    {63, "Digital Time Created"}, {80, "Creator"},
    {85, "Creator Jobtitle"},   {90, "City"},
    {92, "Location"},           {95, "Province-State"},
    {100, "Country Code"},      {101, "Country"},
    {103, "Job ID"},            {105, "Headline"},
    {110, "Provider"},          {115, "Source"},
    {116, "Copyright Notice"},  {118, "People"},
    {120, "Description"},       {122, "Description Writer"},
    {224, "IPTC Scene"},        {225, "Intellectual Genre"},
    {226, "Right Usage Terms"}, {227, "URL"},
    {242, "Rating"},
};

// Entries with the first three numbers carry a whole nested block as their data, and the three
// directory numbers carry an offset. parse_tiff_ifds follows both kinds after its loop over the
// entries.
constexpr unsigned tag_xmp = 700;
constexpr unsigned tag_iptc = 33723;
constexpr unsigned tag_photoshop = 34377;
constexpr unsigned tag_exif_ifd = 34665;
constexpr unsigned tag_gps_ifd = 34853;
constexpr unsigned tag_interop_ifd = 40965;
// An ordinary entry, listed here because its bytes need decoding by user_comment_text.
constexpr unsigned tag_user_comment = 37510;

// The TIFF 6.0 field types that entry_value can turn into text. Types beyond these, such as 11
// (float) and 12 (double), give an empty value.
constexpr std::uint16_t type_byte = 1, type_ascii = 2, type_short = 3, type_long = 4,
                        type_rational = 5, type_sbyte = 6, type_undefined = 7, type_sshort = 8,
                        type_slong = 9, type_srational = 10;

// An unknown number gives an empty string and not null, so callers can copy the result into a tag
// or test its first character without a null check.
const char* find_name(const numbered_name* begin, const numbered_name* end, unsigned number) {
    for (const numbered_name* n = begin; n != end; ++n)
        if (n->number == number) return n->name;
    return "";
}

// Sets the byte order of a TIFF block on the option record and gives the old one back when the
// block's walk ends, so nested blocks leave the outer order as it was.
class order_scope {
public:
    // The old order is copied in the initialiser list, before the body overwrites the record. A
    // nested block may well differ from its surroundings, for example a little-endian Exif block
    // inside a big-endian TIFF file.
    order_scope(scan_options& o, const byte_order& order)
        : options(o),
          saved{o.big_endian != 0, o.read16, o.read32, o.read64} {
        set(order);
    }
    // Runs on early returns and on exceptions too, so the outer walk goes on with its own byte
    // order.
    ~order_scope() { set(saved); }
    order_scope(const order_scope&) = delete;
    order_scope& operator=(const order_scope&) = delete;

private:
    void set(const byte_order& order) {
        options.big_endian = order.big_endian ? 1 : 0;
        options.read16 = order.u16;
        options.read32 = order.u32;
        options.read64 = order.u64;
    }
    scan_options& options;
    byte_order saved;
};

// Counts one nesting level while it lives. walk_ifd_chain and parse_photoshop_resources both hold
// one, so recursion that alternates between directories and resources adds up in a single counter.
class depth_scope {
public:
    explicit depth_scope(scan_options& o) : options(o) { ++options.depth; }
    ~depth_scope() { --options.depth; }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;
    // The constructor has counted the current level already, so level max_walk_depth is still read
    // and the one after it is refused.
    bool too_deep() const { return options.depth > max_walk_depth; }

private:
    scan_options& options;
};

// A copy of the order that parse_tiff_block put on the record, so a directory must be walked while
// that order_scope is alive.
byte_order order_of(const scan_options& o) {
    return {o.big_endian != 0, o.read16, o.read32, o.read64};
}

// Expects a code point up to 0x10FFFF that is no surrogate, which utf16_text ensures. U+00E9 takes
// the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 up to the first zero unit, as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_text(const std::uint8_t* p, std::size_t length, bool big_endian) {
    std::string out;
    // An odd last byte is half a unit and is dropped.
    const std::size_t units = length / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return big_endian ? load_u16_be(p + 2 * i) : load_u16_le(p + 2 * i);
    };
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = unit(i);
        if (c == 0) break;
        // A high surrogate in the last unit has no partner to look at, so it fails this test and
        // falls to the branch below, which replaces it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half gives ten bits above 0x10000. The pair D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600, and the extra step of i skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // The unit after the lone high surrogate isn't consumed; the next pass reads it in
                // its own right.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// The search is bounded by length, so a text that lacks its closing NUL is taken whole and doesn't
// run on into the bytes behind it.
std::string bytes_to_nul(const std::uint8_t* p, std::size_t length) {
    const void* nul = std::memchr(p, 0, length);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p)
                              : length;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Exif 2.3 section 4.6.5: an 8-byte character code, then the comment.
std::string user_comment_text(const std::uint8_t* p, std::size_t length, bool big_endian) {
    // Eight bytes or fewer hold at most the character code and no comment.
    if (length <= 8) return {};
    const std::uint8_t* text = p + 8;
    std::size_t n = length - 8;
    // Compares the seven letters and the NUL that fills the code up to eight bytes.
    if (std::memcmp(p, "UNICODE\0", 8) == 0) {
        // The standard names no byte order; cameras write the block's own, some lead with a
        // byte-order mark, which then decides.
        if (n >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
            big_endian = true;
            text += 2;
            n -= 2;
        } else if (n >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
            big_endian = false;
            text += 2;
            n -= 2;
        }
        return utf16_text(text, n, big_endian);
    }
    // Text under any other character code is passed on byte for byte up to the first NUL, with no
    // conversion.
    return bytes_to_nul(text, n);
}

// A zero denominator counts as 0, so an unset 0/0 part of a GPS triple adds nothing and doesn't
// spread NaN or infinity into the other parts.
double ratio(std::uint32_t num, std::uint32_t den) {
    return den == 0 ? 0.0 : static_cast<double>(num) / den;
}

// GPS latitude, longitude, destination and time stamp (Exif 2.3 section 4.6.6): three
// rationals, degrees (or hours), minutes and seconds. Writers put the fraction wherever they
// like (48/1 5130/100 0/1, or 488568/10000 0/1 0/1), so whole degrees and whole minutes are
// kept and every fraction is carried down into the seconds.
std::string gps_triple_text(const std::uint8_t* p, const byte_order& o) {
    // Reads 24 bytes from p, three pairs of 32-bit numbers. entry_value calls this for a count of
    // exactly 3 whose data lies inside the block.
    const double d = ratio(o.u32(p), o.u32(p + 4));
    const double m = ratio(o.u32(p + 8), o.u32(p + 12));
    const double s = ratio(o.u32(p + 16), o.u32(p + 20));
    const double whole_d = std::floor(d);
    // For 48/1 5130/100 0/1 this is 51.3, which gives 51 whole minutes and 18 seconds: "48,51,18".
    // For 488568/10000 0/1 0/1 the fraction 0.8568 becomes 51.408 minutes and then 24.48 seconds:
    // "48,51,24.48".
    const double minutes = (d - whole_d) * 60.0 + m;
    const double whole_m = std::floor(minutes);
    // As a float the value goes to the number_text overload that prints six significant digits,
    // which hides the binary rounding of the steps above: 17.9999999 comes out as 18.
    const float seconds = static_cast<float>((minutes - whole_m) * 60.0 + s);
    auto whole = [](double v) {
        // The minutes can exceed 32 bits, since the file may give 4294967295 and the degrees add
        // up to 60 more. Converting such a double to an integer type is undefined in C++, hence
        // the cap.
        return v >= 4294967295.0 ? std::uint32_t{4294967295u} : static_cast<std::uint32_t>(v);
    };
    return number_text(whole(whole_d)) + "," + number_text(whole(whole_m)) + "," +
           number_text(seconds);
}

// Gives text for strings, single numbers, single fractions, user comments and GPS triples. Any
// other array gives an empty string, and the caller lists the tag all the same.
std::string entry_value(const ifd_entry& e, const std::uint8_t* block, const byte_order& o,
                        bool gps_walk) {
    // The reads below do no bounds checks of their own; they rely on this flag covering all the
    // values that the entry counts.
    if (!e.data_inside) return {};
    const std::uint8_t* p = block + e.data_offset;
    std::uint16_t type = e.type;
    // The XMP packet is often typed ASCII; it must never become a value text.
    if (e.tag == tag_xmp && type == type_ascii) type = type_byte;
    switch (type) {
        case type_ascii:
            return bytes_to_nul(p, e.count);
        case type_byte:
        case type_undefined:
            // A lone byte is a number, also when typed undefined. Longer byte data has no text
            // form here, apart from the user comment.
            if (e.count == 1) return number_text(p[0]);
            if (type == type_undefined && e.tag == tag_user_comment)
                return user_comment_text(p, e.count, o.big_endian);
            return {};
        case type_sbyte:
            // The cast gives the stored bits their sign back, so 0xFF reads as -1. The signed
            // short and long cases below do the same after the byte order is applied.
            return e.count == 1 ? number_text(static_cast<std::int8_t>(p[0])) : std::string();
        case type_short:
            return e.count == 1 ? number_text(o.u16(p)) : std::string();
        case type_sshort:
            return e.count == 1 ? number_text(static_cast<std::int16_t>(o.u16(p))) : std::string();
        case type_long:
            return e.count == 1 ? number_text(o.u32(p)) : std::string();
        case type_slong:
            return e.count == 1 ? number_text(static_cast<std::int32_t>(o.u32(p))) : std::string();
        case type_rational:
            // Fractions stay as written and aren't divided, so an exposure time of 1/250 stays
            // exact and a zero denominator does no harm.
            if (e.count == 1) return number_text(o.u32(p)) + "/" + number_text(o.u32(p + 4));
            // The walk is checked as well as the count, since three rationals outside a GPS
            // directory needn't be an angle or a time.
            if (e.count == 3 && gps_walk) return gps_triple_text(p, o);
            return {};
        case type_srational:
            if (e.count == 1)
                return number_text(static_cast<std::int32_t>(o.u32(p))) + "/" +
                       number_text(static_cast<std::int32_t>(o.u32(p + 4)));
            return {};
        default:
            return {};
    }
}

// A view into the file's buffer and not a copy, so it is valid no longer than that buffer. Null
// data means that the block wasn't found or lies outside its container.
struct payload {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};

// The format must take the offset twice, first as a signed decimal and then as unsigned
// hexadecimal.
void print_offset_diagnostic(const char* format, std::size_t offset) {
    std::printf(format, static_cast<int>(offset), static_cast<unsigned>(offset));
}

}  // namespace

const char* tiff_tag_name(unsigned tag) {
    return find_name(std::begin(tiff_names), std::end(tiff_names), tag);
}

const char* gps_tag_name(unsigned tag) {
    // Names start at tag 1, so tag 2 reads gps_names[1], "GPSLatitude". The upper bound is the
    // length of the table and must grow with it.
    return tag >= 1 && tag <= 30 ? gps_names[tag - 1] : "";
}

// The dataset number alone doesn't tell the record. The names hold for record 2, so the caller has
// to check the record first.
const char* iptc_dataset_name(unsigned dataset) {
    return find_name(std::begin(iptc_names), std::end(iptc_names), dataset);
}

// The overloads let the argument's type decide the sign: the byte 0xFF prints as 255 when passed
// as uint8_t and as -1 when passed as int8_t.
std::string number_text(std::int32_t v) { return std::to_string(v); }
std::string number_text(std::uint16_t v) { return std::to_string(v); }
std::string number_text(std::uint32_t v) { return std::to_string(v); }
std::string number_text(std::int16_t v) { return std::to_string(v); }
std::string number_text(std::uint8_t v) { return std::to_string(v); }
std::string number_text(std::int8_t v) { return std::to_string(v); }
std::string number_text(float v) {
    char text[32];
    // %g keeps six significant digits and drops trailing zeros, so 24.480 prints as 24.48. The
    // longest such text, with sign and exponent, fits well into the buffer.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// The order of the tests decides. "TIFF tag #34665 (Exif IFD)" holds both "Exif" and "TIF" and
// must become "exif", so "TIF" is tried last. The interoperability label matches nothing but "TIF"
// and lands in "tiff". A label without a match is its own group, so rewording a label can change
// the group of its tags.
std::string group_for_label(const std::string& label) {
    if (label.find("Exif") != std::string::npos) return "exif";
    if (label.find("IPTC") != std::string::npos) return "iptc";
    if (label.find("XMP") != std::string::npos) return "xmp";
    if (label.find("GPS") != std::string::npos) return "gps";
    if (label.find("TIF") != std::string::npos) return "tiff";
    return label;
}

// Takes the size of the whole file beside the head, because a file can show the right first bytes
// and still be too short to hold anything.
file_format sniff_format(const std::uint8_t* head, std::size_t head_length,
                         std::uint64_t file_size) {
    if (file_size > 3 && head_length >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return file_format::jpeg;
    // Both byte orders of the magic number 42 are accepted. BigTIFF, whose magic number is 43,
    // comes out as other.
    if (file_size > 25 && head_length >= 4 &&
        ((head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 0x2A) ||
         (head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A && head[3] == 0)))
        return file_format::tiff;
    // Also makes sure that the reads of head[4] and head[5] below stay inside the head.
    if (file_size <= 41 || head_length < 6) return file_format::other;
    // Version 1 is PSD and version 2 its large-document form PSB. Both share the layout up to the
    // image resources, which is as far as parse_psd reads.
    if (std::memcmp(head, "8BPS", 4) == 0 && head[4] == 0 && (head[5] == 1 || head[5] == 2))
        return file_format::psd;
    return file_format::other;
}

// Offsets within the block count from its first byte. file_offset serves just to print positions
// as they are in the file. A block without a readable header adds no tags and prints nothing here.
void parse_tiff_block(scan_options& options, const std::uint8_t* block, std::size_t length,
                      std::size_t file_offset, const std::string& label, tag_list& list) {
    byte_order order;
    std::uint32_t first_ifd = 0;
    if (!read_tiff_header(block, length, order, first_ifd)) return;
    order_scope keep(options, order);
    walk_ifd_chain(options, first_ifd, block, length, file_offset, label, list);
}

// Follows the links from directory to directory until a link is 0. The sub-directories of one
// directory are read, through recursion, before the next in the chain. The byte order must be on
// the options record already.
void walk_ifd_chain(scan_options& options, std::uint32_t first_ifd, const std::uint8_t* block,
                    std::size_t length, std::size_t file_offset, const std::string& label,
                    tag_list& list) {
    depth_scope depth(options);
    if (depth.too_deep()) {
        std::printf("** %s nests deeper than %d levels, not read **\n\n", label.c_str(),
                    max_walk_depth);
        return;
    }
    std::uint32_t offset = first_ifd;
    while (offset != 0) {
        // Must come before block + offset is formed below, as that pointer would otherwise lie
        // outside the buffer.
        if (offset >= length) {
            print_offset_diagnostic("** Invalid IFD offset, %d (0x%X) **\n\n",
                                    file_offset + offset);
            return;
        }
        // The key is the address in the file's buffer, so a directory is recognised whichever
        // chain or nested block leads to it. It goes in before it is read: a directory whose link
        // or Exif pointer leads back to itself is caught on the second visit.
        if (!options.walked_directories.insert(block + offset).second) {
            print_offset_diagnostic("** IFD at offset %d (0x%X) was read already, loop ends **\n\n",
                                    file_offset + offset);
            return;
        }
        // The set belongs to the whole scan, so the limit counts the directories of all chains
        // together. Without it, a file with very many distinct overlapping directories would pass
        // the loop check and still take very long.
        if (options.walked_directories.size() > max_directories) {
            std::printf("** More than %zu directories in one file, the walk ends **\n\n",
                        max_directories);
            return;
        }
        std::uint32_t next = 0;
        // After a failure the link to the next directory isn't known, so the chain ends; the tags
        // added so far stay in the list.
        if (!parse_tiff_ifds(options, block, offset, length, file_offset, label, list, next))
            return;
        offset = next;
    }
}

// Reads one directory in two passes: a tag for every entry it could read, then the nested blocks
// noted on the way. This keeps the directory's own tags together in the list. It returns false
// when the directory is unreadable or cut, and next_ifd is then left as it was.
bool parse_tiff_ifds(scan_options& options, const std::uint8_t* block, std::uint32_t ifd_offset,
                     std::size_t length, std::size_t file_offset, const std::string& label,
                     tag_list& list, std::uint32_t& next_ifd) {
    const byte_order order = order_of(options);
    ifd dir;
    if (!read_ifd(order, block, length, ifd_offset, dir)) {
        std::printf("## Memory Outside Bounds error for \"%s\"\n\n", label.c_str());
        return false;
    }
    const std::string group = group_for_label(label);
    // GPS directories number their tags from 1 in a scheme of their own, so the names must come
    // from the other table.
    const bool gps_group = group == "gps";
    const bool gps_walk = label.find("GPS") != std::string::npos;

    payload xmp, iptc, photoshop;
    std::uint32_t exif_ifd = 0, gps_ifd = 0, interop_ifd = 0;
    bool has_exif = false, has_gps = false, has_interop = false;

    for (const ifd_entry& e : dir.entries) {
        const char* name = gps_group ? gps_tag_name(e.tag) : tiff_tag_name(e.tag);
        // Data outside the block gives a null payload, and the null checks after the loop then
        // skip that nested block.
        const payload data{e.data_inside ? block + e.data_offset : nullptr,
                           e.data_inside ? static_cast<std::size_t>(e.data_size) : 0};
        // Clearing the name marks an entry that is handled as a block, while its number stays in
        // the tag's id. Where two entries share a number, the later one is followed.
        switch (e.tag) {
            case tag_xmp: xmp = data; name = ""; break;
            case tag_iptc: iptc = data; name = ""; break;
            case tag_photoshop: photoshop = data; name = ""; break;
            case tag_exif_ifd:
                // When Exif isn't wanted, the entry keeps its name and is listed like any other,
                // with the offset as its value. The GPS entry works the same way.
                if (options.exif) { exif_ifd = e.field; has_exif = true; name = ""; }
                break;
            case tag_gps_ifd:
                if (options.gps) { gps_ifd = e.field; has_gps = true; name = ""; }
                break;
            // The interoperability directory has no option of its own and is followed wherever its
            // entry turns up.
            case tag_interop_ifd: interop_ifd = e.field; has_interop = true; name = ""; break;
            default: break;
        }
        if (!e.data_inside)
            std::printf("** %s: tag #%u wants %llu bytes at offset %u, outside the block **\n\n",
                        label.c_str(), e.tag, static_cast<unsigned long long>(e.data_size),
                        static_cast<unsigned>(file_offset + e.data_offset));
        // Entries with no known name or no text value are added too; the type and the number still
        // tell what was found.
        list.emplace_back(group, name, entry_value(e, block, order, gps_walk),
                          tiff_type_name(e.type), number_text(e.tag));
    }
    // The entries read before the cut have been added by now. The nested blocks are left alone and
    // the chain ends here.
    if (dir.cut) {
        std::printf("## Memory Outside Bounds error for \"%s\"\n\n", label.c_str());
        return false;
    }

    // The sub-directory lies in the same block and uses the same byte order, so the chain walker
    // is called directly and no header is read again.
    if (has_exif && options.exif)
        walk_ifd_chain(options, exif_ifd, block, length, file_offset, "TIFF tag #34665 (Exif IFD)",
                       list);
    if (has_gps && options.gps)
        walk_ifd_chain(options, gps_ifd, block, length, file_offset,
                       "TIFF tag #34853 (GPS Info IFD)", list);
    if (has_interop)
        walk_ifd_chain(options, interop_ifd, block, length, file_offset,
                       "TIFF tag #40965 (Interoperability IFD)", list);
    // No option is tested because the resources can hold Exif, IPTC and XMP at once; the callee
    // checks the option for each of them.
    if (photoshop.data)
        parse_photoshop_resources(options, photoshop.data, photoshop.length,
                                  file_offset + static_cast<std::size_t>(photoshop.data - block),
                                  list);
    if (iptc.data && options.iptc) parse_iptc_block(iptc.data, iptc.length, list);
    if (xmp.data && options.xmp)
        parse_xmp_packet(reinterpret_cast<const char*>(xmp.data), xmp.length, list, options.source);
    next_ifd = dir.next;
    return true;
}

// Can be reached again from inside itself: an Exif resource is a TIFF block, which may hold a
// Photoshop entry of its own. The depth count ends such nesting.
void parse_photoshop_resources(scan_options& options, const std::uint8_t* resources,
                               std::size_t length, std::size_t file_offset, tag_list& list) {
    depth_scope depth(options);
    if (depth.too_deep()) {
        std::printf("** Image resources nest deeper than %d levels, not read **\n\n",
                    max_walk_depth);
        return;
    }
    payload iptc, exif1, exif3, xmp;
    std::vector<photoshop_resource> blocks;
    const std::size_t p = list_photoshop_resources(resources, length, blocks);
    for (const photoshop_resource& r : blocks) {
        // Resource ids have the meaning used below just under the "8BIM" signature; blocks with
        // another signature are passed over.
        if (!r.is_8bim()) continue;
        const payload data{resources + r.data_offset, r.data_length};
        // A later resource with the same id replaces an earlier one, so one block of each kind is
        // parsed.
        switch (r.id) {
            case 1028: iptc = data; break;
            case 1058: exif1 = data; break;
            case 1059: exif3 = data; break;
            case 1060: xmp = data; break;
            default: break;
        }
    }
    // p is where the listing stopped. Stopping at byte 90 of 100 prints a delta of -10, and the
    // resources listed before that point are still parsed below.
    if (p != length)
        std::printf("** Unexpected end of image resources, delta %d\n\n",
                    static_cast<int>(static_cast<long long>(p) - static_cast<long long>(length)));

    // Turns a position in the resources into a position in the file, for the messages of the
    // nested walk.
    auto at = [&](const payload& d) {
        return file_offset + static_cast<std::size_t>(d.data - resources);
    };
    if (exif1.data && options.exif)
        parse_tiff_block(options, exif1.data, exif1.length, at(exif1), "PSIR #1058 (Exif 1)", list);
    if (exif3.data && options.exif)
        parse_tiff_block(options, exif3.data, exif3.length, at(exif3), "PSIR #1059 (Exif 3)", list);
    if (iptc.data && options.iptc) parse_iptc_block(iptc.data, iptc.length, list);
    if (xmp.data && options.xmp)
        parse_xmp_packet(reinterpret_cast<const char*>(xmp.data), xmp.length, list, options.source);
}

void parse_psd(scan_options& options, const std::uint8_t* file, std::size_t size,
               tag_list& list) {
    // Photoshop File Formats: a 26-byte header, the colour-mode section, the image resources.
    if (size < 30) {
        std::printf("** Photoshop header cut at %zu bytes **\n\n", size);
        return;
    }
    // Kept in 64 bits so that adding 30 to a length near 4294967295 can't wrap around and pass the
    // check below.
    const std::uint64_t mode_length = load_u32_be(file + 26);
    // The section's data starts at byte 30, behind its length field. With a palette of 768 bytes
    // the next length field is at 798 and the resources start at 802.
    const std::uint64_t length_at = 30 + mode_length;
    if (length_at + 4 > size) {
        std::printf("** Photoshop colour-mode section of %llu bytes runs past the end **\n\n",
                    static_cast<unsigned long long>(mode_length));
        return;
    }
    std::uint64_t resources_length = load_u32_be(file + length_at);
    const std::size_t start = static_cast<std::size_t>(length_at + 4);
    // The check above ensures that start is at most size, so the subtraction can't wrap. A length
    // that is too large is cut and not refused, so the resources that are there can still be read.
    if (resources_length > size - start) {
        std::printf("** Image resources of %llu bytes cut to the %zu bytes of the file **\n\n",
                    static_cast<unsigned long long>(resources_length), size - start);
        resources_length = size - start;
    }
    parse_photoshop_resources(options, file + start, static_cast<std::size_t>(resources_length),
                              start, list);
}

void parse_iptc_block(const std::uint8_t* block, std::size_t length, tag_list& list) {
    // IPTC IIM 4.2 section 1.5: 1C, record, dataset, 16-bit size; a size with its top bit set
    // gives the number of following bytes that hold the real size.
    std::size_t p = 0;
    // The delta is negative by the number of bytes lacking: a dataset that would end at 130 in a
    // block of 100 prints -30.
    auto too_much = [&](std::uint64_t end_of_data) {
        std::printf("** Too much IPTC data, delta %d\n\n",
                    static_cast<int>(static_cast<long long>(length) -
                                     static_cast<long long>(end_of_data)));
    };
    // Five bytes are the shortest dataset header. p never passes length, because the sizes are
    // checked before p moves on, so the subtraction can't wrap.
    while (length - p >= 5) {
        const std::uint8_t* d = block + p;
        // Without the marker there is no way to tell where the next dataset begins, so the rest of
        // the block is given up; the tags found so far stay.
        if (d[0] != 0x1C) {
            std::printf("** invalid IPTC marker **\n");
            return;
        }
        const unsigned record = d[1], dataset = d[2];
        std::uint64_t size = load_u16_be(d + 3);
        std::size_t data_at = p + 5;
        // A field of 0x8004 means that four size bytes follow, and 00 01 00 00 in them gives
        // 65536. More than four are refused, which keeps the size within 32 bits.
        if (size & 0x8000) {
            const std::size_t size_bytes = size & 0x7FFF;
            if (size_bytes > 4 || size_bytes > length - data_at) {
                too_much(data_at + size_bytes);
                return;
            }
            size = 0;
            for (std::size_t i = 0; i < size_bytes; ++i) size = (size << 8) | block[data_at + i];
            data_at += size_bytes;
        }
        // Compares with the bytes that are left and adds nothing to the size, so a huge size can't
        // overflow the test.
        if (size > length - data_at) {
            too_much(data_at + size);
            return;
        }
        const std::uint8_t* data = block + data_at;
        tag t;
        t.group = "iptc";
        t.id = number_text(static_cast<std::int32_t>(record)) + ":" +
               number_text(static_cast<std::int32_t>(dataset));
        // The same dataset number means something else in other records, so those get no name
        // here.
        const char* name = record == 2 ? iptc_dataset_name(dataset) : "";
        // Dataset 0 is a binary version number in both records and must be caught before the text
        // branch.
        if ((record == 1 || record == 2) && dataset == 0) {
            t.name = "version";
            t.type = "int";
            if (size >= 2) t.value = number_text(load_u16_be(data));
            else if (size == 1) t.value = number_text(data[0]);
        } else if (record == 1 && dataset == 90 && size == 3) {
            t.name = "encoding";
            t.type = "string";
            // ESC % G is the ISO 2022 sequence that announces UTF-8; any other sequence leaves the
            // value empty. The tag just reports the encoding, as the texts below are stored as raw
            // bytes whatever is declared.
            if (data[0] == 0x1B && data[1] == '%' && data[2] == 'G') t.value = " (UTF-8)";
        } else if (*name) {
            t.name = name;
            t.type = "string";
            // The text ends at the first carriage return, so of a caption with two lines parted by
            // one, the first line is kept.
            const void* cr = std::memchr(data, '\r', size);
            const std::size_t n = cr ? static_cast<std::size_t>(
                                           static_cast<const std::uint8_t*>(cr) - data)
                                     : static_cast<std::size_t>(size);
            t.value.assign(reinterpret_cast<const char*>(data), n);
        }
        // Datasets without a name are added with their group and id alone. A repeated dataset,
        // such as 2:25 for keywords, gives one tag per occurrence.
        list.push_back(std::move(t));
        p = data_at + static_cast<std::size_t>(size);
    }
    while (p < length && block[p] == 0) ++p;
    // Fewer than five bytes can be left over after the loop. Zeros among them count as padding and
    // have been skipped, so a message means that something else follows.
    if (p < length)
        std::printf("** Too little IPTC data, delta %d\n\n",
                    static_cast<int>(static_cast<long long>(p) - static_cast<long long>(length)));
}

// Goes through the segment list once to find the Exif, Photoshop and XMP payloads, then parses
// them in that order. If several segments carry the same signature, the last one counts.
void walk_jpeg_markers(scan_options& options, const std::uint8_t* file, std::size_t size,
                       tag_list& list) {
    payload exif, photoshop, xmp;
    static constexpr std::size_t sig_length = sizeof xmp_jpeg_signature;  // with its NUL
    std::vector<jpeg_segment> segments;
    const jpeg_walk_result walk = list_jpeg_segments(file, size, segments);
    for (const jpeg_segment& s : segments) {
        const std::uint8_t* data = file + s.data_offset;
        // Exif and XMP share the APP1 marker, so only the signature at the start of the data tells
        // them apart. Segments with another signature are skipped.
        if (s.marker == 0xFFE1) {
            // Exif 2.3 section 4.7.2: "Exif", NUL and a pad byte, then the TIFF block.
            if (s.data_length >= 6 && std::memcmp(data, "Exif\0", 5) == 0 &&
                (data[5] == 0 || data[5] == 0xFF))
                exif = {data + 6, s.data_length - 6};
            // XMP part 3 section 1.1.3: the namespace URI and a NUL, then the packet.
            else if (s.data_length >= sig_length &&
                     std::memcmp(data, xmp_jpeg_signature, sig_length) == 0)
                xmp = {data + sig_length, s.data_length - sig_length};
        } else if (s.marker == 0xFFED && s.data_length >= 14 &&
                   std::memcmp(data, "Photoshop 3.0\0", 14) == 0) {
            // The 14 bytes are the 13 characters of the signature and its NUL; the resources
            // follow at once.
            photoshop = {data + 14, s.data_length - 14};
        }
    }
    const std::size_t p = walk.offset;
    // A broken marker chain is reported, but the segments listed before the break are still parsed
    // below.
    switch (walk.how) {
        case jpeg_walk_end::invalid_marker: std::printf(", ** invalid JPEG marker **\n"); break;
        case jpeg_walk_end::bad_length:
            std::printf("** Invalid JPEG segment length %d at offset %d (0x%X) **\n\n",
                        static_cast<int>(load_u16_be(file + p + 2)), static_cast<int>(p),
                        static_cast<unsigned>(p));
            break;
        default: break;
    }
    if (p != size)
        std::printf("** Unexpected end of JPEG markers at offset %d (0x%X), delta %d **\n\n",
                    static_cast<int>(p), static_cast<unsigned>(p), static_cast<int>(size - p));

    if (exif.data && options.exif)
        parse_tiff_block(options, exif.data, exif.length,
                         static_cast<std::size_t>(exif.data - file), "JPEG Exif APP1", list);
    // As with the TIFF entry, the callee decides by the options which of the resources are read.
    if (photoshop.data)
        parse_photoshop_resources(options, photoshop.data, photoshop.length,
                                  static_cast<std::size_t>(photoshop.data - file), list);
    if (xmp.data && options.xmp)
        parse_xmp_packet(reinterpret_cast<const char*>(xmp.data), xmp.length, list, options.source);
}

void scan_buffer(scan_options& options, const std::uint8_t* data, std::size_t size,
                 tag_list& list) {
    // An exception from a walker, such as a failed allocation, ends here, so the caller keeps the
    // tags added up to that point.
    try {
        // Determines the format from the buffer itself, so the function doesn't depend on the
        // check that scan_file made on the head.
        switch (sniff_format(data, std::min<std::size_t>(size, 4096), size)) {
            case file_format::jpeg: walk_jpeg_markers(options, data, size, list); break;
            case file_format::tiff: parse_tiff_block(options, data, size, 0, "TIFF file", list); break;
            case file_format::psd: parse_psd(options, data, size, list); break;
            case file_format::other: break;
        }
    } catch (...) {
        std::printf("\n## Unknown exception\n");
    }
}

namespace {

// Reads up to `length` bytes from the descriptor's current position; fewer only at the end of the
// file or on an error.
std::size_t read_fully(int fd, std::uint8_t* into, std::size_t length) {
    std::size_t got = 0;
    // read may return fewer bytes than asked for without being at the end, so it is called until
    // the count is reached.
    while (got < length) {
        const ssize_t n = ::read(fd, into + got, length - got);
        // A call interrupted by a signal has read nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

void scan_file(scan_options& options, const std::string& path, tag_list& list) {
    // Comes first so that the sidecar's tags stand ahead of the embedded ones in the list.
    if (options.sidecar) read_xmp_sidecar(path, list);
    // A caller that wants the sidecar alone is done here, and the photo isn't opened.
    if (!options.exif && !options.xmp && !options.gps && !options.iptc) return;

    // The descriptor alone: a stream's buffer, its seeks to learn the size and its locking were a
    // good part of reading a small photo's metadata.
    std::string why;
    struct stat st{};
    const int fd = kiv::open_regular_file(path, false, &why, &st);
    if (fd < 0) {
        kiv::tell_once(stdout, "## Can't open \"" + path + "\": " + why + "\n\n");
        return;
    }
    // Closes the descriptor on every return below. It is declared before the buffer, so the buffer
    // is freed first.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } file{fd};
    // An empty file gets size 0, which sniff_format classes as other, so no buffer is allocated
    // for it.
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint8_t head[4096];
    // One short read is enough to sniff the format, so a large file of another kind isn't loaded
    // at all.
    const std::size_t head_length = read_fully(fd, head, sizeof head);
    if (sniff_format(head, head_length, size) == file_format::other) return;

    // The nothrow form gives null on failure, which is needed here because the catch in
    // scan_buffer doesn't cover this code. The size test matters where size_t has 32 bits. The
    // bytes start out uninitialised, which is harmless as the buffer is scanned only once it has
    // been filled completely.
    std::unique_ptr<std::uint8_t[]> buffer(
        size <= SIZE_MAX ? new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]
                         : nullptr);
    if (!buffer) {
        std::printf("## buffer allocation error for \"%s\"\n\n", path.c_str());
        return;
    }
    // The file may have grown since its size was taken, so the head can be longer than the buffer.
    // The minimum keeps the copy inside it, and the check below then gives up on the file.
    std::memcpy(buffer.get(), head, std::min<std::uint64_t>(head_length, size));
    // For a file of 10000 bytes the head holds 4096 and 5904 remain; for one of 3000 bytes nothing
    // remains.
    const std::size_t rest = static_cast<std::size_t>(size) - std::min<std::size_t>(head_length, size);
    // The first test must come first, as head_length would otherwise point past the end of the
    // buffer. A file that has shrunk meanwhile shows up as a short read.
    if (head_length > size || read_fully(fd, buffer.get() + head_length, rest) != rest) {
        std::printf("## Reading error for \"%s\"\n\n", path.c_str());
        return;
    }
    // Must be set before the scan, because the walkers pass it on to parse_xmp_packet to name the
    // file in error messages.
    options.source = path;
    // The scan leaves addresses from this buffer in walked_directories, and the buffer is freed on
    // return. An options record therefore serves one file: with a second one, a new buffer at the
    // same address could make unread directories look already read.
    scan_buffer(options, buffer.get(), static_cast<std::size_t>(size), list);
}

}  // namespace meta
