#include "Foundation/UserDefaults.h"

#include "Foundation/Converter.h"
#include "Foundation/FileReplace.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/StoredFile.h"

#include <json/json.h>

#include <memory>
#include <mutex>

namespace Korvane::UserDefaults {

namespace {

const char* const kFileName = "/UserDefaults.json";

std::mutex& storeLock()
{
    static std::mutex lock;
    return lock;
}

std::string utf8(const std::wstring& text) { return Converter::ConvertToUTF8String(text); }
std::wstring wide(const std::string& text) { return Converter::ConvertUTF8ToWString(text); }

// The stored object: an empty one for a missing file, nothing for a file
// that exists but cannot be read or does not hold a JSON object.
std::optional<Json::Value> load(const std::string& path)
{
    const StoredFile file = readStoredFile(path);
    if (file.state == StoredFileState::Missing)
        return Json::Value(Json::objectValue);
    Json::Value parsed;
    if (file.state == StoredFileState::Read && parseStoredJson(file.text, parsed, true) && parsed.isObject())
        return parsed;
    return std::nullopt;
}

// The store to change: an unreadable one is moved aside first, never
// overwritten, so that its values may still be recovered from it.
std::optional<Json::Value> loadForChange(const std::string& path)
{
    if (auto root = load(path))
        return root;
    if (!moveStoredFileAside(path, "defaults store", __PRETTY_FUNCTION__))
        return std::nullopt;
    return Json::Value(Json::objectValue);
}

bool save(const std::string& path, const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    const std::string text = Json::writeString(builder, root) + "\n";
    if (!replaceFileContent(path, text, 0600)) {
        LogWriter_error(("cannot write the defaults store " + path).c_str(), __PRETTY_FUNCTION__, "<>");
        return false;
    }
    return true;
}

} // namespace

std::string filePath()
{
    std::string folder;
    if (PathUtils::getUserAppDataDirectory(folder) != 0 || folder.empty())
        return {};
    return folder + kFileName;
}

bool setString(const std::wstring& key, const std::wstring& value)
{
    std::lock_guard<std::mutex> guard(storeLock());
    const std::string path = filePath();
    if (path.empty())
        return false;
    auto root = loadForChange(path);
    if (!root)
        return false;
    (*root)[utf8(key)] = utf8(value);
    return save(path, *root);
}

std::optional<std::wstring> getString(const std::wstring& key)
{
    std::lock_guard<std::mutex> guard(storeLock());
    const std::string path = filePath();
    if (path.empty())
        return std::nullopt;
    auto root = load(path);
    if (!root)
        return std::nullopt;
    const Json::Value stored = root->get(utf8(key), Json::Value());
    if (!stored.isString())
        return std::nullopt;
    return wide(stored.asString());
}

bool remove(const std::wstring& key)
{
    std::lock_guard<std::mutex> guard(storeLock());
    const std::string path = filePath();
    if (path.empty())
        return false;
    auto root = loadForChange(path);
    if (!root)
        return false;
    root->removeMember(utf8(key));
    return save(path, *root);
}

} // namespace Korvane::UserDefaults
