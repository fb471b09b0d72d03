// The reader's own scanner: JPEG markers, TIFF directories with their Exif, GPS and
// Interoperability sub-directories, Photoshop image resources, IPTC IIM datasets and the XMP
// packets met on the way. It reads a whole file into one buffer and walks it in place; every
// directory entry and every dataset becomes one tag.
//
// Every offset, count and length is checked against the block it points into. A broken part
// prints one diagnostic and ends or skips that part; the rest of the file still reads. A
// directory is walked at most once per call, and nesting is capped.
#pragma once

#include "meta/reader.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace meta {

enum class file_format { other, jpeg, tiff, psd };

// How deep blocks and sub-directories may nest, and how many directories one call walks.
inline constexpr int max_walk_depth = 12;
inline constexpr std::size_t max_directories = 512;

void scan_file(scan_options& options, const std::string& path, tag_list& list);
// The scanner on a file already in memory (steps after reading: sniff and walk).
void scan_buffer(scan_options& options, const std::uint8_t* data, std::size_t size,
                 tag_list& list);

file_format sniff_format(const std::uint8_t* head, std::size_t head_length,
                         std::uint64_t file_size);

void walk_jpeg_markers(scan_options& options, const std::uint8_t* file, std::size_t size,
                       tag_list& list);
void parse_tiff_block(scan_options& options, const std::uint8_t* block, std::size_t length,
                      std::size_t file_offset, const std::string& label, tag_list& list);
void walk_ifd_chain(scan_options& options, std::uint32_t first_ifd, const std::uint8_t* block,
                    std::size_t length, std::size_t file_offset, const std::string& label,
                    tag_list& list);
// One directory with its sub-directories and payloads. False when the chain must end there.
bool parse_tiff_ifds(scan_options& options, const std::uint8_t* block, std::uint32_t ifd_offset,
                     std::size_t length, std::size_t file_offset, const std::string& label,
                     tag_list& list, std::uint32_t& next_ifd);
void parse_photoshop_resources(scan_options& options, const std::uint8_t* resources,
                               std::size_t length, std::size_t file_offset, tag_list& list);
void parse_psd(scan_options& options, const std::uint8_t* file, std::size_t size,
               tag_list& list);
void parse_iptc_block(const std::uint8_t* block, std::size_t length, tag_list& list);

// The group of a walk's tags from its label.
std::string group_for_label(const std::string& label);

// Names by number; the empty text when the table has none.
const char* tiff_tag_name(unsigned tag);
const char* gps_tag_name(unsigned tag);
const char* iptc_dataset_name(unsigned dataset);

// Numbers as decimal text, one per value kind; the float in the stream's default form (up to six
// significant digits, no trailing zeros).
std::string number_text(std::int32_t v);
std::string number_text(std::uint16_t v);
std::string number_text(std::uint32_t v);
std::string number_text(float v);
std::string number_text(std::int16_t v);
std::string number_text(std::uint8_t v);
std::string number_text(std::int8_t v);

}  // namespace meta
