// One ordered record of call events and device changes, compared with a
// checked-in transcript. Device writes are read from the simulated device
// each time an event arrives, so a change made before an event on the same
// thread comes before it.
#pragma once

#include "CallManager/CallRecords.h"
#include "CallManager/CallStateRecord.h"
#include "CallManager/ICallManager.h"
#include "DeviceManager/HostCommandFixture.h"
#include "Foundation/Converter.h"
#include "Platform/SimHidBus.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace calltest {

// A field of the device's writes: `bits` bits from bit `offset` after the
// report id. One-bit fields print "on"/"off", wider ones their value.
struct WatchedField {
    Korvane::Platform::SimTransfer::Kind kind;
    uint32_t reportId;
    uint32_t offset;
    uint32_t bits;
    const char* name;
};

class Transcript {
public:
    // Writes made before it was made are not part of it.
    Transcript(Korvane::Platform::SimDevice device, std::string deviceName, std::vector<WatchedField> watched)
        : device_(std::move(device)), name_(std::move(deviceName)), watched_(std::move(watched)),
          state_(watched_.size(), 0), seen_(device_.writes().size())
    {
    }

    void event(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock_);
        flush();
        lines_.push_back(line);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(lock_);
        flush();
        return lines_;
    }
    bool contains(const std::string& line, size_t times = 1)
    {
        auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line)) >= times;
    }
    std::string text()
    {
        std::ostringstream out;
        for (const std::string& line : lines())
            out << line << "\n";
        return out.str();
    }

private:
    void flush()
    {
        auto writes = device_.writes();
        for (; seen_ < writes.size(); ++seen_) {
            const auto& w = writes[seen_];
            for (size_t i = 0; i < watched_.size(); ++i) {
                const WatchedField& field = watched_[i];
                if (w.kind != field.kind || w.reportId != field.reportId)
                    continue;
                uint32_t value = hcfixture::readBits(w.bytes.data(), w.bytes.size(), field.offset, field.bits);
                if (value == state_[i])
                    continue;
                state_[i] = value;
                std::string shown = field.bits == 1 ? (value ? "on" : "off") : std::to_string(value);
                lines_.push_back(name_ + " " + field.name + " " + shown);
            }
        }
    }

    Korvane::Platform::SimDevice device_;
    std::string name_;
    std::vector<WatchedField> watched_;
    std::vector<uint32_t> state_;
    size_t seen_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A session's subscriber or the call manager's, writing what it hears: the
// state, and for the call manager's subscriber "<plug-in>/<call id>".
class TranscriptListener : public ICallEvents, public ICallManagerCallback {
public:
    TranscriptListener(Transcript& transcript, std::string who, bool withCall = false)
        : transcript_(transcript), who_(std::move(who)), withCall_(withCall)
    {
    }
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        std::string line = who_ + " <- " + CallState2String(args.callState);
        if (withCall_)
            line += " " + Converter::ConvertToString(args.pluginName) + "/" +
                    std::to_string(args.callIdInfo.callId);
        transcript_.event(line);
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}

private:
    Transcript& transcript_;
    std::string who_;
    bool withCall_;
};

// The lines of a checked-in transcript, without comments ("#") and empty lines.
inline std::vector<std::string> expectedTranscript(const std::string& name)
{
    std::ifstream in(std::string(KVN_CALL_TRANSCRIPTS) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

} // namespace calltest
