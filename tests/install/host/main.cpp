// Starts the runtime, looks at its configuration and session manager, reads
// the installed-devices file through the header-only reader (which needs
// Boost's headers and libraries from the package files), stops it.
#include "Configuration/IConfigurationManager.h"
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "DeviceManager/DeviceManager/Serializer.h"
#include "Foundation/PathUtils.h"
#include "OskellRuntimeSDK/OskellRuntimeSDK.h"
#include "SessionManager/ISessionManager.h"

#include <cstdio>

int main()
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
    std::printf("tiny host: installed-devices file read %s, %zu entries\n", reader.Deserialize(devices) ? "yes" : "no",
                devices.devices.size());
    ShutDownOskellRuntime();
    std::printf("tiny host: runtime stopped\n");
    return 0;
}
