#include "Foundation/PropertyFile.h"

#include "Foundation/Converter.h"

#include <cstdlib>
#include <fstream>

namespace Korvane {

PropertyFile::PropertyFile(std::string path)
{
    properties_.max_load_factor(1.0f);
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        auto pieces = Tokenize(line, std::string("#;"));
        if (pieces.empty())
            continue;
        auto parts = Tokenize(pieces.front(), std::string("="));
        if (parts.size() == 1)
            properties_[parts[0]] = std::string();
        else if (parts.size() == 2)
            properties_[parts[0]] = parts[1];
    }
}

std::vector<int> PropertyFile::read(std::string key, const std::vector<int>& start) const
{
    std::vector<int> numbers = start;
    std::string value;
    parse(key, value);
    for (const auto& piece : Tokenize(value, std::string(",")))
        numbers.push_back(static_cast<int>(std::strtoul(piece.c_str(), nullptr, 16)));
    return numbers;
}

std::vector<std::string> PropertyFile::properties() const
{
    std::vector<std::string> keys;
    keys.reserve(properties_.size());
    for (const auto& entry : properties_)
        keys.push_back(entry.first);
    return keys;
}

} // namespace Korvane
