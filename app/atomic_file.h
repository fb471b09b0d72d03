// Writing the application's own files whole (preferences, the update description's copy).
#pragma once

#include <string>

namespace kivapp {

// Makes the missing folders on the way, then replaces the file through the framework's atomic
// replacement (framework/replace_file.h): the name holds the old file or the new one, whole,
// whatever happens. False with `error` set when the new content is not in place; true with a
// note in `error` when it is but something after the rename failed (the folder flush).
bool replace_file(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace kivapp
