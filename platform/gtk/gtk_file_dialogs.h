// The desktop's own file dialogs (GtkFileChooserNative: the portal where there is one, the GTK
// dialog otherwise), owned by the program's active window. Needs GTK initialised on the
// interface thread that calls it.
#pragma once

#include "platform/file_dialogs.h"

namespace kiv {

class gtk_file_dialogs : public file_dialog_backend {
public:
    std::string run(const file_dialog_request& request) override;
};

// Ends the file dialog that is running, if any, as if it were cancelled. The run's end calls it:
// a signal handled while a dialog runs its own loop would otherwise leave that dialog, and the
// process, waiting for an answer after the main window has gone.
void close_running_file_dialog();

}  // namespace kiv
