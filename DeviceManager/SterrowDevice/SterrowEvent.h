// The device-events handler of the Sterrow family: turns the vendor buttons
// (page 0xFFA0) of each input report into IDeviceEventsCallback events,
// reports the RF link into SterrowCommand and steps the system volume for
// the volume buttons.
//
// The pressed usages of every report replace those of the previous one, a
// report with none pressed included; such a report fires nothing, so a
// button released to an empty report gives no break, but its next press is
// seen again. A report cut short, or of an id that carries none of these
// buttons, fires nothing and leaves the pressed usages as they were.
//
// Threads: setInputReport runs on the device's report-reader thread and
// fires every event there. Subscriptions may come from any thread.
//
// Ownership: the device and its attributes are borrowed and must outlive the
// handler, which owns the system mixer once it has one. Whoever received the
// handler gives it back with Release().
#pragma once

#include "DeviceManager/DeviceManager/IDeviceAttributes.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/DMEvent.h"
#include "Foundation/IAudioMixer.h"

#include <vector>

class SterrowEvent : public IDeviceEventsDisposable {
public:
    explicit SterrowEvent(IDevice* device);
    SterrowEvent(const SterrowEvent&) = delete;
    SterrowEvent& operator=(const SterrowEvent&) = delete;

    void Release() override;
    virtual ~SterrowEvent();

    IDeviceEventsQuery* getQuery() override;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override;
    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    void RFLinkChanged(bool up);
    void VolumeUp();
    void VolumeDown();
    void MuteChanged();
    // Obtains and attaches the system mixer when none is held.
    void Init();

private:
    void onMake(USAGE usage);

    IDevice* m_device;
    IDeviceAttributes* m_attributes = nullptr;
    IAudioMixer* m_mixer = nullptr;
    DMEvent<IDeviceEventsCallback> m_subscribers;
    std::vector<USAGE> m_previousUsages;
    DeviceEventsQuery m_query;
};
