/*
 * Works out where the runtime's resources, plug-ins, per-user files and temporary files lie, and
 * holds helpers for file sizes, URL escaping and device path ids. Resource lookups go through
 * currentFramework, which prefers the folder given to setResourceDirectory, then the environment,
 * then the folder discovered once from the loaded images. Plug-in folders hang off currentPath:
 * the framework itself in SDK mode, otherwise the parent of the main bundle's resource folder.
 * Per-user paths start at userAppDataDirectory, which also creates its folder. The override string
 * is shared between threads under a mutex, and a change to it shows at the next lookup.
 */
#include "Foundation/PathUtils.h"

#include "Foundation/Converter.h"
#include "Platform/Bundle.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

constexpr const char* kRuntimeFramework = "Oskell3G.framework";
constexpr const char* kSdkFramework = "Oskell3GSDK.framework";
constexpr const char* kResourceDirEnv = "OSKELL_RESOURCE_DIR";

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialisation.
std::mutex& overrideLock()
{
    static std::mutex lock;
    return lock;
}

// Touch the returned string only while holding overrideLock; empty means that no override is set.
std::string& resourceOverride()
{
    static std::string folder;
    return folder;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Resolves "." and ".." elements and removes duplicate and trailing separators.
std::string standardize(const std::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        if (part == "..") {
            // A ".." takes back the element before it. With nothing to take back it is dropped at
            // the root but kept in a relative path: "/a/../../b" gives "/b", "a/../../b" gives
            // "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    // An absolute path has at least its "/" here, so "." stands for a relative path that cancelled
    // out, such as "a/..", or for an empty one.
    return out.empty() ? std::string(".") : out;
}

// Path append: a separator goes between unless one is already there; an
// empty second part adds nothing.
std::string join(const std::string& first, const std::string& second)
{
    if (second.empty())
        return first;
    if (first.empty() || first.back() == '/' || second.front() == '/')
        return first + second;
    return first + "/" + second;
}

// Yields an empty string when there is no slash or the last one is the leading one. Walks up the
// tree rely on that to end: "/a/b", "/a", then empty.
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash);
}

struct Framework {
    std::string path; // the framework folder
    std::string resources; // the runtime's resource folder
    bool sdk = false;
};

// Decides afresh on each call, so the parts of one result belong together while two calls may
// differ if the override changed in between.
Framework currentFramework()
{
    std::string folder;
    {
        // The folder is copied out so that the lock is not held during the environment lookup and
        // the image discovery.
        std::lock_guard<std::mutex> guard(overrideLock());
        folder = resourceOverride();
    }
    if (folder.empty()) {
        const char* env = std::getenv(kResourceDirEnv);
        if (env)
            folder = env;
    }
    Framework f;
    if (!folder.empty()) {
        // Standardizing first drops a trailing slash, which parentOf would otherwise take for the
        // last separator. "/opt/Oskell3GSDK.framework/Resources/" thus gives the path
        // "/opt/Oskell3GSDK.framework" and SDK mode.
        f.resources = standardize(folder);
        f.path = parentOf(f.resources);
        f.sdk = endsWith(f.path, kSdkFramework);
    } else {
        const auto& found = OskellFrameworkUtil::instance();
        f.path = Converter::PathToString(found.discoveredFrameworkPath());
        f.sdk = found.discoveredSdkMode();
        f.resources = f.path + "/Resources";
    }
    return f;
}

// Takes the framework as an argument so that a caller needing both it and this path can derive
// them from one lookup.
std::string currentPath(const Framework& f)
{
    if (f.sdk)
        return f.path;
    return standardize(Korvane::Platform::mainBundleResourcePath() + "/..");
}

std::string currentPath() { return currentPath(currentFramework()); }

// Creates "<base>/Korvane/<host>" when missing: with XDG_DATA_HOME "/data" and a host named "Foo"
// that is "/data/Korvane/Foo". On failure `out` keeps its old value and `why`, when given,
// receives the reason.
bool userAppDataDirectory(std::string& out, std::string* why = nullptr)
{
    auto fail = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid and ignored.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = Korvane::Platform::homeDirectory();
        if (home.empty())
            return fail("no home folder and no XDG_DATA_HOME");
        base = join(home, ".local/share");
    }
    const std::string host = Korvane::Platform::mainBundleName();
    if (host.empty())
        return fail("no host application name");
    const std::string folder = join(join(base, "Korvane"), host);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    std::error_code ec;
    // Success depends on the folder being there, not on what the creation reported. The creation
    // error is kept apart in `made` because it explains the failure better than this check's own.
    if (!std::filesystem::is_directory(folder, ec))
        return fail(folder + ": " + (made ? made : std::make_error_code(std::errc::not_a_directory)).message());
    out = folder;
    return true;
}

