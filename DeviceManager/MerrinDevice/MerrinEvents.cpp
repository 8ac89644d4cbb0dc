/*
 * Builds and reads out the records that carry base events, configuration snapshots and versions to
 * subscribers. Constructors copy report bytes and strings into the record, so a record stays valid
 * after the report buffer it came from is reused. Nothing changes a finished record: the accessors
 * are const and return a scalar or copy into the caller's buffer through one bounded helper. Which
 * payload has meaning depends on the constructor used; the others stay empty or zero.
 */
#include "DeviceManager/MerrinDevice/MerrinEvents.h"

#include "DeviceManager/DeviceManager/ReportBytes.h"
#include "Foundation/LogWriter.h"

#include <algorithm>

namespace {

// The smaller of the caller's size and what is stored; a negative size copies nothing.
template <class T, class Container>
void copyOut(const Container& from, T* buffer, int32_t size)
{
    // The size test must come before the cast below: -1 turned into size_t would be huge, and the
    // minimum would then pick the whole container.
    if (!buffer || size <= 0)
        return;
    // With 5 elements stored and a size of 16, 5 are copied and the other 11 keep their old
    // content. The caller is not told the number, so it should clear its buffer first.
    size_t n = std::min(static_cast<size_t>(size), from.size());
    std::copy_n(from.begin(), n, buffer);
}

} // namespace

TolvaBaseEventArgs::TolvaBaseEventArgs() : TolvaBaseEventArgs(TOLVA_BASE_EVENT_NONE) {}

TolvaBaseEventArgs::TolvaBaseEventArgs(TolvaBaseEventType type) : m_type(type)
{
    FUNCLOG;
}

// The bounds come from the wrapped size, not from the raw length. A size of 10 gives password
// bytes 3 to 9, so 7 bytes; 64 gives the full 30; 3 or less gives none.
TolvaBaseEventArgs::TolvaBaseEventArgs(TolvaBaseEventType type, const uint8_t* report, int32_t length)
    : m_type(type)
{
    FUNCLOG;
    ReportBytes bytes(report, length);
    m_report.assign(report, report + bytes.size());
    // Only the bytes the report holds: a short report gives a shorter password.
    if (bytes.size() > static_cast<size_t>(kPasswordOffset))
        m_password.assign(report + kPasswordOffset,
                          report + std::min(bytes.size(), static_cast<size_t>(kPasswordOffset + kPasswordBytes)));
    // The size test guards the two index reads on a short report. Other event types keep a leading
    // 0x00, 0xFF as plain data, and the stored report keeps these bytes in either case.
    if (type == TOLVA_BASE_EVENT_PASSWORD && m_password.size() >= 2 && m_password[0] == 0x00 && m_password[1] == 0xFF)
        m_password.clear();
}

TolvaBaseEventArgs::TolvaBaseEventArgs(TolvaBaseEventType type, FeatureLock lock) : m_type(type), m_lock(lock)
{
    FUNCLOG;
}

// The count is set on a finished record, so the lock stays 0 and both byte buffers stay empty.
TolvaBaseEventArgs TolvaBaseEventArgs::withCount(TolvaBaseEventType type, uint32_t count)
{
    FUNCLOG;
    TolvaBaseEventArgs args(type);
    args.m_count = count;
    return args;
}

TolvaBaseEventType TolvaBaseEventArgs::get_TolvaBaseEvent() const
{
    FUNCLOG;
    return m_type;
}

uint32_t TolvaBaseEventArgs::get_Count() const
{
    FUNCLOG;
    return m_count;
}

// Gives 0 for a record built without a lock word, so check the event type before reading meaning
// into it.
FeatureLock TolvaBaseEventArgs::get_FeatureLock() const
{
    FUNCLOG;
    return m_lock;
}

// An empty password leaves the buffer untouched, which the caller can only notice if it filled the
// buffer with known bytes beforehand.
void TolvaBaseEventArgs::get_Password(uint8_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_password, buffer, size);
}

void TolvaBaseEventArgs::get_Report(uint8_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_report, buffer, size);
}

