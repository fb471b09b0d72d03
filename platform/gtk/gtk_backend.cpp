#include "platform/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/gtk/gtk_file_dialogs.h"
#include "platform/keysyms.h"
#include "platform/shell_notices.h"
#include "platform/uri_list.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/viewport.h"
#include "ui/window_procedure.h"

namespace kiv {

namespace {

constexpr int grip_size = 14;
// Windows' tracking limits are frame sizes: caption, menu bar and borders included.
constexpr int min_frame_width = 1024, min_frame_height = 768;
constexpr int max_frame_width = 2000, max_frame_height = 1400;

// Set while an input method composes in a native text field: Enter and Escape are then the
// input method's, so neither the message loop nor the toolkit may take them.
int composing_edits = 0;

}  // namespace

struct gtk_backend::window {
    gtk_backend::state* owner_state = nullptr;
    viewport* owner = nullptr;
    bool main = false;
    GtkWidget* top = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* area = nullptr;
    native_handle bar = 0;
    GtkWidget* bar_widget = nullptr;
    int asked_height = 0;  // the client height the program opened the window with
    cairo_surface_t* back = nullptr;  // RGB24: B, G, R, X in memory on this little-endian system
    int back_width = 0, back_height = 0;
    bool full_screen = false;
    bool grabbed = false;
    int last_width = -1, last_height = -1;
    int draws = 0;
    // Where the window stood when it was last hidden, asked for again when it shows.
    bool hidden_at_known = false;
    int hidden_x = 0, hidden_y = 0;

    native_handle handle() const { return reinterpret_cast<native_handle>(this); }
};

struct gtk_backend::state {
    gtk_backend* self = nullptr;
    std::map<viewport*, std::unique_ptr<window>> windows;
    guint timer = 0;
    menu_store menus;
    std::map<native_handle, GtkWidget*> mirrors;  // GtkMenu or GtkMenuBar of each menu
    // What each menu's GTK items show now, position by position.
    struct shown_item {
        GtkWidget* widget = nullptr;
        GtkWidget* text = nullptr;   // the label
        GtkWidget* accel = nullptr;  // the shortcut label, or null
        menu_store::item item;
    };
    std::map<native_handle, std::vector<shown_item>> shown;
    // Every shape's cursor, made with the first window: the theme's files are read and the images
    // sent to the X server then, not when a command first shows the wait cursor. Null where the
    // theme lacks the name, which shows the arrow.
    std::vector<GdkCursor*> cursors;
    bool quitting = false;
    int tracking_choice = 0;
    bool tracking = false;
    std::unique_ptr<shell_notices> notices;

    window* find(viewport& v) {
        auto it = windows.find(&v);
        return it == windows.end() ? nullptr : it->second.get();
    }

    // Brings the menu's GTK items up to the store: only what changed is touched, so a pass over
    // unchanged states costs no GTK call, and an open menu keeps the item under the pointer.
    void mirror(native_handle menu);
    void mirror_item(native_handle menu, int position);
    void sync(native_handle menu, GtkWidget* shell, shown_item& now, const menu_store::item& next, int position);
    void rebuild(native_handle menu);
    void make_item(native_handle menu, const menu_store::item& i, shown_item& out);
    void forget(native_handle menu);
    void make_cursors(GdkDisplay* display);
};

void gtk_backend::state::make_cursors(GdkDisplay* display) {
    if (!cursors.empty() || !display) return;
    // In the order of cursor_shape.
    static const char* const names[] = {"default", "text", "pointer", "wait", "move", "nwse-resize",
                                        "ew-resize", "ns-resize", "no-drop", "crosshair", "up_arrow"};
    for (const char* name : names) cursors.push_back(gdk_cursor_new_from_name(display, name));
}

namespace {

// ---- Back buffer ---------------------------------------------------------------------------

void fill_background(gtk_backend::window& w, int x0, int y0) {
    // Where nothing was presented yet the main window shows (64, 64, 64), others black.
    uint32_t grey = w.main ? 0x404040u : 0u;
    unsigned char* data = cairo_image_surface_get_data(w.back);
    int stride = cairo_image_surface_get_stride(w.back);
    for (int y = 0; y < w.back_height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = (y < y0 ? x0 : 0); x < w.back_width; ++x) row[x] = grey;
    }
}

void ensure_back(gtk_backend::window& w, int width, int height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (w.back && w.back_width == width && w.back_height == height) return;
    cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_t* old = w.back;
    int old_w = w.back_width, old_h = w.back_height;
    w.back = fresh;
    w.back_width = width;
    w.back_height = height;
    cairo_surface_flush(fresh);
    fill_background(w, 0, 0);
    if (old) {
        // Keep what was shown where it still fits, so a resize does not flash.
        cairo_t* cr = cairo_create(fresh);
        cairo_set_source_surface(cr, old, 0, 0);
        cairo_rectangle(cr, 0, 0, std::min(old_w, width), std::min(old_h, height));
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(old);
    }
    cairo_surface_mark_dirty(fresh);
}

void draw_grip(cairo_t* cr, int width, int height) {
    if (full_screen_active) return;
    double left = width - grip_size, top = height - grip_size;
    double right = width - 1, bottom = height - 1;
    cairo_set_source_rgb(cr, 180 / 255.0, 180 / 255.0, 180 / 255.0);
    cairo_set_line_width(cr, 1);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (int step : {0, 4, 8}) {
        cairo_move_to(cr, right + 0.5, top + step + 0.5);
        cairo_line_to(cr, left + step + 0.5, bottom + 0.5);
    }
    cairo_stroke(cr);
}

gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    ++w->draws;
    int width = gtk_widget_get_allocated_width(area), height = gtk_widget_get_allocated_height(area);
    if (w->back) {
        cairo_set_source_surface(cr, w->back, 0, 0);
        cairo_paint(cr);
    }
    draw_grip(cr, width, height);
    return TRUE;
}

// ---- Input ---------------------------------------------------------------------------------

unsigned key_bits(guint state) {
    unsigned bits = 0;
    if (state & GDK_BUTTON1_MASK) bits |= mk_left;
    if (state & GDK_BUTTON3_MASK) bits |= mk_right;
    if (state & GDK_BUTTON2_MASK) bits |= mk_middle;
    if (state & GDK_SHIFT_MASK) bits |= mk_shift;
    if (state & GDK_CONTROL_MASK) bits |= mk_control;
    return bits;
}

unsigned button_bit(guint button) {
    return button == 1 ? unsigned{mk_left} : button == 3 ? unsigned{mk_right} : button == 2 ? unsigned{mk_middle} : 0u;
}

mouse_button button_of(guint button) {
    return button == 3 ? mouse_button::right : button == 2 ? mouse_button::middle : mouse_button::left;
}

