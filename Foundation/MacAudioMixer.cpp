/*
 * Binds to one audio device by name, then mutes its microphone and steps its output volume through
 * the platform's audio system. attach looks the name up, tries the matching ids as default devices
 * to learn which one plays and which one records, registers a listener for device list changes,
 * and only then stores the ids and the name. From there the volume and mute calls work on the
 * stored ids until detach, the destructor or the listener finding the device gone clears them. A
 * non-empty name_ is the mark of being attached. lock_ guards the binding and is taken again by
 * nested calls on the same thread, so it has to be recursive.
 */
#include "Foundation/MacAudioMixer.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

namespace P = Korvane::Platform;
using P::AudioScope;
using P::kAudioMasterElement;
using P::kAudioOk;

namespace {

// Channel numbers count from 1 and sit beside the master element, which stands for the device as a
// whole. A volume array counts from 0, so channel 1 is volumes[0].
constexpr uint32_t kChannel1 = 1;
constexpr uint32_t kChannel2 = 2;

// Joins the parts into one string for a log line. A bool prints as 1 or 0. Callers take c_str() of
// the temporary inside the logging call itself, where it lives until that call returns; a pointer
// kept any longer would dangle.
template <class... T>
std::string text(const T&... parts)
{
    std::ostringstream s;
    (s << ... << parts);
    return s.str();
}

// Any route other than the output one maps to the input scope.
AudioScope scopeOf(AudioMixerRoute route)
{
    return route == AUDIO_MIXER_ROUTE_OUTPUT ? AudioScope::Output : AudioScope::Input;
}

// A channel at level 0.0 is also muted, any other level unmutes it.
uint32_t muteStateFor(float level)
{
    // The exact comparison is enough, because muting passes a literal 0.0f and clamping turns a
    // negative level into exactly 0.0f. A small level such as 0.01 gives 0 here and stays unmuted.
    return level == 0.0f ? 1u : 0u;
}

} // namespace

// Returns 0 with a new mixer in `*mixer`, which the caller owns and gives back through Release, or
// -1 on failure. A null `mixer` is refused before anything is made; when construction throws,
// `*mixer` is set to null. The constructor's exceptions are caught here because callers come in
// through a C interface.
extern "C" int32_t getAudioMixer(IAudioMixer** mixer)
{
    FUNCLOG;
    if (!mixer)
        return -1;
    try {
        *mixer = new MacAudioMixer();
        return 0;
    } catch (const std::exception& e) {
        *mixer = nullptr;
        LogWriter_error(text("getAudioMixer: Failed. Exception: ", e.what()).c_str(), __PRETTY_FUNCTION__, "<>");
    } catch (...) {
        *mixer = nullptr;
        LogWriter_error("getAudioMixer: Failed. Exception: ", __PRETTY_FUNCTION__, "<>");
    }
    return -1;
}

MacAudioMixer::MacAudioMixer() : MacAudioMixer(P::audioSystem()) {}

// Shares ownership of the audio system, so it outlives the calls made on it here. Taking it as a
// parameter lets a caller supply another implementation; the default constructor passes the
// process's own.
MacAudioMixer::MacAudioMixer(std::shared_ptr<P::IAudioSystem> system) : system_(std::move(system))
{
    // The block holds a bare `this` and does not keep the mixer alive, so the listener must be
    // removed before the mixer goes.
    listenerBlock_ = [this](const std::vector<P::AudioPropertyAddress>& changed) { onDeviceListChanged(changed); };
}

MacAudioMixer::~MacAudioMixer()
{
    // Must come first: it unregisters the listener while the members that a running listener call
    // uses still exist.
    detach();
    listenerBlock_ = nullptr;
}

void MacAudioMixer::Release()
{
    // The pointer is dead after this call. It fits only a mixer made with new, as getAudioMixer
    // does.
    delete this;
}

// Gives a copy made under the lock, since the listener may clear the name on another thread. Empty
// means not attached.
std::wstring MacAudioMixer::attachedName() const
{
    std::lock_guard guard(lock_);
    return name_;
}

