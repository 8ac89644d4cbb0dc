/*
 * Presents a PulseAudio server's sinks and sources as audio devices with ids, names, volumes and
 * mutes, and keeps a connection to it alive. Getters and setters take a fresh snapshot from the
 * server instead of a cache, then pick a node from it; setters follow with one more request.
 * Server callbacks run on the connection's own loop thread and feed listeners_ and lost(), while a
 * separate thread in reconnect() replaces a broken connection. Two locks are involved: the loop
 * lock guards a connection's server objects, lock_ guards which connection is current. Where both
 * are held, the loop lock is taken first.
 */
#include "Platform/PulseAudioSystem.h"

#include "Foundation/LogWriter.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <map>

namespace Korvane::Platform {

// One sink or source copied from the server's answer, so it does not follow later changes.
struct PulseAudioSystem::Node {
    AudioDeviceID id = kAudioNoDevice;
    bool sink = false;
    // The server's index, counted separately for sinks and sources; requests by index also need
    // the sink flag.
    uint32_t index = 0;
    std::string name;          // the server's name: the device UID
    std::string description;   // the name shown to users: its card's
    std::string vendor;
    // PA_INVALID_INDEX when the device belongs to no card.
    uint32_t card = PA_INVALID_INDEX;
    std::string vendorId, productId;
    // Filled in by nameByCard(), after the description is final.
    std::string modelUID;
    uint32_t transport = 0;
    pa_cvolume volume{};
    bool muted = false;
};

// The defaults are names, as the server reports them; defaultDevice() matches them to nodes.
struct PulseAudioSystem::Snapshot {
    std::vector<Node> nodes;
    std::string defaultSink;
    std::string defaultSource;
};

namespace {

// Sinks and sources have their own index ranges; ids keep them apart.
AudioDeviceID idOf(bool sink, uint32_t index)
{
    // Sinks get even ids and sources odd ones: index 5 gives 12 for a sink and 13 for a source.
    // Setters use the node's own index and do not compute it back.
    return index * 2 + (sink ? 2 : 3);
}

// A missing list, a missing key and an empty value look the same to callers.
std::string property(const pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// A USB id as "3a5c" or as "0x3a5c": four lower-case hex digits. Anything
// else stays as it is.
std::string usbIdOf(std::string id)
{
    // "0x5C" loses its prefix here, is lowered to "5c" and padded to "005c", so both spellings of
    // an id compare equal.
    if (id.size() > 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X'))
        id.erase(0, 2);
    // The mask keeps a negative char within the range isxdigit() accepts.
    if (id.empty() || id.size() > 4 || !std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(c & 0xFF); }))
        return id;
    for (char& c : id)
        c = static_cast<char>(std::tolower(c & 0xFF));
    return std::string(4 - id.size(), '0') + id;
}

// Serves sink and source infos alike, as the fields used have the same names in both. It copies
// the strings because the library's info is valid only during the callback.
template <class Info>
PulseAudioSystem::Node nodeOf(const Info& info, bool sink)
{
    PulseAudioSystem::Node n;
    n.id = idOf(sink, info.index);
    n.sink = sink;
    n.index = info.index;
    n.name = info.name ? info.name : "";
    n.card = info.card;
    // Sink and source of one headset differ in description ("... Analog
    // Stereo", "... Mono"); the product's name is one for both.
    n.description = property(info.proplist, PA_PROP_DEVICE_PRODUCT_NAME);
    // Without a product name the server's description serves, and without that the device's own
    // name.
    if (n.description.empty())
        n.description = info.description ? info.description : n.name;
    n.vendor = property(info.proplist, PA_PROP_DEVICE_VENDOR_NAME);
    n.vendorId = usbIdOf(property(info.proplist, PA_PROP_DEVICE_VENDOR_ID));
    n.productId = usbIdOf(property(info.proplist, PA_PROP_DEVICE_PRODUCT_ID));
    // A device matching neither test keeps transport 0.
    if (property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR) == "internal" ||
        property(info.proplist, PA_PROP_DEVICE_BUS) == "pci")
        n.transport = kAudioTransportBuiltIn;
    n.volume = info.volume;
    n.muted = info.mute != 0;
    return n;
}

// The card's description names the device where the server knows the card.
void nameByCard(PulseAudioSystem::Node& n, const std::map<uint32_t, std::string>& cards)
{
    // A card that is unknown or has no description leaves the name chosen by nodeOf().
    if (auto card = cards.find(n.card); card != cards.end() && !card->second.empty())
        n.description = card->second;
    n.modelUID = n.description;
    // Built from the final description, so a headset's sink and source can share it. "Headset"
    // with vendor "3a5c" and no product id gives "Headset:3a5c:0"; with neither id it is just the
    // description.
    if (!n.vendorId.empty() || !n.productId.empty())
        n.modelUID += ":" + (n.vendorId.empty() ? "0" : n.vendorId) + ":" + (n.productId.empty() ? "0" : n.productId);
}

// Amplified volumes above PA_VOLUME_NORM read as 1.0; half of the norm reads as 0.5.
float scalarOf(pa_volume_t v)
{
    return std::min(1.0f, static_cast<float>(v) / static_cast<float>(PA_VOLUME_NORM));
}

// Expects 0 to 1, which setVolume() checks first. 0.5 gives 32768, half of the norm of 65536.
pa_volume_t volumeOf(float scalar)
{
    return static_cast<pa_volume_t>(std::lround(static_cast<double>(scalar) * PA_VOLUME_NORM));
}

// Keeps exceptions from passing through the C library's frames when its callbacks run our code.
template <class Call>
void guarded(const char* function, Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        LogWriter_error(e.what(), function, "<>");
    } catch (...) {
        LogWriter_error("unknown exception", function, "<>");
    }
}

} // namespace

