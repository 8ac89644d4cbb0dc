// Tolva password, feature lock and raw reports: requests built byte by byte
// in raw output report 3, each sent through a fresh usage object, so they
// neither change nor carry the persistent output usages.
#include "DeviceManager/MerrinDevice/MerrinCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidParser.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint8_t kRequestReport = 0x03;
constexpr uint8_t kSetPassword = 0x10;
constexpr uint8_t kGetPassword = 0x11;
constexpr uint8_t kSetFeatureLock = 0x15;
constexpr uint8_t kGetFeatureLock = 0x16;
// A set request carries the report id, the code and a length byte before its data.
constexpr int32_t kRequestHeader = 3;
// A report id of its own: setI2CEnabled does not use the code and length layout of report 3.
constexpr uint8_t kI2CReport = 0x0A;
// The same usage that isPasswordProtected reads in MerrinCommandSettings.cpp, so both definitions
// must change together.
constexpr uint16_t kPasswordSet = 0x66;

} // namespace

// Gives 0 when the attributes or their caps are not there. The methods that build reports take a
// size of 0 or less as failure, before they allocate a buffer. The length counts the report id in
// byte 0.
int32_t TolvaCommand::GetOutputReportSize() const
{
    FUNCLOG;
    const DeviceCaps* caps = m_attributes ? m_attributes->GetDeviceCaps() : nullptr;
    return caps ? caps->OutputReportByteLength : 0;
}

DMResult TolvaCommand::WriteOutput(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    UsageObject u = freshUsage(Output);
    if (!u)
        return DM_RESULT_FAIL;
    return u->WriteReport(data, length);
}

// Builds a full-length report, zero filled: id, code and, for a set request, the length and the
// data. With a size of 8, code 0x15 and the data AA BB, the bytes are 03 15 02 AA BB 00 00 00. A
// get request carries only the id and the code.
DMResult TolvaCommand::rawRequest(uint8_t code, const uint8_t* data, int32_t length, bool withPayload)
{
    int32_t size = GetOutputReportSize();
    if (size <= 0)
        return DM_RESULT_FAIL;
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = kRequestReport;
    if (size > 1)
        report[1] = code;
    if (withPayload) {
        // Also covers very small reports: with a size of 2 the limit is -1, so even an empty
        // payload fails and report[2] is never touched. With a size of 8 at most 5 data bytes fit.
        if (length < 0 || length > size - kRequestHeader || (length > 0 && !data))
            return DM_RESULT_FAIL;
        report[2] = static_cast<uint8_t>(length);
        std::copy(data, data + length, report.begin() + kRequestHeader);
    }
    return WriteOutput(report.data(), size);
}

// Only sends the request; the result tells whether the write worked, and the password itself is
// not returned here. GetFeatureLock works the same way.
DMResult TolvaCommand::GetPassword()
{
    FUNCLOG;
    return rawRequest(kGetPassword, nullptr, 0, false);
}

DMResult TolvaCommand::SetPassword(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return rawRequest(kSetPassword, data, length, true);
}

DMResult TolvaCommand::GetFeatureLock()
{
    FUNCLOG;
    return rawRequest(kGetFeatureLock, nullptr, 0, false);
}

DMResult TolvaCommand::SetFeatureLock(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return rawRequest(kSetFeatureLock, data, length, true);
}

// The caller supplies the whole report including its id in byte 0. Shorter data is padded with
// zeros to the report size and longer data is refused; WriteRawOutput instead passes the bytes and
// length on as they are.
DMResult TolvaCommand::WriteRawData(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    int32_t size = GetOutputReportSize();
    if (size <= 0 || length < 0 || length > size || (length > 0 && !data))
        return DM_RESULT_FAIL;
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    std::copy(data, data + length, report.begin());
    return WriteOutput(report.data(), size);
}

