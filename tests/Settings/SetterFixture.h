// Setters over the device manager on the simulated bus: a first-generation
// headset (product 0x02EA) and a second-generation one (0x0052), both
// answering the pipe's password and lock requests, with a fresh per-user
// folder whose device configuration folder exists. Seam time runs fast.
#pragma once

#include "ConnectedSettingsRecorder.h"
#include "DeviceManager/DeviceManager/IDeviceEvents.h"
#include "DeviceManager/HandlesFixture.h"
#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Settings/DeviceSettingsCoordinator.h"
#include "Settings/SoftwareLocks.h"
#include "simdevices/PipeHeadsetSim.h"
#include "support/TempHome.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace settertest {

constexpr PID_T kHeadset = 0x02EA;
constexpr PID_T kHid2 = 0x0052;

inline DevSettingData boolSetting(NDevSettingId id, bool value)
{
    DevSettingData data{};
    data.id = id;
    data.value.boolValue = value;
    return data;
}

// A value of the setting's type: true, 1 or its first symbol.
inline DevSettingDataLockable lockable(NDevSettingId id, DevSettingLockState state)
{
    DevSettingDataLockable record{boolSetting(id, true), state};
    const char* const* symbols = nullptr;
    DeviceSettingsDefs_GetSymbols(id, &symbols);
    if (DeviceSettingsDefs_GetType(id) == DEV_SETTING_TYPE_SYMBOL)
        record.data.value.symbol = symbols[0];
    else if (DeviceSettingsDefs_GetType(id) == DEV_SETTING_TYPE_UINT16)
        record.data.value.intValue = 1;
    return record;
}

// A device reached through a base, as the code that provides such devices
// would offer it: its settings kept by a recorder, lock requests answered
// with `lockCodes` after `answerDelay` of seam time (never when negative),
// or sooner on release() while held; lock writes recorded; the seam times of
// the last request and its answer kept; counts its own lifetime.
class TestConnectedDevice : public IConnectedDevice {
public:
    class Settings : public ConnectedSettingsRecorder {
    public:
        explicit Settings(TestConnectedDevice& owner) : owner_(owner) {}
        DMResult getData(CustomData kind) override
        {
            if (kind != CUSTOM_DATA_FEATURE_LOCK || owner_.answerDelay < Korvane::TimeSeam::Duration::zero())
                return DM_RESULT_NOT_SUPPORTED;
            owner_.answerLater();
            return DM_RESULT_SUCCESS;
        }
        DMResult setData(CustomData kind, const uint8_t* data, int32_t length) override
        {
            if (kind == CUSTOM_DATA_FEATURE_LOCK)
                lockWrites.emplace_back(data, data + length);
            return DM_RESULT_SUCCESS;
        }
        std::vector<std::vector<uint8_t>> lockWrites;

    private:
        TestConnectedDevice& owner_;
    };

    explicit TestConnectedDevice(std::shared_ptr<int> alive = std::make_shared<int>(0)) : alive_(std::move(alive))
    {
        ++*alive_;
    }
    ~TestConnectedDevice()
    {
        for (std::thread& t : answers_)
            t.join();
        --*alive_;
    }
    void Release() override {}
    uint16_t getProductID() override { return 0x0AAA; }
    DMResult getSerialNumber(uint8_t* buffer, int32_t length) override
    {
        for (int32_t i = 0; i < length; ++i)
            buffer[i] = static_cast<uint8_t>(0xA0 + i);
        return DM_RESULT_SUCCESS;
    }
    DMResult getConnectionType(wchar_t*, int32_t) override { return DM_RESULT_FAIL; }
    DMResult getConnectedDeviceSettings(IConnectedDeviceSettings** out) override
    {
        *out = &settings;
        return DM_RESULT_SUCCESS;
    }
    DMResult registerCallback(IConnectedDeviceCallback* callback) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        callback_ = callback;
        return DM_RESULT_SUCCESS;
    }
    DMResult unregisterCallback(IConnectedDeviceCallback* callback) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (callback_ == callback)
            callback_ = nullptr;
        return DM_RESULT_SUCCESS;
    }
    IConnectedDeviceAddress* getAddress() override { return nullptr; }

    // Held: the answers to later requests wait for release(), `answerDelay` at the most.
    void hold()
    {
        std::lock_guard<std::mutex> guard(lock_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_ = false;
        }
        released_.notify_all();
    }
    Korvane::TimeSeam::TimePoint requestedAt() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return requestedAt_;
    }
    // Once the answer to the last request has been given.
    std::optional<Korvane::TimeSeam::TimePoint> answeredAt() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return answeredAt_;
    }

    Settings settings{*this};
    std::vector<FeatureLock> lockCodes;
    Korvane::TimeSeam::Duration answerDelay{-1};

