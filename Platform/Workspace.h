// Workspace notices: the system is about to sleep, or has woken.
//
// Observers are called on the main run loop, in the order they were added.
// `removeObserver` waits for a call of that observer already under way (do
// not call it from a thread the observer waits for); after it returns the
// observer is not called again. It may be called from inside the observer.
//
// Backend here: simulated; `post` (or SimHidBus::sleep/wake) makes a notice.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace Korvane::Platform {

enum class WorkspaceNotice { WillSleep, DidWake };

class Workspace {
public:
    using Observer = std::function<void(WorkspaceNotice)>;

    static Workspace& shared();

    // A token for `removeObserver`, never 0.
    int addObserver(Observer observer);
    void removeObserver(int token);
    // Queues the notice on the main run loop.
    void post(WorkspaceNotice notice);

private:
    Workspace() = default;
    void deliver(WorkspaceNotice notice);

    std::recursive_mutex lock_;
    std::vector<std::pair<int, Observer>> observers_;
    int next_ = 0;
};

} // namespace Korvane::Platform
