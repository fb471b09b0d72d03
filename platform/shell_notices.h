// The shell's change notices: removable media coming and going (GVolumeMonitor) and items
// created, deleted and renamed in watched folders (GFileMonitor), turned into the process-wide
// notices of framework/notices.h on the interface thread.
//
// GFileMonitor reports a change only after it happened, when the program's own copy, move or
// delete has already returned; blocking the notices while an operation runs would therefore
// not hold them back. Instead every folder the program's own operations announce (they fire
// `folder_changed` for the folders they touched) is remembered for `own_window` seconds, and
// item notices inside such a folder are dropped in that time, as are those of a file while it
// is still the one the program's own safe swap put there (`note_own_replacement`), or while
// the program's own work on a writer thread still holds the folder (`folder_under_own_work`).
// Whether a file is still the swap's own is read from the disk, on a worker thread: the
// notices after such a one wait for its answer, so that they all fire in the order they came.
// The delegates' `blocked` flags are honoured as everywhere.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

enum class media_notice { media_inserted, media_removed, drive_added, drive_removed };
enum class item_notice { created, deleted, renamed, folder_updated, updated };

// Fire the matching notice with the path (the window procedure's handlers).
void on_media_notice(media_notice notice, const std::string& path);
// Item notices inside a folder the program itself changed a moment ago are dropped
// (`shell_notices::relay`).
void on_item_notice(item_notice notice, const std::string& path);

class shell_notices {
public:
    // `clock` gives seconds on a monotonic clock (a test injects its own).
    explicit shell_notices(std::function<double()> clock = {});
    ~shell_notices();
    shell_notices(const shell_notices&) = delete;
    shell_notices& operator=(const shell_notices&) = delete;

    // GVolumeMonitor: mount-added and mount-removed become media notices with the mount's root.
    void register_media();
    // GFileMonitor on each watched folder (not recursive: GIO monitors one folder each).
    void register_items(const std::vector<std::string>& folders);
    void watch_folder(const std::string& folder);
    void unwatch_folder(const std::string& folder);
    // Drops the monitors of the folder and of everything under it (a mount about to go: an
    // open monitor would keep it busy).
    void unwatch_under(const std::string& root);
    // Drops every registration (the main window closes): no notice arrives afterwards.
    void unregister();

    bool media_registered() const;
    int watched_count() const;

    // The installed instance (set while one exists); `on_item_notice` asks it about own
    // operations.
    static shell_notices* current();
    // True when the path lies in a folder the program's own operations changed within the
    // window, or is a file that is still the one its own safe swap put there.
    bool own_operation(const std::string& path);
    // Interface thread, for each item notice while this instance is installed: one the program's
    // own operations made is dropped; one of a file its own swap noted is fired or dropped once a
    // worker has compared the file with the note, and every notice after it waits its turn; the
    // others fire now.
    void relay(item_notice notice, const std::string& path);
    // Notices handed to the worker that have been neither fired nor dropped yet.
    int notices_in_flight() const;
    // Records an own operation on a folder (normally through `folder_changed`).
    void note_own_folder(const std::string& folder);

    double own_window = 2.0;

    struct state;

private:
    std::unique_ptr<state> state_;
};

}  // namespace kiv
