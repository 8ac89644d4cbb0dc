/*
 * Both mixer hooks are overridden with bodies that only log, so virtual calls to them change
 * nothing.
 */
#include "DeviceManager/OmbrelDevice/OmbrelEvent.h"

#include "Foundation/LogWriter.h"

OmbrelEvent::OmbrelEvent(IDevice* device) : BaseDeviceEvents(device)
{
    FUNCLOG;
}

OmbrelEvent::~OmbrelEvent()
{
    FUNCLOG;
}

void OmbrelEvent::AudioMixerIncreaseVolume()
{
    FUNCLOG;
}

void OmbrelEvent::AudioMixerDecreaseVolume()
{
    FUNCLOG;
}