bool in_grip(gtk_backend::window* w, double x, double y) {
    if (full_screen_active || w->full_screen) return false;
    int width = gtk_widget_get_allocated_width(w->area), height = gtk_widget_get_allocated_height(w->area);
    return x >= width - grip_size && y >= height - grip_size;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    // The toolkit counts its own double clicks; buttons beyond the three it knows are ignored.
    if (e->type != GDK_BUTTON_PRESS || e->button < 1 || e->button > 3) return TRUE;
    if (e->button == 1 && in_grip(w, e->x, e->y)) {
        gtk_window_begin_resize_drag(GTK_WINDOW(w->top), GDK_WINDOW_EDGE_SOUTH_EAST, 1, static_cast<gint>(e->x_root),
                                     static_cast<gint>(e->y_root), e->time);
        return TRUE;
    }
    gtk_widget_grab_focus(w->area);
    window_message m;
    m.kind = message_kind::button_down;
    m.x = static_cast<int>(e->x);
    m.y = static_cast<int>(e->y);
    m.buttons = key_bits(e->state) | button_bit(e->button);  // GDK's state is from before the press
    m.alt = e->state & GDK_MOD1_MASK;
    m.button = button_of(e->button);
    m.time = e->time;
    window_procedure(w->handle(), m);
    return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    if (e->button < 1 || e->button > 3) return TRUE;
    window_message m;
    m.kind = message_kind::button_up;
    m.x = static_cast<int>(e->x);
    m.y = static_cast<int>(e->y);
    m.buttons = key_bits(e->state) & ~button_bit(e->button);
    m.alt = e->state & GDK_MOD1_MASK;
    m.button = button_of(e->button);
    m.time = e->time;
    window_procedure(w->handle(), m);
    return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    window_message m;
    m.kind = message_kind::mouse_move;
    m.x = static_cast<int>(e->x);
    m.y = static_cast<int>(e->y);
    m.buttons = key_bits(e->state);
    m.alt = e->state & GDK_MOD1_MASK;
    window_procedure(w->handle(), m);
    return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    window_message m;
    m.kind = message_kind::wheel;
    m.x = static_cast<int>(e->x);
    m.y = static_cast<int>(e->y);
    m.buttons = key_bits(e->state);
    m.alt = e->state & GDK_MOD1_MASK;
    switch (e->direction) {
        case GDK_SCROLL_UP: m.wheel_delta = 120; break;
        case GDK_SCROLL_DOWN: m.wheel_delta = -120; break;
        // A sideways wheel is what Shift and the wheel mean to the toolkit.
        case GDK_SCROLL_LEFT: m.wheel_delta = 120; m.buttons |= mk_shift; break;
        case GDK_SCROLL_RIGHT: m.wheel_delta = -120; m.buttons |= mk_shift; break;
        default: return TRUE;
    }
    window_procedure(w->handle(), m);
    return TRUE;
}

window_message key_message(GdkEventKey* e, bool down) {
    window_message m;
    m.kind = down ? message_kind::key_down : message_kind::key_up;
    guint unshifted = e->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
    gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(0), e->group,
                                        &unshifted, nullptr, nullptr, nullptr);
    m.virtual_key = virtual_key_of(e->keyval, unshifted);
    m.character = gdk_keyval_to_unicode(e->keyval);
    // GDK gives Delete and the other control keys a control character; they type nothing, and
    // the key table names them.
    if (m.character < 0x20 || m.character == 0x7f) m.character = 0;
    m.ctrl = e->state & GDK_CONTROL_MASK;
    m.shift = e->state & GDK_SHIFT_MASK;
    m.alt = e->state & GDK_MOD1_MASK;
    return m;
}

// Shift+Return and Ctrl+Return start a new line in a multi-line field, as they do in the
// platform's own multi-line fields; Return alone ends the edit.
bool new_line_key(const GdkEventKey* e) {
    const bool enter = e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_ISO_Enter;
    return enter && (e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) != 0;
}

// The toplevel's key handler runs before the focused widget: the message loop's accelerator
// step first, then the toolkit, unless a native text field has the focus.
gboolean on_key(GtkWidget* top, GdkEventKey* e, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    bool down = e->type == GDK_KEY_PRESS;
    // An input method composing in a text field has every key, Enter and Escape included.
    if (composing_edits > 0) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    // A new line of a multi-line field is the field's: the message loop would end the edit.
    if (focus && GTK_IS_TEXT_VIEW(focus) && new_line_key(e)) return FALSE;
    window_message m = key_message(e, down);
    if (down && message_loop_key(w->handle(), m)) return TRUE;
    if (focus && focus != w->area && GTK_IS_EDITABLE(focus)) return FALSE;
    if (focus && focus != w->area && GTK_IS_TEXT_VIEW(focus)) return FALSE;
    window_procedure(w->handle(), m);
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    window_message m;
    m.kind = message_kind::close;
    window_procedure(w->handle(), m);
    return TRUE;  // the quit check decides
}

void on_size_allocate(GtkWidget*, GdkRectangle* a, gpointer data) {
    auto* w = static_cast<gtk_backend::window*>(data);
    if (a->width == w->last_width && a->height == w->last_height) return;
    w->last_width = a->width;
    w->last_height = a->height;
    ensure_back(*w, a->width, a->height);
    window_message m;
    m.kind = message_kind::size;
    m.width = a->width;
    m.height = a->height;
    window_procedure(w->handle(), m);
}

void on_drop(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer user) {
    auto* w = static_cast<gtk_backend::window*>(user);
    const guchar* bytes = gtk_selection_data_get_data(data);
    gint length = gtk_selection_data_get_length(data);
    std::vector<std::string> paths;
    if (bytes && length > 0) paths = decode_uri_list(std::string(reinterpret_cast<const char*>(bytes), length));
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    window_message m;
    m.kind = message_kind::drop;
    m.paths = std::move(paths);
    window_procedure(w->handle(), m);
}

// The main window's frame limits, corrected by the decoration sizes the window manager gives
// now (the menu bar is inside the GtkWindow, so the hints already count it). Where the desktop
// draws no frame at all, the limits would grow the window past the client size the program
// asked for (1024 x 718 is meant to fit under a caption and a menu bar): the minimum is then
// that size.
void apply_limits(gtk_backend::window& w) {
    if (!w.main || !w.top) return;
    int deco_w = 0, deco_h = 0;
    if (GdkWindow* g = gtk_widget_get_window(w.top)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(g, &frame);
        deco_w = std::max(0, frame.width - gdk_window_get_width(g));
        deco_h = std::max(0, frame.height - gdk_window_get_height(g));
    }
    int bar_h = 0;
    if (GtkWidget* bar = w.bar_widget) gtk_widget_get_preferred_height(bar, nullptr, &bar_h);
    GdkGeometry hints{};
    hints.min_width = std::min(min_frame_width - deco_w, std::max(1, w.owner->width));
    hints.min_height = std::min(min_frame_height - deco_h, std::max(1, w.asked_height) + bar_h);
    hints.max_width = max_frame_width - deco_w;
    hints.max_height = max_frame_height - deco_h;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.top), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    apply_limits(*static_cast<gtk_backend::window*>(data));
    return FALSE;
}

