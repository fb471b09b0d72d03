// Shared helpers of the application-data tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/framework/test_peers.h"

namespace app_test {

// Captures what a call prints on standard output.
template <typename F>
std::string stdout_of(F&& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

}  // namespace app_test
