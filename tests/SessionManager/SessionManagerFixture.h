// A session manager over its real call manager (no device manager), a log
// capture, a temporary folder to install fixture plug-ins into, and a
// subscriber that records every plug-in event.
#pragma once

#include "CallManager/Session.h"
#include "SessionManager/SessionManager.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace smtest {

class PluginEvents : public ISessionManagerEventsExt {
public:
    void onPluginStateChanged(const PluginEventArgs& args) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        trace_[args.pluginId].push_back(args.state);
    }
    void onCallControlChanged(const bool& enabled) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        callControl_.push_back(enabled);
    }
    std::vector<int> of(int pluginId)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return trace_[pluginId];
    }
    std::vector<bool> callControl()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return callControl_;
    }

private:
    std::mutex lock_;
    std::map<int, std::vector<int>> trace_;
    std::vector<bool> callControl_;
};

// Whether the process has the library at this path open.
inline bool isOpen(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { stop(); }

    void start(INotificationManagerInt* relay = nullptr)
    {
        sm = Korvane::SessionManager::create(nullptr, relay);
        ASSERT_EQ(SM_RESULT_SUCCESS, smi()->regCbPluginEvents(&events));
    }
    void stop()
    {
        if (!sm)
            return;
        smi()->unregCbPluginEvents(&events);
        sm.reset();
    }

    ISessionManager* face() { return sm.get(); }
    ISessionManagerInt* smi() { return sm.get(); }

    // Copies a built fixture into <temp>/<folder> under `as` (its own name
    // by default) and gives the copy's path.
    std::string install(const std::string& folder, const std::string& file, const std::string& as = "")
    {
        std::filesystem::path target = std::filesystem::path(dir.path()) / folder;
        std::filesystem::create_directories(target);
        target /= as.empty() ? file : as;
        std::filesystem::copy_file(std::filesystem::path(SM_FIXTURE_DIR) / file, target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
    std::string folder(const std::string& name) const { return dir.path() + "/" + name; }

    std::vector<std::string> messages(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const auto& line : log.matching(text))
            out.push_back(testsupport::messageOf(line));
        return out;
    }

    testsupport::LogCapture log;
    testsupport::TempDir dir;
    PluginEvents events;
    Korvane::SessionManager::Owner sm;
};

} // namespace smtest
