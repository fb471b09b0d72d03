// The decoder installs itself in the picture library once, before the first test, for every test
// file of the binary: several read raw files through the picture library's entry points.
#include "raw/raw.h"

#include <gtest/gtest.h>

namespace {

struct install_environment : ::testing::Environment {
    void SetUp() override { raw::install(); }
};
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new install_environment);

}  // namespace
