// The metadata panel for a photo with every section, and the map in fit and in zoom mode over a
// known point, on a real window; the pointer is moved onto the second map with XTest, which
// zooms it. Screenshots go to $TAMOR_SCREENSHOTS when set.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "catalog/stack.h"
#include "views/map_view.h"
#include "editing/metadata_main_view.h"
#include "meta/reader.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

struct rgb {
    int r, g, b;
};

rgb pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return rgb{px[0], px[1], px[2]};
}

bool is_red(rgb c) { return c.r > 240 && c.g < 20 && c.b < 20; }

TEST(panel_window, panel_with_every_section_and_the_map_fit_and_zoomed) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(meta::init());
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        stack_test::photo_folder dir;
        const std::string photo = dir.jpeg("everything.jpg");
        ASSERT_TRUE(stack_test::exiftool_run(
            {"-q", "-overwrite_original", "-EXIF:ExposureTime=1/250", "-EXIF:FNumber=2.8", "-EXIF:ISO=400",
             "-IFD0:Make=Canon", "-IFD0:Model=Canon EOS 5D Mark IV", "-XMP-dc:Creator=Ann Example",
             "-XMP-photoshop:AuthorsPosition=Photographer", "-XMP-photoshop:City=Paris",
             "-XMP-iptcCore:CountryCode=FR", "-IPTC:By-line=Ann Example", "-IPTC:Headline=The tower at noon",
             "-IPTC:Keywords=tower", "-IPTC:Keywords=Paris", "-IPTC:ObjectName=Tower",
             "-GPS:GPSLatitude=48.858222", "-GPS:GPSLatitudeRef=N", "-GPS:GPSLongitude=2.2945",
             "-GPS:GPSLongitudeRef=E", "-GPS:GPSAltitude=35", "-XMP-DICOM:PatientName=Nobody",
             "-XMP-DICOM:StudyID=S1", photo}));

        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1000, 720, "TAMOR");
        main.drawing_suspended.set(false);
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        kiv::layer back;
        back.opaque.value = true;
        back.background_color = kiv::colour{24, 24, 26, 255};
        back.create_simple(main.root_layer(), 0, 0, 1000, 720, "back", false);

        kiv::metadata_main_view panel;
        panel.build(&back, 0, 0, 380, 720, "metadata", false, TAMOR_SKIN_DIR);
        auto tags = std::make_unique<meta::tag_list>();
        meta::read_tags(photo, *tags);
        auto entry = kiv::make_stack_item(stack_test::file_option(photo));
        panel.replace_tags(std::move(tags));
        panel.photo = entry.get();
        panel.photo_file = entry->file;
        panel.refresh_photo();

        // Two maps of one point: the first stays fitted, the pointer zooms the second.
        kiv::map_view fit, zoom;
        fit.create(&back, 400, 20, 580, 290, "fit", false, TAMOR_SKIN_DIR);
        zoom.create(&back, 400, 330, 580, 290, "zoom", false, TAMOR_SKIN_DIR);
        for (kiv::map_view* m : {&fit, &zoom}) {
            m->lat.set_decimal(48.858222);
            m->lon.set_decimal(2.2945);
            m->draw_position();
        }
        back.redraw_deep();
        main.root_layer()->refresh();
        main.present_all();
        settle();

        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(main)), &ox, &oy);
        Display* d = x_display();
        XTestFakeMotionEvent(d, -1, ox + 690, oy + 475, 0);
        XFlush(d);
        ASSERT_TRUE(pump_until([&] { return zoom.zoom.value; }));
        settle();

        paint_now(*backend, main);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend->drawing_area(main)), 0, 0,
                                                     main.width, main.height);
        ASSERT_NE(shot, nullptr);
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/metadata_panel_and_maps.png").c_str(), "png", nullptr,
                            nullptr);
        // The fitted map: the cross through Paris, north of the middle and just east of it; the
        // picture is drawn scaled to the view, so the lines land where the scale puts them.
        const kiv::rect f = fit.window_rect();
        const int fx = f.x + int(double(fit.cross().x) * f.width / fit.picture()->buffer_width);
        const int fy = f.y + int(double(fit.cross().y) * f.height / fit.picture()->buffer_height);
        EXPECT_TRUE(is_red(pixel(shot, f.x + 3, fy)) || is_red(pixel(shot, f.x + 3, fy + 1))) << "fit row " << fy;
        EXPECT_TRUE(is_red(pixel(shot, fx, f.y + 3)) || is_red(pixel(shot, fx + 1, f.y + 3))) << "fit column " << fx;
        EXPECT_LT(fy, f.y + f.height / 2);
        // The zoomed map: the cross through its middle, the pin above it.
        const kiv::rect z = zoom.window_rect();
        EXPECT_TRUE(zoom.pin.visible.value);
        int red_rows = 0;
        for (int y = z.y; y < z.y + z.height; ++y) red_rows += is_red(pixel(shot, z.x + 3, y));
        EXPECT_GE(red_rows, 1);
        EXPECT_LE(red_rows, 2);
        const rgb pin = pixel(shot, z.x + z.width / 2, z.y + z.height / 2 - 20);
        EXPECT_GT(pin.b, pin.r + 40) << "the blue pin above the cross";
        // The panel: the globe section on top with its strip, then the sections.
        EXPECT_TRUE(panel.gps.visible.value);
        EXPECT_EQ(panel.gps.latitude_text.name.value, "48\xC2\xB0" "51'29.60\"N");
        g_object_unref(shot);

        zoom.teardown();
        fit.teardown();
        panel.teardown();
        back.teardown();
        main.close();
        settle();
    }
    kiv::install_backend(previous);
    backend.reset();
    settle();
    meta::terminate();
}

}  // namespace
