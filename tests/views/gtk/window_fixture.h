// What the views' window tests share: a window shown on the GTK backend, its picture, and where
// it lies on the screen for XTest. Include it last (it brings in Xlib through the display helper).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gtk/gtk_backend.h"
#include "ui/viewport.h"

#include "tests/platform/gtk/private_display.h"

namespace views_window_test {

using namespace gtk_test;

// Shows a root-layer window of w x h and waits until it is mapped at that size.
inline bool show_window(kiv::gtk_backend& backend, kiv::viewport& main, int w, int h) {
    main.uses_root_layer.set(true);
    main.create(w, h, "TAMOR");
    main.drawing_suspended.set(false);
    const bool shown = pump_until([&] {
        GtkWidget* a = backend.drawing_area(main);
        return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
    });
    settle();
    return shown;
}

// The window's picture (the caller unrefs it), also saved as `name` under $TAMOR_SCREENSHOTS: its
// layers' pixels as they are now, presented and painted by GTK before the X server is read.
inline GdkPixbuf* screenshot(kiv::gtk_backend& backend, kiv::viewport& main, const std::string& name) {
    paint_now(backend, main);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gtk_widget_get_window(backend.drawing_area(main)), 0, 0, main.width, main.height);
    if (shot)
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
    return shot;
}

inline std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

// The window's top-left corner on the screen.
inline kiv::point screen_origin(kiv::gtk_backend& backend, kiv::viewport& main) {
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(backend.drawing_area(main)), &ox, &oy);
    return kiv::point{ox, oy};
}

}  // namespace views_window_test
