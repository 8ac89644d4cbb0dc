/*
 * Checks how a coordinator reads the settings of a product, hands out setters and reports group
 * changes. Reads and setters work on an attached headset found by product id, or on a connected
 * device that is passed in or fetched from a registered provider. A GroupSet on a setter comes
 * back through the coordinator, which calls the registered listeners first and the single status
 * listener last. The fakes below record those calls. Provider and status listener are registered
 * by address, so the tests take them back with nullptr before the local objects go away.
 */
#include "SetterFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace settertest;

namespace {

// Cuts records down to their ids, so that one vector comparison covers which settings came back
// and in what order.
std::vector<int> idsOf(const std::vector<DevSettingDataLockable>& records)
{
    std::vector<int> out;
    for (const auto& r : records)
        out.push_back(r.data.id);
    return out;
}

// Counts before it throws, so a call that ends in the fault still shows in calls. The order vector
// is shared with RecordingStatus to compare the sequence of both kinds of listener.
struct CountingListener : DeviceSettingsCoordinatorListener {
    void onDeviceSettingsChanged() override
    {
        ++calls;
        if (order)
            order->push_back("listener");
        if (throws)
            throw std::runtime_error("listener fault");
    }
    int calls = 0;
    bool throws = false;
    std::vector<std::string>* order = nullptr;
};

// Holds its own copies of the strings, which lets a test look at them after the callback has
// returned.
struct StatusRecord {
    PID_T pid;
    std::wstring serial;
    std::wstring path;
    SettingsChangeSource source;
};

struct RecordingStatus : IDeviceSettingsStatusListener {
    void DeviceSettingsChanged(PID_T pid, const wchar_t* serial, std::wstring path, SettingsChangeSource source) override
    {
        // A null serial is stored as an empty string, because a std::wstring must not be built
        // from a null pointer.
        heard.push_back({pid, serial ? serial : L"", path, source});
        if (order)
            order->push_back("status");
    }
    std::vector<StatusRecord> heard;
    std::vector<std::string>* order = nullptr;
};

struct Provider : IConnectedDeviceProvider {
    std::shared_ptr<IConnectedDevice> GetConnectedDevice(PID_T pid) override
    {
        asked.push_back(pid);
        // Each request makes a new device and keeps no share of it. The tests read the integer
        // behind alive as the number of such devices still living.
        return fresh ? std::make_shared<TestConnectedDevice>(alive) : nullptr;
    }
    bool fresh = false;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::vector<PID_T> asked;
};

} // namespace

TEST_F(Setters, DeviceSettingsAreTheSupportedSubsetInAscendingOrderWithLockStates)
{
    headset.setLockWord(0x1); // tiltora
    testsupport::LogCapture log;
    const std::vector<DevSettingDataLockable> all = coordinator.GetDeviceSettings(kHeadset);
    EXPECT_EQ((std::vector<int>{8, 14, 24}), idsOf(all));
    for (const auto& r : all)
        EXPECT_EQ(r.data.id == DS_tiltora ? DEV_SETTING_LOCKED : DEV_SETTING_NOT_LOCKED, r.lockState) << r.data.id;
    EXPECT_TRUE(log.contains("GetDevSettings device PID: 2ea"));
    EXPECT_EQ(1u, headset.lockRequests()); // one setter for all the reads

    // An explicit list is answered in the order asked, here 24 before 8, and id 0 is dropped
    // because the headset does not support it.
    EXPECT_EQ((std::vector<int>{24, 8}), idsOf(coordinator.GetDevSettings(kHeadset, ids({24, 0, 8}), nullptr)));

    // GetDevSetting has no empty answer: an unsupported id comes back in a record marked
    // DEV_SETTING_LOCK_NOT_READ. GetDevSett returns an empty optional for the same id.
    const DevSettingDataLockable rejected = coordinator.GetDevSetting(kHeadset, DS_ringToneVolumePstn, nullptr);
    EXPECT_EQ(DS_ringToneVolumePstn, rejected.data.id);
    EXPECT_EQ(DEV_SETTING_LOCK_NOT_READ, rejected.lockState);
    const DevSettingDataLockable tiltora = coordinator.GetDevSetting(kHeadset, DS_tiltora, nullptr);
    EXPECT_EQ(DEV_SETTING_LOCKED, tiltora.lockState);
    EXPECT_FALSE(coordinator.GetDevSett(kHeadset, DS_ringToneVolumePstn, nullptr));
    ASSERT_TRUE(coordinator.GetDevSett(kHeadset, DS_otaSubscription, nullptr));
    EXPECT_EQ(DEV_SETTING_NOT_LOCKED, coordinator.GetDevSett(kHeadset, DS_otaSubscription, nullptr)->lockState);
}

