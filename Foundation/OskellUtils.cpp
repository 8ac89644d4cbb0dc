/*
 * Looks the plug-in id up in a small fixed table; an id not listed there is unsupported.
 */
#include "Foundation/OskellUtils.h"

#include <algorithm>
#include <array>

namespace {
constexpr std::array<int, 4> kSupportedPlugins = {0, 1000, 2200, 2500};
}

bool OskellUtils::isPluginSupported(int pluginId)
{
    return std::find(kSupportedPlugins.begin(), kSupportedPlugins.end(), pluginId) != kSupportedPlugins.end();
}