gboolean on_timer(gpointer data) {
    auto* s = static_cast<gtk_backend::state*>(data);
    native_handle h = 0;
    if (viewport* v = viewport::main_viewport)
        if (auto* w = s->find(*v)) h = w->handle();
    window_message m;
    m.kind = message_kind::timer;
    window_procedure(h, m);
    return G_SOURCE_CONTINUE;
}

// ---- Menus ---------------------------------------------------------------------------------

struct item_tag {
    native_handle menu;
    int command;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* s = static_cast<gtk_backend::state*>(data);
    auto* tag = static_cast<item_tag*>(g_object_get_data(G_OBJECT(item), "tamor-item"));
    if (!tag) return;
    if (s->tracking) {
        s->tracking_choice = tag->command;
        return;
    }
    post_menu_command(popup_menu_id(tag->menu), tag->command);
}

void on_menu_show(GtkWidget*, gpointer) {
    window_message m;
    m.kind = message_kind::menu_opening;
    window_procedure(0, m);
}

void on_menu_deactivate(GtkMenuShell*, gpointer) {
    window_message m;
    m.kind = message_kind::menu_closed;
    window_procedure(0, m);
}

GtkWidget* item_widget(const menu_store::item& i, GtkWidget** text_label, GtkWidget** accel_label) {
    *text_label = *accel_label = nullptr;
    if (i.flags & menu_item_separator) return gtk_separator_menu_item_new();
    std::string label = i.text, shortcut;
    size_t tab = label.find('\t');
    if (tab != std::string::npos) {
        shortcut = label.substr(tab + 1);
        label.erase(tab);
    }
    GtkWidget* item = (i.flags & menu_item_checked) ? gtk_check_menu_item_new() : gtk_menu_item_new();
    if (i.flags & menu_item_checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    // The label and its shortcut text, as GTK lays out an accelerator label (display only: the
    // program matches keys itself).
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* text = gtk_label_new(label.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    *text_label = text;
    if (!shortcut.empty()) {
        GtkWidget* accel = gtk_label_new(shortcut.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(accel), "accelerator");
        gtk_box_pack_end(GTK_BOX(row), accel, FALSE, FALSE, 0);
        *accel_label = accel;
    }
    gtk_container_add(GTK_CONTAINER(item), row);
    gtk_widget_set_sensitive(item, !(i.flags & menu_item_grayed));
    return item;
}


std::pair<std::string, std::string> label_parts(const std::string& text) {
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) return {text, std::string()};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

// Whether the item's widget can show `next` by changing its label and sensitivity alone.
bool same_shape(const menu_store::item& a, const menu_store::item& b) {
    constexpr unsigned kind = menu_item_separator | menu_item_checked;
    return a.command_id == b.command_id && a.submenu == b.submenu && (a.flags & kind) == (b.flags & kind) &&
           label_parts(a.text).second.empty() == label_parts(b.text).second.empty();
}

}  // namespace

void gtk_backend::state::make_item(native_handle menu, const menu_store::item& i, shown_item& out) {
    GtkWidget* item = item_widget(i, &out.text, &out.accel);
    if (i.submenu) {
        auto sub = mirrors.find(i.submenu);
        if (sub != mirrors.end()) {
            if (GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(sub->second)))
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(attached), nullptr);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub->second);
        }
    } else if (!(i.flags & menu_item_separator)) {
        g_object_set_data_full(G_OBJECT(item), "tamor-item", new item_tag{menu, i.command_id},
                               [](gpointer p) { delete static_cast<item_tag*>(p); });
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    }
    out.widget = item;
    out.item = i;
}

void gtk_backend::state::rebuild(native_handle menu) {
    auto it = mirrors.find(menu);
    const auto* items = menus.items(menu);
    if (it == mirrors.end() || !items) return;
    GtkWidget* shell = it->second;
    // Sub-menus stay alive: only their attachment to the old item is undone.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_MENU_ITEM(c->data)) gtk_menu_item_set_submenu(GTK_MENU_ITEM(c->data), nullptr);
        gtk_widget_destroy(GTK_WIDGET(c->data));
    }
    g_list_free(children);
    auto& list = shown[menu];
    list.assign(items->size(), shown_item{});
    for (std::size_t n = 0; n < items->size(); ++n) {
        make_item(menu, (*items)[n], list[n]);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), list[n].widget);
    }
    gtk_widget_show_all(shell);
}

void gtk_backend::state::mirror_item(native_handle menu, int position) {
    auto it = mirrors.find(menu);
    const auto* items = menus.items(menu);
    auto& list = shown[menu];
    if (it == mirrors.end() || !items || position < 0 || std::size_t(position) >= items->size() ||
        list.size() != items->size())
        return mirror(menu);
    sync(menu, it->second, list[std::size_t(position)], (*items)[std::size_t(position)], position);
}

void gtk_backend::state::sync(native_handle menu, GtkWidget* shell, shown_item& now, const menu_store::item& next,
                              int position) {
    if (!same_shape(now.item, next)) {
        // Another kind of widget (a check mark, a shortcut column): this item alone is replaced.
        GtkWidget* old = now.widget;
        if (GTK_IS_MENU_ITEM(old)) gtk_menu_item_set_submenu(GTK_MENU_ITEM(old), nullptr);
        make_item(menu, next, now);
        gtk_menu_shell_insert(GTK_MENU_SHELL(shell), now.widget, position);
        gtk_widget_destroy(old);
        gtk_widget_show_all(now.widget);
        return;
    }
    if (now.item.text != next.text && now.text) {
        const auto [label, shortcut] = label_parts(next.text);
        gtk_label_set_text(GTK_LABEL(now.text), label.c_str());
        if (now.accel) gtk_label_set_text(GTK_LABEL(now.accel), shortcut.c_str());
    }
    if ((now.item.flags & menu_item_grayed) != (next.flags & menu_item_grayed))
        gtk_widget_set_sensitive(now.widget, !(next.flags & menu_item_grayed));
    now.item = next;
}

