// The on-disk image cache: small baseline JPEG copies of pictures that were slow to decode.
//
// Layout below the root ("TAMOR.Cache" in the user's cache folder, which backups skip):
//   <bucket>/<source folder>/<file name>.jpg
// where <bucket> is "128", "256", "512", "1024" or "2048" ("full" is looked in, never written),
// and <source folder> is the photo's folder with "/", "\", "@", "?", "#" and ":" turned into "_",
// followed by "~" and a 64-bit hash of the folder text as it was. The readable part alone would
// let different folders share copies ("a_b" and "a/b", one path on two FTP hosts); the hash keeps
// them apart and also lets an over-long folder text be cut to its last characters.
//
// Copies hold the picture with its orientation undone, 3 bytes per pixel, quality 80, no
// profile, no Exif; the reader applies the source's current orientation. Each copy records, in a
// comment segment, the identity of the source file it was made from (device, inode, size,
// modification and change time): a copy is used only while the photo's file is still that one,
// and one of an older file is written again after the next slow decode. A copy is written to a
// hidden temporary file in its folder and renamed into place, so a reader never sees a partly
// written copy, and two workers writing the same copy leave one whole file. Copies never expire;
// clearing deletes the whole root.
#pragma once

#include <string>

#include "pix/bitmap.h"

namespace kiv {

// "$XDG_CACHE_HOME/TAMOR.Cache", or "~/.cache/TAMOR.Cache" when that is unset or not absolute.
std::string image_cache_root();
// The bucket of a requested size; 0 means "full".
int image_cache_bucket(int size);
// The copy of `photo_path` for a request of `size`.
std::string image_cache_file_path(const std::string& root, int size, const std::string& photo_path);
// The folder name that stands for a source folder (see above).
std::string image_cache_folder_name(const std::string& folder);

// The identity of a file as it is now (framework/file_identity.h), in the text form copies
// record; empty when it cannot be read or is no regular file.
std::string source_identity(const std::string& path);

// Writes every copy the decoded picture is large enough for, after undoing `orientation`; each
// records `source`, the identity of the file that was decoded.
void write_cache_copies(const pix::bitmap& picture, int orientation, const std::string& root,
                        const std::string& photo_path, const std::string& source = std::string());
// Writes one copy `size` high (only when the picture is taller than that); false when nothing
// was written.
bool write_cache_copy(const pix::bitmap& picture, int size, const std::string& path,
                      const std::string& source = std::string());
// The source identity a copy records; empty when it records none or cannot be read.
std::string cache_copy_source(const std::string& copy_path);

// Deletes the root with everything in it; true when it is gone.
bool clear_image_cache();

// A file written under a temporary name beside `path` and renamed onto it when `write` succeeds;
// the temporary is removed when it fails. The temporary keeps the target's extension last, so a
// writer that goes by extension still picks the right format.
template <typename Write>
bool write_file_in_place(const std::string& path, Write write);
std::string temporary_path_beside(const std::string& path);
bool commit_temporary(const std::string& temporary, const std::string& path, bool ok);

template <typename Write>
bool write_file_in_place(const std::string& path, Write write) {
    const std::string temporary = temporary_path_beside(path);
    return commit_temporary(temporary, path, write(temporary));
}

// 64-bit FNV-1a of a text, as 16 lower-case hex digits.
std::string short_hash(const std::string& text);

}  // namespace kiv
