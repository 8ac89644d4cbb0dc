// The system event log. This platform keeps none: events are accepted and
// dropped, and no event is ever read back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Korvane {

extern const std::wstring OskellEventLogSource;
extern const std::wstring QuorrinEventLogSource;
extern const std::wstring EventMessageDfuCompleted;
extern const std::wstring EventMessageDfuError;
extern const std::wstring EventMessageDeviceSettingsCompleted;
extern const std::wstring EventMessageDeviceSettingsError;
extern const std::string EVENTLOGDATA_FIELD1;
extern const std::string EVENTLOGDATA_FIELD2;
extern const std::string EVENTLOGDATA_FIELD3;
extern const std::string EVENTLOGDATA_FIELD4;
extern const std::string EVENTLOGDATA_FIELD5;
extern const std::string EVENTLOGDATA_FIELD6;

enum EventLogType { EventLogType_Information = 0, EventLogType_Warning = 1, EventLogType_Error = 2 };
enum EventLogCategory { EventLogCategory_Dfu = 0, EventLogCategory_DeviceSettings = 1 };

// Named fields of an event, keyed by the EVENTLOGDATA_FIELD names.
struct EventLogData {
    std::map<std::string, std::wstring> fields;
};

struct EventLogEntry {
    EventLogType type;
    std::wstring source;
    std::wstring message;
    EventLogData data;
};

class EventLogger {
public:
    // The source name is not kept.
    explicit EventLogger(const std::wstring& source);
    virtual ~EventLogger();
    // 4: nothing is recorded.
    virtual int LogEvent(EventLogType type, std::wstring source, std::wstring message, EventLogData* data);
    // Always empty.
    virtual std::vector<EventLogEntry> GetEvents(std::optional<EventLogCategory> category = std::nullopt,
                                                 std::optional<unsigned> number = std::nullopt);
};

} // namespace Korvane