// The input describes the read: data[0] is the report id and data[1] the buffer length, so 05 08
// reads into 8 bytes that start with 05. The bytes read stay in the local buffer; the caller gets
// only the result.
DMResult TolvaCommand::ReadRawData(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    // A length byte of 0 must be refused, because the buffer would be empty and setting its first
    // byte would write out of bounds.
    if (length < 2 || !data || data[1] == 0)
        return DM_RESULT_FAIL;
    std::vector<uint8_t> buffer(data[1], 0);
    buffer[0] = data[0];
    return ReadInputCT(buffer.data(), static_cast<int32_t>(buffer.size()));
}

// The buffer belongs to the caller and is filled in place; ReadRawData and GetInputReport both
// read through here.
DMResult TolvaCommand::ReadInputCT(uint8_t* buffer, int32_t length)
{
    FUNCLOG;
    UsageObject u = freshUsage(Input);
    if (!u)
        return DM_RESULT_FAIL;
    return u->ReadInput(buffer, length);
}

DMResult TolvaCommand::WriteRawOutput(const uint8_t* data, int32_t length)
{
    FUNCLOG;
    UsageObject u = freshUsage(Output);
    if (!u)
        return DM_RESULT_FAIL;
    return u->WriteReportRaw(data, length);
}

DMResult TolvaCommand::WriteOutputCT(uint8_t* buffer, int32_t length)
{
    FUNCLOG;
    UsageObject u = freshUsage(Output);
    if (!u)
        return DM_RESULT_FAIL;
    return u->WriteReportCT(buffer, length);
}

DMResult TolvaCommand::GetInputReport(uint8_t* buffer, int32_t length)
{
    FUNCLOG;
    // Refused before a usage object is created, with DM_RESULT_ILLEGAL_ARGUMENT so that a bad
    // length differs from a failed read.
    if (length <= 0)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return ReadInputCT(buffer, length);
}

DMResult TolvaCommand::SetOutputReport(uint8_t* buffer, int32_t length)
{
    FUNCLOG;
    if (length <= 0)
        return DM_RESULT_ILLEGAL_ARGUMENT;
    return WriteOutputCT(buffer, length);
}

DMResult TolvaCommand::setI2CEnabled(bool on)
{
    FUNCLOG;
    int32_t size = GetOutputReportSize();
    if (size <= 0)
        return DM_RESULT_FAIL;
    std::vector<uint8_t> report(static_cast<size_t>(size), 0);
    report[0] = kI2CReport;
    // The byte is inverted: 0x00 enables and 0x01 disables.
    if (size > 1)
        report[1] = on ? 0x00 : 0x01;
    return WriteOutput(report.data(), size);
}

// Sets the flag that isPasswordProtected reads. It does not send a password, and the result of the
// write is not reported.
void TolvaCommand::SetPasswordState(bool set)
{
    FUNCLOG;
    setFeatureUsage(kPasswordSet, set);
}

// Triggers the request for the given kind; the caller gets the result of sending it, not the data.
DMResult TolvaCommand::getData(CustomData kind)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (kind) {
        case CUSTOM_DATA_PASSWORD:
            return GetPassword();
        case CUSTOM_DATA_FEATURE_LOCK:
            return GetFeatureLock();
        default:
            return DM_RESULT_ILLEGAL_ARGUMENT;
        }
    });
}

// The meaning of data depends on the kind: a payload for the password and feature lock, a complete
// report for the raw writes, and an id with a length for the raw read. The pulse uses neither data
// nor length.
DMResult TolvaCommand::setData(CustomData kind, const uint8_t* data, int32_t length)
{
    FUNCLOG;
    return DM_xcptnet([&] {
        switch (kind) {
        case CUSTOM_DATA_PASSWORD:
            return SetPassword(data, length);
        case CUSTOM_DATA_FEATURE_LOCK:
            return SetFeatureLock(data, length);
        case CUSTOM_DATA_RAW_DATA_WRITE:
            return WriteRawData(data, length);
        case CUSTOM_DATA_RAW_DATA_READ:
            return ReadRawData(data, length);
        case CUSTOM_DATA_RAW_OUTPUT_REPORT:
            return WriteRawOutput(data, length);
        case CUSTOM_DATA_PULSE:
            return pulse(StandardUsage::PulseRequest);
        default:
            return DM_RESULT_ILLEGAL_ARGUMENT;
        }
    });
}
