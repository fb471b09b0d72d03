// What the user sees of a tag. The group decides which table or formatter speaks for it.
#include "meta/format.h"
#include "meta/iptc_core.h"
#include "meta/tag.h"

namespace meta {

std::string tag::display_name() const {
    if (group == "iptc") return iptc_label(name);
    if (group == "xmp") return xmp_label(name);
    return name;
}

std::string tag::tooltip() const {
    if (group == "iptc") return iptc_tooltip(name);
    if (group == "xmp") return xmp_tooltip(name);
    return name;
}

std::string tag::display_value() const {
    if (group == "exif") return format_exif_value(name, value);
    if (group == "iptc") return format_iptc_value(value, name);
    if (group == "gps") return format_gps_value(name, value);
    if (group == "tiff") return format_tiff_value(name, value);
    if (group == "xmp") return format_xmp_value(value, name);
    if (group == "system") return copy_system_value(value);
    return value;
}

}  // namespace meta
