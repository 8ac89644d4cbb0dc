// Child processes started with an argument list, never through a shell: no
// text of the caller's can change which program runs or how its arguments
// split. Any thread may call these; each child is owned by whoever started it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Korvane::Platform {

struct ChildStatus {
    bool exited = false;   // ended normally; `code` is its exit status
    bool signalled = false; // ended by a signal; `code` is the signal number
    int code = 0;
};

// Starts `path` (an absolute path, or a bare name looked up in PATH when
// `searchPath` is set) with argv[0] = path and then `arguments`. The child's
// id, or -1 when it could not be started.
int spawnChild(const std::string& path, const std::vector<std::string>& arguments, bool searchPath = false);

// Non-blocking: the status once the child has ended (and is reaped), or
// nothing while it still runs. Call again after a result gives nothing.
std::optional<ChildStatus> pollChild(int pid);

// Blocks until the child ends and reaps it.
ChildStatus waitChild(int pid);

// For a child whose owner lets it go while it may still run: it is reaped
// when it ends (by a thread of its own that touches nothing but the id), so
// it never stays behind as a zombie.
void reapWhenEnded(int pid);

} // namespace Korvane::Platform
