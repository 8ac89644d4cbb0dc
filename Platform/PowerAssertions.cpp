/*
 * Keeps the held assertions in a map by id, behind one mutex. create takes the next id and stores
 * the record, release erases it, and held returns a copy of the map. A counter of pending
 * failures, set by failNextCreations, is used up by create one call at a time.
 */
#include "Platform/PowerAssertions.h"

#include "Foundation/LogWriter.h"

#include <mutex>

namespace Korvane::Platform::PowerAssertions {

namespace {

struct Registry {
    std::mutex lock;
    std::map<AssertionId, Assertion> held;
    AssertionId next = 1;
    unsigned failures = 0;
};

Registry& registry()
{
    static Registry* r = new Registry; // outlives globals that release at unload
    return *r;
}

} // namespace

AssertionId create(const std::string& type, unsigned level, const std::string& name)
{
    Registry& r = registry();
    AssertionId id = 0;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // Checked before an id is taken, so a failed creation uses up no number and writes no log
        // line.
        if (r.failures > 0) {
            --r.failures;
            return 0;
        }
        id = r.next++;
        // After 4294967295 the unsigned counter wraps to 0, which stands for failure, so numbering
        // goes on at 1.
        if (r.next == 0)
            r.next = 1;
        r.held[id] = Assertion{type, level, name};
    }
    LogWriter_debug(("power assertion " + std::to_string(id) + " " + type + ": " + name).c_str(), __PRETTY_FUNCTION__,
                    "<>");
    return id;
}

bool release(AssertionId id)
{
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.held.erase(id) == 0)
            return false;
    }
    LogWriter_debug(("power assertion " + std::to_string(id) + " released").c_str(), __PRETTY_FUNCTION__, "<>");
    return true;
}

std::map<AssertionId, Assertion> held()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.held;
}

void failNextCreations(unsigned count)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Replaces the failures still pending instead of adding to them; 0 cancels them.
    r.failures = count;
}

} // namespace Korvane::Platform::PowerAssertions
