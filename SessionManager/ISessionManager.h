// The session manager's two faces: ISessionManager for hosts and plug-ins,
// ISessionManagerInt for plug-ins, the interface module and the
// configuration manager; and the subscriber interfaces it calls.
//
// Plug-ins are built against these declarations, so the order of every
// virtual operation is fixed. Neither face has a virtual destructor: the
// session manager is destroyed by its owner only. Results are SMResult
// codes unless said otherwise.
//
// Sessions: a session's call-state notices come with the call manager's main
// lock held, its call requests (MakeCall) with no lock of the runtime held,
// except those of a display device's dialled digits and call-log button;
// CallManager/Session.h says what a subscriber may do inside each.
// unregisterSession takes the session off the list and ends its calls (its
// subscribers hear CALL_ENDED, and CALL_IDLE after the last call); a call
// its thread places afterwards is refused. Outside a delivery it first waits
// for a call request to the session under way on another thread; inside any
// delivery it returns without waiting. The caller still Releases the session.
#pragma once

#include "CallManager/ICallManager.h"
#include "Foundation/LogWriter.h"
#include "Foundation/ProcWatch.h"
#include "SessionManager/IPlugin.h"
#include "SessionManager/LogLevel.h"

#include <cstdint>
#include <string>
#include <vector>

class IDevice;
class IDeviceGroup;

// Passed unchanged from firePluginAction to its subscribers.
struct PluginActionArgs {
    int32_t pluginId;
    int32_t action;
    int64_t value;
    wchar_t text[256];
};

class ISessionManagerEvents {
public:
    // The answers are not read.
    virtual bool OnCallStateChanged(const CallStateEventArgs& args) = 0;
    virtual bool OnDeviceStateChanged(const DeviceStateEventArgs& args) = 0;
    virtual ~ISessionManagerEvents() = default;
};

class ISessionManagerEventsExt {
public:
    virtual void onPluginStateChanged(const PluginEventArgs& args) = 0;
    virtual void onCallControlChanged(const bool& enabled) = 0;
    virtual ~ISessionManagerEventsExt() = default;
};

class ISessionManagerIntDevEvents {
public:
    virtual void onDeviceAdded(const wchar_t* const& devicePath) = 0;
    virtual void onDeviceRemoved(const wchar_t* const& devicePath) = 0;
    virtual ~ISessionManagerIntDevEvents() = default;
};

class ISessionManagerPluginActionEvents {
public:
    virtual void onPluginAction(const PluginActionArgs& args) = 0;
    virtual ~ISessionManagerPluginActionEvents() = default;
};

// The runtime hands this face out through getSessionManager and the internal
// one through getSessionManagerInt (OskellRuntimeSDK.h). The runtime's
// configuration manager (getConfigManager) is not activated by the runtime:
// a host that wants it to apply preferences and load the enabled plug-ins
// casts it to Korvane::ConfigurationManager (Configuration/ConfigurationManager.h)
// and calls Activate(sessionManager, sessionManagerInt), then Init and Apply.
class ISessionManager {
public:
    // A host session: it gets a fresh plug-in id of its own (8600, 8700,
    // ...), so the call requests the runtime addresses to a plug-in's id do
    // not reach it. A plug-in registers with
    // ISessionManagerInt::registerSession(name, pluginId, out) to receive its
    // calls. The session belongs to the caller, who unregisters it before
    // giving it back with Release.
    virtual SMResult registerSession(const wchar_t* name, ISession** session) = 0;
    virtual SMResult unregisterSession(ISession* session) = 0;
    virtual SMResult setPluginStatus(int pluginId, PluginState state) = 0;
    virtual SMResult getActive(int pluginId, bool& active) = 0;
    // SM_OPTION_START_PLUGINS with 1 loads the plug-ins of the plug-in paths,
    // then the interface module; the answer is the module's: 0 when one
    // started, 6 when it failed, 1 when none is installed, even when every
    // plug-in started, and also when a library failed to load (their
    // results reach only the log, a library's with the loader's reason; see
    // setPluginStatus events and getActive, or LoadLibfile, which answers 1
    // for such a library). Other values of it give 5.
    // SM_OPTION_SUPPRESS_DIALTONE goes to the call manager.
    virtual SMResult setOption(eSessionMgrOption option, int value) = 0;
    virtual SMResult getOption(eSessionMgrOption option, int* value, short arg1, short* arg2) = 0;
    virtual SMResult registerCallback(ISessionManagerEvents* subscriber) = 0;
    virtual SMResult unregisterCallback(ISessionManagerEvents* subscriber) = 0;
    // Owned by the call manager.
    virtual SMResult getUserPreference(IUserPreference** out) = 0;
    // A new snapshot; the caller gives it back with Release.
    virtual SMResult getCallManagerState(ICallManagerState** out) = 0;
    // A proxy of the primary device; the caller gives it back with Release.
    virtual SMResult getActiveDevice(IDevice** out) = 0;
    // Lent by the call manager.
    virtual SMResult getDeviceForPath(const wchar_t* path, IDevice** out) = 0;
};

