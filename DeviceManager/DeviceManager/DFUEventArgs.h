// The record of a firmware-update event that a device reports; fired to
// IDFUEventsCallback::onDFUEventReceived and copied by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum DFUEventType : int32_t {
    DFU_EVENT_NONE = 0,             // only in a record built without a type
    DFU_EVENT_DEVICE_REPORT = 1,    // the device's firmware-update report
    DFU_EVENT_HIDPIPE = 2,          // HID pipe sub-command 0x20, 0x5C or 0x80
    DFU_EVENT_HIDPIPE_STATUS = 3,   // HID pipe sub-command 0x1A
};

class DFUEventArgs {
public:
    DFUEventArgs() = default;
    explicit DFUEventArgs(DFUEventType type) : type_(type) {}
    // Copies `length` bytes of `data` (none when data is null).
    DFUEventArgs(DFUEventType type, const uint8_t* data, size_t length);

    DFUEventType getEventType() const { return type_; }
    // Report byte 2, or 0 when the report is shorter.
    uint8_t getEventStatus() const;
    // Report byte 6, or 0 when the report is shorter.
    uint8_t getEventState() const;
    std::vector<uint8_t> getReport() const { return report_; }

private:
    std::vector<uint8_t> report_;
    DFUEventType type_ = DFU_EVENT_NONE;
};
