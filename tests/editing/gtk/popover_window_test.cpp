// The complete IPTC popover and the colour-label dialog on a real window, each shown over a dark
// back layer. Screenshots go to $TAMOR_SCREENSHOTS when set.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <set>
#include <string>

#include "editing/color_label_view.h"
#include "editing/metadata_popover.h"
#include "meta/reader.h"
#include "ui/input.h"
#include "ui/viewport.h"

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// How many distinct colours the rectangle of the shot holds: a drawn dialog has many.
int colours_in(GdkPixbuf* p, const kiv::rect& r) {
    std::set<int> seen;
    const int n = gdk_pixbuf_get_n_channels(p);
    for (int y = std::max(0, r.y); y < r.y + r.height && y < gdk_pixbuf_get_height(p); ++y) {
        for (int x = std::max(0, r.x); x < r.x + r.width && x < gdk_pixbuf_get_width(p); ++x) {
            const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * n;
            seen.insert(px[0] << 16 | px[1] << 8 | px[2]);
        }
    }
    return static_cast<int>(seen.size());
}

GdkPixbuf* shoot(kiv::gtk_backend& backend, kiv::viewport& main, const char* name) {
    paint_now(backend, main);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend.drawing_area(main)), 0, 0,
                                                 main.width, main.height);
    if (shot)
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
    return shot;
}

TEST(popover_window, complete_popover_and_colour_label_dialog) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(meta::init());
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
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
        back.background_color = kiv::colour{70, 90, 110, 255};
        back.create_simple(main.root_layer(), 0, 0, 1000, 720, "back", false);
        back.redraw_deep();
        main.root_layer()->refresh();

        kiv::metadata_popover p;
        p.build_full_layout();
        const auto size = p.measure_layout();
        p.create(&back, 100, 100, size.first, size.second, "inject_tags_iptc_view", false, TAMOR_SKIN_DIR);
        p.layer::popover.value = false;
        p.modal.value = true;
        p.items[0]->edit.set_text("Ann Example");
        p.items[0]->apply.checked.set(true);
        p.show_centered(false);
        main.present_all();
        settle();
        GdkPixbuf* shot = shoot(*backend, main, "iptc_popover.png");
        ASSERT_NE(shot, nullptr);
        EXPECT_GT(colours_in(shot, p.window_rect()), 20);
        g_object_unref(shot);
        p.cancel();
        settle();

        kiv::color_label_view labels;
        kiv::show_color_label_view(labels, &back, TAMOR_SKIN_DIR);
        labels.show_centered(false);
        main.present_all();
        settle();
        shot = shoot(*backend, main, "color_labels.png");
        ASSERT_NE(shot, nullptr);
        EXPECT_GT(colours_in(shot, labels.window_rect()), 20);
        g_object_unref(shot);
        labels.on_cancel();

        labels.teardown();
        p.teardown();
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