// Collects the ids of all devices whose name equals `name` exactly, compared as UTF-8. True means
// only that the list could be read: `ids` may still be empty when nothing matches. Devices sharing
// the name all go in, and probeRoles relies on that to pair a separate input and output.
bool MacAudioMixer::getDeviceIDWithName(const std::wstring& name, std::vector<AudioDeviceID>& ids)
{
    ids.clear();
    uint32_t bytes = 0;
    if (system_->deviceListSize(bytes) != kAudioOk) {
        LogWriter_error("MacAudioMixer: getDeviceIDWithName(): AudioObjectGetPropertyDataSize failed",
                        __PRETTY_FUNCTION__, "<>");
        return false;
    }
    std::vector<AudioDeviceID> devices;
    try {
        // The byte count sets only the capacity: with ids of 4 bytes, 12 bytes make room for 3.
        // The vector is still empty when deviceList receives it.
        devices.reserve(bytes / sizeof(AudioDeviceID));
    } catch (const std::bad_alloc&) {
        LogWriter_error("MacAudioMixer: getDeviceIDWithName(): malloc failed", __PRETTY_FUNCTION__, "<>");
        return false;
    }
    if (system_->deviceList(devices) != kAudioOk) {
        LogWriter_error("MacAudioMixer: getDeviceIDWithName: AudioObjectGetPropertyData failed", __PRETTY_FUNCTION__,
                        "<>");
        return false;
    }
    const std::string wanted = Converter::ConvertToUTF8String(name);
    for (AudioDeviceID device : devices) {
        std::string deviceName;
        // A device whose name cannot be read is passed over, so one failing device does not end
        // the search.
        if (system_->deviceName(device, deviceName) == kAudioOk && deviceName == wanted)
            ids.push_back(device);
    }
    return true;
}

// Returns 0 when the query fails, the same value that marks a missing device elsewhere in this
// class.
MacAudioMixer::AudioDeviceID MacAudioMixer::getDefaultDevice(AudioMixerRoute route)
{
    AudioDeviceID device = 0;
    if (system_->defaultDevice(scopeOf(route), device) != kAudioOk) {
        LogWriter_warn(text("MacAudioMixer: getDefaultDevice():route=", static_cast<int>(route),
                            " Failed. AudioObjectGetPropertyData failed").c_str(),
                       __PRETTY_FUNCTION__, "<>");
        return 0;
    }
    return device;
}

// Changes the default device of the whole system, not just of this mixer, so attach notes the
// earlier defaults before it probes and sets them again afterwards.
bool MacAudioMixer::setDefaultDevice(AudioMixerRoute route, AudioDeviceID id)
{
    if (system_->setDefaultDevice(scopeOf(route), id) != kAudioOk) {
        LogWriter_warn(text("MacAudioMixer: setDefaultDevice():route=", static_cast<int>(route),
                            " Failed. AudioObjectSetPropertyData failed").c_str(),
                       __PRETTY_FUNCTION__, "<>");
        return false;
    }
    // Only the read-back tells whether the device can serve the route.
    if (getDefaultDevice(route) != id) {
        LogWriter_warn(text("MacAudioMixer: setDefaultDevice():route=", static_cast<int>(route),
                            " Failed. Device doesn't not match").c_str(),
                       __PRETTY_FUNCTION__, "<>");
        return false;
    }
    return true;
}

