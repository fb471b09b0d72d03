// The GTK backend on a real X server: windows, presenting, full screen, menus, accelerators from
// synthesised key events, nested loops.
//
// The tests synthesise input with XTest and one starts a window manager, so they run on an Xvfb
// of their own (one per process, started at the first test): other window tests running at the
// same time on the shared display neither see this input nor get managed.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/process.h"
#include "framework/thread_request.h"
#include "platform/hand_off.h"
#include "ui/input.h"
#include "ui/layer.h"
#include "ui/menu.h"
#include "ui/viewport.h"
#include "ui/window_procedure.h"

// Xlib last: its macros (None, Status, ...) would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"


namespace {

using namespace gtk_test;

struct counter {
    std::vector<int> commands;
    void on_command(int& c) { commands.push_back(c); }
};

class GtkBackend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!start_gtk()) GTEST_SKIP() << "no X server";
        backend = std::make_unique<kiv::gtk_backend>();
        previous = kiv::install_backend(backend.get());
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::menu_command.connect(kiv::delegate_funct_p1<counter, int>(&c, &counter::on_command));
    }
    void TearDown() override {
        if (!backend) return;
        kiv::menu_command.disconnect(kiv::delegate_funct_p1<counter, int>(&c, &counter::on_command));
        main.reset();
        kiv::install_backend(previous);
        backend.reset();
        settle();
    }
    void open_main() {
        main = std::make_unique<kiv::viewport>();
        main->uses_root_layer.set(true);
        main->create(1024, 718, "TAMOR");
        main->drawing_suspended.set(false);
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(*main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main->width;
        }));
        settle();
    }
    GdkPixbuf* screenshot() {
        GdkWindow* g = gtk_widget_get_window(backend->drawing_area(*main));
        return gdk_pixbuf_get_from_window(g, 0, 0, main->width, main->height);
    }
    static std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
        const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
        return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
    }
    void present_and_wait(const kiv::rect& r) {
        int draws = backend->draw_count(*main);
        main->present_rect(r);
        ASSERT_TRUE(pump_until([&] { return backend->draw_count(*main) > draws; }));
        settle();
    }

    std::unique_ptr<kiv::gtk_backend> backend;
    kiv::backend* previous = nullptr;
    std::unique_ptr<kiv::viewport> main;
    counter c;
};

