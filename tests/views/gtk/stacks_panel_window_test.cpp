// The stacks panel on a real window: one item of each kind, a busy bar, the help bubble of an
// empty catalog, and photos dragged by XTest with Ctrl held onto a folder stack, where a taken
// name brings up the question box (answered "Skip" by a click) and the other photo is copied.
// A plain drag-source layer stands in for the thumbnail grid: it names the drag as the grid does.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "catalog/history.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/interface_text.h"
#include "ui/message_box.h"
#include "ui/viewport.h"
#include "views/stacks_panel.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

// Names the drag as the thumbnail grid does when its drag begins.
struct grid_stand_in {
    void on_drag() { v->drag_kind = kiv::thumbnail_drag_source; }
    kiv::viewport* v = nullptr;
};

void save_shot(GtkWidget* area, int w, int h, const char* name) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(area), 0, 0, w, h);
    if (!shot) return;
    if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
        gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

TEST(stacks_panel_window, every_kind_a_busy_bar_the_help_and_a_ctrl_drag_onto_a_folder) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    kiv::toolkit_skin_folder() = TAMOR_SKIN_DIR;
    {
        stack_test::photo_folder dir;
        kiv::catalog cat, empty_cat;
        kiv::undo_redo_history history;
        kiv::volume_browser volumes;

        auto add_folder = [&](const std::string& sub, std::vector<std::string> files, bool recursive = false) {
            dir.folder(sub);
            std::vector<std::string> paths;
            for (auto& f : files) paths.push_back(dir.jpeg(sub + "/" + f));
            auto* s = cat.new_stack(std::filesystem::path(sub).filename().string());
            s->path = dir.path(sub);
            s->recursive = recursive;
            s->add_photos(stack_test::file_options(paths), true);
            cat.add_stack(s);
            return s;
        };
        auto add_kind = [&](const std::string& name, std::uint8_t kind, const std::string& query) {
            auto* s = cat.new_stack(name);
            s->kind = kind;
            s->query = query;
            s->path = name;
            s->loaded = true;
            cat.add_stack(s);
            return s;
        };
        add_kind("search", kiv::kind_search_results, "red");
        add_kind("smart", kiv::kind_smart, "rating>3");
        add_kind("album", kiv::kind_album, "");
        add_folder("card/DCIM", {"c.jpg"});
        kiv::stack_desc* gone = add_folder("gone", {});
        std::filesystem::remove(gone->path);
        add_folder("deep", {"d.jpg"}, true);
        kiv::stack_desc* busy = add_folder("busy", {"e.jpg"});
        kiv::stack_desc* target = add_folder("target", {"a.jpg"});
        // Other bytes under the same name: an identical file would count as already copied, and
        // the drop would have nothing to ask.
        std::ofstream(dir.path("target/a.jpg"), std::ios::binary | std::ios::app) << "other";
        kiv::stack_desc* source = add_folder("source", {"a.jpg", "b.jpg"});
        for (auto* e : source->photos) e->selected = true;

        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(1180, 720, "TAMOR");
        main.drawing_suspended.set(false);
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        kiv::stacks_view panel;
        panel.catalog = &cat;
        panel.volumes = &volumes;
        panel.create(main.root_layer(), 0, 0, 800, 640, "", false, TAMOR_SKIN_DIR);
        kiv::stacks_view help;
        help.catalog = &empty_cat;
        help.volumes = &volumes;
        help.create(main.root_layer(), 810, 0, 360, 420, "", false, TAMOR_SKIN_DIR);
        busy->busy.set(true);
        busy->progress->value.set(40);

        kiv::layer grid;
        grid.opaque.value = true;
        grid.background_color = kiv::colour{70, 70, 90, 255};
        grid.create_simple(main.root_layer(), 0, 650, 300, 60, "grid", false);
        grid.drag_source.set(true);
        grid.interactive.set(true);
        grid.hook_mouse_behaviour();
        kiv::layer thumb;
        thumb.opaque.value = true;
        thumb.background_color = kiv::colour{160, 160, 170, 255};
        thumb.create_simple(&grid, 10, 10, 40, 40, "thumb", false);
        grid_stand_in stand_in{&main};
        grid.drag_and_drop_started.add(kiv::funct<grid_stand_in>(&stand_in, &grid_stand_in::on_drag));
        cat.current_stack = source;

        main.root_layer()->redraw_deep();
        main.present_all();
        settle();
        GtkWidget* area = backend->drawing_area(main);
        save_shot(area, main.width, main.height, "stacks_panel.png");
        EXPECT_TRUE(help.help_bubble.visible.value);
        EXPECT_FALSE(panel.help_bubble.visible.value);
        ASSERT_EQ(panel.item_count(), 10);
        EXPECT_EQ(busy->progress->parent, panel.item_of(busy));

        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
        Display* d = x_display();
        auto move = [&](int x, int y) {
            XTestFakeMotionEvent(d, -1, ox + x, oy + y, 0);
            XFlush(d);
            settle();
        };
        // The question box, when it shows inside the drop: a screenshot, then "Skip".
        bool asked = false;
        struct answer_state {
            bool* asked;
            GtkWidget* area;
            kiv::viewport* v;
            gint ox, oy;
            bool seen = false;
        } state{&asked, area, &main, ox, oy};
        guint timer = g_timeout_add(
            50,
            [](gpointer p) -> gboolean {
                auto* s = static_cast<answer_state*>(p);
                kiv::message_view* box = kiv::shown_message_view();
                if (!box || *s->asked) return G_SOURCE_CONTINUE;
                // Seen at one tick, looked at and answered at the next, once it is on screen.
                if (!s->seen) {
                    s->seen = true;
                    return G_SOURCE_CONTINUE;
                }
                *s->asked = true;
                save_shot(s->area, s->v->width, s->v->height, "stacks_panel_question.png");
                const kiv::rect r = box->button1.window_rect();
                Display* x = x_display();
                XTestFakeMotionEvent(x, -1, s->ox + r.x + r.width / 2, s->oy + r.y + r.height / 2, 0);
                XTestFakeButtonEvent(x, 1, True, 0);
                XTestFakeButtonEvent(x, 1, False, 0);
                XFlush(x);
                return G_SOURCE_CONTINUE;
            },
            &state);

        const kiv::rect cover = panel.item_of(target)->cover_layer.window_rect();
        // Pressed on the stand-in's thumbnail and moved past the drag threshold over it.
        move(20, 668);
        send_input(1, [&] { XTestFakeButtonEvent(d, 1, True, 0); });
        settle();
        move(28, 676);
        move(40, 690);
        move(120, 640);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, 0);
        XFlush(d);
        move(cover.x + cover.width / 2 - 2, cover.y + cover.height / 2);
        move(cover.x + cover.width / 2, cover.y + cover.height / 2);
        // The pointer's last moves and the key may still be on their way under load.
        pump_until([&] {
            return main.drag_kind == kiv::thumbnail_drag_source && main.drag_panel() &&
                   main.drag_panel()->child_at(1)->visible.value;
        });
        EXPECT_EQ(main.drag_kind, kiv::thumbnail_drag_source);
        // The copy indicator rides on the drag panel.
        ASSERT_NE(main.drag_panel(), nullptr);
        EXPECT_TRUE(main.drag_panel()->child_at(1)->visible.value);
        save_shot(area, main.width, main.height, "stacks_panel_drag.png");
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        ASSERT_TRUE(pump_until([&] { return dir.exists("target/b.jpg"); }));
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), False, 0);
        XFlush(d);
        settle();
        g_source_remove(timer);
        EXPECT_TRUE(asked);
        EXPECT_EQ(source->photos.size(), 2u);  // copied, not moved
        EXPECT_EQ(target->photos.size(), 2u);
        EXPECT_EQ(history.undo_name(), "Copy");
        save_shot(area, main.width, main.height, "stacks_panel_after.png");

        busy->busy.set(false);
        grid.drag_and_drop_started.remove(kiv::funct<grid_stand_in>(&stand_in, &grid_stand_in::on_drag));
        thumb.teardown();
        grid.teardown();
        help.teardown();
        panel.teardown();
        main.close();
        settle();
    }
    kiv::toolkit_skin_folder().clear();
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
