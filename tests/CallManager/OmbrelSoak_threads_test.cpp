// A randomised soak of an Ombrel base under the call manager: the base's
// line, ring, dock, audio-location and mobile reports and its buttons, the
// same kinds of events from a second source, and two softphone sessions'
// commands, all at once. A watchdog fails the run when any step waits more
// than 10 s (a deadlock between the handler's line locks, its queues and the
// call manager's locks, or a wait on an empty queue).
//
// OSKELL_SOAK_SEED repeats a run; OSKELL_SOAK_SECONDS runs it longer (by
// default 30 s under a sanitizer, 10 s otherwise).
#include "OmbrelBaseFixture.h"

#include "support/Sanitizers.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

using namespace Korvane;
using namespace calltest;

namespace {

constexpr std::chrono::seconds kLongestWait{10};
// The two device sources go on when fewer than this many events wait: at 7 they proceed, at 8 they
// pause. It is not a hard cap, as both may see 7 and each then add events.
constexpr size_t kBacklog = 8;

// An unset or empty variable gives the fallback. Text that is not a number gives 0 from atoll, and
// with 0 seconds the loops end before their first step.
long long envNumber(const char* name, long long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoll(text) : fallback;
}

// Each driver marks the start of every step; the watchdog ends the program
// when one has not come back in time, naming the driver and its step.
class Watchdog {
public:
    struct Driver {
        const char* name;
        std::atomic<int64_t> since{0}; // steady ticks of the step under way, 0 between steps
        std::atomic<const char*> step{""};
    };

    // Each driver is allocated on its own, so the returned reference stays valid while the vector
    // grows. Add all drivers before start(): this takes no lock, and the watchdog's thread walks
    // the same vector.
    Driver& add(const char* name)
    {
        drivers_.push_back(std::make_unique<Driver>());
        drivers_.back()->name = name;
        return *drivers_.back();
    }
    void start()
    {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(lock_);
            // wait_for returns the predicate's value: false after 100 ms without a stop, which
            // leads to another look at the drivers, and true once stopped_ is set, which ends the
            // thread. A step that hangs is thus noticed roughly 0.1 s after its 10 s are over.
            while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopped_; })) {
                const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
                for (const auto& driver : drivers_) {
                    // Read once, because the driver may store 0 at any moment. With a second read,
                    // a step that ended between the test and the subtraction would seem to have
                    // lasted since the clock's epoch and would end the run.
                    const int64_t since = driver->since;
                    if (since != 0 && std::chrono::steady_clock::duration(now - since) > kLongestWait) {
                        std::fprintf(stderr, "WATCHDOG: %s waited more than %lld s in step \"%s\"\n", driver->name,
                                     static_cast<long long>(kLongestWait.count()), driver->step.load());
                        std::fflush(stderr);
                        // A thread stuck on a lock cannot be joined, so the test could not end by
                        // failing in the usual way; abort ends the whole process once the message
                        // is out.
                        std::abort();
                    }
                }
            }
        });
    }
    // Setting the flag under the lock keeps the wake-up from falling between the thread's check of
    // stopped_ and its sleep. The joinable test lets the destructor call this again after an
    // explicit stop(), or without a start().
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    ~Watchdog() { stop(); }

private:
    std::vector<std::unique_ptr<Driver>> drivers_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

// Runs `work` as one watched step.
template <class Work>
void watched(Watchdog::Driver& driver, const char* step, Work work)
{
    // The name goes in before the time, so a watchdog that sees this step's start time does not
    // print the previous step's name. Only the pointer is stored, so the text must outlive the
    // driver's use of it; the callers pass string literals.
    driver.step = step;
    driver.since = std::chrono::steady_clock::now().time_since_epoch().count();
    work();
    driver.since = 0;
}

// Counts what the call manager reports, by state.
class ReportCount : public ICallManagerCallback {
public:
    bool OnCallStateChanged(const CallStateEventArgs& args) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_[args.callState];
        return true;
    }
    void OnDeviceStateChanged(const DeviceStateEventArgs&) override {}
    std::string text()
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::string out;
        for (const auto& [state, n] : counts_)
            out += CallState2String(static_cast<eCallState>(state)) + " " + std::to_string(n) + "; ";
        return out;
    }

