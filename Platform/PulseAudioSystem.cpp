#include "Platform/PulseAudioSystem.h"

#include "Foundation/LogWriter.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace Korvane::Platform {

struct PulseAudioSystem::Node {
    AudioDeviceID id = kAudioNoDevice;
    bool sink = false;
    uint32_t index = 0;
    std::string name;          // the server's name: the device UID
    std::string description;   // the name shown to users
    std::string vendor;
    std::string modelUID;
    uint32_t transport = 0;
    pa_cvolume volume{};
    bool muted = false;
};

struct PulseAudioSystem::Snapshot {
    std::vector<Node> nodes;
    std::string defaultSink;
    std::string defaultSource;
};

namespace {

// Sinks and sources have their own index ranges; ids keep them apart.
AudioDeviceID idOf(bool sink, uint32_t index)
{
    return index * 2 + (sink ? 2 : 3);
}

std::string property(const pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

template <class Info>
PulseAudioSystem::Node nodeOf(const Info& info, bool sink)
{
    PulseAudioSystem::Node n;
    n.id = idOf(sink, info.index);
    n.sink = sink;
    n.index = info.index;
    n.name = info.name ? info.name : "";
    n.description = info.description ? info.description : n.name;
    n.vendor = property(info.proplist, PA_PROP_DEVICE_VENDOR_NAME);
    std::string vendorId = property(info.proplist, PA_PROP_DEVICE_VENDOR_ID);
    std::string productId = property(info.proplist, PA_PROP_DEVICE_PRODUCT_ID);
    n.modelUID = n.description;
    if (!vendorId.empty() || !productId.empty())
        n.modelUID += ":" + (vendorId.empty() ? "0" : vendorId) + ":" + (productId.empty() ? "0" : productId);
    if (property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR) == "internal" ||
        property(info.proplist, PA_PROP_DEVICE_BUS) == "pci")
        n.transport = kAudioTransportBuiltIn;
    n.volume = info.volume;
    n.muted = info.mute != 0;
    return n;
}

float scalarOf(pa_volume_t v)
{
    return std::min(1.0f, static_cast<float>(v) / static_cast<float>(PA_VOLUME_NORM));
}

pa_volume_t volumeOf(float scalar)
{
    return static_cast<pa_volume_t>(std::lround(static_cast<double>(scalar) * PA_VOLUME_NORM));
}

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

std::shared_ptr<PulseAudioSystem> PulseAudioSystem::connect(const std::string& server, std::chrono::milliseconds timeout)
{
    std::shared_ptr<PulseAudioSystem> system(new PulseAudioSystem());
    system->mainloop_ = pa_threaded_mainloop_new();
    if (!system->mainloop_)
        return nullptr;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Oskell runtime");
    system->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(system->mainloop_), nullptr, props);
    pa_proplist_free(props);
    if (!system->context_)
        return nullptr;
    pa_context_set_state_callback(system->context_, &PulseAudioSystem::onState, system.get());
    pa_context_set_subscribe_callback(
        system->context_,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* self) {
            onEvent(c, static_cast<int>(t), index, self);
        },
        system.get());
    if (pa_context_connect(system->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(system->mainloop_) < 0)
        return nullptr;

    pa_threaded_mainloop* loop = system->mainloop_;
    pa_threaded_mainloop_lock(loop);
    bool timedOut = false;
    struct Timer {
        pa_threaded_mainloop* loop;
        bool* timedOut;
    } timer{loop, &timedOut};
    pa_time_event* deadline = pa_context_rttime_new(
        system->context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* t = static_cast<Timer*>(data);
            *t->timedOut = true;
            pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(system->context_);
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || timedOut)
            break;
        pa_threaded_mainloop_wait(loop);
    }
    if (deadline)
        pa_threaded_mainloop_get_api(loop)->time_free(deadline);
    bool ready = pa_context_get_state(system->context_) == PA_CONTEXT_READY;
    if (ready) {
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
        ready = system->awaitLocked(pa_context_subscribe(system->context_, mask, nullptr, nullptr));
    }
    pa_threaded_mainloop_unlock(loop);
    return ready ? system : nullptr;
}

PulseAudioSystem::~PulseAudioSystem()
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

void PulseAudioSystem::onState(pa_context* context, void* self)
{
    auto* system = static_cast<PulseAudioSystem*>(self);
    guarded("PulseAudioSystem::onState", [&] {
        pa_context_state_t state = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(state) && !system->lostReported_) {
            system->lostReported_ = true;
            LogWriter_warn("PulseAudioSystem: connection to the sound server lost", "PulseAudioSystem::onState", "<>");
            system->listeners_.post({AudioPropertyAddress{}});
        }
    });
    pa_threaded_mainloop_signal(system->mainloop_, 0);
}