TEST_F(Setters, AProductWithoutADeviceReadsNothing)
{
    EXPECT_TRUE(coordinator.GetDeviceSettings(0x7777).empty());
    EXPECT_FALSE(coordinator.GetDevSett(0x7777, DS_tiltora, nullptr));
    EXPECT_EQ(DEV_SETTING_LOCK_NOT_READ, coordinator.GetDevSetting(0x7777, DS_tiltora, nullptr).lockState);
}

TEST_F(Setters, ConnectedDevicesAreReadThroughTheirOwnTable)
{
    auto device = std::make_shared<TestConnectedDevice>();
    device->settings.values["AnswerOnDon"] = 1;
    device->settings.values["VOIPRingVolume"] = 2;
    const auto read = coordinator.GetDevSettings(kHeadset, ids({8, 14, 1}), device);
    // The check is fatal because read[0] and read[1] are used below.
    ASSERT_EQ((std::vector<int>{8, 1}), idsOf(read)); // no connected row for tiltora
    EXPECT_TRUE(read[0].data.value.boolValue);
    // The stored 2 comes out as the symbol of VolumeLevel 2, "standard".
    EXPECT_STREQ("standard", read[1].data.value.symbol);
    for (const auto& r : read) {
        EXPECT_FALSE(r.data.isConstant);
        EXPECT_EQ(DEV_SETTING_NOT_LOCKED, r.lockState); // the {56} marker locks no setting
    }
    const boost::optional<DevSettingDataLockable> one = coordinator.GetDevSett(kHeadset, DS_autoAnswerOnDon, device);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->data.value.boolValue);
    // The values came from the device passed in, whose own product id differs from the kHeadset
    // given to the reads.
    EXPECT_EQ(0x0AAA, device->getProductID());

    std::shared_ptr<IConnectedDevice> share = device;
    DeviceSettingSetter setter = coordinator.StartConnectedDeviceSettings(0, share);
    EXPECT_EQ(0, setter.Set(boolSetting(DS_autoAnswerOnDon, false)));
    EXPECT_EQ(-1, setter.Set(boolSetting(DS_tiltora, true))); // no connected row
    // A write refused by the device gives the same -1 as a setting without a row, so the result
    // alone does not tell the two apart.
    device->settings.answer = DM_RESULT_FAIL;
    EXPECT_EQ(-1, setter.Set(boolSetting(DS_autoAnswerOnDon, true)));
    EXPECT_FALSE(setter.IsPasswordOK(""));
}

