// The export, ingest and memory-card dialogs and the eject's mount operation on a real window. Set
// TAMOR_SCREENSHOTS to a folder to keep the pictures.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "ingest/download_card_view.h"
#include "ingest/export_view.h"
#include "ingest/ingest_view.h"
#include "platform/gtk/gtk_mount_operation.h"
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

// Packs a pixel as 0xRRGGBB, so shifting right by 16 leaves the red value: 0x302010 gives 0x30, or
// 48. Rows are stepped by the row stride, as they can be padded, and pixels by the channel count,
// as there may be an alpha byte. The position is not checked and must lie inside the picture.
std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px =
        gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

// Presents the layers, lets pending events settle and forces a paint before reading the window,
// since a picture taken earlier could show old content. Returns a reference the caller must
// release, or null when the capture fails.
GdkPixbuf* shoot(kiv::gtk_backend& backend, kiv::viewport& main, const char* name) {
    main.present_all();
    settle();
    paint_now(backend, main);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend.drawing_area(main)), 0, 0,
                                                 main.width, main.height);
    if (shot)
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
    return shot;
}

// The dialog's dark frame, and a control inside it drawn unlike the frame.
void expect_dialog_drawn(GdkPixbuf* shot, kiv::layer& dialog, kiv::layer& control) {
    const kiv::rect r = dialog.window_rect();
    // Samples 20 pixels in from the left edge at half height, where the bare frame is expected. An
    // undrawn control would leave that same colour at its centre.
    const std::uint32_t frame = pixel(shot, r.x + 20, r.y + r.height / 2);
    EXPECT_LT(int(frame >> 16), 100);
    const kiv::rect c = control.window_rect();
    EXPECT_NE(pixel(shot, c.x + c.width / 2, c.y + c.height / 2), frame);
}

TEST(export_window, the_file_dialogs) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    // The previous backend is kept so it can be put back before this one is destroyed.
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    {
        // The inner scope makes the window and the dialogs go away while the backend they use
        // still exists.
        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1024, 600, "TAMOR");
        main.drawing_suspended.set(false);
        // The X server maps and sizes the window asynchronously, so the test waits for both before
        // it takes a picture.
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
        GdkPixbuf* shot = shoot(*backend, main, "export_dialog.png");
        ASSERT_NE(shot, nullptr);
        // The dark frame, the slider, a white width box, and the size in the text line.
        expect_dialog_drawn(shot, d, d.quality_slider);
        const kiv::rect w = d.width_box.window_rect();
        EXPECT_GT(int(pixel(shot, w.x + w.width - 4, w.y + w.height / 2) >> 16), 200);
        // 15.24 cm is 6 inches (15.24 / 2.54), so the 1080 pixels across come to 180 per inch.
        EXPECT_EQ(d.width_box.text(), "15.24");
        EXPECT_EQ(d.size_text.name.value, "Resulting Size (1080 x 720) pixels");
        g_object_unref(shot);
        d.on_cancel();
        d.teardown();

        // The ingest dialog over a stack of two photos, and the card dialog a card opened.
        stack_test::photo_folder card;
        card.jpeg("DCIM/100CANON/IMG_0001.JPG");
        kiv::catalog cat;
        kiv::stack_desc* trip = cat.new_stack("Trip");
        trip->add_photos({stack_test::file_option(card.jpeg("trip/A.jpg")),
                          stack_test::file_option(card.jpeg("trip/B.jpg"))},
                         true);
        cat.add_stack(trip);
        // The dialog is handed the catalog and not the stack, so the stack is made current before
        // the dialog is created; its two photos are counted below.
        cat.set_current_stack(trip);
        kiv::ingest_media_view ingest;
        ingest.owner = &cat;
        ingest.create_dialog(main.root_layer(), TAMOR_SKIN_DIR);
        ingest.set_destination_folder(card.root + "/Pictures/2011");
        ingest.show_centered(true);
        shot = shoot(*backend, main, "ingest_dialog.png");
        ASSERT_NE(shot, nullptr);
        expect_dialog_drawn(shot, ingest, ingest.ok_button);
        EXPECT_EQ(ingest.folder_button.name.value, "2011");
        EXPECT_EQ(ingest.shown_stack.photos.size(), 2u);
        g_object_unref(shot);
        ingest.on_cancel();
        ingest.teardown();

        kiv::fake_mount_source cards;
        // The global source points at a local object, so it is set back to null further down,
        // before that object goes out of scope.
        kiv::set_mount_source(&cards);
        kiv::detect_memory_card_view download;
        download.owner = &cat;
        download.create_at(main.root_layer(), 100, 100, TAMOR_SKIN_DIR);
        download.watch_mounts(&cards);
        // Nothing in the test shows the dialog: adding the card must open it through the watch set
        // up just before.
        cards.add({card.root, "EOS_DIGITAL", true, true});
        ASSERT_TRUE(download.visible.value);
        shot = shoot(*backend, main, "card_dialog.png");
        ASSERT_NE(shot, nullptr);
        expect_dialog_drawn(shot, download, download.filter_button);
        g_object_unref(shot);
        download.on_cancel();
        download.teardown();
        kiv::set_mount_source(nullptr);

        // An eject asks GIO through an operation on this window.
        kiv::gio_mount_source mounts;
        kiv::use_gtk_mount_operations(mounts, *backend, main);
        // The operation belongs to the caller, who releases it below. Its parent must be this
        // window's toplevel, so that questions during an eject appear over it.
        auto* op = static_cast<GMountOperation*>(mounts.make_mount_operation());
        ASSERT_TRUE(GTK_IS_MOUNT_OPERATION(op));
        EXPECT_EQ(GTK_WIDGET(gtk_mount_operation_get_parent(GTK_MOUNT_OPERATION(op))), backend->toplevel(main));
        g_object_unref(op);
        main.close();
        settle();
    }
    // Put back before the reset, so that the global never points at a destroyed backend.
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