class ISessionManagerInt {
public:
    // A session under the plug-in's own id: the call requests for that id
    // (MakeCall) reach its subscribers' OnCallRequest.
    virtual SMResult registerSession(const wchar_t* name, int pluginId, ISession** session) = 0;
    virtual SMResult regCbPluginEvents(ISessionManagerEventsExt* subscriber) = 0;
    virtual SMResult unregCbPluginEvents(ISessionManagerEventsExt* subscriber) = 0;
    virtual SMResult regPluginActionEvents(ISessionManagerPluginActionEvents* subscriber) = 0;
    virtual SMResult unregPluginActionEvents(ISessionManagerPluginActionEvents* subscriber) = 0;
    virtual SMResult GetPluginProperties(int pluginId, PluginMetadata& metadata) = 0;
    virtual SMResult LoadPlugin(int pluginId) = 0;
    virtual SMResult LoadLibfile(const std::string& path) = 0;
    virtual void SetPluginPaths(std::vector<std::wstring> paths) = 0;
    // A copy, so a load running meanwhile cannot change it under the caller.
    virtual std::vector<std::wstring> GetPluginPaths() = 0;
    virtual SMResult UnloadPlugin(int pluginId) = 0;
    virtual SMResult MakeCall(int pluginId, IContact* contact) = 0;
    // New groups and devices owned by the caller.
    virtual SMResult getDevices(IDeviceGroup** out) = 0;
    virtual SMResult getDevice(const wchar_t* path, IDevice** out) = 0;
    virtual SMResult getHIDDevices(unsigned short usagePage, IDeviceGroup** out) = 0;
    virtual SMResult SetLogLevel(OskellLogLevel level) = 0;
    virtual SMResult SetCallControl(bool enable) = 0;
    virtual SMResult SetActiveDevice(int productId) = 0;
    virtual SMResult SetActiveDevice(const std::wstring& devicePath) = 0;
    virtual SMResult GetPluginId(int& pluginId, const std::wstring& name) = 0;
    virtual SMResult GetPluginNameExternal(int pluginId, wchar_t* buffer, int size) = 0;
    virtual SMResult GetPluginName(int pluginId, std::wstring& name) = 0;
    virtual SMResult regCbDevEvents(ISessionManagerIntDevEvents* subscriber) = 0;
    virtual SMResult unregCbDevEvents(ISessionManagerIntDevEvents* subscriber) = 0;
    virtual SMResult firePluginAction(const PluginActionArgs& args) = 0;
    virtual LogWriterCallback GetLoggerProxy() = 0;
    virtual int AddProcWatch(const wchar_t* processName, ProcWatchCallback callback) = 0;
    virtual int RemoveProcWatch(const wchar_t* processName, ProcWatchCallback callback) = 0;
};