// One device serves both roles. Of two, the one that can be made the default
// output is the output device and the other the input device.
bool MacAudioMixer::probeRoles(const std::vector<AudioDeviceID>& ids, AudioDeviceID& output, AudioDeviceID& input)
{
    // The function name is written out because __PRETTY_FUNCTION__ inside a lambda would name the
    // lambda. It returns false so that callers can log and leave in one statement.
    auto fail = [](const char* message) {
        LogWriter_error(message, "virtual bool MacAudioMixer::attach(const wchar_t*)", "<>");
        return false;
    };
    constexpr const char* kNoOutput = "MacAudioMixer: attach(): Failed. Unable to set default output device";
    constexpr const char* kNoInput = "MacAudioMixer: attach(): Failed. Unable to set default input device";
    if (ids.size() == 1) {
        if (!setDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT, ids[0]))
            return fail(kNoOutput);
        if (!setDefaultDevice(AUDIO_MIXER_ROUTE_INPUT, ids[0]))
            return fail(kNoInput);
        output = input = ids[0];
        return true;
    }
    if (ids.size() == 2) {
        // Only this first try may fail without ending the probe. With ids 7 and 9: if 7 is
        // accepted as output, 9 must be accepted as input; if 7 is refused, 9 must take the output
        // and 7 the input.
        if (setDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT, ids[0])) {
            if (!setDefaultDevice(AUDIO_MIXER_ROUTE_INPUT, ids[1]))
                return fail(kNoInput);
            output = ids[0];
            input = ids[1];
            return true;
        }
        if (!setDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT, ids[1]))
            return fail(kNoOutput);
        if (!setDefaultDevice(AUDIO_MIXER_ROUTE_INPUT, ids[0]))
            return fail(kNoInput);
        output = ids[1];
        input = ids[0];
        return true;
    }
    // Reached with three or more ids, where the roles cannot be told apart by elimination, or with
    // none, which attach has already ruled out.
    return fail("MacAudioMixer: attach(): Failed. Unable to identify required device");
}

bool MacAudioMixer::attach(const wchar_t* deviceName)
{
    try {
        // An empty name would be stored as "not attached", so it binds nothing.
        const std::wstring wanted = deviceName ? deviceName : L"";
        LogWriter_debug(text("MacAudioMixer: attach(): ", Converter::ConvertToUTF8String(wanted)).c_str(), __PRETTY_FUNCTION__, "<>");
        // Held to the end of the attempt. A device notice set off by the probing waits in
        // onDeviceListChanged until the binding is complete or given up.
        std::lock_guard guard(lock_);
        // A second attach succeeds without looking at its argument: the first device stays bound,
        // even if another name is asked for. Call detach first to change devices.
        if (!name_.empty()) {
            LogWriter_warn("MacAudioMixer: attach(): already attached", __PRETTY_FUNCTION__, "<>");
            return true;
        }
        std::vector<AudioDeviceID> ids;
        if (wanted.empty() || !getDeviceIDWithName(wanted, ids) || ids.empty()) {
            LogWriter_error("MacAudioMixer: attach(): unable to find device", __PRETTY_FUNCTION__, "<>");
            return false;
        }
        // Read before probeRoles, which overwrites both defaults while it tests the devices.
        const AudioDeviceID previousOutput = getDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT);
        const AudioDeviceID previousInput = getDefaultDevice(AUDIO_MIXER_ROUTE_INPUT);
        AudioDeviceID output = 0, input = 0;
        if (!probeRoles(ids, output, input))
            return false;
        // The result is kept rather than tested at once, so the user's defaults are set again
        // whether or not the listener could be registered.
        const bool listening = attachDeviceListener();
        setDefaultDevice(AUDIO_MIXER_ROUTE_OUTPUT, previousOutput);
        setDefaultDevice(AUDIO_MIXER_ROUTE_INPUT, previousInput);
        if (!listening) {
            LogWriter_error("MacAudioMixer: attach(): Failed. Unable to attach device listener", __PRETTY_FUNCTION__,
                            "<>");
            return false;
        }
        // The binding is stored last, after every step that can fail, so a failed attempt leaves
        // the mixer unattached.
        output_ = output;
        input_ = input;
        name_ = wanted;
        LogWriter_debug("MacAudioMixer: attached successfully", __PRETTY_FUNCTION__, "<>");
        return true;
    } catch (const std::exception& e) {
        LogWriter_error(text("MacAudioMixer: attach(): Failed. Exception: ", e.what()).c_str(), __PRETTY_FUNCTION__,
                        "<>");
    } catch (...) {
        LogWriter_error("MacAudioMixer: attach(): Failed. Exception: ", __PRETTY_FUNCTION__, "<>");
    }
    return false;
}

