#include "DeviceManager/DeviceManager/BaseHostCommand.h"
#include "DeviceManager/TandrelDevice/TandrelCommand.h"
#include "RegistryFixture.h"
#include "simdevices/TandrelSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace registrytest;
using simdevices::TandrelSim;

namespace {

// The registry is filled while the notifier thread builds arriving devices
// and looks their handler names up: each device gets the base or the
// family's handlers, never anything half-made, and once the registry is
// filled every device gets the family's.
TEST_F(Manager, RegistrySetupRacesArrivalsOnTheNotifierThread)
{
    install({{.productId = L"0A10", .usagePage = L"FFA0", .name = L"Tandrel", .hostCommand = L"TandrelCommand",
              .deviceEvents = L"TandrelEvent", .deviceListener = L"TandrelDeviceListener"}});
    ASSERT_EQ(manager->registerCallback(&first), DM_RESULT_SUCCESS);

    // Registers again and again until every arrival has been announced.
    std::atomic<bool> announced{false};
    std::thread setup([&] {
        while (!announced.load())
            SetupDeviceBehaviour(*manager);
    });
    std::vector<std::wstring> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(pathOf(plug(TandrelSim::descriptor(), TandrelSim::properties())));
    bool heard = true;
    for (const std::wstring& path : paths)
        heard = first.heard(path) && heard;
    announced.store(true);
    setup.join();
    ASSERT_TRUE(heard);
    for (const auto& arrival : first.arrivals()) {
        const std::type_index type = handlersOf(arrival.device).command;
        EXPECT_TRUE(type == typeid(TandrelCommand) || type == typeid(BaseHostCommand)) << type.name();
    }
    Owned later(build(paths.back()));
    EXPECT_EQ(handlersOf(later.device).command, std::type_index(typeid(TandrelCommand)));
}

} // namespace
