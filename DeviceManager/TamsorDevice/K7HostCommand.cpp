/*
 * Answers the base version of a device whose reply arrives apart from the request: getVersion
 * sends the request, then polls storedBaseVersion until the events handler has stored a text.
 * Other version types and features other than DFU are left to BaseHostCommand.
 */
#include "DeviceManager/TamsorDevice/K7HostCommand.h"

#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/HandlerSupport.h"
#include "Foundation/LogWriter.h"
#include "Foundation/TimeSeam.h"

#include <chrono>

namespace {

constexpr uint32_t kScratchCharacters = 20;
constexpr int kRequestRounds = 3;
constexpr int kReadsPerRound = 5;
constexpr auto kReadPause = std::chrono::milliseconds(20);

} // namespace

K7HostCommand::K7HostCommand(IDevice* device) : BaseHostCommand(device) {}

std::wstring K7HostCommand::storedBaseVersion() const
{
    wchar_t scratch[kScratchCharacters] = {};
    uint32_t length = kScratchCharacters;
    if (getBaseVersion(scratch, length) != DM_RESULT_SUCCESS)
        return {};
    // The bounded search keeps the copy inside the 20 characters even if the text fills them
    // without a terminator.
    return std::wstring(scratch, wcsnlen(scratch, kScratchCharacters));
}

DMResult K7HostCommand::getVersion(VersionType type, wchar_t* buffer, uint32_t length) const
{
    FUNCLOG;
    if (type != VERSION_TYPE_BASE)
        return BaseHostCommand::getVersion(type, buffer, length);
    return DM_xcptnet([&] {
        std::wstring text = storedBaseVersion();
        // Skipped when a version is already stored. Otherwise the sleeps add up to at most 3 x 5 x
        // 20 ms = 300 ms, after which a still empty text goes to copyVersionText.
        for (int round = 0; text.empty() && round < kRequestRounds; ++round) {
            // The request writes the device; the answer is stored by the events handler.
            const_cast<K7HostCommand*>(this)->sendVersionRequest();
            for (int read = 0; text.empty() && read < kReadsPerRound; ++read) {
                // The pause comes before the read to give the reader thread time to store the
                // answer.
                Korvane::TimeSeam::sleepFor(kReadPause);
                text = storedBaseVersion();
            }
        }
        if (text == L"00.00")
            text = L"01.00";
        return copyVersionText(text, buffer, length);
    });
}

bool K7HostCommand::isSupported(FeatureType feature) const
{
    FUNCLOG;
    return feature == FEATURE_TYPE_DFU || BaseHostCommand::isSupported(feature);
}

FAMILY_NOT_SUPPORTED(K7HostCommand, getVolumeControlOrientation(VolumeControlOrientation&) const)
FAMILY_NOT_SUPPORTED(K7HostCommand, setVolumeControlOrientation(VolumeControlOrientation))
FAMILY_NOT_SUPPORTED(K7HostCommand, getA2DPEnabled(bool&) const)
FAMILY_NOT_SUPPORTED(K7HostCommand, setA2DPEnabled(bool))
