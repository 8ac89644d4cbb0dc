// The call manager's record of one device in its device set, and a device
// event waiting on the device-event queue.
//
// Both are read and written under the call manager's main lock.
#pragma once

#include "CallManager/CallRecords.h"
#include "DeviceManager/DeviceManager/IDevice.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace Korvane {

class ICallHandler;

struct DeviceInfo {
    IDevice* device = nullptr;   // owned; released when the record leaves the set
    bool isMerrin = false;
    bool isFrell = false;
    bool isOmbrel = false;
    bool isK7 = false;
    bool isHID2 = false;
    bool isMultiInterface = false;
    bool muted = false;
    bool idle = true;
    int32_t audioState = 2;      // last reported audio-link change: 1 on, 2 off
    std::string mobileCallerId;
    std::shared_ptr<ICallHandler> callHandler;
    std::wstringstream dialedDigits;
    // Unset until the device is added to the set.
    std::optional<std::chrono::system_clock::time_point> lastAudioLinkChange;
};

struct CMDeviceEvent {
    // Keeps a copy of `args` for the event types 2 to 6.
    CMDeviceEvent(CMDeviceEventType eventType, std::wstring path, const DeviceListenerEventArgs* eventArgs = nullptr,
                  int32_t key = 0);

    CMDeviceEventType type;
    std::wstring devicePath;
    std::unique_ptr<DeviceListenerEventArgs> args;
    int32_t dialedKey;
};

typedef std::shared_ptr<CMDeviceEvent> ptCMDeviceEvent;

} // namespace Korvane
