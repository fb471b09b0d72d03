// Turning a folder into new stacks in the background.
//
// The worker lists the folder and fills stacks that the catalog allocated but that are in no list
// and connected to nothing, so no other thread can see them; the catalog's identity counter is
// atomic, so two requests at once never give two stacks one identity. The initiator, on the
// interface thread, adds `created_stacks` to the catalog in its completed handler. The request
// never deletes a stack the catalog holds; any other stack it made (cancelled before delivery,
// or delivered to nobody) it frees, on the interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "framework/thread_request.h"

namespace kiv {

class catalog;
class stack_desc;
class volume_browser;

class add_stack_request : public thread_request {
public:
    add_stack_request();
    ~add_stack_request() override;

    // Worker thread. The response's value is 1 in every case, also when nothing was made (no
    // catalog, a missing folder, no mode).
    thread_reponse* execute() override;

    kiv::catalog* catalog = nullptr;
    std::vector<stack_desc*> created_stacks;
    // Modes, tested in this order: one stack of the folder's own files; one stack of the folder
    // and every sub-folder; one stack per sub-folder, at any depth, that holds photos itself.
    std::uint8_t one_folder = 0;
    std::uint8_t recursive = 0;
    std::uint8_t stack_per_subfolder = 0;
    std::string folder;
    // The listing browser; the process's file-system browser when null.
    volume_browser* browser = nullptr;

private:
    std::thread::id worker_;  // the thread that ran `execute`
};

// The name a stack of this folder gets: its last component in display form (bytes that are not
// UTF-8 become U+FFFD, as the file chooser shows them); the folder itself keeps its bytes.
std::string folder_display_name(const std::string& folder);

}  // namespace kiv