void gtk_backend::state::mirror(native_handle menu) {
    auto it = mirrors.find(menu);
    const auto* items = menus.items(menu);
    if (it == mirrors.end() || !items) return;
    auto& list = shown[menu];
    // Items appended at the end (a menu being built) join the ones shown; any other change of
    // the menu's make-up rebuilds it.
    bool kept = list.size() <= items->size();
    for (std::size_t n = 0; kept && n < list.size(); ++n)
        kept = list[n].item.submenu == (*items)[n].submenu && list[n].item.command_id == (*items)[n].command_id &&
               ((list[n].item.flags ^ (*items)[n].flags) & menu_item_separator) == 0;
    if (!kept) return rebuild(menu);
    const std::size_t old_count = list.size();
    for (std::size_t n = 0; n < old_count; ++n) sync(menu, it->second, list[n], (*items)[n], int(n));
    if (old_count == items->size()) return;
    list.resize(items->size());
    for (std::size_t n = old_count; n < items->size(); ++n) {
        make_item(menu, (*items)[n], list[n]);
        gtk_menu_shell_append(GTK_MENU_SHELL(it->second), list[n].widget);
        gtk_widget_show_all(list[n].widget);
    }
}

void gtk_backend::state::forget(native_handle menu) { shown.erase(menu); }

// ---- Backend -------------------------------------------------------------------------------

bool gtk_backend::init_gtk() {
    static int done = -1;
    if (done >= 0) return done == 1;
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GDK_SCALE", "1", 1);
    ::setenv("GDK_DPI_SCALE", "1", 1);
    // Everything is drawn through cairo: opening the display would otherwise load and probe
    // the OpenGL libraries, a large part of the start. A user's own setting is kept.
    ::setenv("GDK_GL", "disable", 0);
    // Numbers written into XMP, XML and texts must never take a decimal comma.
    gtk_disable_setlocale();
    done = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    if (!done) return false;
    GtkSettings* settings = gtk_settings_get_default();
    // No menu-bar key (F10): null rather than an empty text, which GTK would leak at every key
    // press that reaches a native text field.
    g_object_set(settings, "gtk-menu-bar-accel", static_cast<const char*>(nullptr), nullptr);
    g_object_set(settings, "gtk-enable-mnemonics", FALSE, nullptr);
    return true;
}

gtk_backend::gtk_backend() : s_(std::make_unique<state>()) {
    s_->self = this;
    set_menu_command_poster([](int menu_id, int command_id) {
        struct posted {
            int menu_id, command_id;
        };
        g_idle_add_full(G_PRIORITY_DEFAULT,
                        [](gpointer p) -> gboolean {
                            auto* c = static_cast<posted*>(p);
                            window_message m;
                            m.kind = message_kind::menu_command;
                            m.menu_id = c->menu_id;
                            m.command_id = c->command_id;
                            window_procedure(0, m);
                            return G_SOURCE_REMOVE;
                        },
                        new posted{menu_id, command_id}, [](gpointer p) { delete static_cast<posted*>(p); });
    });
}

gtk_backend::~gtk_backend() {
    set_menu_command_poster({});
    stop_clock_timer();
    while (!s_->windows.empty()) destroy_window(*s_->windows.begin()->first);
    for (auto& [h, widget] : s_->mirrors) gtk_widget_destroy(widget);
    for (auto& [h, widget] : s_->mirrors) g_object_unref(widget);
    for (GdkCursor* c : s_->cursors)
        if (c) g_object_unref(c);
}

double gtk_backend::monotonic_seconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

void gtk_backend::start_clock_timer(int interval_ms) {
    stop_clock_timer();
    // Below GDK's redraw priority, so slow ticks never starve painting.
    s_->timer = g_timeout_add_full(GDK_PRIORITY_REDRAW + 10, static_cast<guint>(interval_ms), on_timer, s_.get(),
                                   nullptr);
}

void gtk_backend::stop_clock_timer() {
    if (s_->timer) g_source_remove(s_->timer);
    s_->timer = 0;
}

native_handle gtk_backend::create_window(viewport& owner, bool main_window) {
    auto w = std::make_unique<window>();
    w->owner_state = s_.get();
    w->owner = &owner;
    w->main = main_window;
    w->asked_height = owner.height;
    // The slideshow is an undecorated normal toplevel: a popup window would get no keyboard
    // focus.
    w->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(w->top), main_window);
    gtk_window_set_title(GTK_WINDOW(w->top), cut_to_utf16_units(owner.title, 2047).c_str());
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    w->overlay = gtk_overlay_new();
    w->area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(w->area, TRUE);
    gtk_widget_add_events(w->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    gtk_container_add(GTK_CONTAINER(w->overlay), w->area);
    gtk_box_pack_end(GTK_BOX(w->box), w->overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->top), w->box);
    gtk_window_set_default_size(GTK_WINDOW(w->top), std::max(1, owner.width), std::max(1, owner.height));
    ensure_back(*w, owner.width, owner.height);

    window* raw = w.get();
    g_signal_connect(w->area, "draw", G_CALLBACK(on_draw), raw);
    g_signal_connect(w->area, "button-press-event", G_CALLBACK(on_button_press), raw);
    g_signal_connect(w->area, "button-release-event", G_CALLBACK(on_button_release), raw);
    g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(on_motion), raw);
    g_signal_connect(w->area, "scroll-event", G_CALLBACK(on_scroll), raw);
    g_signal_connect(w->area, "size-allocate", G_CALLBACK(on_size_allocate), raw);
    g_signal_connect(w->top, "key-press-event", G_CALLBACK(on_key), raw);
    g_signal_connect(w->top, "key-release-event", G_CALLBACK(on_key), raw);
    g_signal_connect(w->top, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(w->top, "map-event", G_CALLBACK(on_map), raw);
    if (main_window) {
        // Only the main window accepts dropped files.
        GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(w->area, GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
        g_signal_connect(w->area, "drag-data-received", G_CALLBACK(on_drop), raw);
        s_->notices = std::make_unique<shell_notices>();
        s_->notices->register_media();
    }
    native_handle h = w->handle();
    s_->windows[&owner] = std::move(w);
    gtk_widget_show_all(raw->top);
    s_->make_cursors(gtk_widget_get_display(raw->top));
    if (main_window) apply_limits(*raw);
    gtk_widget_grab_focus(raw->area);
    return h;
}

void gtk_backend::destroy_window(viewport& owner) {
    auto it = s_->windows.find(&owner);
    if (it == s_->windows.end()) return;
    window* w = it->second.get();
    if (w->main) {
        stop_clock_timer();
        if (s_->notices) s_->notices->unregister();
        s_->notices.reset();
    }
    if (w->grabbed) release_mouse(owner);
    if (w->bar) {
        auto m = s_->mirrors.find(w->bar);
        if (m != s_->mirrors.end()) {
            // A menu of the bar still open (the program ended by a signal, or by a command while
            // the person browses the menus) would be closed by GTK after the bar has left its
            // window, and GTK would then take the lone bar for the window of its mnemonics.
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(m->second));
            gtk_container_remove(GTK_CONTAINER(w->box), m->second);
            g_object_unref(m->second);
            s_->mirrors.erase(m);
        }
        s_->forget(w->bar);
        s_->menus.destroy(w->bar);
    }
    gtk_widget_destroy(w->top);
    // The window leaves the screen now, not at the main loop's next turn: at the end of a run
    // the program frees everything it holds before it turns the loop again, which takes seconds
    // once a child process (the session bus a file chooser starts) has made its memory
    // copy-on-write, and the window would stay on screen all that time.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    if (w->back) cairo_surface_destroy(w->back);
    if (w->full_screen) full_screen_active = false;
    s_->windows.erase(it);
    forget_window_lookup();
}

