// FTP listings come from the server: both parsers must take any reply, and no name they return
// may be anything but one path component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ingest/ftp_volume_browser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string reply(reinterpret_cast<const char*>(data), size);
    for (const auto& entries : {kiv::parse_mlsd_listing(reply), kiv::parse_list_listing(reply)}) {
        for (const kiv::ftp_listing_entry& e : entries) {
            if (e.name.empty() || e.name == "." || e.name == ".." ||
                e.name.find_first_of(std::string("/\r\n\0", 4)) != std::string::npos)
                std::abort();
        }
    }
    return 0;
}