TEST_F(GtkBackend, PresentedSceneIsWhatTheScreenShows) {
    open_main();
    GtkWidget* area = backend->drawing_area(*main);
    EXPECT_EQ(gtk_widget_get_allocated_width(area), 1024);
    EXPECT_EQ(gtk_widget_get_allocated_height(area), 718);

    // A composed scene: the root and two coloured children, one half transparent.
    kiv::layer a, b;
    a.background_color = kiv::colour{200, 30, 40, 255};
    a.create_simple(main->root_layer(), 100, 80, 300, 200, "a", true);
    b.background_color = kiv::colour{20, 40, 250, 128};
    b.create_simple(main->root_layer(), 250, 150, 400, 300, "b", true);
    main->root_layer()->refresh();
    present_and_wait(kiv::rect{0, 0, 1024, 718});

    GdkPixbuf* shot = screenshot();
    ASSERT_NE(shot, nullptr);
    int mismatches = 0;
    for (int y = 0; y < 718; ++y)
        for (int x = 0; x < 1024; ++x) {
            if (x >= 1024 - 14 && y >= 718 - 14) continue;  // the size grip
            const std::uint8_t* px = main->root_layer()->pixels + (static_cast<size_t>(y) * 1024 + x) * 4;
            std::uint32_t composed = (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
            if (pixel(shot, x, y) != backend->back_buffer_pixel(*main, x, y) || pixel(shot, x, y) != composed)
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    if (const char* dir = std::getenv("TAMOR_SCREENSHOTS"))
        gdk_pixbuf_save(shot, (std::string(dir) + "/scene.png").c_str(), "png", nullptr, nullptr);
    const std::uint32_t red = pixel(shot, 150, 100);
    EXPECT_NEAR(int(red >> 16), 0xC8, 1);  // the first layer, within a step of its colour
    EXPECT_EQ(pixel(shot, 10, 10), 0xDCDCDCu);
    // The grip's three lines are drawn over the corner.
    int grip = 0;
    for (int y = 718 - 14; y < 718; ++y)
        for (int x = 1024 - 14; x < 1024; ++x) grip += pixel(shot, x, y) == 0xB4B4B4u;
    EXPECT_GE(grip, 24);
    g_object_unref(shot);

    // A damaged rectangle is presented alone: pixels changed elsewhere stay off screen.
    std::uint8_t* root = main->root_layer()->pixels;
    for (int y = 0; y < 718; ++y)
        for (int x = 0; x < 1024; ++x) {
            std::uint8_t* px = root + (static_cast<size_t>(y) * 1024 + x) * 4;
            px[0] = 10, px[1] = 200, px[2] = 20;
        }
    present_and_wait(kiv::rect{500, 500, 1, 1});
    present_and_wait(kiv::rect{20, 30, 40, 10});
    shot = screenshot();
    EXPECT_EQ(pixel(shot, 500, 500), 0x0AC814u);
    EXPECT_EQ(pixel(shot, 20, 30), 0x0AC814u);
    EXPECT_EQ(pixel(shot, 59, 39), 0x0AC814u);
    EXPECT_EQ(pixel(shot, 60, 39), 0xDCDCDCu);
    EXPECT_EQ(pixel(shot, 501, 500), 0xDCDCDCu);
    EXPECT_EQ(pixel(shot, 150, 100), red);
    g_object_unref(shot);
}

TEST_F(GtkBackend, FullScreenOnAndOffGoesBackToTheFormerRectangle) {
    window_manager wm;
    ASSERT_GT(wm.pid, 0);
    ASSERT_TRUE(pump_until([&] { return wm.running(); }));
    open_main();
    GdkWindow* top = gtk_widget_get_window(backend->toplevel(*main));
    GdkRectangle before;
    // A request made before the window manager has taken the window in would be lost.
    // The window manager has taken the window in once it has put it into a frame of its own. A
    // map request made while it was still starting up can go unanswered: map the window again.
    auto framed = [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(x_display(), gdk_x11_window_get_xid(top), &root, &parent, &children, &count);
        if (children) XFree(children);
        return parent != root;
    };
    for (int attempt = 0; attempt < 5 && !pump_until(framed, 1000); ++attempt) {
        gtk_widget_hide(backend->toplevel(*main));
        gtk_widget_show_all(backend->toplevel(*main));
    }
    ASSERT_TRUE(framed());
    settle();
    gdk_window_get_frame_extents(top, &before);
    int screen_w = WidthOfScreen(DefaultScreenOfDisplay(x_display()));
    int screen_h = HeightOfScreen(DefaultScreenOfDisplay(x_display()));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        main->enter_full_screen();
        EXPECT_TRUE(kiv::full_screen_active);
        ASSERT_TRUE(pump_until([&] { return main->width == screen_w && main->height == screen_h; }))
            << main->width << " x " << main->height;
        main->leave_full_screen();
        EXPECT_FALSE(kiv::full_screen_active);
        ASSERT_TRUE(pump_until([&] {
            GdkRectangle now;
            gdk_window_get_frame_extents(top, &now);
            return main->width == 1024 && main->height == 718 && now.x == before.x && now.y == before.y &&
                   now.width == before.width && now.height == before.height;
        }));
    }
    main.reset();
    settle();
}

GtkWidget* find_label(GtkWidget* w, const char* text) {
    if (GTK_IS_LABEL(w) && std::strcmp(gtk_label_get_text(GTK_LABEL(w)), text) == 0) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    for (GList* l = children; l && !found; l = l->next) found = find_label(GTK_WIDGET(l->data), text);
    g_list_free(children);
    return found;
}

GtkWidget* item_with(GtkWidget* menu, const char* text) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* l = children; l && !found; l = l->next)
        if (find_label(GTK_WIDGET(l->data), text)) found = GTK_WIDGET(l->data);
    g_list_free(children);
    return found;
}

