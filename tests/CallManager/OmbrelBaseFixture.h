// An Ombrel base (the simulated base with its call controls) under a started
// call manager, with the registry's Ombrel handlers, a softphone session
// "Alpha", and a transcript of what the sessions, the call manager's
// subscriber and the base see.
#pragma once

#include "DeviceSetFixture.h"
#include "Transcript.h"

#include "CallManager/DeviceAccess.h"
#include "CallManager/OmbrelCallHandler.h"
#include "simdevices/OmbrelSim.h"

#include <atomic>
#include <cwchar>

namespace calltest {

using simdevices::OmbrelSim;

inline constexpr uint16_t kOmbrel = 0xAC01;

// What the transcript shows of the base: its output 3 bits, the mobile link
// value and the hold bits of feature 4.
inline const std::vector<WatchedField> kOmbrelFields = {
    {Platform::SimTransfer::Kind::Output, OmbrelSim::kOutput, 2, 1, "audio"},
    {Platform::SimTransfer::Kind::Output, OmbrelSim::kOutput, 3, 1, "pstn link"},
    {Platform::SimTransfer::Kind::Output, OmbrelSim::kOutput, 6, 1, "ring"},
    {Platform::SimTransfer::Kind::Output, OmbrelSim::kOutput, 7, 1, "in call"},
    {Platform::SimTransfer::Kind::Output, OmbrelSim::kOutput, 8, 8, "mobile link"},
    {Platform::SimTransfer::Kind::FeatureWrite, OmbrelSim::kFeature, 16, 1, "pstn hold"},
    {Platform::SimTransfer::Kind::FeatureWrite, OmbrelSim::kFeature, 17, 1, "voip hold"},
    {Platform::SimTransfer::Kind::FeatureWrite, OmbrelSim::kFeature, 18, 1, "mobile hold"},
};

// Counts the volume-up presses that settle() sends as its marker, each once
// the call manager has queued it.
class MarkerCount : public IDeviceListenerCallback {
public:
    void onHeadsetButtonPressed(const DeviceListenerEventArgs& args) override
    {
        if (args.headsetButton == HEADSET_BUTTON_VOLUME_UP)
            ++count;
    }
    void onHeadsetStateChanged(const DeviceListenerEventArgs&) override {}
    void onBaseButtonPressed(const DeviceListenerEventArgs&) override {}
    void onBaseStateChanged(const DeviceListenerEventArgs&) override {}
    void onATDStateChanged(const DeviceListenerEventArgs&) override {}
    std::atomic<int> count{0};
};

// A base with its call controls that speaks the Ombrel protocol, plugged
// under the product id given with the registry's Ombrel handlers, and its
// simulator started.
class OmbrelProtocolFixture : public FamilyBaseFixture {
protected:
    static constexpr simdevices::OmbrelOptions kOptions{.callControls = true};

    void plugOmbrelBase(uint16_t productId, const std::string& serial)
    {
        wchar_t id[8];
        std::swprintf(id, 8, L"%04X", productId);
        plugBase({.productId = id, .usagePage = L"FFA0", .name = L"Ombrel", .hostCommand = L"OmbrelCommand",
                  .deviceEvents = L"OmbrelEvent"},
                 productId, OmbrelSim::descriptor(kOptions), serial);
        base.start(simOf(path), kOptions);
    }

    OmbrelSim base;
};

class OmbrelBaseFixture : public OmbrelProtocolFixture {
protected:
    void SetUp() override
    {
        Manager::SetUp();
        plugOmbrelBase(kOmbrel, "O1");
        beforeStart();
        startCallManager();
        record = callManager->GetDeviceFromPath(path);
        ASSERT_NE(record, nullptr);
        handler = dynamic_cast<OmbrelCallHandler*>(record->callHandler.get());
        ASSERT_NE(handler, nullptr);
        listener = access::listener(record);
        ASSERT_NE(listener, nullptr);
        listener->registerCallback(&markers);
        transcript = std::make_unique<Transcript>(simOf(path), "base", kOmbrelFields);
        host = std::make_unique<TranscriptListener>(*transcript, "host", true);
        alphaLines = std::make_unique<TranscriptListener>(*transcript, "Alpha");
        baseLines = std::make_unique<TranscriptListener>(*transcript, "Ombrel");
        callManager->registerCallback(host.get());
        alpha->registerCallback(alphaLines.get());
        handler->session()->registerCallback(baseLines.get());
    }
    void TearDown() override
    {
        if (listener)
            listener->unregisterCallback(&markers);
        if (callManager)
            callManager->unregisterCallback(host.get());
        stopCallManager();
        Manager::TearDown();
    }
    // No transcript from here on (long runs).
    void quiet()
    {
        callManager->unregisterCallback(&subscriber);
        alpha->unregisterCallback(&alphaHears);
        callManager->unregisterCallback(host.get());
        alpha->unregisterCallback(alphaLines.get());
        handler->session()->unregisterCallback(baseLines.get());
    }
    // The base's state before the call manager attaches.
    virtual void beforeStart() {}

    void step(const std::string& name) { transcript->event("-- " + name); }
    // Waits until the call manager has handled every event the base sent so
    // far: a marker press travels behind them to the call manager's queue,
    // and two empty events behind it end only once it has been handled. The
    // marker itself is awaited: any earlier event may still be on its way
    // when the wait begins.
    void settle()
    {
        int before = markers.count;
        base.press(0xB1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return markers.count > before; })) << "marker";
        for (int i = 0; i < 2; ++i)
            callManager->deviceEventQueue.Enqueue(std::make_shared<CMDeviceEvent>(CM_DEVICE_EVENT_UNUSED, path));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> guard(callManager->deviceEventQueue.mutex);
            return callManager->deviceEventQueue.list.empty();
        }));
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
    }
    void waitFor(const std::string& line, size_t times = 1)
    {
        ASSERT_TRUE(testsupport::waitUntil([&] { return transcript->contains(line, times); }))
            << line << "\n" << transcript->text();
    }
    // The base's lines up, ringing and undocked as it reports them.
    void steady(const std::set<uint16_t>& usages)
    {
        base.setSteady(usages);
        settle();
    }
    void press(uint16_t usage)
    {
        base.press(usage);
        settle();
    }
    // Alpha's call `id` comes in and rings; the handler's hooks have run.
    void ringAlpha(CallID& call, int32_t id)
    {
        call.setID(id);
        ASSERT_EQ(command->incomingCall(&call, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        waitFor("host <- CALL_RINGING Alpha/" + std::to_string(id));
        settle();
    }
    void compare(const std::string& name)
    {
        step("done");
        EXPECT_EQ(transcript->lines(), expectedTranscript(name)) << transcript->text();
    }
    ptCall callOf(ISession* session, int32_t id)
    {
        CallID call;
        call.setID(id);
        return callManager->findCall(session, &call);
    }
    eInternalCallState stateOf(ISession* session, int32_t id)
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        ptCall call = callOf(session, id);
        return call ? call->state : Idle;
    }
    bool known(ISession* session, int32_t id)
    {
        std::lock_guard<Korvane::RankedRecursiveMutex> guard(callManager->mainLock);
        return callOf(session, id) != nullptr;
    }

    DeviceInfo* record = nullptr;
    OmbrelCallHandler* handler = nullptr;
    IDeviceListener* listener = nullptr;
    MarkerCount markers;
    std::unique_ptr<Transcript> transcript;
    std::unique_ptr<TranscriptListener> host, alphaLines, baseLines;
};

} // namespace calltest
