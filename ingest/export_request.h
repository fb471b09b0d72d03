// The export: resized JPEG or TIFF copies of photos written into one folder, on a worker.
//
// A name already taken by one of the run's own photos or by an earlier output of the run gets a
// numbered suffix ("IMG_1_2.jpg"), so an export never overwrites a photo it reads nor one of its
// own outputs; any other existing file of that name is replaced, as a repeated export expects.
// A name taken by something that is not a file (a named pipe, a device, a folder) is refused at
// once, before the photo is read: the pipe would hold the worker until a reader came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/open_option.h"
#include "framework/thread_request.h"

namespace kiv {

class export_request : public thread_request {
public:
    std::vector<open_option> inputs;
    std::vector<open_option> outputs;
    // "TARGET: reason" for each photo refused for its target, in input order, for the end box.
    std::vector<std::string> refused;
    std::string destination_folder;
    std::string extension = ".jpg";  // ".jpg" or ".tif"
    bool fit = true;
    bool portrait = false;  // carried for the dialog
    int width = 0, height = 0;
    int resolution_unit = 1;  // 1 per inch, 2 per centimetre
    float resolution = 72.0f;
    bool display_profile = true;
    bool sixteen_bits = false;
    int jpeg_quality = 80;  // 1 to 100

    thread_reponse* execute() override;
    // Runs after each photo on the worker (tests cancel from here).
    virtual void after_photo(int) {}

    // The target of one source given the files this run must not overwrite.
    std::string target_for(const std::string& source_path,
                           const std::vector<std::string>& protected_paths) const;
};

}  // namespace kiv
