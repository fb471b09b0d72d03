// The complete IPTC popover and the colour-label dialog on a real window, each shown over a dark
// back layer; a long text typed into every multi-line field of the quick and the complete popover.
// Screenshots go to $TAMOR_SCREENSHOTS when set.
#include "platform/gtk/gtk_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "editing/color_label_view.h"
#include "editing/metadata_popover.h"
#include "meta/reader.h"
#include "meta/writer.h"
#include "tests/catalog/stack_fixture.h"
#include "ui/input.h"
#include "ui/viewport.h"

// Xlib last: its macros would rename names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

// What the process writes on its standard error while this lives, where GTK prints its warnings.
class stderr_capture {
public:
    stderr_capture() {
        std::fflush(stderr);
        gchar* name = nullptr;
        const int fd = g_file_open_tmp("tamor-stderr-XXXXXX", &name, nullptr);
        if (fd < 0) return;
        path_ = name;
        g_free(name);
        saved_ = dup(2);
        dup2(fd, 2);
        close(fd);
    }
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;
    ~stderr_capture() { finish(); }
    bool capturing() const { return saved_ >= 0; }
    // Puts the stream back and returns what was written on it meanwhile.
    std::string finish() {
        if (saved_ < 0) return {};
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        gchar* text = nullptr;
        gsize length = 0;
        std::string written;
        if (g_file_get_contents(path_.c_str(), &text, &length, nullptr)) written.assign(text, length);
        g_free(text);
        unlink(path_.c_str());
        return written;
    }

private:
    std::string path_;
    int saved_ = -1;
};

// A caption of `length` characters in words of lower-case letters, as a long description runs.
std::string long_caption(std::size_t length) {
    static const char* const words[] = {"the", "old", "harbour", "wall", "at", "low", "tide", "seen",
                                        "from", "a", "fishing", "boat", "in", "morning", "light"};
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i) {
        if (!text.empty()) text += ' ';
        text += words[i % std::size(words)];
    }
    text.resize(length);
    if (text.back() == ' ') text.back() = 'x';
    return text;
}

// Types lower-case letters and spaces on the keyboard, a batch at a time, each batch waited on
// until GTK has handled its keys.
bool type_text(const std::string& text) {
    Display* d = x_display();
    constexpr std::size_t batch = 50;
    for (std::size_t at = 0; at < text.size(); at += batch) {
        const std::string part = text.substr(at, batch);
        const bool handled = send_input(static_cast<int>(part.size()) * 2, [&] {
            for (const char c : part) {
                const KeyCode code = XKeysymToKeycode(d, c == ' ' ? XK_space : static_cast<KeySym>(c));
                XTestFakeKeyEvent(d, code, True, 0);
                XTestFakeKeyEvent(d, code, False, 0);
            }
        });
        if (!handled) return false;
    }
    return true;
}

// One key, with Ctrl and Shift held when asked.
bool press(KeySym sym, bool ctrl = false, bool shift = false) {
    Display* d = x_display();
    return send_input(2 + 2 * (int(ctrl) + int(shift)), [&] {
        if (ctrl) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, 0);
        if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, 0);
        if (shift) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, 0);
        if (ctrl) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), False, 0);
    });
}

void click_at(kiv::gtk_backend& backend, kiv::viewport& main, int x, int y) {
    gint ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(backend.drawing_area(main)), &ox, &oy);
    Display* d = x_display();
    ASSERT_TRUE(send_input(2, [&] {
        XTestFakeMotionEvent(d, -1, ox + x, oy + y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
    }));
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

// Types `text` into a multi-line edit box opened by a click, with GTK's output on stderr taken
// meanwhile: GTK says nothing, the field keeps every character, and it is scrolled to the caret
// with its top line whole (`whole_lines`: the field is at least a line high). The shot goes to
// $TAMOR_SCREENSHOTS/long_<name>.png when set.
void type_long_text(kiv::gtk_backend& backend, kiv::viewport& main, kiv::editbox& box, const std::string& name,
                    const std::string& text, bool whole_lines) {
    GtkWidget* top = backend.toplevel(main);
    const kiv::rect r = box.window_rect();
    click_at(backend, main, r.x + r.width / 2, r.y + r.height / 2);
    ASSERT_TRUE(pump_until([&] { return GTK_IS_TEXT_VIEW(gtk_window_get_focus(GTK_WINDOW(top))); })) << name;
    GtkTextView* view = GTK_TEXT_VIEW(gtk_window_get_focus(GTK_WINDOW(top)));
    settle();

    stderr_capture err;
    ASSERT_TRUE(err.capturing());
    ASSERT_TRUE(type_text(text)) << name;
    ASSERT_NE(box.overlay.control(), nullptr) << name;
    EXPECT_EQ(box.overlay.control()->text(), text) << name;

    // The view glides to the caret's line; once there, the line is inside the visible part and
    // the topmost line shown starts at its top.
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GdkRectangle visible{}, caret{}, first{};
    const bool reached = pump_until([&] {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
        gtk_text_view_get_iter_location(view, &at, &caret);
        gtk_text_view_get_visible_rect(view, &visible);
        if (!whole_lines) return caret.y + caret.height > visible.y && caret.y < visible.y + visible.height;
        return caret.y >= visible.y && caret.y + caret.height <= visible.y + visible.height;
    });
    EXPECT_TRUE(reached) << name << ": caret line " << caret.y << "+" << caret.height << ", shown " << visible.y
                         << "+" << visible.height;
    EXPECT_GT(visible.y, 0) << name << ": scrolled";
    if (whole_lines) {
        GtkTextIter at;
        gtk_text_view_get_iter_at_location(view, &at, visible.x, visible.y);
        gtk_text_view_get_iter_location(view, &at, &first);
        EXPECT_EQ(first.y, visible.y) << name << ": the top line cut";
    }
    // The scroll bar is laid out again at GTK's next frame.
    paint_now(backend, main);
    settle();
    const std::string said = err.finish();
    const auto lines = std::count(said.begin(), said.end(), '\n');
    std::fprintf(stdout, "%s: %ld lines on stderr\n", name.c_str(), static_cast<long>(lines));
    EXPECT_EQ(lines, 0) << name << ":\n" << said.substr(0, 2000);

    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), 0, 0, gtk_widget_get_allocated_width(top),
                                                 gtk_widget_get_allocated_height(top));
    ASSERT_NE(shot, nullptr);
    if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
        gdk_pixbuf_save(shot, (std::string(out) + "/long_" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);

    kiv::editbox::end_current_edit();
    settle();
    EXPECT_EQ(box.text(), text) << name;
}

