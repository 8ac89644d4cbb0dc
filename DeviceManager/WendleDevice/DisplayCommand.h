// What the host commands of the display-device families share: the base
// host command with the display interface. After a sign-on they switch the
// HID pipe to the display mode with acknowledgements and turn the display
// on. Vendor usages (page 0xFFA0): output button 0xA1 audio, feature button
// 0xCE display, output value 0x31 pipe mode, feature button 0xC9 pipe
// acknowledgements.
//
// Threads and ownership as BaseHostCommand; the device must not be null.
#pragma once

#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"

class DisplayCommand : public BaseHostCommand, public IDisplayDeviceCommand {
public:
    // MONOON sets, MONOOFF clears the audio button; other states are not supported.
    DMResult setAudioState(AudioState state) override;
    // USB and BASE: the release number in upper-case hexadecimal; DM_RESULT_FAIL when it does not fit.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;

    DMResult setHIDPipeMode(HIDPipeMode mode) override;
    DMResult setEnableHIDPipeAck(bool enable) override;
    DMResult getEnableHIDPipeAck(bool& enabled) const override;
    DMResult setEnableDisplay(bool enable) override;
    DMResult getEnableDisplay(bool& enabled) const override;

protected:
    explicit DisplayCommand(IDevice* device);

    // The base registration, then for the sign-on types the pipe mode, the
    // acknowledgements and the display. With `stopAtFailure` the first
    // failing step is the result, else the display steps are not consulted.
    DMResult registerDisplay(RegistrationType type, bool stopAtFailure);

    DeviceDecorator m_decorator;
};