private:
    void answerLater()
    {
        std::lock_guard<std::mutex> guard(lock_);
        requestedAt_ = Korvane::TimeSeam::now();
        answeredAt_.reset();
        answers_.emplace_back([this, due = requestedAt_ + answerDelay, held = held_, codes = lockCodes] {
            BaseEventArgs args{};
            args.baseEventType = BASE_EVENT_TYPE_FEATURE_LOCK;
            for (size_t i = 0; i < codes.size() && i < BASE_EVENT_FEATURE_LOCKS; ++i)
                args.featureLocks[i] = codes[i];
            std::unique_lock<std::mutex> guard(lock_);
            Korvane::TimeSeam::waitUntil(released_, guard, due, [&] { return held && !held_; });
            if (callback_)
                callback_->onBaseEventReceived(args);
            answeredAt_ = Korvane::TimeSeam::now();
        });
    }

    std::shared_ptr<int> alive_;
    mutable std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
    Korvane::TimeSeam::TimePoint requestedAt_;
    std::optional<Korvane::TimeSeam::TimePoint> answeredAt_;
    IConnectedDeviceCallback* callback_ = nullptr;
    std::vector<std::thread> answers_;
};

class Setters : public managertest::Manager {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        home.emplace();
        std::filesystem::create_directories(configFolder());
        install({{.productId = L"0052", .usagePage = L"FFA0", .name = L"Second generation",
                  .hostCommand = L"Hid2Command"}});
        manager->AddBehaveHC(L"Hid2Command", [](IDevice* d) { return new handlestest::Hid2Command(d); });
        ASSERT_EQ(DM_RESULT_SUCCESS, manager->registerCallback(&first));
        headsetPath = plugDevice(kHeadset, simdevices::PipeHeadsetSim::descriptor(), "HS-1");
        hid2Path = plugDevice(kHid2, simdevices::PipeHeadsetSim::descriptor(), "HS-2");
        headset.start(simOf(headsetPath));
        hid2.start(simOf(hid2Path));
        ASSERT_TRUE(first.heard(headsetPath));
        ASSERT_TRUE(first.heard(hid2Path));
        first.releaseAll();
    }
    void TearDown() override
    {
        headset.stop();
        hid2.stop();
        Manager::TearDown();
        home.reset();
    }

    static std::string configFolder()
    {
        return Converter::PathToString(Korvane::PathUtils::getDeviceConfigPath());
    }
    static std::string lockFile(PID_T pid) { return Korvane::SoftwareLocks::filePath(pid); }
    static void writeLockFile(PID_T pid, const std::string& content) { std::ofstream(lockFile(pid)) << content; }
    static std::string readLockFile(PID_T pid)
    {
        std::ifstream in(lockFile(pid), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<NDevSettingId> ids(std::initializer_list<int> values)
    {
        std::vector<NDevSettingId> out;
        for (int v : values)
            out.push_back(static_cast<NDevSettingId>(v));
        return out;
    }

    // Slow enough that an answer on time reaches the 300 ms lock wait under load.
    Korvane::TimeSeam::ScopedSpeed speed{2};
    std::optional<testsupport::TempHome> home;
    simdevices::PipeHeadsetSim headset;
    simdevices::PipeHeadsetSim hid2;
    std::wstring headsetPath;
    std::wstring hid2Path;
    DeviceSettingsCoordinator coordinator;
};

} // namespace settertest
