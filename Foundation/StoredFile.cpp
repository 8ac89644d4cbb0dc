#include "Foundation/StoredFile.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace Korvane {

namespace {

// The reader fills `into` as it goes and throws past the nesting limit.
bool parseInto(const std::string& text, Json::Value& into, bool rejectTrailing, std::string* problems)
{
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = kStoredJsonDepth;
        builder["failIfExtra"] = rejectTrailing;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (reader->parse(text.data(), text.data() + text.size(), &into, &errors))
            return true;
        if (problems)
            *problems = errors;
    } catch (const std::exception& e) {
        if (problems)
            *problems = e.what();
    }
    return false;
}

} // namespace

bool parseStoredJson(const std::string& text, Json::Value& root, bool rejectTrailing, std::string* problems)
{
    Json::Value parsed;
    if (!parseInto(text, parsed, rejectTrailing, problems))
        return false;
    root = std::move(parsed);
    return true;
}

bool parseStoredJsonPrefix(const std::string& text, Json::Value& root)
{
    return parseInto(text, root, false, nullptr);
}

} // namespace Korvane
