#include "Platform/AudioOutput.h"

#include "Platform/ProcessWide.h"
#include "Platform/SimulatedAudioOutput.h"

namespace Korvane::Platform {

namespace {

ProcessWide<IAudioOutput>& current()
{
    static ProcessWide<IAudioOutput> output;
    return output;
}

} // namespace

std::shared_ptr<IAudioOutput> audioOutput()
{
    return current().get([] { return std::make_shared<SimulatedAudioOutput>(audioSystem()); });
}

void setAudioOutput(std::shared_ptr<IAudioOutput> output)
{
    current().set(std::move(output));
}

} // namespace Korvane::Platform
