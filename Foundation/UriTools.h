// URI escaping and query splitting, for host applications. Stateless; any
// thread.
#pragma once

#include <map>
#include <string>

namespace Korvane {

class UriTools {
public:
    // Percent-escapes every byte but the unreserved letters, digits and "-._~".
    // Wide texts go through the byte-preserving narrow form (Converter), so a
    // character above 127 is dropped. Empty when escaping is not available.
    static std::string UriEncode(const std::string& text);
    static std::wstring UriEncode(const std::wstring& text);
    // Replaces every "%" and two hex digits by its byte; the result ends at
    // its first NUL.
    static std::string UriDecode(const std::string& text);
    static std::wstring UriDecode(const std::wstring& text);

    // The query pairs after the first "?" ("&"-separated, "key=value", a
    // third "=" part ignored, no unescaping); `base` becomes the text before
    // the "?" (the whole URI when it has none).
    static std::map<std::wstring, std::wstring> ParseQuery(std::wstring uri, std::wstring& base);

    // Every "%20" becomes a blank, in place; returns a copy of the result.
    static std::string ReplaceWithSpaces(std::string& text);
};

// Not supported here: logs so and returns false.
bool IsProductInstalled(const std::wstring& product);

} // namespace Korvane
