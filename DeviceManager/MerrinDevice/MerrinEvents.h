// The Tolva base's own event records and their subscription interface.
//
// The Tolva event decoder builds each record on its stack and passes it by
// const reference to every ITolvaEventsCallback subscriber in turn, on the
// device's report-reader thread; a subscriber that keeps data copies it.
// Hosts may subscribe too, so the records and accessors are public.
//
// The text and byte accessors copy at most `size` elements and write no
// terminating zero; a size of 0 or less copies nothing.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "DeviceManager/DeviceManager/Enumerations.h"
#include "DeviceManager/DeviceManager/HostCommandTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// The base events (log texts call the type eTolvaBaseEventType).
enum TolvaBaseEventType : int32_t {
    TOLVA_BASE_EVENT_NONE = 0,
    // 1 to 8: the base buttons 0x60 to 0x67, numbered as BaseButton.
    TOLVA_BASE_EVENT_PSTN_RING_ON = 9,
    TOLVA_BASE_EVENT_PSTN_RING_OFF = 10,
    TOLVA_BASE_EVENT_PSTN_LINK_UP = 11,
    TOLVA_BASE_EVENT_VOIP_LINK_UP = 12,
    TOLVA_BASE_EVENT_PSTN_LINK_DOWN = 13,
    TOLVA_BASE_EVENT_VOIP_LINK_DOWN = 14,
    TOLVA_BASE_EVENT_UNUSED = 15,
    TOLVA_BASE_EVENT_WIDE_BAND_ON = 16,
    TOLVA_BASE_EVENT_WIDE_BAND_OFF = 17,
    TOLVA_BASE_EVENT_FEATURE_LOCK = 18,
    TOLVA_BASE_EVENT_PASSWORD = 19,
    TOLVA_BASE_EVENT_DECT_MODE_ON = 20,
    TOLVA_BASE_EVENT_DECT_MODE_OFF = 21,
    TOLVA_BASE_EVENT_REPORT_5 = 22,
    TOLVA_BASE_EVENT_ANSWER_20 = 23,
};

// Log texts eLinkState and ePSTNLineState.
enum LinkState : int32_t {
    LINK_STATE_UP = 1,
    LINK_STATE_DOWN = 2,
};

enum PSTNLineState : int32_t {
    PSTN_LINE_STATE_NOT_RINGING = 1,
    PSTN_LINE_STATE_RINGING = 2,
};

class TolvaBaseEventArgs {
public:
    // Bytes 3 to 32 of a report: the password of a password answer.
    static constexpr int32_t kPasswordOffset = 3;
    static constexpr int32_t kPasswordBytes = 30;

    TolvaBaseEventArgs();
    explicit TolvaBaseEventArgs(TolvaBaseEventType type);
    // The report's first `length` bytes, and as password its bytes 3 to 32
    // that lie inside `length`; a password answer (19) that begins with
    // 0x00, 0xFF (no password set) keeps an empty password.
    TolvaBaseEventArgs(TolvaBaseEventType type, const uint8_t* report, int32_t length);
    TolvaBaseEventArgs(TolvaBaseEventType type, FeatureLock lock);
    // A lock word is a 32-bit number too, so the count form is named.
    static TolvaBaseEventArgs withCount(TolvaBaseEventType type, uint32_t count);

    TolvaBaseEventType get_TolvaBaseEvent() const;
    uint32_t get_Count() const;
    FeatureLock get_FeatureLock() const;
    void get_Password(uint8_t* buffer, int32_t size) const;
    void get_Report(uint8_t* buffer, int32_t size) const;

private:
    TolvaBaseEventType m_type;
    std::vector<uint8_t> m_report;
    std::vector<uint8_t> m_password;
    FeatureLock m_lock = 0;
    uint32_t m_count = 0;
};

// The configuration snapshot of a Tolva base.
class DeviceConfigEventArgs {
public:
    DeviceConfigEventArgs();
    DeviceConfigEventArgs(const std::wstring& base, const std::wstring& headset, const std::wstring& processor,
                          BatteryLevel battery, int32_t mute, HeadsetState dock, HeadsetState range,
                          int32_t headsetCount, AudioBandwidth bandwidth, LinkState audio, LinkState voip,
                          LinkState pstn, PSTNLineState line, bool dectMode);

    void get_BaseVersion(wchar_t* buffer, int32_t size) const;
    void get_HeadsetVersion(wchar_t* buffer, int32_t size) const;
    void get_ProcessorVersion(wchar_t* buffer, int32_t size) const;
    BatteryLevel get_BatteryLevel() const;
    int32_t get_MuteState() const;
    HeadsetState get_DockState() const;
    HeadsetState get_RangeState() const;
    int32_t get_HeadsetCount() const;
    AudioBandwidth get_AudioBandwidth() const;
    LinkState get_AudioState() const;
    LinkState get_VOIPState() const;
    LinkState get_PSTNState() const;
    PSTNLineState get_LineState() const;
    bool get_DECTMode() const;

private:
    std::wstring m_baseVersion;
    std::wstring m_headsetVersion;
    std::wstring m_processorVersion;
    BatteryLevel m_battery;
    int32_t m_mute;
    HeadsetState m_dock;
    HeadsetState m_range;
    int32_t m_headsetCount;
    AudioBandwidth m_bandwidth;
    LinkState m_audio;
    LinkState m_voip;
    LinkState m_pstn;
    PSTNLineState m_line;
    bool m_dectMode;
};

class DeviceVersionEventArgs {
public:
    DeviceVersionEventArgs();
    DeviceVersionEventArgs(const std::wstring& base, const std::wstring& headset, const std::wstring& processor,
                           HeadsetType type);

    HeadsetType get_HeadsetType() const;
    void get_BaseVersion(wchar_t* buffer, int32_t size) const;
    void get_HeadsetVersion(wchar_t* buffer, int32_t size) const;
    void get_ProcessorVersion(wchar_t* buffer, int32_t size) const;

private:
    HeadsetType m_type;
    std::wstring m_baseVersion;
    std::wstring m_headsetVersion;
    std::wstring m_processorVersion;
};

class CallMuteEventArgs {
public:
    explicit CallMuteEventArgs(int32_t state = 0) : m_state(state) {}
    int32_t get_CallMuteState() const { return m_state; }

private:
    int32_t m_state;
};

class ITolvaEventsCallback {
public:
    // Every base event, of whatever type.
    virtual void onBaseButtonPressed(const TolvaBaseEventArgs& args) = 0;
    virtual void onCallMuteChanged(const CallMuteEventArgs& args) = 0;
    virtual void onDeviceConfigReceived(const DeviceConfigEventArgs& args) = 0;
    virtual void onDeviceVersionReceived(const DeviceVersionEventArgs& args) = 0;
    virtual ~ITolvaEventsCallback() = default;
};

class ITolvaEvents {
public:
    virtual DMResult regCbTolvaEvents(ITolvaEventsCallback* callback) = 0;
    virtual DMResult unregCbTolvaEvents(ITolvaEventsCallback* callback) = 0;
};
