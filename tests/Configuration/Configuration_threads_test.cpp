// Configuration changes on several threads while plug-ins report their
// states and are loaded and unloaded through the session manager.
#include "Configuration/ConfigurationManager.h"
#include "Foundation/Converter.h"
#include "Foundation/PathUtils.h"
#include "SessionManager/SessionManager.h"

#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

// Four threads hit one ConfigurationManager and one session manager at once, two of them going
// through SetPluginConfig and setPluginStatus for the same plug-in. The checks come after the
// joins, so they cover only the settled outcome.
TEST(ConfigurationThreads, SettersRacePluginEventsAndUpdates)
{
    constexpr int kRounds = 40;
    testsupport::LogCapture log(LOG_WARN);
    testsupport::TempHome home;
    const std::string resources = home.path() + "/Resources";
    fs::create_directories(resources);
    std::ofstream(resources + "/Oskell.config")
        << R"({"plugins" : [ {"pluginId" : 2200, "name" : "Skype", "enabled" : true, "locked" : false} ]})";
    // The resource directory is set through a static call, so the override would outlive this
    // test; the last statement puts it back to an empty string.
    PathUtils::setResourceDirectory(resources);
    fs::create_directories(home.path() + "/plugins");
    fs::copy_file(std::string(SM_FIXTURE_DIR) + "/two.so", home.path() + "/plugins/two.so");
    {
        // The owner is declared before the configuration, so the configuration, which was
        // activated with a pointer to the session manager, is destroyed first.
        const SessionManager::Owner owner = SessionManager::create(nullptr, nullptr);
        SessionManager& sessions = *owner;
        sessions.SetPluginPaths({Converter::PathToWString(home.path() + "/plugins")});
        sessions.setOption(SM_OPTION_START_PLUGINS, 1);
        ConfigurationManager config;
        config.LoadConfiguration();
        config.Activate(&sessions, &sessions);
        config.Init();
        config.Apply();

        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                GeneralPreferences general;
                general.metricsInterval = i;
                config.SetGeneralPreferences(general);
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                sessions.setPluginStatus(2200, i % 2 ? PLUGIN_ONLINE : PLUGIN_ACTIVE);
        });
        // Even rounds pass true and odd rounds false; the last round is 39, so the final request
        // passes false.
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                config.SetPluginConfig({PluginConfig{2200, i % 2 == 0, false}});
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                config.PluginUpdated({2200, "1." + std::to_string(i), "Skype", "t"});
                (void)config.GetPluginConfig();
                (void)config.GetUserPreferences();
            }
        });
        // The lambdas capture by reference, and destroying a joinable std::thread terminates the
        // process, so each is joined before anything is read.
        for (auto& thread : threads)
            thread.join();
        // Only the first thread writes this value, counting from 0 to 39, so 39 must survive the
        // other threads' saves.
        EXPECT_EQ(kRounds - 1, config.GetGeneralPreferences().metricsInterval);
        EXPECT_EQ(1u, config.GetPluginConfig().count(2200));
        config.Exit();
    }
    PathUtils::setResourceDirectory("");
}

} // namespace