TEST_F(Setters, TheProvidersDeviceIsKeptAliveWhileItsSetterIsUsed)
{
    Provider provider;
    coordinator.RegisterConnectedDeviceProvider(&provider);
    // With no device from the provider, the call falls back to the attached headset.
    DeviceSettingSetter attached = coordinator.StartDeviceOrConnectedDeviceSettings(kHeadset);
    EXPECT_TRUE(attached.isHIDValid()); // the provider named none

    provider.fresh = true;
    {
        DeviceSettingSetter setter = coordinator.StartDeviceOrConnectedDeviceSettings(kHeadset);
        ASSERT_TRUE(setter.isConnectedValid());
        EXPECT_EQ(1, *provider.alive); // the provider kept no share of its own
        EXPECT_EQ(0, setter.Set(boolSetting(DS_autoAnswerOnDon, true)));
        RecordingStatus status;
        coordinator.SetDevSettStatusListener(&status);
        EXPECT_EQ(0, setter.GroupSet(std::vector<DevSettingData>{boolSetting(DS_autoAnswerOnDon, true)},
                                     SettingsChangeSource(5)));
        ASSERT_EQ(1u, status.heard.size());
        // The report carries the connected device's own product id, not the kHeadset used to start
        // the setter, and its path is empty.
        EXPECT_EQ(0x0AAA, status.heard[0].pid);
        EXPECT_EQ(L"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", status.heard[0].serial);
        EXPECT_EQ(L"", status.heard[0].path);
        coordinator.SetDevSettStatusListener(nullptr);
    }
    // The setter held the last share, so leaving the block destroys the device.
    EXPECT_EQ(0, *provider.alive);
    // Two entries for two Start calls: the writes in between did not ask the provider again.
    EXPECT_EQ((std::vector<PID_T>{kHeadset, kHeadset}), provider.asked);
    coordinator.RegisterConnectedDeviceProvider(nullptr);
}

TEST_F(Setters, ListenersHearGroupChangesAndTheStatusListenerAfterThem)
{
    std::vector<std::string> order;
    auto listener = std::make_shared<CountingListener>();
    listener->order = &order;
    EXPECT_EQ(0, coordinator.RegisterListener(listener));
    EXPECT_EQ(-1, coordinator.RegisterListener(listener));
    EXPECT_EQ(-1, coordinator.RegisterListener(nullptr));
    EXPECT_EQ(-1, coordinator.UnRegisterListener(std::make_shared<CountingListener>()));
    // The test drops its only share while the listener is still registered; the group changes
    // below have to get past that entry.
    auto expired = std::make_shared<CountingListener>();
    EXPECT_EQ(0, coordinator.RegisterListener(expired));
    expired.reset();
    RecordingStatus status;
    status.order = &order;
    coordinator.SetDevSettStatusListener(&status);

    DeviceSettingSetter setter(kHeadset, coordinator);
    EXPECT_EQ(0, setter.GroupSet(std::vector<DevSettingData>{boolSetting(DS_tiltora, true)}, SettingsChangeSource(7)));
    EXPECT_EQ((std::vector<std::string>{"listener", "status"}), order);
    ASSERT_EQ(1u, status.heard.size());
    EXPECT_EQ(kHeadset, status.heard[0].pid);
    EXPECT_EQ(L"HS-1", status.heard[0].serial);
    EXPECT_EQ(headsetPath, status.heard[0].path);
    EXPECT_EQ(SettingsChangeSource(7), status.heard[0].source);

    // Restoring defaults reaches the status listener alone.
    coordinator.OnRestoreDefaultsApplied(kHeadset, L"HS-1", headsetPath);
    EXPECT_EQ(1, listener->calls);
    ASSERT_EQ(2u, status.heard.size());
    EXPECT_EQ(SETTINGS_CHANGE_SOURCE_RESTORE_DEFAULTS, status.heard[1].source);

    // Without a status listener the listeners still hear; a listener's fault reaches the caller.
    coordinator.SetDevSettStatusListener(nullptr);
    setter.GroupSet({lockable(DS_tiltora, DEV_SETTING_LOCKED)}, SettingsChangeSource(0));
    EXPECT_EQ(2, listener->calls);
    listener->throws = true;
    // Even an empty group notifies the listeners, which is why the fault is reached here.
    EXPECT_THROW(setter.GroupSet(std::vector<DevSettingData>{}, SettingsChangeSource(0)), std::runtime_error);
    listener->throws = false;

    EXPECT_EQ(0, coordinator.UnRegisterListener(listener));
    setter.GroupSet(std::vector<DevSettingData>{}, SettingsChangeSource(0));
    // The three calls are the tiltora change, the lock change and the one that threw; the GroupSet
    // after unregistering adds none.
    EXPECT_EQ(3, listener->calls);
}
