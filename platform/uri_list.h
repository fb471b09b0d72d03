// Dropped files: the "text/uri-list" data of a drop (RFC 2483) decoded to local paths.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// One URI a line (CRLF or LF), '#' lines are comments. Only "file:" URIs of this machine (no
// host, or "localhost") give a path, percent escapes decoded; other schemes and malformed
// URIs are skipped. Paths come back as the file system spells them (UTF-8 on this system).
std::vector<std::string> decode_uri_list(const std::string& data);

}  // namespace kiv
