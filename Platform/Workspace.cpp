/*
 * Keeps a process-wide observer list and calls it on the main run loop: post only queues, deliver
 * runs later. The lock is recursive so that an observer can add or remove observers during its
 * call.
 */
#include "Platform/Workspace.h"

#include "Platform/RunLoop.h"

namespace Korvane::Platform {

Workspace& Workspace::shared()
{
    // Never destroyed, so a notice delivered during process exit still finds it.
    static Workspace* workspace = new Workspace;
    return *workspace;
}

int Workspace::addObserver(Observer observer)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    observers_.emplace_back(++next_, std::move(observer));
    return next_;
}

void Workspace::removeObserver(int token)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void Workspace::post(WorkspaceNotice notice)
{
    RunLoopRef loop = RunLoop::main();
    loop->perform([this, notice] { deliver(notice); }, kCommonModes);
    loop->wakeUp();
}

void Workspace::deliver(WorkspaceNotice notice)
{
    // Held through the calls, so that removal waits for a call under way.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Tokens are noted first and looked up again, since an observer may change the list: one
    // removed meanwhile is skipped, one added waits for the next notice.
    std::vector<int> tokens;
    for (const auto& entry : observers_)
        tokens.push_back(entry.first);
    for (int token : tokens) {
        for (const auto& entry : observers_) {
            if (entry.first != token)
                continue;
            // Copied because the observer may erase its own entry while running.
            Observer observer = entry.second;
            observer(notice);
            break;
        }
    }
}

} // namespace Korvane::Platform
