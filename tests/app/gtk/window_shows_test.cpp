// What the main window shows after the steps a person takes, read from the X server's pixels:
// the application on the GTK backend, on the private X server with openbox managing its windows,
// driven through its commands and XTest input. Set TAMOR_SCREENSHOTS to a folder to keep the
// pictures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_table.h"
#include "app/dialogs.h"
#include "catalog/stack.h"
#include "framework/sanitizers.h"
#include "framework/thread_request.h"
#include "ingest/card_ingest.h"
#include "meta/reader.h"
#include "pix/jpeg.h"
#include "platform/file_dialogs.h"
#include "platform/gtk/gtk_file_dialogs.h"
#include "platform/hand_off.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/framework/child_process.h"
#include "ui/input.h"
#include "ui/message_box.h"
#include "ui/system_text.h"
#include "platform/mount_source.h"
#include "ui/window_procedure.h"
#include "views/grid_view.h"
#include "views/stack_item.h"
#include "views/thumbnail_item.h"

#include "tests/app/gtk/window_fixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace gtk_test;
using namespace app_window_test;

// The shown pop-up menu, or null.
GtkMenuShell* shown_menu() {
    GList* all = gtk_window_list_toplevels();
    GtkMenuShell* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(w) &&
            GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w))))
            found = GTK_MENU_SHELL(gtk_bin_get_child(GTK_BIN(w)));
    }
    g_list_free(all);
    return found;
}

// While a pop-up menu runs its own loop: activates its item of this label once it is shown.
// The text of the first label inside a menu item.
std::string label_of(GtkWidget* w) {
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    if (!GTK_IS_CONTAINER(w)) return {};
    std::string found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c && found.empty(); c = c->next) found = label_of(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

struct menu_pick {
    explicit menu_pick(std::string l) : label(std::move(l)) { source = g_timeout_add(50, &menu_pick::step, this); }
    ~menu_pick() {
        if (source) g_source_remove(source);
    }
    std::string label;
    bool picked = false;
    guint source = 0;
    static gboolean step(gpointer self) {
        auto* s = static_cast<menu_pick*>(self);
        GtkMenuShell* menu = shown_menu();
        if (!menu) return G_SOURCE_CONTINUE;
        s->source = 0;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* c = children; c; c = c->next) {
            if (!GTK_IS_MENU_ITEM(c->data)) continue;
            const std::string text = label_of(GTK_WIDGET(c->data));
            if (s->label == text) {
                gtk_menu_shell_activate_item(menu, GTK_WIDGET(c->data), TRUE);
                s->picked = true;
            }
        }
        g_list_free(children);
        if (!s->picked) gtk_menu_shell_cancel(menu);
        return G_SOURCE_REMOVE;
    }
};


// Plays the person in GTK's folder chooser while it runs its own loop: opens the given folder,
// single-clicks the row of the sub-folder by the real pointer, then clicks Open. The chooser's
// loop runs inside the click that opened it, where no wait of the test's can end it: a click that
// did not take (the row not highlighted, the chooser still shown after Open) is made again after
// `retry_us`, and after `limit_us` the chooser is cancelled, so that the test fails rather than
// waits forever.
struct folder_pick {
    static constexpr gint64 retry_us = 3 * G_USEC_PER_SEC, limit_us = 120 * G_USEC_PER_SEC;
    std::string folder, row;
    int state = 0, clicked_row = 0, last_x = -100000, last_y = -100000;
    bool done = false, gave_up = false;
    int row_retries = 0, open_retries = 0;
    gint64 started = g_get_monotonic_time(), clicked_at = 0;
    static GtkWidget* find(GtkWidget* w, GType type) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_mapped(w)) return w;
        if (!GTK_IS_CONTAINER(w)) return nullptr;
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c && !found; c = c->next) found = find(GTK_WIDGET(c->data), type);
        g_list_free(children);
        return found;
    }
    static GtkWidget* chooser() {
        GList* all = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                found = GTK_WIDGET(l->data);
        g_list_free(all);
        return found;
    }
    static void click_at(GtkWidget* w, int x, int y) {
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        if (!gtk_widget_get_has_window(w)) ox += a.x, oy += a.y;
        Display* d = gtk_test::x_display();
        XTestFakeMotionEvent(d, -1, ox + x, oy + y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }
    static gboolean step(gpointer self) {
        auto* s = static_cast<folder_pick*>(self);
        GtkWidget* dialog = chooser();
        if (!dialog) return G_SOURCE_CONTINUE;
        const gint64 now = g_get_monotonic_time();
        if (now - s->started > limit_us) {
            s->gave_up = s->done = true;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return G_SOURCE_CONTINUE;
        }
        if (s->state == 0) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), s->folder.c_str());
            s->state = 1;
            return G_SOURCE_CONTINUE;
        }
        GtkWidget* tree = find(dialog, GTK_TYPE_TREE_VIEW);
        // The places sidebar is a list box; the first mapped tree view is the file list.
        if (!tree) return G_SOURCE_CONTINUE;
        if (s->state == 1) {
            GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
            GtkTreeIter it;
            int index = 0, at = -1, column = -1;
            for (int c = 0; model && c < gtk_tree_model_get_n_columns(model) && column < 0; ++c)
                if (gtk_tree_model_get_column_type(model, c) == G_TYPE_FILE) column = c;
            if (column < 0) return G_SOURCE_CONTINUE;
            for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
                 ok = gtk_tree_model_iter_next(model, &it), ++index) {
                GFile* file = nullptr;
                gtk_tree_model_get(model, &it, column, &file, -1);
                if (file) {
                    char* base = g_file_get_basename(file);
                    if (base && s->row == base) at = index;
                    g_free(base);
                    g_object_unref(file);
                }
            }
            // Found, and the window settled where the window manager put it: shown, and at the
            // same place as at the step before.
            if (at < 0) return G_SOURCE_CONTINUE;
            gint ox = 0, oy = 0;
            gdk_window_get_origin(gtk_widget_get_window(tree), &ox, &oy);
            XWindowAttributes seen{};
            const bool shown = XGetWindowAttributes(gtk_test::x_display(), gdk_x11_window_get_xid(gtk_widget_get_window(tree)),
                                                    &seen) && seen.map_state == IsViewable;
            const bool still = shown && ox == s->last_x && oy == s->last_y;
            s->last_x = ox, s->last_y = oy;
            if (!still) return G_SOURCE_CONTINUE;
            GtkTreePath* path = gtk_tree_path_new_from_indices(at, -1);
            GdkRectangle cell;
            gtk_tree_view_get_cell_area(GTK_TREE_VIEW(tree), path, gtk_tree_view_get_column(GTK_TREE_VIEW(tree), 0),
                                        &cell);
            gtk_tree_path_free(path);
            int wx = 0, wy = 0;
            gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(tree), cell.x + 20, cell.y + cell.height / 2,
                                                              &wx, &wy);
            click_at(tree, wx, wy);
            s->clicked_row = at;
            s->clicked_at = now;
            s->state = 2;
            return G_SOURCE_CONTINUE;
        }
        // Far apart enough that two clicks on the row are not a double click.
        const bool overdue = now - s->clicked_at > retry_us;
        // Open once the click has highlighted the row.
        GtkTreePath* clicked = gtk_tree_path_new_from_indices(s->clicked_row, -1);
        const bool highlighted =
            gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree)), clicked);
        gtk_tree_path_free(clicked);
        if (s->state == 2 && highlighted) {
            GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            if (!open) return G_SOURCE_CONTINUE;
            GtkAllocation a;
            gtk_widget_get_allocation(open, &a);
            click_at(open, a.width / 2, a.height / 2);
            s->clicked_at = now;
            s->state = 3;
            s->done = true;
        } else if (overdue) {
            // The row is clicked again if it is not highlighted, and Open if the chooser is still shown.
            ++(highlighted ? s->open_retries : s->row_retries);
            s->state = highlighted ? 2 : 1;
            s->clicked_at = now;
        }
        return G_SOURCE_CONTINUE;
    }
};

// Every text box shown inside `l`: the layer and each one up to it visible.
void shown_text_boxes(kiv::layer* l, std::vector<kiv::textbox*>& out) {
    if (!l || !l->visible.value) return;
    if (auto* t = dynamic_cast<kiv::textbox*>(l)) out.push_back(t);
    for (kiv::layer* c : l->children()) shown_text_boxes(c, out);
}

// Plays a quick typist in GTK's folder chooser while it runs its own loop: once the chooser has
// the keyboard, the path's first key "/" pressed and released at once (the chooser opens its
// location field on it), then, once the field has the keyboard, the rest of the path and Return.
// After `limit_us` the chooser is cancelled, so that the test fails rather than waits forever.
struct path_typist {
    static constexpr gint64 limit_us = 60 * G_USEC_PER_SEC, again_us = 5 * G_USEC_PER_SEC;
    std::string path;
    int state = 0;
    bool done = false, gave_up = false;
    gint64 started = g_get_monotonic_time(), slash_at = 0;
    static void keys(const std::string& text) {
        Display* d = gtk_test::x_display();
        for (char c : text) {
            KeySym k = c == '/'    ? XK_slash
                       : c == '_'  ? XK_underscore
                       : c == '-'  ? XK_minus
                       : c == '.'  ? XK_period
                       : c == '\r' ? XK_Return
                                   : KeySym(c);
            const bool shift = std::isupper(static_cast<unsigned char>(c)) || c == '_';
            if (std::isupper(static_cast<unsigned char>(c))) k = XK_a + (c - 'A');
            const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L), code = XKeysymToKeycode(d, k);
            if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, True, CurrentTime);
            XTestFakeKeyEvent(d, code, False, CurrentTime);
            if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
        }
        XSync(d, False);
    }
    static gboolean step(gpointer self) {
        auto* s = static_cast<path_typist*>(self);
        GtkWidget* dialog = folder_pick::chooser();
        if (!dialog || s->done) return G_SOURCE_CONTINUE;
        const gint64 now = g_get_monotonic_time();
        if (now - s->started > limit_us) {
            s->gave_up = s->done = true;
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return G_SOURCE_CONTINUE;
        }
        if (!gtk_window_is_active(GTK_WINDOW(dialog)) || !folder_pick::find(dialog, GTK_TYPE_TREE_VIEW))
            return G_SOURCE_CONTINUE;
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
        const bool field = focus && GTK_IS_ENTRY(focus) && gtk_widget_get_mapped(focus);
        if (s->state == 0 || (s->state == 1 && !field && now - s->slash_at > again_us)) {
            keys("/");
            s->slash_at = now;
            s->state = 1;
        } else if (s->state == 1 && field && gtk_widget_get_realized(focus)) {
            // The field opens holding the "/" typed: the rest follows it.
            keys(s->path.substr(1));
            keys("\r");
            s->state = 2;
            s->done = true;
        }
        return G_SOURCE_CONTINUE;
    }
};

class window_shows : public window_fixture {
protected:
    window_shows() : window_fixture({.window_manager = true, .metadata = true, .shoot_boxes = false}) {}
    bool answers(kiv::message_view&) override { return answer_boxes; }

    // An album of these photos made current, none selected.
    kiv::stack_desc* current_album(const std::string& name, const std::vector<std::string>& paths) {
        kiv::stack_desc* s = app->catalog.new_stack(name);
        s->kind = kiv::kind_album;
        s->path = name;
        app->catalog.add_stack(s);
        s->add_photos(stack_test::file_options(paths), true);
        for (kiv::stack_item_desc* e : s->photos) e->selected = false;
        app->catalog.set_current_stack(s);
        settle();
        return s;
    }
    // The number of pixels of the rectangle unlike its top-left one by more than `by` in a channel.
    static int unlike_corner(GdkPixbuf* p, const kiv::rect& r, int by = 24) {
        const rgb c = pixel(p, r.x, r.y);
        int n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                const rgb q = pixel(p, x, y);
                if (std::abs(q.r - c.r) > by || std::abs(q.g - c.g) > by || std::abs(q.b - c.b) > by) ++n;
            }
        return n;
    }
    // The left button pressed or released, and what it started handled before the next step.
    void button(bool down) {
        send_input(1, [&] { XTestFakeButtonEvent(x_display(), 1, down ? True : False, CurrentTime); });
        settle();
    }

    // A left click of the pointer at a point of the drawing area: these tests' clicks settle
    // between the press and the release, as their drags do.
    void click(int x, int y) {
        move_pointer(x, y);
        button(true);
        button(false);
    }
    void click(const kiv::rect& r) { click(r.x + r.width / 2, r.y + r.height / 2); }
    // The grid's thumbnail of the nth photo, on screen.
    kiv::rect thumbnail(std::size_t n) {
        kiv::rect r{};
        EXPECT_TRUE(pump_until(
            [&] {
                std::vector<kiv::thumbnail_item*> items = app->main_view.grid.items();
                if (n >= items.size() || !items[n]->picture) return false;
                r = items[n]->picture->window_rect();
                return r.width > 8 && r.height > 8;
            }));
        return r;
    }
    // Every pixel of the rectangle within `by` of the same pixel of the other picture.
    static bool same(GdkPixbuf* a, GdkPixbuf* b, const kiv::rect& r, int by = 8) {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                const rgb p = pixel(a, x, y), q = pixel(b, x, y);
                if (std::abs(p.r - q.r) > by || std::abs(p.g - q.g) > by || std::abs(p.b - q.b) > by) return false;
            }
        return true;
    }
    // Pixels brighter than `level` in every channel: drawn text on the dark panels.
    static int bright(GdkPixbuf* p, const kiv::rect& r, int level = 180) {
        int n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                const rgb q = pixel(p, x, y);
                if (q.r > level && q.g > level && q.b > level) ++n;
            }
        return n;
    }

    // Whether the boxes shown are answered with their first button as they come.
    bool answer_boxes = true;

    // Every caption of a shown dialog reads whole: each text box in it draws its whole text, none
    // ends with "..." or reaches past its box; the dialog is on the screen, its picture kept.
    void expect_whole_captions(kiv::layer& dialog, const std::string& name, std::size_t least) {
        SCOPED_TRACE(name);
        std::vector<kiv::textbox*> boxes;
        shown_text_boxes(&dialog, boxes);
        std::size_t read = 0;
        for (kiv::textbox* t : boxes) {
            const std::string text = kiv::valid_utf8(t->name.value.empty() ? t->second_text : t->name.value);
            if (text.empty()) continue;
            kiv::rect at;
            const std::string shown = t->shown_text(at);
            EXPECT_LE(at.x + at.width, t->frame.width + 1) << text;
            // Only a text longer than its one-line box (a card's path) may end with the dots; a
            // number never, its box is made for it.
            const bool number = text.find_first_not_of("+-0123456789.") == std::string::npos;
            const kiv::point one_line = kiv::measure_text(text, t->size_type.value);
            if (!number && one_line.x > t->frame.width && t->frame.height < 2 * one_line.y - 2) {
                EXPECT_TRUE(shown.starts_with("...") || shown.ends_with("...")) << shown;
                continue;
            }
            EXPECT_EQ(shown, text) << "cut in its box of " << t->frame.width << " x " << t->frame.height;
            ++read;
        }
        EXPECT_GE(read, least) << "captions read";
        GdkPixbuf* shot = shoot(name + ".png");
        ASSERT_NE(shot, nullptr);
        const kiv::rect d = dialog.window_rect();
        const kiv::rect on_screen{std::max(d.x, 0), std::max(d.y, 0),
                                  std::min(d.x + d.width, app->main_viewport.width) - std::max(d.x, 0),
                                  std::min(d.y + d.height, app->main_viewport.height) - std::max(d.y, 0)};
        EXPECT_GT(bright(shot, on_screen, 150), 200) << "the dialog's texts on the screen";
        g_object_unref(shot);
    }

    // A shown box's layout and picture: its whole text inside its text box, each caption on one
    // line inside its button, the box inside the window.
