// Feeds arbitrary input reports to the events base of a device with a fixed
// vendor descriptor (through the real attributes, usage objects and base
// host command, without a device behind them), and arbitrary report
// sequences to the HID pipe decoder. Each report sits in a buffer of exactly
// its length, so a read past the received bytes is caught. One events base
// and one decoder live across inputs, so state kept between reports is
// fuzzed too, and a subscriber reads every record fired.
//
// Input: byte 0 chooses the target (bit 0: the pipe decoder alone; else
// bits 1-3: the events base, the Tandrel, Sterrow, Sterrow5, QK26 or Ixo
// decoder, the events base again for 6 and 7), then reports follow, each as
// a length byte and that many bytes. The QK26 and Ixo decoders sit on
// devices of their own whose host commands are the family's.
#include "DeviceManager/DeviceManager/BaseDeviceEvents.h"
#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/DeviceManager/DeviceAttributes.h"
#include "DeviceManager/IxoDevice/IxoCommand.h"
#include "DeviceManager/IxoDevice/IxoEvent.h"
#include "DeviceManager/QK26Device/QK26Command.h"
#include "DeviceManager/QK26Device/QK26Event.h"
#include "DeviceManager/SterrowDevice/Sterrow5Event.h"
#include "DeviceManager/SterrowDevice/SterrowEvent.h"
#include "DeviceManager/TandrelDevice/TandrelEvent.h"
#include "Foundation/LogWriter.h"
#include "Hidal/HidalDevice.h"
#include "Hidal/HidalParser.h"
#include "Platform/SimDescriptorBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;

// Builds one vendor collection whose reports differ in shape: single bits, bytes, 16 and 32 bit
// values and byte arrays. HID global items (report size, count, logical range) stay in force until
// changed, so the order of the calls matters: report 4 sets only its count and takes the 8 bit
// size and the 0 to 255 range from report 3.
std::vector<uint8_t> descriptor()
{
    sim::DescriptorBuilder b;
    b.usagePage(0xFFA0).usage(0x01).collection(sim::kApplication);
    const uint32_t buttons[] = {0x21, 0x32, 0x34, 0x59, 0x5B, 0x60, 0x61, 0x80, 0x81, 0x82, 0x8A, 0x8B, 0x9C,
                                0x9D, 0xA1, 0xA6, 0xAB, 0xB1, 0xB2, 0xB3, 0xB5, 0xB7, 0xC6, 0xD0, 0xD1, 0xF8,
                                0xF9, 0x40};
    b.reportId(1).logical(0, 1).reportSize(1).reportCount(static_cast<uint32_t>(std::size(buttons)));
    for (uint32_t u : buttons)
        b.usage(u);
    // 28 button bits and 4 padding bits make 32, so usage 0x33 starts on a byte boundary. With the
    // report id in front, report 1 is 1 + 4 + 1 = 6 bytes long. Adding a button means shrinking
    // the padding.
    b.input(kVar).inputPadding(4);
    b.logical(0, 255).reportSize(8).reportCount(1).usage(0x33).input(kVar);
    b.reportId(2).logical(0, 0xFFFF).reportSize(16).reportCount(1);
    for (uint32_t u : {0x84, 0x85, 0x86, 0xAA})
        b.usage(u).input(kVar);
    b.reportSize(32).logical(0, 0x7FFFFFFF).usage(0x91).input(kVar);
    // Size and range must be set back here, since the 32 bit field above changed both. 63 data
    // bytes and the report id give 64 bytes.
    b.reportId(3).logical(0, 255).reportSize(8).reportCount(63).usage(0x30).input(kVar);
    b.reportId(4).reportCount(8).usage(0x88).input(kVar);
    b.reportId(5).reportCount(1).usage(0x71).input(kVar);
    b.reportId(8).reportCount(6).usage(0xE7).input(kVar);
    b.reportId(9).reportCount(2).usage(0x8C).input(kVar);
    // Eight one-bit fields fill one feature byte. 0xF8 and 0xB5 are also buttons of report 1, so
    // these usages exist both as input and as feature.
    b.reportId(10).logical(0, 1).reportSize(1).reportCount(8);
    for (uint32_t u : {0x09, 0x17, 0x18, 0x1E, 0x2A, 0xF8, 0xB5, 0x20})
        b.usage(u);
    b.feature(kVar);
    b.endCollection();
    return b.bytes();
}

