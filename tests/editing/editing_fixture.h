// What the editing tests share: a headless window, the generated skin, photos written with
// exiftool, and a way to read back which sections of a panel are shown and in what order.
#pragma once

#include "catalog/stack.h"
#include "tests/catalog/stack_fixture.h"
#include "tests/ui/ui_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace editing_test {

using namespace ui_test;

class editing_test_base : public ui_test_base {
protected:
    void SetUp() override {
        ui_test_base::SetUp();
        open_viewport(v, 1024, 900);
    }
    void TearDown() override {
        v.close();
        ui_test_base::TearDown();
    }
    kiv::viewport v;
    const std::string skin = TAMOR_SKIN_DIR;
};

// A photo entry for a file, as a stack holds it.
inline std::unique_ptr<kiv::stack_item_desc> entry_for(const std::string& path) {
    return kiv::make_stack_item(stack_test::file_option(path));
}

}  // namespace editing_test
