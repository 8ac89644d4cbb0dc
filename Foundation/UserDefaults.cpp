#include "Foundation/UserDefaults.h"

#include "Foundation/Converter.h"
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

// The text holds a stored object.
bool holdsStore(const std::string& text, Json::Value& root)
{
    return parseStoredJson(text, root, true) && root.isObject();
}

// The stored object: an empty one for a missing file, nothing for a file
// that exists but cannot be read or does not hold a JSON object.
std::optional<Json::Value> load(const std::string& path)
{
    const StoredFile file = readStoredFile(path);
    if (file.state == StoredFileState::Missing)
        return Json::Value(Json::objectValue);
    Json::Value parsed;
    if (file.state == StoredFileState::Read && holdsStore(file.text, parsed))
        return parsed;
    return std::nullopt;
}

// The store to change: an unreadable one counts as empty; the write moves it
// aside first, never over it, so that its values may still be recovered.
Json::Value loadForChange(const std::string& path) { return load(path).value_or(Json::Value(Json::objectValue)); }

bool save(const std::string& path, const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    const std::string text = Json::writeString(builder, root) + "\n";
    auto whole = [](const std::string& stored) {
        Json::Value parsed;
        return holdsStore(stored, parsed);
    };
    if (!writeStoredFile(path, text, 0600, "defaults store", __PRETTY_FUNCTION__, whole)) {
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
    Json::Value root = loadForChange(path);
    root[utf8(key)] = utf8(value);
    return save(path, root);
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
    Json::Value root = loadForChange(path);
    root.removeMember(utf8(key));
    return save(path, root);
}

} // namespace Korvane::UserDefaults
