#include "platform/gtk/display_profile.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>

namespace kiv {

std::vector<std::uint8_t> read_display_icc_profile(int monitor) {
    std::vector<std::uint8_t> bytes;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || monitor < 0) return bytes;
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return bytes;
    const std::string name = monitor == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(monitor);
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    // The whole property, of any type; profiles are published as 8-bit CARDINAL data and stay far
    // below this bound (GDK overflows on lengths near G_MAXLONG and then returns nothing).
    constexpr gulong max_profile_bytes = 16 * 1024 * 1024;
    if (gdk_property_get(root, gdk_atom_intern(name.c_str(), FALSE), GDK_NONE, 0, max_profile_bytes, FALSE, &type,
                         &format, &length, &data)) {
        if (format == 8 && data && length > 0) bytes.assign(data, data + length);
        g_free(data);
    }
#else
    (void)monitor;
#endif
    return bytes;
}

}  // namespace kiv
