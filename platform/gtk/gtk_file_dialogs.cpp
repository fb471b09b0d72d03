#include "platform/gtk/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include "framework/path.h"
#include "framework/text.h"

namespace kiv {

namespace {

GtkWindow* active_window() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (gtk_window_is_active(window)) {
            found = window;
            break;
        }
        if (!found && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
    }
    g_list_free(windows);
    return found;
}

// The dialog whose loop runs now.
GtkNativeDialog* running = nullptr;

// GTK's chooser opens its location field on the key that starts a path ("/", "~", a letter) and
// gives the field the keyboard before the field has a window: the key's release, or a key typed
// while the field opens, would go to a widget that cannot take it, which GTK refuses with a
// critical warning and drops. Such a key is dropped here, before it reaches the field.
gboolean drop_key_for_unmade_field(GtkWidget* window, GdkEvent*, gpointer) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    return focus && !gtk_widget_get_realized(focus);
}

// The chooser's own window, which the native dialog makes when it shows (none when a portal
// shows the chooser), given the filter above before any key reaches it.
gboolean guard_chooser_keys(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GObject* window = G_OBJECT(w->data);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || g_object_get_data(window, "tamor-keys-guarded")) continue;
        g_object_set_data(window, "tamor-keys-guarded", window);
        g_signal_connect(window, "key-press-event", G_CALLBACK(drop_key_for_unmade_field), nullptr);
        g_signal_connect(window, "key-release-event", G_CALLBACK(drop_key_for_unmade_field), nullptr);
    }
    g_list_free(windows);
    return G_SOURCE_REMOVE;
}

}  // namespace

void close_running_file_dialog() {
    // Hiding a native dialog aborts it and ends its run with no answer.
    if (running) gtk_native_dialog_hide(running);
}

std::string gtk_file_dialogs::run(const file_dialog_request& request) {
    // A dialog opened from a click runs while the window that was clicked still holds the
    // pointer grab of the press: the chooser would then see its own clicks through that grab,
    // and a folder highlighted by one click would not count as chosen. The grab ends here; the
    // press it belonged to is over for the person.
    if (GdkDisplay* display = gdk_display_get_default())
        if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_seat_ungrab(seat);

    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.kind == file_dialog_request::save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    if (request.kind == file_dialog_request::folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;

    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, active_window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    std::string folder = request.initial_folder;
    if (request.kind == file_dialog_request::save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // A whole path in the name box: its folder (when it exists) and its name.
        std::string proposed_folder, name = request.proposed_name;
        if (split_path(request.proposed_name, proposed_folder, name) &&
            g_file_test(proposed_folder.c_str(), G_FILE_TEST_IS_DIR))
            folder = proposed_folder;
        gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());

    for (const file_filter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.description.c_str());
        for (const std::string& glob : split(f.pattern, ";"))
            gtk_file_filter_add_pattern(filter, case_blind_pattern(glob).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }

    std::string chosen;
    GtkNativeDialog* outer = running;
    running = GTK_NATIVE_DIALOG(dialog);
    // Ahead of the window system's events in the dialog's loop, which shows the window first.
    const guint guard = g_idle_add_full(G_PRIORITY_HIGH, &guard_chooser_keys, nullptr, nullptr);
    const gint response = gtk_native_dialog_run(running);
    if (GSource* pending = g_main_context_find_source_by_id(nullptr, guard)) g_source_destroy(pending);
    running = outer;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The chosen file as GTK gives it in every mode (in folder mode the highlighted folder,
        // or the folder shown when none is), as a local path.
        if (GFile* file = gtk_file_chooser_get_file(chooser)) {
            if (char* path = g_file_get_path(file)) {
                chosen = path;
                g_free(path);
            }
            g_object_unref(file);
        }
    }
    g_object_unref(dialog);
    return chosen;
}

}  // namespace kiv
