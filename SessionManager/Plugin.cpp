/*
 * Plug-in ids come from two sources here: a fixed table of known ids with names, and an atomic
 * counter for sessions registered without an id. The counter starts above the table's highest key,
 * 3500, so the two ranges stay apart.
 */
#include "SessionManager/Plugin.h"

#include "Foundation/PluginDefs.h"

namespace Korvane {

namespace {

constexpr int32_t kFirstSessionIdBase = 8500;
constexpr int32_t kSessionIdStep = 100;

} // namespace

const std::map<int, std::wstring>& korvanePlugins()
{
    // Built once, on the first call, and kept until the process exits, so the returned reference
    // stays valid.
    static const std::map<int, std::wstring> table{
        {0, PluginName::Undefined},
        {1000, PluginName::AvayaOneXCommunicator},
        {1100, PluginName::AvayaOneXAgent},
        {1200, PluginName::AvayaIPSoftphone},
        {1300, PluginName::AvayaIPAgent},
        {1400, PluginName::CiscoIPCommunicator},
        {1500, PluginName::CiscoUCClientsCSF},
        {1700, PluginName::NECSP350},
        {1800, PluginName::Webex},
        {2000, PluginName::ShoreTelCommunicator},
        {2100, PluginName::MicrosoftOfficeCommunicator},
        {2200, PluginName::Skype},
        {2300, PluginName::Wmp},
        {2400, PluginName::Winamp},
        {2500, PluginName::ITunes},
        {2600, PluginName::COM_SERVER},
        {2700, PluginName::Rest},
        {2800, PluginName::MicrosoftLync2013},
        {2900, PluginName::Swyx},
        {3000, PluginName::AvayaAuraAgentDesktop},
        {3100, PluginName::CiscoJabber},
        {3400, PluginName::AvayaACA},
        {3500, PluginName::BroadsoftUCOne},
    };
    return table;
}

std::atomic<int32_t> PluginId::counter_{kFirstSessionIdBase};

// fetch_add returns the old value, so the step is added again: the first call gets 8500 + 100.
int32_t PluginId::generateId() { return counter_.fetch_add(kSessionIdStep) + kSessionIdStep; }

} // namespace Korvane
