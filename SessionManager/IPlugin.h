// What a softphone plug-in library offers the runtime, and the records that
// describe its plug-ins. Plug-in libraries are built apart from the runtime
// against this header, so the layouts below are fixed.
//
// A plug-in library exports, with C linkage:
//   int getPluginCount();
//   void getPluginProperties(PluginProperties* out, int index);
//   void getPlugin(const wchar_t* className, IPlugin** out);
//   void releasePlugin();            (optional; called just before the library is closed)
// The runtime never deletes or releases a plug-in object.
#pragma once

#include <cstddef>
#include <cstdint>

class ISessionManager;
class ISessionManagerInt;

// The fixed description of one plug-in; every text is meant to be
// terminated, but the runtime reads at most the array's length.
struct PluginProperties {
    int32_t id;
    wchar_t name[64];
    wchar_t className[64];
    wchar_t text[128];
    bool initOnLoad;
    bool activeAfterInit;
    uint8_t propertyFlag1;
    uint8_t propertyFlag2;
};

static_assert(sizeof(wchar_t) == 4);
static_assert(offsetof(PluginProperties, name) == 4);
static_assert(offsetof(PluginProperties, className) == 260);
static_assert(offsetof(PluginProperties, text) == 516);
static_assert(offsetof(PluginProperties, initOnLoad) == 1028);
static_assert(offsetof(PluginProperties, activeAfterInit) == 1029);
static_assert(offsetof(PluginProperties, propertyFlag1) == 1030);
static_assert(offsetof(PluginProperties, propertyFlag2) == 1031);
static_assert(sizeof(PluginProperties) == 1032);

enum PluginState : int32_t {
    PLUGIN_NONE = 0,
    PLUGIN_STARTED = 1,
    PLUGIN_ACTIVE = 2,
    PLUGIN_ONLINE = 3,
    PLUGIN_OFFLINE = 4,
    PLUGIN_INACTIVE = 5,
    PLUGIN_LOADED = 6,
    PLUGIN_INITIALIZED = 7,
    PLUGIN_UNLOADED = 9,
};
typedef PluginState ePluginState;

struct PluginEventArgs {
    int32_t pluginId;
    int32_t state;
};
static_assert(sizeof(PluginEventArgs) == 8);

// A loaded plug-in as the session manager describes it; every text is
// terminated inside its field.
struct PluginMetadata {
    char version[24];
    char libraryPath[254];
    char text[24];
    int32_t state;
    bool inCall;
    bool known;
    bool running;
    uint8_t propertyFlag1;
    uint8_t propertyFlag2;
    int32_t id;
};
static_assert(offsetof(PluginMetadata, libraryPath) == 24);
static_assert(offsetof(PluginMetadata, text) == 278);
static_assert(offsetof(PluginMetadata, state) == 304);
static_assert(offsetof(PluginMetadata, inCall) == 308);
static_assert(offsetof(PluginMetadata, propertyFlag2) == 312);
static_assert(offsetof(PluginMetadata, id) == 316);
static_assert(sizeof(PluginMetadata) == 320);

// A plug-in object. Init receives the session manager's two faces; the
// plug-in may open sessions and report its state from inside it, but a state
// reported there is replaced when Init returns 0: the session manager then
// records PLUGIN_INITIALIZED (and PLUGIN_ACTIVE right after when the
// properties' activeAfterInit is set). A plug-in that reports its own
// PLUGIN_ACTIVE does so after Init has returned, for example from the thread
// that connects it to its softphone. When Init answers non-zero, Exit is
// called at once and the plug-in stays listed without its object; otherwise
// Exit comes when it is unloaded or every plug-in exits.
//
// To receive call requests (ISessionManagerInt::MakeCall) a plug-in registers
// its session under its own id with ISessionManagerInt::registerSession(name,
// id, out) and subscribes an ICallEvents to it; OnCallRequest then runs on
// the requesting thread (see CallManager/Session.h for what it may do there).
//
// Init runs on the thread that starts the plug-ins with no lock of the
// session manager held: other threads may register sessions and load other
// libraries meanwhile. Exit runs under the session manager's plug-in lock.
// From inside either, loading or unloading plug-ins, starting them and
// turning call control off are refused with an error line; sessions, states
// and name lookups answer. When the session manager goes (or a firmware
// update begins) it waits up to 5 s for an Init under way; a plug-in still
// in Init then is logged by name and left running: its Exit is not called and
// its library stays open. Whatever a library's functions throw is caught: the
// library is skipped with an error line naming its file.
class IPlugin {
public:
    virtual int Init(ISessionManager* sessionManager, ISessionManagerInt* sessionManagerInt) = 0;
    virtual int Exit() = 0;
    virtual ~IPlugin() = default;
};

extern "C" {
typedef int (*GetPluginCountFn)();
typedef void (*GetPluginPropertiesFn)(PluginProperties* out, int index);
typedef void (*GetPluginFn)(const wchar_t* className, IPlugin** out);
typedef void (*ReleasePluginFn)();
typedef int (*InitLyncInterfaceFn)(ISessionManager*, ISessionManagerInt*);
typedef int (*ExitLyncInterfaceFn)();
}
