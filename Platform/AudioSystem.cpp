#include "Platform/AudioSystem.h"

#include "Platform/ProcessWide.h"
#include "Platform/SimulatedAudioSystem.h"

namespace Korvane::Platform {

namespace {

ProcessWide<IAudioSystem>& current()
{
    static ProcessWide<IAudioSystem> system;
    return system;
}

} // namespace

std::shared_ptr<IAudioSystem> audioSystem()
{
    return current().get([] { return std::make_shared<SimulatedAudioSystem>(); });
}

void setAudioSystem(std::shared_ptr<IAudioSystem> system)
{
    current().set(std::move(system));
}

} // namespace Korvane::Platform
