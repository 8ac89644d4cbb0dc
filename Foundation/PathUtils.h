// The product's well-known folders and files.
//
// The runtime's resource folder (the framework's "Resources") is, in order:
// the folder given to PathUtils::setResourceDirectory, the environment
// variable OSKELL_RESOURCE_DIR, or the "Resources" folder of the framework
// folder found at load ("Oskell3G.framework" or "Oskell3GSDK.framework"
// among the folders holding the loaded code), else "Resources" beside the
// runtime's own code. The framework folder is the resource folder's parent;
// it is the SDK framework when its name ends in "Oskell3GSDK.framework".
//
// Per-user data lives in "$XDG_DATA_HOME/Korvane/<host name>" (by default
// XDG_DATA_HOME is ~/.local/share), with the layout below it unchanged.
//
// Wide paths are the narrow (UTF-8) paths as Converter::PathToWString makes
// them; Converter::PathToString gives the narrow path back byte for byte.
//
// Everything is computed on each call and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

// Where the runtime's framework lies; one process-wide instance.
class OskellFrameworkUtil {
public:
    OskellFrameworkUtil();
    ~OskellFrameworkUtil();

    // The framework folder in SDK mode; otherwise the host's contents folder
    // (its resource folder followed by "/..", standardised).
    std::wstring getCurrentPath() const;

    // The framework folder found at load, and whether it is the SDK one.
    const std::wstring& discoveredFrameworkPath() const { return frameworkPath_; }
    bool discoveredSdkMode() const { return sdkMode_; }

    static const OskellFrameworkUtil& instance();

private:
    std::wstring frameworkPath_;
    bool sdkMode_;
};

namespace Korvane {

class PathUtils {
public:
    // Points the runtime's resource folder elsewhere (tests, example host);
    // an empty path goes back to OSKELL_RESOURCE_DIR or the installed folder.
    static void setResourceDirectory(const std::string& folder);

    static std::wstring getInstalledDevicesFileName();
    static int getCommonAppDataDirectory(std::string& out);
    static std::string getTrustedCertFile();
    // Created with its parents when missing; 1 (out unchanged) when it still
    // does not exist afterwards.
    static int getUserAppDataDirectory(std::string& out);
    // The same; on 1, `why` says what is missing or the system's error text.
    static int getUserAppDataDirectory(std::string& out, std::string& why);
    // Set only in SDK mode; otherwise out is left as it was.
    static int getOskellDllDirectory(std::wstring& out);
    static int getOskellInstallDirectory(std::wstring& out);
    // With a trailing separator.
    static int getOskellPropFileDirectory(std::string& out);
    // Appends one entry.
    static int getSoftphonePluginDirectoryList(std::vector<std::wstring>& out);
    static std::wstring getSoftphonePluginDirectory();
    static std::wstring getPluginDirectory();
    static std::wstring getDevicePluginDirectory();
    static std::wstring getCsrHidDfuLibraryPath();
    static int getOskellHostPath(std::string& out);
    static int getOskellLanguagesDirectory(std::string& out);
    static std::wstring getDefaultConfigFilePath();
    // These three are empty when the user folder cannot be had; none creates
    // the "Korvane" folder below it.
    static std::wstring getUserConfigFilePath();
    static std::wstring getDeviceConfigPath();
    static std::wstring getNotificationsScheduleFilePath();
    // The resource folder's file when it exists, else the host-side path
    // "<current path>/Resources/<name>" untested.
    static std::wstring getPathForResourceWithName(std::string name);
    // The user's private, owner-only temporary folder, no trailing "/".
    static bool getTemporaryPath(std::string& out);
    // A new "<UUID>.tmp" name in that folder; the file is not created.
    static bool getTemporaryFile(std::string& out);
    // 0 for anything but a regular file.
    static uint64_t getFileSize(std::string path);
    // Percent escapes (UTF-8 bytes, upper-case hex) for what a URL may not hold.
    static std::string getShortPath(const std::string& path);

    // The path's last element ("." after a trailing separator), cut to N-1
    // bytes and always NUL-terminated.
    template <size_t N>
    static int getPathFilename(char (&out)[N], const std::string& path)
    {
        static_assert(N > 0);
        const std::string name = lastPathElement(path);
        const size_t length = name.size() < N - 1 ? name.size() : N - 1;
        std::memcpy(out, name.data(), length);
        out[length] = '\0';
        return 0;
    }

private:
    static std::string lastPathElement(const std::string& path);
};

// Reads the first "vid_<hex>_pid_<hex>" (lower-case hex digits only) of a
// device path; each id keeps its low 16 bits. Without one both are 0 and the
// result is false.
bool get_vid_pid_from_device_path(const std::wstring& path, unsigned short& vid, unsigned short& pid);

} // namespace Korvane