public:
    template <class row>
    void check(kiv::message_view& box, const row& r) {
        const kiv::point text_size = [&] {
            return kiv::textbox::wrapped_size(r.text, box.text_box.frame.width, box.text_box.size_type.value);
        }();
        EXPECT_EQ(box.text_box.name.value, r.text);
        EXPECT_LE(text_size.y, box.text_box.frame.height) << "the whole text shows";
        EXPECT_LE(text_size.x, box.text_box.frame.width) << "a line runs past the box's right edge";
        kiv::rect at;
        EXPECT_EQ(box.text_box.shown_text(at), r.text) << "the text is cut";
        const kiv::rect b = box.window_rect();
        EXPECT_LE(b.y + b.height, app->main_viewport.height);
        EXPECT_GE(b.x, 0);
        EXPECT_LE(b.x + b.width, app->main_viewport.width);
        kiv::button* buttons[] = {&box.button1, &box.button2, &box.button3};
        std::size_t shown = 0;
        for (kiv::button* button : buttons) {
            if (!button->visible.value || button->name.value.empty() || !button->parent) continue;
            ++shown;
            const kiv::point one_line = kiv::measure_text(button->name.value, button->caption.size_type.value);
            EXPECT_LE(one_line.x, button->caption.frame.width) << button->name.value << " on one line";
            const kiv::rect at = button->window_rect();
            EXPECT_GE(at.x, b.x);
            EXPECT_LE(at.x + at.width, b.x + b.width);
        }
        EXPECT_EQ(shown, r.captions.size());
        GdkPixbuf* shot = shoot(std::string("box_") + r.name + ".png");
        ASSERT_NE(shot, nullptr);
        // The last line of the text is drawn inside the text box: light pixels in its rows.
        const kiv::rect t = box.text_box.window_rect();
        const int text_top = t.y + std::max((t.height - text_size.y) / 2 + 1, 0);
        const int last_line = std::max(text_top + text_size.y - 17, t.y);
        const int last_end = std::min({text_top + text_size.y, t.y + t.height, app->main_viewport.height});
        ASSERT_GT(last_end - last_line, 8) << "the text's last line lies inside the box";
        EXPECT_GT(bright(shot, kiv::rect{t.x, last_line, t.width, last_end - last_line}, 150), 0);
        g_object_unref(shot);
    }
};


// The photos of the metadata tests: camera fields that the panel lists.
std::vector<std::string> described_photos(const stack_test::photo_folder& dir) {
    std::vector<std::string> paths = {dir.jpeg("IMG_1.jpg"), dir.jpeg("IMG_2.jpg")};
    std::vector<std::string> args = {"-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D",
                                     "-DateTimeOriginal=2024:05:01 10:05:00", "-ExposureTime=1/125", "-FNumber=8",
                                     "-ISO=200"};
    args.insert(args.end(), paths.begin(), paths.end());
    stack_test::exiftool_run(args);
    return paths;
}

TEST_F(window_shows, the_metadata_panel_is_current_after_every_change) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    stack_test::photo_folder dir;
    const std::vector<std::string> paths = described_photos(dir);
    kiv::metadata_main_view& panel = app->metadata_panel;
    const kiv::rect m = panel.window_rect();
    // The panel's top line holds the no-metadata text; below it, the rows of a shown photo.
    const kiv::rect top{m.x + 2, m.y + 2, m.width - 24, 22};
    // Above the loupe, which stands over the panel on a first start.
    const int loupe_top = app->primary_loupe.visible.value ? app->primary_loupe.window_rect().y : m.y + m.height;
    const kiv::rect rows{m.x + 2, m.y + 30, m.width - 24, std::min(loupe_top - 4, m.y + m.height - 10) - (m.y + 30)};
    ASSERT_GT(rows.height, 40);

    // At start, no stack: the text on the panel's own background, once the window is drawn.
    GdkPixbuf* start = nullptr;
    pump_until(
        [&] {
            if (start) g_object_unref(start);
            start = shoot("metadata_start.png");
            return start && bright(start, top) > 15;
        });
    ASSERT_NE(start, nullptr);
    EXPECT_GT(bright(start, top), 15) << "no text where the panel says it has no metadata";
    EXPECT_LT(unlike_corner(start, rows), 5);

    kiv::stack_desc* album = current_album("photos", paths);
    auto shown = [&](const char* name) {
        key(XK_a, {XK_Control_L, XK_Shift_L});
        click(thumbnail(0));
        EXPECT_TRUE(pump_until([&] { return panel.sections[kiv::metadata_main_view::exif].visible.value; }))
            << name;
        // A second click where the pointer already rests can land on the thumbnail's quick
        // preview control; the preview holds the menus and their keys, so it is closed again.
        if (app->main_view.grid.zoom.is_open()) {
            key(XK_Escape);
            EXPECT_TRUE(pump_until([&] { return !app->main_view.grid.zoom.is_open(); })) << name;
        }
        // The rows are drawn at the clock's next tick after the read: the screen is looked at
        // until they are there.
        GdkPixbuf* shot = nullptr;
        const bool drawn = pump_until(
            [&] {
                if (shot) g_object_unref(shot);
                shot = shoot(std::string("metadata_") + name + ".png");
                return unlike_corner(shot, rows) > 100;
            });
        EXPECT_TRUE(drawn) << name << ": no rows";
        return shot;
    };
    // Each of these leaves no single photo to show: the panel looks as it did at start.
    struct row {
        const char* name;
        std::function<void()> step;
    };
    kiv::stack_desc* other = nullptr;
    const row rows_cleared[] = {
        {"deselected", [&] { key(XK_a, {XK_Control_L, XK_Shift_L}); }},
        {"two_selected", [&] { key(XK_a, {XK_Control_L}); }},
        {"another_stack",
         [&] {
             other = current_album("other", {dir.jpeg("other.jpg")});
             app->catalog.set_current_stack(album);
             settle();
         }},
        {"flow_view", [&] { run(154); }},
    };
    for (const row& r : rows_cleared) {
        SCOPED_TRACE(r.name);
        GdkPixbuf* before = shown(r.name);
        r.step();
        ASSERT_TRUE(pump_until([&] { return panel.no_metadata.visible.value; }));
        // As for the rows, the cleared panel reaches the screen at a later tick.
        GdkPixbuf* after = nullptr;
        pump_until(
            [&] {
                if (after) g_object_unref(after);
                after = shoot(std::string("metadata_after_") + r.name + ".png");
                return same(after, start, top) && same(after, start, rows);
            });
        EXPECT_TRUE(same(after, start, top)) << "the no-metadata line";
        EXPECT_TRUE(same(after, start, rows)) << "rows of the photo shown before";
        g_object_unref(before);
        g_object_unref(after);
    }
    (void)other;
    g_object_unref(start);
}

TEST_F(window_shows, the_metadata_panel_keeps_its_rows_through_layout_changes) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    stack_test::photo_folder dir;
    current_album("photos", described_photos(dir));
    kiv::metadata_main_view& panel = app->metadata_panel;
    click(thumbnail(0));
    ASSERT_TRUE(pump_until([&] { return panel.sections[kiv::metadata_main_view::exif].visible.value; }));
    const kiv::rect m = panel.window_rect();
    const int loupe_top = app->primary_loupe.visible.value ? app->primary_loupe.window_rect().y : m.y + m.height;
    const kiv::rect rows{m.x + 2, m.y + 2, m.width - 24, std::min(loupe_top - 4, m.y + m.height - 10) - (m.y + 2)};
    GdkPixbuf* before = shoot_until("metadata_rows.png", [&](GdkPixbuf* p) { return unlike_corner(p, rows) > 100; });
    ASSERT_GT(unlike_corner(before, rows), 100);

    // The window made taller by the window manager, then the filmstrip hidden and shown again.
    GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(area()));
    const int height = app->main_viewport.height;
    gtk_window_resize(top, app->main_viewport.width, gtk_widget_get_allocated_height(GTK_WIDGET(top)) + 80);
    ASSERT_TRUE(pump_until([&] { return app->main_viewport.height >= height + 60; }));
    GdkPixbuf* resized =
        shoot_until("metadata_after_resize.png", [&](GdkPixbuf* p) { return same(p, before, rows); });
    EXPECT_TRUE(same(resized, before, rows)) << "after the window's resize";
    for (int i = 0; i < 2; ++i) key(XK_F6);
    GdkPixbuf* toggled =
        shoot_until("metadata_after_filmstrip.png", [&](GdkPixbuf* p) { return same(p, before, rows); });
    EXPECT_TRUE(same(toggled, before, rows)) << "after the filmstrip went and came back";
    for (GdkPixbuf* p : {before, resized, toggled}) g_object_unref(p);
}


// The pictures that the three view-mode buttons and the size slider show, drawn at start, and
// the tooltip of a button gone once the pointer has left it.
TEST_F(window_shows, the_view_controls_are_drawn_at_start_and_their_tooltip_goes) {
    kiv::main_view& v = app->main_view;
    struct row {
        const char* name;
        kiv::layer& control;
        int least;
    };
    const row rows[] = {{"grid", v.grid_mode, 20}, {"compare", v.compare_mode, 20}, {"flow", v.flow_mode, 20},
                        {"size slider", v.grid_tools.slider, 20}};
    // On a loaded machine the first frame can still be on its way to the X server: shot again until
    // it has come (or the wait's limit, and the checks below say what is missing).
    GdkPixbuf* start = nullptr;
    pump_until([&] {
        if (start) g_object_unref(start);
        start = shoot("controls_start.png");
        if (!start) return false;
        for (const row& r : rows)
            if (bright(start, r.control.window_rect(), 120) <= r.least) return false;
        return true;
    });
    ASSERT_NE(start, nullptr);
    for (const row& r : rows) {
        const kiv::rect c = r.control.window_rect();
        // Its picture, not the plain strip under it: the symbol's light strokes on the dark ground.
        EXPECT_GT(bright(start, c, 120), r.least) << r.name;
    }
    g_object_unref(start);

    // The tooltip's yellow below and right of the pointer while it rests on the grid button.
    const kiv::rect g = v.grid_mode.window_rect();
    const kiv::rect near_pointer{g.x + g.width / 2 + 10, std::max(0, g.y + g.height / 2 - 60), 140, 100};
    auto yellow = [&](GdkPixbuf* p) {
        int n = 0;
        const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
        for (int y = 0; y < h; y += 2)
            for (int x = 0; x < w; x += 2) {
                const rgb q = pixel(p, x, y);
                if (q.r > 225 && q.g > 220 && q.b > 150 && q.b < 185) ++n;
            }
        return n;
    };
    (void)near_pointer;
    move_pointer(g.x + g.width / 2, g.y + g.height / 2);
    bool tip = pump_until(
        [&] {
            GdkPixbuf* p = shoot("controls_tooltip.png");
            const int n = yellow(p);
            g_object_unref(p);
            return n > 30;
        });
    EXPECT_TRUE(tip) << "the Grid tooltip";
    const kiv::rect centre = v.grid.window_rect();
    move_pointer(centre.x + centre.width / 2, centre.y + centre.height / 2);
    bool gone = pump_until(
        [&] {
            GdkPixbuf* p = shoot("controls_tooltip_gone.png");
            const int n = yellow(p);
            g_object_unref(p);
            return n == 0;
        });
    EXPECT_TRUE(gone) << "the tooltip stays on screen";
}


// The export dialog shows each choice at once: the window while open is what the same dialog
// shows when opened again.
TEST_F(window_shows, the_export_dialog_shows_each_change_while_open) {
    stack_test::photo_folder dir;
    kiv::stack_desc* s = current_album("photos", {dir.jpeg("a.jpg")});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;
    kiv::export_view& d = app->dialogs->export_dialog;
    run(38);
    ASSERT_TRUE(d.visible.value);
    const kiv::rect r = d.window_rect();
    const kiv::rect inside{std::max(0, r.x), std::max(0, r.y), r.width, std::min(r.height, app->main_viewport.height)};
    struct row {
        const char* name;
        std::function<void()> step;
    };
    const row rows[] = {
        {"preset",
         [&] {
             menu_pick pick("1024 x 768");
             click(d.preset_popup.window_rect());
             EXPECT_TRUE(pump_until([&] { return pick.picked; }));
             settle();
         }},
        {"quality",
         [&] {
             const kiv::rect handle = d.quality_slider.value_bar.window_rect();
             move_pointer(handle.x + handle.width / 2, handle.y + handle.height / 2);
             button(true);
             for (int i = 1; i <= 8; ++i)
                 move_pointer(handle.x + handle.width / 2 - 10 * i, handle.y + handle.height / 2);
             button(false);
         }},
        {"width",
         [&] {
             click(d.width_box.window_rect());
             key(XK_a, {XK_Control_L});
             for (KeySym k : {XK_9, XK_0, XK_0}) key(k);
             key(XK_Return);
         }},
    };
    for (const row& step : rows) {
        SCOPED_TRACE(step.name);
        GdkPixbuf* before = shoot(std::string("export_before_") + step.name + ".png");
        step.step();
        settle();
        // GTK paints at its frame clock's next tick: the screen is looked at until it has
        // changed and holds still.
        GdkPixbuf* after = nullptr;
        GdkPixbuf* previous = nullptr;
        pump_until(
            [&] {
                if (previous) g_object_unref(previous);
                previous = after;
                after = shoot(std::string("export_after_") + step.name + ".png");
                return previous && !same(before, after, inside) && same(previous, after, inside);
            });
        if (previous) g_object_unref(previous);
        EXPECT_FALSE(same(before, after, inside)) << "nothing changed on screen";
        d.on_cancel();
        settle();
        run(38);
        GdkPixbuf* again = nullptr;
        pump_until(
            [&] {
                if (again) g_object_unref(again);
                again = shoot(std::string("export_again_") + step.name + ".png");
                return same(after, again, inside);
            });
        EXPECT_TRUE(same(after, again, inside)) << "the window showed another state than the dialog's";
        for (GdkPixbuf* p : {before, after, again}) g_object_unref(p);
    }
    d.on_cancel();
}

// The renaming rules' example lines follow each change at once: an item changed through its
// menu, and each of the four boxes.
TEST_F(window_shows, the_renaming_rules_examples_follow_each_change) {
    kiv::renaming_rules_view& d = app->dialogs->renaming_rules;
    run(177);
    ASSERT_TRUE(d.visible.value);
    using box = kiv::renaming_rules_view::box_id;
    struct row {
        const char* name;
        std::function<void()> step;
    };
    const row rows[] = {
        {"item menu",
         [&] {
             std::vector<kiv::rule_item*> items = d.items(true);
             ASSERT_FALSE(items.empty());
             const kiv::rect r = items[0]->window_rect();
             kiv::mouse().x = r.x + 4;
             kiv::mouse().y = r.y + r.height;
             menu_pick pick(kiv::rule_label(kiv::rule_custom_name));
             d.on_rule_item_click(items[0]);
             EXPECT_TRUE(pick.picked);
         }},
        {"custom name", [&] { d.boxes[box::box_custom_name].set_text("Trip"); }},
        {"second item by its menu",
         [&] {
             click(d.file_plus.window_rect());
             pump_until([&] { return d.items(true).size() >= 2; });
             std::vector<kiv::rule_item*> items = d.items(true);
             ASSERT_GE(items.size(), 2u);
             const kiv::rect r = items[1]->window_rect();
             kiv::mouse().x = r.x + 4;
             kiv::mouse().y = r.y + r.height;
             menu_pick pick(kiv::rule_label(kiv::rule_counter));
             d.on_rule_item_click(items[1]);
             EXPECT_TRUE(pick.picked);
         }},
        {"separator", [&] { d.boxes[box::box_separator].set_text("+"); }},
        {"counter", [&] { d.boxes[box::box_counter_start].set_text("42"); }},
        {"digits", [&] { d.boxes[box::box_digits].set_text("6"); }},
    };
    const kiv::rect lines = d.folder_example.window_rect();
    const kiv::rect both{lines.x, lines.y, lines.width, int(d.file_example.window_rect().bottom()) - lines.y};
    for (const row& step : rows) {
        SCOPED_TRACE(step.name);
        const std::string text = d.file_example.name.value;
        GdkPixbuf* before = shoot(std::string("rules_before_") + step.name + ".png");
        step.step();
        settle();
        GdkPixbuf* after = shoot_until(std::string("rules_after_") + step.name + ".png",
                                       [&](GdkPixbuf* p) { return !same(before, p, both); });
        EXPECT_NE(d.file_example.name.value, text);
        EXPECT_FALSE(same(before, after, both)) << "the example on screen did not change";
        for (GdkPixbuf* p : {before, after}) g_object_unref(p);
    }
    d.on_close();
}


