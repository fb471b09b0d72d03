// The media platform on FFmpeg: Photoshop documents as stills and QuickTime movies by their
// first video frame.
//
// Only local files are opened (FFmpeg's protocol whitelist is "file", and the path is always
// given as a "file:" URL, so no name is ever read as another protocol), and only with the one
// demuxer the extension stands for (the QuickTime/MP4 family, or the Photoshop image pipe), so a
// file never reaches a demuxer it was not claimed for. References to outside media inside a
// movie are not followed. Every call keeps its state to itself, so decodes run in parallel.
#pragma once

#include <atomic>
#include <string>

#include "pix/picture.h"

namespace kiv {

// True once `init_media_platform` found the demuxers and decoders the codec needs; while false
// the codec claims no file and lists no extension.
extern std::atomic<bool> video_available;

// At start: sets `video_available`, quietens FFmpeg's own logging, and returns the flag.
bool init_media_platform();
void shutdown_media_platform();

}  // namespace kiv

namespace pix {

bool read_still_via_media(const std::string& path, read_image_options& options);
bool read_still_info_via_media(const std::string& path, image_info& info);
bool read_movie_poster(const std::string& path, read_image_options& options);
bool read_movie_info(const std::string& path, image_info& info);

}  // namespace pix
