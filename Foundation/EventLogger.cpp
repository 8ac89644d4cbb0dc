/*
 * Supplies the shared event-log strings and a logger whose calls all do nothing and return a fixed
 * answer. Callers can therefore use the same interface here without a special case.
 */
#include "Foundation/EventLogger.h"

namespace Korvane {

const std::wstring OskellEventLogSource = L"Lumora";
const std::wstring QuorrinEventLogSource = L"Quorrin";
const std::wstring EventMessageDfuCompleted = L"Firmware update success.";
const std::wstring EventMessageDfuError = L"Firmware update failed.";
const std::wstring EventMessageDeviceSettingsCompleted = L"Device settings update success.";
const std::wstring EventMessageDeviceSettingsError = L"Device settings update failed.";
// Keys for the map in EventLogData; code that fills the map and code that reads it must both use
// these constants, because another spelling would be another key.
const std::string EVENTLOGDATA_FIELD1 = "productName";
const std::string EVENTLOGDATA_FIELD2 = "pid";
const std::string EVENTLOGDATA_FIELD3 = "serialNumber";
const std::string EVENTLOGDATA_FIELD4 = "currentVersion";
const std::string EVENTLOGDATA_FIELD5 = "newVersion";
const std::string EVENTLOGDATA_FIELD6 = "isCorded";

namespace {
constexpr int kEventLogUnavailable = 4;
}

EventLogger::EventLogger(const std::wstring&) {}
EventLogger::~EventLogger() = default;

// The data pointer is never read, so null is accepted here.
int EventLogger::LogEvent(EventLogType, std::wstring, std::wstring, EventLogData*) { return kEventLogUnavailable; }

std::vector<EventLogEntry> EventLogger::GetEvents(std::optional<EventLogCategory>, std::optional<unsigned>)
{
    return {};
}

} // namespace Korvane