private:
    std::mutex lock_;
    std::map<int32_t, long> counts_;
};

// The speed is a member of the fixture, so it holds for the whole test body. At 50 times, a 1.5 s
// retry takes 30 ms and a 1 s wait 20 ms, while the watchdog keeps real time through steady_clock.
class OmbrelSoak : public OmbrelBaseFixture {
protected:
    // The base answers in seam time; the handler's waits (1.5 s line retries,
    // 1 s per held call on docking) then stay short in real time.
    TimeSeam::ScopedSpeed faster{50};
};

const uint16_t kSteadyChoices[] = {OmbrelSim::kPstnLine, OmbrelSim::kVoipLine, OmbrelSim::kMobileLine,
                                   OmbrelSim::kPstnRing, OmbrelSim::kUndocked, OmbrelSim::kHandset};
const uint16_t kPressChoices[] = {OmbrelSim::kTalk,          OmbrelSim::kPstnTalk,           OmbrelSim::kVoipTalk,
                                  OmbrelSim::kMobileTalk,    OmbrelSim::kPstnTalkVoipHeld,   OmbrelSim::kPstnTalkMobileHeld,
                                  OmbrelSim::kVoipTalkMobileHeld, OmbrelSim::kMobileTalkHeld, OmbrelSim::kDeskphoneKey,
                                  OmbrelSim::kInterfaceHold};
const uint16_t kHoldChoices[] = {OmbrelSim::kPstnHeld, OmbrelSim::kVoipHeld, OmbrelSim::kMobileHeld};

} // namespace

