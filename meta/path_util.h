// The few path helpers the reader needs. Linux paths: the extension is the text from the last
// '.' of the last component.
#pragma once

#include <string>

namespace meta::detail {

// ".JPG" of "/a/b.jpg" upper-cased; empty when the name has no '.'.
std::string upper_extension(const std::string& path);

// True when the path's upper-cased extension is not empty and occurs anywhere in the
// upper-cased ';'-separated list.
bool path_matches_extensions(const std::string& path, const std::string& list);

// The path with the text after its extension's '.' replaced; a path without one gets the new
// extension appended as passed.
std::string replace_extension(const std::string& path, const std::string& extension);

}  // namespace meta::detail
