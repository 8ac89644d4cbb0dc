#include "Foundation/UserDefaults.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/StoredFile.h"

#include <json/json.h>

#include <functional>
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

// Sets or removes one key under the store's write lock, over the store as
// it is on disk now, so that keys other processes wrote stay. A store that
// cannot be read whole counts as empty; it is kept aside first.
bool change(const std::string& path, const std::function<void(Json::Value& root)>& apply)
{
    StoredFileKind kind;
    kind.mode = 0600;
    kind.what = "defaults store";
    kind.whole = [](const std::string& stored) {
        Json::Value parsed;
        return parseWholeStoredJson(stored, parsed) && parsed.isObject();
    };
    auto changed = [&apply](const StoredFile& current, bool whole) {
        Json::Value root(Json::objectValue);
        if (whole)
            parseStoredJson(current.text, root, true);
        apply(root);
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        return Json::writeString(builder, root) + "\n";
    };
    if (!changeStoredFile(path, kind, __PRETTY_FUNCTION__, changed)) {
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
    return change(path, [&](Json::Value& root) { root[utf8(key)] = utf8(value); });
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
    return change(path, [&](Json::Value& root) { root.removeMember(utf8(key)); });
}

} // namespace Korvane::UserDefaults
