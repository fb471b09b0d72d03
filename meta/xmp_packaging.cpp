#include "meta/xmp_packaging.h"

#include <exempi/xmpconsts.h>

namespace meta {

jpeg_xmp_package package_for_jpeg(_Xmp* x) {
    jpeg_xmp_package out;
    constexpr std::uint32_t compact = XMP_SERIAL_USECOMPACTFORMAT;
    out.standard = xmp::serialize(x, compact, 0);
    if (out.standard.size() <= jpeg_xmp_limit) return out;
    // One byte of padding is the least the toolkit writes into a writeable packet.
    out.standard = xmp::serialize(x, compact, 1);
    if (out.standard.size() > jpeg_xmp_limit) {
        xmp::packet trimmed = xmp::copy(x);
        xmp::delete_property(trimmed.get(), NS_XAP, "Thumbnails");
        out.standard = xmp::serialize(trimmed.get(), compact, 1);
    }
    out.needs_extended = out.standard.size() > jpeg_xmp_limit;
    return out;
}

}  // namespace meta