// The user folder joined with "Korvane" and then `file` (when not empty),
// wide; empty without a user folder.
std::wstring userKorvanePath(const std::string& file)
{
    std::string folder;
    if (!userAppDataDirectory(folder))
        return std::wstring();
    // The user folder already lies below a "Korvane" folder, so the name occurs twice:
    // "/data/Korvane/Foo/Korvane/OskellUser.config". The inner folder is not created here.
    return Converter::PathToWString(join(join(folder, "Korvane"), file));
}

// '%' is not among the kept characters, so a percent sign in a path is itself escaped.
bool urlMayHold(unsigned char c)
{
    static const std::string kept = "-._~:/?#[]@!$&'()*+,;=";
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && kept.find(static_cast<char>(c)) != std::string::npos;
}

} // namespace

// Climbs from each loaded image towards the root and stops at the first framework folder met, so
// image order decides between several and the innermost folder wins within one path.
OskellFrameworkUtil::OskellFrameworkUtil() : sdkMode_(false)
{
    for (const auto& image : Korvane::Platform::loadedImagePaths()) {
        for (std::string folder = parentOf(image); !folder.empty(); folder = parentOf(folder)) {
            if (endsWith(folder, kRuntimeFramework) || endsWith(folder, kSdkFramework)) {
                frameworkPath_ = Converter::PathToWString(folder);
                sdkMode_ = endsWith(folder, kSdkFramework);
                return;
            }
        }
    }
    // No framework folder: resources lie beside the runtime's own code.
    static const int anchor = 0;
    // The address of a static in this code identifies the image to look beside. SDK mode stays off
    // on this route.
    frameworkPath_ = Converter::PathToWString(Korvane::Platform::imageFolderOf(&anchor));
}

OskellFrameworkUtil::~OskellFrameworkUtil() = default;

std::wstring OskellFrameworkUtil::getCurrentPath() const { return Converter::PathToWString(currentPath()); }

// Discovery runs once, on the first call, and C++ makes concurrent first calls wait for it. Images
// loaded later do not change the answer.
const OskellFrameworkUtil& OskellFrameworkUtil::instance()
{
    static const OskellFrameworkUtil util;
    return util;
}

