/*
 * Runs tables of input and expected output through the percent-encoding, query and blank-replacing
 * functions, then checks how lines of key=value text become properties and lists of hexadecimal
 * numbers. A loop walks each table and prints the row's input when a check fails. The property
 * tests share a fixture that writes their text to a temporary directory and hands the path to a
 * PropertyFile, which must come after the write.
 */
#include "Foundation/PropertyFile.h"
#include "Foundation/UriTools.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

using Korvane::PropertyFile;
using Korvane::UriTools;

namespace {

TEST(UriTools, EncodeAndDecode)
{
    struct Case {
        std::string plain;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d/e?f", "a%20b%26c%3Dd%2Fe%3Ff"},
        {"\xC3\xA4", "%C3%A4"},
    };
    // Each row is checked in both directions, so the escaped column has to be exactly what
    // encoding writes, with upper-case hex digits.
    for (const auto& c : cases) {
        EXPECT_EQ(UriTools::UriEncode(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(UriTools::UriDecode(c.escaped), c.plain) << c.escaped;
    }
    EXPECT_EQ(UriTools::UriEncode(std::wstring(L"a b/c")), L"a%20b%2Fc");
    // Decoding also takes lower-case digits: "%2f" gives the same "/" that encoding writes as
    // "%2F".
    EXPECT_EQ(UriTools::UriDecode(std::wstring(L"a%20b%2fc")), L"a b/c");

    // These rows are for decoding alone because the way back is not unique: "a%00b" gives "a", and
    // encoding "a" cannot restore the rest.
    struct Decode {
        const char* escaped;
        std::string plain;
    } decodes[] = {
        {"%41%2", "A%2"},     // an incomplete escape stays
        {"%zz", "%zz"},       // so does one without hex digits
        {"a%00b", "a"},       // the result ends at a NUL
        {"a+b", "a+b"},       // "+" is no blank
    };
    for (const auto& d : decodes)
        EXPECT_EQ(UriTools::UriDecode(std::string(d.escaped)), d.plain) << d.escaped;
}

TEST(UriTools, ParseQuery)
{
    using Pairs = std::map<std::wstring, std::wstring>;
    // Only the first "?" ends the base, so "p?q=1?r=2" has the value "1?r". Empty pieces between
    // "&" signs are skipped, a second "=" cuts off what follows, a repeated key keeps its last
    // value, and escapes stay undecoded.
    struct Case {
        const wchar_t* uri;
        Pairs pairs;
        const wchar_t* base;
    } cases[] = {
        {L"http://h/p?a=1&b&&c=2=3", {{L"a", L"1"}, {L"b", L""}, {L"c", L"2"}}, L"http://h/p"},
        {L"http://h/p", {}, L"http://h/p"},
        {L"", {}, L""},
        {L"p?", {}, L"p"},
        {L"p?a=1&a=2&=x&k%20=v%20", {{L"a", L"2"}, {L"x", L""}, {L"k%20", L"v%20"}}, L"p"},
        {L"p?q=1?r=2", {{L"q", L"1?r"}}, L"p"},
    };
    for (const auto& c : cases) {
        // Starting with other text shows that the base is overwritten even when the URI is empty.
        std::wstring base = L"stale";
        EXPECT_EQ(UriTools::ParseQuery(c.uri, base), c.pairs) << c.uri;
        EXPECT_EQ(base, c.base);
    }
}

TEST(UriTools, ReplaceWithSpaces)
{
    struct Case {
        const char* text;
        const char* replaced;
    } cases[] = {
        {"a%20%20b", "a  b"},
        {"a%2", "a%2"},
        {"%20x%20", " x "},
        {"%2520", "%2520"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The function changes its argument and also returns the result, so it needs a copy that
        // can be written, and both are checked.
        std::string text = c.text;
        EXPECT_EQ(UriTools::ReplaceWithSpaces(text), c.replaced) << c.text;
        EXPECT_EQ(text, c.replaced);
    }
}

TEST(UriTools, ProductInstalledIsNotSupported)
{
    // The capture has to exist before the call, or the message would be missed.
    testsupport::LogCapture log;
    EXPECT_FALSE(Korvane::IsProductInstalled(L"anything"));
    EXPECT_TRUE(log.contains("IsProductInstalled -  Korvane::IsProductInstalled NOT IMPLEMENTED FOR MAC"));
}

class PropertyFiles : public ::testing::Test {
protected:
    std::string write(const std::string& text)
    {
        std::string path = dir_.path() + "/props.txt";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Binary mode keeps "\r\n" as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(PropertyFiles, LinesKeysAndValues)
{
    // A comment runs from ";" to the line's end, while a leading "#" is merely dropped, leaving
    // the key "x". Blanks around a key and a trailing "\r" stay part of it.
    PropertyFile file(write("ids=1A2,3B4 ; comment\n"
                            "key=\n"
                            "bare\n"
                            "a=b=c\n"
                            "#x=1\n"
                            ";\n"
                            "flag=true\n"
                            "words=two words\n"
                            "hex=0x10,zz,7f\n"
                            "dup=1\n"
                            "dup=2\n"
                            "cr\r\n"
                            " spaced = yes\n"));
    auto keys = file.properties();
    // Sorting keeps the check independent of the order in which the keys are returned.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{" spaced ", "bare", "cr\r", "dup", "flag", "hex", "ids", "key", "words",
                                              "x"}));

    // parse gives a text value's first word.
    struct Case {
        const char* key;
        const char* word;
    } cases[] = {
        {"ids", "1A2,3B4"}, {"x", "1"}, {"words", "two"}, {"dup", "2"}, {" spaced ", "yes"},
    };
    for (const auto& c : cases) {
        std::string word;
        EXPECT_EQ(file.parse(c.key, word), 0) << c.key;
        EXPECT_EQ(word, c.word) << c.key;
    }
    bool flag = false;
    EXPECT_EQ(file.parse("flag", flag), 0);
    EXPECT_TRUE(flag);
    std::string untouched = "same";
    // A line with two "=" signs gives no property at all, so "a" is missing: parse returns -1 and
    // leaves the output as it was.
    EXPECT_EQ(file.parse("a", untouched), -1);
    EXPECT_EQ(untouched, "same");

    // Numbers are added behind those passed in, and a missing key returns the passed list
    // unchanged.
    EXPECT_EQ(file.read("ids", {1}), (std::vector<int>{1, 0x1A2, 0x3B4}));
    // A field without hex digits still yields a 0, so later numbers keep their positions.
    EXPECT_EQ(file.read("hex", {}), (std::vector<int>{0x10, 0, 0x7F}));
    EXPECT_EQ(file.read("missing", {5, 6}), (std::vector<int>{5, 6}));
    EXPECT_EQ(file.read("key", {}), std::vector<int>{});
}

TEST_F(PropertyFiles, HexNumbersStopAtTheFirstOtherCharacterWithoutSignOrWrap)
{
    PropertyFile file(write("n=-1,+1A,0x,1g2,ABCDEF01,0XfF,100000001,FFFFFFFFFF, 5\n"));
    // Nine fields give eight numbers because the value ends at the blank before 5. "1g2" stops at
    // "g" and gives 1; 100000001 needs more than 32 bits and gives -1 instead of wrapping to 1.
    EXPECT_EQ(file.read("n", {}), (std::vector<int>{0, 0, 0, 1, static_cast<int>(0xABCDEF01u), 0xFF, -1, -1}));
}

TEST_F(PropertyFiles, MissingFileHasNoProperties)
{
    PropertyFile file(dir_.path() + "/absent");
    EXPECT_TRUE(file.properties().empty());
    EXPECT_EQ(file.read("ids", {1}), std::vector<int>{1});
}

} // namespace
