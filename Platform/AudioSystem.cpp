#include "Platform/AudioSystem.h"

#include "Platform/SimulatedAudioSystem.h"

#include <mutex>

namespace Korvane::Platform {

namespace {

std::mutex& systemLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IAudioSystem>& currentSystem()
{
    static std::shared_ptr<IAudioSystem> system;
    return system;
}

} // namespace

std::shared_ptr<IAudioSystem> audioSystem()
{
    std::lock_guard guard(systemLock());
    auto& system = currentSystem();
    if (!system)
        system = std::make_shared<SimulatedAudioSystem>();
    return system;
}

void setAudioSystem(std::shared_ptr<IAudioSystem> system)
{
    std::lock_guard guard(systemLock());
    currentSystem() = std::move(system);
}

} // namespace Korvane::Platform