// Registers the listener once; a call made while a token is held reports success and adds no
// second one. attach calls it with the lock already held.
bool MacAudioMixer::attachDeviceListener()
{
    LogWriter_debug("MacAudioMixer: attachDeviceListener()", __PRETTY_FUNCTION__, "<>");
    std::lock_guard guard(lock_);
    if (listener_) {
        LogWriter_warn("MacAudioMixer: attachDeviceListener(): listeners already attached", __PRETTY_FUNCTION__, "<>");
        return true;
    }
    if (!listenerBlock_) {
        LogWriter_error("MacAudioMixer: attachDeviceListener(): failed due listener handle block is empty",
                        __PRETTY_FUNCTION__, "<>");
        return false;
    }
    P::AudioListenerToken token = 0;
    if (system_->addDeviceListListener(listenerBlock_, token) != kAudioOk) {
        LogWriter_error("MacAudioMixer: attachDeviceListener(): failed due unable setup listener for device "
                        "attach/detach events",
                        __PRETTY_FUNCTION__, "<>");
        // listener_ is still 0 on this path, so the call only logs and does not wait for a
        // listener while the lock is held.
        removeDeviceListener();
        return false;
    }
    listener_ = token;
    return true;
}

void MacAudioMixer::removeDeviceListener()
{
    P::AudioListenerToken token = 0;
    {
        std::lock_guard guard(lock_);
        // Taking the token and zeroing it in one locked step means that of two threads removing at
        // once only one gets it, so it is not removed twice.
        token = std::exchange(listener_, 0);
    }
    removeDeviceListener(token);
}

// Called without the lock unless on the notification thread: removal waits
// for a running listener call, which may be waiting for the lock.
void MacAudioMixer::removeDeviceListener(P::AudioListenerToken token)
{
    LogWriter_debug("MacAudioMixer: removeDeviceListener()", __PRETTY_FUNCTION__, "<>");
    // Token 0 stands for no registration, which makes removal without a listener harmless.
    if (token)
        system_->removeDeviceListListener(token);
}

// Runs when the system reports a change. It searches the device list for the attached name again
// and detaches when the name is gone. Exceptions are logged here rather than passed to the caller
// that delivers the notice.
void MacAudioMixer::onDeviceListChanged(const std::vector<P::AudioPropertyAddress>& changed)
{
    LogWriter_debug("MacAudioMixer: AudioObjectPropertyListenerBlock()", __PRETTY_FUNCTION__, "<>");
    try {
        std::lock_guard guard(lock_);
        // A notice queued before a detach finds nothing to watch.
        if (name_.empty())
            return;
        // One notice can carry several addresses; only a change of the global device list can mean
        // that the device was unplugged.
        for (const auto& address : changed) {
            if (address.selector != P::AudioSelector::Devices || address.scope != AudioScope::Global)
                continue;
            std::vector<AudioDeviceID> ids;
            // A list that cannot be read counts as a missing device too.
            if (!getDeviceIDWithName(name_, ids) || ids.empty()) {
                LogWriter_debug("MacAudioMixer: attached device is unplugged", __PRETTY_FUNCTION__, "<>");
                static_cast<IAudioMixer*>(this)->detach();
                // detach has cleared name_, so the remaining addresses have nothing left to look
                // for.
                return;
            }
        }
    } catch (const std::exception& e) {
        LogWriter_error(e.what(), __PRETTY_FUNCTION__, "<>");
    } catch (...) {
        LogWriter_error("... exception", __PRETTY_FUNCTION__, "<>");
    }
}

