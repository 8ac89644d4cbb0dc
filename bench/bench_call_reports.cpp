// One call-state report from the call manager to a session and its
// subscribers: the record of about 6 KB built on the sending thread, the
// session's delivery, the options with a full contact, and the subscribers'
// delivery, for 1 and 10 subscribers. The log threshold is the argument's
// second value (0 lets nothing through). Figures only; nothing is asserted.
#include "CallManager/CallManager.h"
#include "Foundation/LogWriter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

class Counting : public ICallManagerCallback, public ICallEvents {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        benchmark::DoNotOptimize(args.optionCount);
        return true;
    }
    bool OnCallRequest(const CallRequestEventArgs&) override { return true; }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}
};

void BM_CallStateReport(benchmark::State& state)
{
    LogWriter_setLogLevel(static_cast<LogLevel>(state.range(1)));
    auto* manager = new Korvane::CallManager(nullptr, nullptr, nullptr);
    std::vector<std::unique_ptr<Counting>> subscribers;
    for (int64_t i = 0; i < state.range(0); ++i) {
        subscribers.push_back(std::make_unique<Counting>());
        manager->registerCallback(subscribers.back().get());
    }
    Session session(L"Skype", 1000, manager);
    Counting sessionSubscriber;
    session.registerCallback(&sessionSubscriber);
    Korvane::CallID id;
    id.setID(1);
    Korvane::Contact contact;
    contact.setName(L"Ann Smith");
    contact.setFriendlyName(L"Ann");
    contact.setPhone(L" +1 555 0100 ");
    auto call = std::make_shared<Korvane::Call>(&session, &id, &contact, true);
    call->devicePath = L"HID_Device:vid_3a5c_pid_0417_lid_14220000_mi_64_mo_00_mf_00_pu_00_pup_00";
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->FireCallStateChangedEvent(call, CALL_RINGING, false));
    state.SetItemsProcessed(state.iterations());
    for (auto& subscriber : subscribers)
        manager->unregisterCallback(subscriber.get());
    manager->Exit();
}

} // namespace

BENCHMARK(BM_CallStateReport)->ArgsProduct({{1, 10}, {0, 4}})->ArgNames({"subscribers", "log"});

BENCHMARK_MAIN();
