/*
 * Turns archive text into a tree of ArchiveNode values in one forward pass by recursive descent,
 * then checks the wrapper element and hands back the root object. Loaders walk that tree through
 * child, wideText and number, which test position, name and format before they give anything out.
 * Input that does not fit ends in an ArchiveError, so a caller gets either a whole tree or an
 * exception.
 */
#include "DeviceManager/DeviceManager/XmlArchive.h"

#include <cstring>

namespace Korvane {

namespace {

// Deeper nesting than any archive of ours needs; bounds the recursion.
constexpr size_t kMaxDepth = 32;

// Tests the four XML white space characters directly, so the result does not depend on the locale
// as std::isspace does.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Appends one code point as one to four UTF-8 bytes. For 0xE9 the second branch gives 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, unsigned long code)
{
    // XML does not allow character zero, and surrogates and numbers above 0x10FFFF have no valid
    // UTF-8 form.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        throw ArchiveError("bad character reference");
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Text with its entities resolved.
std::string unescape(const std::string& raw)
{
    static const struct {
        const char* name;
        char c;
    } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        size_t end = raw.find(';', i);
        // At most nine characters may stand between '&' and ';'. That leaves seven hex or eight
        // decimal digits, so std::stoul below cannot overflow.
        if (end == std::string::npos || end - i > 10)
            throw ArchiveError("bad entity");
        std::string entity = raw.substr(i + 1, end - i - 1);
        bool done = false;
        for (const auto& n : named)
            if (entity == n.name) {
                out += n.c;
                done = true;
            }
        if (!done) {
            // "#x41" drops two characters and is read in base 16, "#65" drops one and is read in
            // base 10; both give 'A'. An unknown name leaves digits empty and is refused.
            bool hex = entity.size() > 1 && entity[0] == '#' && (entity[1] == 'x' || entity[1] == 'X');
            std::string digits = entity.size() > 1 && entity[0] == '#' ? entity.substr(hex ? 2 : 1) : std::string();
            const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
            if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
                throw ArchiveError("bad entity");
            appendUtf8(out, std::stoul(digits, nullptr, hex ? 16 : 10));
        }
        // Resumes after the ';', so a replacement is not scanned again: "&amp;lt;" becomes "&lt;",
        // not '<'.
        i = end;
    }
    return out;
}

// Keeps only a reference to the text, which must outlive the parser. All methods share the cursor
// pos_, which only moves forward, so one parser reads one document.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    ArchiveNode document()
    {
        skipProlog();
        ArchiveNode root = element(0);
        skipSpaceAndComments();
        if (pos_ != text_.size())
            throw ArchiveError("text after the archive");
        return root;
    }

private:
    [[noreturn]] void fail(const char* what) const { throw ArchiveError(what); }

    // At the end of the text the comparison simply fails, so callers may test for a mark there
    // without a bounds check.
    bool startsWith(const char* s) const { return text_.compare(pos_, std::strlen(s), s) == 0; }

    void skipPast(const char* end)
    {
        size_t at = text_.find(end, pos_);
        if (at == std::string::npos)
            fail("unterminated markup");
        pos_ = at + std::strlen(end);
    }

    void skipSpaceAndComments()
    {
        for (;;) {
            while (pos_ < text_.size() && isSpace(text_[pos_]))
                ++pos_;
            if (startsWith("<!--"))
                skipPast("-->");
            else
                return;
        }
    }

    // Takes declarations, comments and white space in any order. The DOCTYPE ends at its first
    // '>', which fits the plain form Boost writes.
    void skipProlog()
    {
        for (;;) {
            skipSpaceAndComments();
            if (startsWith("<?"))
                skipPast("?>");
            else if (startsWith("<!DOCTYPE"))
                skipPast(">");
            else
                return;
        }
    }