// Clears the binding under the lock and unregisters the listener after letting it go. Calling it
// when nothing is attached is fine: the token is 0 and the fields are already empty.
void MacAudioMixer::detach()
{
    LogWriter_debug("MacAudioMixer: detach()", __PRETTY_FUNCTION__, "<>");
    P::AudioListenerToken token = 0;
    {
        std::lock_guard guard(lock_);
        // Only the swap happens under the lock. Were the removal made inside this block by another
        // thread, it could wait for a listener call that is itself waiting for the lock.
        token = std::exchange(listener_, 0);
        output_ = 0;
        input_ = 0;
        name_.clear();
    }
    try {
        removeDeviceListener(token);
    } catch (const std::exception& e) {
        LogWriter_error(text("MacAudioMixer: detach(): Failed. Exception: ", e.what()).c_str(), __PRETTY_FUNCTION__,
                        "<>");
    } catch (...) {
        LogWriter_error("MacAudioMixer: detach(): Failed. Exception: ", __PRETTY_FUNCTION__, "<>");
    }
}

// Muting sets the input level to 0.0, which setInputVolume also turns into the mute flag. Unmuting
// sets the fixed kUnmutedInputLevel; the level in use before the mute is not remembered.
void MacAudioMixer::setMicrophoneMute(bool mute)
{
    try {
        LogWriter_debug(text("MacAudioMixer: setMicrophoneMute()=", mute).c_str(), __PRETTY_FUNCTION__, "<>");
        if (input_ == 0)
            LogWriter_warn("MacAudioMixer: setMicrophoneMute(): attached device is already removed",
                           __PRETTY_FUNCTION__, "<>");
        if (!setInputVolume(mute ? 0.0f : kUnmutedInputLevel))
            LogWriter_error("MacAudioMixer: setMicrophoneMute(): set input volume failed", __PRETTY_FUNCTION__, "<>");
    } catch (const std::exception& e) {
        LogWriter_error(text("MacAudioMixer: setMicrophoneMute(): Failed. Exception: ", e.what()).c_str(),
                        __PRETTY_FUNCTION__, "<>");
    } catch (...) {
        LogWriter_error("MacAudioMixer: setMicrophoneMute(): Failed. Exception: ", __PRETTY_FUNCTION__, "<>");
    }
}

// Tries the master element and then channel 1, and succeeds if either takes the level, since a
// device need not offer both. A mute flag that cannot be set is only logged and does not change
// the result.
bool MacAudioMixer::setInputVolume(float level)
{
    LogWriter_debug(text("MacAudioMixer: setInputVolume(): volume=", level).c_str(), __PRETTY_FUNCTION__, "<>");
    const AudioDeviceID device = input_;
    const uint32_t muted = muteStateFor(level);
    const bool master = system_->setVolume(device, AudioScope::Input, kAudioMasterElement, level) == kAudioOk;
    if (!master)
        LogWriter_warn("MacAudioMixer: setInputVolume(): set input volume for master channel failed",
                       __PRETTY_FUNCTION__, "<>");
    else if (system_->setMute(device, AudioScope::Input, kAudioMasterElement, muted) != kAudioOk)
        LogWriter_warn("MacAudioMixer: setInputVolume(): set master input channel to unmute failed",
                       __PRETTY_FUNCTION__, "<>");

    const bool channel1 = system_->setVolume(device, AudioScope::Input, kChannel1, level) == kAudioOk;
    if (!channel1) {
        LogWriter_warn("MacAudioMixer: setInputVolume(): set input volume for channel 1 failed", __PRETTY_FUNCTION__,
                       "<>");
    } else if (system_->setMute(device, AudioScope::Input, kAudioMasterElement, muted) != kAudioOk) {
        LogWriter_warn("MacAudioMixer: setInputVolume(): set master input channel to unmute failed",
                       __PRETTY_FUNCTION__, "<>");
        if (system_->setMute(device, AudioScope::Input, kChannel1, muted) != kAudioOk)
            LogWriter_warn("MacAudioMixer: setInputVolume(): set input channel 1 to unmute failed",
                           __PRETTY_FUNCTION__, "<>");
    }
    return master || channel1;
}

// Reports the mute flag, not the real level: 0.0 when muted, otherwise 1.0. A failed query also
// gives 1.0, so an unreadable flag counts as unmuted.
float MacAudioMixer::getInputVolume()
{
    uint32_t muted = 0;
    if (system_->mute(input_, AudioScope::Input, kAudioMasterElement, muted) != kAudioOk) {
        LogWriter_warn("MacAudioMixer: getInputVolume(): get input mute for master channel failed",
                       __PRETTY_FUNCTION__, "<>");
        return 1.0f;
    }
    return muted ? 0.0f : 1.0f;
}

