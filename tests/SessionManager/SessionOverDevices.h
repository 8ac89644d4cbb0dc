// A session manager started over the device set fixture's two headsets,
// attached before it (and its call manager) starts.
#pragma once

#include "SessionManager/SessionManager.h"

#include "CallManager/DeviceSetFixture.h"
#include "support/Wait.h"

namespace sessiontest {

class SessionOverDevices : public calltest::DeviceSetFixture {
protected:
    void SetUp() override
    {
        DeviceSetFixture::SetUp();
        sm = Korvane::SessionManager::create(manager, nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return sm->callManager()->deviceSetCopy().size() == 2; }));
    }
    void TearDown() override
    {
        sm.reset();
        DeviceSetFixture::TearDown();
    }

    Korvane::SessionManager::Owner sm;
};

} // namespace sessiontest
