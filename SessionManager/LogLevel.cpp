/*
 * Two constant tables, scanned from the top, turn a public level into a logger threshold and a
 * text name into a level. An unmatched name yields OSKELL_LOG_LEVEL_NONE, which SetLogLevel
 * rejects, so feeding one result into the other leaves the logger unchanged.
 */
#include "SessionManager/LogLevel.h"

#include "Foundation/LogWriter.h"

#include <array>
#include <utility>

namespace {

constexpr int32_t kUnknownLevelThreshold = 8;

constexpr std::array<std::pair<OskellLogLevel, int32_t>, 5> kThresholds{{
    {OSKELL_LOG_LEVEL_OFF, 0},
    {OSKELL_LOG_LEVEL_LOW, LOG_WARN},
    {OSKELL_LOG_LEVEL_MEDIUM, LOG_INFO},
    {OSKELL_LOG_LEVEL_HIGH, LOG_DEBUG},
    {OSKELL_LOG_LEVEL_VERBOSE, LOG_TRACE},
}};

constexpr std::array<std::pair<const char*, OskellLogLevel>, 5> kNames{{
    {"off", OSKELL_LOG_LEVEL_OFF},
    {"low", OSKELL_LOG_LEVEL_LOW},
    {"medium", OSKELL_LOG_LEVEL_MEDIUM},
    {"high", OSKELL_LOG_LEVEL_HIGH},
    {"verbose", OSKELL_LOG_LEVEL_VERBOSE},
}};

} // namespace

bool SetLogLevel(OskellLogLevel level)
{
    if (level == OSKELL_LOG_LEVEL_NONE)
        return false;
    // Preset so that a value with no row, such as 7 cast to the enum, still reaches the logger.
    int32_t threshold = kUnknownLevelThreshold;
    for (const auto& [known, value] : kThresholds)
        if (known == level)
            threshold = value;
    LogWriter_setLogLevel(static_cast<LogLevel>(threshold));
    return true;
}

OskellLogLevel GetOskellLogLevel(const std::string& text)
{
    for (const auto& [name, level] : kNames)
        if (text == name)
            return level;
    return OSKELL_LOG_LEVEL_NONE;
}