PulseAudioSystem::PulseAudioSystem(std::string server, std::chrono::milliseconds timeout)
    : server_(std::move(server)), timeout_(timeout)
{
}

// Gives null when the first attempt fails; no reconnecting thread has been started by then.
std::shared_ptr<PulseAudioSystem> PulseAudioSystem::connect(const std::string& server, std::chrono::milliseconds timeout)
{
    std::shared_ptr<PulseAudioSystem> system(new PulseAudioSystem(server, timeout));
    system->current_ = system->openConnection();
    if (!system->current_)
        return nullptr;
    system->startReconnecting();
    return system;
}

// Unlike connect(), it returns a system even without a server, and reconnect() goes on trying.
std::shared_ptr<PulseAudioSystem> PulseAudioSystem::open(const std::string& server, std::chrono::milliseconds timeout)
{
    std::shared_ptr<PulseAudioSystem> system(new PulseAudioSystem(server, timeout));
    system->current_ = system->openConnection();
    system->startReconnecting();
    return system;
}

// Returns a connection that is ready and whose subscription the server has answered, or null. The
// early returns rely on the Connection destructor coping with a half-built object.
std::shared_ptr<PulseAudioSystem::Connection> PulseAudioSystem::openConnection()
{
    std::shared_ptr<Connection> c(new Connection());
    c->owner_ = this;
    c->mainloop_ = pa_threaded_mainloop_new();
    if (!c->mainloop_)
        return nullptr;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Oskell runtime");
    c->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->mainloop_), nullptr, props);
    pa_proplist_free(props);
    if (!c->context_)
        return nullptr;
    // Set before connecting, so that no state change is missed. The raw pointer stays valid
    // because the destructor removes the callbacks before the connection goes.
    pa_context_set_state_callback(c->context_, &PulseAudioSystem::onState, c.get());
    pa_context_set_subscribe_callback(
        c->context_,
        [](pa_context* context, pa_subscription_event_type_t t, uint32_t index, void* connection) {
            onEvent(context, static_cast<int>(t), index, connection);
        },
        c.get());
    // An empty server name means the library's default server. NOAUTOSPAWN keeps the library from
    // launching one itself.
    if (pa_context_connect(c->context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0)
        return nullptr;
    if (pa_threaded_mainloop_start(c->mainloop_) < 0)
        return nullptr;

    pa_threaded_mainloop* loop = c->mainloop_;
    pa_threaded_mainloop_lock(loop);
    // Bounded by the caller's timeout rather than the answer bound. Running out of time
    // disconnects the context, so the ready test below then fails.
    c->waitWithin(
        [&] {
            pa_context_state_t state = pa_context_get_state(c->context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        Connection::Clock::now(), timeout_, false);
    bool ready = c->readyLocked();
    if (ready) {
        // Without this subscription onEvent() would not hear of new or removed devices or of
        // changed defaults.
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
        ready = c->awaitLocked(pa_context_subscribe(c->context_, mask, nullptr, nullptr));
    }
    // Unlocked before c can be released: its destructor stops the loop, which must not be done
    // with the lock held.
    pa_threaded_mainloop_unlock(loop);
    return ready ? c : nullptr;
}

// Called after the first attempt, since reconnect() looks at current_ to decide whether to begin
// with a pause.
void PulseAudioSystem::startReconnecting()
{
    reconnecting_ = std::thread([this] { reconnect(); });
}

// Body of the reconnecting thread. It sleeps while the current connection is whole, and after a
// break or a failed attempt opens a new one. The slow work, opening and destroying connections, is
// done without lock_, which the loop threads need in lost().
void PulseAudioSystem::reconnect()
{
    using namespace std::chrono_literals;
    constexpr std::chrono::milliseconds kFirstWait = 100ms, kLongestWait = 5s;
    std::chrono::milliseconds wait = kFirstWait;
    std::unique_lock guard(lock_);
    bool failed = !current_;   // open() just tried
    for (;;) {
        // Pauses grow after failures: 100, 200, 400, 800, 1600, 3200 ms, then 5 s each time. Only
        // stopping cuts one short.
        if (failed) {
            wake_.wait_for(guard, wait, [&] { return stopping_; });
            wait = std::min(wait * 2, kLongestWait);
        }
        // After a failed attempt current_ is still null, so this passes at once.
        wake_.wait(guard, [&] { return stopping_ || !current_ || broken_; });
        if (stopping_)
            return;
        // From here until a new connection is installed, connection() returns null and device
        // calls fail.
        std::shared_ptr<Connection> previous = std::move(current_);
        current_.reset();
        broken_ = false;
        guard.unlock();
        const bool again = previous != nullptr;
        previous.reset();   // outside the lock: its own thread may be waiting for it
        std::shared_ptr<Connection> fresh = openConnection();
        bool installed = false;
        if (fresh) {
            // Under its loop lock, so a break after the check finds it installed.
            pa_threaded_mainloop_lock(fresh->mainloop_);
            // Takes lock_ inside the loop lock, the same order as onState() calling lost(); the
            // reverse order could deadlock.
            guard.lock();
            // A break before this point was ignored by lost(), as the connection was not yet
            // current, so readiness has to be tested again.
            installed = !stopping_ && fresh->readyLocked();
            if (installed)
                current_ = fresh;
            guard.unlock();
            pa_threaded_mainloop_unlock(fresh->mainloop_);
        }
        if (installed) {
            LogWriter_info(again ? "PulseAudioSystem: connected to the sound server again"
                                 : "PulseAudioSystem: connected to the sound server",
                           "PulseAudioSystem::reconnect", "<>");
            // Devices may differ on the new connection, so listeners get the same notice as for an
            // added or removed device.
            listeners_.post({AudioPropertyAddress{}});
            wait = kFirstWait;
        }
        // A connection that was not installed is destroyed here, with both locks free, because its
        // loop thread may still want lock_.
        fresh.reset();
        failed = !installed;
        guard.lock();
    }
}

// Runs under the connection's loop lock, possibly on its own loop thread, which cannot stop and
// destroy itself. So it only sets broken_ and wakes reconnect(), which lets go of the connection.
void PulseAudioSystem::lost(const Connection* connection)
{
    {
        std::lock_guard guard(lock_);
        if (current_.get() != connection)
            return;   // a try that never became the connection
        broken_ = true;
    }
    wake_.notify_all();
    LogWriter_warn("PulseAudioSystem: connection to the sound server lost", "PulseAudioSystem::onState", "<>");
    listeners_.post({AudioPropertyAddress{}});
}

PulseAudioSystem::~PulseAudioSystem()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    // Ends a pause between attempts at once; an attempt under way is still waited for, up to its
    // bounds.
    wake_.notify_all();
    if (reconnecting_.joinable())
        reconnecting_.join();
    // Released at the end of this body, while lock_ and listeners_ still exist for callbacks that
    // are finishing.
    std::shared_ptr<Connection> last = std::move(current_);
}

// The order matters. The callbacks are removed before the disconnect, so a wanted end is not
// reported as a loss. The loop is stopped without its lock and before the context is released, and
// it is freed last because the context uses its API. Must not run on the loop's own thread, which
// the stop waits for.
PulseAudioSystem::Connection::~Connection()
{
    if (mainloop_) {
        pa_threaded_mainloop_lock(mainloop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        pa_threaded_mainloop_unlock(mainloop_);
        pa_threaded_mainloop_stop(mainloop_);
    }
    if (context_)
        pa_context_unref(context_);
    if (mainloop_)
        pa_threaded_mainloop_free(mainloop_);
}

// Reports a loss once per connection, even if the context passes through more than one ended
// state. The signal is sent for good states too and after a caught exception, as waiters depend on
// it.
void PulseAudioSystem::onState(pa_context* context, void* self)
{
    auto* connection = static_cast<Connection*>(self);
    guarded("PulseAudioSystem::onState", [&] {
        pa_context_state_t state = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(state) && !connection->lostReported_) {
            connection->lostReported_ = true;
            connection->owner_->lost(connection);
        }
    });
    pa_threaded_mainloop_signal(connection->mainloop_, 0);
}

void PulseAudioSystem::onEvent(pa_context*, int event, uint32_t, void* self)
{
    auto* system = static_cast<Connection*>(self)->owner_;
    guarded("PulseAudioSystem::onEvent", [&] {
        int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Additions and removals change the device list. Plain changes, such as a new volume, are
        // left out.
        if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
            type != PA_SUBSCRIPTION_EVENT_CHANGE)
            system->listeners_.post({AudioPropertyAddress{}});
        else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            system->listeners_.post({{AudioSelector::DefaultOutputDevice, AudioScope::Global, kAudioMasterElement},
                                     {AudioSelector::DefaultInputDevice, AudioScope::Global, kAudioMasterElement}});
    });
}

