// The media platform on FFmpeg: Photoshop documents as stills and QuickTime movies by their
// first video frame.
//
// Only local files are opened (FFmpeg's protocol whitelist is "file", and the path is always
// given as a "file:" URL, so no name is ever read as another protocol), and only with the one
// demuxer the extension stands for (the QuickTime/MP4 family, or the Photoshop image pipe), so a
// file never reaches a demuxer it was not claimed for. References to outside media inside a
// movie are not followed. Every call keeps its state to itself, so decodes run in parallel.
#pragma once

#include <string>

#include "pix/picture.h"

namespace kiv {

// True while the platform is enabled and FFmpeg has the demuxers and decoders the codec needs;
// while false the codec claims no file and lists no extension. The first call after enabling
// loads FFmpeg.
bool video_available();

// At start: the platform may be used, but FFmpeg is loaded only when a file first needs it.
void enable_media_platform();
// Enables the platform and loads FFmpeg now; returns `video_available()`.
bool init_media_platform();
// Whether FFmpeg has been loaded in this process (asking does not load it).
bool media_platform_loaded();
void shutdown_media_platform();

}  // namespace kiv

namespace pix {

bool read_still_via_media(const std::string& path, read_image_options& options);
bool read_still_info_via_media(const std::string& path, image_info& info);
bool read_movie_poster(const std::string& path, read_image_options& options);
bool read_movie_info(const std::string& path, image_info& info);

}  // namespace pix
