#include "DeviceManager/DeviceManager/DFUEventArgs.h"

namespace {

constexpr size_t kStatusByte = 2;
constexpr size_t kStateByte = 6;

} // namespace

DFUEventArgs::DFUEventArgs(DFUEventType type, const uint8_t* data, size_t length)
    : report_(data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>()), type_(type)
{
}

// Records of type 1 carry no report bytes, so both reads are bounded.
uint8_t DFUEventArgs::getEventStatus() const
{
    return report_.size() > kStatusByte ? report_[kStatusByte] : 0;
}

uint8_t DFUEventArgs::getEventState() const
{
    return report_.size() > kStateByte ? report_[kStateByte] : 0;
}
