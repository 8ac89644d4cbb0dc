/*
 * Keeps a list of made-up devices in memory and answers the audio system calls from it, with one
 * mutex around the devices, defaults, recorded writes and failure switches. The private helpers
 * find, failing, channel and reassignDefault take no lock themselves, so a caller must already
 * hold it. Volume and mute share the templates readChannel and writeChannel, which are told by a
 * member pointer which map of the device to use. Adding or removing a device changes the list
 * first, then settles the defaults and posts a notice to the listener queue.
 */
#include "Platform/SimulatedAudioSystem.h"

#include <algorithm>

namespace Korvane::Platform {

// make("Mic", true, false) gives the device UID "Mic-uid", the model UID "Mic:0:0" and one volume
// of 0.5 on the input side. Two devices made with the same name share both UIDs, so tests that
// tell devices apart by UID need different names.
SimulatedAudioDevice SimulatedAudioDevice::make(const std::string& name, bool input, bool output, float level)
{
    SimulatedAudioDevice d;
    d.name = name;
    d.manufacturer = "Simulated";
    d.modelUID = name + ":0:0";
    d.deviceUID = name + "-uid";
    d.input = input;
    d.output = output;
    for (auto [serves, scope] : {std::pair{input, AudioScope::Input}, std::pair{output, AudioScope::Output}}) {
        // A direction that is not served gets no channel, so reading or writing its volume later
        // ends in kAudioUnknownProperty.
        if (!serves)
            continue;
        d.volumes[{scope, kAudioMasterElement}] = level;
        d.mutes[{scope, kAudioMasterElement}] = 0;
    }
    return d;
}

SimulatedAudioSystem::SimulatedAudioSystem() = default;

SimulatedAudioSystem::~SimulatedAudioSystem() = default;

// The pointer leads into devices_ and dies with the next change of that vector, so it must not
// outlive the caller's hold on lock_.
const SimulatedAudioDevice* SimulatedAudioSystem::find(AudioDeviceID device) const
{
    for (const auto& [id, d] : devices_)
        if (id == device)
            return &d;
    return nullptr;
}

SimulatedAudioDevice* SimulatedAudioSystem::find(AudioDeviceID device)
{
    // as_const picks the const overload; without it this function would call itself without end.
    // The cast takes off just the const added here.
    return const_cast<SimulatedAudioDevice*>(std::as_const(*this).find(device));
}

bool SimulatedAudioSystem::failing(AudioFailure call) const
{
    return std::find(failures_.begin(), failures_.end(), call) != failures_.end();
}

AudioDeviceID SimulatedAudioSystem::addDevice(SimulatedAudioDevice device)
{
    std::lock_guard guard(lock_);
    // Ids count upward and a removed device's id is not put back, so a stale id is answered with
    // kAudioBadObject instead of reaching a newer device.
    AudioDeviceID id = nextId_++;
    // A device that serves both directions can fill both defaults at once. A default already held
    // stays where it is.
    if (device.input && defaultInput_ == kAudioNoDevice)
        defaultInput_ = id;
    if (device.output && defaultOutput_ == kAudioNoDevice)
        defaultOutput_ = id;
    devices_.emplace_back(id, std::move(device));
    // Posting while lock_ is still held keeps the notices in the order of the list changes.
    listeners_.post({AudioPropertyAddress{}});
    return id;
}

// Works on defaultInput_ or defaultOutput_ through the reference, with the matching capability
// flag. With devices 40, 41 and 42, where 40 and 42 have output, removing the default 40 skips 41
// and settles on 42.
void SimulatedAudioSystem::reassignDefault(AudioDeviceID& current, bool SimulatedAudioDevice::*capability)
{
    if (find(current))
        return;
    current = kAudioNoDevice;
    for (const auto& [id, d] : devices_) {
        if (d.*capability) {
            current = id;
            return;
        }
    }
}

bool SimulatedAudioSystem::removeDevice(AudioDeviceID device)
{
    std::lock_guard guard(lock_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& e) { return e.first == device; });
    if (it == devices_.end())
        return false;
    // The erase must come before reassignDefault, which keeps the current default for as long as
    // find still returns it.
    devices_.erase(it);
    reassignDefault(defaultInput_, &SimulatedAudioDevice::input);
    reassignDefault(defaultOutput_, &SimulatedAudioDevice::output);
    listeners_.post({AudioPropertyAddress{}});
    return true;
}