// The caller holds the loop lock, as for the other methods with Locked in their names.
bool PulseAudioSystem::Connection::readyLocked() const
{
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// The bound runs from since, so several waits given the same start share one allowance.
bool PulseAudioSystem::Connection::waitLocked(const std::function<bool()>& done, Clock::time_point since, bool probe)
{
    return waitWithin(done, since, kAnswerBound, probe);
}

// Waits under the loop lock until done() holds, and returns true just for that. It returns false
// when the context has ended or the bound has passed, and in the latter case disconnects it. With
// probe set, a server that answers questions keeps extending the time, so the wait lasts as long
// as the server lives. Must not be called on the loop's thread, which has to run for the wait to
// end.
bool PulseAudioSystem::Connection::waitWithin(const std::function<bool()>& done, Clock::time_point since,
                                              std::chrono::milliseconds bound, bool probe)
{
    using namespace std::chrono_literals;
    constexpr auto kProbeAfter = 500ms;
    // The waiter wakes at the bound (and when a probe is due) by a timer on
    // the loop, and when a probe is answered.
    auto wake = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    };
    pa_time_event* timer = nullptr;
    pa_operation* question = nullptr;
    bool finished = false;
    for (;;) {
        // Tested before the failure checks, so a result that arrives together with the end of the
        // time still counts.
        if (done()) {
            finished = true;
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            break;
        // An answered probe starts the bound anew; one that was cancelled does not.
        if (question && pa_operation_get_state(question) != PA_OPERATION_RUNNING) {
            if (pa_operation_get_state(question) == PA_OPERATION_DONE)
                since = Clock::now();
            pa_operation_unref(question);
            question = nullptr;
        }
        const Clock::time_point now = Clock::now();
        if (now - since >= bound) {
            dropLocked();
            break;
        }
        // Sleeps until the bound unless a probe falls due earlier. Without answers since stays put
        // and the bound is reached. If the question asked at 500 ms is answered at 520 ms, since
        // becomes 520 and the next one is due at 1020.
        Clock::time_point next = since + bound;
        // One question at a time, and only on a ready context, so the first connecting phase is
        // not probed.
        if (probe && !question && readyLocked()) {
            if (now - since >= kProbeAfter)
                question = pa_context_get_server_info(
                    context_,
                    [](pa_context*, const pa_server_info*, void* loop) {
                        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
                    },
                    mainloop_);
            else
                next = since + kProbeAfter;
        }
        // The library's timer wants an absolute time on its own clock, so the remaining time is
        // added to that clock's now.
        const auto usec = pa_rtclock_now() + static_cast<pa_usec_t>(
                                                 std::chrono::duration_cast<std::chrono::microseconds>(next - now).count());
        // One timer serves the whole wait and is armed again on later passes.
        if (!timer)
            timer = pa_context_rttime_new(context_, usec, wake, mainloop_);
        else
            pa_context_rttime_restart(context_, timer, usec);
        // Releases the lock while asleep. Signals meant for other waiters also end it, which is
        // why the loop tests everything again.
        pa_threaded_mainloop_wait(mainloop_);
    }
    // A question or timer left behind would go on signalling the loop after the wait is over.
    if (question) {
        pa_operation_cancel(question);
        pa_operation_unref(question);
    }
    if (timer)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return finished;
}

// Ends the connection for all who share it: their waits see the context gone. The caller must not
// hold lock_, which lost() takes. The warning is skipped for a context that never became ready.
void PulseAudioSystem::Connection::dropLocked()
{
    if (readyLocked())
        LogWriter_warn("PulseAudioSystem: the sound server did not answer within 2 s", "PulseAudioSystem::Connection",
                       "<>");
    pa_context_disconnect(context_);   // reported as lost through onState
}

// Takes over the reference to operation and releases it; a null operation counts as failed. True
// means that the server answered, not that it agreed: the success flag of a request reaches its
// own callback.
bool PulseAudioSystem::Connection::awaitLocked(pa_operation* operation, const std::function<bool()>& giveUp,
                                               Clock::time_point since, bool probe)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        mainloop_);
    // The wait's result is not needed, as the operation's state below tells whether the answer
    // came.
    waitLocked(
        [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !readyLocked() || (giveUp && giveUp()); },
        since, probe);
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // Callers pass addresses of their local variables to the request, so its callback must not run
    // after this returns.
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

