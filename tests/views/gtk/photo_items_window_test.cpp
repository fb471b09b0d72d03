// A row of photo items on a real window: stars, labels, a lock badge and a name elided at its
// start, the colour popup opened and a label chosen by real clicks.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "catalog/history.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "views/photo_controls.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// Packs a pixel as 0xRRGGBB and leaves any alpha out. Rows are stepped by the rowstride because a
// pixbuf may pad them. Nothing checks the range, so x and y must lie inside the picture.
std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

TEST(photo_items_window, row_of_items_and_a_label_chosen_by_clicks) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    // The previous backend is kept so that it can be put back at the end.
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        stack_test::photo_folder dir;
        // With ".jpg" the name is 60 characters, too long for an item 160 pixels wide, so its name
        // box has to elide it.
        const std::string long_name(56, 'n');
        const std::vector<std::string> paths = {dir.jpeg("first.jpg"), dir.jpeg("second.jpg"),
                                                dir.jpeg(long_name + ".jpg")};
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("s");
        cat.add_stack(stack);
        stack->add_photos(stack_test::file_options(paths), true);
        // The third photo starts with label 0, so the 4 expected later can only come from the
        // click.
        const std::int8_t ratings[] = {3, 5, 0}, labels[] = {5, 1, 0};
        for (int i = 0; i < 3; ++i) {
            // Read first, then overwritten: reading after the assignments would replace the test's
            // values with the file's own.
            stack->photos[i]->read_rating_and_label();
            stack->photos[i]->rating = ratings[i];
            stack->photos[i]->label = labels[i];
            stack->photos[i]->selected = true;
        }
        stack->photos[1]->read_only = 1;
        kiv::undo_redo_history history;

        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1024, 400, "TAMOR");
        main.drawing_suspended.set(false);
        // Mapping and size allocation happen in the GTK main loop, so it has to run before the
        // window's origin, its picture or a click position means anything.
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        kiv::image_list_view view;
        view.opaque.value = true;
        view.background_color = kiv::colour{20, 20, 22, 255};
        view.create_simple(main.root_layer(), 0, 0, 1024, 400, "view", false);
        view.catalog = &cat;
        view.current_stack = stack;
        view.resources.prepare(TAMOR_SKIN_DIR, &view, 160);
        kiv::layer items[3];
        kiv::photo_contextual_controls controls[3];
        for (int i = 0; i < 3; ++i) {
            items[i].opaque.value = true;
            items[i].background_color = kiv::colour{60, 60, 64, 255};
            // Left edges fall at 40, 240 and 440, which leaves 40 pixels between neighbours.
            items[i].create_simple(&view, 40 + 200 * i, 60, 160, 160, "item", false);
            items[i].opaque.set(true);
            controls[i].owner = &items[i];
            controls[i].resources = &view.resources;
            controls[i].photo = stack->photos[i];
            items[i].selected.value = true;
            controls[i].create();
        }
        view.redraw_deep();
        main.root_layer()->refresh();
        main.present_all();
        settle();

        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(main)), &ox, &oy);
        // XTest takes screen coordinates, so the window's origin is added to the middle of the
        // rectangle. The events are only sent here; each caller must then pump the main loop until
        // their effect shows.
        auto click = [&](const kiv::rect& r) {
            Display* d = x_display();
            XTestFakeMotionEvent(d, -1, ox + r.x + r.width / 2, oy + r.y + r.height / 2, 0);
            XTestFakeButtonEvent(d, 1, True, 0);
            XTestFakeButtonEvent(d, 1, False, 0);
            XFlush(d);
        };
        kiv::coloring_popup& popup = view.resources.labels.popup;
        click(controls[2].picker->window_rect());
        ASSERT_TRUE(pump_until([&] { return popup.visible.value; }));
        settle();

        paint_now(*backend, main);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend->drawing_area(main)), 0, 0,
                                                     main.width, main.height);
        ASSERT_NE(shot, nullptr);
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/photo_items.png").c_str(), "png", nullptr, nullptr);
        // The popup's dark panel is on screen where it was placed.
        const kiv::rect pr = popup.window_rect();
        // The shift leaves the red channel alone: 0x33 is 51, so 49 to 53 pass.
        EXPECT_NEAR(int(pixel(shot, pr.x + 4, pr.y + pr.height / 2) >> 16), 0x33, 2) << "popup panel";
        // Three stars on the first item: its slider's first column is a star, its last a dot.
        const kiv::rect s0 = controls[0].slider->window_rect();
        EXPECT_NE(pixel(shot, s0.x + 5, s0.y + 6), pixel(shot, s0.x + 45, s0.y + 6));
        g_object_unref(shot);
        // The second photo is the one marked read-only above.
        EXPECT_TRUE(controls[1].lock_badge != nullptr);
        kiv::rect at;
        EXPECT_EQ(controls[2].name_box->shown_text(at).substr(0, 3), "...");

        // Swatches count from 0 and index 4 gives label 4. The popup must still be open for the
        // click to land on it.
        click(popup.swatches[4].window_rect());
        ASSERT_TRUE(pump_until([&] { return stack->photos[2]->label == 4; }));
        EXPECT_FALSE(popup.visible.value);
        EXPECT_EQ(history.count(), 1);
        // A fresh item shares nothing with the stack, so finding label 4 in it shows that the
        // choice was saved and not just kept in memory.
        kiv::stack_item_desc again;
        again.fill(stack_test::file_option(paths[2]));
        again.read_rating_and_label();
        EXPECT_EQ(again.label, 4);

        // Taken down from the inside out: controls before the items that own them, items and popup
        // before the view, and all of them before the window closes.
        for (auto& c : controls) c.destroy_controls();
        for (auto& i : items) i.teardown();
        popup.teardown();
        view.teardown();
        main.close();
        settle();
    }
    // The global backend is switched back before this one is destroyed, so it never points at a
    // dead object.
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
