// The process-wide registry through which display-device listeners receive
// the keys dialled on their device, keyed by device path.
//
// Register and UnRegister run on the threads that build and destroy the
// listeners; DialedKeyArrival runs on the device's report-reader thread. The
// arrivals of one path are serialised by that path's entry, and its receivers
// are called while the entry is held: a receiver must not call
// DialedKeyArrival for the same path. Receivers are not owned and must
// unregister before they are destroyed. The registry lives from first use
// until the process ends (it is never torn down, so a listener destroyed late
// still finds it).
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "DeviceManager/DeviceManager/IHostCommand.h"
#include "Foundation/DMEvent.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class DialKeyHandler {
public:
    // Creates the path's entry on first use; 0 added, 1 already subscribed, 3 null.
    static DMResult Register(std::wstring devicePath, IDialedKeyReceiver* receiver);
    // 1 for a path never registered; 0 removed, 4 not subscribed, 3 null.
    static DMResult UnRegister(std::wstring devicePath, IDialedKeyReceiver* receiver);
    // Reads the key from the host command and hands it to the path's
    // receivers, unless the read fails or the key is 255 (no key).
    static void DialedKeyArrival(std::wstring devicePath, IHostCommandInternal* hostCommand);

private:
    std::mutex m_mutex;
    DMEvent<IDialedKeyReceiver> m_receivers;
};