void gtk_backend::show_window(viewport& owner, bool shown) {
    window* w = s_->find(owner);
    if (!w) return;
    if (!shown) {
        // A hidden window is withdrawn, and the window manager places it afresh when it comes
        // back (openbox some pixels higher each time): its place is kept to be asked for.
        if (gtk_widget_get_visible(w->top)) {
            gtk_window_get_position(GTK_WINDOW(w->top), &w->hidden_x, &w->hidden_y);
            w->hidden_at_known = true;
        }
        gtk_widget_hide(w->top);
        return;
    }
    if (w->hidden_at_known && !w->full_screen) gtk_window_move(GTK_WINDOW(w->top), w->hidden_x, w->hidden_y);
    // The window alone: a text field's native entry, hidden while no one edits it, stays hidden
    // (shown, it would take the keys without the edit box knowing of it).
    gtk_widget_show(w->top);
}

void gtk_backend::set_window_title(viewport& owner, const std::string& title) {
    if (window* w = s_->find(owner)) gtk_window_set_title(GTK_WINDOW(w->top), cut_to_utf16_units(title, 2047).c_str());
}

point gtk_backend::window_position(viewport& owner) {
    window* w = s_->find(owner);
    if (!w) return {};
    GdkWindow* g = gtk_widget_get_window(w->top);
    if (!g) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(g, &frame);
    return point{frame.x, frame.y};
}

void gtk_backend::set_full_screen(viewport& owner, bool on) {
    window* w = s_->find(owner);
    if (!w || w->full_screen == on) return;
    w->full_screen = on;
    full_screen_active = on;
    if (on && !w->main) {
        // A second window (the slideshow) covers the monitor that holds the main window, and
        // takes the keyboard.
        int monitor = 0;
        GdkDisplay* display = gtk_widget_get_display(w->top);
        for (auto& [v, other] : s_->windows) {
            GdkWindow* g = other->main ? gtk_widget_get_window(other->top) : nullptr;
            GdkMonitor* m = g ? gdk_display_get_monitor_at_window(display, g) : nullptr;
            for (int i = 0; m && i < gdk_display_get_n_monitors(display); ++i)
                if (gdk_display_get_monitor(display, i) == m) monitor = i;
        }
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(w->top), gtk_widget_get_screen(w->top), monitor);
        gtk_window_present(GTK_WINDOW(w->top));
        gtk_widget_grab_focus(w->area);
    } else if (on)
        gtk_window_fullscreen(GTK_WINDOW(w->top));
    else
        gtk_window_unfullscreen(GTK_WINDOW(w->top));
    gtk_widget_queue_draw(w->area);
}

void gtk_backend::present(viewport& owner, const std::uint8_t* rgba, int buffer_width, int buffer_height,
                          const rect& source, const rect& destination) {
    window* w = s_->find(owner);
    if (!w || !rgba) return;
    if (w->back_width != owner.width || w->back_height != owner.height) ensure_back(*w, owner.width, owner.height);
    // Clip once more against both buffers: a stale rectangle must never write outside them.
    int sx = source.x, sy = source.y, dx = destination.x, dy = destination.y;
    int width = std::min(source.width, destination.width), height = std::min(source.height, destination.height);
    if (sx < 0) { dx -= sx; width += sx; sx = 0; }
    if (sy < 0) { dy -= sy; height += sy; sy = 0; }
    if (dx < 0) { sx -= dx; width += dx; dx = 0; }
    if (dy < 0) { sy -= dy; height += dy; dy = 0; }
    width = std::min({width, buffer_width - sx, w->back_width - dx});
    height = std::min({height, buffer_height - sy, w->back_height - dy});
    if (width <= 0 || height <= 0) return;
    cairo_surface_flush(w->back);
    unsigned char* data = cairo_image_surface_get_data(w->back);
    int stride = cairo_image_surface_get_stride(w->back);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba + (static_cast<size_t>(sy + y) * buffer_width + sx) * 4;
        auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(dy + y) * stride) + dx;
        for (int x = 0; x < width; ++x, in += 4)
            out[x] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    }
    cairo_surface_mark_dirty_rectangle(w->back, dx, dy, width, height);
    gtk_widget_queue_draw_area(w->area, dx, dy, width, height);
}

std::uint32_t gtk_backend::back_buffer_pixel(viewport& owner, int x, int y) {
    window* w = s_->find(owner);
    if (!w || !w->back || x < 0 || y < 0 || x >= w->back_width || y >= w->back_height) return 0;
    const unsigned char* data = cairo_image_surface_get_data(w->back);
    return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * cairo_image_surface_get_stride(w->back))[x] &
           0xffffffu;
}

void gtk_backend::capture_mouse(viewport& owner) {
    window* w = s_->find(owner);
    if (!w || w->grabbed) return;
    GdkWindow* g = gtk_widget_get_window(w->area);
    if (!g) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(g));
    w->grabbed = gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr) ==
                 GDK_GRAB_SUCCESS;
}

void gtk_backend::release_mouse(viewport& owner) {
    window* w = s_->find(owner);
    if (!w || !w->grabbed) return;
    gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
    w->grabbed = false;
}

void gtk_backend::set_cursor(viewport& owner, cursor_shape shape) {
    window* w = s_->find(owner);
    GdkWindow* g = w ? gtk_widget_get_window(w->area) : nullptr;
    if (!g) return;
    s_->make_cursors(gdk_window_get_display(g));
    const auto index = static_cast<std::size_t>(shape);
    if (index >= s_->cursors.size()) return;
    gdk_window_set_cursor(g, s_->cursors[index]);
}

// ---- Native text entry ---------------------------------------------------------------------

