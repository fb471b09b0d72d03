// The edit box's native control on a real window: a GtkEntry (or a GtkTextView) opened over the
// drawn box, text typed through XTest (ASCII, and characters the keymap lacks on a spare keycode
// remapped for the test), Enter, Escape, Tab, Ctrl+C and the multi-line form; the search box's
// buttons clicked. Screenshots go to $TAMOR_SCREENSHOTS when it is set.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ui/edit_box.h"
#include "ui/focus_ring.h"
#include "ui/input.h"
#include "ui/interface_text.h"
#include "ui/layer.h"
#include "ui/viewport.h"
#include "ui/window_procedure.h"

// Xlib last: its macros (None, Status, ...) would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

struct counter {
    int n = 0;
    void hit() { ++n; }
};

// Counts Escape reaching the keyboard state: a field being edited must keep it.
struct escape_watch {
    int escapes = 0;
    void on_key() {
        if (kiv::keyboard().key_code == kiv::vk_escape) ++escapes;
    }
};

class EditOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!start_gtk()) GTEST_SKIP() << "no X server";
        backend = std::make_unique<kiv::gtk_backend>();
        previous = kiv::install_backend(backend.get());
        kiv::init_mouse_state();
        kiv::init_keyboard_state();
        main = std::make_unique<kiv::viewport>();
        main->uses_root_layer.set(true);
        main->create(640, 400, "TAMOR");
        main->drawing_suspended.set(false);
        main->root_layer()->background_color = kiv::colour{40, 40, 44, 255};
        main->root_layer()->opaque.value = true;
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(backend->drawing_area(*main)); }));
        GtkWidget* top = backend->toplevel(*main);
        XSetInputFocus(x_display(), gdk_x11_window_get_xid(gtk_widget_get_window(top)), RevertToParent,
                       CurrentTime);
        ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(top)); }));
        main->root_layer()->redraw();
        main->root_layer()->present();
        settle();
        gdk_event_handler_set(&EditOverlay::count_releases, this, nullptr);
        kiv::keyboard().key_down.add(kiv::funct<escape_watch>(&watch, &escape_watch::on_key));
    }
    void TearDown() override {
        if (!backend) return;
        kiv::keyboard().key_down.remove(kiv::funct<escape_watch>(&watch, &escape_watch::on_key));
        gdk_event_handler_set(&EditOverlay::hand_on, nullptr, nullptr);
        kiv::editbox::end_current_edit();
        main.reset();
        kiv::install_backend(previous);
        backend.reset();
        settle();
    }

    // The search box's menu and cancel buttons clicked, its search typed.
    void search_box_buttons();

    GtkWidget* focused_widget() { return gtk_window_get_focus(GTK_WINDOW(backend->toplevel(*main))); }

    // The server queues synthesised input and hands it on when it gets to it, later than the
    // round trip that sent it on a busy machine: each helper waits until GTK has had the releases
    // it made (and, for a remapped key, before the mapping is put back).
    static void count_releases(GdkEvent* event, gpointer self) {
        if (event->type == GDK_KEY_RELEASE || event->type == GDK_BUTTON_RELEASE)
            ++static_cast<EditOverlay*>(self)->releases;
        gtk_main_do_event(event);
    }
    static void hand_on(GdkEvent* event, gpointer) { gtk_main_do_event(event); }
    void wait_for_releases(int more, int since) {
        pump_until([&] { return releases >= since + more; });
        settle();
    }

    // GTK's next whole frame. A control just hidden keeps its window until GTK lays the overlay
    // out again at a frame: a press before that goes to the toplevel, not the drawing area.
    void next_frame() {
        int ticks = 0;
        GtkWidget* area = backend->drawing_area(*main);
        const guint id = gtk_widget_add_tick_callback(
            area,
            [](GtkWidget*, GdkFrameClock*, gpointer n) -> gboolean {
                ++*static_cast<int*>(n);
                return G_SOURCE_CONTINUE;
            },
            &ticks, nullptr);
        pump_until([&] { return ticks >= 2; });
        gtk_widget_remove_tick_callback(area, id);
    }

    void click_at(int x, int y) {
        next_frame();
        const int since = releases;
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(*main)), &ox, &oy);
        Display* d = x_display();
        XTestFakeMotionEvent(d, -1, ox + x, oy + y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XFlush(d);
        wait_for_releases(1, since);
    }
    void click_on(kiv::layer& l) {
        const kiv::rect r = l.window_rect();
        click_at(r.x + r.width / 2, r.y + r.height / 2);
    }

    void key(KeySym sym, bool ctrl = false, bool shift = false) {
        const int since = releases;
        Display* d = x_display();
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (ctrl) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, 0);
        if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, 0);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, 0);
        if (ctrl) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), False, 0);
        XFlush(d);
        wait_for_releases(1 + int(ctrl) + int(shift), since);
    }

    // Types UTF-8 text: characters the keymap has on their own key, the others on a spare
    // keycode remapped to the character's keysym for the one press and put back after.
    void type(const std::string& text) {
        Display* d = x_display();
        int low = 0, high = 0;
        XDisplayKeycodes(d, &low, &high);
        for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
            const gunichar c = g_utf8_get_char(p);
            const KeySym sym = c < 0x80 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x1000000 + c);
            KeyCode code = c < 0x80 ? XKeysymToKeycode(d, sym) : 0;
            bool shifted = false;
            if (code && XkbKeycodeToKeysym(d, code, 0, 0) != sym) shifted = XkbKeycodeToKeysym(d, code, 0, 1) == sym;
            KeyCode spare = 0;
            if (!code) {
                for (int k = high; k >= low && !spare; --k) {
                    int per = 0;
                    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(k), 1, &per);
                    bool empty = true;
                    for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
                    XFree(syms);
                    if (empty) spare = static_cast<KeyCode>(k);
                }
                ASSERT_NE(spare, 0) << "no spare keycode";
                KeySym both[2] = {sym, sym};
                XChangeKeyboardMapping(d, spare, 2, both, 1);
                XSync(d, False);
                settle();
                code = spare;
            }
            const int since = releases;
            if (shifted) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, 0);
            XTestFakeKeyEvent(d, code, True, 0);
            XTestFakeKeyEvent(d, code, False, 0);
            if (shifted) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, 0);
            XSync(d, False);
            wait_for_releases(1 + int(shifted), since);
            if (spare) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(d, spare, 2, none, 1);
                XSync(d, False);
                settle();
            }
        }
    }

    void screenshot(const char* name) {
        const char* dir = std::getenv("TAMOR_SCREENSHOTS");
        if (!dir) return;
        settle();
        GdkWindow* g = gtk_widget_get_window(backend->toplevel(*main));
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(g, 0, 0, gdk_window_get_width(g), gdk_window_get_height(g));
        if (!shot) return;
        gdk_pixbuf_save(shot, (std::string(dir) + "/" + name).c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }

    std::unique_ptr<kiv::gtk_backend> backend;
    kiv::backend* previous = nullptr;
    std::unique_ptr<kiv::viewport> main;
    escape_watch watch;
    int releases = 0;  // key and button releases GDK has handed to GTK
};

