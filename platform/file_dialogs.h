// Open, save and folder dialogs.
//
// Every dialog goes through one backend: the GTK one (platform/gtk) in the running program, a
// scripted one in headless runs and tests. Without any backend a dialog answers as if the user
// had cancelled. All return an empty text, or false, on cancel. Dialogs are modal and belong to
// the interface thread.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace kiv {

// One entry of a dialog's filter list: what the user reads and the ';'-separated globs.
struct file_filter {
    std::string description;
    std::string pattern;
};

// ".jpg;.jpeg" gives "*.jpg;*.jpeg" and the default extension "jpg"; "exe" gives "*.exe" and
// "exe"; "*" gives "*.*".
std::string make_file_patterns(const std::string& extension_list, std::string& default_extension);
// One filter per entry: "All Files (*.*)" for "*", else ".jpg Files (*.jpg)".
std::vector<file_filter> make_file_dialog_filter(const std::string& extension_list);
// The glob as the user means it: letters match in either case ("*.jpg" also finds "IMG.JPG"),
// and "*.*" matches names without a dot as well.
std::string case_blind_pattern(const std::string& glob);

struct file_dialog_request {
    enum kind_type { open, save, folder };
    kind_type kind = open;
    std::vector<file_filter> filters;
    // An existing folder: the one asked for, else the current directory (empty for folders).
    std::string initial_folder;
    // The text the save dialog's name box starts with (a name or a whole path).
    std::string proposed_name;
};

class file_dialog_backend {
public:
    virtual ~file_dialog_backend() = default;
    // Shows the dialog and waits: the chosen path, or empty when the user cancels.
    virtual std::string run(const file_dialog_request& request) = 0;
};

// The backend stays owned by the caller; null goes back to cancelling every dialog.
void set_file_dialog_backend(file_dialog_backend* backend);
file_dialog_backend* current_file_dialog_backend();

// Headless dialogs: each one takes the next scripted answer ("" cancels; no answer left cancels
// too) and records what it was asked.
class scripted_file_dialogs : public file_dialog_backend {
public:
    void answer(const std::string& path) { answers_.push_back(path); }
    std::string run(const file_dialog_request& request) override;

    std::vector<file_dialog_request> requests;

private:
    std::deque<std::string> answers_;
};

std::string show_save_dialog(const std::string& extension_list, const std::string& initial_folder,
                             const std::string& proposed_name);
std::string show_open_dialog(const std::string& extension_list, const std::string& initial_folder);
bool choose_file_to_open(std::string& chosen, const std::string& extension_list,
                         const std::string& initial_folder);
// The filter is the proposed path's own extension; the name box starts with the proposed path.
bool choose_file_to_save(const std::string& proposed_path, std::string& chosen,
                         const std::string& initial_folder);
// Programs on Linux carry no extension, so every file is offered.
bool choose_program(std::string& chosen);
std::string show_folder_dialog();
bool choose_folder(std::string& folder);

}  // namespace kiv
