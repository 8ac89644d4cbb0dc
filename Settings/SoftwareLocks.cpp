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

bool parse(const std::string& text, std::set<NDevSettingId>& out)
{
    try {
        // What parsed before a syntax error is what counts.
        Json::Value root;
        parseStoredJsonPrefix(text, root);
        const Json::Value& members = root;
        if (!members.isObject() && !members.isNull() && members.size() > 0)
            return false; // an array: no member has a name
        // Lookups on a const value never add members, so the count is fixed.
        for (Json::ArrayIndex i = 0; i < members.size(); ++i) {
            const std::string key = std::to_string(i);
            const Json::Value* id = members.find(key.data(), key.data() + key.size());
            if (!id)
                continue;
            // A number that names no setting (DS_NONE, the unread marker, is one) is refused alone.
            if (id->isNumeric() && !(id->isInt() && id->asInt() >= 0 && id->asInt() <= DS_NONE)) {
                LogWriter_warn(("Software locks: refused entry \"" + key + "\", not a setting id").c_str(),
                               __PRETTY_FUNCTION__, "<>");
                continue;
            }
            out.insert(static_cast<NDevSettingId>(id->asInt()));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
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

bool write(const std::string& path, const std::set<NDevSettingId>& ids)
{
    return !path.empty() && replaceFileContent(path, format(ids));
}

} // namespace Korvane::SoftwareLocks
