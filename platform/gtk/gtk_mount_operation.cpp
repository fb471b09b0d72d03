/*
 * Gives a GIO mount source a callback that builds each mount operation for the window the viewport
 * has at that moment.
 */
#include "platform/gtk/gtk_mount_operation.h"

#include <gtk/gtk.h>

#include "platform/gtk/gtk_backend.h"
#include "platform/mount_source.h"

namespace kiv {

void use_gtk_mount_operations(gio_mount_source& source, gtk_backend& backend, viewport& main_window) {
    gtk_backend* b = &backend;
    viewport* v = &main_window;
    source.make_mount_operation = [b, v]() -> void* {
        GtkWidget* top = b->toplevel(*v);
        // The caller receives the new object's reference.
        return gtk_mount_operation_new(top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    };
}

}  // namespace kiv