// The complete popover's Description typed on three lines, started by Shift+Return and by
// Ctrl+Return and ended by Return: every line is in the field, in what OK writes, and in the
// photo it is written into.
void lines_of_the_description(kiv::gtk_backend& backend, kiv::viewport& main, kiv::metadata_popover& p) {
    kiv::editbox* description = nullptr;
    for (const auto& item : p.items)
        if (item->name == "dc:description") description = &item->edit;
    ASSERT_NE(description, nullptr);
    GtkWidget* top = backend.toplevel(main);
    const kiv::rect r = description->window_rect();
    click_at(backend, main, r.x + r.width / 2, r.y + r.height / 2);
    ASSERT_TRUE(pump_until([&] { return GTK_IS_TEXT_VIEW(gtk_window_get_focus(GTK_WINDOW(top))); }));
    settle();
    ASSERT_TRUE(type_text("one"));
    ASSERT_TRUE(press(XK_Return, false, true));
    EXPECT_TRUE(description->editing.value) << "Shift+Return ended the edit";
    ASSERT_TRUE(type_text("two"));
    ASSERT_TRUE(press(XK_Return, true));
    EXPECT_TRUE(description->editing.value) << "Ctrl+Return ended the edit";
    ASSERT_TRUE(type_text("three"));
    ASSERT_TRUE(press(XK_Return));
    settle();
    EXPECT_FALSE(description->editing.value);
    EXPECT_EQ(description->text(), "one\ntwo\nthree");

    meta::tag_list tags;
    p.collect_tags(tags);
    const meta::tag* asked = meta::find_tag(tags, "xmp", "dc:description");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->value, "one\ntwo\nthree");
    stack_test::photo_folder dir;
    const std::string photo = dir.jpeg("a.jpg");
    ASSERT_TRUE(meta::write_tags(photo, {*asked}));
    meta::tag_list read;
    meta::read_tags(photo, read);
    const meta::tag* in_iim = meta::find_tag(read, "iptc", "Description");
    const meta::tag* in_xmp = meta::find_tag(read, "xmp", "dc:description[1]");
    ASSERT_NE(in_iim, nullptr);
    ASSERT_NE(in_xmp, nullptr);
    EXPECT_EQ(in_iim->value, "one\ntwo\nthree");
    EXPECT_EQ(in_xmp->value, "one\ntwo\nthree");
}

// A caption of 1,100 characters typed into each multi-line field of the quick and the complete
// popover, then a shorter one into multi-line boxes lower than a line, of two lines and of four.
TEST(popover_window, long_text_in_every_multi_line_field) {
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
        GtkWidget* top = backend->toplevel(main);
        XSetInputFocus(x_display(), gdk_x11_window_get_xid(gtk_widget_get_window(top)), RevertToParent, CurrentTime);
        ASSERT_TRUE(pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(top)); }));
        settle();
        kiv::layer back;
        back.opaque.value = true;
        back.background_color = kiv::colour{70, 90, 110, 255};
        back.create_simple(main.root_layer(), 0, 0, 1000, 720, "back", false);
        back.redraw_deep();
        main.root_layer()->refresh();

        const std::string caption = long_caption(1100);
        int fields = 0;
        for (const bool complete : {false, true}) {
            kiv::metadata_popover p;
            if (complete)
                p.build_full_layout();
            else
                p.build_quick_layout();
            const auto size = p.measure_layout();
            p.create(&back, 40, 40, size.first, size.second, "iptc", false, TAMOR_SKIN_DIR);
            p.layer::popover.value = false;
            p.modal.value = true;
            p.show_centered(false);
            main.present_all();
            settle();
            for (const auto& item : p.items) {
                if (!item->edit.multi_line) continue;
                ++fields;
                type_long_text(*backend, main, item->edit,
                               std::string(complete ? "complete_" : "quick_") + item->name.substr(3), caption, true);
            }
            if (complete) lines_of_the_description(*backend, main, p);
            p.cancel();
            settle();
            p.teardown();
        }
        EXPECT_EQ(fields, 4) << "Description and Keywords in each popover";

        // The edit box's height; the field inside is two pixels lower.
        for (const int height : {7, 30, 60}) {
            kiv::editbox box;
            box.multi_line = true;
            box.background_color = kiv::colour{30, 30, 30, 255};
            box.create(&back, 100, 100, 229, height, "", true, "", 9);
            type_long_text(*backend, main, box, "box_" + std::to_string(height), long_caption(300), height > 20);
            box.teardown();
        }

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
