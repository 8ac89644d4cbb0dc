#include "Platform/AudioOutput.h"

#include "Platform/SimulatedAudioOutput.h"

#include <mutex>

namespace Korvane::Platform {

namespace {

std::mutex& outputLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IAudioOutput>& currentOutput()
{
    static std::shared_ptr<IAudioOutput> output;
    return output;
}

} // namespace

std::shared_ptr<IAudioOutput> audioOutput()
{
    std::lock_guard guard(outputLock());
    auto& output = currentOutput();
    if (!output)
        output = std::make_shared<SimulatedAudioOutput>(audioSystem());
    return output;
}

void setAudioOutput(std::shared_ptr<IAudioOutput> output)
{
    std::lock_guard guard(outputLock());
    currentOutput() = std::move(output);
}

} // namespace Korvane::Platform
