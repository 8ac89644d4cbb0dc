#include "Settings/SoftwareLocks.h"

#include "Foundation/Converter.h"
#include "Foundation/FileReplace.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"
#include "Foundation/StoredFile.h"

#include <json/json.h>

#include <sstream>

namespace Korvane::SoftwareLocks {

std::string filePath(uint16_t productId)
{
    const std::wstring folder = PathUtils::getDeviceConfigPath();
    if (folder.empty())
        return {};
    return Converter::PathToString(folder + L"/device" + Converter::ConvertToHexFormattedWStr(productId) + L".config");
}

namespace {

// "device<upper-case hex digits>.config"
bool isLockFileName(const std::string& name)
{
    const std::string head = "device", tail = ".config";
    if (name.size() < head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    return digits.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// As parse; `whole` tells whether every member was read as a lock, so that
// writing the ids read back would lose nothing.
bool readLocks(const std::string& text, std::set<NDevSettingId>& out, bool& whole, bool logRefused)
{
    whole = false;
    try {
        // What parsed before a syntax error is what counts.
        Json::Value root;
        const bool parsed = parseStoredJsonPrefix(text, root, true) ||
                            text.find_first_not_of(" \t\r\n") == std::string::npos;
        const Json::Value& members = root;
        if (!members.isObject() && !members.isNull() && members.size() > 0)
            return false; // an array: no member has a name
        // Lookups on a const value never add members, so the count is fixed.
        Json::ArrayIndex locks = 0;
        for (Json::ArrayIndex i = 0; i < members.size(); ++i) {
            const std::string key = std::to_string(i);
            const Json::Value* id = members.find(key.data(), key.data() + key.size());
            // Null is what a member cut off at the end holds: no lock.
            if (!id || id->isNull())
                continue;
            if (!id->isNumeric())
                return false;
            // A number that names no setting (DS_NONE, the unread marker, is one) is refused alone.
            if (!(id->isInt() && id->asInt() >= 0 && id->asInt() <= DS_NONE)) {
                if (logRefused)
                    LogWriter_warn(("Software locks: refused entry \"" + key + "\", not a setting id").c_str(),
                                   __PRETTY_FUNCTION__, "<>");
                continue;
            }
            out.insert(static_cast<NDevSettingId>(id->asInt()));
            ++locks;
        }
        whole = parsed && (members.isObject() || members.isNull()) && locks == members.size();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool parse(const std::string& text, std::set<NDevSettingId>& out)
{
    bool whole = false;
    return readLocks(text, out, whole, true);
}

std::string format(const std::set<NDevSettingId>& ids)
{
    Json::Value root; // null for an empty set
    Json::ArrayIndex position = 0;
    for (NDevSettingId id : ids)
        root[std::to_string(position++)] = static_cast<int>(id);
    std::ostringstream text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledStreamWriter writer("\t");
#pragma GCC diagnostic pop
    writer.write(text, root);
    return text.str();
}

ReadResult read(const std::string& path, std::set<NDevSettingId>& out)
{
    const StoredFile file = readStoredFile(path);
    if (file.state == StoredFileState::Missing || !file.regular)
        return ReadResult::NoFile;
    if (file.state == StoredFileState::Unreadable)
        return ReadResult::Unreadable;
    return parse(file.text, out) ? ReadResult::Read : ReadResult::Unreadable;
}

void removeStaleTemporaryFiles()
{
    const std::wstring folder = PathUtils::getDeviceConfigPath();
    if (!folder.empty())
        removeStaleTemporaries(Converter::PathToString(folder), isLockFileName);
}

namespace {

StoredFileKind lockFileKind()
{
    StoredFileKind kind;
    kind.mode = 0644;
    kind.what = "software-lock file";
    kind.whole = [](const std::string& text) {
        std::set<NDevSettingId> unused;
        bool complete = false;
        Json::Value root;
        // A member name twice: the first of them would be lost.
        const bool once = text.find_first_not_of(" \t\r\n") == std::string::npos || parseWholeStoredJson(text, root);
        return once && readLocks(text, unused, complete, false) && complete;
    };
    return kind;
}

} // namespace

bool write(const std::string& path, const std::set<NDevSettingId>& ids)
{
    return !path.empty() && writeStoredFile(path, format(ids), lockFileKind(), __PRETTY_FUNCTION__);
}

bool update(const std::string& path, const std::set<NDevSettingId>& locked, const std::set<NDevSettingId>& unlocked)
{
    auto changed = [&](const StoredFile& current, bool) {
        // What can be read of the file counts, even of a damaged one (kept aside).
        std::set<NDevSettingId> ids;
        bool complete = false;
        if (current.state == StoredFileState::Read)
            readLocks(current.text, ids, complete, false);
        for (NDevSettingId id : unlocked)
            ids.erase(id);
        ids.insert(locked.begin(), locked.end());
        return format(ids);
    };
    return !path.empty() && changeStoredFile(path, lockFileKind(), __PRETTY_FUNCTION__, changed);
}

} // namespace Korvane::SoftwareLocks
