// The audio system over a PulseAudio server (also answered by PipeWire's
// pulse server), through the client library's threaded main loop.
//
// Devices are the server's sinks (output) and sources (input; the monitors of
// sinks are left out). A device's name is its card's name (the product name
// the server knows, else its card's description, else its own description),
// so a headset's sink and source share one name; its device UID is the
// server's sink or source name, its model UID "name:vendor:product" with the
// USB ids in four lower-case hex digits when the server knows them (either
// "3a5c" or "0x3a5c"), its maker the vendor name.
// Volumes: the master element is the loudest channel, elements 1.. are the
// channels; 1.0 is the server's normal volume (a louder device reads 1.0, and
// writing that reading back leaves it as it is). Mute has the master element
// only.
//
// Every call runs on its caller's thread (any thread), asks the server and
// waits for its answer, each wait at most kAnswerBound (2 s): a server that
// stops answering without going away (stopped, swapping, deadlocked) makes
// the call fail with kAudioUnspecifiedError once that has passed, and the
// connection then counts as lost, as when the server goes away, so the calls
// after it fail at once instead of waiting in turn. While there
// is no connection (none yet, or it was lost) every call fails at once with
// kAudioUnspecifiedError; a lost connection gives listeners one device-list
// notice. A thread of the system's own then connects again in the
// background, waiting 0.1 s after a failed try, doubling up to 5 s; once it
// is back, listeners get one more device-list notice.
#pragma once

#include "Platform/AudioListenerQueue.h"
#include "Platform/AudioSystem.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

namespace Korvane::Platform {

class PulseAudioSystem final : public IAudioSystem {
public:
    // The longest a call (or an output queue) waits for the server to answer.
    static constexpr std::chrono::milliseconds kAnswerBound{2000};

    // Connects to `server` ("unix:/path/to/socket"...), or when empty to the
    // one the environment names, never starting one; null when none answers
    // within `timeout`.
    static std::shared_ptr<PulseAudioSystem> connect(const std::string& server = "",
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The same, but never null: when no server answers now, the system keeps
    // trying in the background.
    static std::shared_ptr<PulseAudioSystem> open(const std::string& server = "",
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Joins the reconnecting thread (at most one connection try).
    ~PulseAudioSystem() override;
    PulseAudioSystem(const PulseAudioSystem&) = delete;
    PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

    bool connected() const;

    AudioStatus deviceListSize(uint32_t& bytes) override;
    AudioStatus deviceList(std::vector<AudioDeviceID>& devices) override;
    AudioStatus deviceName(AudioDeviceID device, std::string& name) override;
    AudioStatus deviceManufacturer(AudioDeviceID device, std::string& manufacturer) override;
    AudioStatus deviceModelUID(AudioDeviceID device, std::string& uid) override;
    AudioStatus deviceUID(AudioDeviceID device, std::string& uid) override;
    AudioStatus deviceTransportType(AudioDeviceID device, uint32_t& transport) override;
    AudioStatus defaultDevice(AudioScope direction, AudioDeviceID& device) override;
    AudioStatus setDefaultDevice(AudioScope direction, AudioDeviceID device) override;
    AudioStatus volume(AudioDeviceID device, AudioScope scope, uint32_t element, float& value) override;
    AudioStatus setVolume(AudioDeviceID device, AudioScope scope, uint32_t element, float value) override;
    AudioStatus mute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t& value) override;
    AudioStatus setMute(AudioDeviceID device, AudioScope scope, uint32_t element, uint32_t value) override;
    AudioStatus addDeviceListListener(AudioPropertyListener listener, AudioListenerToken& token) override;
    AudioStatus removeDeviceListListener(AudioListenerToken token) override;

    // One connection to the server: its main loop and context. Streams are
    // made on one and keep it alive; once it breaks it stays broken.
    class Connection {
    public:
        ~Connection();
        using Clock = std::chrono::steady_clock;
        pa_threaded_mainloop* mainloop() const { return mainloop_; }
        pa_context* context() const { return context_; }
        // With the main loop locked: whether the connection is ready.
        bool readyLocked() const;
        // With the main loop locked: waits until `done()` (checked at each
        // wake-up, held), the connection breaks, or the server has not
        // answered for kAnswerBound since `since`; true when done. Past the
        // bound the connection counts as lost: it is dropped, every wait on it
        // ends and a new one is made in the background. With `probe` the wait
        // is for a stream's progress, which a live server may take long over:
        // every half second the server is asked whether it still answers, and
        // each answer counts.
        bool waitLocked(const std::function<bool()>& done, Clock::time_point since = Clock::now(), bool probe = false);
        // The same for an operation to end: false when it failed, the
        // connection broke, the server did not answer or `giveUp`; the
        // operation is then cancelled.
        bool awaitLocked(pa_operation* operation, const std::function<bool()>& giveUp = nullptr,
                         Clock::time_point since = Clock::now(), bool probe = false);
        bool connected() const;

    private:
        friend class PulseAudioSystem;
        Connection() = default;
        // waitLocked with its bound.
        bool waitWithin(const std::function<bool()>& done, Clock::time_point since, std::chrono::milliseconds bound,
                        bool probe);
        // The server did not answer: ends the connection.
        void dropLocked();
        PulseAudioSystem* owner_ = nullptr;
        pa_threaded_mainloop* mainloop_ = nullptr;
        pa_context* context_ = nullptr;
        bool lostReported_ = false;   // guarded by the main loop lock
    };

    // The connection in use, or null while there is none.
    std::shared_ptr<Connection> connection() const;

    struct Node;

private:
    struct Snapshot;
    PulseAudioSystem(std::string server, std::chrono::milliseconds timeout);

    std::shared_ptr<Connection> openConnection();
    void startReconnecting();
    void reconnect();
    void lost(const Connection* connection);

    AudioStatus snapshot(Snapshot& out);
    AudioStatus text(AudioDeviceID device, std::string Node::*field, std::string& out);
    AudioStatus find(AudioDeviceID device, AudioScope scope, Node& node);
    AudioStatus runSuccess(const std::function<pa_operation*(pa_context*, void*)>& start);

    static void onState(pa_context* context, void* connection);
    static void onEvent(pa_context* context, int event, uint32_t index, void* connection);

    const std::string server_;
    const std::chrono::milliseconds timeout_;
    AudioListenerQueue listeners_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::shared_ptr<Connection> current_;   // null, or ready until it breaks
    bool broken_ = false;                   // current_ broke
    bool stopping_ = false;
    std::thread reconnecting_;
};

} // namespace Korvane::Platform
