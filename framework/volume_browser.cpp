/*
 * Holds the file record with its merge rule, a base browser whose operations all decline, and two
 * process-wide browser pointers. A record's rating, colour label and flag carry either a plain
 * value or a step code, and merging resolves a code against the target's present value. Code that
 * needs a browser fetches one of the pointers, which stay null until their setter has run.
 */
#include "framework/volume_browser.h"

#include <algorithm>
#include <atomic>

namespace kiv {

// ---- file_info

file_info::file_info() {
    // Read once, so the three times of a new record are exactly equal.
    time_value now = time_now();
    created = modified = accessed = now;
}

// Goes through `merge`, so a step code in `other` is applied to the new record's defaults and not
// copied as a code.
file_info file_info::copy_construct(const file_info& other) {
    file_info record;
    merge(record, other);
    return record;
}

namespace {

// One step from the target for an edit code, else the source's value.
int apply_edit(int target, unsigned char code, int source, int low, int high) {
    // Only steps are clamped; a plain source value passes through without a range check.
    if (code == edit_step_up) return std::clamp(target + 1, low, high);
    if (code == edit_step_down) return std::clamp(target - 1, low, high);
    return source;
}

}  // namespace

void file_info::merge(file_info& target, const file_info& source) {
    target.name = source.name;
    target.size = source.size;
    target.created = source.created;
    target.modified = source.modified;
    target.accessed = source.accessed;

    // 255 reads as -1, so a rejected photo steps up to 0 stars, not to 5.
    int rating = target.rating == rating_rejected ? -1 : target.rating;
    // Stepping down from 0 gives -1, stored as rejected; another step down stays there, and a step
    // up from 5 stays 5.
    rating = apply_edit(rating, source.rating, source.rating, -1, 5);
    target.rating = rating < 0 ? rating_rejected : static_cast<unsigned char>(rating);

    target.color_label = static_cast<unsigned char>(
        apply_edit(target.color_label, source.color_label, source.color_label, 0, 7));

    // The codes are compared as unsigned bytes, while the signed value is passed separately so
    // that a plain -1 stays -1.
    auto flag_code = static_cast<unsigned char>(source.flag);
    target.flag = static_cast<signed char>(apply_edit(target.flag, flag_code, source.flag, -1, 1));

    target.entries = source.entries;
}

// ---- volume_browser

volume_browser::volume_browser() = default;
volume_browser::~volume_browser() = default;

open_option volume_browser::make_open_option(const std::string&) { return {}; }
// The listing defaults leave the output list as it was, so the result tells failure from an empty
// folder.
bool volume_browser::list_roots(string_list&) { return false; }
bool volume_browser::list_folders(const std::string&, bool, string_list&) { return false; }
bool volume_browser::list_files(const std::string&, bool, const string_list&, string_list&) {
    return false;
}
bool volume_browser::list_file_infos(const std::string&, bool, const string_list&,
                                     file_info_list&) {
    return false;
}
bool volume_browser::create_folder(const std::string&) { return false; }
bool volume_browser::delete_folder(const std::string&) { return false; }
bool volume_browser::rename_folder(const std::string&, const std::string&) { return false; }
bool volume_browser::folder_exists(const std::string&) { return false; }
bool volume_browser::add_link(const std::string&, const std::string&) { return false; }
bool volume_browser::reserved_op(const std::string&, const std::string&) { return false; }
// Null means no stream was opened; callers must test before using it.
std::unique_ptr<stream> volume_browser::open_write_stream(const std::string&) { return nullptr; }
std::unique_ptr<stream> volume_browser::open_read_stream(const std::string&) { return nullptr; }
bool volume_browser::delete_file(const std::string&) { return false; }
bool volume_browser::rename_file(const std::string&, const std::string&) { return false; }
bool volume_browser::file_exists(const std::string&) { return false; }
// The present time stands in here, so the result alone can't show whether the file exists.
time_value volume_browser::file_time(const std::string&) { return time_now(); }
std::int64_t volume_browser::file_size(const std::string&) { return 0; }
// The type needs its namespace because the method of the same name hides it inside the class.
kiv::file_info volume_browser::file_info(const std::string&) { return kiv::file_info(); }
void volume_browser::idle_op(const std::string&, const std::string&) {}
bool volume_browser::copy_file(const std::string&, const std::string&, bool) { return false; }

namespace {
std::atomic<volume_browser*> the_file_system_browser{nullptr};
std::atomic<volume_browser*> the_ftp_browser{nullptr};
}  // namespace

volume_browser* file_system_browser() { return the_file_system_browser.load(); }
// Stores the bare pointer and deletes nothing; the atomic covers the pointer, not the browser's
// lifetime.
void set_file_system_browser(volume_browser* browser) { the_file_system_browser.store(browser); }
volume_browser* ftp_browser() { return the_ftp_browser.load(); }
void set_ftp_browser(volume_browser* browser) { the_ftp_browser.store(browser); }

}  // namespace kiv
