// The runtime started through its entry points over a fresh home and a
// resource folder whose default configuration is `Config`; shut down after
// each test.
#pragma once

#include "OskellRuntimeSDK/OskellRuntimeSDK.h"

#include "Foundation/PathUtils.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace runtimetest {

template <const char* Config>
class RuntimeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(resources.path() + "/Oskell.config") << Config;
        Korvane::PathUtils::setResourceDirectory(resources.path());
    }
    void TearDown() override
    {
        ShutDownOskellRuntime();
        Korvane::PathUtils::setResourceDirectory("");
    }

    testsupport::TempHome home;
    testsupport::TempDir resources;
};

} // namespace runtimetest