// Takes the loop lock itself; the answer may be out of date once it returns.
bool PulseAudioSystem::Connection::connected() const
{
    pa_threaded_mainloop_lock(mainloop_);
    bool ready = readyLocked();
    pa_threaded_mainloop_unlock(mainloop_);
    return ready;
}

// The copy keeps the connection and its loop alive for the caller even if reconnect() replaces it
// meanwhile.
std::shared_ptr<PulseAudioSystem::Connection> PulseAudioSystem::connection() const
{
    std::lock_guard guard(lock_);
    return current_;
}

bool PulseAudioSystem::connected() const
{
    auto c = connection();
    return c && c->connected();
}

// Asks for the defaults, the sinks, the sources and, if needed, the cards, one after another; a
// failure skips the rest. The answers are collected in a local, so out is unchanged on failure.
AudioStatus PulseAudioSystem::snapshot(Snapshot& out)
{
    Snapshot s;
    std::shared_ptr<Connection> c = connection();
    if (!c)
        return kAudioUnspecifiedError;
    pa_context* context = c->context();
    const auto since = Connection::Clock::now();   // the bound holds for the call
    pa_threaded_mainloop_lock(c->mainloop());
    bool ok = c->readyLocked();
    ok = ok && c->awaitLocked(pa_context_get_server_info(
                   context,
                   [](pa_context*, const pa_server_info* info, void* data) {
                       auto* snap = static_cast<Snapshot*>(data);
                       // The server may name no default, which leaves the string empty.
                       if (info && info->default_sink_name)
                           snap->defaultSink = info->default_sink_name;
                       if (info && info->default_source_name)
                           snap->defaultSource = info->default_source_name;
                   },
                   &s),
               nullptr, since);
    ok = ok && c->awaitLocked(pa_context_get_sink_info_list(
                   context,
                   [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                       // The callback comes once per sink with eol 0 and a last time with another
                       // eol to close the list.
                       if (eol == 0 && info)
                           static_cast<Snapshot*>(data)->nodes.push_back(nodeOf(*info, true));
                   },
                   &s),
               nullptr, since);
    ok = ok && c->awaitLocked(pa_context_get_source_info_list(
                   context,
                   [](pa_context*, const pa_source_info* info, int eol, void* data) {
                       // Monitor sources, which record what a sink plays, are left out of the
                       // devices.
                       if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                           static_cast<Snapshot*>(data)->nodes.push_back(nodeOf(*info, false));
                   },
                   &s),
               nullptr, since);
    std::map<uint32_t, std::string> cards;
    // The cards only supply names, so the request is spared when no device has one.
    if (ok && std::any_of(s.nodes.begin(), s.nodes.end(), [](const Node& n) { return n.card != PA_INVALID_INDEX; }))
        ok = c->awaitLocked(pa_context_get_card_info_list(
            context,
            [](pa_context*, const pa_card_info* info, int eol, void* data) {
                if (eol == 0 && info)
                    (*static_cast<std::map<uint32_t, std::string>*>(data))[info->index] =
                        property(info->proplist, PA_PROP_DEVICE_DESCRIPTION);
            },
            &cards),
            nullptr, since);
    pa_threaded_mainloop_unlock(c->mainloop());
    if (!ok)
        return kAudioUnspecifiedError;
    for (Node& n : s.nodes)
        nameByCard(n, cards);
    out = std::move(s);
    return kAudioOk;
}

