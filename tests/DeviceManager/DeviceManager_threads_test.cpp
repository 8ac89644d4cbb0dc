#include "ManagerFixture.h"

#include "DeviceManager/DeviceManager/BaseHostCommand.h"

#include <atomic>
#include <thread>

using namespace managertest;

namespace {

// Stays inside its first arrival until the manager has been unpublished, then
// asks for the manager the way a host would. Gives every device back at once:
// none may outlive the HID layer, which goes with the manager.
class BlockingSubscriber : public IDeviceManagerCallback {
public:
    void onDeviceAdded(IDevice* device, const wchar_t*) override
    {
        if (device)
            device->Release();
        if (entered.exchange(true))
            return;
        unpublished = testsupport::waitUntil([] { return DeviceManager::current() == nullptr; });
        getDeviceManager(&seen);
        left = true;
    }
    void onDeviceRemoved(const wchar_t*) override {}
    void onSystemSuspending() override {}
    void onSystemResuming() override {}
    std::atomic<bool> entered{false};
    std::atomic<bool> unpublished{false};
    std::atomic<bool> left{false};
    IDeviceManager* seen = reinterpret_cast<IDeviceManager*>(1);
};

class Counted : public BaseHostCommand {
public:
    explicit Counted(IDevice* device) : BaseHostCommand(device) { ++made; }
    static std::atomic<int> made;
};
std::atomic<int> Counted::made{0};

} // namespace

TEST_F(Manager, ReleaseWhileAnArrivalIsDeliveredNeitherDeadlocksNorBuildsANewManager)
{
    BlockingSubscriber blocking;
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&blocking));
    plugDevice(0x0042);
    ASSERT_TRUE(testsupport::waitUntil([&] { return blocking.entered.load(); }));
    // Queued behind the delivery in progress; handled, if at all, by no manager.
    plugDevice(0x0043);

    std::thread releaser([this] { manager->Release(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return blocking.left.load(); }, std::chrono::seconds(10)));
    releaser.join();
    manager = nullptr;

    EXPECT_TRUE(blocking.unpublished);
    EXPECT_EQ(nullptr, blocking.seen);
    EXPECT_EQ(nullptr, DeviceManager::current());
    // The HID layer went with the manager; a new one starts it again.
    manager = DeviceManager::instance();
    EXPECT_NE(nullptr, manager);
}

TEST_F(Manager, HandlersAreRegisteredWhileDevicesAreBeingBuilt)
{
    install({{.productId = L"0042", .usagePage = L"FFA0", .name = L"Counted", .hostCommand = L"Counted"}});
    ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
    const std::wstring path = plugDevice(0x0042);
    ASSERT_TRUE(first.heard(path));
    first.releaseAll();

    std::atomic<bool> done{false};
    std::thread registry([&] {
        for (int i = 0; i < 200; ++i)
            manager->AddBehaveHC(L"Filler" + std::to_wstring(i), [](IDevice* d) { return new BaseHostCommand(d); });
        manager->AddBehaveHC(L"Counted", [](IDevice* d) { return new Counted(d); });
        done = true;
    });
    int builds = 0;
    while (!done || builds == 0) {
        Owned device(build(path));
        ASSERT_NE(device.device, nullptr);
        ++builds;
    }
    registry.join();
    Owned last(build(path));
    EXPECT_GE(Counted::made.load(), 1);
}