TEST_F(EditOverlay, TypedAsciiAndUtf8EndedByEnterAndEscape) {
    kiv::editbox e;
    e.background_color = kiv::colour{60, 60, 60, 121};
    e.create(main->root_layer(), 100, 80, 220, 20, "start", true, "", 9);
    counter ended;
    e.edit_ended.add(kiv::funct<counter>(&ended, &counter::hit));

    struct row {
        std::string typed;
        KeySym ending;
        std::string expected;
    } rows[] = {
        {"Tamor 42", XK_Return, "Tamor 42"},
        {"\xC3\xA9t\xC3\xA9 \xD0\x96", XK_Return, "\xC3\xA9t\xC3\xA9 \xD0\x96"},  // "été Ж"
        {"kept", XK_Escape, "kept"},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        click_on(e);
        ASSERT_TRUE(e.editing.value);
        GtkWidget* entry = focused_widget();
        ASSERT_TRUE(GTK_IS_ENTRY(entry)) << "the field has the focus";
        // GTK lays a newly shown control out at its next frame.
        pump_until([&] { return gtk_widget_get_allocated_width(entry) > 1; });
        // Opened over the drawn box: its top-left in the drawing area is the control rectangle's.
        gint ex = -1, ey = -1;
        gtk_widget_translate_coordinates(entry, backend->drawing_area(*main), 0, 0, &ex, &ey);
        const kiv::rect caption = e.caption.window_rect();
        EXPECT_EQ(ex, caption.x - 2);
        EXPECT_EQ(ey, caption.y + 3);
        EXPECT_EQ(gtk_widget_get_allocated_width(entry), 220);
        EXPECT_EQ(gtk_widget_get_allocated_height(entry), 18);
        gint start = 0, end = 0;
        EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
        EXPECT_EQ(end - start, g_utf8_strlen(e.text().c_str(), -1)) << "the whole text selected";
        type(r.typed);
        if (n == 0) screenshot("edit_box_typing.png");
        key(r.ending);
        EXPECT_FALSE(e.editing.value);
        EXPECT_EQ(e.text(), r.expected);
        EXPECT_EQ(ended.n, ++n);
        EXPECT_EQ(focused_widget(), backend->drawing_area(*main)) << "the focus went back";
    }
    EXPECT_EQ(watch.escapes, 0) << "Escape ended the edit and went no further";
    e.edit_ended.clear();

    // The multi-line form: a text view holding the lines, ended by Enter. (One window test
    // process each costs a private X server start, so the forms share this one.)
    kiv::editbox m;
    m.multi_line = true;
    m.create(main->root_layer(), 100, 200, 240, 80, "line one\nline two", true, "", 9);
    click_on(m);
    ASSERT_TRUE(m.editing.value);
    GtkWidget* view = focused_widget();
    ASSERT_TRUE(GTK_IS_TEXT_VIEW(view));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    EXPECT_TRUE(gtk_text_buffer_get_has_selection(buffer)) << "the whole text selected";
    key(XK_End, true);  // Ctrl+End: after the last line
    type(" and more");
    screenshot("edit_box_multi_line.png");
    key(XK_Return);
    EXPECT_EQ(m.text(), "line one\nline two and more");

    // Shift+Return and Ctrl+Return start a new line in the field, as the platform's multi-line
    // fields do; Return alone ends the edit with every line typed.
    click_on(m);
    ASSERT_TRUE(m.editing.value);
    type("one");
    key(XK_Return, false, true);
    EXPECT_TRUE(m.editing.value) << "Shift+Return ended the edit";
    type("two");
    key(XK_Return, true);
    EXPECT_TRUE(m.editing.value) << "Ctrl+Return ended the edit";
    type("three");
    key(XK_Return);
    EXPECT_FALSE(m.editing.value);
    EXPECT_EQ(m.text(), "one\ntwo\nthree");
}