// Takes its own snapshot, so a later deviceList() may return a different number of devices.
AudioStatus PulseAudioSystem::deviceListSize(uint32_t& bytes)
{
    std::vector<AudioDeviceID> devices;
    AudioStatus s = deviceList(devices);
    if (s == kAudioOk)
        bytes = static_cast<uint32_t>(devices.size() * sizeof(AudioDeviceID));
    return s;
}

AudioStatus PulseAudioSystem::deviceList(std::vector<AudioDeviceID>& devices)
{
    Snapshot s;
    if (AudioStatus status = snapshot(s); status != kAudioOk)
        return status;
    // Cleared only after success. Sinks come first, then sources.
    devices.clear();
    for (const Node& n : s.nodes)
        devices.push_back(n.id);
    return kAudioOk;
}

// An unknown id gives kAudioBadObject, and a known device asked for the other direction gives
// kAudioUnknownProperty.
AudioStatus PulseAudioSystem::find(AudioDeviceID device, AudioScope scope, Node& node)
{
    Snapshot s;
    if (AudioStatus status = snapshot(s); status != kAudioOk)
        return status;
    auto it = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const Node& n) { return n.id == device; });
    if (it == s.nodes.end())
        return kAudioBadObject;
    // Global fits sinks and sources; Input on a sink compares false with true and is refused.
    if (scope != AudioScope::Global && (scope == AudioScope::Output) != it->sink)
        return kAudioUnknownProperty;
    node = *it;
    return kAudioOk;
}