void send_key(KeySym sym, bool ctrl) {
    Display* d = x_display();
    KeyCode control = XKeysymToKeycode(d, XK_Control_L), key = XKeysymToKeycode(d, sym);
    if (ctrl) XTestFakeKeyEvent(d, control, True, 0);
    XTestFakeKeyEvent(d, key, True, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    if (ctrl) XTestFakeKeyEvent(d, control, False, 0);
    XFlush(d);
}

TEST_F(GtkBackend, MenusMirrorTheModelAndAcceleratorsFireFromRealKeys) {
    open_main();
    kiv::menu_handle file = kiv::create_popup_menu("File", 1);
    kiv::append_menu_item("Export", "<ctrl><e>", file, 51, true, false);
    kiv::append_menu_item("Show Grid", "", file, 52, true, true);
    kiv::append_menu_item("separator", "", file, 0, true, false);
    kiv::append_menu_item("Pick", "<p>", file, 53, false, false);
    kiv::menu_handle bar = kiv::main_menu_bar();
    kiv::add_menu_to_bar(bar, file);
    kiv::build_accelerator_table();
    settle();

    GtkWidget* menu = backend->menu_widget(file);
    ASSERT_NE(item_with(backend->menu_widget(bar), "File"), nullptr);
    GtkWidget* grid = item_with(menu, "Show Grid");
    ASSERT_TRUE(grid && GTK_IS_CHECK_MENU_ITEM(grid));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(grid)));
    GtkWidget* pick = item_with(menu, "Pick");
    ASSERT_NE(pick, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(pick));
    EXPECT_NE(find_label(item_with(menu, "Export"), "Ctrl+e"), nullptr);

    if (const char* dir = std::getenv("TAMOR_SCREENSHOTS")) {
        // The menu as the user sees it, opened from the bar.
        GtkWidget* bar_widget = backend->menu_widget(bar);
        gtk_menu_shell_select_item(GTK_MENU_SHELL(bar_widget), item_with(bar_widget, "File"));
        settle();
        pump_until([] { return false; }, 300);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, 400, 250);
        gdk_pixbuf_save(shot, (std::string(dir) + "/menu.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar_widget));
        settle();
    }

    // The model changes and the mirror follows.
    kiv::check_menu_item(2, file, false);
    kiv::enable_menu_item(4, file, true);
    grid = item_with(menu, "Show Grid");
    EXPECT_FALSE(GTK_IS_CHECK_MENU_ITEM(grid) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(grid)));
    EXPECT_TRUE(gtk_widget_get_sensitive(item_with(menu, "Pick")));

    // An activated item reaches the command dispatch through the main loop.
    gtk_menu_item_activate(GTK_MENU_ITEM(item_with(menu, "Export")));
    EXPECT_TRUE(c.commands.empty());
    ASSERT_TRUE(pump_until([&] { return c.commands.size() == 1; }));
    EXPECT_EQ(c.commands[0], 51);

    // Real key events through the X server.
    GtkWidget* top = backend->toplevel(*main);
    XSetInputFocus(x_display(), gdk_x11_window_get_xid(gtk_widget_get_window(top)), RevertToParent, CurrentTime);
    ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(top)); }));
    send_key(XK_e, true);
    ASSERT_TRUE(pump_until([&] { return c.commands.size() == 2; }));
    EXPECT_EQ(c.commands[1], 51);
    send_key(XK_p, false);
    ASSERT_TRUE(pump_until([&] { return c.commands.size() == 3; }));
    EXPECT_EQ(c.commands[2], 53);

    // While a text field is edited its keys are its own.
    auto edit = backend->create_edit(*main, kiv::rect{100, 100, 200, 24}, "", kiv::native_edit_style{});
    edit->show(true);
    edit->focus();
    settle();
    send_key(XK_p, false);
    send_key(XK_a, true);  // select all in the field, never a command
    ASSERT_TRUE(pump_until([&] { return edit->text() == "p"; }));
    settle();
    EXPECT_EQ(c.commands.size(), 3u);
    edit.reset();
    settle();

    // While a popover is open no accelerator fires.
    kiv::layer popover;
    main->open_popover = &popover;
    send_key(XK_e, true);
    send_key(XK_x, false);  // a key that reaches the toolkit, so the events above were handled
    ASSERT_TRUE(pump_until([&] { return kiv::keyboard().key_code == 'x'; }));
    EXPECT_EQ(c.commands.size(), 3u);
    main->open_popover = nullptr;
    // Keys that type a control character in GDK's eyes still take their table code.
    send_key(XK_Delete, false);
    ASSERT_TRUE(pump_until([&] { return kiv::keyboard().key_code == 7; }));
    send_key(XK_F10, false);  // the toolkit's key, not GTK's menu-bar key
    ASSERT_TRUE(pump_until([&] { return kiv::keyboard().key_code == 160; }));
    EXPECT_FALSE(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(backend->menu_widget(bar))));
    kiv::destroy_popup_menu(file);
    kiv::current_accelerators() = kiv::accelerator_table();
}

