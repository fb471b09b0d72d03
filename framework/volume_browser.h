// Places that hold photos (the local file system, an FTP server, the albums of a catalog) behind
// one interface, and the file-information record the places return.
//
// Every operation of the base reports failure (false, no stream, 0) or does nothing, so that a
// place that lacks an operation simply leaves it alone. Sizes are 64-bit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/date.h"
#include "framework/delegate.h"
#include "framework/event.h"
#include "framework/open_option.h"
#include "framework/stream.h"
#include "framework/text.h"

namespace kiv {

// Edit codes that step a rating, colour label or flag instead of setting it.
constexpr unsigned char edit_step_up = 100;
constexpr unsigned char edit_step_down = 101;
constexpr unsigned char rating_rejected = 255;

struct file_info_entry {
    std::string text;
    unsigned char first_flag = 0;
    unsigned char second_flag = 0;
};

struct file_info {
    file_info();  // times set to now

    // A new record with `other` merged into it (so edit codes step from the defaults).
    static file_info copy_construct(const file_info& other);
    // Copies name, size, times and entries; rating, colour label and flag take the source's
    // value or, for the edit codes 100 and 101, step the target's by one within its range.
    static void merge(file_info& target, const file_info& source);

    std::string name;
    std::int64_t size = 0;
    time_value created;
    time_value modified;
    time_value accessed;
    unsigned char rating = 0;       // 0 to 5, 255 rejected
    unsigned char color_label = 0;  // 0 none, 1 to 7
    signed char flag = 0;           // -1 reject, 0, 1 pick
    std::vector<file_info_entry> entries;
};

using file_info_list = std::vector<file_info>;

class volume_browser {
public:
    enum browser_kind : int { file_system_kind = 0, catalog_kind = 1, ftp_kind = 3 };
    // One capability flag per operation from make_open_option to idle_op, in slot order.
    static constexpr size_t capability_count = 20;

    volume_browser();
    volume_browser(const volume_browser&) = delete;
    volume_browser& operator=(const volume_browser&) = delete;
    virtual ~volume_browser();

    virtual open_option make_open_option(const std::string& path);
    virtual bool list_roots(string_list& out);
    virtual bool list_folders(const std::string& folder, bool recursive, string_list& out);
    virtual bool list_files(const std::string& folder, bool recursive,
                            const string_list& extensions, string_list& out);
    virtual bool list_file_infos(const std::string& folder, bool recursive,
                                 const string_list& extensions, file_info_list& out);
    virtual bool create_folder(const std::string& path);
    virtual bool delete_folder(const std::string& path);
    virtual bool rename_folder(const std::string& from, const std::string& to);
    virtual bool folder_exists(const std::string& path);
    virtual bool add_link(const std::string& path, const std::string& folder);
    virtual bool reserved_op(const std::string& first, const std::string& second);
    // The streams belong to the caller; none when the place cannot hand one out.
    virtual std::unique_ptr<stream> open_write_stream(const std::string& path);
    virtual std::unique_ptr<stream> open_read_stream(const std::string& path);
    virtual bool delete_file(const std::string& path);
    virtual bool rename_file(const std::string& from, const std::string& to);
    virtual bool file_exists(const std::string& path);
    virtual time_value file_time(const std::string& path);
    virtual std::int64_t file_size(const std::string& path);
    virtual kiv::file_info file_info(const std::string& path);
    virtual void idle_op(const std::string& first, const std::string& second);
    virtual bool copy_file(const std::string& source, const std::string& target, bool overwrite);

    // The browser's own copies of the process-wide notices, each carrying a path.
    delegate_p1<std::string> volume_arrived;
    delegate_p1<std::string> volume_removed;
    delegate_p1<std::string> item_created;
    delegate_p1<std::string> item_deleted;
    delegate_p1<std::string> item_changed;  // nothing fires it
    delegate_p1<std::string> folder_changed;
    // Fired just before the notice of the same name, for panels that only re-list the roots.
    event volume_arrived_event;
    event volume_removed_event;

    std::array<pbool, capability_count> capabilities;
    pint kind;
};

// The browsers that components reach without owning them; the application owns them and sets
// these when it makes them. Null until set.
volume_browser* file_system_browser();
void set_file_system_browser(volume_browser* browser);
volume_browser* ftp_browser();
void set_ftp_browser(volume_browser* browser);

}  // namespace kiv
