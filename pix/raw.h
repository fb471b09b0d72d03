// What the imaging core needs of the raw camera decoder: the raw test and extension list, and the
// picture, information and metadata reads.
//
// The decoder itself is not built yet: the reads deliver nothing (an empty bitmap is the failure
// the loader turns into a placeholder). The decoder keeps process-wide state, so every read holds
// `raw_decoder_lock` for its whole length.
#pragma once

#include "pix/picture.h"

#include <mutex>
#include <string>
#include <vector>

namespace pix {

// True when the path contains ".DNG", ".CR2", ".CRW", ".NEF", ".RAF", ".3FR", ".RAW", ".MEF", ".ORF",
// ".PEF" or ".ARW", all upper case or all lower case.
bool is_raw_file(const std::string& path);
// Appends the raw extensions in both letter cases.
void list_raw_extensions(std::vector<std::string>& list);

// Decodes into the options' bitmap; the result is not relied upon, an empty bitmap means failure.
bool read_raw(const std::string& path, read_image_options& options);
// Identification only: size (turned for 90-degree pictures), orientation, colour temperature.
bool read_raw_info(const std::string& path, image_info& info);
// Appends what identification finds as metadata tags; nothing when the file is not identified.
// A template so that the imaging core does not depend on the metadata engine's tag type.
template <typename TagList>
void read_raw_metadata(const std::string& path, TagList& tags);

// Only one raw read (picture, information or metadata) may run at a time in the process.
std::mutex& raw_decoder_lock();

template <typename TagList>
void read_raw_metadata(const std::string& path, TagList& tags) {
    std::lock_guard lock(raw_decoder_lock());
    (void)path;
    (void)tags;
}

}  // namespace pix
