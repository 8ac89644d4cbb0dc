// Power assertions and process activities (App Nap off).
//
// Backend here: simulated. Nothing changes in the system; every assertion and
// activity is recorded (for tests and the support report) and logged at debug
// level. Any thread may call; the records are guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::Platform {

struct PowerAssertion {
    uint32_t id;
    std::string type; // e.g. "PreventUserIdleDisplaySleep"
    std::string name;
};

// 0 when the assertion could not be made, else its id.
uint32_t powerCreateAssertion(const std::string& type, const std::string& name);
// False for an unknown id.
bool powerReleaseAssertion(uint32_t id);
std::vector<PowerAssertion> powerAssertions(); // the ones held now

// A begun activity; ending it is `processEndActivity`.
struct ProcessActivity {
    uint64_t options;
    std::string reason;
};
using ProcessActivityRef = std::shared_ptr<ProcessActivity>;

// Null when the system gives none (see `simRefuseActivities`).
ProcessActivityRef processBeginActivity(uint64_t options, const std::string& reason);
void processEndActivity(const ProcessActivityRef& activity);
std::vector<ProcessActivity> processActivities(); // the ones held now

// Test controls: refuse assertions / activities from now on; forget all records.
void simRefuseAssertions(bool on);
void simRefuseActivities(bool on);
void simResetPower();

} // namespace Korvane::Platform
