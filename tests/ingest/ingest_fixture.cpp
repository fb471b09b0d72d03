#include <gtest/gtest.h>

#include "meta/reader.h"

namespace {
// The XMP toolkit is initialised once for the whole test program, as the application does.
struct toolkit_environment : ::testing::Environment {
    void SetUp() override { ASSERT_TRUE(meta::init()); }
    void TearDown() override { meta::terminate(); }
};
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new toolkit_environment);
}  // namespace
