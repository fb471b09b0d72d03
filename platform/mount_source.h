// Mounted volumes, from one source: GVolumeMonitor in the program (`gio_mount_source`), a fake
// in tests (`fake_mount_source`, a temporary folder presented as a removable mount). The
// installed source also answers the framework's `list_drives`.
//
// Everything here belongs to the interface thread: the GIO source reports from the default main
// context, and an eject's outcome arrives later through the callback, never while `eject` runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/text.h"

namespace kiv {

// Defined with `list_drives` (framework/file_system.cpp): the roots the installed source lists.
void set_mount_lister(std::function<void(string_list&)> lister);

struct mount_info {
    std::string root;  // the mount's root path
    std::string name;  // what the desktop calls it
    bool can_eject = false;
    bool can_unmount = false;
};

enum class eject_outcome {
    ejected,    // the medium can be taken out
    unmounted,  // unmounted only (the device could not eject): it can be taken out as well
    busy,       // programs still use it; `why` names them when the system said
    failed,     // any other refusal; `why` says what the system said
};
// True for the two outcomes after which the card may be removed.
inline bool safe_to_remove(eject_outcome o) {
    return o == eject_outcome::ejected || o == eject_outcome::unmounted;
}

using mount_handler = std::function<void(const mount_info&)>;
using eject_handler = std::function<void(eject_outcome, const std::string& why)>;

class mount_source {
public:
    virtual ~mount_source();

    virtual std::vector<mount_info> mounts() const = 0;
    // Ejects the mount at the root when it can eject, else unmounts it; the handler runs later,
    // once, on the interface thread (with `failed` when no such mount is known).
    virtual void eject(const std::string& root, eject_handler done) = 0;

    // Listeners of mounts coming and going; the number given back removes them.
    int add_listener(mount_handler added, mount_handler removed);
    void remove_listener(int id);

    // The mount whose root is the path, if any.
    bool find(const std::string& root, mount_info& out) const;

protected:
    void announce_added(const mount_info& m);
    void announce_removed(const mount_info& m);

private:
    struct listener {
        mount_handler added, removed;
    };
    std::map<int, listener> listeners_;
    int next_id_ = 1;
};

// The installed source (none: no mounts beyond what GIO lists to `list_drives`). Installing one
// points `list_drives` at it; the caller keeps ownership and uninstalls it before destroying it.
void set_mount_source(mount_source* source);
mount_source* current_mount_source();

// A memory card is a mount whose root holds a "DCIM" folder, the name in either case: its path,
// or empty.
std::string card_folder_of(const mount_info& m);

// GVolumeMonitor's mounts (shadowed ones left out) and its mount-added / mount-removed signals,
// reported on the default main context.
class gio_mount_source : public mount_source {
public:
    gio_mount_source();
    ~gio_mount_source() override;
    gio_mount_source(const gio_mount_source&) = delete;
    gio_mount_source& operator=(const gio_mount_source&) = delete;

    std::vector<mount_info> mounts() const override;
    void eject(const std::string& root, eject_handler done) override;

    // Makes the GMountOperation (a GtkMountOperation on the main window, from platform/gtk) that
    // lets GIO ask the user and name the programs keeping the mount busy; null uses none.
    std::function<void*()> make_mount_operation;

    struct state;

private:
    state* state_;
};

// Tests: temporary folders presented as removable mounts. An eject answers the scripted outcome
// from an idle callback of the default main context after `delay_ms`, and an ejected or
// unmounted mount leaves the list (announced) before the handler runs.
class fake_mount_source : public mount_source {
public:
    ~fake_mount_source() override;

    void add(const mount_info& m);
    void remove(const std::string& root);
    std::vector<mount_info> mounts() const override;
    void eject(const std::string& root, eject_handler done) override;

    // The next ejects' outcomes, in order (then `ejected`), with their reasons.
    void script_eject(eject_outcome outcome, const std::string& why = "");
    int delay_ms = 20;
    std::vector<std::string> eject_requests;  // the roots asked for, in order

private:
    struct scripted {
        eject_outcome outcome;
        std::string why;
    };
    std::vector<mount_info> mounts_;
    std::vector<scripted> script_;
    std::vector<unsigned> sources_;  // pending timeouts, removed with the fake
};

}  // namespace kiv