// Returns a copy, so the caller can read it after the lock is released, but later writes do not
// show up in it.
std::optional<SimulatedAudioDevice> SimulatedAudioSystem::device(AudioDeviceID device) const
{
    std::lock_guard guard(lock_);
    const SimulatedAudioDevice* d = find(device);
    return d ? std::optional(*d) : std::nullopt;
}

// Tells an unknown device (kAudioBadObject) from a known device without that channel
// (kAudioUnknownProperty). On success value points into the device's map and holds good only under
// lock_; on failure it is left alone.
template <class T>
AudioStatus SimulatedAudioSystem::channel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map,
                                          AudioScope scope, uint32_t element, T*& value)
{
    SimulatedAudioDevice* d = find(device);
    if (!d)
        return kAudioBadObject;
    auto it = (d->*map).find({scope, element});
    if (it == (d->*map).end())
        return kAudioUnknownProperty;
    value = &it->second;
    return kAudioOk;
}

template <class T>
AudioStatus SimulatedAudioSystem::writeChannel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map,
                                               AudioSelector selector, AudioScope scope, uint32_t element, T value)
{
    std::lock_guard guard(lock_);
    T* current = nullptr;
    if (AudioStatus s = channel(device, map, scope, element, current); s != kAudioOk)
        return s;
    *current = value;
    // Reached after a successful write only, so refused writes leave no record. A double holds
    // each float and each 32-bit integer exactly, which lets one record type serve both volumes
    // and mutes.
    writes_.push_back({device, selector, scope, element, static_cast<double>(value)});
    return kAudioOk;
}

template <class T>
AudioStatus SimulatedAudioSystem::readChannel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map,
                                              AudioScope scope, uint32_t element, T& value) const
{
    std::lock_guard guard(lock_);
    T* current = nullptr;
    // channel has no const form, so the const is cast away; the pointer it gives is used here for
    // reading alone.
    AudioStatus s = const_cast<SimulatedAudioSystem*>(this)->channel(device, map, scope, element, current);
    if (s == kAudioOk)
        value = *current;
    return s;
}

// Folds both failure reasons into nullopt; a caller that must tell them apart uses volume instead.
std::optional<float> SimulatedAudioSystem::volumeOf(AudioDeviceID device, AudioScope scope, uint32_t element) const
{
    float v = 0;
    return readChannel(device, &SimulatedAudioDevice::volumes, scope, element, v) == kAudioOk ? std::optional(v)
                                                                                            : std::nullopt;
}

std::optional<uint32_t> SimulatedAudioSystem::muteOf(AudioDeviceID device, AudioScope scope, uint32_t element) const
{
    uint32_t v = 0;
    return readChannel(device, &SimulatedAudioDevice::mutes, scope, element, v) == kAudioOk ? std::optional(v)
                                                                                          : std::nullopt;
}

std::vector<AudioWrite> SimulatedAudioSystem::writes() const
{
    std::lock_guard guard(lock_);
    return writes_;
}

void SimulatedAudioSystem::clearWrites()
{
    std::lock_guard guard(lock_);
    writes_.clear();
}

void SimulatedAudioSystem::setFailure(AudioFailure call, bool fail)
{
    std::lock_guard guard(lock_);
    // Erasing first keeps a call in the list at most once, so a single setFailure(call, false)
    // clears it however often it was switched on.
    std::erase(failures_, call);
    if (fail)
        failures_.push_back(call);
}

// Posts whatever addresses it is given without touching the devices, so a test can send a notice
// with no change behind it.
void SimulatedAudioSystem::notify(const std::vector<AudioPropertyAddress>& changed)
{
    listeners_.post(changed);
}

void SimulatedAudioSystem::setBeforeListener(std::function<void()> hook)
{
    listeners_.setBeforeListener(std::move(hook));
}

size_t SimulatedAudioSystem::listenerCount() const
{
    return listeners_.count();
}