// A device with attributes and a host command and nothing behind them:
// every transfer fails at once.
class BareDevice : public IDevice {
public:
    // Only borrows the attributes: they must outlive the device, and several devices may share one
    // object, as the three in Target do.
    explicit BareDevice(IDeviceAttributes* attributes) : attributes_(attributes) {}
    void Release() override {}
    uint16_t getProductID() const override { return 0x0150; }
    uint16_t getVendorID() const override { return KORVANE_VID; }
    uint16_t getVersionNumber() const override { return 0x0100; }
    DMResult getDevicePath(wchar_t* b, int n) const override { return text(L"HID_Device:vid_3a5c_pid_0150", b, n); }
    DMResult getInternalName(wchar_t* b, int n) const override { return text(L"", b, n); }
    DMResult getProductName(wchar_t* b, int n) const override { return text(L"Fuzz Headset", b, n); }
    DMResult getManufacturerName(wchar_t* b, int n) const override { return text(L"", b, n); }
    DMResult getSerialNumber(wchar_t* b, int n) const override { return text(L"", b, n); }
    bool isAttached() const override { return false; }
    bool attach() override { return false; }
    bool detach() override { return false; }
    bool isSupported(USAGE) const override { return false; }
    DMResult getDeviceAttributes(IDeviceAttributes** out) const override { return lend(attributes_, out); }
    DMResult getHostCommand(IHostCommand** out) const override { return lend(hostCommand, out); }
    // The interface is named because it cannot be deduced from nullptr. The caller gets
    // DM_RESULT_SUCCESS together with a null pointer, so the result code alone does not tell it
    // that there is an object.
    DMResult getDeviceEvents(IDeviceEvents** out) const override { return lend<IDeviceEvents>(nullptr, out); }
    DMResult getDeviceListener(IDeviceListener** out) const override { return lend<IDeviceListener>(nullptr, out); }
    DMResult setOption(DeviceOption, int) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getOption(DeviceOption, int*, short, short*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult registerCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult unregisterCallback(IDeviceCallback*) override { return DM_RESULT_NOT_SUPPORTED; }
    DMResult getDeviceType(unsigned int* count, IDevice::DeviceType*) override
    {
        if (count)
            *count = 0;
        return DM_RESULT_SUCCESS;
    }
    IDeviceManager* getDeviceManager() override { return nullptr; }

    // Set after construction, because a host command's constructor needs the device first. Until
    // then getHostCommand succeeds with null. Not owned.
    IHostCommand* hostCommand = nullptr;

private:
    template <class I>
    static DMResult lend(I* object, I** out)
    {
        if (!out)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        *out = object;
        return DM_RESULT_SUCCESS;
    }
    // Copies a text into a caller's buffer whose size counts wide characters, the terminator
    // included: L"Fuzz Headset" has 12 characters, so size 12 is too small and 13 fits, and even
    // an empty text needs 1. Nothing is written on failure.
    static DMResult text(const wchar_t* value, wchar_t* buffer, int size)
    {
        // Tested before the cast to size_t below, which would turn -1 into a huge size that passes
        // the length test.
        if (size < 0)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        if (!buffer)
            return DM_RESULT_FAIL;
        if (std::wcslen(value) + 1 > static_cast<size_t>(size))
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::wcscpy(buffer, value);
        return DM_RESULT_SUCCESS;
    }

    IDeviceAttributes* attributes_;
};

// Reads every field of every record it is given, names up to their NUL.
struct Subscriber : IDeviceEventsCallback, IDeviceEventsExtCallback, IBaseEventsCallback,
                    IMobilePresenceEventsCallback, IMOCEventsCallback, IMOCEventsExtCallback, IHIDPipeEventsCallback {
    // Adds up the record's raw bytes, which may be read as unsigned char whatever the type. A
    // pointer inside a record counts with its own bytes only; what it points to is not read.
    template <class Record>
    void touch(const Record& record)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        for (size_t i = 0; i < sizeof record; ++i)
            sum += bytes[i];
    }
    void onTalkButtonPressed(const DeviceEventArgs& a) override { touch(a.button); }
    void onButtonPressed(const DeviceEventArgs& a) override { touch(a.button); }
    void onMuteStateChanged(const DeviceEventArgs& a) override { touch(a.muted); }
    void onAudioStateChanged(const DeviceEventArgs& a) override { touch(a.audioState); }
    void onFlashButtonPressed(const DeviceEventArgs& a) override { touch(a.button); }
    void onSmartButtonPressed(const DeviceEventArgs& a) override { touch(a.button); }
    void onBatteryLevelChanged(const BatteryLevelEventArgs& a) override { touch(a); }
    // strlen and wcslen walk to the terminator, so a text left without one makes them read on past
    // its end.
    void onHeadsetStateChanged(const HeadsetStateEventArgs& a) override
    {
        sum += std::strlen(a.stateText) + std::wcslen(a.devicePath);
    }
    void onBaseEventReceived(const BaseEventArgs& a) override { touch(a); }
    void onPresenceChanged(const MobilePresenceEventArgs& a) override { sum += std::strlen(a.callerIdText); }
    void onMOCStateChanged(const MOCEventArgs& a) override { touch(a); }
    void onMOCHookChanged(const MOCEventArgs& a) override { touch(a); }
    void onMOCReportReceived(const MOCEventArgs& a) override { touch(a); }
    void OnMOCDisplayDataReceived(const MOCDisplayEventArgs& a) override
    {
        // The count is checked before it bounds the loop over the calls; the trap stops the run
        // even in a build without a sanitizer.
        if (a.callCount > MOC_DISPLAY_MAX_CALLS)
            __builtin_trap();
        for (uint32_t i = 0; i < a.callCount; ++i)
            sum += std::wcslen(a.calls[i].callerId) + std::wcslen(a.calls[i].friendlyName);
    }
    void onHIDPipeEventReceived(const HIDPipeEventArgs& a) override { touch(a); }

