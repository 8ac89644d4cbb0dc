// A reader of the XML archives that Boost's xml_oarchive writes.
//
// Boost's own reader trusts the file: malformed files make it leak, allocate
// without bound, index its class and object tables out of range and mistake
// one class for another. The runtime reads files that others edit, so it
// parses the archive itself into a small element tree and checks every count,
// reference and element name; anything unexpected is an `ArchiveError`.
// Pure code: no threads, no file access.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Korvane {

struct ArchiveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One element: its name, attributes, text (entities resolved, UTF-8) and
// child elements in document order.
struct ArchiveNode {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<ArchiveNode> children;

    // The child at `index`, which must carry `name`.
    const ArchiveNode& child(size_t index, const char* name) const;
    // The text as a wide string (UTF-8 decoded).
    std::wstring wideText() const;
    // The text as a whole non-negative decimal number.
    size_t number() const;
};

// Parses a whole archive and gives its root object's element ("xmlRoot").
ArchiveNode parseXmlArchive(const std::string& text);

// Reads Boost's collection of shared pointers: "count", "item_version", then
// `count` "item" elements each holding "px". A new object (attribute
// "object_id") is built with `load`; a reference ("object_id_reference")
// shares the object read earlier under that id, which must be of the same
// type. Null pointers (class_id -1) are left out.
class ArchivePointers {
public:
    template <class T, class Load>
    std::vector<boost::shared_ptr<T>> collection(const ArchiveNode& node, Load load)
    {
        std::vector<boost::shared_ptr<T>> out;
        size_t count = node.child(0, "count").number();
        node.child(1, "item_version");
        if (node.children.size() != count + 2)
            throw ArchiveError("collection count does not match its items");
        for (size_t i = 0; i < count; ++i) {
            const ArchiveNode& px = node.child(i + 2, "item").child(0, "px");
            std::string id;
            if (attribute(px, "class_id", id) && id == "-1")
                continue;
            if (attribute(px, "object_id_reference", id)) {
                auto known = objects_.find(id);
                auto typed = known == objects_.end() ? nullptr : boost::static_pointer_cast<T>(known->second.object);
                if (!typed || known->second.type != typeTag<T>())
                    throw ArchiveError("reference to an unknown object");
                out.push_back(typed);
                continue;
            }
            if (!attribute(px, "object_id", id) || objects_.count(id))
                throw ArchiveError("object without a new id");
            auto object = boost::shared_ptr<T>(new T());
            load(px, *object);
            objects_[id] = Known{object, typeTag<T>()};
            out.push_back(object);
        }
        return out;
    }

private:
    struct Known {
        boost::shared_ptr<void> object;
        const void* type;
    };
    template <class T>
    static const void* typeTag()
    {
        static const char tag = 0;
        return &tag;
    }
    static bool attribute(const ArchiveNode& node, const char* name, std::string& value);

    std::map<std::string, Known> objects_;
};

} // namespace Korvane
