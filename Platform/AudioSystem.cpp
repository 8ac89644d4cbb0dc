/*
 * Holds the process-wide audio system and names the backend behind it. The public functions share
 * one holder, for which choose supplies the default.
 */
#include "Platform/AudioSystem.h"

#include "Foundation/LogWriter.h"
#include "Platform/ProcessWide.h"
#include "Platform/PulseAudioSystem.h"

namespace Korvane::Platform {

namespace {

ProcessWide<IAudioSystem>& current()
{
    static ProcessWide<IAudioSystem> system;
    return system;
}

std::shared_ptr<IAudioSystem> choose()
{
    // Without an answer now, it keeps trying in the background.
    std::shared_ptr<PulseAudioSystem> pulse = PulseAudioSystem::open();
    // connected() only selects the log text; the same object is returned either way, so its
    // holders need not fetch another once a server answers.
    LogWriter_info(pulse->connected() ? "audio system: PulseAudio"
                                      : "audio system: none (no sound server answers; looking for one)",
                   "Korvane::Platform::audioSystem", "<>");
    return pulse;
}

} // namespace

std::shared_ptr<IAudioSystem> audioSystem()
{
    return current().get(choose);
}

void setAudioSystem(std::shared_ptr<IAudioSystem> system)
{
    current().set(std::move(system));
}

std::string audioBackendName()
{
    std::shared_ptr<IAudioSystem> system = audioSystem();
    // The connection is asked for at each call, so the answer can change between calls. The raw
    // pointer stays valid because system holds a reference.
    if (auto* pulse = dynamic_cast<PulseAudioSystem*>(system.get()))
        return pulse->connected() ? "PulseAudio" : "none";
    return "simulated";
}

} // namespace Korvane::Platform
