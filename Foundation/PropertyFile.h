// A file of "key=value" lines with "#" and ";" comments, read once into a map.
// Nothing is trimmed; a carriage return stays part of its line.
#pragma once

#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace Korvane {

class PropertyFile {
public:
    // A file that cannot be opened gives no properties. Of each line only the
    // first piece between comment marks counts; it is a key with an empty
    // value ("key" or "key="), or a key and its value; more "=" parts make
    // the line ignored. A later key replaces an earlier one.
    explicit PropertyFile(std::string path);

    // `start` followed by the comma-separated hexadecimal numbers of the
    // value's first word ("0x" allowed, reading stops at the first character
    // that is not a hex digit, no digits read as 0, no sign; a number past 32
    // bits reads as 0xFFFFFFFF, kept as the int of those bits).
    std::vector<int> read(std::string key, const std::vector<int>& start) const;
    // The keys, in the map's order.
    std::vector<std::string> properties() const;

    // -1 (out unchanged) for a missing key; else reads `out` from the value
    // (boolean words allowed; a text gets the first word) and returns 0.
    template <class T>
    int parse(const std::string& key, T& out) const
    {
        auto found = properties_.find(key);
        if (found == properties_.end())
            return -1;
        std::istringstream stream(found->second);
        stream >> std::boolalpha >> out;
        return 0;
    }

private:
    std::unordered_map<std::string, std::string> properties_;
};

} // namespace Korvane
