// The slideshow, compare and flow views on a real window: the first photo painted during the
// first hold, the player bar brought up by an XTest pointer move, five photos compared with one
// zoomed, and the flow view in the middle of a slide. Screenshots go to $TAMOR_SCREENSHOTS.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "catalog/stack.h"
#include "framework/job_dispatcher.h"
#include "pix/picture.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "views/compare_view.h"
#include "views/flow_view.h"
#include "views/slideshow_view.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// Packs a pixel as 0xRRGGBB, so red is read back with >> 16 and green with >> 8 & 0xff. The offset
// uses the pixbuf's own row stride and channel count, because rows may be padded and an alpha byte
// may follow blue. x and y are not checked, so they must lie inside the picture.
std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

// Fills the bitmap with one colour and writes it as a JPEG. The compression is lossy, so a test
// compares such a photo with a tolerance. A failed ASSERT here returns only from this helper; the
// caller goes on.
void solid(const std::string& path, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    pix::write_image_options o;
    o.jpeg_quality = 95;
    std::uint8_t* p = o.bitmap.allocate(w, pix::format_rgb8, h);
    for (std::int64_t i = 0, n = std::int64_t{w} * h; i < n; ++i) p[3 * i] = r, p[3 * i + 1] = g, p[3 * i + 2] = b;
    ASSERT_TRUE(pix::write_image(o, path));
}

// Paints the view right before reading the window back, so the shot shows the state of this
// moment. The caller owns the returned pixbuf and must unref it; it is null when the grab fails.
GdkPixbuf* shoot(kiv::gtk_backend& backend, kiv::viewport& main, const char* name) {
    settle();
    paint_now(backend, main);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend.drawing_area(main)), 0, 0, main.width,
                                                 main.height);
    if (shot)
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
    return shot;
}