// Each item of the renaming rules editor's two lines shows its button picture across its whole
// width, under its whole caption: near its right end, above the caption, the picture's colour
// as near its left end, not the line's ground.
TEST_F(window_shows, the_renaming_rules_items_are_drawn_across_their_captions) {
    kiv::renaming_rules_view& d = app->dialogs->renaming_rules;
    run(177);
    ASSERT_TRUE(d.visible.value);
    d.boxes[kiv::renaming_rules_view::box_id::box_custom_name].set_text("Trip");
    std::vector<kiv::rule_item*> items = d.items(false);
    for (kiv::rule_item* item : d.items(true)) items.push_back(item);
    ASSERT_GE(items.size(), 2u);
    auto alike = [](const rgb& a, const rgb& b) {
        return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
    };
    GdkPixbuf* shot = shoot("rules_items.png");
    int wide = 0;
    for (kiv::rule_item* item : items) {
        const kiv::rect r = item->window_rect();
        const std::string caption = item->name.value;
        wide += kiv::measure_text(caption, 2).x > 60;
        const int y = r.y + 4;
        EXPECT_TRUE(alike(pixel(shot, r.x + r.width - 14, y), pixel(shot, r.x + 6, y)))
            << caption << ": no picture under the caption's right end";
    }
    EXPECT_GT(wide, 0) << "no caption wider than the plain picture";
    g_object_unref(shot);
    d.on_close();
}

// Thumbnails dragged onto the empty stack that Stack > New Stack just made, and dropped over
// the middle of its empty cover: the photo lands there.
TEST_F(window_shows, a_new_stack_takes_dropped_photos) {
    stack_test::photo_folder dir;
    kiv::stack_desc* photos = current_album("photos", {dir.jpeg("a.jpg"), dir.jpeg("b.jpg")});
    const kiv::rect from = thumbnail(0);
    run(64);
    kiv::stack_desc* made = app->catalog.stacks.front();
    ASSERT_NE(made, photos);
    ASSERT_TRUE(made->photos.empty());
    kiv::stack_item* item = app->left_wnd.item_of(made);
    ASSERT_NE(item, nullptr);
    settle();
    const kiv::rect to = item->window_rect();
    ASSERT_GT(to.width, 0);
    const int fx = from.x + from.width / 2, fy = from.y + from.height / 2;
    move_pointer(fx, fy);
    button(true);
    // Past the drag threshold over the thumbnail first, then over to the stack.
    move_pointer(fx + 8, fy + 8);
    move_pointer(fx + 20, fy + 22);
    if (app->main_viewport.drag_kind.empty() || !app->main_viewport.drag_panel()->visible.value) {
        // The grid's own start of a drag, where the synthetic motion did not reach its threshold.
        app->main_view.grid.scroll.content.end_press();
        app->main_view.grid.scroll.content.make_drag_image(app->main_viewport.drag_panel());
        app->main_view.grid.scroll.content.drag_and_drop_started.fire();
        app->main_viewport.begin_drag();
        settle();
    }
    const int x = to.x + to.width / 2, y = to.y + to.height / 2;
    for (int i = 1; i <= 8; ++i) move_pointer(fx + 20 + (x - fx - 20) * i / 8, fy + 22 + (y - fy - 22) * i / 8);
    GdkPixbuf* over = shoot("new_stack_drag.png");
    g_object_unref(over);
    button(false);
    EXPECT_TRUE(pump_until([&] { return made->photos.size() == 1; }));
    EXPECT_EQ(stack_test::describe(*made).substr(0, 5), "a.jpg");
}


// The geotagging dialog before any track is matched: its coordinates line under the map holds
// only the no-match mark, drawn inside the line.
TEST_F(window_shows, the_geotag_dialog_marks_its_coordinates_line_before_a_track) {
    stack_test::photo_folder dir;
    kiv::stack_desc* s = current_album("photos", {dir.jpeg("a.jpg"), dir.jpeg("b.jpg")});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;
    auto& d = app->dialogs->gpx_geotag;
    run(136);
    ASSERT_TRUE(d.visible.value);
    const kiv::rect line = d.coordinates.window_rect();
    GdkPixbuf* shot = shoot_until("geotag_no_track.png", [&](GdkPixbuf* p) { return bright(p, line, 150) > 0; });
    EXPECT_EQ(d.coordinates.name.value, "!");
    EXPECT_GT(bright(shot, line, 150), 0);
    g_object_unref(shot);
    d.visible.set(false);
}

// Still no track: each change of the Advance popover's shift, GPS Auto and the popover's Close
// leave the photo without a position, the coordinates line with its no-match mark as before and
// no cross on the map, also when the pointer over it zooms it in.
TEST_F(window_shows, the_geotag_dialog_keeps_its_no_position_through_the_popover_without_a_track) {
    stack_test::photo_folder dir;
    kiv::stack_desc* s = current_album("photos", {dir.jpeg("a.jpg")});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;
    auto& d = app->dialogs->gpx_geotag;
    run(136);
    ASSERT_TRUE(d.visible.value);
    const kiv::rect line = d.coordinates.window_rect();
    GdkPixbuf* before = shoot_until("geotag_popover_before.png", [&](GdkPixbuf* p) { return bright(p, line, 150) > 0; });
    ASSERT_EQ(d.coordinates.name.value, "!");
    auto cross_shown = [&] {
        const kiv::layer* picture = d.map.picture();
        const auto c = d.map.cross();
        return picture && c.x >= 0 && c.y >= 0 && c.x < picture->buffer_width && c.y < picture->buffer_height;
    };
    ASSERT_FALSE(cross_shown());
    click(d.menu.window_rect());
    ASSERT_TRUE(pump_until([&] { return d.advanced.visible.value; }));
    struct row {
        const char* name;
        std::function<void()> step;
    };
    const row rows[] = {
        {"hour_typed", [&] {
             d.advanced.fields[2].set_text("1");
             d.advanced.on_field_edited();
         }},
        {"gps_auto", [&] { click(d.advanced.gps_auto.window_rect()); }},
        {"closed", [&] { click(d.advanced.close.window_rect()); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.step();
        settle();
        ASSERT_EQ(d.matches.size(), 1u);
        EXPECT_EQ(d.matches[0].matched, 0) << "no position without a track";
        EXPECT_EQ(d.coordinates.name.value, "!");
        EXPECT_FALSE(cross_shown());
    }
    EXPECT_FALSE(d.advanced.visible.value);
    GdkPixbuf* after = shoot("geotag_popover_closed.png");
    EXPECT_TRUE(same(before, after, line)) << "the coordinates line shows the same mark as before";
    // The pointer over the map zooms it in: still no cross, and no pin, in the middle of it.
    const kiv::rect m = d.map.window_rect();
    move_pointer(m.x + m.width / 2, m.y + m.height / 2);
    move_pointer(m.x + m.width / 2 + 3, m.y + m.height / 2 + 3);
    ASSERT_TRUE(pump_until([&] { return d.map.zoom.value; }));
    EXPECT_FALSE(cross_shown()) << "zoomed in";
    EXPECT_FALSE(d.map.pin.visible.value);
    GdkPixbuf* zoomed = shoot("geotag_no_track_zoomed.png");
    const kiv::rect across{m.x, m.y + m.height / 2 - 2, m.width, 5};
    EXPECT_LT(unlike_corner(zoomed, across, 24), m.width / 2) << "no red line across the middle of the map";
    g_object_unref(zoomed);
    move_pointer(1, 1);
    g_object_unref(before);
    g_object_unref(after);
    d.visible.set(false);
}


// The size slider's handle dragged to the right end: the thumbnails grow to about the largest
// size, each keeps its frame, and the grid still starts at the view's top.
TEST_F(window_shows, dragging_the_size_slider_resizes_the_thumbnails) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) paths.push_back(dir.jpeg(name));
    current_album("photos", paths);
    kiv::grid_view& grid = app->main_view.grid;
    const kiv::rect first = thumbnail(0);
    const int top_gap = grid.items()[0]->window_rect().y - grid.window_rect().y;
    GdkPixbuf* before = shoot("slider_before.png");
    const kiv::rect frame_before = grid.items()[0]->window_rect();
    const rgb corner_before = pixel(before, frame_before.x + 6, frame_before.y + 6);
    g_object_unref(before);

    kiv::scrollbar& slider = app->main_view.grid_tools.slider;
    const kiv::rect handle = slider.value_bar.window_rect();
    ASSERT_GT(handle.width, 4) << "no handle to drag";
    const kiv::rect track = slider.window_rect();
    move_pointer(handle.x + handle.width / 2, handle.y + handle.height / 2);
    button(true);
    for (int i = 1; i <= 10; ++i)
        move_pointer(handle.x + handle.width / 2 + (track.width + 20) * i / 10, handle.y + handle.height / 2);
    button(false);
    EXPECT_TRUE(pump_until([&] { return grid.thumb_size.value > 400; })) << grid.thumb_size.value;
    // The items are laid out again at a later tick than the slider's value.
    kiv::rect grown{};
    pump_until([&] {
        grown = thumbnail(0);
        return grown.width + grown.height > 2 * (first.width + first.height);
    });
    EXPECT_GT(grown.width + grown.height, 2 * (first.width + first.height));
    EXPECT_EQ(grid.items()[0]->window_rect().y - grid.window_rect().y, top_gap) << "a gap above the grid";
    GdkPixbuf* after = shoot("slider_after.png");
    // Each item of the top row shows its frame as before, not the view's plain background.
    for (kiv::thumbnail_item* item : grid.items()) {
        const kiv::rect r = item->window_rect();
        if (r.y != grid.items()[0]->window_rect().y || r.x + r.width > grid.window_rect().x + grid.window_rect().width)
            continue;
        EXPECT_EQ(pixel(after, r.x + 6, r.y + 6), corner_before) << r.x;
    }
    g_object_unref(after);
}


// Keys and the windows a slideshow leaves behind, on the real window: the keys are typed through
// XTest to the window that has the keyboard.
class keys_shown : public window_shows {
protected:
    // Whether the viewport's window is on the screen and has the keyboard.
    bool active(kiv::viewport& v) {
        GtkWidget* a = backend->drawing_area(v);
        if (!a || !gtk_widget_get_realized(a)) return false;
        XWindowAttributes seen{};
        if (!XGetWindowAttributes(x_display(), gdk_x11_window_get_xid(gtk_widget_get_window(a)), &seen) ||
            seen.map_state != IsViewable)
            return false;
        return gtk_window_is_active(GTK_WINDOW(gtk_widget_get_toplevel(a)));
    }
    // Two photos in the current album, the first selected.
    kiv::stack_desc* two_photos(stack_test::photo_folder& dir) {
        kiv::stack_desc* album = current_album("photos", {dir.jpeg("a.jpg"), dir.jpeg("b.jpg")});
        album->photos[0]->selected = true;
        settle();
        return album;
    }
    // The slideshow started from its menu command, shown full screen with its view made.
    void start_show() {
        run(162);
        ASSERT_TRUE(pump_until([&] {
            return app->slideshow_running() && app->slideshow.player_bar.parent == &app->slideshow &&
                   active(app->slideshow_viewport);
        }));
        settle();
    }
    // Escape typed to the slideshow's window ends it; the main window is back with the keyboard.
    void end_show() {
        key(XK_Escape);
        ASSERT_TRUE(pump_until([&] { return !app->slideshow_running() && active(app->main_viewport); }));
        settle();
    }
    // A word typed into the search box after a click on it, then Return.
    void search_for(const std::string& word) {
        click(app->search_box.editbox.window_rect());
        for (char c : word) {
            const KeySym k = XStringToKeysym(std::string(1, c).c_str());
            if (std::isupper(static_cast<unsigned char>(c)))
                key(k, {XK_Shift_L});
            else
                key(k);
        }
        key(XK_Return);
    }
};

// The search box takes every key typed into it after a slideshow: no letter reaches a menu's
// one-key shortcut ("i" Add Complete IPTC, "C" Compare), and Return searches for the whole word.
TEST_F(keys_shown, the_search_box_takes_every_key_typed_into_it_after_a_slideshow) {
    stack_test::photo_folder dir;
    kiv::stack_desc* album = two_photos(dir);
    std::vector<std::string> searched;
    struct recorder {
        kivapp::application* app;
        std::vector<std::string>* searched;
        void run() { searched->push_back(app->search_box.editbox.text()); }
    } record{app.get(), &searched};
    const kiv::funct<recorder> on_search(&record, &recorder::run);
    app->search_box.search.add(on_search);
    search_for("canon");
    ASSERT_EQ(searched, std::vector<std::string>{"canon"}) << "before any slideshow";
    app->catalog.set_current_stack(album);
    album->photos[0]->selected = true;
    settle();
    for (const char* word : {"nikon", "Canon"}) {
        SCOPED_TRACE(word);
        ASSERT_NO_FATAL_FAILURE(start_show());
        ASSERT_NO_FATAL_FAILURE(end_show());
        GdkPixbuf* back = shoot(std::string("search_after_show_") + word + ".png");
        g_object_unref(back);
        searched.clear();
        search_for(word);
        EXPECT_EQ(searched, std::vector<std::string>{word});
        EXPECT_FALSE(app->dialogs->complete_iptc.visible.value) << "\"i\" opened Add Complete IPTC";
        EXPECT_FALSE(app->main_view.compare_mode.checked.value) << "\"C\" switched to Compare";
        if (app->dialogs->complete_iptc.visible.value) app->dialogs->complete_iptc.visible.set(false);
        if (app->main_view.compare_mode.checked.value) run(kiv::cmd::grid);
        app->catalog.set_current_stack(album);
        album->photos[0]->selected = true;
        settle();
    }
    app->search_box.search.remove(on_search);
}

// Every caption of the dialogs reads whole, as the boxes made for them hold it: the check boxes
// of Preferences and Reorganize, the labels and hemispheres of Add Geo-Tag by Values, the GPX
// dialog's Advance popover with a shift of -1622 days proposed by its track, and the card
// dialog with its "Untransfered Files" filter, which keeps clear of its pop-up arrow.
TEST_F(keys_shown, every_caption_of_the_dialogs_reads_whole) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    stack_test::photo_folder dir;
    const std::string photo = dir.jpeg("tower.jpg");
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-DateTimeOriginal=2024:06:10 10:00:00", photo}));
    kiv::stack_desc* album = current_album("photos", {photo, dir.jpeg("b.jpg")});
    for (kiv::stack_item_desc* p : album->photos) p->selected = true;
    settle();
    kivapp::app_dialogs& d = *app->dialogs;
    struct row {
        const char* name;
        int command;
        kiv::layer& dialog;
        std::size_t least;  // captions the dialog shows at the least
    };
    const row rows[] = {
        {"preferences", 13, d.preferences, 8},  {"reorganize", 34, d.ingest, 6},
        {"geotag_by_values", 138, d.coordinate_geotag, 30}, {"export", 38, d.export_dialog, 6},
        {"bad_exposure", 79, d.bad_exposure, 3}, {"colour_labels", 175, d.color_labels, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run(r.command);
        ASSERT_TRUE(pump_until([&] { return r.dialog.visible.value; }));
        wait_clock_ticks();
        expect_whole_captions(r.dialog, std::string("captions_") + r.name, r.least);
        key(XK_Escape);
        wait_clock_ticks();
        if (r.dialog.visible.value) r.dialog.visible.set(false);
        settle();
    }

    // The GPX dialog after its track, which lies 1622 days before the photo: GPS Auto's shift.
    const std::string gpx = dir.file("walk.gpx",
                                     "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
                                     "<trkpt lat=\"48.858222\" lon=\"2.2945\"><time>2020-01-01T10:00:00Z</time></trkpt>"
                                     "<trkpt lat=\"51.500729\" lon=\"-0.124625\"><time>2020-01-01T11:00:00Z</time></trkpt>"
                                     "</trkseg></trk></gpx>");
    auto& g = d.gpx_geotag;
    run(136);
    ASSERT_TRUE(g.visible.value);
    answer_boxes = false;
    file_dialogs.answer(gpx);
    click(g.browse.window_rect());
    ASSERT_TRUE(pump_until([&] { return g.path_line.name.value == gpx && !kiv::shown_message_view(); }));
    answer_boxes = true;
    click(g.menu.window_rect());
    ASSERT_TRUE(pump_until([&] { return g.advanced.visible.value; }));
    wait_clock_ticks();
    EXPECT_EQ(g.advanced.fields[1].text(), "-1622");
    expect_whole_captions(g, "captions_gpx", 8);
    expect_whole_captions(g.advanced, "captions_gpx_advance", 20);
    g.advanced.on_close();
    g.visible.set(false);
    settle();

    // The card dialog, its filter on "Untransfered Files".
    const std::string card = dir.root + "/card";
    dir.jpeg("card/DCIM/100CANON/IMG_0001.JPG");
    auto& c = d.built(d.card);
    kiv::fake_mount_source mounts;
    c.watch_mounts(&mounts);
    mounts.add(kiv::mount_info{card, "EOS_DIGITAL", true, true});
    settle();
    ASSERT_TRUE(c.visible.value);
    c.choose_filter(kiv::card_untransfered_files);
    wait_clock_ticks();
    EXPECT_EQ(c.filter_button.name.value, "Untransfered Files");
    expect_whole_captions(c, "captions_card", 6);
    kiv::rect at;
    c.filter_button.caption.shown_text(at);
    EXPECT_LE(c.filter_button.caption.frame.x + at.x + at.width, c.filter_arrow.frame.x) << "the caption runs into its arrow";
    c.on_cancel();
    c.watch_mounts(nullptr);
    ::unsetenv("TZ");
    ::tzset();
}

