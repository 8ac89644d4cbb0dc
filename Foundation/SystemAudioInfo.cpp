/*
 * Holds the process-wide provider of audio facts behind one mutex and hands it out as a shared
 * pointer, so a caller keeps its provider alive even after another has replaced it.
 */
#include "Foundation/SystemAudioInfo.h"

#include <mutex>

namespace Korvane {

namespace {

class NoAudioDevices final : public ISystemAudioInfo {
public:
    uint32_t defaultDevice(AudioMixerRoute) override { return 0; }
    std::optional<std::string> deviceName(uint32_t) override { return std::nullopt; }
    std::optional<std::string> builtInManufacturer() override { return std::nullopt; }
};

std::mutex& infoLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ISystemAudioInfo>& currentInfo()
{
    static std::shared_ptr<ISystemAudioInfo> info;
    return info;
}

} // namespace

std::shared_ptr<ISystemAudioInfo> systemAudioInfo()
{
    std::lock_guard<std::mutex> guard(infoLock());
    // Filled on first use and again after null was set, which is how null restores the default.
    if (!currentInfo())
        currentInfo() = std::make_shared<NoAudioDevices>();
    return currentInfo();
}

std::shared_ptr<ISystemAudioInfo> setSystemAudioInfo(std::shared_ptr<ISystemAudioInfo> info)
{
    std::lock_guard<std::mutex> guard(infoLock());
    auto previous = currentInfo();
    currentInfo() = std::move(info);
    return previous;
}

} // namespace Korvane
