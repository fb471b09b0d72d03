/*
 * Saves a file whole: it checks the path, makes the folder, then hands the bytes to the framework,
 * so a failure in the first two steps leaves an existing file untouched.
 */
#include "app/atomic_file.h"

#include <cerrno>
#include <cstring>

#include "framework/path.h"
#include "framework/replace_file.h"

namespace kivapp {

bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
    error.clear();
    std::string folder, name;
    if (!kiv::split_path(path, folder, name) || name.empty()) {
        error = "not a file path: " + path;
        return false;
    }
    // An empty folder part means there is nothing to create.
    if (!folder.empty() && !kiv::create_folder_path(folder)) {
        error = "can't create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return kiv::replace_file_atomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace kivapp