// Every tooltip reads whole in the box made for it, shown by resting the pointer on its control:
// the main window's (the toolbar, the view modes, the stacks, the metadata switch, the flow
// toolbar's Previous, Play and Next) and the slideshow player bar's (Previous, Play, Next, Close).
// Every control named here is checked, and every control that has a tooltip is named here: one
// left unchecked, or one whose tooltip is gone, fails the test.
TEST_F(keys_shown, every_tooltip_reads_whole) {
    stack_test::photo_folder dir;
    two_photos(dir);
    auto with_tooltip = [](kiv::layer* top) {
        std::vector<kiv::layer*> found;
        std::function<void(kiv::layer*)> walk = [&](kiv::layer* l) {
            if (!l || !l->visible.value) return;
            if (l->tooltip_enabled.value && !l->tooltip_text.empty()) found.push_back(l);
            for (kiv::layer* c : l->children()) walk(c);
        };
        walk(top);
        return found;
    };
    std::multiset<std::string> read;
    // What the tooltips read differ by from those named.
    auto unlike = [&](const std::multiset<std::string>& wanted) {
        std::vector<std::string> missing, unnamed;
        std::set_difference(wanted.begin(), wanted.end(), read.begin(), read.end(), std::back_inserter(missing));
        std::set_difference(read.begin(), read.end(), wanted.begin(), wanted.end(), std::back_inserter(unnamed));
        std::string said;
        for (const std::string& t : missing) said += "\n  not read: " + t;
        for (const std::string& t : unnamed) said += "\n  read but not named here: " + t;
        return said;
    };
    // Rests the pointer on each control of the viewport that has a tooltip, and reads the tooltip
    // that comes.
    auto read_tooltips = [&](kiv::viewport& v, kiv::layer* top, const std::string& name,
                             const std::function<void()>& before_each) {
        GtkWidget* a = backend->drawing_area(v);
        ASSERT_NE(a, nullptr);
        auto move_to = [&](int x, int y) {
            gint ox = 0, oy = 0;
            gdk_window_get_origin(gtk_widget_get_window(a), &ox, &oy);
            XTestFakeMotionEvent(x_display(), -1, ox + x, oy + y, CurrentTime);
            XSync(x_display(), False);
            settle();
        };
        kiv::textbox* tip = v.tooltip_box();
        ASSERT_NE(tip, nullptr);
        for (kiv::layer* control : with_tooltip(top)) {
            const std::string text = control->tooltip_text;
            SCOPED_TRACE(name + ": " + text);
            const kiv::rect r = control->window_rect();
            ASSERT_FALSE(r.width < 4 || r.height < 4 || r.x < 0 || r.y < 0 || r.x + r.width > v.width ||
                         r.y + r.height > v.height)
                << "the control is not on the screen: " << r.x << ", " << r.y << ", " << r.width << " x " << r.height;
            // Away first, so that the last tooltip goes and covers no control.
            move_to(v.width / 2, v.height / 2);
            ASSERT_TRUE(pump_until([&] { return !tip->parent || !tip->parent->visible.value; }, 60000))
                << "the last tooltip goes when the pointer leaves its control";
            if (before_each) before_each();
            move_to(r.x + r.width / 2 + 1, r.y + r.height / 2 + 1);
            move_to(r.x + r.width / 2, r.y + r.height / 2);
            // The pointer's motion reaches the window in its own time on a busy machine.
            kiv::layer* under = nullptr;
            auto control_under_pointer = [&] {
                under = v.layer_under_mouse();
                for (kiv::layer* l = under; l; l = l->parent)
                    if (l == control) return true;
                return false;
            };
            ASSERT_TRUE(pump_until(control_under_pointer, 60000))
                << "the control is under the pointer; under it: " << (under ? under->name.value : "nothing");
            ASSERT_TRUE(pump_until(
                [&] {
                    wait_clock_ticks(1);
                    return tip->parent && tip->parent->visible.value && tip->name.value == text;
                },
                30000))
                << "the tooltip shows";
            kiv::rect at;
            EXPECT_EQ(tip->shown_text(at), text) << "in a box of " << tip->frame.width << " x " << tip->frame.height;
            EXPECT_LE(at.x + at.width, tip->frame.width + 1);
            // On the screen: the tooltip's pale ground with the text's dark ink on it.
            paint_now(*backend, v);
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(a), 0, 0, v.width, v.height);
            ASSERT_NE(shot, nullptr);
            if (read.empty())
                if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
                    gdk_pixbuf_save(shot, (std::string(out) + "/tooltip_" + name + ".png").c_str(), "png", nullptr,
                                    nullptr);
            const kiv::rect box = tip->window_rect();
            int ink = 0;
            for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, v.height); ++y)
                for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, v.width); ++x) {
                    const rgb q = pixel(shot, x, y);
                    if (q.r < 120 && q.g < 120 && q.b < 120) ++ink;
                }
            g_object_unref(shot);
            EXPECT_GT(ink, 10) << "the text on the screen";
            read.insert(text);
        }
    };
    // The toolbar's buttons, named by their menu commands, then the view modes, the two stacks
    // and the metadata switch.
    const std::multiset<std::string> wanted{"Add Folder...",
                                            "New Stack",
                                            "Remove Stack",
                                            "Move to Trash...",
                                            "Transfer CARD to computer...",
                                            "Reorganize Photos...",
                                            "Open in Other Application",
                                            "Add Complete IPTC to Photos...",
                                            "Add Geo-Tag to Photos from GPX Track file...",
                                            "Rotate Left",
                                            "Rotate Right",
                                            "Hide/Show Loupe",
                                            "Grid",
                                            "Compare",
                                            "Flow",
                                            "List of Photos",
                                            "Reject: List of Photos",
                                            "To read and display metadata, just unlock the switch"};
    ASSERT_NO_FATAL_FAILURE(read_tooltips(app->main_viewport, app->main_viewport.root_layer(), "main", nullptr));
    EXPECT_EQ(unlike(wanted), "") << "the main window's tooltips";
    read.clear();
    run(kiv::cmd::microfilm);
    wait_clock_ticks();
    ASSERT_NO_FATAL_FAILURE(
        read_tooltips(app->main_viewport, &app->main_view.flow_tools, "flow", nullptr));
    EXPECT_EQ(unlike({"Previous", "Play", "Next"}), "") << "the flow toolbar's tooltips";
    run(kiv::cmd::grid);

    ASSERT_NO_FATAL_FAILURE(start_show());
    kiv::viewport& show = app->slideshow_viewport;
    kiv::player& bar = app->slideshow.player_bar;
    // The bar shows while the pointer moves and hides a while after: moved anew before each.
    auto wake_bar = [&] {
        GtkWidget* a = backend->drawing_area(show);
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(a), &ox, &oy);
        for (int step : {0, 40}) {
            XTestFakeMotionEvent(x_display(), -1, ox + show.width / 2 + step, oy + show.height / 3 + step, CurrentTime);
            XSync(x_display(), False);
            settle();
        }
        pump_until([&] { return bar.visible.value; });
    };
    read.clear();
    wake_bar();
    ASSERT_NO_FATAL_FAILURE(read_tooltips(show, &bar, "player", wake_bar));
    // The middle button reads Pause while the show plays.
    std::multiset<std::string> player{"Previous", "Next", "Close"};
    player.insert(read.count("Play") ? "Play" : "Pause");
    EXPECT_EQ(unlike(player), "") << "the player bar's tooltips";
    ASSERT_NO_FATAL_FAILURE(end_show());
}

// Escape answers every modal dialog as its Cancel (or its only Close) does, and closes a box
// whose only button is OK.
TEST_F(keys_shown, escape_closes_every_dialog_and_a_box_with_only_ok) {
    stack_test::photo_folder dir;
    kiv::stack_desc* album = two_photos(dir);
    for (kiv::stack_item_desc* p : album->photos) p->selected = true;
    kivapp::app_dialogs& d = *app->dialogs;
    struct row {
        const char* name;
        int command;
        kiv::layer& dialog;
    };
    const row rows[] = {
        {"Reorganize", 34, d.ingest},           {"Export", 38, d.export_dialog},
        {"Preferences", 13, d.preferences},     {"Reject Bad Exposed", 79, d.bad_exposure},
        {"IPTC Template Editor", 176, d.iptc_editor}, {"Renaming Rules Editor", 177, d.renaming_rules},
        {"Batch Renaming", 178, d.batch_rename}, {"Move to Trash", 81, d.trash},
        {"Colour Labels", 175, d.color_labels},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run(r.command);
        ASSERT_TRUE(pump_until([&] { return r.dialog.visible.value; }));
        wait_clock_ticks();
        key(XK_Escape);
        wait_clock_ticks();
        EXPECT_FALSE(r.dialog.visible.value) << "still shown after Escape";
        if (r.dialog.visible.value) r.dialog.visible.set(false);
        settle();
    }

    // The GPX dialog with its Advance popover open: Escape closes the popover and leaves the
    // dialog, which the next Escape closes.
    {
        SCOPED_TRACE("Add Geo-Tag from GPS file, its Advance popover open");
        auto& g = d.gpx_geotag;
        run(136);
        ASSERT_TRUE(pump_until([&] { return g.visible.value; }));
        wait_clock_ticks();
        click(g.menu.window_rect());
        ASSERT_TRUE(pump_until([&] { return g.advanced.visible.value; }));
        wait_clock_ticks();
        key(XK_Escape);
        wait_clock_ticks();
        EXPECT_FALSE(g.advanced.visible.value) << "the popover still shown after Escape";
        EXPECT_TRUE(g.visible.value) << "the dialog behind the popover took the Escape";
        if (g.advanced.visible.value) g.advanced.on_close();
        key(XK_Escape);
        wait_clock_ticks();
        EXPECT_FALSE(g.visible.value) << "the dialog still shown after the next Escape";
        if (g.visible.value) g.on_cancel();
        settle();
    }

    // The box runs its own loop: Escape is typed once it shows; Return after 20 seconds, so
    // that a box deaf to Escape fails the test rather than holding it.
    answer_boxes = false;
    struct typist {
        bool escaped = false, gave_up = false;
        gint64 shown_at = 0;
        static gboolean step(gpointer self) {
            auto* t = static_cast<typist*>(self);
            if (!kiv::shown_message_view()) return G_SOURCE_CONTINUE;
            Display* x = x_display();
            const gint64 now = g_get_monotonic_time();
            if (!t->escaped) {
                t->escaped = true;
                t->shown_at = now;
                XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), True, CurrentTime);
                XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), False, CurrentTime);
                XFlush(x);
            } else if (!t->gave_up && now - t->shown_at > 20 * G_USEC_PER_SEC) {
                t->gave_up = true;
                kiv::shown_message_view()->on_button1();
            }
            return G_SOURCE_CONTINUE;
        }
    } typing;
    const guint source = g_timeout_add(50, &typist::step, &typing);
    kiv::show_message("Nothing to undo", "", "There is nothing to undo.", &app->main_viewport);
    g_source_remove(source);
    EXPECT_TRUE(typing.escaped);
    EXPECT_FALSE(typing.gave_up) << "the box with only OK stayed after Escape";
    EXPECT_EQ(kiv::shown_message_view(), nullptr);
    answer_boxes = true;
}

// Space opens the quick preview and Space closes it: the release of the closing press leaves it
// closed, and the window shows the grid again, not the veil.
TEST_F(keys_shown, space_closes_the_quick_preview_for_good) {
    stack_test::photo_folder dir;
    two_photos(dir);
    const kiv::rect view = app->main_view.grid.scroll.content.window_rect();
    GdkPixbuf* before = shoot("preview_before.png");
    key(XK_space);
    ASSERT_TRUE(pump_until([&] { return app->filmstrip_wnd.zoom.is_open(); }));
    GdkPixbuf* open = shoot("preview_open.png");
    EXPECT_FALSE(same(before, open, view, 24)) << "the preview covers the grid";
    key(XK_space);
    wait_clock_ticks();
    EXPECT_FALSE(app->filmstrip_wnd.zoom.is_open()) << "the release opened it again";
    EXPECT_FALSE(app->menus_blocked());
    GdkPixbuf* after = shoot("preview_closed.png");
    EXPECT_TRUE(same(before, after, view, 24)) << "the grid is shown again";
    g_object_unref(before);
    g_object_unref(open);
    g_object_unref(after);
    // And once more: the press after a closing one opens it.
    key(XK_space);
    EXPECT_TRUE(pump_until([&] { return app->filmstrip_wnd.zoom.is_open(); }));
    key(XK_Escape);
    EXPECT_FALSE(app->filmstrip_wnd.zoom.is_open());
}

// The player bar's tooltip, shown while the pointer rests on a button of the bar, goes when the
// bar hides after the pointer has stood still: the screen shows no tooltip over the photo.
TEST_F(keys_shown, the_player_bar_tooltip_goes_with_the_bar) {
    stack_test::photo_folder dir;
    two_photos(dir);
    ASSERT_NO_FATAL_FAILURE(start_show());
    kiv::viewport& show = app->slideshow_viewport;
    GtkWidget* area = backend->drawing_area(show);
    ASSERT_NE(area, nullptr);
    auto move_to = [&](int x, int y) {
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
        XTestFakeMotionEvent(x_display(), -1, ox + x, oy + y, CurrentTime);
        XSync(x_display(), False);
        settle();
    };
    // The tooltip's pale yellow on the screen.
    auto tooltip_pixels = [&](const char* name) {
        settle();
        paint_now(*backend, show);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(area), 0, 0, show.width, show.height);
        if (!shot) return -1;
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(shot, (std::string(out) + "/" + name).c_str(), "png", nullptr, nullptr);
        int n = 0;
        for (int y = 0; y < show.height; ++y)
            for (int x = 0; x < show.width; ++x) {
                const rgb q = pixel(shot, x, y);
                if (std::abs(q.r - 241) < 8 && std::abs(q.g - 233) < 8 && std::abs(q.b - 167) < 8) ++n;
            }
        g_object_unref(shot);
        return n;
    };
    const kiv::player& bar = app->slideshow.player_bar;
    move_to(show.width / 2, show.height / 3);
    move_to(show.width / 2 + 40, show.height / 3 + 40);
    ASSERT_TRUE(pump_until([&] { return bar.visible.value; }));
    const kiv::button& b = bar.pause_button.visible.value ? bar.pause_button : bar.play_button;
    const kiv::rect r = b.window_rect();
    move_to(r.x + r.width / 2, r.y + r.height / 2);
    int shown = 0;
    ASSERT_TRUE(pump_until([&] {
        wait_clock_ticks(1);
        shown = tooltip_pixels("player_tooltip_shown.png");
        return shown > 50;
    })) << "the tooltip shows";
    ASSERT_TRUE(pump_until([&] { return !bar.visible.value; })) << "the bar hides";
    wait_clock_ticks();
    EXPECT_EQ(tooltip_pixels("player_tooltip_after_bar.png"), 0) << shown << " pixels of tooltip before";
    ASSERT_NO_FATAL_FAILURE(end_show());
}