namespace {

// One line is a frameless GtkEntry; the multi-line form a GtkTextView in a scrolled window. The
// field is an overlay child of the window's GtkOverlay, placed at the toolkit's rectangle by the
// overlay's "get-child-position", so GTK's own sizing never moves it. Font and colours come from
// a CSS provider of the field's own.
class gtk_edit final : public native_edit {
public:
    gtk_edit(GtkWidget* overlay, GtkWidget* area, const rect& r, const std::string& text,
             const native_edit_style& style)
        : overlay_(overlay), area_(area) {
        // A field may outlive its window (a dialog's edit box is destroyed with the dialog, after
        // the main window at shutdown): both widgets are kept alive until the field lets go of
        // its handlers.
        g_object_ref(overlay_);
        if (area_) g_object_ref(area_);
        multi_ = style.multi_line;
        if (multi_) {
            view_ = gtk_text_view_new();
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD_CHAR);
            outer_ = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
            gtk_container_add(GTK_CONTAINER(outer_), view_);
        } else {
            view_ = gtk_entry_new();
            gtk_entry_set_has_frame(GTK_ENTRY(view_), FALSE);
            gtk_entry_set_width_chars(GTK_ENTRY(view_), 1);
            outer_ = view_;
        }
        g_object_ref_sink(outer_);
        // The text view of the multi-line form is its scrolled window's child: destroying the
        // window destroys the scrolled window, which lets go of the view and frees it while
        // this field still asks it for its focus and drops its handlers from it.
        if (multi_) g_object_ref(view_);
        std::copy(std::begin(style.background), std::end(style.background), background_);
        std::copy(std::begin(style.text_colour), std::end(style.text_colour), text_colour_);
        size_type_ = style.size_type;
        css_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(view_), GTK_STYLE_PROVIDER(css_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        if (multi_) {
            gtk_style_context_add_provider(gtk_widget_get_style_context(outer_), GTK_STYLE_PROVIDER(css_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
            gtk_style_context_add_provider(
                gtk_widget_get_style_context(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(outer_))),
                GTK_STYLE_PROVIDER(css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        }
        apply_css();
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), outer_);
        position_handler_ = g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
        g_signal_connect(view_, "key-press-event", G_CALLBACK(on_edit_key), this);
        g_signal_connect(view_, "preedit-changed", G_CALLBACK(on_preedit), this);
        set_bounds(r);
        set_text(text);
        if (multi_) gtk_widget_show(view_);
        gtk_widget_hide(outer_);
    }
    ~gtk_edit() override {
        show(false);
        if (composing_) --composing_edits;
        // A destroyed window has already dropped its handlers.
        if (g_signal_handler_is_connected(overlay_, position_handler_))
            g_signal_handler_disconnect(overlay_, position_handler_);
        g_signal_handlers_disconnect_by_data(view_, this);
        if (GtkWidget* parent = gtk_widget_get_parent(outer_)) gtk_container_remove(GTK_CONTAINER(parent), outer_);
        g_object_unref(outer_);
        if (multi_) g_object_unref(view_);
        g_object_unref(css_);
        if (area_) g_object_unref(area_);
        g_object_unref(overlay_);
    }
    std::string text() override {
        if (!multi_) return gtk_entry_get_text(GTK_ENTRY(view_));
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(b, &start, &end);
        gchar* t = gtk_text_buffer_get_text(b, &start, &end, FALSE);
        std::string s = t;
        g_free(t);
        return s;
    }
    void set_text(const std::string& text) override {
        // GTK takes UTF-8 only: a name from a file system that is not UTF-8 is shown mended.
        const std::string valid = make_valid_utf8(text);
        if (multi_)
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), valid.c_str(), -1);
        else
            gtk_entry_set_text(GTK_ENTRY(view_), valid.c_str());
    }
    void set_bounds(const rect& r) override {
        bounds_ = r;
        gtk_widget_set_size_request(outer_, std::max(1, r.width), std::max(1, r.height));
        fit_whole_lines();
        gtk_widget_queue_resize(overlay_);
    }
    rect bounds() override { return bounds_; }
    void set_font_size_type(int size_type) override {
        size_type_ = size_type;
        apply_css();
        fit_whole_lines();
    }
    void select_all() override {
        if (!multi_) {
            gtk_editable_select_region(GTK_EDITABLE(view_), 0, -1);
            return;
        }
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(b, &start, &end);
        gtk_text_buffer_select_range(b, &start, &end);
    }
    void show(bool shown) override {
        if (shown != shown_) note_native_edit_shown(shown);
        shown_ = shown;
        if (shown) {
            gtk_widget_show(outer_);
            return;
        }
        // The focus goes back to the drawing area, so GTK's focus chain never wanders off to the
        // menu bar when the field goes.
        const bool had_focus = gtk_widget_has_focus(view_);
        gtk_widget_hide(outer_);
        if (had_focus && area_ && gtk_widget_get_realized(area_)) gtk_widget_grab_focus(area_);
    }
    void focus() override { gtk_widget_grab_focus(view_); }
    void repaint() override { gtk_widget_queue_draw(outer_); }