bool MacAudioMixer::getMicrophoneMute()
{
    LogWriter_debug("MacAudioMixer: getMicrophoneMute()", __PRETTY_FUNCTION__, "<>");
    try {
        std::lock_guard guard(lock_);
        if (input_ == 0)
            LogWriter_warn("MacAudioMixer: getMicrophoneMute(): attached device is already removed",
                           __PRETTY_FUNCTION__, "<>");
        // Comparing floats exactly is sound here, as getInputVolume returns only the literals 0.0
        // and 1.0.
        const bool muted = getInputVolume() == 0.0f;
        LogWriter_debug(text("MacAudioMixer: getMicrophoneMute()=", muted).c_str(), __PRETTY_FUNCTION__, "<>");
        return muted;
    } catch (const std::exception& e) {
        LogWriter_error(text("MacAudioMixer: getMicrophoneMute(): Failed. Exception: ", e.what()).c_str(),
                        __PRETTY_FUNCTION__, "<>");
    } catch (...) {
        LogWriter_error("MacAudioMixer: getMicrophoneMute(): Failed. Exception: ", __PRETTY_FUNCTION__, "<>");
    }
    return false;
}

// Reads the master level or, failing that, channels 1 and 2. `volumes` must have room for two
// floats. `channels` tells which form was used, 1 for master and 2 for the pair, and
// setOutputVolume takes the same number to write the levels back the same way.
bool MacAudioMixer::getOutputVolume(float* volumes, int& channels)
{
    LogWriter_debug("MacAudioMixer: getOutputVolume()", __PRETTY_FUNCTION__, "<>");
    const AudioDeviceID device = output_;
    volumes[0] = volumes[1] = -1.0f;
    channels = 0;
    if (system_->volume(device, AudioScope::Output, kAudioMasterElement, volumes[0]) == kAudioOk) {
        channels = 1;
        LogWriter_debug(text("MacAudioMixer: getOutputVolume: master volume=", volumes[0]).c_str(),
                        __PRETTY_FUNCTION__, "<>");
        return true;
    }
    // The failed query was given this slot to write to, so the unread mark is put back before
    // channel 1 is tried.
    volumes[0] = -1.0f;
    LogWriter_warn("MacAudioMixer: getOutputVolume(): get output volume for master channel failed",
                   __PRETTY_FUNCTION__, "<>");
    channels = 2;
    if (system_->volume(device, AudioScope::Output, kChannel1, volumes[0]) != kAudioOk) {
        LogWriter_warn("MacAudioMixer: getOutputVolume(): get output volume for channel 1 failed", __PRETTY_FUNCTION__,
                       "<>");
        return false;
    }
    if (system_->volume(device, AudioScope::Output, kChannel2, volumes[1]) != kAudioOk) {
        LogWriter_warn("MacAudioMixer: getOutputVolume(): get output volume for channel 2 failed", __PRETTY_FUNCTION__,
                       "<>");
        return false;
    }
    LogWriter_debug(text("MacAudioMixer: getOutputVolume: channel1=", volumes[0], " channel2=", volumes[1]).c_str(),
                    __PRETTY_FUNCTION__, "<>");
    return true;
}

