#include "Platform/SimulatedAudioSystem.h"

#include "Foundation/LogWriter.h"

#include <algorithm>
#include <exception>

namespace Korvane::Platform {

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
        if (!serves)
            continue;
        d.volumes[{scope, kAudioMasterElement}] = level;
        d.mutes[{scope, kAudioMasterElement}] = 0;
    }
    return d;
}

SimulatedAudioSystem::SimulatedAudioSystem()
{
    notifier_ = std::thread([this] { deliver(); });
    std::lock_guard guard(lock_);
    notifierId_ = notifier_.get_id();
}

SimulatedAudioSystem::~SimulatedAudioSystem()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    notifier_.join();
}

void SimulatedAudioSystem::deliver()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !notices_.empty(); });
        if (stopping_)
            return;
        Notice notice = std::move(notices_.front());
        notices_.pop_front();
        auto it = listeners_.find(notice.token);
        if (it == listeners_.end())
            continue;
        std::shared_ptr<AudioPropertyListener> listener = it->second;
        running_ = notice.token;
        std::function<void()> hook = beforeListener_;
        guard.unlock();
        try {
            if (hook)
                hook();
            (*listener)(notice.changed);
        } catch (const std::exception& e) {
            LogWriter_error(e.what(), "SimulatedAudioSystem::deliver", "<>");
        } catch (...) {
            LogWriter_error("unknown exception in a device-list listener", "SimulatedAudioSystem::deliver", "<>");
        }
        guard.lock();
        running_ = 0;
        wake_.notify_all();
    }
}

const SimulatedAudioDevice* SimulatedAudioSystem::find(AudioDeviceID device) const
{
    for (const auto& [id, d] : devices_)
        if (id == device)
            return &d;
    return nullptr;
}

SimulatedAudioDevice* SimulatedAudioSystem::find(AudioDeviceID device)
{
    return const_cast<SimulatedAudioDevice*>(std::as_const(*this).find(device));
}

bool SimulatedAudioSystem::failing(AudioFailure call) const
{
    return std::find(failures_.begin(), failures_.end(), call) != failures_.end();
}

void SimulatedAudioSystem::queueNotices(const std::vector<AudioPropertyAddress>& changed)
{
    for (const auto& entry : listeners_)
        notices_.push_back({entry.first, changed});
    wake_.notify_all();
}

AudioDeviceID SimulatedAudioSystem::addDevice(SimulatedAudioDevice device)
{
    std::lock_guard guard(lock_);
    AudioDeviceID id = nextId_++;
    if (device.input && defaultInput_ == kAudioNoDevice)
        defaultInput_ = id;
    if (device.output && defaultOutput_ == kAudioNoDevice)
        defaultOutput_ = id;
    devices_.emplace_back(id, std::move(device));
    queueNotices({AudioPropertyAddress{}});
    return id;
}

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
    devices_.erase(it);
    reassignDefault(defaultInput_, &SimulatedAudioDevice::input);
    reassignDefault(defaultOutput_, &SimulatedAudioDevice::output);
    queueNotices({AudioPropertyAddress{}});
    return true;
}

std::optional<SimulatedAudioDevice> SimulatedAudioSystem::device(AudioDeviceID device) const
{
    std::lock_guard guard(lock_);
    const SimulatedAudioDevice* d = find(device);
    return d ? std::optional(*d) : std::nullopt;
}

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
    writes_.push_back({device, selector, scope, element, static_cast<double>(value)});
    return kAudioOk;
}

template <class T>
AudioStatus SimulatedAudioSystem::readChannel(AudioDeviceID device, AudioChannelMap<T> SimulatedAudioDevice::*map,
                                              AudioScope scope, uint32_t element, T& value) const
{
    std::lock_guard guard(lock_);
    T* current = nullptr;
    AudioStatus s = const_cast<SimulatedAudioSystem*>(this)->channel(device, map, scope, element, current);
    if (s == kAudioOk)
        value = *current;
    return s;
}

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
    std::erase(failures_, call);
    if (fail)
        failures_.push_back(call);
}

void SimulatedAudioSystem::notify(const std::vector<AudioPropertyAddress>& changed)
{
    std::lock_guard guard(lock_);
    queueNotices(changed);
}

void SimulatedAudioSystem::setBeforeListener(std::function<void()> hook)
{
    std::lock_guard guard(lock_);
    beforeListener_ = std::move(hook);
}

size_t SimulatedAudioSystem::listenerCount() const
{
    std::lock_guard guard(lock_);
    return listeners_.size();
}

AudioStatus SimulatedAudioSystem::deviceListSize(uint32_t& bytes)
{
    std::lock_guard guard(lock_);
    if (failing(AudioFailure::DeviceListSize))
        return kAudioUnspecifiedError;
    bytes = static_cast<uint32_t>(devices_.size() * sizeof(AudioDeviceID));
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::deviceList(std::vector<AudioDeviceID>& devices)
{
    std::lock_guard guard(lock_);
    if (failing(AudioFailure::DeviceList))
        return kAudioUnspecifiedError;
    devices.clear();
    for (const auto& entry : devices_)
        devices.push_back(entry.first);
    return kAudioOk;
}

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
    device = direction == AudioScope::Output ? defaultOutput_ : defaultInput_;
    return kAudioOk;
}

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
    std::lock_guard guard(lock_);
    if (failing(AudioFailure::AddListener) || !listener)
        return kAudioUnspecifiedError;
    token = nextToken_++;
    listeners_.emplace(token, std::make_shared<AudioPropertyListener>(std::move(listener)));
    return kAudioOk;
}

AudioStatus SimulatedAudioSystem::removeDeviceListListener(AudioListenerToken token)
{
    std::unique_lock guard(lock_);
    if (listeners_.erase(token) == 0)
        return kAudioIllegalOperation;
    if (std::this_thread::get_id() != notifierId_)
        wake_.wait(guard, [&] { return running_ != token; });
    return kAudioOk;
}

} // namespace Korvane::Platform
