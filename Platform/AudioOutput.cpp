/*
 * Picks the process-wide audio output to suit the audio system in use. Both public functions share
 * one holder, and the choice is made in the function handed to its get.
 */
#include "Platform/AudioOutput.h"

#include "Platform/ProcessWide.h"
#include "Platform/PulseAudioOutput.h"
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
    return current().get([]() -> std::shared_ptr<IAudioOutput> {
        std::shared_ptr<IAudioSystem> system = audioSystem();
        // The cast tests the type, not the connection: a PulseAudioSystem without a server still
        // gets a PulseAudioOutput.
        if (auto pulse = std::dynamic_pointer_cast<PulseAudioSystem>(system))
            return std::make_shared<PulseAudioOutput>(pulse);
        return std::make_shared<SimulatedAudioOutput>(system);
    });
}

void setAudioOutput(std::shared_ptr<IAudioOutput> output)
{
    current().set(std::move(output));
}

} // namespace Korvane::Platform
