// Starts the log tests' helper program (helpers/LogHelper.cpp) as a process
// of its own and waits, within a bound, for its end.
#pragma once

#include "support/Wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace logtest {

// The helper's name: its process name, which names its user data folder.
inline std::string helperName() { return std::filesystem::path(OSKELL_LOG_HELPER).filename().string(); }

class HelperProcess {
public:
    // Descriptors of the child: (from, to) copies, and -1 as `from` closes `to`.
    HelperProcess(const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& descriptors = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (auto [from, to] : descriptors) {
            if (from < 0)
                posix_spawn_file_actions_addclose(&actions, to);
            else
                posix_spawn_file_actions_adddup2(&actions, from, to);
        }
        std::vector<std::string> all{OSKELL_LOG_HELPER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, OSKELL_LOG_HELPER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HelperProcess()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The exit status, once the child ended within `limit`; -1 when it did
    // not start or end (it is killed then).
    int exitStatus(std::chrono::milliseconds limit = std::chrono::milliseconds(30000))
    {
        if (pid_ <= 0)
            return -1;
        int status = 0;
        ended_ = testsupport::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended_)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

} // namespace logtest
