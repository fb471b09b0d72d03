// What the preferences keep of an ingest dialog, apart from the dialog so the preferences file
// can hold it without the interface.
#pragma once

#include <string>

namespace kiv {

// Groups "ingest_view" and "download_card_view" of the preferences.
struct ingest_options {
    bool create_subfolder = true;
    bool make_second_copy = false;
    bool add_iptc = false;
    bool index_for_search = true;
    bool backup_index_for_search = false;
    std::string folder;
    std::string backup_folder;
    bool operator==(const ingest_options&) const = default;
};

}  // namespace kiv
