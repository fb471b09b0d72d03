// Value texts from files through every formatter and the position readers: no crash and no
// undefined number, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "meta/format.h"
#include "meta/gps.h"
#include "meta/tag.h"

// Takes the whole input as one value text, gives it to tags of many groups and names, and formats
// each of them. The collected tags then go as one list through the position readers, the GPS tag
// writer, the date converter and the camera-settings reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string value(reinterpret_cast<const char*>(data), size);
    static const char* const names[][2] = {
        {"exif", "ExposureTime"},   {"exif", "FNumber"},         {"exif", "FocalLength"},
        {"exif", "ExposureBiasValue"}, {"exif", "ApertureValue"}, {"exif", "DateTimeOriginal"},
        {"exif", "Flash"},          {"tiff", "XResolution"},     {"gps", "GPSLatitude"},
        {"gps", "GPSAltitude"},     {"gps", "GPSTimeStamp"},     {"gps", "GPSSpeed"},
        {"iptc", "Date Created"},   {"xmp", "xmp:CreateDate"},   {"xmp", "DICOM:PatientDOB"},
    };
    meta::tag_list list;
    for (const auto& n : names) {
        meta::tag t(n[0], n[1], value, "", "");
        (void)t.display_value();
        list.push_back(t);
    }
    // The same text again under the XMP name for latitude, so the list offers two sources for one
    // position.
    list.emplace_back("xmp", "exif:GPSLatitude", value, "", "");
    list.emplace_back("gps", "GPSAltitudeRef", value, "", "");
    kiv::latitude lat;
    kiv::longitude lon;
    float altitude = 0;
    // A start of 0 is valid even for an empty text, and substr stops at its end.
    if (meta::read_latitude(list, lat)) (void)lat.to_text(value.substr(0, 8));
    meta::read_longitude(list, lon);
    meta::read_altitude(list, altitude);
    meta::tag_list out;
    // The readers' results are not checked first, so this also runs when no position was found.
    meta::add_gps_tags(lat, out, lon, altitude);
    (void)meta::convert_date_text(value, "%Y-%m-%d", "%Y-%m-%dT%H:%M", "%Y-%m-%dT%H:%M:%S");
    std::string make, model, iso, focal, aperture, exposure;
    meta::get_camera_settings(list, make, model, iso, focal, aperture, exposure);
    return 0;
}
