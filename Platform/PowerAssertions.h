// Power assertions: named requests that keep the system or its display
// awake. Here they are recorded in the process and logged; tests read what
// is held and can make the next creations fail. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Korvane::Platform::PowerAssertions {

using AssertionId = uint32_t; // 0 is never a valid id

struct Assertion {
    std::string type; // "PreventUserIdleDisplaySleep"
    unsigned level;   // 255: on
    std::string name; // shown to users who ask why the system stays awake
};

// A new assertion's id, or 0 when creating it failed.
AssertionId create(const std::string& type, unsigned level, const std::string& name);
// False for an id that is not held.
bool release(AssertionId id);

std::map<AssertionId, Assertion> held();
// The next `count` creations fail.
void failNextCreations(unsigned count);

} // namespace Korvane::Platform::PowerAssertions
