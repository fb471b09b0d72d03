// The English names of the coded Exif, TIFF and GPS values (orientation, metering mode, flash,
// hemisphere letters...). The reader writes codes as plain decimal text or as one letter; a lookup
// compares the whole text with the keys, so "01", " 1" and a lower-case "s" match nothing and are
// shown as they are.
//
// The tables are constant and may be read from any thread.
#pragma once

#include <string>

namespace meta {

enum class enum_table {
    orientation,
    compression,
    resolution_unit,
    focal_plane_resolution_unit,
    photometric_interpretation,
    planar_configuration,
    ycbcr_positioning,
    exposure_mode,
    exposure_program,
    metering_mode,
    light_source,
    flash,
    white_balance,
    scene_capture_type,
    color_space,
    sensing_method,
    gain_control,
    contrast,  // also Saturation
    sharpness,
    subject_distance_range,
    custom_rendered,
    latitude_ref,
    longitude_ref,
    altitude_ref,
    gps_status,
    measure_mode,
    speed_ref,
    direction_ref,
    distance_ref,
    differential,
};

// The name of `value` in `table`, or `value` unchanged when no key equals it.
std::string enum_name(enum_table table, const std::string& value);

// The table that names the values of a tag, by group ("exif", "tiff", "gps") and exact tag name;
// false when the tag is not an enumeration of that group.
bool find_enum_table(const std::string& group, const std::string& name, enum_table& table);

}  // namespace meta