// The member pointer picks which string to return. An empty one counts as a property the device
// does not have, and out stays as it was.
AudioStatus PulseAudioSystem::text(AudioDeviceID device, std::string Node::*field, std::string& out)
{
    Node n;
    if (AudioStatus s = find(device, AudioScope::Global, n); s != kAudioOk)
        return s;
    if ((n.*field).empty())
        return kAudioUnknownProperty;
    out = n.*field;
    return kAudioOk;
}

AudioStatus PulseAudioSystem::deviceName(AudioDeviceID device, std::string& name)
{
    return text(device, &Node::description, name);
}

AudioStatus PulseAudioSystem::deviceManufacturer(AudioDeviceID device, std::string& manufacturer)
{
    return text(device, &Node::vendor, manufacturer);
}

AudioStatus PulseAudioSystem::deviceModelUID(AudioDeviceID device, std::string& uid)
{
    return text(device, &Node::modelUID, uid);
}

// The server's name for the device, which is what an output queue's setCurrentDevice() looks up.
AudioStatus PulseAudioSystem::deviceUID(AudioDeviceID device, std::string& uid)
{
    return text(device, &Node::name, uid);
}

AudioStatus PulseAudioSystem::deviceTransportType(AudioDeviceID device, uint32_t& transport)
{
    Node n;
    if (AudioStatus s = find(device, AudioScope::Global, n); s != kAudioOk)
        return s;
    transport = n.transport;
    return kAudioOk;
}

