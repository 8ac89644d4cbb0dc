// Handler classes that exist only as registry entries: the base handlers
// under a family's name, with the few differences the family needs.
#pragma once

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseDeviceListener.h"
#include "DeviceManager/DeviceManager/BaseDisplayDeviceListener.h"
#include "DeviceManager/TamsorDevice/TamsorCommandBase.h"

// The K7 dongle has no voice prompt.
class K7DongleCommand : public TamsorCommandBase {
public:
    using TamsorCommandBase::TamsorCommandBase;
    ~K7DongleCommand() override = default;
    void Release() override { delete this; }
    DMResult getVoicePrompt(SensorControl&) const override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult setVoicePrompt(SensorControl) override { return DM_RESULT_NOT_SUPPORTED; }
};

class WendleEvent : public BaseDeviceEvents {
public:
    using BaseDeviceEvents::BaseDeviceEvents;
    ~WendleEvent() override = default;
};

class RuvoEvent : public BaseDeviceEvents {
public:
    using BaseDeviceEvents::BaseDeviceEvents;
    ~RuvoEvent() override = default;
};

// The Tandrel headset's mute is its own: the listener does not set it.
class TandrelDeviceListener : public BaseDeviceListener {
public:
    using BaseDeviceListener::BaseDeviceListener;
    ~TandrelDeviceListener() override = default;
    DMResult setMute(bool) override { return DM_RESULT_NOT_SUPPORTED; }
};

// The Wendle display knows no presence 0: it is sent as 1.
class WendleDeviceListener : public BaseDisplayDeviceListener {
public:
    using BaseDisplayDeviceListener::BaseDisplayDeviceListener;
    ~WendleDeviceListener() override = default;
    DMResult setPresence(DDSoftphoneID softphone, DDPresence presence) override
    {
        return BaseDisplayDeviceListener::setPresence(softphone, presence == 0 ? static_cast<DDPresence>(1) : presence);
    }
};

class RuvoDeviceListener : public BaseDisplayDeviceListener {
public:
    using BaseDisplayDeviceListener::BaseDisplayDeviceListener;
    ~RuvoDeviceListener() override = default;
};