    size_t sum = 0;
};

// The Ixo classes leave these to the host.
class FuzzIxoCommand : public IxoCommand {
public:
    using IxoCommand::IxoCommand;
    // The qualified name calls the base body directly; an unqualified call would come back here
    // without end.
    DMResult getMute(bool& mute) const override { return IxoCommand::getMute(mute); }
};
class FuzzIxoEvent : public IxoEvent {
public:
    using IxoEvent::IxoEvent;
    DMResult regCbDeviceEvents(IDeviceEventsCallback* callback) override { return registerCallback(callback); }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback* callback) override { return unregisterCallback(callback); }
};

// Owns the devices, host commands and decoders with the one subscriber they share. Objects hold
// pointers to each other and to members, so a Target must stay at its address, and members are
// declared after what their constructors take.
struct Target {
    Target()
    {
        LogWriter_setLogLevel(LOG_FATAL);
        std::vector<uint8_t> bytes = descriptor();
        handle.path = L"HID_Device:vid_3a5c_pid_0150";
        handle.parser = std::make_shared<HIDAL_Parser>(
            hidal_make_parser(bytes.data(), static_cast<uint32_t>(bytes.size()), 0xFFA0), nullptr);
        attributes = std::make_unique<DeviceAttributes>(&handle);
        device = std::make_unique<BareDevice>(attributes.get());
        hostCommand = std::make_unique<BaseHostCommand>(device.get());
        // Closes the loop between device and host command. It comes before the events objects are
        // built on this device, so getHostCommand has an answer for them from the start.
        device->hostCommand = hostCommand.get();
        events = std::make_unique<BaseDeviceEvents>(device.get());
        events->regCbDeviceEvents(&subscriber);
        events->regCbDeviceEventsExt(&subscriber);
        events->regCbBaseEvents(&subscriber);
        events->regCbMobilePresenceEvents(&subscriber);
        events->regCbMOCEvents(&subscriber);
        events->regCbMOCEventsExt(&subscriber);
        events->regCbHIDPipeEvents(&subscriber);
        decoder.regCbMOCEventsExt(&subscriber);
        tandrel = std::make_unique<TandrelEvent>(device.get());
        sterrow = std::make_unique<SterrowEvent>(device.get());
        sterrow5 = std::make_unique<Sterrow5Event>(device.get());
        for (IDeviceEvents* family : {static_cast<IDeviceEvents*>(tandrel.get()),
                                      static_cast<IDeviceEvents*>(sterrow.get()),
                                      static_cast<IDeviceEvents*>(sterrow5.get())})
            family->regCbDeviceEvents(&subscriber);
        sterrow5->regCbDeviceEventsExt(&subscriber);
        sterrow5->regCbMOCEvents(&subscriber);

        // A BareDevice has room for one host command, so each of these two families needs its own
        // device. The attributes are shared.
        qk26Device = std::make_unique<BareDevice>(attributes.get());
        qk26Command = std::make_unique<QK26Command>(qk26Device.get());
        qk26Device->hostCommand = qk26Command.get();
        qk26 = std::make_unique<QK26Event>(qk26Device.get());
        ixoDevice = std::make_unique<BareDevice>(attributes.get());
        ixoCommand = std::make_unique<FuzzIxoCommand>(ixoDevice.get());
        ixoDevice->hostCommand = ixoCommand.get();
        ixo = std::make_unique<FuzzIxoEvent>(ixoDevice.get());
        qk26->regCbDeviceEvents(&subscriber);
        ixo->regCbDeviceEvents(&subscriber);
    }

