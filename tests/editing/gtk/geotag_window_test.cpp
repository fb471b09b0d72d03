// Both geotagging dialogs on a real window with the pin on a known place (the Eiffel tower), and
// the GPX dialog's "Advance" popover open. Screenshots go to $TAMOR_SCREENSHOTS when set.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "editing/coordinate_geotag.h"
#include "editing/gpx_geotag.h"
#include "meta/reader.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// Puts both geotagging dialogs on one real GTK window and checks what arrives there by reading
// pixels back. One catalog with a single selected photo serves both dialogs, and they share the
// back layer, so the first is hidden before the second is shown. Each stage changes the views,
// redraws and presents them, lets GTK settle and then takes a shot. The installed backend, TZ and
// the meta library are process-wide, so the test puts them back at its end.
struct rgb {
    int r, g, b;
};

// Rows can be padded, so the row offset comes from the rowstride and not from width times
// channels. Nothing checks the bounds: x and y must lie inside the shot.
rgb pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return rgb{px[0], px[1], px[2]};
}

// Paints first, since the pixels are read from the window itself and could otherwise be those of
// an earlier frame. Returns null when GDK cannot read the window; otherwise the caller owns the
// pixbuf and must unref it.
GdkPixbuf* shoot(kiv::gtk_backend& backend, kiv::viewport& v, const char* name) {
    paint_now(backend, v);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend.drawing_area(v)), 0, 0, v.width,
                                                 v.height);
    if (shot)
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
    return shot;
}

TEST(geotag_window, both_dialogs_with_the_pin_on_paris_and_the_popover_open) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(meta::init());
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        stack_test::photo_folder dir;
        const std::string photo = dir.jpeg("tower.jpg");
        ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:05:00", photo}));
        // The point's time is the photo's clock time in UTC. DateTimeOriginal carries no zone, so
        // TZ is set to UTC below: 10:05:00 and 10:05:00Z are then the same instant on a machine in
        // any zone.
        const std::string gpx = dir.file("walk.gpx",
                                         "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
                                         "<trkpt lat=\"48.858222\" lon=\"2.2945\"><ele>35</ele>"
                                         "<time>2024-05-01T10:05:00Z</time></trkpt>"
                                         "</trkseg></trk></gpx>");
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        kiv::catalog c;
        kiv::stack_desc* stack = c.new_stack("photos");
        c.add_stack(stack);
        stack->add_photos({stack_test::file_option(photo)}, true);
        stack->photos[0]->selected = true;
        c.set_current_stack(stack);

        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1000, 760, "TAMOR");
        main.drawing_suspended.set(false);
        // X maps and sizes the window asynchronously; until the drawing area has its full width, a
        // shot would miss part of the picture.
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();
        kiv::layer back;
        back.opaque.value = true;
        back.background_color = kiv::colour{60, 60, 64, 255};
        back.create_simple(main.root_layer(), 0, 0, 1000, 760, "back", false);

        // By values: the tower typed in the decimal rows.
        kiv::gps_add_coordinate_view by_values;
        by_values.catalog = &c;
        kiv::show_gps_add_coordinate_view(by_values, &back, TAMOR_SKIN_DIR);
        by_values.show_centered(false);
        // Setting the text from code is not typing, so the typed flag and the change call are
        // given by hand.
        by_values.latitude_section.decimal.fields[0]->box.set_text("48.858222");
        by_values.latitude_section.decimal.typed = true;
        by_values.latitude_section.on_control_changed(&by_values.latitude_section.decimal);
        by_values.longitude_section.decimal.fields[0]->box.set_text("2.2945");
        by_values.longitude_section.decimal.typed = true;
        by_values.longitude_section.on_control_changed(&by_values.longitude_section.decimal);
        back.redraw_deep();
        main.present_all();
        settle();
        GdkPixbuf* first = shoot(*backend, main, "geotag_by_values.png");
        ASSERT_NE(first, nullptr);
        const kiv::rect d = by_values.window_rect();
        const rgb inside = pixel(first, d.x + d.width / 2, d.y + 400);
        EXPECT_LT(inside.r, 90) << "the dialog's dark skin";
        const kiv::rect m = by_values.map.window_rect();
        // The cross is in pixels of the picture's buffer, which is drawn scaled to the view: at x
        // 500 of a buffer 1000 wide, in a view 400 wide, it lands 200 right of the map's edge. The
        // sample is taken 3 pixels below the top, on the vertical line.
        const int cx = m.x + int(double(by_values.map.cross().x) * m.width / by_values.map.picture()->buffer_width);
        const rgb cross = pixel(first, cx, m.y + 3);
        EXPECT_GT(cross.r, 200) << "the red cross through Paris";
        g_object_unref(first);
        by_values.visible.set(false);

        // From a GPX track: the photo matched onto the one point, the popover open.
        kiv::gps_merge_stack_view from_track;
        from_track.catalog = &c;
        kiv::show_gps_merge_stack_view(from_track, &back, TAMOR_SKIN_DIR);
        from_track.show_centered(false);
        ASSERT_TRUE(from_track.load_track_file(gpx));
        ASSERT_EQ(from_track.matches.size(), 1u);
        EXPECT_EQ(from_track.matches[0].matched, 1);
        back.redraw_deep();
        main.present_all();
        settle();
        GdkPixbuf* second = shoot(*backend, main, "geotag_from_track.png");
        ASSERT_NE(second, nullptr);
        g_object_unref(second);
        from_track.advanced.move_to(kiv::point{440, 120}, false, false);
        from_track.advanced.visible.set(true);
        from_track.advanced.redraw();
        main.root_layer()->refresh();
        main.present_all();
        settle();
        GdkPixbuf* third = shoot(*backend, main, "geotag_advance_popover.png");
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(from_track.advanced.info_values[4].name.value, "(1)");
        g_object_unref(third);
        from_track.advanced.visible.set(false);

        // The dialogs hang on the back layer and that on the window's root, so they are taken down
        // from the inside out.
        from_track.teardown();
        by_values.teardown();
        back.teardown();
        main.close();
        settle();
        ::unsetenv("TZ");
        ::tzset();
    }
    // The previous backend goes back in before this one is destroyed, so the installed pointer
    // never refers to a dead object.
    kiv::install_backend(previous);
    backend.reset();
    settle();
    meta::terminate();
}

}  // namespace
