// The metadata reader: turns the metadata of one photo file into tags.
//
// Four entry points differ in which blocks they read, because their callers need different
// things at different costs (everything for the panel and the index, rating and label for
// thumbnails, the capture date for geotagging, the position for the GPS command). Every call
// keeps its state to itself, so calls run on any number of threads at once; the only shared data
// is the raw-extension list, read as a whole copy.
//
// Diagnostics are lines on standard output: "## " for a file-level problem, "** " for a broken
// structure inside a block; what the libraries (libjpeg, libtiff, the XMP toolkit) say about a
// damaged file goes to standard error, once for that file. A caller learns nothing but the tags:
// an empty list means no metadata was found.
#pragma once

#include "meta/tag.h"
#include "meta/tiff_walk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace meta {

// What one read call wants, made by the entry point and passed down.
struct scan_options {
    std::uint8_t sidecar = 0;  // read the photo's ".xmp" sidecar first
    std::uint8_t exif = 0;     // TIFF directories of an Exif block and the Exif sub-directory
    std::uint8_t xmp = 0;      // the embedded XMP packet (also in Photoshop resources, tag 700)
    std::uint8_t gps = 0;      // the GPS sub-directory
    std::uint8_t iptc = 0;     // IPTC IIM datasets

    // Byte order of the TIFF block being walked; saved and restored around each block so a
    // nested block leaves the outer order intact.
    std::uint8_t big_endian = 0;
    std::uint16_t (*read16)(const std::uint8_t*) = load_u16_le;
    std::uint32_t (*read32)(const std::uint8_t*) = load_u32_le;
    std::uint64_t (*read64)(const std::uint8_t*) = load_u64_le;

    // The file read, named in what is told about it.
    std::string source;

    // Guards against looping and over-deep files, for this call only.
    std::unordered_set<const std::uint8_t*> walked_directories;
    int depth = 0;
};

// Must run once before the first read (the toolkit keeps process-wide tables); terminate once at
// exit. Nested init/terminate pairs are counted.
bool init();
void terminate();

// The entry points. Each appends to the list and never clears it.
void read_tags(const std::string& path, tag_list& list);           // everything
void read_xmp_tags(const std::string& path, tag_list& list);       // XMP only, fast road
void read_exif_tags(const std::string& path, tag_list& list);      // Exif and GPS
void read_location_tags(const std::string& path, tag_list& list);  // GPS (sidecar for raw)

// Extensions (with dots, ";"-separated) whose XMP lives in the sidecar. Replaced as a whole.
std::string reader_raw_extensions();
void set_reader_raw_extensions(const std::string& list);
inline constexpr char default_reader_raw_extensions[] =
    ".CRW;.CR2;.NEF;.RAF;.3FR;.RAW;.MEF;.ORF;.PEF;.ARW;.MOV;.PNG";

// The XMP road by format: sidecar, libtiff's tag 700, libjpeg's APP1 markers, else the scanner.
void read_tags_by_format(scan_options& options, const std::string& path, tag_list& list);

// True when the sidecar exists and was read.
bool read_xmp_sidecar(const std::string& path, tag_list& list);

// The XMP packet of a JPEG's APP1 markers through libjpeg; false when the file can't be opened
// or decoded. An empty packet means none was found.
bool read_jpeg_xmp(const std::string& path, std::vector<char>& packet);

// Among saved APP1 marker payloads, the packet of the last one that carries the XMP signature
// and is longer than 49 bytes.
bool find_jpeg_xmp_packet(const std::uint8_t* data, std::size_t length, const char*& packet,
                          std::size_t& packet_length);

// One tag per node of the packet, in the toolkit's order. A packet the toolkit rejects adds no
// tags, and the toolkit's error is told once for `source`, the file the packet comes from. False
// on that failure.
bool parse_xmp_packet(const char* packet, std::size_t length, tag_list& list, const std::string& source);

// The sidecar path of a photo: its extension replaced by "xmp".
std::string sidecar_path(const std::string& path);

// The XMP signature that opens an XMP APP1 segment, without its NUL.
inline constexpr char xmp_jpeg_signature[] = "http://ns.adobe.com/xap/1.0/";

}  // namespace meta
