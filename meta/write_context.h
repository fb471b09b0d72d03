// The writer's process-wide write context, its file side and the setters of the commands.
// Internal to the metadata engine: see meta/writer.h for the design note.
#pragma once

#include "meta/iim.h"
#include "meta/image_resources.h"
#include "meta/tiff_block.h"
#include "meta/writer.h"
#include "meta/xmp_toolkit.h"

#include "framework/replace_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meta {

// --- The write context and its file side ---

// A coordinate and its hemisphere reference given in one call, joined into XMP's coordinate
// form once the whole list has been applied (the reference may come before or after).
struct pending_coordinate {
    std::optional<std::string> numbers;  // "D,M,S.ss"
    std::optional<std::string> ref;
};

// Rewritten photos held back to be swapped in as one group (`write_tags_to_files`): the content
// of each, its path and the call it belongs to.
struct pending_swaps {
    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<std::string> paths;
    std::vector<std::size_t> calls;
    std::vector<kiv::file_identity> read_as;  // each photo as it was read
    std::size_t bytes = 0;
};

struct write_context {
    std::uint8_t kind = 0;  // 0 none, 1 JPEG, 2 TIFF
    std::uint32_t file_length = 0;
    std::vector<std::uint8_t> file_buffer;
    kiv::file_identity read_as;  // the photo as `file_buffer` was read from it
    std::unique_ptr<tiff_block> tiff;
    bool tiff_made = false;  // made on demand: the file had no TIFF structure
    std::unique_ptr<image_resources> resources;
    std::unique_ptr<iim_block> iim;
    xmp::packet xmp;          // the packet embedded in the file
    xmp::packet sidecar_xmp;  // the sidecar's packet
    kiv::file_identity sidecar_read_as;  // the sidecar as `sidecar_xmp` was read from it (all zero: missing)
    // JPEG: where the walk stopped, at the first scan; from there the file is copied as it stands.
    std::uint32_t rest_offset = 0;
    // JPEG: where the first segment of a kind this writer makes stood (the rest offset when
    // there was none).
    std::uint32_t first_made_segment = 0;
    // JPEG: where the first table or frame header stood (the rest offset when there was none).
    std::uint32_t first_table = 0;
    // Segments kept as they are (JFIF and other APP0, ICC APP2, Adobe APP14, extended XMP, COM,
    // the tables and the frame header) up to the first scan: offset and length of each.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept_segments;

    std::uint8_t read_sidecar = 0;
    std::uint8_t parse_file = 0;
    std::uint8_t write_sidecar = 0;
    std::uint8_t rewrite_file = 0;

    // Commands refused in this call; the call still saves the rest.
    int refused = 0;
    // Why this call did not write all it was asked, in words a person reads, naming the file it
    // concerns: the first failure or refusal met (`note_failure`); empty while there is none.
    std::string failure;
    pending_coordinate latitude, longitude;

    // Set while a group is collected: `save_with_swap` then hands the photo's new content over
    // instead of swapping it in; `current_call` names the call it belongs to. Not reset.
    pending_swaps* swaps = nullptr;
    std::size_t current_call = 0;

    void reset();
    bool loaded() const { return !file_buffer.empty() || xmp || sidecar_xmp; }
    // Whether the file's own TIFF and IIM blocks are written back by this call; when they are
    // not (a raw photo, a file of another format), only the sidecar keeps what is written.
    bool file_blocks_saved() const { return rewrite_file && kind != 0; }

    // Blocks made on demand. `xmp_targets` are the packets a command writes: the file's when
    // the file is rewritten, the sidecar's when the sidecar is.
    tiff_block& tiff_for_write();
    iim_block& iim_for_write();
    std::vector<_Xmp*> xmp_targets();
};

write_context& context();

// Keeps `reason` as the call's failure unless an earlier one is kept: the first is the cause,
// what follows from it would only repeat it.
void note_failure(const std::string& reason);

void load_for_writing(const std::string& path);
// What became of a save: `changed` when the photo or its sidecar was no longer the file read (a
// change of another process or program would be undone), and nothing of that file written: the
// caller reads it again and applies its commands to what it holds now.
enum class save_result { written, failed, changed };
// `turn`, when open, is the record over the files the save writes, taken before they were read
// (kiv::take_turn); the first swap uses it.
save_result save_with_swap(const std::string& path, kiv::swap_record* turn = nullptr);
// Swaps in every photo of the group, each as `save_with_swap` would, and empties it; `ok[call]`
// turns false for each call whose photo was not written, with its reason in `failures[call]`,
// except those whose photo changed after it was read: their calls go to `changed`, to be made
// again.
void swap_group(pending_swaps& group, std::vector<bool>& ok, std::vector<std::string>& failures,
                std::vector<std::size_t>& changed);
void load_sidecar_xmp(const std::string& path);
void parse_jpeg_segments();
void parse_tiff_blocks();
bool write_jpeg_blocks(std::vector<std::uint8_t>& out);
bool write_tiff_blocks(std::vector<std::uint8_t>& out);
save_result write_xmp_sidecar(const std::string& path, kiv::swap_record* turn = nullptr);

// The common core of the entry points, with the mode switches already set.
bool apply_tags(const std::string& path, const tag_list& tags);

// --- Setters used by the commands ---

enum class date_kind { capture = 1, digitising = 2, modification = 4 };

void set_description(const std::string& value);
void set_rights(const std::string& value);
void set_creator(const std::string& value);
void set_keywords(const std::string& value);
bool set_date(const std::string& value, date_kind kind);
bool set_orientation(const std::string& value);
bool set_user_comment(const std::string& value);
void set_iim_dataset(std::uint8_t number, const std::string& value);

// The XMP form of a value that otherwise lives only in the TIFF or IIM block, written into the
// sidecar's packet whenever this call writes a sidecar, so a raw photo's value is kept there.
// False, with the value named on standard output, when the value can't be XMP text and the
// file's own blocks are not written either: then it is stored nowhere.
enum class xmp_form { simple, localized, bag };
bool keep_in_sidecar(const char* ns, const char* path, xmp_form form, const std::string& value,
                     const std::string& what);
void set_rating(const std::string& value);
void set_xmp_property(const char* ns, const std::string& path, const std::string& value);
void set_xmp_localized_text(const char* ns, const std::string& path, const std::string& value);
void set_xmp_bag(const char* ns, const std::string& path, const std::string& value);
void set_gps_latitude_ref(const std::string& value);
void set_gps_latitude(const std::string& value);
void set_gps_longitude_ref(const std::string& value);
void set_gps_longitude(const std::string& value);
void set_gps_altitude(const std::string& value);

}  // namespace meta
