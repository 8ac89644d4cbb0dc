/*
 * Starts child processes with posix_spawn and collects their end with waitpid. A child from
 * spawnChild stays a zombie after it ends until pollChild, waitChild or reapWhenEnded collects it,
 * and its status can be had only once. Waits interrupted by a signal are repeated.
 */
#include "Platform/ChildProcess.h"

#include <cerrno>
#include <spawn.h>
#include <system_error>
#include <thread>
#include <sys/wait.h>

extern char** environ;

namespace {

// Exit status 3 gives exited with code 3; death by SIGKILL gives signalled with code 9. With
// neither flag set, the end of the child is not known.
Korvane::Platform::ChildStatus toStatus(int raw)
{
    Korvane::Platform::ChildStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signalled = true;
        status.code = WTERMSIG(raw);
    }
    return status;
}

} // namespace

namespace Korvane::Platform {

int spawnChild(const std::string& path, const std::vector<std::string>& arguments, bool searchPath)
{
    if (path.empty())
        return -1;
    std::vector<char*> argv;
    // The array borrows the callers' strings, which outlive the call; the casts only satisfy the
    // signature, and the list must end in a null pointer.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int result = searchPath ? posix_spawnp(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    return result == 0 ? pid : -1;
}

std::optional<ChildStatus> pollChild(int pid)
{
    int raw = 0;
    pid_t done;
    do {
        done = waitpid(pid, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid)
        return toStatus(raw);
    if (done < 0)
        return ChildStatus{}; // not our child (already reaped): nothing left to wait for
    // waitpid returned 0: the child exists but has not ended.
    return std::nullopt;
}

ChildStatus waitChild(int pid)
{
    int raw = 0;
    pid_t done;
    do {
        done = waitpid(pid, &raw, 0);
    } while (done < 0 && errno == EINTR);
    return done == pid ? toStatus(raw) : ChildStatus{};
}

void reapWhenEnded(int pid)
{
    // waitpid takes 0 and negative ids to mean groups of children, so they are turned away. A
    // child that has already ended is reaped by this poll, without a thread.
    if (pid <= 0 || pollChild(pid))
        return;
    try {
        std::thread([pid] { waitChild(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is reaped when this process ends.
    }
}

} // namespace Korvane::Platform
