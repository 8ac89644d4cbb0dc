// The settings record a host hands to a Tamsor headset in one call
// (IUpdateConfiguration::UpdateDeviceConfiguration): every slot a value and a
// one-byte companion flag the runtime never reads, then the settings
// password and the refuse flag. Plain data, copied whole.
#pragma once

#include <cstdint>

struct DeviceSettings {
    template <class T>
    struct Slot {
        T value;
        bool flag = false;
    };

    Slot<bool> slot1{false};
    Slot<uint32_t> slot2{0};
    Slot<bool> slot3{true};
    Slot<uint32_t> slot4{2};
    Slot<bool> slot5{false};
    Slot<uint32_t> slot6{0};
    Slot<bool> slot7{false};
    Slot<uint32_t> slot8{1};
    Slot<uint32_t> voipBandwidth{1}; // AudioBandwidth
    Slot<uint32_t> slot10{1};
    Slot<bool> slot11{true};
    Slot<bool> slot12{true};
    Slot<bool> slot13{true};
    Slot<bool> slot14{true};
    Slot<uint32_t> slot15{4};
    Slot<uint32_t> muteToneVolume{1}; // VolumeLevel
    Slot<uint32_t> activeCallRing{1}; // ActiveCallRing
    Slot<uint32_t> slot18{0};
    Slot<uint32_t> slot19{0};
    Slot<bool> answerOnDon{false};
    Slot<bool> autoTransfer{false};
    Slot<bool> autoPause{false};
    Slot<bool> lockHookswitch{false};
    Slot<bool> slot24{false};
    Slot<bool> audioSensing{false};
    Slot<bool> dialTone{false};
    // UTF-16 code units; setPassword fills at most the first 14.
    char16_t password[15] = {};
    // Not 0: the record is refused (a Tamsor host command sets it on its applied copy).
    uint8_t refused = 0;
};

// Copies `length` bytes of `text` into the password, one code unit each, for
// a length of 1 to 14; any other length leaves the record as it was.
void setPassword(DeviceSettings& settings, const char* text, int length);
