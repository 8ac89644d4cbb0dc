#include "Platform/AudioSystem.h"

#include "Foundation/LogWriter.h"
#include "Platform/ProcessWide.h"
#include "Platform/PulseAudioSystem.h"
#include "Platform/SimulatedAudioSystem.h"

#include <mutex>

namespace Korvane::Platform {

namespace {

ProcessWide<IAudioSystem>& current()
{
    static ProcessWide<IAudioSystem> system;
    return system;
}

// The empty system chosen when no sound server answered.
struct NoBackend {
    std::mutex lock;
    std::weak_ptr<IAudioSystem> system;
};

NoBackend& noBackend()
{
    static NoBackend none;
    return none;
}

std::shared_ptr<IAudioSystem> choose()
{
    if (auto pulse = PulseAudioSystem::connect()) {
        LogWriter_info("audio system: PulseAudio", "Korvane::Platform::audioSystem", "<>");
        return pulse;
    }
    LogWriter_info("audio system: none (no sound server answers)", "Korvane::Platform::audioSystem", "<>");
    std::shared_ptr<IAudioSystem> none = std::make_shared<SimulatedAudioSystem>();
    std::lock_guard guard(noBackend().lock);
    noBackend().system = none;
    return none;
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
    if (dynamic_cast<PulseAudioSystem*>(system.get()))
        return "PulseAudio";
    std::lock_guard guard(noBackend().lock);
    return system == noBackend().system.lock() ? "none" : "simulated";
}

} // namespace Korvane::Platform