// Writes one master level or a pair, after limiting each to 0.0 to 1.0: 1.2 becomes 1.0, while
// -0.3 becomes 0.0 and so also mutes. Any other channel count is refused without touching the
// device.
bool MacAudioMixer::setOutputVolume(const float* volumes, int channels)
{
    const AudioDeviceID device = output_;
    auto clamped = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    if (channels == 1) {
        const float v = clamped(volumes[0]);
        LogWriter_debug(text("MacAudioMixer: setOutputVolume: master volume=", v).c_str(), __PRETTY_FUNCTION__, "<>");
        if (system_->setVolume(device, AudioScope::Output, kAudioMasterElement, v) != kAudioOk) {
            LogWriter_warn("MacAudioMixer: setOutputVolume(): set output volume for master channel failed",
                           __PRETTY_FUNCTION__, "<>");
            return false;
        }
        if (system_->setMute(device, AudioScope::Output, kAudioMasterElement, muteStateFor(v)) != kAudioOk)
            LogWriter_warn("MacAudioMixer: setOutputVolume(): set mute/unmute state for master output channel failed",
                           __PRETTY_FUNCTION__, "<>");
        return true;
    }
    if (channels != 2)
        return false;
    bool any = false;
    for (uint32_t channel : {kChannel1, kChannel2}) {
        const float v = clamped(volumes[channel - 1]);
        LogWriter_debug(text("MacAudioMixer: setOutputVolume: channel", channel, "=", v).c_str(), __PRETTY_FUNCTION__,
                        "<>");
        if (system_->setVolume(device, AudioScope::Output, channel, v) != kAudioOk) {
            LogWriter_warn(
                text("MacAudioMixer: setOutputVolume(): set output volume for channel ", channel, " failed").c_str(),
                __PRETTY_FUNCTION__, "<>");
        } else {
            // One channel taking its level is enough for success; the other's failure is only
            // logged.
            any = true;
        }
        if (system_->setMute(device, AudioScope::Output, channel, muteStateFor(v)) != kAudioOk)
            LogWriter_warn(text("MacAudioMixer: setOutputVolume(): set mute/unmute state for output channel ", channel,
                                " failed")
                               .c_str(),
                           __PRETTY_FUNCTION__, "<>");
    }
    return any;
}

// Shared body of the two public volume calls. `direction` is -1 or +1, and `function` is the
// caller's name, passed in so that log lines show the public method instead of this helper.
void MacAudioMixer::stepVolume(int direction, const char* function)
{
    const std::string op = direction < 0 ? "decrementVolume" : "incrementVolume";
    LogWriter_debug(text("MacAudioMixer: ", op, "()").c_str(), function, "<>");
    try {
        // Covers both the read and the write, so two steps on different threads add up instead of
        // starting from the same old level.
        std::lock_guard guard(lock_);
        if (output_ == 0)
            LogWriter_warn(text("MacAudioMixer: ", op, "(): attached device is already removed").c_str(), function,
                           "<>");
        float volumes[2] = {0.0f, 0.0f};
        int channels = 0;
        if (!getOutputVolume(volumes, channels))
            LogWriter_error(text("MacAudioMixer: ", op, "(): unable to get output volume for attached device").c_str(),
                            function, "<>");
        // Both channels get the same level: the balance between them is not kept.
        auto step = [direction](double from) {
            // Adding the signed step serves both directions, so only the limit on the side of the
            // move needs checking: 0.0 going down, 1.0 going up.
            double to = from + direction * kVolumeStep;
            return static_cast<float>(direction < 0 ? std::max(to, 0.0) : std::min(to, 1.0));
        };
        // The louder channel sets the starting point: with levels 0.4 and 0.6, both channels end
        // one step away from 0.6.
        if (channels == 2)
            volumes[0] = volumes[1] = step(std::max(volumes[0], volumes[1]));
        else if (channels == 1)
            volumes[0] = step(volumes[0]);
        if (!setOutputVolume(volumes, channels))
            LogWriter_error(text("MacAudioMixer: ", op, "(): unable to set output volume for attached device").c_str(),
                            function, "<>");
    } catch (const std::exception& e) {
        LogWriter_error(text("MacAudioMixer: ", op, "(): Failed. Exception: ", e.what()).c_str(), function, "<>");
    } catch (...) {
        LogWriter_error(text("MacAudioMixer: ", op, "(): Failed. Exception: ").c_str(), function, "<>");
    }
}

void MacAudioMixer::decrementVolume()
{
    stepVolume(-1, __PRETTY_FUNCTION__);
}

void MacAudioMixer::incrementVolume()
{
    stepVolume(+1, __PRETTY_FUNCTION__);
}
