// A recording raw-data writer for HID pipe tests and a call record the
// encoder reads.
#pragma once

#include "DeviceManager/DeviceManager/IDeviceListener.h"
#include "ListenerStubs.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace listenertest {

using Bytes = std::vector<uint8_t>;

// Records every raw data write; the write numbered `failAt` (1-based)
// answers `failCode` and is recorded too.
class RecordingSettings : public StubDeviceSettings {
public:
    // Copies the bytes, so the caller may reuse its buffer. Both lists grow under one lock, which
    // keeps kinds[i] and writes[i] the same write.
    DMResult setData(CustomData kind, const uint8_t* data, int32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        kinds.push_back(kind);
        writes.emplace_back(data, data + length);
        // The write is already stored, so size() is its 1-based number. It is at least 1, so a
        // failAt of 0 fails nothing, and writes after the failing one succeed again.
        return writes.size() == failAt ? failCode : DM_RESULT_SUCCESS;
    }

    // Returns a copy made under the lock, so a test can look while another thread is writing.
    // Reading the public lists directly takes no lock.
    std::vector<Bytes> reports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }

    mutable std::mutex mutex;
    std::vector<CustomData> kinds;
    std::vector<Bytes> writes;
    size_t failAt = 0;
    DMResult failCode = DM_RESULT_FAIL;
};

// Holds its values in memory. The session id counts up from sessionByte: 0x10 gives bytes 0x10 to
// 0x1F.
class FakeCall : public IDisplayDeviceCall {
public:
    FakeCall(uint8_t sessionByte, int callId, DDCallState state, int softphone, std::wstring caller,
             std::wstring friendly)
        : m_callId(callId), m_state(state), m_softphone(static_cast<DDSoftphoneID>(softphone)),
          m_caller(std::move(caller)), m_friendly(std::move(friendly))
    {
        for (uint8_t i = 0; i < 16; ++i)
            m_session.bytes[i] = static_cast<uint8_t>(sessionByte + i);
    }
    // Does nothing, so the object stays with whoever created it and may live on the stack.
    void Release() override {}
    DM_GUID getSessionId() const override { return m_session; }
    void setSessionId(DM_GUID id) override { m_session = id; }
    int getCallId() const override { return m_callId; }
    void setCallId(int id) override { m_callId = id; }
    DDCallState getCallState() const override { return m_state; }
    void setCallState(DDCallState state) override { m_state = state; }
    DDSoftphoneID getSoftphoneID() const override { return m_softphone; }
    void setSoftphoneID(DDSoftphoneID id) override { m_softphone = id; }
    // The pointer leads into the stored string and holds only until the caller id is set again or
    // the object is gone.
    const wchar_t* getCallerId() const override { return m_caller.c_str(); }
    void setCallerId(const wchar_t* id) override { m_caller = id; }
    const wchar_t* getFriendlyName() const override { return m_friendly.c_str(); }
    void setFriendlyName(const wchar_t* name) override { m_friendly = name; }

private:
    DM_GUID m_session{};
    int m_callId;
    DDCallState m_state;
    DDSoftphoneID m_softphone;
    std::wstring m_caller;
    std::wstring m_friendly;
};

// One message read back from its reports.
struct PipeMessage {
    uint8_t command = 0;
    uint32_t totalField = 0;
    Bytes payload;
};

// Reads back the messages of a report sequence; `sizes` gives each message's
// real payload size (the total field keeps only 16 bits).
inline std::vector<PipeMessage> readMessages(const std::vector<Bytes>& reports, const std::vector<size_t>& sizes)
{
    std::vector<PipeMessage> messages;
    size_t next = 0;
    for (size_t size : sizes) {
        PipeMessage m;
        // at() throws when the sizes call for more reports than were written, where plain indexing
        // would read past the end.
        const Bytes& first = reports.at(next++);
        m.command = first[3];
        // A payload of 70000 bytes reads back here as 4464, which is why the loop below goes by
        // the given size.
        m.totalField = first[5] | (first[6] << 8);
        const size_t n = first[7] | (first[8] << 8);
        m.payload.assign(first.begin() + 9, first.begin() + 9 + static_cast<std::ptrdiff_t>(n));
        while (m.payload.size() < size) {
            const Bytes& r = reports.at(next++);
            // Skips the four header bytes and leaves out the padding: a 67-byte payload takes 55
            // bytes from a 64-byte first report, then 12 of the 60 in the next. The fragment's
            // sequence and command are not checked.
            const size_t take = std::min(size - m.payload.size(), r.size() - 4);
            m.payload.insert(m.payload.end(), r.begin() + 4, r.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        }
        messages.push_back(m);
    }
    return messages;
}

// Keeps the low 16 bits of each character, low byte first, and adds no terminator.
inline Bytes utf16(const std::wstring& text)
{
    Bytes out;
    for (wchar_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
    return out;
}

} // namespace listenertest
