// The metadata writer: puts ratings, labels, IPTC Core texts, dates, the orientation and GPS
// positions back into a photo (JPEG or TIFF, through a safe swap) or into its ".xmp" sidecar.
//
// A call hands over a path and a tag list; each tag is one command, interpreted by its group
// ("exif", "gps", "iptc", "xmp", "all", "usercomment") and name, and may write up to three twins
// of a field: the TIFF/Exif tag, the IIM dataset and the XMP property. One call loads the file's
// blocks once into the process-wide write context, applies every command in memory and writes
// the file once.
//
// Design note. The write context is one process-wide object; the three entry points hold one
// process-wide lock from choosing the mode to the end of the save, because the ingest worker
// writes while the interface thread writes ratings and fields. States of the context:
//   empty --load_for_writing--> loaded (buffer and/or XMP objects) --apply--> changed
//   changed --save_with_swap--> written (file and/or sidecar), failed (photo untouched) or
//           changed under it (another process or program wrote the photo or the sidecar after
//           it was read: that file untouched, and the call reads it again)
// A parse failure resets the context to empty, and an empty context writes nothing. The new
// file is built whole in memory before anything on disk changes, then put over the photo's name
// by one rename (framework/replace_file.h), so the name never stands empty. The photo and the
// sidecar are each read through one descriptor, whose status is kept, and each swap puts its file
// over the name only while that still is the file read (or still is missing); a second writer of
// one of them waits its turn behind the first's swap. A JPEG's Exif, XMP and Photoshop segments
// are taken from wherever they stand before the first scan and written back once each; every
// other segment keeps its place in the order. The file's XMP packet and the sidecar's are
// separate objects, and a command writes each one the mode saves, so a raw photo rewritten
// together with its sidecar loses the properties of neither. A value that
// otherwise lives only in the TIFF or IIM block (an IIM-only field, the orientation, the user
// comment) also goes into the sidecar as its XMP twin, so a raw photo, whose own blocks are not
// rewritten, keeps it.
//
// Diagnostics go to standard output: "  ** " for a failure or a refused value, "  -- " for a
// note. Callers learn whether the write succeeded from the result, and why not from the reason
// each entry point gives on request: the first failure or refusal of the call, in words a person
// reads, naming the file it concerns, to be told in the window. The context and the setters are
// in meta/write_context.h.
#pragma once

#include "meta/tag.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace meta {

// The entry points. True when every command was applied and the blocks were written back (into
// the file, the sidecar or both, as the mode asks); false when nothing could be loaded, a group
// was refused (then nothing is written), a value was refused or could be stored nowhere (the
// other commands are still written) or the write failed (the photo is untouched).
// `reason`, when given, receives why the call returned false (empty when it returned true).
bool write_xmp_tags(const std::string& path, const tag_list& tags,  // ratings and labels
                    std::string* reason = nullptr);
bool write_tags_all_blocks(const std::string& path, const tag_list& tags,  // rotation
                           std::string* reason = nullptr);
bool write_tags(const std::string& path, const tag_list& tags,  // fields, ingest, GPS
                std::string* reason = nullptr);
// The same tags into many files, one result per path as `write_tags` gives it, with the same
// guarantee for each photo; the rewritten photos are flushed to the disk and swapped in by groups
// (kiv::replace_files_atomically), so the waits for the disk are shared rather than two per file.
// `reasons`, when given, receives one reason per path (empty for the photos written).
std::vector<bool> write_tags_to_files(const std::vector<std::string>& paths, const tag_list& tags,
                                      std::vector<std::string>* reasons = nullptr);
// Each photo with its own commands (`tags[i]` for `paths[i]`, as many lists as paths); with
// `all_blocks`, as `write_tags_all_blocks` writes them.
std::vector<bool> write_tags_to_files(const std::vector<std::string>& paths, const std::vector<tag_list>& tags,
                                      bool all_blocks = false, std::vector<std::string>* reasons = nullptr);

// Extensions (with dots, ";"-separated, upper case) whose metadata lives in the sidecar.
std::string writer_raw_extensions();
void set_writer_raw_extensions(const std::string& list);
inline constexpr char default_writer_raw_extensions[] =
    ".CRW;.CR2;.NEF;.RAF;.3FR;.RAW;.MEF;.ORF;.PEF;.ARW;.MOV;.PNG";

// --- Value routines ---

std::string take_first_word(const std::string& text);
std::string take_quoted_value(const std::string& text);
unsigned long parse_unsigned(const std::string& text);
std::vector<std::string> split_list(const std::string& text);

// Degrees and minutes whole, seconds to the hundredth: three unsigned rationals.
struct dms_rationals {
    std::array<std::uint32_t, 6> parts{0, 1, 0, 1, 0, 100};
};
dms_rationals dms_to_rationals(const std::string& text);

// UTF-8 to UTF-16 code units; false on bytes that are not UTF-8.
bool utf8_to_utf16(const std::string& text, std::u16string& out);

}  // namespace meta
