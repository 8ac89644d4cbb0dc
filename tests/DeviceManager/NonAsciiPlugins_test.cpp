// The device manager inside a framework folder whose path leaves ASCII: the
// installed-devices file and the device-support library are both found.
#include "ManagerFixture.h"

#include "support/LogCapture.h"

using namespace managertest;

namespace {

class ManagerBelowNonAsciiFolder : public Manager {
protected:
    ManagerBelowNonAsciiFolder() { frameworkParent = root.path() + "/Ger\xC3\xA4te"; }
};

} // namespace

TEST_F(ManagerBelowNonAsciiFolder, TheDeviceSupportLibraryIsLoadedFromThePluginFolder)
{
    addPlugin(TEST_DEVICE_PLUGIN, "TestDev.so");
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Library device", .assembly = L"TestDev.dll",
              .hostCommand = L"PlugCommand", .deviceEvents = L"PlugEvents", .deviceListener = L"PlugListener"}});
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    testsupport::LogCapture log;
    const std::wstring path = plugDevice(0x0042);
    ASSERT_TRUE(first.heard(path));
    EXPECT_TRUE(log.contains("test device plugin has a logger"));
    first.releaseAll();
}
