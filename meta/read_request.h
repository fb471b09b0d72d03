// Reading every tag of one photo on a worker thread for the metadata panel.
//
// The initiator fills `photo`, connects to `completed_event` and starts the request; on the
// interface thread it then moves `result_tags` out. A request whose initiator lost interest is
// disconnected and finishes unheard; its list goes with it.
//
// Raw files that hold no readable metadata get the raw decoder's identification values. The raw
// decoder belongs to the imaging core, which sits beside the metadata engine, so it is reached
// through hooks that the program installs at start-up; without them raw files simply yield what
// the reader found.
#pragma once

#include <memory>
#include <string>

#include "framework/open_option.h"
#include "framework/thread_request.h"
#include "meta/tag.h"

namespace meta {

struct raw_metadata_hooks {
    bool (*is_raw_file)(const std::string& path) = nullptr;
    // Appends the identification values (size, date, make, model, f-number, exposure time,
    // ISO speed, focal length); nothing when the file is not identified.
    void (*read_raw_metadata)(const std::string& path, tag_list& tags) = nullptr;
};

// Any thread; requests read a consistent copy.
void set_raw_metadata_hooks(const raw_metadata_hooks& hooks);
raw_metadata_hooks current_raw_metadata_hooks();

}  // namespace meta

namespace kiv {

class read_metadata_request : public thread_request {
public:
    read_metadata_request() = default;
    ~read_metadata_request() override = default;

    // Worker thread: reads the photo into a new `result_tags`; the response's value becomes 1.
    thread_reponse* execute() override;

    open_option photo;  // only the address is used
    std::unique_ptr<meta::tag_list> result_tags;
};

}  // namespace kiv
