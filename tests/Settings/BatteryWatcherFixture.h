// The battery watcher over the device manager on the simulated bus: Tolva
// bases answering as headsets with and without battery information, a base
// with headsets behind it, a Tandrel device without battery support, the
// real notification relay and a hub stub that counts battery changes.
#pragma once

#include "CallManager/NotificationManager.h"
#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/ManagerFixture.h"
#include "DeviceManager/MerrinDevice/MerrinCommand.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "Foundation/Converter.h"
#include "Settings/BatteryWatcher.h"
#include "simdevices/ConnectedHeadsetSim.h"
#include "simdevices/TandrelSim.h"
#include "simdevices/TolvaSim.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <atomic>
#include <memory>
#include <vector>

namespace batterytest {

using namespace managertest;
using testsupport::waitUntil;

constexpr uint16_t kPlainPid = 0x0411;   // no battery information
constexpr uint16_t kInfoPid = 0x0414;    // values from the battery information
constexpr uint16_t kBasePid = 0x02F6;    // a base with headsets behind it
constexpr uint16_t kHeadsetPid = 0x0127; // attached directly or behind a base
constexpr uint16_t kTandrelPid = 0x0A10; // no battery support
constexpr uint16_t kThrowingPid = 0x0415; // its host command throws when asked for a battery

// A Tolva command that fails the battery question with the exception the
// device handles raise for a host command that cannot be had.
class BatteryThrowsCommand : public TolvaCommand {
public:
    using TolvaCommand::TolvaCommand;
    bool isSupported(FeatureType feature) const override
    {
        if (feature == FEATURE_TYPE_BATTERY_LEVEL)
            throw DevMgrExc(DM_RESULT_FAIL, "Failed to get Host Command");
        return TolvaCommand::isSupported(feature);
    }
};

class Hub final : public ILumoraAPI, public ILumoraBatteryNotifier {
public:
    void reserved0() override {}
    ILumoraBatteryNotifier* getBatteryNotifier() override { return this; }
    void reserved1() override {}
    void reserved2() override {}
    void batteryChanged() override { ++changes; }
    std::atomic<int> changes{0};
};

class Listener final : public IBatteryWatcherListener {
public:
    void onBatteryDataChanged() override { ++changes; }
    std::atomic<int> changes{0};
};

class Watcher : public Manager {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        ASSERT_EQ(SetupDeviceBehaviour(*manager), 0);
        manager->AddBehaveHC(L"HeadsetBaseCommand", sim::ConnectedHeadsets::factory());
        manager->AddBehaveHC(L"BatteryThrowsCommand", [](IDevice* d) { return new BatteryThrowsCommand(d); });
        std::vector<Entry> entries;
        entries.push_back(tolva(kThrowingPid, L"BatteryThrowsCommand"));
        for (uint16_t pid : {kPlainPid, kInfoPid, kHeadsetPid})
            entries.push_back(tolva(pid, L"TolvaCommand"));
        entries.push_back(tolva(kBasePid, L"HeadsetBaseCommand"));
        entries.push_back({.productId = L"0A10", .usagePage = L"FFA0", .name = L"Tandrel", .hostCommand = L"TandrelCommand",
                           .deviceEvents = L"TandrelEvent", .deviceListener = L"TandrelDeviceListener"});
        install(entries);
    }
    void TearDown() override
    {
        if (watcher)
            watcher->Exit();
        watcher.reset();
        tolvas.clear();
        Manager::TearDown();
    }

    static Entry tolva(uint16_t pid, const wchar_t* command)
    {
        wchar_t id[8];
        std::swprintf(id, 8, L"%04X", pid);
        return {.productId = id, .usagePage = L"FFA0", .name = L"Tolva", .hostCommand = command,
                .deviceEvents = L"TolvaEvent", .deviceListener = L"TolvaDeviceListener"};
    }

    // A simulated Tolva device with that product id; its path.
    std::wstring plugTolva(uint16_t pid, std::string serial = "SN1")
    {
        const std::wstring path = plugDevice(pid, sim::TolvaBase::descriptor(), serial);
        tolvas.push_back(std::make_unique<sim::TolvaBase>(simOf(path)));
        return path;
    }
    sim::TolvaBase& tolvaAt(const std::wstring& path)
    {
        for (auto& t : tolvas)
            if (pathOf(t->device()) == path)
                return *t;
        throw std::runtime_error("no such Tolva");
    }
    std::wstring plugTandrel()
    {
        return plugDevice(kTandrelPid, simdevices::TandrelSim::descriptor(), "SN9");
    }

    // A watcher with the hub (or none), started.
    void start(bool withHub = true)
    {
        watcher = std::make_unique<BatteryWatcher>(manager, manager, &relay);
        if (withHub)
            watcher->SetHubInterface(&hub);
        watcher->Init();
    }

    eBatteryWatcherStatus dataOf(const std::wstring& path, BatteryWatcherData& data,
                                 IConnectedDeviceAddress* address = nullptr)
    {
        return watcher->GetDeviceWatcherData(path.c_str(), data, address);
    }
    bool watched(const std::wstring& path)
    {
        BatteryWatcherData data{};
        return dataOf(path, data) == BATTERY_WATCHER_STATUS_DONE;
    }
    // The timed or asked reads of an attached device so far.
    size_t readsOf(const std::wstring& path) { return readTimesOf(path).size(); }
    // The seam times at which those reads began.
    std::vector<Korvane::TimeSeam::TimePoint> readTimesOf(const std::wstring& path)
    {
        return log.timesOf("dev " + Converter::ConvertToString(path));
    }

    testsupport::LogCapture log;
    NotificationManager relay;
    Hub hub;
    Listener listener;
    sim::ConnectedHeadsets headsets;
    std::vector<std::unique_ptr<sim::TolvaBase>> tolvas;
    std::unique_ptr<BatteryWatcher> watcher;
};

} // namespace batterytest
