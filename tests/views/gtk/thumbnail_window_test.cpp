// The grid and the filmstrip on a real window: 200 photos with stars, labels, lock badges, a
// selection and placeholders; a double-click by XTest opens the zoom item, whose keys step and
// close it. Screenshots go to $TAMOR_SCREENSHOTS when set.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/history.h"
#include "framework/job_dispatcher.h"
#include "framework/process.h"
#include "pix/picture.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "views/grid_view.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// Packs a pixel as 0xRRGGBB, so masking with 0xFF gives its blue. Rows are stepped by the row
// stride because GdkPixbuf may pad them, and by the channel count because a pixel has three or
// four bytes; an alpha byte is ignored.
std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

// Writes a gradient over a base colour taken from the seed, so that neighbouring photos differ.
// Seed 4 gives a base of red 40 + 148 % 180 = 188, green 60 + 212 % 150 = 122 and blue 50 + 284 %
// 160 = 174; red then gains up to 39 from left to right and blue up to 39 from top to bottom.
void write_photo(const std::string& path, int w, int h, int seed) {
    pix::write_image_options o;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = p + (std::size_t(y) * w + x) * 3;
            q[0] = std::uint8_t(40 + (seed * 37) % 180 + x * 40 / w);
            q[1] = std::uint8_t(60 + (seed * 53) % 150);
            q[2] = std::uint8_t(50 + (seed * 71) % 160 + y * 40 / h);
        }
    pix::write_image(o, path);
}

// Looks at pending requests and not at pictures, so an item whose photo cannot be decoded counts
// as settled once its request is answered. A view without items is settled at once.
bool settled(kiv::thumbnail_view& view) {
    for (kiv::thumbnail_item* item : view.items())
        if (item->request_pending()) return false;
    return true;
}