    // Maps bits 1 to 3 to a decoder and never returns null once Target is built. The shift drops
    // bit 0: 0x06 gives 3, the Sterrow5 decoder, and 0x0E gives 7, which falls to the events base
    // like 0 and 6.
    IDeviceEvents* decoderOf(uint8_t choice)
    {
        switch ((choice >> 1) & 7) {
        case 1: return tandrel.get();
        case 2: return sterrow.get();
        case 3: return sterrow5.get();
        case 4: return qk26.get();
        case 5: return ixo.get();
        default: return events.get();
        }
    }

    HIDAL_Device handle;
    std::unique_ptr<DeviceAttributes> attributes;
    std::unique_ptr<BareDevice> device;
    std::unique_ptr<BaseHostCommand> hostCommand;
    Subscriber subscriber;
    std::unique_ptr<BaseDeviceEvents> events;
    HidPipeDataDecode decoder{nullptr, 64, 3};
    std::unique_ptr<TandrelEvent> tandrel;
    std::unique_ptr<SterrowEvent> sterrow;
    std::unique_ptr<Sterrow5Event> sterrow5;
    std::unique_ptr<BareDevice> qk26Device;
    std::unique_ptr<QK26Command> qk26Command;
    std::unique_ptr<QK26Event> qk26;
    std::unique_ptr<BareDevice> ixoDevice;
    std::unique_ptr<FuzzIxoCommand> ixoCommand;
    std::unique_ptr<FuzzIxoEvent> ixo;
};

// Built on the first input and never deleted, so no destructor runs at exit. The static pointer
// keeps the object reachable, which matters to a leak checker.
Target& target()
{
    static Target* t = new Target();
    return *t;
}

} // namespace

// Example: the bytes 06 02 01 FF 05 03 choose the Sterrow5 decoder, send it the report 01 FF, and
// then a report of the single byte 03, since the length 5 is cut to what is left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Target& t = target();
    const bool pipeOnly = data[0] & 1;
    IDeviceEvents* events = t.decoderOf(data[0]);
    size_t at = 1;
    while (at < size) {
        const size_t wanted = data[at++];
        // The length byte has been consumed, so at is at most size and the subtraction cannot
        // wrap. A length byte at the very end gives 0.
        const size_t length = std::min(wanted, size - at);
        // An empty report still gets a block of one byte as the target of memcpy, but the decoder
        // receives a null pointer with length 0 instead of it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
        std::memcpy(exact.get(), data + at, length);
        at += length;
        if (pipeOnly)
            t.decoder.setHidPipeInputReport(length ? exact.get() : nullptr, static_cast<int>(length));
        else
            events->setInputReport(length ? exact.get() : nullptr, static_cast<int32_t>(length));
    }
    return 0;
}
