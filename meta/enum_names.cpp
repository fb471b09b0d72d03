// Names of coded values, from the Exif 2.3 tag definitions (section 4.6.5 for the Exif IFD, 4.6.6
// for GPS) and TIFF 6.0 (Compression 259, PhotometricInterpretation 262, PlanarConfiguration
// 284), plus the compression codes cameras put in their raw files.
#include "meta/enum_names.h"

#include <cstddef>

namespace meta {

namespace {

// The key is the value's text, not a number, so numeric codes and the letters of the GPS
// references share one type. Matching is exact: "6" finds a row written as "6", but "06" does not.
struct entry {
    const char* key;
    const char* name;
};

// A view of one of the tables below, whose lengths differ. It owns nothing; the pointer stays
// valid because the tables have static storage.
struct table_ref {
    const entry* entries;
    std::size_t count;
};

template <std::size_t N>
constexpr table_ref ref(const entry (&e)[N]) {
    // The length is deduced from the array, so a row added to a table is counted without further
    // change. A two-row table such as `white_balance` gives a count of 2.
    return {e, N};
}

// The names describe the turn or mirroring as words for display; the key stays the stored code, so
// "6" becomes "Rotate 90 CW".
constexpr entry orientation[] = {
    {"1", "Horizontal (normal)"},
    {"2", "Mirror horizontal"},
    {"3", "Rotate 180"},
    {"4", "Mirror vertical"},
    {"5", "Mirror horizontal and rotate 270 CW"},
    {"6", "Rotate 90 CW"},
    {"7", "Mirror horizontal and rotate 90 CW"},
    {"8", "Rotate 270 CW"},
};

// 7 is the new-style JPEG of TIFF technical note 2; 99 is what some cameras write for the same.
constexpr entry compression[] = {
    {"1", "Uncompressed"},
    {"2", "CCITT 1D"},
    {"3", "T4/Group 3 Fax"},
    {"4", "T6/Group 4 Fax"},
    {"5", "LZW"},
    {"6", "JPEG (old-style)"},
    {"7", "JPEG"},
    {"8", "Adobe Deflate"},
    {"9", "JBIG B&W"},
    {"10", "JBIG Color"},
    {"99", "JPEG"},
    {"262", "Kodak 262"},
    {"32766", "Next"},
    {"32767", "Sony ARW Compressed"},
    {"32769", "Packed RAW"},
    {"32770", "Samsung SRW Compressed"},
    {"32771", "CCIRLEW"},
    {"32773", "PackBits"},
    {"32809", "Thunderscan"},
    {"32867", "Kodak KDC Compressed"},
    {"32895", "IT8CTPAD"},
    {"32896", "IT8LW"},
    {"32897", "IT8MP"},
    {"32898", "IT8BL"},
    {"32908", "PixarFilm"},
    {"32909", "PixarLog"},
    {"32946", "Deflate"},
    {"32947", "DCS"},
    {"34661", "JBIG"},
    {"34676", "SGILog"},
    {"34677", "SGILog24"},
    {"34712", "JPEG 2000"},
    {"34713", "Nikon NEF Compressed"},
    {"34715", "JBIG2 TIFF FX"},
    {"34718", "Microsoft Document Imaging (MDI) Binary Level Codec"},
    {"34719", "Microsoft Document Imaging (MDI) Progressive Transform Codec"},
    {"34720", "Microsoft Document Imaging (MDI) Vector"},
    {"65000", "Kodak DCR Compressed"},
    {"65535", "Pentax PEF Compressed"},
};

// Separate from the focal plane's units, which go on to 4 and 5. Here those codes have no row and
// come back from `enum_name` as they are.
constexpr entry resolution_unit[] = {{"1", "None"}, {"2", "inches"}, {"3", "cm"}};

// The last name is the micro sign, written as its two UTF-8 bytes so that it does not depend on
// the encoding of the source file.
constexpr entry focal_plane_resolution_unit[] = {
    {"1", "None"}, {"2", "inches"}, {"3", "cm"}, {"4", "mm"}, {"5", "\xC2\xB5"},
};

// TIFF 6.0 has no code 7.
constexpr entry photometric_interpretation[] = {
    {"0", "Min is White"}, {"1", "Min is Black"}, {"2", "RGB"},         {"3", "Palette"},
    {"4", "Mask"},         {"5", "Separated"},    {"6", "YCbCr"},       {"8", "CIE Lab"},
    {"9", "ICC Lab"},      {"10", "ITU Lab"},     {"32844", "LOG L"},   {"32845", "LOG LUV"},
};

constexpr entry planar_configuration[] = {{"1", "Contig"}, {"2", "Separate"}};
constexpr entry ycbcr_positioning[] = {{"1", "Centered"}, {"2", "Co-sited"}};
// Zero is a meaningful code in many of these tables, so the text "0" must not be treated as a
// missing value before the lookup.
constexpr entry exposure_mode[] = {{"0", "Auto"}, {"1", "Manual"}, {"2", "Auto bracket"}};

constexpr entry exposure_program[] = {
    {"0", "Undefined"},
    {"1", "Manual"},
    {"2", "Program AE"},
    {"3", "Aperture-priority AE"},
    {"4", "Shutter speed priority AE"},
    {"5", "Creative (Slow speed)"},
    {"6", "Action (High speed)"},
    {"7", "Portrait"},
    {"8", "Landscape"},
    {"9", "Bulb"},
};

// The codes jump from 6 to 255. A value in the gap, such as "7", has no row and is shown as the
// number itself.
constexpr entry metering_mode[] = {
    {"0", "Unknown"}, {"1", "Average"},       {"2", "Center-weighted average"},
    {"3", "Spot"},    {"4", "Multi-spot"},    {"5", "Multi-segment"},
    {"6", "Partial"}, {"255", "Other"},
};

// The codes are not contiguous: 5 to 8 and 25 to 254 have no rows. That is why the tables are
// searched by key and not indexed by the code.
constexpr entry light_source[] = {
    {"0", "Unknown"},
    {"1", "Daylight"},
    {"2", "Fluorescent"},
    {"3", "Tungsten"},
    {"4", "Flash"},
    {"9", "Fine Weather"},
    {"10", "Cloudy"},
    {"11", "Shade"},
    {"12", "Daylight Fluorescent"},
    {"13", "Day White Fluorescent"},
    {"14", "Cool White Fluorescent"},
    {"15", "White Fluorescent"},
    {"16", "Warm White Fluorescent"},
    {"17", "Standard Light A"},
    {"18", "Standard Light B"},
    {"19", "Standard Light C"},
    {"20", "D55"},
    {"21", "D65"},
    {"22", "D75"},
    {"23", "D50"},
    {"24", "ISO Studio Tungsten"},
    {"255", "Other"},
};

// Exif 2.3 Flash is a bit field; only the combinations cameras write are named.
constexpr entry flash[] = {
    {"0", "No Flash"},
    {"1", "Fired"},
    {"5", "Fired, Return not detected"},
    {"7", "Fired, Return detected"},
    {"8", "On, Did not fire"},
    {"9", "On, Fired"},
    {"13", "On, Return not detected"},
    {"15", "On, Return detected"},
    {"16", "Off, Did not fire"},
    {"20", "Off, Did not fire, Return not detected"},
    {"24", "Auto, Did not fire"},
    {"25", "Auto, Fired"},
    {"29", "Auto, Fired, Return not detected"},
    {"31", "Auto, Fired, Return detected"},
    {"32", "No flash function"},
    {"48", "Off, No flash function"},
    {"65", "Fired, Red-eye reduction"},
    {"69", "Fired, Red-eye reduction, Return not detected"},
    {"71", "Fired, Red-eye reduction, Return detected"},
    {"73", "On, Red-eye reduction"},
    {"74", "On, Red-eye reduction, Return not detected"},
    {"79", "On, Red-eye reduction, Return detected"},
    {"80", "Off, Red-eye reduction"},
    {"88", "Auto, Did not fire, Red-eye reduction"},
    {"89", "Auto, Fired, Red-eye reduction"},
    {"90", "Auto, Fired, Red-eye reduction, Return not detected"},
    {"95", "Auto, Fired, Red-eye reduction, Return detected"},
};

// Uses the same words as `exposure_mode` for 0 and 1 but stays a table of its own, so that the
// third exposure mode cannot appear as a white balance.
constexpr entry white_balance[] = {{"0", "Auto"}, {"1", "Manual"}};
constexpr entry scene_capture_type[] = {
    {"0", "Standard"}, {"1", "Landscape"}, {"2", "Portrait"}, {"3", "Night"}};
// Codes 1 and 65535 are the ones Exif defines; 2 is a value outside the standard that some cameras
// write for Adobe RGB.
constexpr entry color_space[] = {{"1", "sRGB"}, {"2", "Adobe RGB"}, {"65535", "Uncalibrated"}};

constexpr entry sensing_method[] = {
    {"1", "Monochrome area"},       {"2", "One-chip color area"},
    {"3", "Two-chip color area"},   {"4", "Three-chip color area"},
    {"5", "Color sequential area"}, {"6", "Monochrome linear"},
    {"7", "Trilinear"},             {"8", "Color sequential linear"},
};

constexpr entry gain_control[] = {
    {"0", "None"},          {"1", "Low gain up"},    {"2", "High gain up"},
    {"3", "Low gain down"}, {"4", "High gain down"},
};

// Serves two tags: `exif_tags` sends both Contrast and Saturation here, so a changed word shows up
// for both.
constexpr entry contrast[] = {{"0", "Normal"}, {"1", "Low"}, {"2", "High"}};
// Has the same codes as `contrast` but its own words: "1" reads "Soft" here and "Low" there.
constexpr entry sharpness[] = {{"0", "Normal"}, {"1", "Soft"}, {"2", "Hard"}};
constexpr entry subject_distance_range[] = {
    {"0", "Unknown"}, {"1", "Macro"}, {"2", "Close"}, {"3", "Distant"}};
constexpr entry custom_rendered[] = {{"0", "Normal"}, {"1", "Custom"}};

// The reference tables from here on are keyed by the letters that the GPS tags store. The
// comparison respects case, so "n" would not be named.
constexpr entry latitude_ref[] = {{"N", "North"}, {"S", "South"}};
constexpr entry longitude_ref[] = {{"E", "East"}, {"W", "West"}};
// Unlike the latitude and longitude references, the altitude reference is a number, so its keys
// are digits.
constexpr entry altitude_ref[] = {{"0", "Above Sea Level"}, {"1", "Below Sea Level"}};
constexpr entry gps_status[] = {{"A", "Measurement Active"}, {"V", "Measurement Void"}};
// The codes are the number of dimensions themselves, hence no rows for 0 and 1.
constexpr entry measure_mode[] = {{"2", "2D Measurement"}, {"3", "3D Measurement"}};
// The letters K, M and N return in `distance_ref` with other meanings: "K" is km/h for a speed and
// Kilometers for a distance. A value can therefore be named only together with its tag's table.
constexpr entry speed_ref[] = {{"K", "km/h"}, {"M", "mph"}, {"N", "knots"}};
// Shared by the track, image direction and destination bearing references. "M" means Magnetic
// North here, not miles.
constexpr entry direction_ref[] = {{"M", "Magnetic North"}, {"T", "True North"}};
constexpr entry distance_ref[] = {{"K", "Kilometers"}, {"M", "Miles"}, {"N", "Nautical Miles"}};
constexpr entry differential[] = {{"0", "No Correction"}, {"1", "Corrected"}};

// Links the public enum to the private arrays. A new table needs an array, an enumerator and a
// case here; without the case the value falls through to the empty table at the end.
table_ref table_of(enum_table t) {
    switch (t) {
    case enum_table::orientation: return ref(orientation);
    case enum_table::compression: return ref(compression);
    case enum_table::resolution_unit: return ref(resolution_unit);
    case enum_table::focal_plane_resolution_unit: return ref(focal_plane_resolution_unit);
    case enum_table::photometric_interpretation: return ref(photometric_interpretation);
    case enum_table::planar_configuration: return ref(planar_configuration);
    case enum_table::ycbcr_positioning: return ref(ycbcr_positioning);
    case enum_table::exposure_mode: return ref(exposure_mode);
    case enum_table::exposure_program: return ref(exposure_program);
    case enum_table::metering_mode: return ref(metering_mode);
    case enum_table::light_source: return ref(light_source);
    // The key is the whole bit field as a decimal number. 89 is 64 + 16 + 8 + 1: red-eye
    // reduction, the two bits for auto mode, and fired, which is the row "Auto, Fired, Red-eye
    // reduction". A combination without a row, such as 2, stays a number.
    case enum_table::flash: return ref(flash);
    case enum_table::white_balance: return ref(white_balance);
    case enum_table::scene_capture_type: return ref(scene_capture_type);
    case enum_table::color_space: return ref(color_space);
    case enum_table::sensing_method: return ref(sensing_method);
    case enum_table::gain_control: return ref(gain_control);
    case enum_table::contrast: return ref(contrast);
    case enum_table::sharpness: return ref(sharpness);
    case enum_table::subject_distance_range: return ref(subject_distance_range);
    case enum_table::custom_rendered: return ref(custom_rendered);
    case enum_table::latitude_ref: return ref(latitude_ref);
    case enum_table::longitude_ref: return ref(longitude_ref);
    case enum_table::altitude_ref: return ref(altitude_ref);
    case enum_table::gps_status: return ref(gps_status);
    case enum_table::measure_mode: return ref(measure_mode);
    case enum_table::speed_ref: return ref(speed_ref);
    case enum_table::direction_ref: return ref(direction_ref);
    case enum_table::distance_ref: return ref(distance_ref);
    case enum_table::differential: return ref(differential);
    }
    // With a count of 0 the loop in `enum_name` does not run, so the null pointer is not read and
    // the value comes back unchanged.
    return {nullptr, 0};
}

// Connects a tag's name to the table that explains its values. Several tags may point to one
// table.
struct tag_table {
    const char* name;
    enum_table table;
};

// Compression, Orientation and ResolutionUnit are listed here and in `tiff_tags` with the same
// tables, so they are found under either group. A change to one of these rows belongs in both
// lists.
constexpr tag_table exif_tags[] = {
    {"ExposureMode", enum_table::exposure_mode},
    {"MeteringMode", enum_table::metering_mode},
    {"WhiteBalance", enum_table::white_balance},
    {"SceneCaptureType", enum_table::scene_capture_type},
    {"ColorSpace", enum_table::color_space},
    {"Flash", enum_table::flash},
    {"ExposureProgram", enum_table::exposure_program},
    {"SensingMethod", enum_table::sensing_method},
    {"FocalPlaneResolutionUnit", enum_table::focal_plane_resolution_unit},
    {"GainControl", enum_table::gain_control},
    {"Contrast", enum_table::contrast},
    {"Saturation", enum_table::contrast},
    {"Sharpness", enum_table::sharpness},
    {"SubjectDistanceRange", enum_table::subject_distance_range},
    {"LightSource", enum_table::light_source},
    {"YCbCrPositioning", enum_table::ycbcr_positioning},
    {"ResolutionUnit", enum_table::resolution_unit},
    {"CustomRendered", enum_table::custom_rendered},
    {"Compression", enum_table::compression},
    {"Orientation", enum_table::orientation},
};

// PhotometricInterpretation and PlanarConfiguration are found only through this group; the Exif
// list has no rows for them.
constexpr tag_table tiff_tags[] = {
    {"Compression", enum_table::compression},
    {"Orientation", enum_table::orientation},
    {"ResolutionUnit", enum_table::resolution_unit},
    {"PhotometricInterpretation", enum_table::photometric_interpretation},
    {"PlanarConfiguration", enum_table::planar_configuration},
};

// The destination tags reuse the tables of their plain counterparts: GPSDestLatitudeRef and
// GPSLatitudeRef both lead to `latitude_ref`.
constexpr tag_table gps_tags[] = {
    {"GPSLatitudeRef", enum_table::latitude_ref},
    {"GPSDestLatitudeRef", enum_table::latitude_ref},
    {"GPSLongitudeRef", enum_table::longitude_ref},
    {"GPSDestLongitudeRef", enum_table::longitude_ref},
    {"GPSAltitudeRef", enum_table::altitude_ref},
    {"GPSStatus", enum_table::gps_status},
    {"GPSMeasureMode", enum_table::measure_mode},
    {"GPSSpeedRef", enum_table::speed_ref},
    {"GPSTrackRef", enum_table::direction_ref},
    {"GPSImgDirectionRef", enum_table::direction_ref},
    {"GPSDestBearingRef", enum_table::direction_ref},
    {"GPSDestDistanceRef", enum_table::distance_ref},
    {"GPSDifferential", enum_table::differential},
};

// A template because the three tag lists have different lengths. `table` is written on a hit and
// otherwise keeps the caller's value.
template <std::size_t N>
bool find_in(const tag_table (&tags)[N], const std::string& name, enum_table& table) {
    for (const tag_table& t : tags) {
        // One side is a `std::string`, so this compares the characters, case included, and not the
        // pointers.
        if (name == t.name) {
            table = t.table;
            return true;
        }
    }
    return false;
}

}  // namespace

// Searches the rows in order and returns the first match, so a second row with the same key would
// not be reached. A value without a row is returned as it came: orientation "9" stays "9", and an
// empty value stays empty.
std::string enum_name(enum_table table, const std::string& value) {
    table_ref r = table_of(table);
    for (std::size_t i = 0; i < r.count; ++i) {
        if (value == r.entries[i].key) return r.entries[i].name;
    }
    return value;
}

// The step before `enum_name`: "gps" with "GPSTrackRef" gives `direction_ref`, and `enum_name`
// then turns "T" into "True North". On false `table` has not been set, so the result must be
// checked before it is used.
bool find_enum_table(const std::string& group, const std::string& name, enum_table& table) {
    if (group == "exif") return find_in(exif_tags, name, table);
    if (group == "tiff") return find_in(tiff_tags, name, table);
    if (group == "gps") return find_in(gps_tags, name, table);
    // Group names are matched exactly and in lower case; another spelling, such as "GPS", ends
    // here as not found.
    return false;
}

}  // namespace meta
