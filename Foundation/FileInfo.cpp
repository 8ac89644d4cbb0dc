/*
 * Finds a version text for an app bundle or a shared library, choosing by the lower-cased
 * extension. Bundles are answered from their property list, libraries by loading them and calling
 * an exported function. Both helpers return nullopt when there is no usable version, and
 * getFileVersion turns that into the caller's fallback; an exception from the library's function
 * still reaches the caller.
 */
#include "Foundation/FileInfo.h"

#include "Foundation/SharedLibrary.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr int kBindNow = 2;
const char* const kVersionSymbol = "KVN_GetDllVersion";
using VersionFunction = const char* (*)();

std::string lowerCase(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string unescapeXml(const std::string& text)
{
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    // One pass that never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". An unknown
    // entity is copied as it stands.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            std::string_view e(entity);
            if (text.compare(i, e.size(), e) == 0) {
                out += c;
                i += e.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// The string value that follows <key>name</key> in a property list.
std::optional<std::string> plistString(const std::string& plist, const std::string& name)
{
    const std::string key = "<key>" + name + "</key>";
    auto at = plist.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    // Only blanks may stand between key and value; a value of another type gives nullopt.
    at = plist.find_first_not_of(" \t\r\n", at + key.size());
    const std::string open = "<string>";
    if (at == std::string::npos || plist.compare(at, open.size(), open) != 0)
        return std::nullopt;
    at += open.size();
    auto end = plist.find("</string>", at);
    if (end == std::string::npos)
        return std::nullopt;
    return unescapeXml(plist.substr(at, end - at));
}

} // namespace

std::optional<std::string> KvnMacFileInfo::getAppVersion(const std::string& path)
{
    std::ifstream in(fs::path(path) / "Contents" / "Info.plist", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto version = plistString(text.str(), "CFBundleVersion");
    // An empty version counts as none, so the fallback is used.
    if (!version || version->empty())
        return std::nullopt;
    return version;
}

std::optional<std::string> KvnMacFileInfo::getSoVersion(const std::string& path)
{
    SharedLibrary* library = LoadSharedLibrary(path.c_str(), kBindNow);
    if (!library)
        return std::nullopt;
    std::optional<std::string> version;
    // What the function throws may be of a type of the library's own: it is
    // matched and destroyed while the library is still open, and only its
    // text leaves.
    std::optional<std::string> failure;
    try {
        if (auto function = reinterpret_cast<VersionFunction>(GetFunction(library, kVersionSymbol))) {
            // The text may lie in the library's own memory, so it is copied before the library is
            // closed.
            const char* text = function();
            if (text && *text)
                version = std::string(text);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // Reached whether or not the function threw, so the library is closed before any exception
    // leaves.
    FreeSharedLibrary(library);
    if (failure)
        throw std::runtime_error(*failure);
    return version;
}

std::string Korvane::FileInfo::getFileVersion(const char* path, const char* fallback)
{
    // Building a std::string from a null pointer is undefined, so null becomes an empty text.
    const std::string fallbackText = fallback ? fallback : "";
    if (!path || !*path)
        return fallbackText;
    std::error_code error;
    // With its trailing slash "Host.app/" has an empty file name, and so no extension to choose
    // by.
    fs::path standard = fs::path(path).lexically_normal();
    if (!standard.has_filename() && standard.has_parent_path())
        standard = standard.parent_path(); // "Host.app/" names the bundle
    if (!fs::exists(standard, error))
        return fallbackText;
    // The loader opens absolute paths only; the caller named this file.
    standard = fs::absolute(standard, error);
    if (error)
        return fallbackText;
    // The extension includes its dot, so ".SO" becomes "so". "libx.so.1" has the extension ".1"
    // and gets the fallback.
    std::string extension = standard.extension().string();
    extension = lowerCase(extension.empty() ? "" : extension.substr(1));
    std::optional<std::string> version;
    if (extension == "app")
        version = KvnMacFileInfo::getAppVersion(standard.string());
    else if (extension == "so")
        version = KvnMacFileInfo::getSoVersion(standard.string());
    return version ? *version : fallbackText;
}
