// The search dialog on a real window: filled in by real clicks and typing, its picture looked at,
// and Enter pressing OK once the typing has ended.
#include "platform/gtk/gtk_backend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/edit_box.h"
#include "ui/input.h"
#include "ui/viewport.h"
#include "views/search_dialog.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "tests/platform/gtk/private_display.h"

namespace {

using namespace gtk_test;

std::uint32_t pixel(GdkPixbuf* p, int x, int y) {
    const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
    return (std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2];
}

void press_key(KeySym sym) {
    Display* d = x_display();
    const KeyCode code = XKeysymToKeycode(d, sym);
    send_input(2, [&] {
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
    });
    settle();
}

// Lower-case letters, digits, '.' and blanks: each has a key of its own whose keysym is the
// character.
void type(const std::string& text) {
    for (char c : text) press_key(static_cast<KeySym>(static_cast<unsigned char>(c)));
}

TEST(search_dialog_window, filled_in_by_typing_and_confirmed_by_enter) {
    if (!start_gtk()) GTEST_SKIP() << "no X server";
    auto backend = std::make_unique<kiv::gtk_backend>();
    kiv::backend* previous = kiv::install_backend(backend.get());
    kiv::init_mouse_state();
    kiv::init_keyboard_state();
    // Clicks on different boxes in quick succession are not double clicks here.
    kiv::mouse().double_click_limit.value = 0;
    {
        kiv::viewport main;
        main.uses_root_layer.set(true);
        main.create(900, 800, "TAMOR");
        main.drawing_suspended.set(false);
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* a = backend->drawing_area(main);
            return gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == main.width;
        }));
        settle();

        auto owned = std::make_unique<kiv::search_view>();
        kiv::search_view& dialog = *owned;
        std::vector<std::string> handed;
        dialog.add_smart_stack = [&](const std::string& e, int) { handed.push_back(e); };
        dialog.open(main.root_layer(), TAMOR_SKIN_DIR);
        dialog.visible.set(true);
        main.root_layer()->redraw_deep();
        main.present_all();
        settle();

        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(backend->drawing_area(main)), &ox, &oy);
        // On the box picture of a check box, in the middle of anything else.
        auto click_on = [&](kiv::layer& l) {
            const kiv::rect r = l.window_rect();
            const int x = dynamic_cast<kiv::checkbox*>(&l) ? r.x + 7 : r.x + r.width / 2;
            Display* d = x_display();
            send_input(2, [&] {
                XTestFakeMotionEvent(d, -1, ox + x, oy + r.y + r.height / 2, 0);
                XTestFakeButtonEvent(d, 1, True, 0);
                XTestFakeButtonEvent(d, 1, False, 0);
            });
            settle();
        };
        for (kiv::checkbox* c : {&dialog.rating_check, &dialog.words_check, &dialog.position_check,
                                 &dialog.labels.boxes[1], &dialog.label_check}) {
            click_on(*c);
            pump_until([&] { return c->checked.value; });  // the click may still be on its way under load
            EXPECT_TRUE(c->checked.value) << c->window_rect().x << "," << c->window_rect().y;
        }
        EXPECT_TRUE(dialog.words_check.checked.value);

        click_on(dialog.all_words);
        ASSERT_TRUE(pump_until([&] { return kiv::editbox::current_edit == &dialog.all_words; }));
        type("sea beach");
        press_key(XK_Return);
        EXPECT_EQ(dialog.all_words.text(), "sea beach");
        click_on(dialog.latitude_field);
        type("48.8566");
        press_key(XK_Return);
        EXPECT_EQ(dialog.latitude_field.text(), "48.85660");
        click_on(dialog.longitude_field);
        type("2.3522");
        press_key(XK_Return);
        const std::string expected =
            " @rating>=5 @coloring=red sea beach @lat>=48.79 @lat<=48.93 @lon>=2.21 @lon<=2.49";
        EXPECT_EQ(dialog.preview.name.value, expected);
        settle();

        paint_now(*backend, main);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(backend->drawing_area(main)), 0, 0,
                                                     main.width, main.height);
        ASSERT_NE(shot, nullptr);
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/search_dialog.png").c_str(), "png", nullptr, nullptr);
        // The typed words in their field and the expression in the preview are drawn.
        auto inked = [&](const kiv::rect& r, int width) {
            const std::uint32_t ground = pixel(shot, r.x + r.width - 2, r.y + r.height - 2);
            int n = 0;
            for (int x = r.x + 2; x < r.x + width; ++x)
                for (int y = r.y + 2; y < r.y + r.height - 2; ++y) n += pixel(shot, x, y) != ground;
            return n;
        };
        EXPECT_GT(inked(dialog.all_words.window_rect(), 60), 20);
        const kiv::rect preview = dialog.preview.window_rect();
        EXPECT_GT(inked(preview, 400), 200);
        g_object_unref(shot);

        press_key(XK_Return);  // no edit open: Enter is OK's
        ASSERT_TRUE(pump_until([&] { return !handed.empty(); }));
        EXPECT_EQ(handed, (std::vector<std::string>{expected}));
        EXPECT_FALSE(dialog.visible.value);

        // Gone before the window, with the native controls its fields ended.
        owned.reset();
        main.close();
        settle();
    }
    kiv::install_backend(previous);
    backend.reset();
    settle();
}

}  // namespace