AudioStatus PulseAudioSystem::defaultDevice(AudioScope direction, AudioDeviceID& device)
{
    if (direction == AudioScope::Global)
        return kAudioUnknownProperty;
    Snapshot s;
    if (AudioStatus status = snapshot(s); status != kAudioOk)
        return status;
    const bool output = direction == AudioScope::Output;
    const std::string& wanted = output ? s.defaultSink : s.defaultSource;
    // Stays kAudioNoDevice, with kAudioOk, when the default matches no node, for example a default
    // source that is a monitor and so not in the snapshot.
    device = kAudioNoDevice;
    for (const Node& n : s.nodes)
        if (n.sink == output && n.name == wanted)
            device = n.id;
    return kAudioOk;
}

// Runs one request that changes something and waits for its verdict. start receives the context
// and the address to pass on as the callback's data; kAudioOk needs both an answer and a success
// flag.
AudioStatus PulseAudioSystem::runSuccess(const std::function<pa_operation*(pa_context*, void*)>& start)
{
    // storeSuccess() writes through this address as a bool, so success must remain the first
    // member.
    struct Result {
        bool success = false;
    } result;
    std::shared_ptr<Connection> c = connection();
    if (!c)
        return kAudioUnspecifiedError;
    pa_threaded_mainloop_lock(c->mainloop());
    bool done = c->readyLocked() && c->awaitLocked(start(c->context(), &result));
    pa_threaded_mainloop_unlock(c->mainloop());
    return done && result.success ? kAudioOk : kAudioUnspecifiedError;
}

namespace {

void storeSuccess(pa_context*, int success, void* result)
{
    *static_cast<bool*>(result) = success != 0;
}

} // namespace

AudioStatus PulseAudioSystem::setDefaultDevice(AudioScope direction, AudioDeviceID device)
{
    if (direction == AudioScope::Global)
        return kAudioUnknownProperty;
    Node n;
    if (AudioStatus s = find(device, AudioScope::Global, n); s != kAudioOk)
        return s;
    const bool output = direction == AudioScope::Output;
    // A device of the other direction is accepted and nothing changes.
    if (n.sink != output)
        return kAudioOk;
    return runSuccess([&](pa_context* c, void* result) {
        return output ? pa_context_set_default_sink(c, n.name.c_str(), storeSuccess, result)
                      : pa_context_set_default_source(c, n.name.c_str(), storeSuccess, result);
    });
}

