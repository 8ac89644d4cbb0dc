// Setting names and symbol texts from the host: a text outside a table may
// only raise std::out_of_range.
#include "Settings/DeviceSettingsDefs.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {
// Turns the text into a value of E and back; the E() argument carries the type. An unknown text
// ends in out_of_range, which is swallowed, while another exception leaves the function and stops
// the fuzzer.
template <class E>
void convert(const char* text)
{
    try {
        E value = symb_string_to_enum(text, E());
        if (!to_symb_string(value))
            __builtin_trap();
    } catch (const std::out_of_range&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy adds the terminator that data lacks. Readers of c stop at the first zero byte, so
    // the bytes a, b, 0, c are tried as "ab".
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();
    NDevSettingId id = DeviceSettingDefs_GetId(c);
    if (id != DS_NONE && !DeviceSettingsDefs_GetName(id))
        __builtin_trap();
    convert<VolumeLevel>(c);
    convert<eDeviceRingTone>(c);
    convert<ToneLevel>(c);
    convert<LineType>(c);
    convert<ActiveCallRing>(c);
    convert<PowerLevel>(c);
    convert<AudioBandwidth>(c);
    convert<AudioLimit>(c);
    convert<TWAPeriod>(c);
    convert<VolumeControlOrientation>(c);
    convert<SensorControl>(c);
    convert<HTopSelectorType>(c);
    convert<MuteAlertValues>(c);
    convert<MuteAlertMode>(c);
    convert<MuteTone>(c);
    convert<VolumeTone>(c);
    convert<MuteReminder>(c);
    convert<VoiceMuteReminder>(c);
    return 0;
}