// After each slideshow the main window stands where it stood before it, as the X server has it.
TEST_F(keys_shown, the_window_comes_back_where_it_was_after_a_slideshow) {
    stack_test::photo_folder dir;
    two_photos(dir);
    const Window top = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(area())));
    auto where = [&] {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(x_display(), top, DefaultRootWindow(x_display()), 0, 0, &x, &y, &child);
        return kiv::point{x, y};
    };
    const kiv::point start = where();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(start_show());
        ASSERT_NO_FATAL_FAILURE(end_show());
        const kiv::point now = where();
        EXPECT_EQ(now.x, start.x);
        EXPECT_EQ(now.y, start.y) << (start.y - now.y) << " pixels higher";
    }
}


// The grid's own steps: its size slider.
class grid_shows : public window_shows {
protected:
    // The size slider's handle dragged by the pointer to a point of its track, a fraction of
    // the way from its left end; returns once the grid has taken the slider's size.
    void drag_size_slider(double fraction) {
        kiv::scrollbar& slider = app->main_view.grid_tools.slider;
        const kiv::rect handle = slider.value_bar.window_rect();
        const kiv::rect track = slider.window_rect();
        const int from = handle.x + handle.width / 2, y = handle.y + handle.height / 2;
        const int to = track.x + handle.width / 2 + int(fraction * (track.width - handle.width));
        move_pointer(from, y);
        button(true);
        for (int i = 1; i <= 6; ++i) move_pointer(from + (to - from) * i / 6, y);
        button(false);
        kiv::grid_view& grid = app->main_view.grid;
        EXPECT_TRUE(pump_until([&] { return grid.thumb_size.value == int(slider.value.value); }));
        // The items are laid out again at a later tick than the slider's value.
        wait_clock_ticks();
    }
};

// A table of sizes across the slider's range, each reached by dragging its handle, then the wheel
// turned up once: at each, the grid starts with a whole row at its top, the selected photo is
// wholly in sight after the size change, and the top of the view shows thumbnails, not a band of
// the view's background.
TEST_F(grid_shows, every_thumbnail_size_shows_whole_rows_and_the_selected_photo) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 120; ++i) paths.push_back(dir.jpeg("p" + std::to_string(1000 + i) + ".jpg"));
    kiv::stack_desc* album = current_album("photos", paths);
    kiv::grid_view& grid = app->main_view.grid;
    // A plain click selects the first photo; the arrow keys take the selection down the grid.
    click(thumbnail(0));
    const std::size_t chosen = 40;
    for (std::size_t i = 0; i < chosen; ++i) key(XK_Right);
    ASSERT_TRUE(pump_until([&] { return album->photos[chosen]->selected && album->count_selected() == 1; }));
    kiv::thumbnail_item* selected = grid.items()[chosen];
    // The view's own colour, read where no item lies (right of the last column at start).
    const kiv::rect view = grid.scroll.content.window_rect();
    GdkPixbuf* start = shoot("sizes_start.png");
    const rgb background = pixel(start, view.x + view.width - 3, view.y + view.height - 3);
    g_object_unref(start);

    // The topmost item in sight, and whether the rows start at the view's top.
    auto top_item = [&]() -> kiv::thumbnail_item* {
        for (kiv::thumbnail_item* item : grid.items())
            if (item->window_rect().y + item->window_rect().height > view.y) return item;
        return nullptr;
    };
    // At the end of the list the last row ends the view, and the top row may be cut.
    auto check = [&](const std::string& name, bool selected_in_sight, bool at_end = false) {
        SCOPED_TRACE(name + ", size " + std::to_string(grid.thumb_size.value));
        kiv::thumbnail_item* top = top_item();
        ASSERT_NE(top, nullptr);
        if (at_end) {
            // The content's extent reaches one pixel past its last item.
            const kiv::rect last = grid.items().back()->window_rect();
            EXPECT_GE(last.y + last.height, view.y + view.height - 1) << "a band under the last row";
            EXPECT_LE(last.y + last.height, view.y + view.height) << "the last row is cut";
        } else {
            EXPECT_EQ(top->window_rect().y, view.y) << "a row cut at the top or a gap above it";
        }
        if (selected_in_sight) {
            const kiv::rect r = selected->window_rect();
            EXPECT_GE(r.y, view.y) << "the selected photo is above the view";
            // An item taller than the view shows from its top.
            if (r.height <= view.height)
                EXPECT_LE(r.y + r.height, view.y + view.height) << "the selected photo is below the view";
            else
                EXPECT_EQ(r.y, view.y) << "the selected photo starts below the view's top";
        }
        // On the screen: the first line of the view shows the items' frames, every item in sight
        // is drawn down the middle of its column, and the selected photo shows its picture. An
        // item that comes into sight shows its placeholder, the view's background inside a thin
        // frame, until its picture arrives from the loader, which on a loaded machine takes many
        // ticks after a scroll or a size change: the screen is read again until it shows them all.
        const kiv::rect first_line{view.x, view.y + 1, top->window_rect().width, 1};
        struct seen_on_screen {
            int blank_top = 0;
            std::string blank_item;
            int blank_item_pixels = 0;
            bool picture = true;
        };
        auto whole = [&](const seen_on_screen& s) {
            return s.blank_top < first_line.width / 4 && s.blank_item_pixels == 0 && s.picture;
        };
        auto read_screen = [&](GdkPixbuf* p) {
            seen_on_screen s;
            for (int x = first_line.x; x < first_line.x + first_line.width; ++x)
                if (pixel(p, x, first_line.y) == background) ++s.blank_top;
            // Down the middle of each column, no band of the background.
            for (kiv::thumbnail_item* item : grid.items()) {
                const kiv::rect r = item->window_rect();
                const int from = std::max(r.y, view.y), to = std::min(r.y + r.height, view.y + view.height);
                int empty = 0;
                for (int y = from; y < to; ++y)
                    if (pixel(p, r.x + r.width / 2, y) == background) ++empty;
                if (empty) {
                    s.blank_item = item->name.value;
                    s.blank_item_pixels = empty;
                    break;
                }
            }
            if (selected_in_sight) {
                const kiv::rect r = selected->picture ? selected->picture->window_rect() : kiv::rect{};
                s.picture = r.width > 8 && !(pixel(p, r.x + r.width / 2, r.y + r.height / 2) == background);
            }
            return s;
        };
        seen_on_screen seen;
        GdkPixbuf* shot = shoot_until("sizes_" + name + ".png", [&](GdkPixbuf* p) {
            seen = read_screen(p);
            return whole(seen);
        });
        ASSERT_TRUE(shot);
        // Whether the loader still owed pictures when the wait ended tells a slow load from a view
        // that does not draw what it has.
        int waiting = 0;
        for (kiv::thumbnail_item* item : grid.items()) {
            const kiv::rect r = item->window_rect();
            if (r.y < view.y + view.height && r.y + r.height > view.y && item->request_pending()) ++waiting;
        }
        const std::string owed = ", " + std::to_string(waiting) + " items in sight still wait for their picture";
        EXPECT_LT(seen.blank_top, first_line.width / 4) << "the view's background along its top line" << owed;
        EXPECT_EQ(seen.blank_item_pixels, 0) << seen.blank_item << ": the view's background over the item" << owed;
        EXPECT_TRUE(seen.picture) << "no picture" << owed;
        g_object_unref(shot);
    };
    check("start", true);
    for (double fraction : {0.5, 0.1, 0.25, 0.4, 0.6, 0.75, 0.9, 1.0, 0.33, 0.0}) {
        const std::string name = std::to_string(int(fraction * 100));
        drag_size_slider(fraction);
        check(name, true);
        // One turn of the wheel up, over the grid.
        move_pointer(view.x + view.width / 2, view.y + view.height / 2);
        // The press and release of the wheel's button come as one scroll event.
        send_input(1, [&] {
            XTestFakeButtonEvent(x_display(), 4, True, CurrentTime);
            XTestFakeButtonEvent(x_display(), 4, False, CurrentTime);
        });
        settle();
        check(name + "_wheel", false);
    }
    // At the end of the list the last row ends the view and the top one is cut; a turn of the
    // wheel up from there starts the view with a whole row again.
    drag_size_slider(0.1);
    move_pointer(view.x + view.width / 2, view.y + view.height / 2);
    auto wheel = [&](unsigned button) {
        send_input(1, [&] {
            XTestFakeButtonEvent(x_display(), button, True, CurrentTime);
            XTestFakeButtonEvent(x_display(), button, False, CurrentTime);
        });
        settle();
    };
    kiv::scrollbar& bar = grid.scroll.vertical_bar;
    for (int turns = 0; turns < 200 && bar.value.value < bar.maximum.value - bar.page.value; ++turns) wheel(5);
    ASSERT_GE(bar.value.value, bar.maximum.value - bar.page.value) << "the wheel did not reach the end";
    ASSERT_NE(int(bar.value.value) % grid.thumb_size.value, 0) << "the end falls on a whole row: no cut row to test";
    wheel(4);
    check("end_wheel", false);
    // The program's own scroll to the end, as when it follows a selection there, from far up the
    // list: the top row in sight is cut and its items, given their pictures after the scroll,
    // draw themselves again; each shows its part below the cut, with no band of the background.
    for (double fraction : {0.1, 0.25, 0.4}) {
        const std::string name = "end_program_" + std::to_string(int(fraction * 100));
        drag_size_slider(fraction);
        const std::size_t last = album->photos.size() - 1;
        grid.scroll_to_photo(album->photos[last]);
        selected = grid.items()[last];
        ASSERT_NE(int(bar.value.value) % grid.thumb_size.value, 0) << name << ": no cut row to test";
        check(name, true, true);
    }
}

// The size the slider was left at is written to the preferences at quit, as a whole number, and
// the next start lays the grid out at that size with the slider where it was left.
TEST_F(grid_shows, the_thumbnail_size_is_kept_from_one_start_to_the_next) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) paths.push_back(dir.jpeg(name));
    current_album("photos", paths);
    drag_size_slider(0.5);
    const int size = int(app->main_view.grid_tools.slider.value.value);
    ASSERT_GT(size, 200);
    ASSERT_LT(size, 440);
    const std::string path = app->preferences_path;
    app->quit();
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t grid_line = text.find("<grid_view");
    ASSERT_NE(grid_line, std::string::npos) << text;
    EXPECT_NE(text.substr(grid_line, text.find('>', grid_line) - grid_line).find("thumbnail_size=\"" + std::to_string(size) + "\""),
              std::string::npos)
        << text.substr(grid_line, 200);

    app.reset();
    kiv::viewport::main_viewport = nullptr;
    app = std::make_unique<kivapp::application>();
    app->resource_folder = TAMOR_RESOURCE_DIR;
    app->ask_save = [](const std::string&) { return kivapp::save_answer::dont_save; };
    ASSERT_TRUE(app->init(folders, true));
    ASSERT_TRUE(pump_until([&] {
        GtkWidget* a = area();
        return a && gtk_widget_get_mapped(a) && gtk_widget_get_allocated_width(a) == app->main_viewport.width;
    }));
    settle();
    EXPECT_EQ(app->main_view.grid.thumb_size.value, size);
    EXPECT_EQ(int(app->main_view.grid_tools.slider.value.value), size);
    current_album("again", paths);
    const kiv::rect r = app->main_view.grid.items()[0]->window_rect();
    EXPECT_EQ(r.width, size);
    EXPECT_EQ(r.height, size);
    // On the screen: the item's frame is drawn at its full width, up to its right edge.
    thumbnail(0);
    GdkPixbuf* shot = shoot("size_kept.png");
    const kiv::rect pic = app->main_view.grid.items()[0]->picture->window_rect();
    EXPECT_GT(pic.width, size / 2) << "the picture is fitted to a smaller item";
    g_object_unref(shot);
}

// A plain click adds its photo to the selection; a click on a photo already selected leaves it
// alone selected. The filmstrip, the status line and the metadata panel follow that click like
// any other selection change.
TEST_F(grid_shows, a_click_on_a_selected_photo_reaches_every_view_and_panel) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) paths.push_back(dir.jpeg(name));
    std::vector<std::string> args = {"-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D",
                                     "-DateTimeOriginal=2024:05:01 10:05:00", "-ExposureTime=1/125", "-FNumber=8",
                                     "-ISO=200"};
    args.insert(args.end(), paths.begin(), paths.end());
    stack_test::exiftool_run(args);
    kiv::stack_desc* album = current_album("photos", paths);
    kiv::metadata_main_view& panel = app->metadata_panel;
    for (std::size_t i : {0, 1, 2}) click(thumbnail(i));
    ASSERT_TRUE(pump_until([&] { return album->count_selected() == 3; }));
    EXPECT_NE(app->main_view.status.name.value.find("3 of 4"), std::string::npos) << app->main_view.status.name.value;
    // The second photo again: a click away from where the last one rested, so not a double click.
    click(thumbnail(1));
    ASSERT_TRUE(pump_until([&] { return album->count_selected() == 1; }));
    EXPECT_TRUE(album->photos[1]->selected);
    EXPECT_TRUE(pump_until([&] { return app->main_view.status.name.value.find("1 of 4") != std::string::npos; }))
        << app->main_view.status.name.value;
    EXPECT_TRUE(pump_until([&] { return panel.sections[kiv::metadata_main_view::exif].visible.value; }))
        << "the metadata panel shows no photo";
    // On the screen: the filmstrip's first item drawn as the never selected fourth one, the
    // second one not; the metadata panel with its rows.
    std::vector<kiv::thumbnail_item*> strip = app->filmstrip_wnd.items();
    ASSERT_EQ(strip.size(), 4u);
    const kiv::rect a = strip[0]->window_rect(), b = strip[1]->window_rect(), d = strip[3]->window_rect();
    // The frame's top band, above the picture, where the selection tint shows.
    auto band_like = [&](GdkPixbuf* p, const kiv::rect& x, const kiv::rect& y) {
        for (int dy = 2; dy < 12; ++dy)
            for (int dx = 2; dx < 30; ++dx) {
                const rgb s1 = pixel(p, x.x + dx, x.y + dy), s2 = pixel(p, y.x + dx, y.y + dy);
                if (std::abs(s1.r - s2.r) > 8 || std::abs(s1.g - s2.g) > 8 || std::abs(s1.b - s2.b) > 8) return false;
            }
        return true;
    };
    const kiv::rect m = panel.window_rect();
    const int loupe_top = app->primary_loupe.visible.value ? app->primary_loupe.window_rect().y : m.y + m.height;
    const kiv::rect rows{m.x + 2, m.y + 30, m.width - 24, std::min(loupe_top - 4, m.y + m.height - 10) - (m.y + 30)};
    GdkPixbuf* shot = shoot_until("reselect.png", [&](GdkPixbuf* p) {
        return band_like(p, a, d) && !band_like(p, b, d) && unlike_corner(p, rows) > 100;
    });
    EXPECT_TRUE(band_like(shot, a, d)) << "the filmstrip still shows the first photo selected";
    EXPECT_FALSE(band_like(shot, b, d)) << "the filmstrip does not show the clicked photo selected";
    EXPECT_GT(unlike_corner(shot, rows), 100) << "no metadata rows";
    g_object_unref(shot);
}

