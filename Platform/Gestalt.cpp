/*
 * Answers from two process-wide atomics, so setters and readers need no lock; the failure switch
 * is tested first, so a refused query returns before the caller's variable is written.
 */
#include "Platform/Gestalt.h"

#include <atomic>

namespace Korvane::Platform {

namespace {
// The error a refused selector gives.
constexpr int kGestaltUndefSelectorErr = -5551;

std::atomic<int32_t> gVersion{kDefaultSystemVersionCode};
std::atomic<bool> gFail{false};
} // namespace

int gestaltSystemVersion(int32_t& version)
{
    if (gFail.load())
        return kGestaltUndefSelectorErr;
    version = gVersion.load();
    return 0;
}

void simSetSystemVersionCode(int32_t version)
{
    gVersion.store(version);
}

void simFailGestalt(bool on)
{
    gFail.store(on);
}

} // namespace Korvane::Platform
