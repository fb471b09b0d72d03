// The volume browser of the local file system: where every local photo comes from.
//
// Operations run on the caller's thread and keep no state, so workers may list folders while the
// interface thread renames files. A photo's companion files (".xmp", ".THM") travel with it when
// the browser copies, renames or deletes it. The shell's notices reach subscribers through the
// browser's own notice lists once `watch_shell_events` has connected it.
#pragma once

#include "framework/volume_browser.h"

namespace kiv {

class fs_volume_browser : public volume_browser {
public:
    // The first root, before the mounted volumes.
    static constexpr const char* places_root = "Places";

    fs_volume_browser();
    ~fs_volume_browser() override;

    open_option make_open_option(const std::string& path) override;
    bool list_roots(string_list& out) override;
    bool list_folders(const std::string& folder, bool recursive, string_list& out) override;
    bool list_files(const std::string& folder, bool recursive, const string_list& extensions,
                    string_list& out) override;
    bool create_folder(const std::string& path) override;
    // Removes an empty folder; a folder that still holds anything stays and the answer is false.
    bool delete_folder(const std::string& path) override;
    bool rename_folder(const std::string& from, const std::string& to) override;
    bool folder_exists(const std::string& path) override;
    // The streams are returned also when their file could not be opened: `opened` tells.
    std::unique_ptr<stream> open_write_stream(const std::string& path) override;
    std::unique_ptr<stream> open_read_stream(const std::string& path) override;
    bool delete_file(const std::string& path) override;
    bool rename_file(const std::string& from, const std::string& to) override;
    bool file_exists(const std::string& path) override;
    // The modification time; the current time when the file cannot be read.
    time_value file_time(const std::string& path) override;
    // The size in bytes; -1 when the file cannot be read.
    std::int64_t file_size(const std::string& path) override;
    kiv::file_info file_info(const std::string& path) override;
    bool copy_file(const std::string& source, const std::string& target, bool overwrite) override;

    // Connects the browser to the process-wide shell notices (once; later calls do nothing).
    void watch_shell_events();

    // The companions that go with a photo.
    string_list companions{".xmp", ".THM"};

private:
    void on_volume_arrived(std::string& path);
    void on_volume_removed(std::string& path);
    void on_item_created(std::string& path) { item_created.fire(path); }
    void on_item_deleted(std::string& path) { item_deleted.fire(path); }
    void on_item_changed(std::string& path) { item_changed.fire(path); }
    void on_folder_changed(std::string& path) { folder_changed.fire(path); }
    void connect_shell(bool on);

    bool watching_ = false;
};

}  // namespace kiv
