/*
 * Converts the input photos one after another into the destination folder and keeps account of the
 * results. execute first protects the paths of the inputs, then picks a target for each photo with
 * target_for, refuses it if something other than a regular file holds the name, and otherwise
 * converts. A written target goes to outputs and joins the protected paths; a refused one goes to
 * refused with its reason.
 */
#include "ingest/export_request.h"

#include <sys/stat.h>

#include <cstdio>

#include "framework/file_system.h"
#include "framework/path.h"
#include "framework/text.h"
#include "pix/colour.h"
#include "pix/picture.h"

namespace kiv {

namespace {

// Device and inode also match two spellings of one path, or links to one file. A path that cannot
// be read matches only its own spelling.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_protected(const std::string& path, const std::vector<std::string>& protected_paths) {
    for (const std::string& p : protected_paths)
        if (same_file(path, p)) return true;
    return false;
}

}  // namespace

std::string export_request::target_for(const std::string& source_path,
                                       const std::vector<std::string>& protected_paths) const {
    std::string stem;
    path_stem(source_path, stem);
    std::string folder = destination_folder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string target = folder + stem + extension;
    // With IMG_1.jpg and IMG_1_2.jpg protected, n reaches 3 and the target is IMG_1_3.jpg.
    for (int n = 2; is_protected(target, protected_paths); ++n)
        target = folder + stem + "_" + std::to_string(n) + extension;
    return target;
}

thread_reponse* export_request::execute() {
    thread_reponse* r = thread_request::execute();
    progress.set(0.0f);
    pix::colour_profile profile = display_profile ? open_display_profile() : nullptr;
    std::vector<std::string> protected_paths;
    // Filled before the first write, so an early output cannot replace a photo that is still to be
    // read.
    for (const open_option& in : inputs) protected_paths.push_back(url_to_path(in.url));
    const std::size_t n = inputs.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Cancelling takes effect between photos; what was written stays in outputs.
        if (is_cancelled()) break;
        std::string source = url_to_path(inputs[i].url);
        std::string target = target_for(source, protected_paths);
        std::string reason = non_regular_target(target);
        if (!reason.empty()) {
            refused.push_back(target + ": " + reason);
            std::fprintf(stderr, "can't export %s to %s\n", source.c_str(), refused.back().c_str());
        } else if (pix::convert_image_file(source, target, width, height, resolution_unit,
                                    static_cast<int>(resolution), fit, sixteen_bits,
                                    display_profile, profile, jpeg_quality)) {
            outputs.emplace_back(path_to_url(target), "", "");
            // A failed conversion protects nothing, so a later photo with the same stem may take
            // the name.
            protected_paths.push_back(target);
        } else if (reason = non_regular_target(target); !reason.empty()) {
            // Taken by one while the photo was converted: the writer refused it as well.
            refused.push_back(target + ": " + reason);
        }
        progress.set(i + 1 == n ? 100.0f
                                : 100.0f / static_cast<float>(n) * static_cast<float>(i + 1));
        after_photo(static_cast<int>(i));
    }
    if (profile) pix::close_profile(profile);
    r->value.set(1);
    return r;
}

}  // namespace kiv