    GtkWidget* widget() const { return view_; }

private:
    static std::string make_valid_utf8(const std::string& text) {
        gchar* v = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
        std::string s = v;
        g_free(v);
        return s;
    }
    void apply_css() {
        // Size types 1 mini (9 px), 2 small (11), 3 small bold, 4 normal (13), 5 normal bold; any
        // other keeps the theme's font.
        static const int pixels[] = {0, 9, 11, 11, 13, 13};
        std::string font;
        if (size_type_ >= 1 && size_type_ <= 5)
            font = "font-size: " + std::to_string(pixels[size_type_]) + "px; font-weight: " +
                   ((size_type_ == 3 || size_type_ == 5) ? "bold" : "normal") + ";";
        char colours[160];
        std::snprintf(colours, sizeof colours, "background-color: rgb(%d,%d,%d); color: rgb(%d,%d,%d);",
                      background_[0], background_[1], background_[2], text_colour_[0], text_colour_[1],
                      text_colour_[2]);
        const std::string body = std::string(colours) + font +
                                 " border: none; box-shadow: none; outline: none; border-radius: 0;"
                                 " padding: 0 2px; margin: 0; min-height: 0; background-image: none;";
        std::string css = "entry { " + body + " }";
        if (multi_) {
            // The theme's slider alone is taller than a field of two lines: GTK then fails to lay
            // the bar out, complaining at every change of the text. Margins above and below the
            // lines come after the common body, which has none.
            css = "textview, textview text, scrolledwindow { " + body +
                  " } scrollbar slider { min-height: 8px; margin: 0; border-top-width: 0; border-bottom-width: 0; }"
                  " scrolledwindow { padding-top: " + std::to_string(lines_top_) +
                  "px; padding-bottom: " + std::to_string(lines_bottom_) + "px; }";
        }
        gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
    }
    // The lines of the multi-line form fill a whole number of lines' height, the rest of the field
    // a margin above and below them: scrolled to its caret, the field never shows its top line cut.
    // A field lower than one line has no room for a scroll bar and scrolls without one.
    void fit_whole_lines() {
        if (!multi_) return;
        PangoContext* context = gtk_widget_create_pango_context(view_);
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_text(layout, "Ag", -1);
        int line = 0;
        pango_layout_get_pixel_size(layout, nullptr, &line);
        g_object_unref(layout);
        g_object_unref(context);
        const int height = std::max(1, bounds_.height);
        const bool room = line > 0 && height >= line;
        const int rest = room ? height % line : 0;
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer_), GTK_POLICY_NEVER,
                                       room ? GTK_POLICY_AUTOMATIC : GTK_POLICY_EXTERNAL);
        if (rest / 2 == lines_top_ && rest - rest / 2 == lines_bottom_) return;
        lines_top_ = rest / 2;
        lines_bottom_ = rest - rest / 2;
        apply_css();
    }
    static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
        auto* self = static_cast<gtk_edit*>(data);
        if (child != self->outer_) return FALSE;
        allocation->x = self->bounds_.x;
        allocation->y = self->bounds_.y;
        allocation->width = std::max(1, self->bounds_.width);
        allocation->height = std::max(1, self->bounds_.height);
        return TRUE;
    }
    static void on_preedit(GtkWidget*, gchar* preedit, gpointer data) {
        auto* self = static_cast<gtk_edit*>(data);
        const bool now = preedit && *preedit;
        if (now != self->composing_) composing_edits += now ? 1 : -1;
        self->composing_ = now;
    }
    static gboolean on_edit_key(GtkWidget*, GdkEventKey* e, gpointer data) {
        auto* self = static_cast<gtk_edit*>(data);
        if (self->composing_) return FALSE;
        if (self->multi_ && new_line_key(e)) {
            // Put in here, Ctrl or not, rather than left to the text view's own handling of Return
            // with a modifier; a selection is replaced, as by a typed letter.
            GtkTextView* view = GTK_TEXT_VIEW(self->view_);
            GtkTextBuffer* b = gtk_text_view_get_buffer(view);
            gtk_text_view_reset_im_context(view);
            gtk_text_buffer_begin_user_action(b);
            gtk_text_buffer_delete_selection(b, TRUE, TRUE);
            gtk_text_buffer_insert_interactive_at_cursor(b, "\n", 1, TRUE);
            gtk_text_buffer_end_user_action(b);
            gtk_text_view_scroll_mark_onscreen(view, gtk_text_buffer_get_insert(b));
            return TRUE;
        }
        if (!self->on_key) return FALSE;
        window_message m = key_message(e, true);
        int code = kiv::translate_key(m.character, m.virtual_key, m.ctrl);
        // A copy: the toolkit may destroy this control from inside the handler.
        auto handler = self->on_key;
        return handler(code) ? TRUE : FALSE;
    }

    GtkWidget* overlay_;
    GtkWidget* area_;
    GtkWidget* view_ = nullptr;
    GtkWidget* outer_ = nullptr;
    GtkCssProvider* css_ = nullptr;
    gulong position_handler_ = 0;
    bool multi_ = false;
    bool shown_ = false;
    bool composing_ = false;
    int size_type_ = 3;
    int lines_top_ = 0, lines_bottom_ = 0;  // margins of the multi-line form above and below its lines
    std::uint8_t background_[4] = {255, 255, 255, 255};
    std::uint8_t text_colour_[4] = {0, 0, 0, 255};
    rect bounds_{};
};

}  // namespace

std::unique_ptr<native_edit> gtk_backend::create_edit(viewport& owner, const rect& window_rect,
                                                      const std::string& text, const native_edit_style& style) {
    window* w = s_->find(owner);
    if (!w) return nullptr;
    return std::make_unique<gtk_edit>(w->overlay, w->area, window_rect, text, style);
}

// ---- Menus ---------------------------------------------------------------------------------

native_handle gtk_backend::create_menu() {
    native_handle h = s_->menus.create();
    GtkWidget* m = gtk_menu_new();
    g_object_ref_sink(m);
    g_signal_connect(m, "show", G_CALLBACK(on_menu_show), nullptr);
    g_signal_connect(m, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
    s_->mirrors[h] = m;
    return h;
}

void gtk_backend::destroy_menu(native_handle menu) {
    if (!s_->menus.exists(menu)) return;
    s_->menus.destroy(menu);
    for (native_handle touched : s_->menus.last_touched()) s_->mirror(touched);
    auto it = s_->mirrors.find(menu);
    if (it != s_->mirrors.end()) {
        if (GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(it->second)))
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(attached), nullptr);
        gtk_widget_destroy(it->second);
        g_object_unref(it->second);
        s_->mirrors.erase(it);
    }
    s_->forget(menu);
}

native_handle gtk_backend::menu_bar(viewport& owner, bool create) {
    window* w = s_->find(owner);
    if (!w) return 0;
    if (!w->bar && create) {
        w->bar = s_->menus.create();
        GtkWidget* bar = gtk_menu_bar_new();
        g_object_ref_sink(bar);
        s_->mirrors[w->bar] = bar;
        gtk_box_pack_start(GTK_BOX(w->box), bar, FALSE, FALSE, 0);
        gtk_widget_show_all(bar);
        w->bar_widget = bar;
        // The menu bar takes its height from the window, not from the drawing area. Its menus
        // come later: an empty bar asks for no height, so it is measured with one item.
        int bar_h = 0;
        GtkWidget* probe = gtk_menu_item_new_with_label("M");
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), probe);
        gtk_widget_show(probe);
        gtk_widget_get_preferred_height(bar, nullptr, &bar_h);
        gtk_widget_destroy(probe);
        int cw = 0, ch = 0;
        gtk_window_get_size(GTK_WINDOW(w->top), &cw, &ch);
        apply_limits(*w);
        // The drawing area keeps the height the window was opened with; else it would lose the
        // bar's height at every start. The window is already on its way to the screen, and a
        // window manager maps it at its default size: that grows with the bar as well.
        const int height = std::max(1, w->asked_height) + bar_h;
        gtk_window_set_default_size(GTK_WINDOW(w->top), cw, height);
        gtk_window_resize(GTK_WINDOW(w->top), cw, height);
    }
    return w->bar;
}

void gtk_backend::redraw_menu_bar(viewport& owner) {
    window* w = s_->find(owner);
    if (w && w->bar) s_->mirror(w->bar);
}

int gtk_backend::menu_item_count(native_handle menu) { return s_->menus.count(menu); }

