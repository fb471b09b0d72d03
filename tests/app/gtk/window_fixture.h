// The application on the GTK backend with its main window mapped on the private X server, for the
// window tests: its set-up and teardown, the boxes it shows answered, the steps a person takes
// (keys, clicks, the pointer, a folder opened, a batch rename) and the window's picture as the X
// server holds it (kept in $TAMOR_SCREENSHOTS when that names a folder). The fixtures of each
// window test file derive from `window_fixture`, saying through `window_fixture_options` what
// sets them apart. Include it last, as the private display's header it brings in.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/dialogs.h"
#include "app/preferences.h"
#include "catalog/stack.h"
#include "framework/thread_request.h"
#include "meta/reader.h"
#include "platform/file_dialogs.h"
#include "platform/hand_off.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/window_procedure.h"

#include "tests/app/opened_paths.h"
#include "tests/platform/gtk/private_display.h"
#include "tests/platform/gtk/window_manager.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace app_window_test {

// openbox for the whole process, started by the first test that asks for it.
inline gtk_test::openbox_process& process_window_manager() {
    static gtk_test::openbox_process openbox;
    return openbox;
}

struct rgb {
    int r, g, b;
    bool operator==(const rgb&) const = default;
};

// What sets one file's window tests apart from another's.
struct window_fixture_options {
    // openbox manages the windows: the test starts once the main window is framed and shown.
    bool window_manager = true;
    // The XMP library is started, for the photos' metadata.
    bool metadata = true;
    // Each box is shot, as `step` + "_box.png", before its first button answers it.
    bool shoot_boxes = false;
};

class window_fixture : public ::testing::Test {
protected:
    explicit window_fixture(window_fixture_options options = {}) : options_(options) {}

