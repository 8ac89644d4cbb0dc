// The call manager over the real device manager, with simulated headsets on
// the simulated bus.
#pragma once

#include "CallManagerFixture.h"

#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/DeviceDecorator.h"
#include "DeviceManager/HostCommandFixture.h"
#include "DeviceManager/ManagerFixture.h"
#include "Foundation/TimeSeam.h"
#include "Platform/SimulatedAudioOutput.h"
#include "Platform/SimulatedAudioSystem.h"

#include "support/LogCapture.h"
#include "support/Wait.h"
#include "support/WaveBytes.h"

#include <cwchar>
#include <filesystem>
#include <functional>
#include <utility>

namespace calltest {

using namespace Korvane;

inline constexpr uint16_t kK7 = 0x0417;
inline constexpr uint16_t kFrell = 0xAB01;
inline constexpr uint16_t kBluetoothHeadset = 0x0127;

inline std::string narrow(const std::wstring& text)
{
    return Converter::ConvertToString(text);
}

// A device listener event of the device at `path`, with no ATD change.
inline DeviceListenerEventArgs listenerEventOf(const std::wstring& path)
{
    DeviceListenerEventArgs args{};
    args.atdStateChange = ATD_STATE_CHANGE_UNKNOWN;
    std::wcsncpy(args.devicePath, path.c_str(), LISTENER_PATH_LENGTH - 1);
    return args;
}

// Two calls of one session placed one after the other (the second holds the
// first) and joined in a conference on `device`; the states of both calls
// are read under the main lock.
struct ConferencePair {
    ConferencePair(CallManager* manager, ICallCommand* command, ISession* session, DeviceInfo* device)
        : manager_(manager), session_(session)
    {
        first.setID(7);
        second.setID(8);
        command->outgoingCall(&first, nullptr, AUDIO_ROUTE_HEADSET);
        command->outgoingCall(&second, nullptr, AUDIO_ROUTE_HEADSET);
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager->mainLock);
        manager->ConferenceIn(manager->findCall(session, &first), manager->findCall(session, &second), device);
    }
    // Idle for a call that is gone.
    std::pair<eInternalCallState, eInternalCallState> states()
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager_->mainLock);
        auto stateOf = [&](CallID& id) {
            ptCall call = manager_->findCall(session_, &id);
            return call ? call->state : Idle;
        };
        return {stateOf(first), stateOf(second)};
    }
    bool joined()
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(manager_->mainLock);
        ptCall a = manager_->findCall(session_, &first);
        return a && a->GetConferenceCalls().size() == 1 && states() == std::make_pair(Connected, Connected);
    }

    CallID first, second;

private:
    CallManager* manager_;
    ISession* session_;
};

// The computer's audio devices replaced by simulated ones that play at once,
// and a short ring tone in the resource folder, for the object's life.
struct SimulatedPcAudio {
    explicit SimulatedPcAudio(const std::filesystem::path& resources)
    {
        Platform::setAudioSystem(system);
        Platform::setAudioOutput(output);
        output->setRealTime(false);
        testsupport::WaveSpec spec{.channels = 1, .rate = 8000, .bits = 16};
        spec.data = testsupport::patternBytes(160);
        testsupport::writeFile((resources / "ring.raw").string(), testsupport::makeWave(spec));
    }
    ~SimulatedPcAudio()
    {
        Platform::setAudioOutput(previousOutput);
        Platform::setAudioSystem(previousSystem);
    }
    SimulatedPcAudio(const SimulatedPcAudio&) = delete;
    SimulatedPcAudio& operator=(const SimulatedPcAudio&) = delete;

    std::shared_ptr<Platform::SimulatedAudioSystem> system = std::make_shared<Platform::SimulatedAudioSystem>();
    std::shared_ptr<Platform::SimulatedAudioOutput> output = std::make_shared<Platform::SimulatedAudioOutput>(system);
    std::shared_ptr<Platform::IAudioSystem> previousSystem = Platform::audioSystem();
    std::shared_ptr<Platform::IAudioOutput> previousOutput = Platform::audioOutput();
};

