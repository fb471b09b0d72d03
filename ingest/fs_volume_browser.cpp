/*
 * Implements the volume browser interface on top of the process-wide file functions. Construction
 * registers the object as the process's file system browser, and destruction withdraws it.
 * Copying, renaming and deleting a photo use the `companions` list, so editing that list changes
 * what those three calls carry along. Once connected, each shell notice enters through a private
 * handler, which fires the browser's own notice with the same path.
 */
#include "ingest/fs_volume_browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include "framework/file_system.h"
#include "framework/notices.h"
#include "framework/path.h"

namespace kiv {

fs_volume_browser::fs_volume_browser() {
    for (size_t i = 0; i < capabilities.size(); ++i) capabilities[i].set(i != 10);
    kind.set(file_system_kind);
    // The registration simply replaces the previous one, so the browser constructed last is the
    // registered one.
    set_file_system_browser(this);
}

fs_volume_browser::~fs_volume_browser() {
    // The links point at this object, so they have to leave the process-wide notices before it
    // goes.
    if (watching_) connect_shell(false);
    // The check keeps a browser registered later in place when an older one is destroyed.
    if (file_system_browser() == this) set_file_system_browser(nullptr);
}

open_option fs_volume_browser::make_open_option(const std::string& path) {
    return open_option(path_to_url(path), "", "");
}

bool fs_volume_browser::list_roots(string_list& out) {
    out.push_back(places_root);
    list_drives(out);
    return true;
}

bool fs_volume_browser::list_folders(const std::string& folder, bool recursive, string_list& out) {
    // The `kiv::` prefix is needed here and in the similar calls below: the bare name would find
    // the member function first.
    return kiv::list_folders(folder, recursive, out);
}

bool fs_volume_browser::list_files(const std::string& folder, bool recursive,
                                   const string_list& extensions, string_list& out) {
    // The check separates a missing folder, which gives false, from an existing one without
    // matches, which gives true and adds nothing.
    if (!kiv::folder_exists(folder)) return false;
    kiv::list_files(folder, recursive, extensions, out);
    return true;
}

bool fs_volume_browser::create_folder(const std::string& path) {
    // Creates one level only: a missing parent or an existing entry of that name gives false. The
    // process's umask reduces the 0777 mode.
    return ::mkdir(normalize_path(path).c_str(), 0777) == 0;
}

bool fs_volume_browser::delete_folder(const std::string& path) {
    std::string p = normalize_path(path);
    bool ok = ::rmdir(p.c_str()) == 0;
    std::string parent, name;
    // The notice names the parent, whose contents are affected. An empty parent is announced as
    // "/".
    if (split_path(p, parent, name)) kiv::folder_changed.fire(parent.empty() ? "/" : parent);
    return ok;
}

bool fs_volume_browser::rename_folder(const std::string& from, const std::string& to) {
    // The free function takes the new path first and the old one second, the reverse of this
    // method.
    return kiv::rename_file(normalize_path(to), normalize_path(from));
}

bool fs_volume_browser::folder_exists(const std::string& path) { return kiv::folder_exists(path); }

std::unique_ptr<stream> fs_volume_browser::open_write_stream(const std::string& path) {
    auto s = std::make_unique<fs_stream>();
    s->open(path, fs_stream::write_mode);
    return s;
}

std::unique_ptr<stream> fs_volume_browser::open_read_stream(const std::string& path) {
    auto s = std::make_unique<fs_stream>();
    s->open(path, fs_stream::read_mode);
    return s;
}

bool fs_volume_browser::delete_file(const std::string& path) {
    return delete_file_with_companions(path, companions);
}

bool fs_volume_browser::rename_file(const std::string& from, const std::string& to) {
    // Found first: once the photo has its new name its companions cannot be told by name.
    string_list found = companion_paths(from, companions);
    // When the photo keeps its old name, the companions are left alone too, so they still match
    // it.
    if (!kiv::rename_file(to, from)) return false;
    for (const std::string& c : found) {
        std::string extension;
        // Each companion takes the photo's new path with its own extension: renaming "a/x.jpg" to
        // "a/y.jpg" turns "a/x.xmp" into "a/y.xmp". The method's result speaks for the photo
        // alone.
        if (path_extension(c, extension)) kiv::rename_file(replace_extension(extension, to), c);
    }
    return true;
}

bool fs_volume_browser::file_exists(const std::string& path) { return kiv::file_exists(path); }

time_value fs_volume_browser::file_time(const std::string& path) {
    time_value created, modified, accessed;
    std::int64_t size;
    if (!get_file_info(path, created, modified, accessed, size)) return time_now();
    return modified;
}

std::int64_t fs_volume_browser::file_size(const std::string& path) {
    time_value created, modified, accessed;
    std::int64_t size;
    if (!get_file_info(path, created, modified, accessed, size)) return -1;
    return size;
}

kiv::file_info fs_volume_browser::file_info(const std::string& path) {
    kiv::file_info record;
    std::int64_t size = 0;
    // Size and name are filled in only after a successful read; otherwise they keep the record's
    // defaults.
    if (get_file_info(path, record.created, record.modified, record.accessed, size)) {
        record.size = size;
        file_name_of(path, record.name);
    }
    return record;
}

bool fs_volume_browser::copy_file(const std::string& source, const std::string& target,
                                  bool overwrite) {
    return copy_file_with_companions(target, companions, source, overwrite);
}

void fs_volume_browser::on_volume_arrived(std::string& path) {
    // Subscribers to the event without a path are told before those that receive the path.
    volume_arrived_event.fire();
    volume_arrived.fire(path);
}

void fs_volume_browser::on_volume_removed(std::string& path) {
    volume_removed_event.fire();
    volume_removed.fire(path);
}

void fs_volume_browser::watch_shell_events() {
    if (watching_) return;
    connect_shell(true);
    watching_ = true;
}

void fs_volume_browser::connect_shell(bool on) {
    using node = delegate_funct_p1<fs_volume_browser, std::string>;
    // One table serves both directions, so whatever is connected is also disconnected. The nodes
    // are built anew on each call, so a disconnect must match by object and method. A new notice
    // needs only a row here and a handler.
    const std::pair<delegate_p1<std::string>*, node> links[] = {
        {&kiv::volume_arrived, node(this, &fs_volume_browser::on_volume_arrived)},
        {&kiv::volume_removed, node(this, &fs_volume_browser::on_volume_removed)},
        {&kiv::item_created, node(this, &fs_volume_browser::on_item_created)},
        {&kiv::item_deleted, node(this, &fs_volume_browser::on_item_deleted)},
        {&kiv::item_changed, node(this, &fs_volume_browser::on_item_changed)},
        {&kiv::folder_changed, node(this, &fs_volume_browser::on_folder_changed)},
    };
    for (const auto& [notice, handler] : links) {
        if (on)
            notice->connect(handler);
        else
            notice->disconnect(handler);
    }
}

}  // namespace kiv
