// The device-events handler of the Sterrow5 family. Of the base handler's
// report-id routing it keeps the version report of vendor usage 0xE7; it
// decodes the MOC report (id 7) and, for every other report, the vendor
// buttons (page 0xFFA0) itself, asking the device's host command for the
// battery level, conference count, MOC states and dial-tone setting. A
// report cut short, or of an id that carries none of those buttons, fires
// nothing and leaves the pressed usages as they were.
//
// The steps that need the base host command's own state (MOC states, the
// computer speaker flag, exclusive sign-on and the VOIP call) are skipped
// when the device's host command is of another class.
//
// Threads: setInputReport runs on the device's report-reader thread and
// fires every event there; the host-command queries read the device from
// that thread and wait for it. Ownership as BaseDeviceEvents.
#pragma once

#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"

#include <vector>

class Sterrow5Event : public BaseDeviceEvents {
public:
    explicit Sterrow5Event(IDevice* device);
    ~Sterrow5Event() override = default;

    DMResult setInputReport(const uint8_t* report, int32_t length) override;

    // A MOC report of at least 4 bytes: byte 1 the MOC item, byte 2 its state.
    void HandleMOCReport(const uint8_t* report, int32_t length);
    void process_Events(const uint8_t* report, int32_t length, const std::vector<uint16_t>& make,
                        const std::vector<uint16_t>& brk);
    // Hooks the host command (when it offers IMOCCommand) and reports the dial tone MOC state.
    void HandleMOCDialTone(bool on);

private:
    DMResult decodeUsages(const uint8_t* report, int32_t length);
};

// The big-endian number of the first two bytes.
uint16_t make_uint16_t(const unsigned char* p);
