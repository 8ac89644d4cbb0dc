// Starts the runtime, looks at its configuration and session manager, reads
// the installed-devices file through the header-only reader (which needs
// Boost's headers and libraries from the package files), stops it.
//
//   tiny_host [<plug-in folder> <plug-in id>]
//
// Given a folder, it also loads the softphone plug-ins in it, sees the one of
// the id active and unloads it.
#include "Configuration/IConfigurationManager.h"
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "DeviceManager/DeviceManager/Serializer.h"
#include "Foundation/PathUtils.h"
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"
#include "SessionManager/ISessionManager.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool runPlugin(ISessionManager* sessions, const char* folder, int pluginId)
{
    ISessionManagerInt* internal = nullptr;
    if (getSessionManagerInt(&internal) != 0 || !internal)
        return false;
    const std::string path(folder);
    internal->SetPluginPaths({std::wstring(path.begin(), path.end())});
    sessions->setOption(SM_OPTION_START_PLUGINS, 1);
    bool active = false;
    sessions->getActive(pluginId, active);
    std::printf("tiny host: plug-in %d active: %s\n", pluginId, active ? "yes" : "no");
    return internal->UnloadPlugin(pluginId) == SM_RESULT_SUCCESS && active;
}

} // namespace

int main(int argc, char** argv)
{
    if (InitOskellRuntime() != 0)
        return 1;
    ISessionManager* sessions = nullptr;
    IConfigurationManager* config = nullptr;
    if (getSessionManager(&sessions) != 0 || !sessions || getConfigManager(&config) != 0 || !config)
        return 2;
    std::printf("tiny host: runtime started, client mode %d\n", static_cast<int>(config->GetClientMode()));
    InstalledDevices devices;
    Korvane::Serializer<InstalledDevices, true> reader(Korvane::PathUtils::getInstalledDevicesFileName());
    const bool read = reader.Deserialize(devices);
    std::printf("tiny host: installed-devices file read %s, %zu entries\n", read ? "yes" : "no", devices.devices.size());
    const bool pluginRan = argc < 3 || runPlugin(sessions, argv[1], std::atoi(argv[2]));
    ShutDownOskellRuntime();
    std::printf("tiny host: runtime stopped\n");
    return pluginRan ? 0 : 3;
}
