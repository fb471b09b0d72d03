/*
 * Takes a stat result down to the fields that mark one state of a file, then compares two such
 * values or writes one as text.
 */
#include "framework/file_identity.h"

namespace kiv {

file_identity identity_of(const struct stat& st) {
    return file_identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_identity(const file_identity& a, const file_identity& b) {
    auto same_time = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    // Two all-zero values compare equal, so a file missing at both looks counts as unchanged.
    return same_file(a, b) && a.size == b.size && same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

bool same_file(const file_identity& a, const file_identity& b) { return a.device == b.device && a.inode == b.inode; }

std::string identity_text(const file_identity& id) {
    // Nanoseconds are not zero-padded: 5 s and 7 ns give "5.7", so this is no decimal fraction.
    auto time = [](const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); };
    return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + std::to_string(id.size) + ":" +
           time(id.modified) + ":" + time(id.changed);
}

}  // namespace kiv
