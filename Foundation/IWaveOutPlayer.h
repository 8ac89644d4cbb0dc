// Plays one sound file on one chosen system audio device, and lists the
// devices with an interface text that carries each one's USB ids.
#pragma once

#include <string>
#include <vector>

// Not guarded: one thread uses a player at a time.
class IWaveOutPlayer {
public:
    // Rebuilds the device table and returns its number of entries.
    virtual int getNumDevices() = 0;
    // The interface text of the entry with this key ("name#vid_..._pid_..."),
    // empty when there is none.
    virtual std::wstring getInterface(int index) = 0;
    // Plays the file on the entry's device and returns when the sound has
    // played out: 0 when played, -1 when not. Blocks the calling thread.
    virtual int Play(int index) = 0;
    virtual ~IWaveOutPlayer() = default;
    // The keys of the table in order. A key is the device's position in the
    // system's list, so keys have gaps where a device could not be described;
    // walk these rather than 0 to getNumDevices() - 1.
    virtual std::vector<int> getDeviceKeys() = 0;

    // A new player for the file; the caller owns it and gives it back with
    // freeInstance.
    static IWaveOutPlayer* getInstance(const std::wstring& waveFile);
    // Deletes the player; null is ignored.
    static void freeInstance(IWaveOutPlayer* player);
};
