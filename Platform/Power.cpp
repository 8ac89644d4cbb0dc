/*
 * Records power assertions and process activities in one mutex-guarded state. Assertions are known
 * by number and activities by the shared pointer handed out, so a caller keeps the id or the
 * pointer to end what it began. The refuse switches make later creations return 0 or null without
 * touching what is already held. Queries return copies, which later changes do not affect.
 */
#include "Platform/Power.h"

#include "Foundation/LogWriter.h"

#include <algorithm>
#include <mutex>

namespace Korvane::Platform {

namespace {

struct PowerState {
    std::mutex lock;
    std::vector<PowerAssertion> assertions;
    std::vector<ProcessActivityRef> activities;
    uint32_t nextId = 0;
    bool refuseAssertions = false;
    bool refuseActivities = false;
};

PowerState& power()
{
    // Allocated once and not deleted, so destructors of other static objects can still call in
    // here while the process exits.
    static PowerState* state = new PowerState;
    return *state;
}

void log(const std::string& text)
{
    LogWriter_debug(text.c_str(), "Platform::Power", "<>");
}

} // namespace

uint32_t powerCreateAssertion(const std::string& type, const std::string& name)
{
    PowerState& p = power();
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.refuseAssertions) {
            // Incremented before use, so the first id is 1 and 0 stays free to mean refused.
            id = ++p.nextId;
            p.assertions.push_back(PowerAssertion{id, type, name});
        }
    }
    // Logged after the lock is released, from the local id, so other threads don't wait on the
    // log.
    log(id ? "power assertion " + std::to_string(id) + " created: " + type + " (" + name + ")"
           : "power assertion refused: " + type + " (" + name + ")");
    return id;
}

bool powerReleaseAssertion(uint32_t id)
{
    PowerState& p = power();
    bool found;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // Ids come from a counter, so at most the one matching record goes. A second release of
        // the same id finds nothing and returns false.
        found = std::erase_if(p.assertions, [id](const PowerAssertion& a) { return a.id == id; }) > 0;
    }
    if (found)
        log("power assertion " + std::to_string(id) + " released");
    return found;
}

std::vector<PowerAssertion> powerAssertions()
{
    PowerState& p = power();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.assertions;
}

ProcessActivityRef processBeginActivity(uint64_t options, const std::string& reason)
{
    PowerState& p = power();
    ProcessActivityRef activity;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (!p.refuseActivities) {
            activity = std::make_shared<ProcessActivity>(ProcessActivity{options, reason});
            // The list shares ownership, so an activity stays held even if the caller drops its
            // reference without ending it.
            p.activities.push_back(activity);
        }
    }
    log(activity ? "activity begun: " + reason : "activity refused: " + reason);
    return activity;
}

void processEndActivity(const ProcessActivityRef& activity)
{
    if (!activity)
        return;
    PowerState& p = power();
    bool found;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // Compares pointers, not contents: two activities with equal options and reason are ended
        // separately. Ending one twice, or after a reset, does nothing and logs nothing.
        found = std::erase(p.activities, activity) > 0;
    }
    if (found)
        log("activity ended: " + activity->reason);
}

std::vector<ProcessActivity> processActivities()
{
    PowerState& p = power();
    std::lock_guard<std::mutex> guard(p.lock);
    std::vector<ProcessActivity> held;
    for (const auto& activity : p.activities)
        held.push_back(*activity);
    return held;
}

void simRefuseAssertions(bool on)
{
    PowerState& p = power();
    std::lock_guard<std::mutex> guard(p.lock);
    p.refuseAssertions = on;
}

void simRefuseActivities(bool on)
{
    PowerState& p = power();
    std::lock_guard<std::mutex> guard(p.lock);
    p.refuseActivities = on;
}

void simResetPower()
{
    PowerState& p = power();
    std::lock_guard<std::mutex> guard(p.lock);
    // nextId is left running, so an id given out before the reset does not match an assertion made
    // after it.
    p.assertions.clear();
    p.activities.clear();
    p.refuseAssertions = false;
    p.refuseActivities = false;
}

} // namespace Korvane::Platform