    // Stops at the delimiter without consuming it, so the caller can check which one follows.
    std::string name()
    {
        size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]) && text_[pos_] != '/' && text_[pos_] != '>' &&
               text_[pos_] != '=' && text_[pos_] != '<')
            ++pos_;
        if (pos_ == start)
            fail("missing name");
        return text_.substr(start, pos_ - start);
    }

    // Expects pos_ on the '<' and leaves it just past the element's end, which lets the recursive
    // call for a child resume its parent's loop directly.
    ArchiveNode element(size_t depth)
    {
        // The root has depth 0, so depth 32 is still accepted and 33 is refused.
        if (depth > kMaxDepth)
            fail("archive nested too deeply");
        if (!startsWith("<"))
            fail("element expected");
        ++pos_;
        ArchiveNode node;
        node.name = name();
        for (;;) {
            while (pos_ < text_.size() && isSpace(text_[pos_]))
                ++pos_;
            if (pos_ >= text_.size())
                fail("unterminated tag");
            if (startsWith("/>")) {
                pos_ += 2;
                return node;
            }
            if (text_[pos_] == '>') {
                ++pos_;
                break;
            }
            std::string attr = name();
            // Only the form name="value" is accepted, without spaces around '=' and without single
            // quotes.
            if (!startsWith("=\""))
                fail("bad attribute");
            pos_ += 2;
            size_t end = text_.find('"', pos_);
            if (end == std::string::npos)
                fail("unterminated attribute");
            // emplace does not replace an existing key, so its false result reveals a duplicate.
            if (!node.attributes.emplace(attr, unescape(text_.substr(pos_, end - pos_))).second)
                fail("repeated attribute");
            pos_ = end + 1;
        }
        // Collects the text on both sides of children and comments. Entities are resolved only
        // after the end tag, so an escaped '<' cannot be taken for markup.
        std::string raw;
        for (;;) {
            if (pos_ >= text_.size())
                fail("unclosed element");
            // The end tag and the comment must be tested before the plain '<', or either would be
            // parsed as a child.
            if (startsWith("</")) {
                pos_ += 2;
                if (name() != node.name)
                    fail("end tag does not match");
                while (pos_ < text_.size() && isSpace(text_[pos_]))
                    ++pos_;
                if (!startsWith(">"))
                    fail("bad end tag");
                ++pos_;
                break;
            }
            if (startsWith("<!--")) {
                skipPast("-->");
            } else if (text_[pos_] == '<') {
                node.children.push_back(element(depth + 1));
            } else {
                raw += text_[pos_++];
            }
        }
        node.text = unescape(raw);
        return node;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

} // namespace

// Checks position and name together, so a loader that asks by index also enforces the element
// order. The reference lasts only as long as this node's children.
const ArchiveNode& ArchiveNode::child(size_t index, const char* wanted) const
{
    if (index >= children.size() || children[index].name != wanted)
        throw ArchiveError(std::string("element \"") + wanted + "\" expected in \"" + name + "\"");
    return children[index];
}

std::wstring ArchiveNode::wideText() const
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Gives the number of continuation bytes; 4 marks a byte that cannot start a character.
        // The second test below refuses a sequence cut off by the end of the text.
        size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || i + extra >= text.size())
            throw ArchiveError("text is not UTF-8");
        // Keeps the payload bits of the lead byte. For 0xC3 0xA9 the mask is 0x1F, leaving 3, and
        // (3 << 6) | 0x29 gives 0xE9.
        unsigned long code = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                throw ArchiveError("text is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        out += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return out;
}

// Drops surrounding white space, then accepts one to nine digits and no sign. The largest result,
// 999999999, fits 32 bits, so the count + 2 in ArchivePointers::collection cannot wrap.
size_t ArchiveNode::number() const
{
    size_t start = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    std::string digits = start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw ArchiveError("number expected in \"" + name + "\"");
    return std::stoul(digits);
}

ArchiveNode parseXmlArchive(const std::string& text)
{
    ArchiveNode document = Parser(text).document();
    if (document.name != "boost_serialization")
        throw ArchiveError("not a serialization archive");
    if (document.children.size() != 1)
        throw ArchiveError("the archive holds more than its root object");
    // The result is a copy, since child returns a reference into the local document.
    return document.child(0, "xmlRoot");
}

// Leaves value unchanged when the attribute is missing. ArchivePointers::collection reuses one
// string for several lookups, so it must go by the returned flag.
bool ArchivePointers::attribute(const ArchiveNode& node, const char* name, std::string& value)
{
    auto at = node.attributes.find(name);
    if (at == node.attributes.end())
        return false;
    value = at->second;
    return true;
}

} // namespace Korvane
