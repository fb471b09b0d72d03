// A decoder object opened on bytes, for tests that call its members directly.
#pragma once

#include "raw/decoder.h"
#include "raw_fixture.h"

#include <memory>

namespace raw_test {

struct opened_decoder {
    explicit opened_decoder(const bytes& data, std::uint16_t order = 0x4949) {
        path = dir.write("input.bin", data);
        d = std::make_unique<raw::raw_decoder>();
        d->reset();
        d->input_path = path;
        d->input_file = std::fopen(path.c_str(), "rb");
        d->file_size = std::int64_t(data.size());
        d->order = order;
    }
    ~opened_decoder() { d->close_input(); }
    raw::raw_decoder* operator->() { return d.get(); }

    temp_dir dir;
    std::string path;
    std::unique_ptr<raw::raw_decoder> d;
};

}  // namespace raw_test