struct worker_result : kiv::envelope {
    bool* delivered_flag = nullptr;
    void on_delivered() { *delivered_flag = true; }
};

struct clicked_flag {
    bool clicked = false;
    void on_click() { clicked = true; }
};

TEST_F(GtkBackend, HandOffDeliveredInsideNestedLoopEndedByAClick) {
    open_main();
    kiv::glib_hand_off channel;
    clicked_flag box;
    kiv::layer button;
    button.interactive.value = true;
    button.background_color = kiv::colour{0, 120, 0, 255};
    button.create_simple(main->root_layer(), 200, 200, 100, 40, "ok", true);
    button.click.add(kiv::funct<clicked_flag>(&box, &clicked_flag::on_click));
    main->root_layer()->refresh();
    main->present_all();
    settle();

    bool delivered = false;
    auto* result = new worker_result;
    result->delivered_flag = &delivered;
    result->delivered.add(kiv::funct<worker_result>(result, &worker_result::on_delivered));
    bool handed = false;
    std::thread worker([&] { handed = kiv::hand_off(result); });

    // The "user" clicks the box's button once the work has arrived; a later event is queued
    // right behind the click.
    struct script {
        bool* delivered;
        bool clicked_sent = false;
    } s{&delivered};
    // The pointer rests on the button first (the drawing area's origin on the screen + its place).
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(*main)), &ox, &oy);
    guint clicker = g_timeout_add(5, [](gpointer p) -> gboolean {
        auto* sc = static_cast<script*>(p);
        if (!*sc->delivered) return G_SOURCE_CONTINUE;
        Display* d = x_display();
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        sc->clicked_sent = true;
        return G_SOURCE_REMOVE;
    }, &s);
    XTestFakeMotionEvent(x_display(), -1, ox + 250, oy + 220, 0);
    XFlush(x_display());

    // The limit only keeps a broken build from hanging.
    gint64 limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    guint waker = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    int rc = backend->run_nested_loop([&] { return !box.clicked && g_get_monotonic_time() < limit; });
    g_source_remove(waker);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(box.clicked);
    worker.join();
    EXPECT_TRUE(handed);
    if (!s.clicked_sent) g_source_remove(clicker);

    // Nothing that arrived after the click was swallowed by the loop's end.
    bool later = false;
    g_idle_add([](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
    }, &later);
    EXPECT_TRUE(pump_until([&] { return later; }));
    button.teardown();
}

// The toolkit's complaints (criticals and warnings of GLib, GObject and GTK) counted while alive.
struct toolkit_complaints {
    static constexpr const char* domains[] = {"GLib", "GLib-GObject", "Gtk", "Gdk"};
    std::vector<guint> ids;
    std::vector<std::string> lines;
    toolkit_complaints() {
        for (const char* d : domains)
            ids.push_back(g_log_set_handler(d, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                            &toolkit_complaints::on_log, this));
    }
    ~toolkit_complaints() {
        for (std::size_t i = 0; i < ids.size(); ++i) g_log_remove_handler(domains[i], ids[i]);
    }
    static void on_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
        static_cast<toolkit_complaints*>(self)->lines.push_back(std::string(domain ? domain : "") + ": " + message);
    }
};

// A dialog's text field goes after its window at the end of a run: the field, focused in either
// form, lets go of its widgets without asking a freed one anything.
TEST_F(GtkBackend, TextFieldOutlivingItsWindowLetsGoQuietly) {
    for (const bool multi_line : {false, true}) {
        open_main();
        kiv::native_edit_style style;
        style.multi_line = multi_line;
        auto edit = backend->create_edit(*main, kiv::rect{100, 100, 200, 60}, "caption", style);
        ASSERT_NE(edit, nullptr);
        edit->show(true);
        edit->focus();
        settle();
        toolkit_complaints complaints;
        main->close();
        settle();
        edit.reset();
        settle();
        std::string said;
        for (const std::string& l : complaints.lines) said += l + "\n";
        EXPECT_TRUE(complaints.lines.empty()) << (multi_line ? "multi-line: " : "one line: ") << said;
        main.reset();
    }
}

}  // namespace
