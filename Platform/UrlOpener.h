// Opens a URL with the user's preferred application. Only a well-formed
// absolute URL (a scheme, no blanks or control characters) is handed on, and
// never a "file:" URL: a local file or program is not opened from here. The
// Linux backend runs "xdg-open" with the URL as its one argument (no shell);
// tests install a recorder. Any thread.
#pragma once

#include <functional>
#include <string>

namespace Korvane::Platform {

// Whether openUrl would hand the text on.
bool isOpenableUrl(const std::string& url);

// True when the URL was opened.
bool openUrl(const std::string& url);

using UrlBackend = std::function<bool(const std::string& url)>;
// Replaces the backend; an empty one restores xdg-open. Returns the old one.
UrlBackend setUrlBackend(UrlBackend backend);

} // namespace Korvane::Platform