// One window and one stack serve the three views in turn, each torn down before the next is
// created under the same root layer. The selection is shared too: all five photos for the
// slideshow and the compare view, then the first alone for the flow view.
TEST(browse_views_window, slideshow_compare_and_flow) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::shutting_down = false;
    kiv::set_image_processor_number_source([] { return 2.0; });
    {
        // This block closes before the earlier backend is put back, so the viewport, the catalog
        // and the photo folder are destroyed while the GTK backend is still installed.
        stack_test::photo_folder dir;
        ::setenv("XDG_CACHE_HOME", dir.path("cache").c_str(), 1);
        kiv::glib_hand_off channel;
        std::vector<std::string> paths;
        // With blue fixed at 60, photo 0 is red (200, 40), photo 1 green (40, 200), photo 2 dark
        // (40, 40), photo 3 yellow (200, 200) and photo 4 grey (120, 120).
        const std::uint8_t reds[] = {200, 40, 40, 200, 120};
        const std::uint8_t greens[] = {40, 200, 40, 200, 120};
        for (int i = 0; i < 5; ++i) {
            paths.push_back(dir.path("c" + std::to_string(i) + ".jpg"));
            solid(paths.back(), 400, 300, reds[i], greens[i], 60);
        }
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("s");
        cat.add_stack(stack);
        stack->add_photos(stack_test::file_options(paths), true);
        for (auto* p : stack->photos) p->selected = true;

        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(800, 500, "TAMOR");
        main.drawing_suspended.set(false);
        // The shots read main.width by main.height pixels of the drawing area, so it has to be
        // mapped and have its full width first.
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        // The slideshow: the first photo is on screen during the first hold.
        {
            kiv::slideshow_view show;
            show.create(main.root_layer(), 0, 0, 800, 500, "slideshow", false, TAMOR_SKIN_DIR);
            show.set_stack(stack);
            show.start();
            show.add_child(&show.player_bar);
            // Its picture is decoded on a worker.
            ASSERT_TRUE(pump_until([&] { return !show.slides[0]->request && show.slides[0]->skin_kind != 0; }));
            EXPECT_TRUE(show.holding());
            GdkPixbuf* shot = shoot(*backend, main, "slideshow_hold.png");
            ASSERT_NE(shot, nullptr);
            EXPECT_NEAR(int(pixel(shot, 400, 250) >> 16), 200, 8) << "the first, red photo";
            // Even at the full height of 500 a 4:3 photo is about 667 wide and leaves some 66
            // pixels on each side, so x = 10 is outside it.
            EXPECT_EQ(pixel(shot, 10, 250), 0u) << "black around it";
            g_object_unref(shot);

            // XTest takes screen coordinates, so the window's origin is added to each position.
            gint ox = 0, oy = 0;
            gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(main)), &ox, &oy);
            Display* d = x_display();
            // The first move puts the pointer at a known place; the second is then a real motion
            // of 200 pixels each way, wherever the pointer was before.
            XTestFakeMotionEvent(d, -1, ox + 100, oy + 100, 0);
            XFlush(d);
            settle();
            XTestFakeMotionEvent(d, -1, ox + 300, oy + 300, 0);
            // Xlib buffers requests; without the flush the move might not reach the server while
            // the loop below waits for its effect.
            XFlush(d);
            ASSERT_TRUE(pump_until([&] { return show.player_bar.visible.value; }));
            GdkPixbuf* bar = shoot(*backend, main, "slideshow_player.png");
            ASSERT_NE(bar, nullptr);
            const kiv::rect pr = show.player_bar.window_rect();
            // The translucent bar darkens the red photo under it.
            EXPECT_LT(int(pixel(bar, pr.x + 10, pr.y + pr.height / 2) >> 16), 150);
            g_object_unref(bar);
            show.teardown();
        }

        // Five photos compared, the middle one zoomed.
        {
            kiv::compare_view compare;
            compare.current_stack = stack;
            compare.create(main.root_layer(), 0, 0, 800, 500, "compare", false, TAMOR_SKIN_DIR);
            compare.refresh_items();
            compare.anim.finish();
            // The pictures are decoded on a worker.
            ASSERT_TRUE(pump_until([&] {
                for (auto* i : compare.items())
                    if (i->picture_pending()) return false;
                return true;
            }));
            GdkPixbuf* grid = shoot(*backend, main, "compare_five.png");
            ASSERT_NE(grid, nullptr);
            g_object_unref(grid);
            // Found by its photo, not by its position among the items; it stays null if no item
            // shows that photo.
            kiv::compare_item* item = nullptr;
            for (auto* i : compare.items())
                if (i->photo == stack->photos[2]) item = i;
            ASSERT_NE(item, nullptr);
            compare.zoom_in(item, false);
            compare.anim.finish();
            GdkPixbuf* zoomed = shoot(*backend, main, "compare_zoomed.png");
            ASSERT_NE(zoomed, nullptr);
            // The third photo (blue-ish: red and green low) fills the middle.
            const std::uint32_t mid = pixel(zoomed, 400, 250);
            // Only photo 2 passes both limits: photos 0, 3 and 4 have red of 120 or more, and
            // photo 1 has green of 200.
            EXPECT_LT(int(mid >> 16), 80);
            EXPECT_LT(int((mid >> 8) & 0xff), 80);
            g_object_unref(zoomed);
            compare.teardown();
        }

        // The flow view in the middle of a slide.
        {
            for (auto* p : stack->photos) p->selected = false;
            stack->photos[0]->selected = true;
            kiv::flow_view flow;
            flow.current_stack = stack;
            flow.catalog = &cat;
            flow.create(main.root_layer(), 0, 0, 800, 500, "flow", false, TAMOR_SKIN_DIR);
            flow.rebuild_items();
            flow.anim.finish();
            // The slide shows both photos, so both pictures must be in before it starts.
            ASSERT_TRUE(pump_until([&] { return !flow.item_at(0)->request_pending() && !flow.item_at(1)->request_pending(); }));
            flow.show_next();
            // The second condition ends the wait even if the slide is over before frame 5 is seen.
            ASSERT_TRUE(pump_until([&] { return flow.anim.frame_index >= 5 || !flow.sliding(); }));
            // Read before the shot, since settling and painting there may let the slide move on.
            const int x = flow.item_at(1)->frame.x;
            GdkPixbuf* mid = shoot(*backend, main, "flow_mid_slide.png");
            ASSERT_NE(mid, nullptr);
            g_object_unref(mid);
            EXPECT_LT(x, 800);
            flow.teardown();
        }
        // No job may still be queued when the window closes and the photo folder goes away.
        ASSERT_TRUE(pump_until([] { return kiv::job_dispatcher::shared().queued() == 0; }));
        main.close();
        settle();
    }
    // Put back before the reset, so the installed pointer never refers to a destroyed backend.
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
