// exiftool as an independent reader of what the writer wrote. Each call starts exiftool once
// for many files, since starting it is slow.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace meta_test {

bool exiftool_available();

// "Group1:Tag" -> value as exiftool -j -G1 -n prints it: strings unquoted, numbers as printed,
// lists as "[a|b]". One map per file, in the order given.
using exif_values = std::map<std::string, std::string>;
std::vector<exif_values> exiftool_read(const std::vector<std::string>& files);

// The warnings of exiftool -validate for each file, in the order given.
std::vector<std::vector<std::string>> exiftool_warnings(const std::vector<std::string>& files);

}  // namespace meta_test
