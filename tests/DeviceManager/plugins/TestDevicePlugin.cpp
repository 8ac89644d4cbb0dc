// A device-support library for the device manager's tests: the five exports,
// a settable CanUnload, call counters, and handlers that keep the class name
// they were made for. Built without the runtime's libraries: it sees the
// runtime only through the interfaces it is given.
#include "DeviceManager/DeviceManager/InterfaceQuery.h"
#include "Foundation/LogWriter.h"

#include <atomic>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

enum Kind { kHostCommand = 0, kDeviceEvents = 1, kDeviceListener = 2, kKinds = 3 };

std::atomic<bool> g_canUnload{false};
std::atomic<int> g_calls[kKinds];
std::atomic<int> g_loggerCalls{0};
std::atomic<int> g_live{0};
std::mutex g_namesLock;
std::wstring g_names[kKinds];

void made(Kind kind, const wchar_t* name)
{
    ++g_calls[kind];
    std::lock_guard<std::mutex> guard(g_namesLock);
    g_names[kind] = name ? name : L"";
}

// A class name the handlers refuse ("Null") or throw for ("Throw").
bool refused(const wchar_t* name)
{
    if (name && std::wcscmp(name, L"Throw") == 0)
        throw std::runtime_error("plugin refuses to build");
    return name && std::wcscmp(name, L"Null") == 0;
}

class PluginHostCommand final : public IHostCommandDisposable, public IExtendedVersion {
public:
    PluginHostCommand(IDevice* device, const wchar_t* name) : device_(device), name_(name), query_(this) { ++g_live; }
    ~PluginHostCommand() override { --g_live; }
    void Release() override { delete this; }
    IHostCommandQuery* getQuery() override { return &query_; }
    DMResult setRing(bool) override { return DM_RESULT_SUCCESS; }
    DMResult getAudioState(AudioState&) const override { return DM_RESULT_SUCCESS; }
    DMResult setAudioState(AudioState) override { return DM_RESULT_SUCCESS; }
    DMResult getMute(bool&) const override { return DM_RESULT_SUCCESS; }
    DMResult registerCommand(RegistrationType) override { return DM_RESULT_SUCCESS; }
    // Every version text is the class name the command was made for.
    DMResult getVersion(VersionType, wchar_t* buffer, uint32_t length) const override
    {
        if (!buffer || length <= name_.size())
            return DM_RESULT_BUFFER_TOO_SMALL;
        std::wcscpy(buffer, name_.c_str());
        return DM_RESULT_SUCCESS;
    }
    bool isSupported(FeatureType) const override { return false; }
    int32_t getProductId() override { return device_->getProductID(); }
    int32_t getVersionNumber() override { return device_->getVersionNumber(); }

private:
    IDevice* device_;
    std::wstring name_;
    HostCommandQuery query_;
};

class PluginEvents final : public IDeviceEventsDisposable {
public:
    PluginEvents() : query_(this) { ++g_live; }
    virtual ~PluginEvents() { --g_live; }
    void Release() override { delete this; }
    IDeviceEventsQuery* getQuery() override { return &query_; }
    DMResult regCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregCbDeviceEvents(IDeviceEventsCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult setInputReport(const uint8_t*, int32_t) override { return DM_RESULT_SUCCESS; }

private:
    DeviceEventsQuery query_;
};

class PluginListener final : public IDeviceListenerDisposable {
public:
    PluginListener() : query_(this) { ++g_live; }
    ~PluginListener() override { --g_live; }
    void Release() override { delete this; }
    IDeviceListenerQuery* getQuery() override { return &query_; }
    DMResult ring(bool) override { return DM_RESULT_SUCCESS; }
    DMResult getAudioState(AudioState&) const override { return DM_RESULT_SUCCESS; }
    DMResult setAudioState(AudioState) override { return DM_RESULT_SUCCESS; }
    DMResult getMute(bool&) const override { return DM_RESULT_SUCCESS; }
    DMResult setMute(bool) override { return DM_RESULT_SUCCESS; }
    DMResult getTiltora(bool&) const override { return DM_RESULT_SUCCESS; }
    DMResult setTiltora(bool) override { return DM_RESULT_SUCCESS; }
    DMResult getAudioMixerState(int32_t&) const override { return DM_RESULT_SUCCESS; }
    DMResult setAudioMixerState(int32_t) override { return DM_RESULT_SUCCESS; }
    DMResult getDefaultLine(LineType&) const override { return DM_RESULT_SUCCESS; }
    DMResult setDefaultLine(LineType) override { return DM_RESULT_SUCCESS; }
    DMResult inCall(bool) override { return DM_RESULT_SUCCESS; }
    DMResult setActiveLink(LineType, bool) override { return DM_RESULT_SUCCESS; }
    DMResult isLineActive(LineType, bool&) const override { return DM_RESULT_SUCCESS; }
    DMResult hold(LineType, bool) override { return DM_RESULT_SUCCESS; }
    DMResult getHoldState(LineType, bool&) override { return DM_RESULT_SUCCESS; }
    DMResult getAudioLinkState(AudioLinkState&) const override { return DM_RESULT_SUCCESS; }
    DMResult getAudioLocation(AudioLocation&) const override { return DM_RESULT_SUCCESS; }
    DMResult registerCallback(IDeviceListenerCallback*) override { return DM_RESULT_SUCCESS; }
    DMResult unregisterCallback(IDeviceListenerCallback*) override { return DM_RESULT_SUCCESS; }

private:
    DeviceListenerQuery query_;
};

} // namespace

extern "C" {

bool CanUnload()
{
    return g_canUnload.load();
}

int SetLogger(LogWriterCallback logger)
{
    ++g_loggerCalls;
    if (logger)
        logger(static_cast<LogLevel>(4), "test device plugin has a logger", "SetLogger", "<>");
    return 0;
}

IHostCommandDisposable* GetHostCommand(IDevice* device, const wchar_t* name)
{
    made(kHostCommand, name);
    return refused(name) ? nullptr : new PluginHostCommand(device, name);
}

IDeviceEventsDisposable* GetDeviceEvents(IDevice*, const wchar_t* name)
{
    made(kDeviceEvents, name);
    return refused(name) ? nullptr : new PluginEvents();
}

#ifndef PLUGIN_WITHOUT_LISTENER
IDeviceListenerDisposable* GetDeviceListener(IDevice*, const wchar_t* name)
{
    made(kDeviceListener, name);
    return refused(name) ? nullptr : new PluginListener();
}
#endif

const char* KVN_GetDllVersion()
{
    return "7.3.12";
}

// For the tests, reached by opening the loaded library once more.
void TestPlugin_SetCanUnload(bool can)
{
    g_canUnload.store(can);
}

int TestPlugin_Calls(int kind)
{
    return kind >= 0 && kind < kKinds ? g_calls[kind].load() : g_loggerCalls.load();
}

int TestPlugin_Live()
{
    return g_live.load();
}

void TestPlugin_LastName(int kind, wchar_t* out, int length)
{
    std::lock_guard<std::mutex> guard(g_namesLock);
    std::wcsncpy(out, g_names[kind].c_str(), static_cast<size_t>(length - 1));
    out[length - 1] = L'\0';
}

} // extern "C"
