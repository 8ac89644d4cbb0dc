// Starts the runtime, looks at its configuration and session manager, stops it.
#include "Configuration/IConfigurationManager.h"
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
    ShutDownOskellRuntime();
    std::printf("tiny host: runtime stopped\n");
    return 0;
}
