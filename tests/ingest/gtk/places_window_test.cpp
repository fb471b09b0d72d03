// A places panel on a real window with a card of the fake mount source. Set TAMOR_SCREENSHOTS to
// a folder to keep the picture.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ingest/fs_volume_browser.h"
#include "ingest/places_panel.h"
#include "platform/mount_source.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// Packs the first three channels of one pixel as 0xRRGGBB, so 0x12, 0x34, 0x56 give 0x123456; a
// fourth channel is ignored. There is no range check: x and y must lie inside the picture.
std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    // The row stride is used, not width times channels, because rows may be padded.
    const guchar* px =
        gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

TEST(places_window, a_card_among_the_places) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    stack_test::photo_folder card;
    ::mkdir((card.root + "/DCIM").c_str(), 0755);
    ::mkdir((card.root + "/DCIM/100CANON").c_str(), 0755);
    kiv::fake_mount_source mounts;
    kiv::set_mount_source(&mounts);
    // The card is added before the panel is created, so that the find_root call below can expect a
    // root for it.
    mounts.add({card.root, "EOS_DIGITAL", true, true});
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(640, 480, "TAMOR");
        main.drawing_suspended.set(false);
        // Mapping and size allocation arrive through the event loop, so both are waited for before
        // anything is measured or captured.
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        // Declared before the panel, which holds a pointer to it, so it is destroyed after the
        // panel.
        kiv::fs_volume_browser browser;
        kiv::volumes_view panel;
        panel.browser = &browser;
        panel.create(main.root_layer(), 10, 10, 320, 440, "Folders", false, TAMOR_SKIN_DIR);
        kiv::volume_view* view = panel.find_root(card.root);
        ASSERT_TRUE(view);
        // The one child is DCIM; 100CANON lies a level deeper and does not count here.
        ASSERT_EQ(view->tree.root.children.size(), 1u);
        view->on_node_expanded(view->tree.root.children.front());
        view->tree.root.children.front()->collapsed.set(false);
        view->tree.refresh();
        main.present_all();
        settle();
        paint_now(*backend, main);
        // The caller owns the returned pixbuf, hence the unref below.
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend->drawing_area(main)), 0, 0,
                                                     main.width, main.height);
        ASSERT_NE(shot, nullptr);
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/places_panel.png").c_str(), "png", nullptr, nullptr);
        // Beside the panel the window stays as it was; the card's sub-panel is drawn.
        const kiv::rect r = view->window_rect();
        EXPECT_GT(r.width, 0);
        // The panel covers x 10 to 330 and y 10 to 450, so (600, 460) is bare window to compare
        // with the middle of the card's view.
        EXPECT_NE(pixel(shot, r.x + r.width / 2, r.y + r.height / 2), pixel(shot, 600, 460));
        g_object_unref(shot);
        panel.teardown();
        main.close();
        settle();
    }
    // The previous backend goes back in before this one is destroyed, so the installed pointer
    // does not dangle.
    kiv::install_backend(previous);
    backend.reset();
    // The mount source is a local of this test, so its registered address is cleared before it
    // goes out of scope.
    kiv::set_mount_source(nullptr);
    settle();
}

}  // namespace
