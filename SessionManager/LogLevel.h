// The public log levels and their mapping onto the logger's threshold.
#pragma once

#include <cstdint>
#include <string>

enum OskellLogLevel : int32_t {
    OSKELL_LOG_LEVEL_NONE = 0,
    OSKELL_LOG_LEVEL_OFF = 1,
    OSKELL_LOG_LEVEL_LOW = 2,
    OSKELL_LOG_LEVEL_MEDIUM = 3,
    OSKELL_LOG_LEVEL_HIGH = 4,
    OSKELL_LOG_LEVEL_VERBOSE = 5,
};

// Sets the logger threshold for the level: off 0, low 3, medium 4, high 5,
// verbose 6, any unknown value 8. None changes nothing and gives false.
bool SetLogLevel(OskellLogLevel level);

// "off", "low", "medium", "high", "verbose" (exact case); anything else is none.
OskellLogLevel GetOskellLogLevel(const std::string& text);
