// IPTC IIM datasets (IPTC-NAA Information Interchange Model 4.2, section 1.5): tag marker 1C,
// record, dataset number and a length, standard (15 bits) or extended (a count of length
// bytes, then the length). Repeatable datasets keep every entry; the output is ordered by record
// and dataset number, entries of one dataset in their own order, as the model asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace meta {

struct iim_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class iim_block {
public:
    struct dataset {
        std::uint8_t record = 0;
        std::uint8_t number = 0;
        std::vector<std::uint8_t> data;
    };

    // Throws iim_error on a dataset that runs past the end. Any byte other than the tag marker
    // ends the list: writers pad the block with zeros.
    void parse(const std::uint8_t* data, std::size_t length);

    // Record 2. Index -1: a repeatable dataset gains one more entry, any other one is replaced;
    // index n replaces the n-th entry, or appends when there are fewer.
    void set(std::uint8_t number, const std::string& text, int index = -1);
    // Every entry of a record-2 dataset.
    void remove(std::uint8_t number);
    std::vector<std::string> values(std::uint8_t number) const;

    // The datasets in order. Texts this editor sets are UTF-8, so once it has set any it also
    // declares UTF-8 (1:90, ESC % G) where no character set or Latin-1 was declared, turning
    // the old Latin-1 texts into UTF-8, and adds the record version (2:0) when it is missing.
    std::vector<std::uint8_t> update() const;

    static bool repeatable(std::uint8_t number);

private:
    std::vector<dataset> list_;
    bool changed_ = false;
};

}  // namespace meta
