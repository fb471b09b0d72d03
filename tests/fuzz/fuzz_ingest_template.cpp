// Name templates on arbitrary text and values: no crash, and no value taken from a photo or the
// user ever brings a '/', a control character or a lone "."/".." into a name; a destination
// that passes the root check has no climbing part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ingest/rename_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\x01');
    const std::string text = input.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    const std::string clean = kiv::clean_token_value(value);
    for (unsigned char c : clean)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) std::abort();
    if (clean == "." || clean == "..") std::abort();

    kiv::rename_template t;
    t.text = text;
    t.separator = "_";
    t.set_token("<custom_name>", value);
    t.set_token("<model>", value);
    t.set_token("<sub_folder>", "/");
    const std::string name = t.expand();
    const std::string path = "/root/dst/" + name;
    if (kiv::path_stays_under("/root/dst", path)) {
        if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos)
            std::abort();
    }
    return 0;
}