namespace Korvane {

// An empty folder withdraws the override, and lookups fall back to the environment and then to
// discovery.
void PathUtils::setResourceDirectory(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(overrideLock());
    resourceOverride() = folder;
}

std::wstring PathUtils::getInstalledDevicesFileName()
{
    const Framework f = currentFramework();
    return Converter::PathToWString(f.resources + (f.sdk ? "/KorvaneDevicesSDK.xml" : "/KorvaneDevices.xml"));
}

int PathUtils::getCommonAppDataDirectory(std::string& out)
{
    out = currentFramework().resources;
    return 0;
}

std::string PathUtils::getTrustedCertFile() { return currentFramework().resources + "/ca-bundle.crt"; }

// Returns 0 on success and 1 on failure, the reverse of the bool it wraps.
int PathUtils::getUserAppDataDirectory(std::string& out) { return userAppDataDirectory(out) ? 0 : 1; }

int PathUtils::getUserAppDataDirectory(std::string& out, std::string& why)
{
    return userAppDataDirectory(out, &why) ? 0 : 1;
}

int PathUtils::getOskellDllDirectory(std::wstring& out)
{
    // Outside SDK mode `out` is left as the caller had it, and the result is still 0; clear it
    // beforehand to tell the cases apart.
    const Framework f = currentFramework();
    if (f.sdk)
        out = Converter::PathToWString(f.resources);
    return 0;
}

int PathUtils::getOskellInstallDirectory(std::wstring& out)
{
    // Goes two folders up from the current path: "/opt/App/Contents" gives "/opt".
    out = Converter::PathToWString(standardize(currentPath() + "/../.."));
    return 0;
}

int PathUtils::getOskellPropFileDirectory(std::string& out)
{
    // Unlike the other folder getters this one ends in a slash, so a file name can be appended
    // directly.
    out = currentFramework().resources + "/";
    return 0;
}

int PathUtils::getSoftphonePluginDirectoryList(std::vector<std::wstring>& out)
{
    // Appends to the list without clearing it, so entries the caller already had stay in front.
    out.push_back(Converter::PathToWString(currentPath() + "/SoftphonePlugins"));
    return 0;
}

std::wstring PathUtils::getSoftphonePluginDirectory()
{
    std::vector<std::wstring> list;
    getSoftphonePluginDirectoryList(list);
    return list.empty() ? std::wstring() : list.front();
}

std::wstring PathUtils::getPluginDirectory() { return Converter::PathToWString(currentPath()); }

std::wstring PathUtils::getDevicePluginDirectory() { return Converter::PathToWString(currentPath() + "/DevicePlugins"); }

std::wstring PathUtils::getCsrHidDfuLibraryPath() { return getDevicePluginDirectory() + L"/CsrHidDfu.so"; }

int PathUtils::getOskellHostPath(std::string& out)
{
    out = standardize(currentPath() + "/..");
    return 0;
}

int PathUtils::getOskellLanguagesDirectory(std::string& out)
{
    // Taken from the main bundle, so neither the override nor the environment variable affects it.
    out = Platform::mainBundleResourcePath();
    return 0;
}

std::wstring PathUtils::getDefaultConfigFilePath()
{
    return Converter::PathToWString(join(currentFramework().resources, "Oskell.config"));
}

std::wstring PathUtils::getUserConfigFilePath() { return userKorvanePath("OskellUser.config"); }

std::wstring PathUtils::getDeviceConfigPath() { return userKorvanePath(std::string()); }

std::wstring PathUtils::getNotificationsScheduleFilePath() { return userKorvanePath("NotificationsSchedule.json"); }

std::wstring PathUtils::getPathForResourceWithName(std::string name)
{
    const Framework f = currentFramework();
    const std::string inResources = join(f.resources, name);
    std::error_code ec;
    if (std::filesystem::is_regular_file(inResources, ec))
        return Converter::PathToWString(inResources);
    // The fallback is returned without checking that it exists, so a non-empty result does not
    // prove that the resource is there.
    return Converter::PathToWString(join(currentPath(f), "Resources/" + name));
}

bool PathUtils::getTemporaryPath(std::string& out)
{
    std::string folder = Platform::userTemporaryDirectory();
    // Trailing slashes go, but a lone "/" is kept, since stripping it would make the root look
    // like a missing folder.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return false;
    out = folder;
    return true;
}

// Makes up a name without creating the file. `out` is set only on success.
bool PathUtils::getTemporaryFile(std::string& out)
{
    std::string folder;
    if (!getTemporaryPath(folder))
        return false;
    std::string name;
    try {
        // The generator throws when the system's random source fails; the handler turns that into
        // a plain false.
        name = boost::uuids::to_string(boost::uuids::random_generator()());
    } catch (const std::exception&) {
        return false;
    }
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    out = join(folder, name + ".tmp");
    return true;
}

// Gives 0 for a missing file, a folder or a failed query as well as for an empty file, so 0 alone
// does not mean that the file exists.
uint64_t PathUtils::getFileSize(std::string path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// Percent-escapes byte by byte: a space becomes "%20", and a two-byte UTF-8 character becomes two
// escapes. Text that is already escaped is escaped again, "%20" turning into "%2520".
std::string PathUtils::getShortPath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (urlMayHold(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string PathUtils::lastPathElement(const std::string& path)
{
    return boost::filesystem::path(path).filename().string();
}

namespace {

bool isLowerHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// Reads the run of lower-case hex digits at `at`, keeping the low 16 bits;
// returns where the run ends.
size_t readHex16(const std::wstring& text, size_t at, unsigned short& value)
{
    unsigned v = 0;
    while (at < text.size() && isLowerHex(text[at])) {
        const wchar_t c = text[at++];
        // The mask drops the high digits of a long run, so "12345" yields 0x2345. An upper-case
        // digit ends the run.
        v = ((v << 4) | static_cast<unsigned>(c <= L'9' ? c - L'0' : c - L'a' + 10)) & 0xFFFFu;
    }
    value = static_cast<unsigned short>(v);
    return at;
}

} // namespace

// Finds the ids in text such as "vid_047f_pid_c01a", giving 0x047F and 0xC01A. The match is
// case-sensitive, for the markers as well as the digits.
bool get_vid_pid_from_device_path(const std::wstring& path, unsigned short& vid, unsigned short& pid)
{
    static const std::wstring kVid = L"vid_";
    static const std::wstring kPid = L"_pid_";
    // A hex run ends at '_', so the first "vid_" with a complete pair is the match.
    for (size_t at = path.find(kVid); at != std::wstring::npos; at = path.find(kVid, at + 1)) {
        unsigned short v = 0;
        unsigned short p = 0;
        const size_t digits = at + kVid.size();
        const size_t vidEnd = readHex16(path, digits, v);
        // No progress past `digits` means that no digit followed "vid_". Such a candidate, or one
        // without "_pid_" straight after its digits, is passed over and the search resumes one
        // character on.
        if (vidEnd == digits || path.compare(vidEnd, kPid.size(), kPid) != 0)
            continue;
        const size_t pidDigits = vidEnd + kPid.size();
        if (readHex16(path, pidDigits, p) == pidDigits)
            continue;
        // The outputs are written only once both numbers are read, so a half-matched candidate
        // leaves nothing behind.
        vid = v;
        pid = p;
        return true;
    }
    // Both are zeroed when nothing matches. Zero digits also parse to 0, so go by the return
    // value.
    vid = 0;
    pid = 0;
    return false;
}

} // namespace Korvane