// Back in the grid from the flow view: the thumbnails it showed are there at the first frame,
// before any picture could be decoded again, and the window shows what it showed before.
TEST_F(grid_shows, the_grid_shows_its_thumbnails_at_once_on_return_from_flow) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i) paths.push_back(dir.jpeg("f" + std::to_string(100 + i) + ".jpg"));
    current_album("photos", paths);
    kiv::grid_view& grid = app->main_view.grid;
    click(thumbnail(0));
    const kiv::rect view = grid.window_rect();
    auto all_shown = [&] {
        for (kiv::thumbnail_item* item : grid.items())
            if (grid.is_visible_item(item) && (!item->has_picture() || item->request_pending())) return false;
        return true;
    };
    ASSERT_TRUE(pump_until(all_shown));
    GdkPixbuf* before = nullptr;
    GdkPixbuf* previous = nullptr;
    // The grid as it holds still.
    pump_until([&] {
        if (previous) g_object_unref(previous);
        previous = before;
        before = shoot("return_before.png");
        return previous && same(previous, before, view);
    });
    if (previous) g_object_unref(previous);
    run(154);
    ASSERT_TRUE(app->main_view.flow.visible.value);
    ASSERT_FALSE(grid.visible.value);
    // Back to the grid, the command run without a turn of the event loop in which a decoded
    // picture could arrive.
    int grid_command = 152;
    app->dispatch(grid_command);
    ASSERT_TRUE(grid.visible.value);
    EXPECT_TRUE(all_shown()) << "items in sight wait for their pictures";
    paint_now(*backend, app->main_viewport);
    GdkPixbuf* after = gdk_pixbuf_get_from_window(gtk_widget_get_window(area()), 0, 0, app->main_viewport.width,
                                                  app->main_viewport.height);
    ASSERT_NE(after, nullptr);
    if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
        gdk_pixbuf_save(after, (std::string(out) + "/return_after.png").c_str(), "png", nullptr, nullptr);
    EXPECT_TRUE(same(before, after, view)) << "the grid's first frame differs from what it showed";
    g_object_unref(before);
    g_object_unref(after);
}

// The compare and flow modes switch the histogram panel's information off; back in the grid it
// is on again and the panel shows the selected photo as it did before, not "No histogram".
TEST_F(grid_shows, the_histogram_panel_shows_the_selected_photo_again_on_return_from_flow) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) paths.push_back(dir.jpeg(name));
    kiv::stack_desc* album = current_album("photos", paths);
    kiv::histogram_view& panel = app->histogram;
    kiv::pbool& on = panel.metadata_switch.checked;
    ASSERT_TRUE(on.value);
    click(thumbnail(1));
    ASSERT_TRUE(pump_until([&] { return album->count_selected() == 1 && album->photos[1]->selected; }));
    auto shows_photo = [&] {
        return panel.photo == album->photos[1] && !panel.empty_text.visible.value && !panel.preview_pending();
    };
    ASSERT_TRUE(pump_until(shows_photo));
    const kiv::rect area = panel.window_rect();
    GdkPixbuf* before = nullptr;
    GdkPixbuf* previous = nullptr;
    // The panel as it holds still.
    pump_until([&] {
        if (previous) g_object_unref(previous);
        previous = before;
        before = shoot("histogram_before.png");
        return previous && same(previous, before, area);
    });
    if (previous) g_object_unref(previous);

    // The shortcuts a person uses: Shift+F to the flow, Shift+G back to the grid.
    key(XK_F, {XK_Shift_L});
    ASSERT_TRUE(pump_until([&] { return app->main_view.flow.visible.value; }));
    EXPECT_FALSE(on.value) << "the flow mode leaves the information on";
    key(XK_G, {XK_Shift_L});
    ASSERT_TRUE(pump_until([&] { return app->main_view.grid.visible.value; }));
    EXPECT_TRUE(album->photos[1]->selected);
    EXPECT_TRUE(on.value) << "the information stays off in the grid";
    EXPECT_TRUE(pump_until(shows_photo)) << "the panel shows no photo";
    GdkPixbuf* after = shoot_until("histogram_after.png", [&](GdkPixbuf* p) { return same(before, p, area); });
    EXPECT_TRUE(same(before, after, area)) << "the panel differs from what it showed before the flow";
    g_object_unref(before);
    g_object_unref(after);
}

// Many photos, so that the grid scrolls, each with camera fields that the metadata panel
// lists; the pictures from `white` on all white, those before it the fixture's green-brown one.
std::vector<std::string> many_described_photos(const stack_test::photo_folder& dir, int count, int white) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) paths.push_back(dir.jpeg("k" + std::to_string(100 + i) + ".jpg"));
    for (int i = white; i < count; ++i) {
        pix::write_image_options w;
        std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
        std::fill(pixels, pixels + 8 * 8 * 4, std::uint8_t(255));
        if (!pix::write_jpeg(w, paths[std::size_t(i)])) return {};
    }
    std::vector<std::string> args = {"-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D", "-ExposureTime=1/125"};
    args.insert(args.end(), paths.begin(), paths.end());
    stack_test::exiftool_run(args);
    return paths;
}

// Whether a screenshot's pixel is of the fixture's picture (its green and blue are constant).
bool fixture_picture(const rgb& p) {
    return std::abs(p.g - 120) < 30 && std::abs(p.b - 40) < 30;
}

// A photo well down the list selected by the arrow key, and the grid scrolled to it.
class grid_keeps : public grid_shows {
protected:
    kiv::thumbnail_item* select_far_down(kiv::stack_desc* album, std::size_t index) {
        click(thumbnail(0));
        for (std::size_t i = 0; i < index; ++i) key(XK_Right);
        EXPECT_TRUE(pump_until([&] { return album->count_selected() == 1 && album->photos[index]->selected; }));
        kiv::thumbnail_item* item = app->main_view.grid.item_of(album->first_selected());
        EXPECT_NE(item, nullptr);
        // The selection is followed as far as the item's first rows: the grid scrolled on to it.
        if (item) app->main_view.grid.scroll_to_photo(item->photo);
        settle();
        EXPECT_TRUE(item && in_sight(item));
        EXPECT_GT(app->main_view.grid.scroll.vertical_bar.value.value, 0.0f) << "the grid did not scroll";
        return item;
    }
    bool panels_show(kiv::stack_item_desc* photo) {
        const kiv::histogram_view& h = app->histogram;
        return h.photo == photo && !h.empty_text.visible.value && !h.preview_pending() &&
               !app->metadata_panel.no_metadata.visible.value &&
               app->metadata_panel.sections[kiv::metadata_main_view::exif].visible.value;
    }
    // The item wholly inside the grid's view.
    bool in_sight(kiv::thumbnail_item* item) {
        const kiv::rect view = app->main_view.grid.scroll.content.window_rect(), r = item->window_rect();
        return r.y >= view.y && r.y + r.height <= view.y + view.height;
    }
};

// Show Highlight Clipping on and off again, through the View menu's command: the grid keeps its
// place and the selection, the panels keep showing the selected photo, and the thumbnails show
// the marks (a white photo's picture turns red) and then lose them.
TEST_F(grid_keeps, highlight_clipping_keeps_the_panels_and_the_grid_where_they_were) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    stack_test::photo_folder dir;
    // The photos in the grid's rows below the first screen white, so the selected one is.
    const std::vector<std::string> paths = many_described_photos(dir, 90, 40);
    ASSERT_EQ(paths.size(), 90u);
    kiv::stack_desc* album = current_album("photos", paths);
    kiv::grid_view& grid = app->main_view.grid;
    kiv::thumbnail_item* selected = select_far_down(album, 50);
    kiv::stack_item_desc* photo = selected->photo;
    // The marks are read on the next photo's picture, in sight and not tinted as selected.
    kiv::stack_item_desc* next = album->photos[51];
    ASSERT_TRUE(pump_until([&] { return panels_show(photo); })) << "the panels do not show the selected photo";
    ASSERT_TRUE(in_sight(selected));
    ASSERT_TRUE(in_sight(grid.item_of(next)));
    const float scrolled = grid.scroll.vertical_bar.value.value;
    const kiv::rect panels = app->histogram.window_rect();
    auto centre = [&](GdkPixbuf* p) {
        kiv::thumbnail_item* item = grid.item_of(next);
        const kiv::rect r = item && item->picture ? item->picture->window_rect() : kiv::rect{};
        return r.width > 8 ? pixel(p, r.x + r.width / 2, r.y + r.height / 2) : rgb{-1, -1, -1};
    };
    // White, or marked red where the photo's white is clipped.
    auto marked = [&](GdkPixbuf* p, bool on) {
        const rgb c = centre(p);
        return c.r > 240 && (on ? c.g < 16 && c.b < 16 : c.g > 240 && c.b > 240);
    };
    GdkPixbuf* before = shoot_until("clipping_before.png", [&](GdkPixbuf* p) { return marked(p, false); });
    ASSERT_TRUE(marked(before, false));
    struct row {
        const char* name;
        bool on;
    };
    for (const row& r : {row{"on", true}, row{"off", false}}) {
        SCOPED_TRACE(r.name);
        run(161);
        EXPECT_EQ(grid.show_clipping.value, r.on);
        EXPECT_EQ(grid.scroll.vertical_bar.value.value, scrolled) << "the grid moved";
        EXPECT_TRUE(photo->selected);
        EXPECT_EQ(album->count_selected(), 1u);
        // The item now showing the photo (the same one, unless the grid was built again).
        kiv::thumbnail_item* item = grid.item_of(photo);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(in_sight(item)) << "the selected photo left the view";
        ASSERT_TRUE(pump_until([&] { return panels_show(photo); }))
            << "histogram panel: " << (app->histogram.empty_text.visible.value ? "empty" : "shown")
            << ", metadata panel: " << (app->metadata_panel.no_metadata.visible.value ? "empty" : "shown");
        GdkPixbuf* shot = shoot_until(std::string("clipping_") + r.name + ".png",
                                      [&](GdkPixbuf* p) { return marked(p, r.on) && same(before, p, panels); });
        EXPECT_TRUE(marked(shot, r.on)) << "the marks are not shown as switched";
        EXPECT_TRUE(same(before, shot, panels)) << "the histogram panel changed";
        g_object_unref(shot);
    }
    g_object_unref(before);
}

// The grid made wider and narrower by the stacks panel (F7), the metadata panel (F8) and the
// window's own size: the selected photo, well down the list, stays wholly in sight and drawn.
TEST_F(grid_keeps, the_selected_photo_stays_in_sight_when_the_grid_changes_width) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 150; ++i) paths.push_back(dir.jpeg("w" + std::to_string(100 + i) + ".jpg"));
    kiv::stack_desc* album = current_album("photos", paths);
    kiv::thumbnail_item* selected = select_far_down(album, 60);
    ASSERT_TRUE(in_sight(selected));
    // The selected photo's picture as drawn, with its selection tint.
    auto centre = [&](GdkPixbuf* p) {
        const kiv::rect pic = selected->picture ? selected->picture->window_rect() : kiv::rect{};
        return pic.width > 8 ? pixel(p, pic.x + pic.width / 2, pic.y + pic.height / 2) : rgb{-100, -100, -100};
    };
    auto alike = [](const rgb& a, const rgb& b) {
        return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
    };
    GdkPixbuf* start = shoot_until("width_start.png", [&](GdkPixbuf* p) { return !fixture_picture(centre(p)) && centre(p).r >= 0; });
    const rgb drawn = centre(start);
    g_object_unref(start);
    ASSERT_GE(drawn.r, 0) << "no picture";
    GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(area()));
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(top));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(top));
    auto resize_to = [&](int w) {
        gtk_window_resize(top, w, height);
        EXPECT_TRUE(pump_until([&] { return std::abs(app->main_viewport.width - w) < 40; })) << app->main_viewport.width;
        settle();
    };
    struct row {
        const char* name;
        std::function<void()> step;
    };
    const row rows[] = {
        {"stacks_hidden", [&] { key(XK_F7); }},
        {"stacks_shown", [&] { key(XK_F7); }},
        {"metadata_hidden", [&] { key(XK_F8); }},
        {"metadata_shown", [&] { key(XK_F8); }},
        {"window_wider", [&] { resize_to(width + 250); }},
        {"window_narrower", [&] { resize_to(width); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int columns_before = app->main_view.grid.scroll.content.frame.width / selected->frame.width;
        r.step();
        wait_clock_ticks();
        EXPECT_NE(app->main_view.grid.scroll.content.frame.width / selected->frame.width, columns_before)
            << "the grid kept its columns: nothing to test";
        const kiv::rect view = app->main_view.grid.scroll.content.window_rect();
        const kiv::rect at = selected->window_rect();
        EXPECT_TRUE(in_sight(selected)) << "the selected photo at " << at.y << ".." << at.y + at.height
                                        << ", the view " << view.y << ".." << view.y + view.height;
        if (!in_sight(selected)) continue;
        GdkPixbuf* shot = shoot_until(std::string("width_") + r.name + ".png",
                                      [&](GdkPixbuf* p) { return alike(centre(p), drawn); });
        EXPECT_TRUE(alike(centre(shot), drawn)) << "the selected photo's picture is not on the screen";
        g_object_unref(shot);
    }
}

// A photo of a folder stack replaced under its own name by other programs, as image editors
// save (a copy under a hidden temporary name renamed over it) and as a plain copy over it: the
// photo stays the one entry, selected, with its rating, where it was in the grid and the
// filmstrip; the panels keep showing it; and its new picture shows in both thumbnail views and
// in the histogram. The temporary is never listed.
TEST_F(grid_keeps, a_photo_replaced_under_its_own_name_stays_selected_and_shows_its_new_picture) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    stack_test::photo_folder dir, elsewhere;
    const std::vector<std::string> paths = many_described_photos(dir, 90, 40);
    ASSERT_EQ(paths.size(), 90u);
    // The new pictures, made outside the watched folder: all blue, all red.
    auto solid = [&](const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::string path = elsewhere.path(name);
        pix::write_image_options w;
        std::uint8_t* pixels = w.bitmap.allocate(8, pix::format_rgba8, 8);
        for (int i = 0; i < 64; ++i) {
            pixels[4 * i] = r;
            pixels[4 * i + 1] = g;
            pixels[4 * i + 2] = b;
            pixels[4 * i + 3] = 255;
        }
        EXPECT_TRUE(pix::write_jpeg(w, path));
        return path;
    };
    const std::string blue = solid("blue.jpg", 0, 0, 255), red = solid("red.jpg", 255, 0, 0);
    // Rated as the entry is: the rating shown is the new file's.
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-Make=Nikon", "-Model=D850",
                                          "-ExposureTime=1/250", "-XMP-xmp:Rating=3", blue, red}));
    kiv::stack_desc* s = open_folder(dir.root);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->kind, kiv::kind_folder);
    ASSERT_EQ(s->photos.size(), 90u);
    kiv::grid_view& grid = app->main_view.grid;
    kiv::thumbnail_item* selected = select_far_down(s, 50);
    ASSERT_NE(selected, nullptr);
    kiv::stack_item_desc* photo = selected->photo;
    const std::string target = photo->local_path();
    ASSERT_EQ(fs::path(target).filename().string(), "k150.jpg");
    ASSERT_TRUE(pump_until([&] { return panels_show(photo); })) << "the panels do not show the selected photo";
    photo->rating = 3;
    kiv::thumbnail_view& strip = app->filmstrip_wnd;
    const float grid_at = grid.scroll.vertical_bar.value.value;
    const float strip_at = strip.scroll.horizontal_bar.value.value + strip.scroll.vertical_bar.value.value;

    // The centre of the photo's picture in a thumbnail view, on the screen; none when it is out
    // of the view's sight.
    auto centre = [&](GdkPixbuf* p, kiv::thumbnail_view& v) {
        kiv::thumbnail_item* item = v.item_of(photo);
        const kiv::rect r = item && item->picture ? item->picture->window_rect() : kiv::rect{};
        const kiv::rect view = v.scroll.content.window_rect();
        const int x = r.x + r.width / 2, y = r.y + r.height / 2;
        if (r.width <= 8 || x < view.x || y < view.y || x >= view.x + view.width || y >= view.y + view.height)
            return rgb{-1, -1, -1};
        return pixel(p, x, y);
    };
    struct row {
        const char* name;
        std::function<bool()> replace;
        // The picture's colour, on the screen and in the histogram's channels.
        std::function<bool(const rgb&)> looks;
        pix::histogram_channel strong, weak;
    };
    const row rows[] = {
        {"renamed_over",
         [&] {
             return tamor_test::run_program({"cp", blue, dir.path(".tmp_new.jpg")}) &&
                    tamor_test::run_program({"mv", dir.path(".tmp_new.jpg"), target});
         },
         [](const rgb& c) { return c.b > c.r + 80 && c.b > c.g + 80; }, pix::hist_blue, pix::hist_red},
        {"copied_over", [&] { return tamor_test::run_program({"cp", red, target}); },
         [](const rgb& c) { return c.r > c.b + 80 && c.r > c.g + 80; }, pix::hist_red, pix::hist_blue},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.replace());
        const pix::histogram_set& bars = app->histogram.histograms;
        auto histogram_shows = [&] {
            return panels_show(photo) && bars.channels[r.strong].most_bin > 200 && bars.channels[r.weak].most_bin < 60;
        };
        GdkPixbuf* shot = shoot_until(std::string("replaced_") + r.name + ".png", [&](GdkPixbuf* p) {
            return r.looks(centre(p, grid)) && r.looks(centre(p, strip)) && histogram_shows();
        });
        ASSERT_NE(shot, nullptr);
        const rgb in_grid = centre(shot, grid), in_strip = centre(shot, strip);
        EXPECT_TRUE(r.looks(in_grid)) << "the grid shows " << in_grid.r << "," << in_grid.g << "," << in_grid.b;
        EXPECT_TRUE(r.looks(in_strip)) << "the filmstrip shows " << in_strip.r << "," << in_strip.g << ","
                                       << in_strip.b;
        EXPECT_TRUE(histogram_shows()) << "the histogram's most common levels: "
                                       << bars.channels[r.strong].most_bin << ", " << bars.channels[r.weak].most_bin;
        g_object_unref(shot);
        // The one entry, where it was, selected alone, with its rating; nothing hidden listed.
        ASSERT_EQ(s->photos.size(), 90u);
        for (const kiv::stack_item_desc* e : s->photos) EXPECT_NE(e->name.front(), '.') << e->name;
        EXPECT_EQ(s->photos[50], photo);
        EXPECT_TRUE(photo->selected);
        EXPECT_EQ(s->count_selected(), 1u);
        EXPECT_EQ(photo->rating, 3);
        EXPECT_NE(app->main_view.status.name.value.find("1 of 90"), std::string::npos)
            << app->main_view.status.name.value;
        EXPECT_EQ(grid.scroll.vertical_bar.value.value, grid_at) << "the grid moved";
        EXPECT_EQ(strip.scroll.horizontal_bar.value.value + strip.scroll.vertical_bar.value.value, strip_at)
            << "the filmstrip moved";
        ASSERT_EQ(grid.item_of(photo), selected) << "the grid made a new item for the photo";
        EXPECT_TRUE(in_sight(selected));
        EXPECT_TRUE(panels_show(photo)) << "histogram panel: "
                                        << (app->histogram.empty_text.visible.value ? "empty" : "shown")
                                        << ", metadata panel: "
                                        << (app->metadata_panel.no_metadata.visible.value ? "empty" : "shown");
    }
}