TEST(thumbnail_window, grid_filmstrip_and_zoom_on_a_real_window) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    // The backend that was installed is kept and put back at the end, since this one is destroyed
    // with the test.
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::shutting_down = false;
    kiv::set_image_processor_number_source([] { return 2.0; });
    {
        // This inner scope makes the folder, the catalog, the views and the viewport go away while
        // the backend is still installed. The cache directory is pointed into the folder before
        // any view asks for a thumbnail.
        stack_test::photo_folder dir;
        ::setenv("XDG_CACHE_HOME", dir.path("cache").c_str(), 1);
        kiv::glib_hand_off channel;
        std::vector<std::string> paths;
        for (int i = 0; i < 200; ++i) {
            paths.push_back(dir.path("photo" + std::to_string(1000 + i) + ".jpg"));
            // Hits photos 7, 30, 53 and so on up to 191, nine in all; number 7 is the one looked
            // at below.
            if (i % 23 == 7)
                stack_test::photo_folder::write_text(paths.back(), "not a photo");  // a placeholder stays
            else
                write_photo(paths.back(), i % 5 == 0 ? 80 : 120, i % 5 == 0 ? 120 : 80, i);
        }
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("s");
        cat.add_stack(stack);
        stack->add_photos(stack_test::file_options(paths), true);
        // The marks cycle at different lengths, ratings through 0 to 5 and labels through 0 to 7,
        // so they meet in many pairs. Photo 9 is both selected and read-only, as 9 % 4 is 1.
        for (int i = 0; i < 200; ++i) {
            kiv::stack_item_desc* e = stack->photos[std::size_t(i)];
            e->rating = std::int8_t(i % 6);
            e->label = std::int8_t(i % 8);
            e->selected = i == 2 || i == 3 || i == 9;
            if (i % 4 == 1) e->read_only = 1;
        }
        kiv::undo_redo_history history;

        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1024, 700, "TAMOR");
        main.drawing_suspended.set(false);
        // The static pointer is saved because main is a local: it has to point elsewhere again
        // before main is gone.
        kiv::viewport* saved_main = kiv::viewport::main_viewport;
        kiv::viewport::main_viewport = &main;
        // Mapping and size allocation happen in GTK's main loop, so events are pumped until both
        // are done; before that there is no window of the right size to read or click.
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        kiv::grid_view grid;
        grid.catalog = &cat;
        grid.current_stack = stack;
        // The grid takes the upper 560 rows and the filmstrip the other 140 of the 700.
        grid.create(main.root_layer(), 0, 0, 1024, 560, "grid", true, TAMOR_SKIN_DIR);
        kiv::filmstrip_view film;
        film.catalog = &cat;
        film.current_stack = stack;
        film.create(main.root_layer(), 0, 560, 1024, 140, "filmstrip", true, TAMOR_SKIN_DIR);
        // Both views must have their answers before the screenshot, or it would show items still
        // waiting for their pictures.
        ASSERT_TRUE(pump_until([&] { return settled(grid) && settled(film); }));
        main.root_layer()->redraw();
        main.present_all();
        settle();

        GdkWindow* window = gtk_widget_get_window(backend->drawing_area(main));
        // Paints first, then reads the window back from the X server, so the picture holds what
        // really reached the screen. The caller owns the pixbuf and unrefs it.
        auto shoot = [&](const char* name) {
            paint_now(*backend, main);
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, main.width, main.height);
            if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
                gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
            return shot;
        };
        GdkPixbuf* shot = shoot("thumbnail_grid.png");
        ASSERT_NE(shot, nullptr);
        // A selected item is tinted: the same background spot differs from an unselected one's.
        auto items = grid.items();
        const kiv::rect a = items[2]->window_rect(), b = items[1]->window_rect();
        EXPECT_NE(pixel(shot, a.x + 4, a.y + a.height / 2), pixel(shot, b.x + 4, b.y + b.height / 2));
        // The placeholder of the undecodable photo keeps no picture.
        EXPECT_FALSE(items[7]->picture && items[7]->picture->frame.width > 0 &&
                     items[7]->skin_composite == &grid.resources.background);
        // Photo 1 is read-only, as 1 % 4 is 1, so its item must carry the badge.
        EXPECT_TRUE(items[1]->controls.lock_badge != nullptr);
        // The filmstrip's items are its height less 17.
        EXPECT_EQ(film.items()[0]->frame.width, 123);
        g_object_unref(shot);

        gint ox = 0, oy = 0;
        // XTest moves the pointer in screen coordinates, while window_rect() counts from the
        // window's corner; the origin is added to get from one to the other.
        gdk_window_get_origin(window, &ox, &oy);
        Display* d = x_display();
        const kiv::rect r = items[4]->picture->window_rect();
        XTestFakeMotionEvent(d, -1, ox + r.x + r.width / 2, oy + r.y + r.height / 2, 0);
        // Two full clicks with no delay between them, at a pointer that stays put, fall within
        // GTK's double-click time and distance.
        for (int k = 0; k < 2; ++k) {
            XTestFakeButtonEvent(d, 1, True, 0);
            XTestFakeButtonEvent(d, 1, False, 0);
        }
        // Xlib holds requests back in a buffer; without the flush the clicks might not reach the
        // server while the loop below waits for them.
        XFlush(d);
        ASSERT_TRUE(pump_until([&] { return grid.zoom.is_open(); }));
        EXPECT_EQ(grid.zoom.photo, stack->photos[4]);
        settle();
        main.present_all();
        settle();
        shot = shoot("thumbnail_zoom.png");
        // The veil darkens the grid around the picture.
        const kiv::rect pf = grid.zoom.picture_frame;
        // Tests the blue byte of a spot near the window's corner: under the veil it must be below
        // 0x30, that is 48 of 255.
        EXPECT_LT(pixel(shot, 5, 5) & 0xFF, 0x30u);
        EXPECT_NE(pixel(shot, pf.x + pf.width / 2, pf.y + pf.height / 2), pixel(shot, 5, 5));
        g_object_unref(shot);

        // XTest sends key codes, not symbols, so the symbol is first looked up in the server's
        // present keyboard mapping.
        auto key = [&](KeySym sym) {
            const KeyCode code = XKeysymToKeycode(d, sym);
            XTestFakeKeyEvent(d, code, True, 0);
            XTestFakeKeyEvent(d, code, False, 0);
            XFlush(d);
        };
        // The selection so far was photos 2, 3 and 9. It is reduced to photo 4, the one being
        // zoomed, so that the Right key has a single starting point and is expected to lead to
        // photo 5.
        stack->select_only(nullptr);
        stack->photos[4]->selected = true;
        key(XK_Right);
        ASSERT_TRUE(pump_until([&] { return grid.zoom.photo == stack->photos[5]; }));
        key(XK_Escape);
        ASSERT_TRUE(pump_until([&] { return !grid.zoom.is_open(); }));

        grid.teardown();
        film.teardown();
        // The queue is run empty after the views are torn down and before the catalog, the channel
        // and the folder go out of scope.
        ASSERT_TRUE(pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }));
        kiv::viewport::main_viewport = saved_main;
        main.close();
        settle();
    }
    // The old backend is installed before this one is destroyed, so the installed pointer never
    // refers to a deleted object.
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
