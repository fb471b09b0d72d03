// The cloud-storage client's settings texts on arbitrary bytes: the info.json reader and the
// Base64 decoder end on every input, whatever its nesting, and a decoded text is never longer
// than three bytes for every four characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "catalog/dropbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string folder = kiv::dropbox_folder_from_info(text);
    if (folder.size() > text.size()) std::abort();
    std::string bytes;
    if (kiv::decode_base64(text, bytes) && bytes.size() > text.size() / 4 * 3) std::abort();
    return 0;
}
