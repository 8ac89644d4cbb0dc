// Rings the computer's audio devices, all but the headset's own, while a call
// rings: the ring-tone resource "ring.raw" is played once on each device per
// pass, a pass a second, until stopped or after the last pass.
//
// Each Play starts a playback thread of its own. Stop ends every playback
// running at that moment; a later Play starts a new one and does not revive
// them. The lock guards only the flags and the thread list and is never held
// while sleeping, playing or joining. The destructor stops every playback and
// joins every thread.
#pragma once

#include "Foundation/TimeSeam.h"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

class IWaveOutPlayer;

class CMAudioPlayerManager {
public:
    static constexpr int32_t kPassLimit = 15;   // passes counted from 0: at most 16
    static constexpr std::chrono::seconds kPassPeriod{1};

    CMAudioPlayerManager();
    virtual ~CMAudioPlayerManager();
    CMAudioPlayerManager(const CMAudioPlayerManager&) = delete;
    CMAudioPlayerManager& operator=(const CMAudioPlayerManager&) = delete;

    // Starts a playback that skips the audio device of this headset; returns at once.
    void Play(int vendorId, int productId);
    // Ends every playback when one was started since the last Stop.
    void Stop();

    // The number of devices into *count, and the key of the headset's own
    // device, or -1 when none matches (also, with *count untouched, for a
    // null player).
    int getNumDevsAndSkipDev(void* player, int vendorId, int productId, int* count);

    // Playback threads still running, and threads kept (running or not yet joined).
    size_t activePlaybacks();
    size_t threadCount();

private:
    struct Playback {
        std::thread thread;
        bool done = false;
    };

    void PlayWave(int vendorId, int productId, uint64_t epoch);
    void playPasses(IWaveOutPlayer* player, int skip, uint64_t epoch);
    // With the lock held.
    bool stopped(uint64_t epoch) const { return destroying_ || epoch != stopEpoch_; }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool destroying_ = false;
    bool playing_ = false;
    uint64_t stopEpoch_ = 0;     // a playback runs while this is what it started with
    std::list<Playback> threads_;
    int32_t passLimit_ = kPassLimit;
};