TEST_F(OmbrelSoak, RandomBaseEventsButtonsAndSessionCommands)
{
    const auto seed = static_cast<uint32_t>(envNumber("OSKELL_SOAK_SEED", std::random_device{}()));
    const auto seconds = envNumber("OSKELL_SOAK_SECONDS", testsupport::kUnderSanitizer ? 30 : 10);
    // Printed and flushed before the soak's threads start, so the seed needed for a repeat is out
    // even when the watchdog aborts the run.
    std::printf("Ombrel soak seed %u, %lld s (OSKELL_SOAK_SEED, OSKELL_SOAK_SECONDS)\n", seed, seconds);
    std::fflush(stdout);
    RecordProperty("seed", static_cast<int>(seed));

    Session beta(L"Beta", 2200, callManager);
    ICallCommand* betaCommand = nullptr;
    beta.getCallCommand(&betaCommand);
    ICallCommand* commands[] = {command, betaCommand};
    ISession* sessions[] = {alpha.get(), &beta};

    Watchdog watchdog;
    Watchdog::Driver& baseDriver = watchdog.add("base");
    Watchdog::Driver& eventDriver = watchdog.add("second source");
    Watchdog::Driver* sessionDrivers[] = {&watchdog.add("Alpha"), &watchdog.add("Beta")};
    Watchdog::Driver& closing = watchdog.add("closing");
    quiet();
    ReportCount reports;
    callManager->registerCallback(&reports);
    watchdog.start();

    // Sources wait while the device-event thread is behind, as a device's
    // bounded report queue makes them.
    auto backlog = [&] {
        std::lock_guard<std::mutex> guard(callManager->deviceEventQueue.mutex);
        return callManager->deviceEventQueue.list.size();
    };
    // The wait may last 20 s, twice the watchdog's limit, so a queue that does not drain ends the
    // run through the watchdog and its message, and the result of waitUntil can go unread. The
    // mutex is held only inside backlog(), which leaves the device-event thread free to work
    // between looks.
    auto roomOnQueue = [&] { testsupport::waitUntil([&] { return backlog() < kBacklog; }, 2 * kLongestWait); };
    auto queued = [&](const ptCMDeviceEvent& event) {
        std::lock_guard<std::mutex> guard(callManager->deviceEventQueue.mutex);
        const auto& list = callManager->deviceEventQueue.list;
        return std::find(list.begin(), list.end(), event) != list.end();
    };

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto running = [&] { return std::chrono::steady_clock::now() < end; };
    std::atomic<long> steps{0};

    // The base itself, through the simulated bus (one thread: the simulated base is not shared).
    std::thread baseThread([&] {
        // Each thread has a generator of its own, seeded with seed, seed + 1, seed + 2 or seed +
        // 3. The same seed thus repeats each thread's series of choices, while the way the threads
        // interleave still varies.
        std::mt19937 random(seed);
        while (running()) {
            switch (random() % 7) {
            case 0:
            case 1: {
                // Each of the six usages is taken with a chance of one in three, so a report holds
                // two on average and is empty about one time in eleven ((2/3)^6 = 64/729).
                std::set<uint16_t> steady;
                for (uint16_t usage : kSteadyChoices)
                    if (random() % 3 == 0)
                        steady.insert(usage);
                watched(baseDriver, "line, ring, dock and audio location report", [&] { base.setSteady(steady); });
                break;
            }
            case 2:
            case 3: {
                uint16_t button = kPressChoices[random() % std::size(kPressChoices)];
                watched(baseDriver, "button press", [&] { base.press(button); });
                break;
            }
            case 4: {
                auto state = static_cast<uint8_t>(random() % 4);
                watched(baseDriver, "mobile call state", [&] { base.mobileCall(state); });
                break;
            }
            case 5: {
                std::set<uint16_t> held;
                for (uint16_t usage : kHoldChoices)
                    if (random() % 4 == 0)
                        held.insert(usage);
                bool tiltora = random() % 2;
                bool dialTone = random() % 2;
                auto line = static_cast<uint8_t>(random() % 3);
                watched(baseDriver, "hold and settings", [&] {
                    base.set({.held = held});
                    base.setSettings({.tiltora = tiltora, .dialTone = dialTone, .defaultLine = line});
                });
                break;
            }
            default: {
                // The device-event thread is not stuck: an event queued behind the others is taken.
                auto marker = std::make_shared<CMDeviceEvent>(CM_DEVICE_EVENT_UNUSED, path);
                // This shows that the marker left the list, not that it has been handled. If the
                // thread is stuck, the marker stays in place and the watchdog ends the run after
                // 10 s, before the 20 s wait gives up.
                watched(baseDriver, "device-event queue moves", [&] {
                    callManager->deviceEventQueue.Enqueue(marker);
                    testsupport::waitUntil([&] { return !queued(marker); }, 2 * kLongestWait);
                });
                break;
            }
            }
            watched(baseDriver, "room on the device-event queue", [&] { roomOnQueue(); });
            ++steps;
        }
    });

    // Listener events of the base from a second source, as the listener hands them over.
    std::thread eventThread([&] {
        std::mt19937 random(seed + 1);
        DeviceListenerEventArgs args{};
        wcsncpy(args.devicePath, path.c_str(), LISTENER_PATH_LENGTH - 1);
        while (running()) {
            // args is reused for every event, so the ATD change of an earlier round is cleared
            // before an event of another type goes out.
            args.atdStateChange = ATD_STATE_CHANGE_UNKNOWN;
            switch (random() % 4) {
            case 0:
                args.eventType = LISTENER_EVENT_ATD_STATE;
                args.atdStateChange = static_cast<ATDStateChange>(random() % 8);
                watched(eventDriver, "ATD state", [&] { callManager->onATDStateChanged(args); });
                break;
            case 1:
                args.eventType = LISTENER_EVENT_BASE_STATE;
                args.baseStateChange = static_cast<BaseStateChange>(1 + random() % 11);
                watched(eventDriver, "base state", [&] { callManager->onBaseStateChanged(args); });
                break;
            case 2:
                args.eventType = LISTENER_EVENT_HEADSET_STATE;
                args.headsetStateChange = random() % 2 ? HS_STATE_DOCKED : HS_STATE_UNDOCKED;
                watched(eventDriver, "headset state", [&] { callManager->onHeadsetStateChanged(args); });
                break;
            default:
                args.eventType = LISTENER_EVENT_BASE_BUTTON;
                args.baseButton = static_cast<BaseButton>(1 + random() % 13);
                watched(eventDriver, "base button", [&] { callManager->onBaseButtonPressed(args); });
                break;
            }
            ++steps;
            watched(eventDriver, "room on the device-event queue", [&] { roomOnQueue(); });
        }
    });

    // Two softphone sessions' commands on a few call ids each.
    std::vector<std::thread> sessionThreads;
    for (int s = 0; s < 2; ++s) {
        // s is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and lives until the joins below.
        sessionThreads.emplace_back([&, s] {
            std::mt19937 random(seed + 2 + static_cast<uint32_t>(s));
            ICallCommand* commandOf = commands[s];
            Watchdog::Driver& driver = *sessionDrivers[s];
            CallID calls[4];
            // Both sessions use ids 1 to 4, so the call manager gets the same numbers from two
            // sessions at once and has to tell the calls apart by session.
            for (int i = 0; i < 4; ++i)
                calls[i].setID(i + 1);
            while (running()) {
                CallID& call = calls[random() % 4];
                auto route = random() % 3 == 0 ? AUDIO_ROUTE_PC : AUDIO_ROUTE_HEADSET;
                // Two values in ten start a call and two end one, so both are drawn equally often.
                // The results are not looked at: in a random order a command may name a call that
                // does not exist or is in the wrong state, and here it matters only that each
                // command returns.
                switch (random() % 10) {
                case 0:
                    watched(driver, "incomingCall", [&] { commandOf->incomingCall(&call, nullptr, RING_TONE_DEFAULT, route); });
                    break;
                case 1:
                    watched(driver, "outgoingCall", [&] { commandOf->outgoingCall(&call, nullptr, route); });
                    break;
                case 2:
                    watched(driver, "answeredCall", [&] { commandOf->answeredCall(&call); });
                    break;
                case 3:
                    watched(driver, "holdCall", [&] { commandOf->holdCall(&call); });
                    break;
                case 4:
                    watched(driver, "resumeCall", [&] { commandOf->resumeCall(&call); });
                    break;
                case 5:
                case 6:
                    watched(driver, "terminateCall", [&] { commandOf->terminateCall(&call); });
                    break;
                case 7:
                    watched(driver, "muteCall", [&] { commandOf->muteCall(random() % 2); });
                    break;
                case 8:
                    watched(driver, "setAudioRoute", [&] { commandOf->setAudioRoute(&call, route); });
                    break;
                default:
                    watched(driver, "enableAudio", [&] { callManager->enableAudio(sessions[s], random() % 2); });
                    break;
                }
                ++steps;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
            }
        });
    }

    baseThread.join();
    eventThread.join();
    for (std::thread& thread : sessionThreads)
        thread.join();
    std::printf("Ombrel soak: %ld steps; reports: %s\n", steps.load(), reports.text().c_str());

    // Everything ends; the base then takes a new call as on the first day.
    watched(closing, "sessions end their calls", [&] {
        settle();
        for (ISession* session : {sessions[0], sessions[1], static_cast<ISession*>(handler->session())})
            callManager->sessionRemoved(session);
    });
    CallID fresh;
    // 99 lies outside the ids 1 to 4 of the soak, so a leftover call cannot pass for this one.
    fresh.setID(99);
    watched(closing, "a new call rings", [&] {
        // ASSERT_EQ returns from the lambda only, so after a failure here the unplugging and the
        // clean-up below still run.
        ASSERT_EQ(command->incomingCall(&fresh, nullptr, RING_TONE_DEFAULT, AUDIO_ROUTE_HEADSET), CM_RESULT_SUCCESS);
        EXPECT_TRUE(testsupport::waitUntil([&] { return stateOf(alpha.get(), 99) == Ringing; }, kLongestWait));
        ASSERT_EQ(command->terminateCall(&fresh), CM_RESULT_SUCCESS);
    });
    watched(closing, "the base leaves with its calls", [&] {
        simOf(path).unplug();
        EXPECT_TRUE(testsupport::waitUntil([&] { return callManager->GetDeviceFromPath(path) == nullptr; }, kLongestWait));
    });
    callManager->unregisterCallback(&reports);
    handler = nullptr;
    listener = nullptr;
    betaCommand->Release();
    watchdog.stop();
}