    void SetUp() override {
        if (!gtk_test::start_gtk()) GTEST_SKIP() << "no X server";
        if (options_.window_manager && !process_window_manager().start()) GTEST_SKIP() << "no window manager";
        if (options_.metadata) {
            ASSERT_TRUE(meta::init());
        }
        hand_off = std::make_unique<kiv::glib_hand_off>();
        backend = std::make_unique<kiv::gtk_backend>();
        previous_ = kiv::install_backend(backend.get());
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        kiv::init_application_clock(15);
        kiv::set_file_dialog_backend(&file_dialogs);
        // The binary's private configuration folder (set up by its application window test's file).
        ASSERT_TRUE(kivapp::user_app_folders(folders));
        app = std::make_unique<kivapp::application>();
        before_app_init();
        if (HasFatalFailure()) return;
        app->resource_folder = TAMOR_RESOURCE_DIR;
        app->ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
        ASSERT_TRUE(app->init(folders, true));
        ASSERT_TRUE(gtk_test::pump_until([&] {
            GtkWidget* a = area();
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == app->main_viewport.width;
        }));
        if (options_.window_manager) {
            // GTK counts the window as mapped once it has asked; the window manager maps it later,
            // and until then the screen shows nothing of it and clicks on it are lost. A window
            // manager still starting up can drop that request for good (the window then stays
            // unmanaged and unmapped), so the request is made again while the window is not shown.
            Display* d = gtk_test::x_display();
            const Window top = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(area())));
            gint64 asked = g_get_monotonic_time();
            ASSERT_TRUE(gtk_test::pump_until([&] {
                XWindowAttributes seen{};
                if (XGetWindowAttributes(d, gdk_x11_window_get_xid(gtk_widget_get_window(area())), &seen) &&
                    seen.map_state == IsViewable)
                    return true;
                if (g_get_monotonic_time() - asked > 2000000) {
                    XMapWindow(d, top);
                    XFlush(d);
                    asked = g_get_monotonic_time();
                }
                return false;
            }));
        }
        gtk_test::settle();
        watcher_ = g_timeout_add(20, &window_fixture::look_at_box, this);
    }
    void TearDown() override {
        if (watcher_) g_source_remove(watcher_);
        if (app) {
            app->shutdown();
            app.reset();
        }
        kiv::viewport::main_viewport = nullptr;
        kiv::set_file_dialog_backend(nullptr);
        if (backend) kiv::install_backend(previous_);
        gtk_test::settle();
        backend.reset();
        EXPECT_TRUE(kiv::thread_request::wait_for_workers(std::chrono::seconds(120)));
        hand_off.reset();
    }

    // Hooks of the fixtures that derive from this one.
    // Between the application's construction and its start: checks of the folders it is to use.
    virtual void before_app_init() {}
    // Whether a box shown is answered (its text kept, its first button clicked) or left to the test.
    virtual bool answers(kiv::message_view&) { return true; }
    // After each shot: the time it took was the test's, not the window's.
    virtual void shot_taken() {}

    GtkWidget* area() { return backend->drawing_area(app->main_viewport); }

    // The window as the X server holds it once what the last steps changed has been composed and
    // painted; kept when TAMOR_SCREENSHOTS names a folder (and a name is given).
    GdkPixbuf* shoot(const std::string& name) {
        gtk_test::settle();
        gtk_test::wait_clock_ticks();
        gtk_test::paint_now(*backend, app->main_viewport);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(area()), 0, 0, app->main_viewport.width,
                                                     app->main_viewport.height);
        if (shot && !name.empty())
            if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
                gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
        shot_taken();
        return shot;
    }
    // The window shot again until `seen` holds of it, or the wait's limit (the caller's checks then
    // say what is missing): a step's result reaches the screen some ticks after the step.
    GdkPixbuf* shoot_until(const std::string& name, const std::function<bool(GdkPixbuf*)>& seen) {
        GdkPixbuf* shot = nullptr;
        gtk_test::pump_until([&] {
            if (shot) g_object_unref(shot);
            shot = shoot(name);
            return shot && seen(shot);
        });
        return shot;
    }
    // A screenshot's pixel.
    static rgb pixel(GdkPixbuf* p, int x, int y) {
        const guchar* px =
            gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
        return rgb{px[0], px[1], px[2]};
    }

    // The pointer moved by XTest to a point of the drawing area, the events it makes handled.
    void move_pointer(int x, int y) {
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(area()), &ox, &oy);
        XTestFakeMotionEvent(gtk_test::x_display(), -1, ox + x, oy + y, CurrentTime);
        XSync(gtk_test::x_display(), False);
        gtk_test::settle();
    }
    // A left click in the middle of the rectangle, its press and release sent at once.
    void click(const kiv::rect& r) {
        move_pointer(r.x + r.width / 2, r.y + r.height / 2);
        Display* d = gtk_test::x_display();
        gtk_test::send_input(1, [&] { XTestFakeButtonEvent(d, 1, True, CurrentTime); });
        gtk_test::send_input(1, [&] { XTestFakeButtonEvent(d, 1, False, CurrentTime); });
        gtk_test::settle();
    }
    // A key typed with the modifiers held around it, to the window that has the keyboard.
    void key(KeySym k, std::initializer_list<KeySym> modifiers = {}) {
        Display* d = gtk_test::x_display();
        gtk_test::send_input(2 + 2 * int(modifiers.size()), [&] {
            for (KeySym m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, CurrentTime);
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
            for (KeySym m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), False, CurrentTime);
        });
        gtk_test::settle();
    }

    // A menu command carried out.
    void run(int id) {
        app->dispatch(id);
        gtk_test::settle();
    }
    // The folder opened as a folder stack, made current.
    kiv::stack_desc* open_folder(const std::string& folder) {
        EXPECT_TRUE(app_test::open_and_land(*app, {folder}, [](auto done) { return gtk_test::pump_until(done); }))
            << "the open of " << folder << " did not land";
        gtk_test::settle();
        return app->catalog.current_stack;
    }
    // A batch rename by find and replace over the selected photos: the dialog opened from the
    // menu, its boxes filled and OK clicked; `before_ok` runs just before the click.
    void rename_selected(const std::string& find, const std::string& replace,
                         const std::function<void()>& before_ok = {}) {
        int batch_renaming = 178;
        app->dispatch(batch_renaming);
        gtk_test::settle();
        kiv::rename_find_replace_view& d = app->dialogs->batch_rename;
        ASSERT_TRUE(gtk_test::pump_until([&] { return d.visible.value; }));
        d.find_box.set_text(find);
        d.replace_box.set_text(replace);
        if (before_ok) before_ok();
        click(d.ok_button.window_rect());
        ASSERT_TRUE(gtk_test::pump_until([&] { return !d.visible.value; })) << "OK was not clicked";
    }

    std::unique_ptr<kiv::glib_hand_off> hand_off;
    std::unique_ptr<kiv::gtk_backend> backend;
    kiv::scripted_file_dialogs file_dialogs;
    kivapp::app_folders folders;
    std::unique_ptr<kivapp::application> app;
    // The texts of the boxes answered, and the name of the step under way (the screenshots').
    std::vector<std::string> told;
    std::string step = "start";

private:
    // A box shown (in its own loop, inside the step that showed it): its text kept, the window
    // shot with it when asked, then closed with its first button.
    static gboolean look_at_box(gpointer self) {
        auto* t = static_cast<window_fixture*>(self);
        kiv::message_view* box = kiv::shown_message_view();
        if (!box || t->looking_ || !t->answers(*box)) return G_SOURCE_CONTINUE;
        t->looking_ = true;
        t->told.push_back(box->text);
        if (t->options_.shoot_boxes)
            if (GdkPixbuf* shot = t->shoot(t->step + "_box.png")) g_object_unref(shot);
        box->on_button1();
        t->looking_ = false;
        return G_SOURCE_CONTINUE;
    }

    const window_fixture_options options_;
    kiv::backend* previous_ = nullptr;
    guint watcher_ = 0;
    bool looking_ = false;
};

}  // namespace app_window_test
