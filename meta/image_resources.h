// Photoshop image resources (Photoshop File Formats, "Image Resource Blocks"): a list of
// resources, each a four-byte signature, a 16-bit id, an even-padded Pascal name and an
// even-padded data block. The list keeps its order; changed resources keep their place and new
// ones go to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace meta {

struct resource_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class image_resources {
public:
    struct resource {
        std::string signature;            // "8BIM" and the few other Photoshop signatures
        std::uint16_t id = 0;
        std::vector<std::uint8_t> name;   // Pascal name bytes without the length byte
        std::vector<std::uint8_t> data;
    };

    // Throws resource_error on a resource that runs past the end or an unknown signature.
    void parse(const std::uint8_t* data, std::size_t length);

    // "8BIM" resources only, as the metadata ids are.
    const resource* get(std::uint16_t id) const;
    void set(std::uint16_t id, std::vector<std::uint8_t> data);
    void remove(std::uint16_t id);
    // Drops every resource with this id but the last, as when the list was joined from segments
    // of which a later one repeats an earlier one's resource.
    void keep_last(std::uint16_t id);
    bool empty() const { return list_.empty(); }

    std::vector<std::uint8_t> update() const;

private:
    std::vector<resource> list_;
};

namespace resource_ids {
inline constexpr std::uint16_t iptc = 1028;
inline constexpr std::uint16_t iptc_digest = 1061;
}  // namespace resource_ids

}  // namespace meta