// The loupe, given a place near the right and bottom edges, over photos that came under a still
// pointer: left idle, it is not drawn again at each of its checks; the window made larger, it
// keeps its distances to those edges and nothing of it is left at its old place.
TEST_F(window_shows, the_loupe_keeps_to_the_window_edges_and_is_drawn_only_when_it_changes) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) paths.push_back(dir.jpeg(name));
    kiv::loupe& loupe = app->primary_loupe;
    if (!loupe.visible.value) run(kiv::cmd::loupe);
    ASSERT_TRUE(loupe.visible.value);
    loupe.focus_on_cursor.value = true;
    const int W0 = app->main_viewport.width, H0 = app->main_viewport.height;
    loupe.move_to(kiv::rect{W0 - 271, H0 - 320, 201, 201}, true, true);

    // The photos come where the pointer already rests: no move of the pointer tells the loupe.
    current_album("empty", {});
    const kiv::rect g = app->main_view.grid.window_rect();
    move_pointer(g.x + 40, g.y + 40);
    current_album("photos", paths);
    const kiv::rect t = thumbnail(0);
    ASSERT_TRUE(g.x + 40 >= t.x && g.x + 40 < t.x + t.width && g.y + 40 >= t.y && g.y + 40 < t.y + t.height);
    settle();
    // Its checks run every half second; three of them, after one to let what the album changed go by.
    auto checks = [&](int n) {
        int seen = 0;
        float last = app->loupe_interval.elapsed();
        return pump_until([&] {
            const float e = app->loupe_interval.elapsed();
            if (e < last) ++seen;
            last = e;
            return seen >= n;
        });
    };
    ASSERT_TRUE(checks(1));
    settle();
    const int draws = backend->draw_count(app->main_viewport);
    ASSERT_TRUE(checks(3));
    EXPECT_EQ(backend->draw_count(app->main_viewport), draws) << "frames drawn while nothing changed";

    const kiv::rect before = loupe.window_rect();
    GtkWidget* top = gtk_widget_get_toplevel(area());
    gtk_window_resize(GTK_WINDOW(top), gtk_widget_get_allocated_width(top) + 200,
                      gtk_widget_get_allocated_height(top) + 120);
    ASSERT_TRUE(
        pump_until([&] { return app->main_viewport.width >= W0 + 150 && app->main_viewport.height >= H0 + 90; }));
    settle();
    const int W = app->main_viewport.width, H = app->main_viewport.height;
    const kiv::rect after = loupe.window_rect();
    EXPECT_EQ(W - (after.x + after.width), W0 - (before.x + before.width)) << "the right edge's distance";
    EXPECT_EQ(H - (after.y + after.height), H0 - (before.y + before.height)) << "the bottom edge's distance";
    GdkPixbuf* shown = shoot("loupe_after_resize.png");
    run(kiv::cmd::loupe);
    ASSERT_FALSE(loupe.visible.value);
    GdkPixbuf* hidden = shoot("loupe_hidden_after_resize.png");
    // Where the loupe was and is no more, the window shows what it shows without a loupe; where
    // it is now, the loupe.
    const kiv::rect old_place{before.x, before.y, std::min(before.width, after.x - before.x), before.height};
    ASSERT_GT(old_place.width, 0);
    EXPECT_TRUE(same(shown, hidden, old_place)) << "the loupe left at its old place";
    int unlike = 0;
    for (int y = after.y; y < after.y + after.height; ++y)
        for (int x = after.x; x < after.x + after.width; ++x) unlike += !(pixel(shown, x, y) == pixel(hidden, x, y));
    EXPECT_GT(unlike, after.width * after.height / 4) << "no loupe at its new place";
    g_object_unref(shown);
    g_object_unref(hidden);
}


