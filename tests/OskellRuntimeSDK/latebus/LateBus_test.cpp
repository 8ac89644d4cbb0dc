// A program of its own: it starts with no simulated bus, so a runtime
// started first runs on hidraw, as a host's would that sets the bus up too late.
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"

#include "Foundation/PathUtils.h"
#include "Platform/Hid.h"
#include "Platform/SimHidBus.h"
#include "Platform/SimReadyHeadset.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace {

using Korvane::Platform::hidBackendName;
namespace ready = sim::readyHeadset;

TEST(LateBus, ABusSetUpAfterTheStartIsRefusedUntilTheRuntimeStartsAgain)
{
    testsupport::TempHome home;
    testsupport::TempDir resources;
    Korvane::PathUtils::setResourceDirectory(resources.path());
    testsupport::LogCapture log;

    EXPECT_EQ("hidraw", hidBackendName());
    ASSERT_EQ(0, InitOskellRuntime());
    EXPECT_EQ("hidraw", hidBackendName());

    // The bus comes too late: the runtime watches hidraw.
    Korvane::Platform::SimHidBus::instance();
    EXPECT_TRUE(log.contains("SimHidBus: set up after the runtime's HID manager started on hidraw"));
    EXPECT_EQ("hidraw", hidBackendName());
    const Korvane::Platform::SimDevice refused = ready::plug({.productId = 0x0042});
    EXPECT_FALSE(refused.valid());
    EXPECT_FALSE(refused.sendInput({ready::kButtonReport, ready::kTalkBit}));
    EXPECT_TRUE(log.contains("SimHidBus::plug: refused: the runtime's HID manager runs on hidraw"));
    EXPECT_TRUE(Korvane::Platform::SimHidBus::instance().devices().empty());
    ShutDownOskellRuntime();

    // Started again with the bus in place, the runtime runs on it and opens the headset.
    EXPECT_EQ("simulated", hidBackendName());
    ASSERT_EQ(0, InitOskellRuntime());
    EXPECT_EQ("simulated", hidBackendName());
    const Korvane::Platform::SimDevice headset = ready::plug({.productId = 0x0042});
    ASSERT_TRUE(headset.valid());
    EXPECT_TRUE(testsupport::waitUntil([&] { return headset.openCount() > 0; }));
    ShutDownOskellRuntime();
    Korvane::Platform::SimHidBus::instance().reset();
    Korvane::PathUtils::setResourceDirectory("");
}

} // namespace
