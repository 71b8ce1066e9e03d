// libcurl's process-wide set-up around the whole test program.
#include <gtest/gtest.h>

#include "net/XLibCurl.h"

namespace {

class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { XNet::CXLibCurl::GlobalInit(); }
    void TearDown() override { XNet::CXLibCurl::GlobalCleanup(); }
};

const auto* const kCurlEnv = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace
