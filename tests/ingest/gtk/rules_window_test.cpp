// The renaming rules dialog with its rules menu open, and the move-to-trash dialog, on a real
// window. Set TAMOR_SCREENSHOTS to a folder to keep the pictures.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "ingest/move_photos_to_trash_view.h"
#include "ingest/renaming_rules_view.h"
#include "tests/catalog/stack_fixture.h"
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

GdkPixbuf* screen_shot() {
    GdkWindow* root = gdk_get_default_root_window();
    return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

void keep(GdkPixbuf* shot, const char* name) {
    if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
        gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
}

// The shown pop-up menu's window, or null.
GtkWidget* shown_menu() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(w) &&
            GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))))
            found = w;
    }
    g_list_free(all);
    return found;
}

// While the menu runs its own loop: waits for it to be drawn, takes the picture, dismisses it.
struct menu_shooter {
    GdkPixbuf* shot = nullptr;
    GtkWidget* watched = nullptr;
    bool drawn = false;
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self) {
        static_cast<menu_shooter*>(self)->drawn = true;
        return FALSE;
    }
    static gboolean step(gpointer self) {
        auto* s = static_cast<menu_shooter*>(self);
        GtkWidget* menu = shown_menu();
        if (!menu) return G_SOURCE_CONTINUE;
        // A paint asked for once it is mapped, and waited for, so that a frame of it is on the
        // server however late GTK's frame clock comes.
        if (!s->watched) {
            s->watched = menu;
            g_signal_connect_after(menu, "draw", G_CALLBACK(&menu_shooter::on_draw), s);
            gtk_widget_queue_draw(menu);
            return G_SOURCE_CONTINUE;
        }
        if (!s->drawn) return G_SOURCE_CONTINUE;
        g_signal_handlers_disconnect_by_data(menu, s);
        gdk_display_sync(gdk_display_get_default());
        s->shot = screen_shot();
        gtk_menu_shell_cancel(GTK_MENU_SHELL(gtk_bin_get_child(GTK_BIN(menu))));
        return G_SOURCE_REMOVE;
    }
};

TEST(rules_window, rules_dialog_with_its_menu_and_the_trash_dialog) {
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

        kiv::renaming_rules_view rules;
        rules.create_dialog(main.root_layer(), TAMOR_SKIN_DIR);
        rules.settings.file_rules = {kiv::rule_original_name, kiv::rule_hyphens, kiv::rule_counter};
        rules.on_file_plus();
        rules.show_centered(true);
        main.present_all();
        settle();

        // The menu opens at the pointer, over the file line's second item.
        kiv::rule_item* item = rules.items(true)[1];
        const kiv::rect r = item->window_rect();
        kiv::mouse().x = r.x + 4;
        kiv::mouse().y = r.y + r.height;
        menu_shooter shooter;
        g_idle_add(&menu_shooter::step, &shooter);
        EXPECT_EQ(rules.show_rules_menu(item, true), -1);
        ASSERT_NE(shooter.shot, nullptr);
        keep(shooter.shot, "rules_dialog_menu.png");

        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(main)), &ox, &oy);
        // The dialog's dark frame is there, and the menu covers the place below the item.
        const kiv::rect d = rules.window_rect();
        EXPECT_LT(int(pixel(shooter.shot, ox + d.x + 20, oy + d.y + d.height / 2) >> 16), 100);
        EXPECT_EQ(rules.boxes[kiv::renaming_rules_view::box_custom_name].text(), "MyProject");
        EXPECT_NE(pixel(shooter.shot, ox + r.x + 40, oy + r.y + r.height + 30),
                  pixel(shooter.shot, ox + r.x + 40, oy + r.y + r.height + 30 - 60));
        g_object_unref(shooter.shot);
        rules.on_close();

        stack_test::photo_folder dir;
        kiv::catalog cat;
        kiv::stack_desc* stack = cat.new_stack("Holiday");
        stack->add_photos(stack_test::file_options({dir.jpeg("a.jpg"), dir.jpeg("b.jpg")}), true);
        stack->path = dir.root;
        cat.add_stack(stack);
        cat.set_current_stack(stack);
        kiv::move_photos_to_trash_view trash;
        trash.owner = &cat;
        trash.create_dialog(main.root_layer(), TAMOR_SKIN_DIR);
        trash.selection_only = false;
        trash.show_centered(true);
        main.present_all();
        settle();
        paint_now(*backend, main);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend->drawing_area(main)), 0, 0,
                                                     main.width, main.height);
        ASSERT_NE(shot, nullptr);
        keep(shot, "trash_dialog.png");
        // The dialog's dark frame, and the stack item with the stack's name and count.
        const kiv::rect t = trash.window_rect();
        EXPECT_LT(int(pixel(shot, t.x + 20, t.y + t.height / 2) >> 16), 100);
        EXPECT_EQ(trash.item.name_label.name.value, "Holiday");
        EXPECT_EQ(trash.item.count_label.name.value, "2");
        g_object_unref(shot);
        trash.on_cancel();

        trash.teardown();
        rules.teardown();
        main.close();
        settle();
    }
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
