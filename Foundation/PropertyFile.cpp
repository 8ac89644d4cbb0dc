/*
 * Loads the property lines in the constructor and answers lookups from memory, so later changes to
 * the file go unseen. List values pass through `parse`, which takes the first word, then a split
 * at commas, then `readHex` for each piece. No step reports malformed input; it is skipped or read
 * as a number.
 */
#include "Foundation/PropertyFile.h"

#include "Foundation/Converter.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace Korvane {

namespace {

// Hex digits after an optional "0x", up to the first other character; no
// sign, no blanks, and a number past 32 bits stays at 0xFFFFFFFF.
uint32_t readHex(const std::string& text)
{
    size_t at = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            break;
        // Capping at every digit keeps the 64-bit product from overflowing, however long the text
        // is.
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), UINT32_MAX);
    }
    return static_cast<uint32_t>(value);
}

} // namespace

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
    // The result is ignored because a missing key leaves `value` empty. For "0x1F,zz,10 20" the
    // word is "0x1F,zz,10", which appends 31, 0 and 16.
    parse(key, value);
    for (const auto& piece : Tokenize(value, std::string(",")))
        numbers.push_back(static_cast<int>(readHex(piece)));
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
