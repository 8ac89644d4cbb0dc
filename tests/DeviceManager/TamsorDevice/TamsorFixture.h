// A simulated Tamsor headset opened and attached, with a host command of the
// family and the Tamsor events handler installed on its device.
#pragma once

#include "DeviceManager/FamilyFixture.h"
#include "DeviceManager/TamsorDevice/TamsorCommand.h"
#include "DeviceManager/TamsorDevice/TamsorEvent.h"
#include "simdevices/TamsorSim.h"
#include "support/Wait.h"

#include <mutex>
#include <string>

namespace tamsortest {

using namespace familytest;
using simdevices::TamsorSim;
namespace ts = Korvane::TimeSeam;

class TamsorLayer : public FamilyLayer {
protected:
    void TearDown() override
    {
        close();
        FamilyLayer::TearDown();
    }

    template <class C = TamsorCommand>
    C* openHeadset(uint16_t productId = 0x0415, const simdevices::TamsorOptions& options = {})
    {
        open(TamsorSim::descriptor(options), TamsorSim::properties(productId));
        headset.start(sim, options);
        C* made = installCommand(new C(device));
        events = installEvents(new TamsorEvent(device));
        recorder.subscribe(*events);
        EXPECT_TRUE(device->attach());
        return made;
    }
    // Seam time a call took.
    template <class F>
    ts::Duration timed(F call)
    {
        const ts::TimePoint start = ts::now();
        call();
        return ts::now() - start;
    }

    // Whether an event line starting with `prefix` was recorded (none is taken).
    bool heard(const std::string& prefix)
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        for (const std::string& line : recorder.lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    bool awaitHeard(const std::string& prefix)
    {
        return testsupport::waitUntil([&] { return heard(prefix); });
    }
    HeadsetStateEventArgs lastHeadsetState()
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        return recorder.headset;
    }

    TamsorSim headset;
    TamsorEvent* events = nullptr;
};

} // namespace tamsortest
