// A decoder object opened on bytes, for tests that call its members directly.
#pragma once

#include "raw/decoder.h"
#include "raw_fixture.h"

#include <memory>

namespace raw_test {

struct opened_decoder {
    // The bytes are read from memory: the decoder only seeks, tells and reads.
    explicit opened_decoder(const bytes& data, std::uint16_t order = 0x4949) : content(data) {
        if (content.empty()) content.push_back(0);
        d = std::make_unique<raw::raw_decoder>();
        d->reset();
        d->input_path = "memory";
        d->input_file = ::fmemopen(content.data(), data.size() ? data.size() : 1, "rb");
        d->file_size = std::int64_t(data.size());
        d->order = order;
    }
    ~opened_decoder() { d->close_input(); }
    raw::raw_decoder* operator->() { return d.get(); }

    bytes content;
    std::unique_ptr<raw::raw_decoder> d;
};

}  // namespace raw_test