// Delegating gives every scalar a defined value, as the class has no member initializers. The
// zeros for the link and line states match none of their named values, which start at 1, so an
// unfilled record does not look like a real state.
DeviceConfigEventArgs::DeviceConfigEventArgs()
    : DeviceConfigEventArgs(L"", L"", L"", static_cast<BatteryLevel>(0), 0, static_cast<HeadsetState>(0),
                            static_cast<HeadsetState>(0), 0, static_cast<AudioBandwidth>(0), static_cast<LinkState>(0),
                            static_cast<LinkState>(0), static_cast<LinkState>(0), static_cast<PSTNLineState>(0), false)
{
}

// Neighbouring parameters share types: three strings, two headset states, three link states. The
// compiler accepts them swapped, so keep the order when adding a call.
DeviceConfigEventArgs::DeviceConfigEventArgs(const std::wstring& base, const std::wstring& headset,
                                             const std::wstring& processor, BatteryLevel battery, int32_t mute,
                                             HeadsetState dock, HeadsetState range, int32_t headsetCount,
                                             AudioBandwidth bandwidth, LinkState audio, LinkState voip,
                                             LinkState pstn, PSTNLineState line, bool dectMode)
    : m_baseVersion(base), m_headsetVersion(headset), m_processorVersion(processor), m_battery(battery),
      m_mute(mute), m_dock(dock), m_range(range), m_headsetCount(headsetCount), m_bandwidth(bandwidth),
      m_audio(audio), m_voip(voip), m_pstn(pstn), m_line(line), m_dectMode(dectMode)
{
    FUNCLOG;
}

// The size counts wchar_t elements, not bytes; passing sizeof of the buffer would allow a write
// past its end.
void DeviceConfigEventArgs::get_BaseVersion(wchar_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_baseVersion, buffer, size);
}

void DeviceConfigEventArgs::get_HeadsetVersion(wchar_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_headsetVersion, buffer, size);
}

void DeviceConfigEventArgs::get_ProcessorVersion(wchar_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_processorVersion, buffer, size);
}

// Fits members returned by value only; the version texts need the copying accessors above.
#define TOLVA_CONFIG_GETTER(type, name, member)                                                        \
    type DeviceConfigEventArgs::name() const                                                           \
    {                                                                                                  \
        FUNCLOG;                                                                                       \
        return member;                                                                                 \
    }

TOLVA_CONFIG_GETTER(BatteryLevel, get_BatteryLevel, m_battery)
TOLVA_CONFIG_GETTER(int32_t, get_MuteState, m_mute)
TOLVA_CONFIG_GETTER(HeadsetState, get_DockState, m_dock)
TOLVA_CONFIG_GETTER(HeadsetState, get_RangeState, m_range)
TOLVA_CONFIG_GETTER(int32_t, get_HeadsetCount, m_headsetCount)
TOLVA_CONFIG_GETTER(AudioBandwidth, get_AudioBandwidth, m_bandwidth)
TOLVA_CONFIG_GETTER(LinkState, get_AudioState, m_audio)
TOLVA_CONFIG_GETTER(LinkState, get_VOIPState, m_voip)
TOLVA_CONFIG_GETTER(LinkState, get_PSTNState, m_pstn)
TOLVA_CONFIG_GETTER(PSTNLineState, get_LineState, m_line)
TOLVA_CONFIG_GETTER(bool, get_DECTMode, m_dectMode)
#undef TOLVA_CONFIG_GETTER

DeviceVersionEventArgs::DeviceVersionEventArgs() : DeviceVersionEventArgs(L"", L"", L"", static_cast<HeadsetType>(0))
{
}

// The type comes last in the parameters but is the first member, and is therefore initialized
// first.
DeviceVersionEventArgs::DeviceVersionEventArgs(const std::wstring& base, const std::wstring& headset,
                                               const std::wstring& processor, HeadsetType type)
    : m_type(type), m_baseVersion(base), m_headsetVersion(headset), m_processorVersion(processor)
{
    FUNCLOG;
}

HeadsetType DeviceVersionEventArgs::get_HeadsetType() const
{
    FUNCLOG;
    return m_type;
}

void DeviceVersionEventArgs::get_BaseVersion(wchar_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_baseVersion, buffer, size);
}

void DeviceVersionEventArgs::get_HeadsetVersion(wchar_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_headsetVersion, buffer, size);
}

void DeviceVersionEventArgs::get_ProcessorVersion(wchar_t* buffer, int32_t size) const
{
    FUNCLOG;
    copyOut(m_processorVersion, buffer, size);
}
