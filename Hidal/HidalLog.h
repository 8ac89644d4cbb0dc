// Small helpers for the HID layer's log lines.
#pragma once

#include "Foundation/LogWriter.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace hidal_log {

// Lower-case hexadecimal without prefix ("e00002ed").
inline std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// A device path or other wide text as it goes into a log line.
inline std::string narrow(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text)
        out += (c >= 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return out;
}

// Literal messages go to the funnel as they are: nothing is built for a
// line below the threshold.
inline void error(const char* message, const char* function) { LogWriter_error(message, function, "<>"); }
inline void warn(const char* message, const char* function) { LogWriter_warn(message, function, "<>"); }
inline void info(const char* message, const char* function) { LogWriter_info(message, function, "<>"); }
inline void debug(const char* message, const char* function) { LogWriter_debug(message, function, "<>"); }

inline void error(const std::string& message, const char* function) { LogWriter_error(message.c_str(), function, "<>"); }
inline void warn(const std::string& message, const char* function) { LogWriter_warn(message.c_str(), function, "<>"); }
inline void info(const std::string& message, const char* function) { LogWriter_info(message.c_str(), function, "<>"); }
inline void debug(const std::string& message, const char* function) { LogWriter_debug(message.c_str(), function, "<>"); }

} // namespace hidal_log