void gtk_backend::append_menu_item(native_handle menu, const std::string& text, int command_id, unsigned flags,
                                   native_handle submenu) {
    s_->menus.append(menu, text, command_id, flags, submenu);
    s_->mirror(menu);
}

void gtk_backend::delete_menu_item(native_handle menu, int position) {
    const int before = s_->menus.count(menu);
    s_->menus.erase(menu, position);
    auto& list = s_->shown[menu];
    auto it = s_->mirrors.find(menu);
    if (it != s_->mirrors.end() && position >= 0 && position < before && list.size() == std::size_t(before) &&
        s_->menus.count(menu) == before - 1) {
        // The one item goes; the others keep their widgets.
        GtkWidget* gone = list[std::size_t(position)].widget;
        if (GTK_IS_MENU_ITEM(gone)) gtk_menu_item_set_submenu(GTK_MENU_ITEM(gone), nullptr);
        gtk_widget_destroy(gone);
        list.erase(list.begin() + position);
        return;
    }
    s_->mirror(menu);
}

std::string gtk_backend::menu_item_text(native_handle menu, int position) { return s_->menus.text(menu, position); }

void gtk_backend::set_menu_item_text(native_handle menu, int position, const std::string& text) {
    if (s_->menus.text(menu, position) == text) return;
    s_->menus.set_text(menu, position, text);
    s_->mirror_item(menu, position);
}

unsigned gtk_backend::menu_item_state(native_handle menu, int position) { return s_->menus.state(menu, position); }

void gtk_backend::set_menu_item_state(native_handle menu, int position, unsigned flags) {
    if (position < 0 || position >= s_->menus.count(menu) || s_->menus.state(menu, position) == flags) return;
    s_->menus.set_state(menu, position, flags);
    s_->mirror_item(menu, position);
}

int gtk_backend::menu_item_command(native_handle menu, int position) { return s_->menus.command(menu, position); }

native_handle gtk_backend::menu_item_submenu(native_handle menu, int position) {
    return s_->menus.submenu(menu, position);
}

GtkWidget* gtk_backend::menu_widget(native_handle menu) {
    auto it = s_->mirrors.find(menu);
    return it == s_->mirrors.end() ? nullptr : it->second;
}

int gtk_backend::track_popup_menu(native_handle menu, int screen_x, int screen_y) {
    GtkWidget* m = menu_widget(menu);
    viewport* v = viewport::main_viewport;
    window* w = v ? s_->find(*v) : nullptr;
    if (!m || !w) return 0;
    gtk_window_present(GTK_WINDOW(w->top));
    GdkWindow* g = gtk_widget_get_window(w->area);
    int ox = 0, oy = 0;
    if (g) gdk_window_get_origin(g, &ox, &oy);
    GdkRectangle at{screen_x - ox, screen_y - oy, 1, 1};
    s_->tracking = true;
    s_->tracking_choice = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // GTK deactivates the menu before it activates the chosen item: end the loop only after
    // the activation has had its turn.
    // The idle holds the loop of its own: a menu deactivated once more, or with no loop run,
    // queues a quit that may come after this call has let go of the loop.
    gulong closed = g_signal_connect(m, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer l) {
                                         g_idle_add_full(
                                             G_PRIORITY_DEFAULT_IDLE,
                                             [](gpointer p) -> gboolean {
                                                 g_main_loop_quit(static_cast<GMainLoop*>(p));
                                                 return G_SOURCE_REMOVE;
                                             },
                                             g_main_loop_ref(static_cast<GMainLoop*>(l)),
                                             [](gpointer p) { g_main_loop_unref(static_cast<GMainLoop*>(p)); });
                                     }),
                                     loop);
    if (g)
        gtk_menu_popup_at_rect(GTK_MENU(m), g, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    if (gtk_widget_get_visible(m)) g_main_loop_run(loop);
    g_signal_handler_disconnect(m, closed);
    g_main_loop_unref(loop);
    s_->tracking = false;
    return s_->tracking_choice;
}

// ---- Loops ---------------------------------------------------------------------------------

int gtk_backend::run_nested_loop(const std::function<bool()>& keep_running) {
    // Hand-offs, timers and input keep arriving: the loop iterates the same main context. The
    // event that closes the box is dispatched in full before the test runs again, so nothing
    // after it is lost.
    while (!s_->quitting && keep_running()) g_main_context_iteration(nullptr, TRUE);
    return s_->quitting ? 0 : 1;
}

void gtk_backend::quit() {
    s_->quitting = true;
    close_running_file_dialog();
    g_main_context_wakeup(nullptr);
}

void gtk_backend::run_main_loop() {
    while (!s_->quitting) g_main_context_iteration(nullptr, TRUE);
}

bool gtk_backend::laid_out(viewport& owner, std::string* state) {
    window* w = s_->find(owner);
    GdkWindow* g = w ? gtk_widget_get_window(w->top) : nullptr;
    if (!g) {
        if (state) *state = "no window";
        return false;
    }
    // A widget never laid out holds GTK's placeholder of -1, -1, 1 x 1.
    GtkAllocation bar{-1, -1, 1, 1}, area;
    const bool has_bar = w->bar_widget && gtk_widget_get_visible(w->bar_widget);
    if (has_bar) gtk_widget_get_allocation(w->bar_widget, &bar);
    gtk_widget_get_allocation(w->overlay, &area);
    const int width = gdk_window_get_width(g), height = gdk_window_get_height(g);
    if (state) {
        char text[200];
        std::snprintf(text, sizeof text, "%s, %d x %d, laid out at %d x %d, menu bar at %d, %d, %d x %d, drawing area "
                      "at %d, %d, %d x %d", gtk_widget_get_mapped(w->top) ? "mapped" : "not mapped", width, height,
                      gtk_widget_get_allocated_width(w->top), gtk_widget_get_allocated_height(w->top), bar.x, bar.y,
                      bar.width, bar.height, area.x, area.y, area.width, area.height);
        *state = text;
    }
    if (!gtk_widget_get_mapped(w->top)) return false;
    // A size the X server gave that the widgets were not yet laid out at.
    if (gtk_widget_get_allocated_width(w->top) != width || gtk_widget_get_allocated_height(w->top) != height)
        return false;
    return !has_bar || (bar.y >= 0 && bar.height > 1 && area.y >= bar.y + bar.height);
}

int gtk_backend::draw_count(viewport& owner) {
    window* w = s_->find(owner);
    return w ? w->draws : 0;
}

GtkWidget* gtk_backend::toplevel(viewport& owner) {
    window* w = s_->find(owner);
    return w ? w->top : nullptr;
}

GtkWidget* gtk_backend::drawing_area(viewport& owner) {
    window* w = s_->find(owner);
    return w ? w->area : nullptr;
}

}  // namespace kiv