AudioStatus SimulatedAudioSystem::deviceListSize(uint32_t& bytes)
{
    std::lock_guard guard(lock_);
    if (failing(AudioFailure::DeviceListSize))
        return kAudioUnspecifiedError;
    // A size in bytes, not a count. The list is read by a separate locked call, so it may have
    // grown or shrunk by then.
    bytes = static_cast<uint32_t>(devices_.size() * sizeof(AudioDeviceID));
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::deviceList(std::vector<AudioDeviceID>& devices)
{
    std::lock_guard guard(lock_);
    if (failing(AudioFailure::DeviceList))
        return kAudioUnspecifiedError;
    // Cleared after the failure check, so a failed call leaves the caller's old list intact.
    devices.clear();
    for (const auto& entry : devices_)
        devices.push_back(entry.first);
    return kAudioOk;
}

// The member pointer selects which text is read. An empty string that is present still counts as a
// value; only a missing one gives kAudioUnknownProperty.
AudioStatus SimulatedAudioSystem::text(AudioDeviceID device, std::optional<std::string> SimulatedAudioDevice::*field,
                                       std::string& out)
{
    std::lock_guard guard(lock_);
    const SimulatedAudioDevice* d = find(device);
    if (!d)
        return kAudioBadObject;
    if (!(d->*field))
        return kAudioUnknownProperty;
    out = *(d->*field);
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::deviceName(AudioDeviceID device, std::string& name)
{
    return text(device, &SimulatedAudioDevice::name, name);
}

AudioStatus SimulatedAudioSystem::deviceManufacturer(AudioDeviceID device, std::string& manufacturer)
{
    return text(device, &SimulatedAudioDevice::manufacturer, manufacturer);
}

AudioStatus SimulatedAudioSystem::deviceModelUID(AudioDeviceID device, std::string& uid)
{
    return text(device, &SimulatedAudioDevice::modelUID, uid);
}

AudioStatus SimulatedAudioSystem::deviceUID(AudioDeviceID device, std::string& uid)
{
    return text(device, &SimulatedAudioDevice::deviceUID, uid);
}

AudioStatus SimulatedAudioSystem::deviceTransportType(AudioDeviceID device, uint32_t& transport)
{
    std::lock_guard guard(lock_);
    const SimulatedAudioDevice* d = find(device);
    if (!d)
        return kAudioBadObject;
    transport = d->transportType;
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::defaultDevice(AudioScope direction, AudioDeviceID& device)
{
    std::lock_guard guard(lock_);
    if (direction == AudioScope::Global)
        return kAudioUnknownProperty;
    if (failing(AudioFailure::DefaultRead))
        return kAudioUnspecifiedError;
    // Having no default is not an error: the caller gets kAudioOk together with kAudioNoDevice.
    device = direction == AudioScope::Output ? defaultOutput_ : defaultInput_;
    return kAudioOk;
}

// Checks run in the order direction, forced failure, device, so a forced failure hides an unknown
// device. Changing a default posts no notice.
AudioStatus SimulatedAudioSystem::setDefaultDevice(AudioScope direction, AudioDeviceID device)
{
    std::lock_guard guard(lock_);
    if (direction == AudioScope::Global)
        return kAudioUnknownProperty;
    if (failing(AudioFailure::DefaultWrite))
        return kAudioUnspecifiedError;
    const SimulatedAudioDevice* d = find(device);
    if (!d)
        return kAudioBadObject;
    if (direction == AudioScope::Output && d->output)
        defaultOutput_ = device;
    else if (direction == AudioScope::Input && d->input)
        defaultInput_ = device;
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::volume(AudioDeviceID device, AudioScope scope, uint32_t element, float& value)
{
    return readChannel(device, &SimulatedAudioDevice::volumes, scope, element, value);
}

AudioStatus SimulatedAudioSystem::setVolume(AudioDeviceID device, AudioScope scope, uint32_t element, float value)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. 0 and 1 pass; 1.5 is refused before anything is stored or recorded.
    if (!(value >= 0.0f && value <= 1.0f))
        return kAudioIllegalOperation;
    return writeChannel(device, &SimulatedAudioDevice::volumes, AudioSelector::VolumeScalar, scope, element, value);
}

AudioStatus SimulatedAudioSystem::mute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t& value)
{
    return readChannel(device, &SimulatedAudioDevice::mutes, scope, element, value);
}

AudioStatus SimulatedAudioSystem::setMute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t value)
{
    return writeChannel(device, &SimulatedAudioDevice::mutes, AudioSelector::Mute, scope, element, value);
}

AudioStatus SimulatedAudioSystem::addDeviceListListener(AudioPropertyListener listener, AudioListenerToken& token)
{
    {
        std::lock_guard guard(lock_);
        // An empty listener is refused here, before it can reach the queue. The inner block ends
        // the hold on lock_ before the queue is called, and token stays unset on failure.
        if (failing(AudioFailure::AddListener) || !listener)
            return kAudioUnspecifiedError;
    }
    token = listeners_.add(std::move(listener));
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::removeDeviceListListener(AudioListenerToken token)
{
    // lock_ is not taken, so a listener that is reading the system meanwhile is not held up by the
    // removal.
    return listeners_.remove(token) ? kAudioOk : kAudioIllegalOperation;
}

} // namespace Korvane::Platform
