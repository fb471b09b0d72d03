// The export dialog and the eject's mount operation on a real window. Set TAMOR_SCREENSHOTS to a folder to keep the picture.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "ingest/export_view.h"
#include "platform/gtk/gtk_mount_operation.h"
#include "platform/mount_source.h"
#include "ui/input.h"
#include "ui/viewport.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px =
        gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

TEST(export_window, the_dialog_in_centimetres) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1024, 600, "TAMOR");
        main.drawing_suspended.set(false);
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        kiv::export_view d;
        d.create_dialog(main.root_layer(), TAMOR_SKIN_DIR);
        d.choose_preset(11);
        d.choose_display_unit(kiv::export_view::unit_cm);
        d.show_centered(true);
        main.present_all();
        settle();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend->drawing_area(main)), 0, 0,
                                                     main.width, main.height);
        ASSERT_NE(shot, nullptr);
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/export_dialog.png").c_str(), "png", nullptr, nullptr);
        // The dark frame, a white width box, and the size in the text line.
        const kiv::rect r = d.window_rect();
        EXPECT_LT(int(pixel(shot, r.x + 20, r.y + r.height / 2) >> 16), 100);
        const kiv::rect w = d.width_box.window_rect();
        EXPECT_GT(int(pixel(shot, w.x + w.width - 4, w.y + w.height / 2) >> 16), 200);
        EXPECT_EQ(d.width_box.text(), "15.24");
        EXPECT_EQ(d.size_text.name.value, "Resulting Size (1080 x 720) pixels");
        g_object_unref(shot);
        d.on_cancel();
        d.teardown();

        // An eject asks GIO through an operation on this window.
        kiv::gio_mount_source mounts;
        kiv::use_gtk_mount_operations(mounts, *backend, main);
        auto* op = static_cast<GMountOperation*>(mounts.make_mount_operation());
        ASSERT_TRUE(GTK_IS_MOUNT_OPERATION(op));
        EXPECT_EQ(GTK_WIDGET(gtk_mount_operation_get_parent(GTK_MOUNT_OPERATION(op))), backend->toplevel(main));
        g_object_unref(op);
        main.close();
        settle();
    }
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
