// The simulated Tolva base as a device with the family's three handlers, made
// by the behaviour registry's factories, and recorders of what the decoder and the listener fire.
#pragma once

#include "DeviceManager/EventsFixture.h"
#include "DeviceManager/DeviceBehave/DeviceBehave.h"
#include "DeviceManager/MerrinDevice/MerrinDeviceListener.h"
#include "DeviceManager/MerrinDevice/MerrinEvent.h"
#include "TolvaFixture.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace tolvatest {

using eventstest::Bytes;
using eventstest::Lines;

// The decoder's events as lines: the common recorder's, and "tolva <type>",
// "callMute <state>", "config", "version <type>" for the Tolva events.
class DecoderRecorder : public eventstest::Recorder, public ITolvaEventsCallback {
public:
    // Stores the argument object beside the line, so a test can check fields the line leaves out.
    // It locks by itself and does not call put, because put would take the same non-recursive
    // mutex a second time.
    void onBaseButtonPressed(const TolvaBaseEventArgs& a) override
    {
        std::lock_guard<std::mutex> guard(lock);
        tolva = a;
        lines.push_back("tolva " + std::to_string(a.get_TolvaBaseEvent()));
    }
    void onCallMuteChanged(const CallMuteEventArgs& a) override
    {
        put("callMute " + std::to_string(a.get_CallMuteState()));
    }
    void onDeviceConfigReceived(const DeviceConfigEventArgs& a) override
    {
        std::lock_guard<std::mutex> guard(lock);
        config = a;
        lines.push_back("config");
    }
    void onDeviceVersionReceived(const DeviceVersionEventArgs& a) override
    {
        std::lock_guard<std::mutex> guard(lock);
        version = a;
        lines.push_back("version " + std::to_string(a.get_HeadsetType()));
    }
    // One object is registered for all six event groups, so their lines land in a single list in
    // the order the events fire. The decoder is given this object's address, so the recorder must
    // stay alive while events can still fire.
    void subscribe(TolvaEvent& e)
    {
        e.regCbDeviceEvents(this);
        e.regCbDeviceEventsExt(this);
        e.regCbBaseEvents(this);
        e.regCbMOCEvents(this);
        e.regCbAudioSenseEvents(this);
        e.regCbTolvaEvents(this);
    }
    // Takes the lock itself, so a caller must not already hold it.
    void put(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }

    // The arguments of the latest event of each kind. A later event overwrites them, while the
    // lines keep the whole sequence.
    TolvaBaseEventArgs tolva;
    DeviceConfigEventArgs config;
    DeviceVersionEventArgs version;
};

// Listener events as "<kind> <value>" with the value of the field the kind names.
class ListenerRecorder : public IDeviceListenerCallback {
public:
    // Each callback picks the one field that belongs to its kind and leaves the rest to put. An
    // event of type 2 whose field holds 7 becomes "2 7".
    void onHeadsetButtonPressed(const DeviceListenerEventArgs& a) override { put(a, a.headsetButton); }
    void onHeadsetStateChanged(const DeviceListenerEventArgs& a) override { put(a, a.headsetStateChange); }
    void onBaseButtonPressed(const DeviceListenerEventArgs& a) override { put(a, a.baseButton); }
    void onBaseStateChanged(const DeviceListenerEventArgs& a) override { put(a, a.baseStateChange); }
    void onATDStateChanged(const DeviceListenerEventArgs& a) override { put(a, a.atdStateChange); }

    // Swapping under the lock returns and empties the list in one step, so an event that arrives
    // meanwhile lands in this result or the next, never in both and never lost.
    Lines take()
    {
        std::lock_guard<std::mutex> guard(lock);
        Lines out;
        out.swap(lines);
        return out;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines.size();
    }

    std::mutex lock;
    Lines lines;
    // The full arguments of the newest event. take() empties the lines but leaves this as it is.
    DeviceListenerEventArgs last{};

private:
    // Both members change under one lock, so last belongs to the newest line.
    void put(const DeviceListenerEventArgs& a, int32_t value)
    {
        std::lock_guard<std::mutex> guard(lock);
        last = a;
        lines.push_back(std::to_string(a.eventType) + " " + std::to_string(value));
    }
};

// The registry's entry of that name.
inline const BehaviourEntry& registered(const std::wstring& name)
{
    // Compares the text of the names and stops at the first match.
    for (const BehaviourEntry& e : behaviourTable())
        if (name == e.name)
            return e;
    // A reference cannot say "none", so an unknown name has to throw, which ends the running test
    // as a failure.
    throw std::out_of_range("not registered");
}

class TolvaHandlers : public TolvaOnDevice {
protected:
    // The base set-up comes first because the factories need its device. The audio system is
    // installed before any handler is made, so a handler that looks for its audio device finds the
    // simulated one. An ASSERT that fails here leaves the later handlers uninstalled.
    void SetUp() override
    {
        TolvaOnDevice::SetUp();
        audio = std::make_shared<Korvane::Platform::SimulatedAudioSystem>();
        baseAudio = audio->addDevice(Korvane::Platform::SimulatedAudioDevice::make("Tolva Base", true, true));
        Korvane::Platform::setAudioSystem(audio);
        // Drops the fixture's own command before the one from the registry takes its place.
        command.reset();
        // The cast gives null when the registry entry makes some other type, and the ASSERT then
        // stops the set-up before the pointer is used.
        tolva = dynamic_cast<TolvaCommand*>(registered(L"TolvaCommand").hostCommand(device));
        ASSERT_NE(tolva, nullptr);
        // The device gets the owning pointer, with a deleter of its own instead of plain delete.
        // The raw member only borrows the handler.
        device->setHostCommand(std::shared_ptr<IHostCommandDisposable>(tolva, IDisposableDeleter{}));
        events = dynamic_cast<TolvaEvent*>(registered(L"TolvaEvent").deviceEvents(device));
        ASSERT_NE(events, nullptr);
        device->setDeviceEvents(std::shared_ptr<IDeviceEventsDisposable>(events, IDisposableDeleter{}));
        listener = dynamic_cast<TolvaDeviceListener*>(registered(L"TolvaDeviceListener").deviceListener(device));
        ASSERT_NE(listener, nullptr);
        device->setDeviceListener(std::shared_ptr<IDeviceListenerDisposable>(listener, IDisposableDeleter{}));
        recorder.subscribe(*events);
        listener->registerCallback(&heard);
    }
    void TearDown() override
    {
        // The base tear-down runs while the simulated audio system is still installed. Only then
        // is it taken away, so it does not leak into the next test.
        TolvaOnDevice::TearDown();
        Korvane::Platform::setAudioSystem(nullptr);
    }

    // Hands the report straight to the decoder on the calling thread, without the simulated
    // device's input path, and returns the decoder's own result.
    DMResult feed(const Bytes& r) { return events->setInputReport(r.data(), static_cast<int32_t>(r.size())); }
    Lines take() { return recorder.take(); }

    std::shared_ptr<Korvane::Platform::SimulatedAudioSystem> audio;
    // The computer audio device named like the base, which the system mixer binds to.
    Korvane::Platform::AudioDeviceID baseAudio{};
    // Borrowed pointers to the handlers installed in SetUp. Tests must not delete them.
    TolvaCommand* tolva = nullptr;
    TolvaEvent* events = nullptr;
    TolvaDeviceListener* listener = nullptr;
    DecoderRecorder recorder;
    ListenerRecorder heard;
};

} // namespace tolvatest