void PulseAudioSystem::onEvent(pa_context*, int event, uint32_t, void* self)
{
    auto* system = static_cast<PulseAudioSystem*>(self);
    guarded("PulseAudioSystem::onEvent", [&] {
        int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
            type != PA_SUBSCRIPTION_EVENT_CHANGE)
            system->listeners_.post({AudioPropertyAddress{}});
        else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            system->listeners_.post({{AudioSelector::DefaultOutputDevice, AudioScope::Global, kAudioMasterElement},
                                     {AudioSelector::DefaultInputDevice, AudioScope::Global, kAudioMasterElement}});
    });
}

bool PulseAudioSystem::readyLocked() const
{
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseAudioSystem::awaitLocked(pa_operation* operation, const std::function<bool()>& giveUp)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        mainloop_);
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && readyLocked() && !(giveUp && giveUp()))
        pa_threaded_mainloop_wait(mainloop_);
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

bool PulseAudioSystem::connected() const
{
    pa_threaded_mainloop_lock(mainloop_);
    bool ready = readyLocked();
    pa_threaded_mainloop_unlock(mainloop_);
    return ready;
}

AudioStatus PulseAudioSystem::snapshot(Snapshot& out)
{
    Snapshot s;
    pa_threaded_mainloop_lock(mainloop_);
    bool ok = readyLocked();
    ok = ok && awaitLocked(pa_context_get_server_info(
                   context_,
                   [](pa_context*, const pa_server_info* info, void* data) {
                       auto* snap = static_cast<Snapshot*>(data);
                       if (info && info->default_sink_name)
                           snap->defaultSink = info->default_sink_name;
                       if (info && info->default_source_name)
                           snap->defaultSource = info->default_source_name;
                   },
                   &s));
    ok = ok && awaitLocked(pa_context_get_sink_info_list(
                   context_,
                   [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                       if (eol == 0 && info)
                           static_cast<Snapshot*>(data)->nodes.push_back(nodeOf(*info, true));
                   },
                   &s));
    ok = ok && awaitLocked(pa_context_get_source_info_list(
                   context_,
                   [](pa_context*, const pa_source_info* info, int eol, void* data) {
                       if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                           static_cast<Snapshot*>(data)->nodes.push_back(nodeOf(*info, false));
                   },
                   &s));
    pa_threaded_mainloop_unlock(mainloop_);
    if (!ok)
        return kAudioUnspecifiedError;
    out = std::move(s);
    return kAudioOk;
}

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
    devices.clear();
    for (const Node& n : s.nodes)
        devices.push_back(n.id);
    return kAudioOk;
}

AudioStatus PulseAudioSystem::find(AudioDeviceID device, AudioScope scope, Node& node)
{
    Snapshot s;
    if (AudioStatus status = snapshot(s); status != kAudioOk)
        return status;
    auto it = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const Node& n) { return n.id == device; });
    if (it == s.nodes.end())
        return kAudioBadObject;
    if (scope != AudioScope::Global && (scope == AudioScope::Output) != it->sink)
        return kAudioUnknownProperty;
    node = *it;
    return kAudioOk;
}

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
    device = kAudioNoDevice;
    for (const Node& n : s.nodes)
        if (n.sink == output && n.name == wanted)
            device = n.id;
    return kAudioOk;
}

AudioStatus PulseAudioSystem::runSuccess(const std::function<pa_operation*(pa_context*, void*)>& start)
{
    struct Result {
        bool success = false;
    } result;
    pa_threaded_mainloop_lock(mainloop_);
    bool done = readyLocked() && awaitLocked(start(context_, &result));
    pa_threaded_mainloop_unlock(mainloop_);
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
    if (scope == AudioScope::Global || element > n.volume.channels)
        return kAudioUnknownProperty;
    value = scalarOf(element == kAudioMasterElement ? pa_cvolume_max(&n.volume) : n.volume.values[element - 1]);
    return kAudioOk;
}

AudioStatus PulseAudioSystem::setVolume(AudioDeviceID device, AudioScope scope, uint32_t element, float value)
{
    if (!(value >= 0.0f && value <= 1.0f))
        return kAudioIllegalOperation;
    Node n;
    if (AudioStatus s = find(device, scope, n); s != kAudioOk)
        return s;
    if (scope == AudioScope::Global || element > n.volume.channels)
        return kAudioUnknownProperty;
    pa_cvolume v = n.volume;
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
    const int muted = value != 0;
    return runSuccess([&](pa_context* c, void* result) {
        return n.sink ? pa_context_set_sink_mute_by_index(c, n.index, muted, storeSuccess, result)
                      : pa_context_set_source_mute_by_index(c, n.index, muted, storeSuccess, result);
    });
}

AudioStatus PulseAudioSystem::addDeviceListListener(AudioPropertyListener listener, AudioListenerToken& token)
{
    if (!listener || !connected())
        return kAudioUnspecifiedError;
    token = listeners_.add(std::move(listener));
    return kAudioOk;
}

AudioStatus PulseAudioSystem::removeDeviceListListener(AudioListenerToken token)
{
    return listeners_.remove(token) ? kAudioOk : kAudioIllegalOperation;
}

} // namespace Korvane::Platform
