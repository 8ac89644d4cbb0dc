// Feeds arbitrary input reports (up to 64 bytes each, any report id, among
// them the answer, event, version and MOC reports 3, 5, 6 and 7) through the
// Tolva event decoder of a simulated Tolva base: the real device object,
// attributes, usage objects and Tolva host command over the HID layer, with
// the family's listener subscribed. Each report sits in a buffer of exactly
// its length, so a read past the received bytes is caught.
//
// Input: reports one after another, each as a length byte (taken modulo 65)
// and that many bytes.
#include "SimulatedDeviceTarget.h"
#include "simdevices/TolvaSim.h"

#include <cstdlib>

namespace {

fuzzsupport::SimulatedDeviceTarget* target()
{
    static fuzzsupport::SimulatedDeviceTarget* t = [] {
        auto* made = new fuzzsupport::SimulatedDeviceTarget(sim::TolvaBase::descriptor(),
                                                            {.productId = 0x0411, .maxInputReportSize = 64},
                                                            {L"TolvaCommand", L"TolvaEvent", L"TolvaDeviceListener"});
        std::atexit([] { target()->stop(); });
        return made;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    target()->feed(data, size);
    return 0;
}