TEST_F(EditOverlay, CtrlCCopiesTabMovesAndSearchBoxButtons) {
    kiv::editbox a, b;
    a.create(main->root_layer(), 100, 80, 200, 20, "first", true, "", 9);
    b.create(main->root_layer(), 100, 130, 200, 20, "second", true, "", 9);
    kiv::focus_group ring;
    ring.create_ring(main->root_layer(), TAMOR_SKIN_DIR);
    ring.add(&a);
    ring.add(&b);
    ring.activate();
    click_on(a);
    ASSERT_TRUE(a.editing.value);
    key(XK_c, true);
    EXPECT_TRUE(a.editing.value) << "Ctrl+C leaves the edit open";
    gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    EXPECT_STREQ(copied ? copied : "", "first");
    g_free(copied);

    type("1");
    key(XK_Tab);
    EXPECT_EQ(a.text(), "1");
    EXPECT_FALSE(a.editing.value);
    ASSERT_TRUE(b.editing.value) << "Tab opened the next field";
    type("2");
    key(XK_Return);
    EXPECT_EQ(b.text(), "2");
    ring.deactivate();
    ring.clear();
    search_box_buttons();
}

void EditOverlay::search_box_buttons() {
    kiv::searchbox s;
    s.create(main->root_layer(), 100, 40, 260, 23, "search", true, TAMOR_SKIN_DIR);
    counter menu, cleared, searched;
    s.menu_pressed.add(kiv::funct<counter>(&menu, &counter::hit));
    s.cleared.add(kiv::funct<counter>(&cleared, &counter::hit));
    s.search.add(kiv::funct<counter>(&searched, &counter::hit));
    click_on(s.menu_button);
    EXPECT_EQ(menu.n, 1);
    click_on(s.editbox);
    type("label:red");
    key(XK_Return);
    EXPECT_EQ(searched.n, 1);
    EXPECT_TRUE(s.cancel_button.visible.value);
    screenshot("search_box.png");
    click_on(s.cancel_button);
    EXPECT_EQ(cleared.n, 1);
    EXPECT_EQ(s.editbox.text(), "");
    EXPECT_FALSE(s.cancel_button.visible.value);
    s.menu_pressed.clear();
    s.cleared.clear();
    s.search.clear();
}

}  // namespace
