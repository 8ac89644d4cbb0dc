// The host command of the Ombrel multi-line bases (a PSTN, a VOIP and a
// mobile line, a headset and a handset, a DECT mode). Besides the base's
// operations it selects, holds and reads the lines on the base's own vendor
// usages (page 0xFFA0), reads its versions from input values, and controls
// the paired mobile phone's calls (IATDCommand) with a plain output report:
//   byte 0  the input report id of the HID pipe usage 0x30
//   byte 1  0x61 call control, or 0x5F the status request
//   byte 2  0x00 answer, 0x02 end, 0x03 redial or dial
//   3 ..    the dialled digits, one byte each; zeros up to the output report size
//
// Threads and ownership as BaseHostCommand.
#pragma once

#include "DeviceManager/OmbrelDevice/MultiLineBaseCommand.h"

class OmbrelCommand : public MultiLineBaseCommand, public IATDCommand {
public:
    enum MobileCommand : uint8_t {
        MOBILE_ANSWER = 0x00,
        MOBILE_END = 0x02,
        MOBILE_REDIAL = 0x03,
        MOBILE_STATUS = 0x5F,
        MOBILE_CALL_CONTROL = 0x61,
    };

    explicit OmbrelCommand(IDevice* device);
    ~OmbrelCommand() override;

    DMResult getAudioState(AudioState& state) const override;
    DMResult setAudioState(AudioState state) override;
    // USB: the release number; BASE, REMOTE, BLUETOOTH, TUNING and 6: input
    // values. The text always ends in a zero; 2 when it does not fit.
    DMResult getVersion(VersionType type, wchar_t* buffer, uint32_t length) const override;

    DMResult setHeadsetMute(bool mute) override;
    DMResult setActiveLink(LineType line, bool on) override;
    DMResult isLineActive(LineType line, bool& active) const override;
    DMResult isLineConnected(LineType line, bool& connected) const override;
    DMResult hold(LineType line, bool on) override;
    DMResult getHoldState(LineType line, bool& held) override;
    DMResult getAudioLocation(AudioLocation& location) const override;
    DMResult getDECTMode(bool& value) const override;

    // IATDCommand
    DMResult AnswerMobileCall() override;
    DMResult EndMobileCall() override;
    DMResult Redial() override;
    // Sends at most `length` characters, and only those of the validated
    // number; a negative length or an invalid number gives 3.
    DMResult MakeMobileCall(const wchar_t* number, int length) override;
    // Asks for the status; the answer, if any, comes as an input report.
    DMResult GetMobileCallStatus() override;
    const wchar_t* getCallerId() override;
    DMResult MuteMobileCall(bool mute) override;

    // Writes the mobile-call report with `command` and `subCommand`.
    DMResult sendHidPipeData(MobileCommand command, MobileCommand subCommand);

    // The version value of `type` as text; a failed read is returned.
    DMResult GetFirmwareVersion(VersionType type, std::wstring& text) const;

protected:
    // Not a dongle; the rest as the base host command.
    bool otherFeature(FeatureType feature) const override;

private:
    // The report's first three bytes; the look-up's failure when there is no pipe usage.
    DMResult mobileReport(MobileCommand command, MobileCommand subCommand, std::vector<uint8_t>& report) const;
};