class DeviceSetFixture : public managertest::Manager {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        // Both arrivals are announced before the call manager subscribes.
        manager->registerCallback(&first);
        x = plugHeadset(kK7, "X1");
        y = plugHeadset(kFrell, "Y1");
        ASSERT_TRUE(first.heard(y));
        manager->unregisterCallback(&first);
        first.releaseAll();
    }
    void TearDown() override
    {
        stop();
        Manager::TearDown();
    }

    // What plugHeadset's headsets are made of.
    virtual std::vector<uint8_t> headsetDescriptor() const { return hcfixture::fixtureHeadsetDescriptor(); }

    std::wstring plugHeadset(uint16_t productId, const std::string& serial)
    {
        std::vector<uint8_t> descriptor = headsetDescriptor();
        std::wstring path = plugDevice(productId, descriptor, serial);
        // Every feature and input report present, all zero, as a real headset answers.
        hid_parser parser;
        parser.parse(descriptor.data(), static_cast<uint32_t>(descriptor.size()), hcfixture::kVendorPage);
        Platform::SimDevice sim = simOf(path);
        for (const auto& [id, report] : parser.report_ids) {
            if (report->feature_length)
                sim.setFeature(id, hcfixture::Headset::zeros(id, report->feature_length));
            if (report->input_length)
                sim.setInputReport(id, hcfixture::Headset::zeros(id, report->input_length));
        }
        // The manager answers queries for the path once the layer has it.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            IDevice* device = build(path);
            if (device)
                device->Release();
            return device != nullptr;
        }));
        return path;
    }
    void start(INotificationManagerInt* relay = nullptr)
    {
        callManager = new CallManager(manager, nullptr, relay);
        callManager->registerCallback(&subscriber);
        callManager->Init(nullptr);
    }
    void stop()
    {
        if (!callManager)
            return;
        callManager->unregisterCallback(&subscriber);
        callManager->Exit();
        callManager = nullptr;
    }
    // Read under the main lock: the call manager's threads may remove records meanwhile.
    std::vector<std::string> setPaths()
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        std::vector<std::string> paths;
        for (DeviceInfo* record : callManager->deviceSet)
            paths.push_back(narrow(DeviceDecorator(record->device).getDevicePath()));
        return paths;
    }
    std::string primaryPath()
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        DeviceInfo* primary = callManager->primaryDeviceInfo;
        return primary ? narrow(DeviceDecorator(primary->device).getDevicePath()) : std::string();
    }
    // A released device may end a little later, on the connected-device worker.
    bool released(const std::wstring& path)
    {
        return testsupport::waitUntil([&] { return liveDevices(path) == 0; });
    }
    std::string state(int value, const std::wstring& path) { return std::to_string(value) + " " + narrow(path); }
    // Waits until the device-event thread has handled the arrival of `devices` devices.
    bool arrivalsHandled(size_t devices)
    {
        return testsupport::waitUntil([&] {
            size_t seen = 0;
            for (const CallStateEventArgs& args : subscriber.calls())
                seen += args.callState == kArrivalNotice ? 1 : 0;
            return seen >= devices;
        });
    }
    static constexpr int32_t kArrivalNotice = 33;

    std::wstring x, y;
    CallManager* callManager = nullptr;
    RecordingSubscriber subscriber;
};

// One family base with the registry's handlers under a started call manager,
// and a session "Alpha" with its call command.
class FamilyBaseFixture : public managertest::Manager {
protected:
    void TearDown() override
    {
        stopCallManager();
        Manager::TearDown();
    }
    void stopCallManager()
    {
        if (command)
            command->Release();
        command = nullptr;
        if (callManager) {
            callManager->unregisterCallback(&subscriber);
            callManager->Exit();
        }
        callManager = nullptr;
    }

    // Installs the family for the product and plugs the base; returns its path.
    std::wstring plugBase(managertest::Entry entry, uint16_t productId, std::vector<uint8_t> descriptor,
                          const std::string& serial)
    {
        EXPECT_EQ(SetupDeviceBehaviour(*manager), 0);
        install({entry});
        path = plugDevice(productId, std::move(descriptor), serial);
        return path;
    }
    // Starts the call manager (`beforeInit` may set its seams) and waits
    // until the base's arrival has been handled.
    void startCallManager(const std::function<void(CallManager&)>& beforeInit = {})
    {
        callManager = new CallManager(manager, nullptr, nullptr);
        callManager->registerCallback(&subscriber);
        if (beforeInit)
            beforeInit(*callManager);
        callManager->Init(nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return count(kArrivalNotice) == 1; })) << "arrival handled";
        alpha = std::make_unique<Session>(L"Alpha", 1000, callManager);
        alpha->registerCallback(&alphaHears);
        alpha->getCallCommand(&command);
    }
    size_t count(int32_t state, RecordingSubscriber* who = nullptr)
    {
        size_t n = 0;
        for (const CallStateEventArgs& args : (who ? who : &subscriber)->calls())
            n += args.callState == state ? 1 : 0;
        return n;
    }
    static constexpr int32_t kArrivalNotice = 33;

    TimeSeam::ScopedSpeed fast{20};
    std::wstring path;
    CallManager* callManager = nullptr;
    RecordingSubscriber subscriber, alphaHears;
    std::unique_ptr<Session> alpha;
    ICallCommand* command = nullptr;
};

} // namespace calltest