// The ingest dialog's Choose a Folder and its backup's: a folder highlighted by one click in
// GTK's folder chooser and Open is the folder chosen, and the dialog shows it at once.
TEST_F(window_shows, the_folder_chooser_takes_a_highlighted_folder) {
    ::setenv("GTK_USE_PORTAL", "0", 1);
    stack_test::photo_folder dir;
    dir.folder("Pictures/Trips");
    dir.folder("Backup/Disk");
    kiv::stack_desc* s = current_album("photos", {dir.jpeg("a.jpg")});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;
    kiv::gtk_file_dialogs native;
    kiv::set_file_dialog_backend(&native);
    auto& d = app->dialogs->ingest;
    run(34);
    ASSERT_TRUE(d.visible.value);
    struct row {
        const char* name;
        kiv::button& chooser;
        std::string folder, sub;
        std::function<std::string()> chosen;
    };
    const row rows[] = {
        {"destination", d.folder_button, dir.root + "/Pictures", "Trips", [&] { return d.destination_folder(); }},
        {"backup", d.backup.folder_button, dir.root + "/Backup", "Disk", [&] { return d.backup.folder; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (&r.chooser == &d.backup.folder_button) {
            d.on_backup_menu();
            settle();
            ASSERT_TRUE(d.backup.visible.value);
        }
        const kiv::rect caption = r.chooser.window_rect();
        GdkPixbuf* before = shoot(std::string("chooser_before_") + r.name + ".png");
        folder_pick pick{r.folder, r.sub};
        const guint source = g_timeout_add(100, &folder_pick::step, &pick);
        // The button pressed and released by the real pointer, as a person does.
        click(caption);
        EXPECT_TRUE(pump_until([&] { return pick.done && !folder_pick::chooser(); }));
        g_source_remove(source);
        EXPECT_FALSE(pick.gave_up) << "the chooser took neither the clicks nor their repeats";
        if (pick.row_retries + pick.open_retries)
            std::fprintf(stderr, "%s: the row clicked again %d times, Open %d times\n", r.name, pick.row_retries,
                         pick.open_retries);
        settle();
        EXPECT_EQ(r.chosen(), r.folder + "/" + r.sub);
        // The button names the chosen folder on the screen, not only in the dialog's state.
        GdkPixbuf* after = shoot_until(std::string("chooser_after_") + r.name + ".png",
                                       [&](GdkPixbuf* p) { return !same(before, p, caption, 24); });
        EXPECT_FALSE(same(before, after, caption, 24));
        g_object_unref(before);
        g_object_unref(after);
    }
    kiv::set_file_dialog_backend(&file_dialogs);
    d.on_cancel();
    // The chooser joined a session bus, started for this binary's own X server when none was
    // there; that bus ends with the server, and GIO would then end this process by SIGTERM.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

// What the window shows now, without presenting anything first: a step's own drawing must have
// reached the screen by itself.
GdkPixbuf* screen_as_is(GtkWidget* area, int width, int height) {
    gdk_display_sync(gdk_display_get_default());
    settle();
    return gdk_pixbuf_get_from_window(gtk_widget_get_window(area), 0, 0, width, height);
}

// The last photo, which the filmstrip shows cut by its end, selected by a click in the grid: the
// strip comes to its end with the photo whole, on the screen as its arrow would show it there.
TEST_F(window_shows, the_filmstrip_shows_whole_the_last_photo_selected_in_the_grid) {
    stack_test::photo_folder dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(dir.jpeg("p" + std::to_string(i) + ".jpg"));
    kiv::stack_desc* s = current_album("photos", paths);
    kiv::filmstrip_view& film = app->filmstrip_wnd;
    kiv::scrollbar& bar = film.scroll.horizontal_bar;
    ASSERT_EQ(film.item_count(), 6);
    const kiv::rect strip = film.scroll.content.window_rect();
    const kiv::rect before = film.items().back()->window_rect();
    ASSERT_GT(before.x + before.width, strip.x + strip.width) << "the strip shows the last photo cut";
    ASSERT_LT(before.x, strip.x + strip.width) << "the strip shows the last photo in part";
    click(thumbnail(5));
    ASSERT_TRUE(pump_until([&] { return s->photos.back()->selected; }));
    const kiv::rect after = film.items().back()->window_rect();
    EXPECT_GE(after.x, strip.x);
    EXPECT_LE(after.x + after.width, strip.x + strip.width) << "the last photo whole in the strip";
    EXPECT_EQ(bar.value.value, bar.maximum.value - bar.page.value) << "the strip at its end";
    GdkPixbuf* selected = shoot("filmstrip_last_selected.png");
    // The strip's arrow brings it to its end, or leaves it there.
    const float end = bar.maximum.value - bar.page.value;
    click(bar.next_button.window_rect());
    ASSERT_TRUE(pump_until([&] { return bar.value.value == end; }));
    GdkPixbuf* by_arrow = shoot("filmstrip_last_by_arrow.png");
    EXPECT_TRUE(same(selected, by_arrow, strip, 24)) << "the strip shows what its arrow shows at its end";
    g_object_unref(selected);
    g_object_unref(by_arrow);
}

// The card dialog's Copy/Move and file-filter buttons name the choice made in their pop-up menu
// as soon as it is made, with no other click or key after it.
TEST_F(window_shows, the_card_dialog_buttons_name_the_choice_at_once) {
    stack_test::photo_folder dir;
    const std::string card = dir.root + "/card";
    dir.jpeg("card/DCIM/100CANON/IMG_0001.JPG");
    auto& d = app->dialogs->built(app->dialogs->card);
    kiv::fake_mount_source mounts;
    d.watch_mounts(&mounts);
    mounts.add(kiv::mount_info{card, "EOS_DIGITAL", true, true});
    settle();
    ASSERT_TRUE(d.visible.value);
    struct row {
        const char* name;
        kiv::button& button;
        const char* pick;
    };
    const row rows[] = {{"mode", d.mode_button, "Move"}, {"filter", d.filter_button, "Untransfered Files"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const kiv::rect caption = r.button.window_rect();
        GdkPixbuf* before = shoot(std::string("card_before_") + r.name + ".png");
        menu_pick pick(r.pick);
        click(caption);
        ASSERT_TRUE(pump_until([&] { return pick.picked && !shown_menu(); }));
        EXPECT_EQ(r.button.name.value, r.pick);
        wait_clock_ticks();
        // The screen as the choice left it, then as the whole window presented afresh gives it.
        GdkPixbuf* seen = screen_as_is(area(), app->main_viewport.width, app->main_viewport.height);
        if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
            gdk_pixbuf_save(seen, (std::string(out) + "/card_chosen_" + r.name + ".png").c_str(), "png", nullptr,
                            nullptr);
        GdkPixbuf* fresh = shoot(std::string("card_after_") + r.name + ".png");
        EXPECT_FALSE(same(before, fresh, caption, 24)) << "the label changed";
        EXPECT_TRUE(same(seen, fresh, caption)) << "the new label was on the screen before anything else was drawn";
        g_object_unref(before);
        g_object_unref(seen);
        g_object_unref(fresh);
    }
    EXPECT_EQ(d.transfer_mode_choice, kiv::ingest_media_view::choice_move);
    d.on_cancel();
    d.watch_mounts(nullptr);
}

#if defined(TAMOR_ADDRESS_SANITIZER)
// Runs the test once more in a process of its own that unwinds each allocation's stack through
// the libraries' frames and names them, and expects it to pass: a leak of GTK's own is then
// suppressed by the name of a frame on its way (tools/lsan.supp), while every leak of the
// program stays reported. The quick unwinding the sanitized tests run with stops at GLib's
// allocator, with no frame of GTK's or of the program's to tell them apart. False when this
// process is that run.
bool ran_with_whole_stacks(const std::string& test) {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options && std::string(options).find("fast_unwind_on_malloc=0") != std::string::npos) return false;
    const stack_test::photo_folder folder;
    const std::string out = folder.path("out.txt"), err = folder.path("err.txt");
    tamor_test::program_start child;
    child.argv = {"/proc/self/exe", "--gtest_filter=" + test};
    child.set = {{"ASAN_OPTIONS", std::string(options ? options : "") + ":fast_unwind_on_malloc=0:symbolize=1"}};
    child.out = out;
    child.err = err;
    const pid_t pid = tamor_test::start_program(child);
    EXPECT_GT(pid, 0) << "the test could not be started again";
    if (pid <= 0) return true;
    int status = -1;
    // The whole unwinding makes the sanitized run some times slower; the limit only ends a hung one.
    const bool ended = pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 900000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "with whole stacks the test ended " << (ended ? "" : "after the limit ") << "with status " << status
        << "\n" << stack_test::photo_folder::read_text(out) << stack_test::photo_folder::read_text(err);
    return true;
}
#endif

// A path typed into the folder chooser of the card dialog, its first key pressed and released at
// once as a quick typist does, reaches the chooser whole and leaves no warning of GTK's on the
// way: the release of the key that opens the chooser's location field comes before the field has
// its window.
TEST_F(window_shows, a_path_typed_into_the_card_dialogs_folder_chooser_warns_of_nothing) {
#if defined(TAMOR_ADDRESS_SANITIZER)
    // GTK's chooser, closed while its location field still loads what was typed, leaves strings of
    // its own unfreed as the timing falls: the rounds run where those are told from the program's.
    if (ran_with_whole_stacks("window_shows.a_path_typed_into_the_card_dialogs_folder_chooser_warns_of_nothing"))
        return;
#endif
    ::setenv("GTK_USE_PORTAL", "0", 1);
    stack_test::photo_folder dir;
    const std::string card = dir.root + "/card";
    dir.jpeg("card/DCIM/100CANON/IMG_0001.JPG");
    const std::string target = dir.folder("Pictures");
    kiv::gtk_file_dialogs native;
    kiv::set_file_dialog_backend(&native);
    auto& d = app->dialogs->built(app->dialogs->card);
    kiv::fake_mount_source mounts;
    d.watch_mounts(&mounts);
    mounts.add(kiv::mount_info{card, "EOS_DIGITAL", true, true});
    settle();
    ASSERT_TRUE(d.visible.value);
    std::vector<std::string> warned;
    const GLogLevelFlags levels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
    auto note = [](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer into) {
        static_cast<std::vector<std::string>*>(into)->push_back(std::string(domain ? domain : "") + ": " + message);
    };
    std::vector<guint> handlers;
    for (const char* domain : {"Gtk", "Gdk", "GLib-GObject"})
        handlers.push_back(g_log_set_handler(domain, levels, note, &warned));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        d.set_destination_folder("");
        path_typist typist{target};
        const guint source = g_timeout_add(50, &path_typist::step, &typist);
        click(d.folder_button.window_rect());
        EXPECT_TRUE(pump_until([&] { return typist.done && !folder_pick::chooser(); }));
        g_source_remove(source);
        EXPECT_FALSE(typist.gave_up) << "the chooser took no typed path";
        settle();
        EXPECT_EQ(d.destination_folder(), target) << "the typed path";
    }
    for (std::size_t i = 0; i < handlers.size(); ++i)
        g_log_remove_handler(i == 0 ? "Gtk" : i == 1 ? "Gdk" : "GLib-GObject", handlers[i]);
    EXPECT_EQ(warned, std::vector<std::string>{});
    kiv::set_file_dialog_backend(&file_dialogs);
    d.on_cancel();
    d.watch_mounts(nullptr);
    // The chooser joined a session bus, started for this binary's own X server when none was
    // there; that bus ends with the server, and GIO would then end this process by SIGTERM.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

// A track read through Browse... leaves the geotag dialog whole once the reading box has gone,
// and the coordinates under the map follow each change of the Advance popover's time shift
// while the popover is open, on the screen as in the dialog.
TEST_F(window_shows, the_geotag_dialog_is_whole_after_a_track_and_follows_the_shift) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    stack_test::photo_folder dir;
    const std::string photo = dir.jpeg("tower.jpg");
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:05:00", photo}));
    // Two points an hour apart: the photo's time matches the first, an hour's shift the second.
    const std::string gpx = dir.file("walk.gpx",
                                     "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
                                     "<trkpt lat=\"48.858222\" lon=\"2.2945\"><ele>35</ele>"
                                     "<time>2024-05-01T10:05:00Z</time></trkpt>"
                                     "<trkpt lat=\"51.500729\" lon=\"-0.124625\"><ele>20</ele>"
                                     "<time>2024-05-01T11:05:00Z</time></trkpt>"
                                     "</trkseg></trk></gpx>");
    kiv::stack_desc* s = current_album("photos", {photo});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;
    auto& d = app->dialogs->gpx_geotag;
    run(136);
    ASSERT_TRUE(d.visible.value);
    answer_boxes = false;
    file_dialogs.answer(gpx);
    click(d.browse.window_rect());
    ASSERT_TRUE(pump_until([&] { return d.path_line.name.value == gpx && !kiv::shown_message_view(); }));
    wait_clock_ticks();
    // The dialog whole once the reading box has gone: what the screen shows is what composing
    // the window's layers afresh there gives, no band of the tint left where the box's bottom
    // edge was.
    const kiv::rect hung = d.window_rect();
    const kiv::rect dialog{hung.x, std::max(hung.y, 0), hung.width,
                           std::min(hung.y + hung.height, app->main_viewport.height) - std::max(hung.y, 0)};
    GdkPixbuf* seen = screen_as_is(area(), app->main_viewport.width, app->main_viewport.height);
    if (const char* out = std::getenv("TAMOR_SCREENSHOTS"))
        gdk_pixbuf_save(seen, (std::string(out) + "/geotag_after_track_as_is.png").c_str(), "png", nullptr, nullptr);
    app->main_viewport.root_layer()->redraw_rect(dialog);
    GdkPixbuf* whole = shoot("geotag_after_track_composed_afresh.png");
    EXPECT_TRUE(same(seen, whole, dialog)) << "the dialog is whole after the reading box";
    g_object_unref(seen);
    g_object_unref(whole);
    const std::string matched = d.coordinates.name.value;
    EXPECT_NE(matched, "!");

    // An hour's shift typed into the popover moves the photo onto the second point while the
    // popover is still open.
    d.on_advanced();
    settle();
    ASSERT_TRUE(d.advanced.visible.value);
    d.advanced.fields[2].set_text("1");
    d.advanced.on_field_edited();
    wait_clock_ticks();
    EXPECT_TRUE(d.advanced.visible.value);
    EXPECT_NE(d.coordinates.name.value, matched) << "the coordinates follow the shift";
    const kiv::rect line = d.coordinates.window_rect();
    GdkPixbuf* shifted = screen_as_is(area(), app->main_viewport.width, app->main_viewport.height);
    GdkPixbuf* shifted_fresh = shoot("geotag_shift_in_popover.png");
    EXPECT_TRUE(same(shifted, shifted_fresh, line)) << "the new coordinates are on the screen";
    g_object_unref(shifted);
    g_object_unref(shifted_fresh);
    d.advanced.on_close();
    answer_boxes = true;
    d.visible.set(false);
    ::unsetenv("TZ");
    ::tzset();
}

// A position whose seconds round up shows them carried into the minute, never as 60: 48.8 typed
// into Add Geo-Tag by Values reads 48° 48' 0.00" in its rows and under its map, and a track point
// at 48.80 reads 48°48'0"N under the GPX dialog's map.
TEST_F(window_shows, a_position_shows_its_seconds_carried_into_the_minute) {
    if (!stack_test::exiftool_available()) GTEST_SKIP() << "no exiftool";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    stack_test::photo_folder dir;
    const std::string photo = dir.jpeg("tower.jpg");
    ASSERT_TRUE(stack_test::exiftool_run({"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:05:00", photo}));
    const std::string gpx = dir.file("walk.gpx",
                                     "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>"
                                     "<trkpt lat=\"48.80\" lon=\"2.2945\"><ele>35</ele>"
                                     "<time>2024-05-01T10:05:00Z</time></trkpt>"
                                     "</trkseg></trk></gpx>");
    kiv::stack_desc* s = current_album("photos", {photo});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;

    // By values: the latitude typed through the keyboard into its decimal row.
    auto& by_values = app->dialogs->coordinate_geotag;
    run(138);
    ASSERT_TRUE(by_values.visible.value);
    kiv::radial_distance_section& latitude = by_values.latitude_section;
    click(latitude.decimal.fields[0]->box.window_rect());
    key(XK_a, {XK_Control_L});
    for (KeySym k : {XK_4, XK_8, XK_period, XK_8}) key(k);
    key(XK_Return);
    ASSERT_TRUE(pump_until([&] { return latitude.decimal.fields[0]->box.text() == "48.80000"; }))
        << latitude.decimal.fields[0]->box.text();
    const std::vector<std::string> rows = {latitude.dms.fields[0]->box.text(), latitude.dms.fields[1]->box.text(),
                                           latitude.dms.fields[2]->box.text(), latitude.dm.fields[0]->box.text(),
                                           latitude.dm.fields[1]->box.text()};
    EXPECT_EQ(rows, (std::vector<std::string>{"48", "48", "0.00", "48", "48.000"}))
        << "degrees, minutes, seconds; degrees, decimal minutes";
    EXPECT_EQ(by_values.coordinates.name.value, "48\xC2\xB0" "48'0\"N 0\xC2\xB0" "0'0\"E  0.00");
    g_object_unref(shoot("geotag_by_values_48_8.png"));
    by_values.on_cancel();
    settle();

    // From a track read through Browse...: the photo placed on its one point.
    auto& from_track = app->dialogs->gpx_geotag;
    run(136);
    ASSERT_TRUE(from_track.visible.value);
    answer_boxes = false;
    file_dialogs.answer(gpx);
    click(from_track.browse.window_rect());
    ASSERT_TRUE(pump_until([&] { return from_track.path_line.name.value == gpx && !kiv::shown_message_view(); }));
    answer_boxes = true;
    EXPECT_EQ(from_track.coordinates.name.value, "48\xC2\xB0" "48'0\"N 2\xC2\xB0" "17'40.20\"E  35.00");
    g_object_unref(shoot("geotag_track_48_8.png"));
    from_track.on_cancel();
    ::unsetenv("TZ");
    ::tzset();
}

// A box of the GPX dialog closed by a click on its button where the map lies beneath leaves the
// map's zoom as it was: the box saying the file holds no point, and the reading box cancelled
// with Yes, each twice. The track read is long enough (a hundred megabytes) that its reading box
// is still up when the click comes, on any machine; the cancel ends the reading at its next piece.
TEST_F(window_shows, a_box_closed_over_the_geotag_map_leaves_its_zoom) {
    stack_test::photo_folder dir;
    kiv::stack_desc* s = current_album("photos", {dir.jpeg("a.jpg")});
    for (kiv::stack_item_desc* p : s->photos) p->selected = true;
    const std::string empty = dir.file("empty.gpx", "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk/></gpx>");
    const std::string slow = dir.path("slow.gpx");
    {
        std::FILE* f = std::fopen(slow.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string points;
        for (int i = 0; i < 10000; ++i)
            points += "<trkpt lat=\"48.8\" lon=\"2.29\"><ele>35</ele><time>2024-05-01T10:05:00Z</time></trkpt>\n";
        bool written = std::fputs("<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>\n", f) >= 0;
        for (int i = 0; i < 120 && written; ++i) written = std::fwrite(points.data(), 1, points.size(), f) == points.size();
        written = std::fputs("</trkseg></trk></gpx>\n", f) >= 0 && written;
        ASSERT_EQ(std::fclose(f), 0);
        ASSERT_TRUE(written);
    }
    auto& d = app->dialogs->gpx_geotag;
    run(136);
    ASSERT_TRUE(d.visible.value);
    const kiv::rect map = d.map.window_rect();
    // Clicks the first button of the box whose title or text holds `words`, by the real pointer,
    // once it shows; the box's loop runs inside the click on Browse.
    struct box_click {
        GtkWidget* area;
        std::string words;
        kiv::rect map;
        bool over_map = false, clicked = false;
        static gboolean step(gpointer self) {
            auto* c = static_cast<box_click*>(self);
            kiv::message_view* box = kiv::shown_message_view();
            if (!box || (box->title.find(c->words) == std::string::npos &&
                         box->text.find(c->words) == std::string::npos))
                return G_SOURCE_CONTINUE;
            const kiv::rect b = box->button1.window_rect();
            const kiv::point at{b.x + b.width / 2, b.y + b.height / 2};
            c->over_map = at.x > c->map.x && at.x < c->map.x + c->map.width && at.y > c->map.y &&
                          at.y < c->map.y + c->map.height;
            gint ox = 0, oy = 0;
            gdk_window_get_origin(gtk_widget_get_window(c->area), &ox, &oy);
            Display* x = x_display();
            XTestFakeMotionEvent(x, -1, ox + at.x, oy + at.y, CurrentTime);
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XFlush(x);
            c->clicked = true;
            return G_SOURCE_REMOVE;
        }
    };
    answer_boxes = false;
    struct row {
        const char* name;
        std::string file, words;
    } rows[] = {{"no point", empty, "holds no track point"}, {"cancelled", slow, "Reading the GPS file"},
                {"no point again", empty, "holds no track point"}, {"cancelled again", slow, "Reading the GPS file"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The pointer on Browse, off the map: the map shows the whole globe.
        const kiv::rect browse = d.browse.window_rect();
        move_pointer(browse.x + browse.width / 2, browse.y + browse.height / 2);
        const bool zoom_before = d.map.zoom.value;
        EXPECT_FALSE(zoom_before);
        box_click closer{area(), r.words, map};
        const guint source = g_timeout_add(50, &box_click::step, &closer);
        file_dialogs.answer(r.file);
        click(browse);
        if (!closer.clicked) g_source_remove(source);
        ASSERT_TRUE(closer.clicked);
        EXPECT_TRUE(closer.over_map) << "the button lies over the map";
        if (r.file == slow) {
            ASSERT_TRUE(pump_until([&] { return !d.reading(); }));
        }
        ASSERT_TRUE(pump_until([&] { return !kiv::shown_message_view(); }));
        settle();
        EXPECT_EQ(d.map.zoom.value, zoom_before) << "the zoom changed though the map was not touched";
        GdkPixbuf* shot = shoot(std::string("geotag_box_closed_") + r.name + ".png");
        g_object_unref(shot);
    }
    answer_boxes = true;
    d.visible.set(false);
}

// Message boxes with long texts and long button captions: each box is as tall as its whole
// text, each button as wide as its caption on one line, and the box stays inside the window.
TEST_F(window_shows, a_message_box_fits_its_text_and_its_buttons_their_captions) {
    const std::string card = "/media/someone/EOS_DIGITAL/DCIM/100CANON";
    std::string reasons;
    for (int i = 1; i <= 8; ++i)
        reasons += "\nsource file not removed: Failed to move to trash " + card + "/IMG_000" + std::to_string(i) +
                   ".JPG: Read-only file system (1 file)";
    struct row {
        const char* name;
        std::function<int()> show;
        std::string text;
        std::vector<const char*> captions;
    };
    const std::string damaged = "The catalog \"/root/.local/share/TAMOR/Default.cat\" could not be read: database "
                                "disk image is malformed.\nTAMOR does not save over it. Open another catalog, or "
                                "start a new one under another name?";
    const std::string held = "The catalog \"/root/.local/share/TAMOR/Default.cat\" is open in TAMOR on another "
                             "computer. Open it read-only (nothing can be saved into it), or cancel?";
    const std::string failed = "An error occured during transfer.  Transfered 0 of 102 files. 102 of 102 files were "
                               "copied and the copies kept; 102 originals could not be removed and are still where "
                               "they were." + reasons + "\n...";
    const std::string web_map = "The address https://maps.google.com/maps?q=48.8584000000,2.2945000000&spn=0.05,0.05"
                                "&t=h&om=1&hl=en could not be opened: Operation not supported";
    const std::string second = "The catalog \"/root/.local/share/TAMOR/Default.cat\" is open in another TAMOR process "
                               "(process 41234). Only one process at a time may change a catalog.";
    kiv::viewport* v = &app->main_viewport;
    const row rows[] = {
        {"web_map", [&] { return kiv::show_message("TAMOR", "", web_map, v); }, web_map, {"OK"}},
        {"second_instance", [&] { return kiv::show_message("TAMOR", "", second, v); }, second, {"OK"}},
        {"damaged", [&] { return kiv::show_choice("New Catalog...", "/layer/yield_stack_120px.png", damaged, v, "TAMOR",
                                                  "Open Another..."); },
         damaged, {"Open Another...", "New Catalog...", "Cancel"}},
        {"held", [&] { return kiv::show_two_choices("Cancel", "/layer/yield_stack_120px.png", held, v, "TAMOR",
                                                    "Open Read-Only"); },
         held, {"Open Read-Only", "Cancel"}},
        {"failed", [&] { return kiv::show_message("An error occured during transfer.", "", failed, v); }, failed,
         {"OK"}},
    };
    answer_boxes = false;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        struct look {
            window_shows* test;
            const row* r;
            bool done = false;
            static gboolean step(gpointer self) {
                auto* l = static_cast<look*>(self);
                kiv::message_view* box = kiv::shown_message_view();
                if (!box) return G_SOURCE_CONTINUE;
                l->test->check(*box, *l->r);
                l->done = true;
                box->on_button1();
                return G_SOURCE_REMOVE;
            }
        } seen{this, &r};
        g_timeout_add(50, &look::step, &seen);
        r.show();
        EXPECT_TRUE(seen.done);
    }
    answer_boxes = true;
}

}  // namespace
