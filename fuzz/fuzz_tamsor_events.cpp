// Feeds arbitrary input reports (up to 64 bytes each, any report id, among
// them the presence, MOC and pipe answer reports 15, 7 and 16: comma texts
// with or without a terminator, short reports, the byte answers 0x11, 0x16,
// 0x50 and 0x52) through the Tamsor event decoder of a simulated Tamsor
// headset: the real device object, attributes, usage objects and Tamsor host
// command over the HID layer. Each report sits in a buffer of exactly its
// length, so a read past the received bytes is caught. The same bytes also go
// through the text answer decoder on its own.
//
// Input: reports one after another, each as a length byte (taken modulo 65)
// and that many bytes.
#include "DeviceManager/TamsorDevice/OLMPAnswer.h"
#include "SimulatedDeviceTarget.h"
#include "simdevices/TamsorSim.h"

#include <boost/lexical_cast.hpp>

#include <cstdlib>

namespace {

fuzzsupport::SimulatedDeviceTarget* target()
{
    static fuzzsupport::SimulatedDeviceTarget* t = [] {
        auto* made = new fuzzsupport::SimulatedDeviceTarget(simdevices::TamsorSim::descriptor(),
                                                            simdevices::TamsorSim::properties(),
                                                            {L"TamsorCommand", L"TamsorEvent"});
        std::atexit([] { target()->stop(); });
        return made;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    target()->feed(data, size, [](const uint8_t* report, int32_t length) {
        try {
            decodeOLMPAnswer(olmpText(report, length));
        } catch (const boost::bad_lexical_cast&) {
            // A digit position that holds no number: the decoder's one failure.
        }
    });
    return 0;
}
