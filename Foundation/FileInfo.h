// Version texts of application bundles and libraries.
#pragma once

#include <optional>
#include <string>

namespace Korvane {

class FileInfo {
public:
    // The version of the bundle (".app", any case) or library (".so", any
    // case) at the path, or the fallback for a null, empty or missing path,
    // any other extension, or a file that gives no version. A library is
    // loaded (its load-time code runs) and closed again to be asked. What its
    // version function throws is handled before the library closes; the
    // caller gets a std::runtime_error with its text (what() of a standard
    // exception, else "unknown exception").
    static std::string getFileVersion(const char* path, const char* fallback);
};

} // namespace Korvane

// The platform queries behind FileInfo.
class KvnMacFileInfo {
public:
    // The bundle version ("CFBundleVersion" of "<bundle>/Contents/Info.plist");
    // nothing when there is no such bundle or the text is empty.
    static std::optional<std::string> getAppVersion(const std::string& path);
    // The text returned by the library's exported KVN_GetDllVersion; nothing
    // when the library does not open, lacks the function or gives no text.
    static std::optional<std::string> getSoVersion(const std::string& path);
};