AudioStatus PulseAudioSystem::volume(AudioDeviceID device, AudioScope scope, uint32_t element, float& value)
{
    Node n;
    if (AudioStatus s = find(device, scope, n); s != kAudioOk)
        return s;
    // Channels count from 1, so this bounds the index element - 1 below.
    if (scope == AudioScope::Global || element > n.volume.channels)
        return kAudioUnknownProperty;
    // The master value is the loudest channel: 32768 and 65536 read as 1.0 for the master and 0.5
    // for channel 1.
    value = scalarOf(element == kAudioMasterElement ? pa_cvolume_max(&n.volume) : n.volume.values[element - 1]);
    return kAudioOk;
}

AudioStatus PulseAudioSystem::setVolume(AudioDeviceID device, AudioScope scope, uint32_t element, float value)
{
    // Written as a negated range so that NaN is refused too.
    if (!(value >= 0.0f && value <= 1.0f))
        return kAudioIllegalOperation;
    Node n;
    if (AudioStatus s = find(device, scope, n); s != kAudioOk)
        return s;
    if (scope == AudioScope::Global || element > n.volume.channels)
        return kAudioUnknownProperty;
    // The server takes the volumes of all channels together, so the change is made on a copy from
    // the snapshot.
    pa_cvolume v = n.volume;
    const pa_volume_t current = element == kAudioMasterElement ? pa_cvolume_max(&v) : v.values[element - 1];
    // A channel amplified to 98304 reads as 1.0; writing that 1.0 back must not lower it to 65536.
    if (current > PA_VOLUME_NORM && volumeOf(value) == PA_VOLUME_NORM)
        return kAudioOk;   // its own (capped) reading: nothing to change
    // A master change sets the loudest channel and scales the others with it: 65536 and 32768 set
    // to 0.5 become 32768 and 16384. If the channels are all muted there is no balance to scale,
    // so they get the same value.
    if (element != kAudioMasterElement)
        v.values[element - 1] = volumeOf(value);
    else if (pa_cvolume_max(&v) == PA_VOLUME_MUTED)
        pa_cvolume_set(&v, v.channels, volumeOf(value));
    else
        pa_cvolume_scale(&v, volumeOf(value));   // keeps the balance
    return runSuccess([&](pa_context* c, void* result) {
        return n.sink ? pa_context_set_sink_volume_by_index(c, n.index, &v, storeSuccess, result)
                      : pa_context_set_source_volume_by_index(c, n.index, &v, storeSuccess, result);
    });
}

AudioStatus PulseAudioSystem::mute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t& value)
{
    Node n;
    if (AudioStatus s = find(device, scope, n); s != kAudioOk)
        return s;
    // The server keeps one mute switch per device, so single channels have none.
    if (scope == AudioScope::Global || element != kAudioMasterElement)
        return kAudioUnknownProperty;
    value = n.muted ? 1 : 0;
    return kAudioOk;
}

AudioStatus PulseAudioSystem::setMute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t value)
{
    Node n;
    if (AudioStatus s = find(device, scope, n); s != kAudioOk)
        return s;
    if (scope == AudioScope::Global || element != kAudioMasterElement)
        return kAudioUnknownProperty;
    // Any nonzero value mutes.
    const int muted = value != 0;
    return runSuccess([&](pa_context* c, void* result) {
        return n.sink ? pa_context_set_sink_mute_by_index(c, n.index, muted, storeSuccess, result)
                      : pa_context_set_source_mute_by_index(c, n.index, muted, storeSuccess, result);
    });
}

// The listener also hears of changed default devices and of a lost or restored connection.
AudioStatus PulseAudioSystem::addDeviceListListener(AudioPropertyListener listener, AudioListenerToken& token)
{
    if (!listener)
        return kAudioUnspecifiedError;
    token = listeners_.add(std::move(listener));
    return kAudioOk;
}

AudioStatus PulseAudioSystem::removeDeviceListListener(AudioListenerToken token)
{
    return listeners_.remove(token) ? kAudioOk : kAudioIllegalOperation;
}

} // namespace Korvane::Platform
