#include "Foundation/StoredFile.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace Korvane {

bool parseStoredJson(const std::string& text, Json::Value& root, bool rejectTrailing, std::string* problems)
{
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = kStoredJsonDepth;
        builder["failIfExtra"] = rejectTrailing;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
            if (problems)
                *problems = errors;
            return false;
        }
        root = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        if (problems)
            *problems = e.what();
        return false;
    }
}

} // namespace Korvane
