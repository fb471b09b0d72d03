// The mount operation a GIO eject or unmount runs with: a GtkMountOperation on the main window,
// so GIO can ask the user and name the programs that keep the volume busy.
#pragma once

#include <functional>

namespace kiv {

class gtk_backend;
class viewport;
class gio_mount_source;

// Gives the source a maker of GtkMountOperations parented on the viewport's window, looked up
// at each eject (a closed window gives an operation without parent). The backend and the
// viewport must outlive the source's use of it.
void use_gtk_mount_operations(gio_mount_source& source, gtk_backend& backend, viewport& main_window);

}  // namespace kiv
