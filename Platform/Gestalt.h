// The system version code: 0x1080 for 10.8, 0x1090 for 10.9 and so on.
//
// Backend here: a settable value, 0x1090 by default so the newer paths run.
// Any thread may read or set it.
#pragma once

#include <cstdint>

namespace Korvane::Platform {

constexpr int32_t kDefaultSystemVersionCode = 0x1090;

// 0 and the code in `version`, or a non-zero error (then `version` is untouched).
int gestaltSystemVersion(int32_t& version);

// Test controls.
void simSetSystemVersionCode(int32_t version);
void simFailGestalt(bool on);

} // namespace Korvane::Platform
