// Configuration files as an installer, a user or a broken disk may leave
// them: reading never throws, and what is read writes and reads back to a
// fixed point (both the default and the user file's parts).
#include "Configuration/ConfigurationManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using Korvane::ConfigurationManager;

Configuration readAll(const Json::Value& root)
{
    Configuration config;
    ConfigurationManager::CreateCommonConfig(config, root);
    ConfigurationManager::CreateDefaultConfig(config, root);
    ConfigurationManager::CreateUserConfig(config, root);
    return config;
}

std::string writeAll(const Configuration& config)
{
    Json::Value root(Json::objectValue);
    ConfigurationManager::CreateRawCommonConfig(config, root);
    ConfigurationManager::CreateRawDefaultConfig(config, root);
    ConfigurationManager::CreateRawUserConfig(config, root);
    return ConfigurationManager::FormatConfigurationText(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value root;
    if (!ConfigurationManager::ParseConfigurationText(std::string(reinterpret_cast<const char*>(data), size), root))
        return 0;
    const std::string first = writeAll(readAll(root));
    Json::Value again;
    if (!ConfigurationManager::ParseConfigurationText(first, again))
        std::abort();
    // The user part writes the tenant id that the default part read: both
    // land in different members, so compare from the second round on.
    const std::string second = writeAll(readAll(again));
    Json::Value third;
    if (!ConfigurationManager::ParseConfigurationText(second, third) || writeAll(readAll(third)) != second)
        std::abort();
    return 0;
}
