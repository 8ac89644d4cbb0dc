#include "Foundation/Converter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

TEST(Converter, NarrowWidePreservesBytesAndDropsRealWideCharacters)
{
    const std::string accented = "\xC3\xA9"; // UTF-8 of e-acute
    const std::wstring widened = Converter::ConvertToWString(accented);
    ASSERT_EQ(widened.size(), 2u);
    EXPECT_EQ(static_cast<int32_t>(widened[0]), -61); // 0xC3 as a signed byte
    EXPECT_EQ(Converter::ConvertToString(widened), accented);
    EXPECT_EQ(Converter::ConvertToString(L"\u00E9"), "");
    EXPECT_EQ(Converter::ConvertToString(L"a\u00E9b\U0001F600c"), "abc");
    EXPECT_EQ(Converter::ConvertToWString(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Converter, Utf8RoundTripAndInvalidInputSkipped)
{
    EXPECT_EQ(Converter::ConvertUTF8ToWString("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"), L"\u00E9t\u00E9 \U0001F600");
    EXPECT_EQ(Converter::ConvertToUTF8String(L"\u00E9t\u00E9 \U0001F600"), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(Converter::ConvertUTF8ToWString("a\xFF" "b\xC3"), L"ab");
    std::wstring badWide = L"a";
    badWide.push_back(static_cast<wchar_t>(0xD800)); // lone surrogate
    badWide.push_back(static_cast<wchar_t>(-5));
    badWide += L"b";
    EXPECT_EQ(Converter::ConvertToUTF8String(badWide), "ab");
}

TEST(Converter, NumbersToText)
{
    EXPECT_EQ(Converter::ConvertToFormattedStr(1234), "1234");
    EXPECT_EQ(Converter::ConvertToFormattedStr(0), "0");
    EXPECT_EQ(Converter::ConvertToHexFormattedStr(0x2EA), "2EA");
    EXPECT_EQ(Converter::ConvertToHexFormattedStr(0), "0");
    EXPECT_EQ(Converter::ConvertToHexFormattedWStr(0x2EA), L"2EA");
    EXPECT_EQ(Converter::ConvertToHexFormattedWStr(0), L"");
}

TEST(Converter, ByteReads)
{
    const unsigned char bytes[] = {0xFE, 0xFF, 0x00, 0x80, 0x01, 0x02, 0x03};
    EXPECT_EQ(BitConverter::ToInt16(bytes, 0), -2);
    EXPECT_EQ(Converter::ToInt16(bytes, 0), 254);
    EXPECT_EQ(Converter::ToInt32(bytes, 1), 255);
    EXPECT_EQ(BitConverter::ToInt16(bytes, 2), static_cast<int16_t>(0x8000));
    EXPECT_EQ(BitConverter::ToInt32(bytes, 3), 0x03020180);
    EXPECT_EQ(BitConverter::ToInt32(bytes, 0), static_cast<int32_t>(0x8000FFFE));
    EXPECT_FALSE(Converter::ToBoolean(bytes, 2));
    EXPECT_TRUE(Converter::ToBoolean(bytes, 3));
    EXPECT_FALSE(BitConverter::ToBoolean(bytes, 2));
    EXPECT_TRUE(BitConverter::ToBoolean(bytes, 4));
}

TEST(Converter, PackedNibbles)
{
    const unsigned char serial[] = {0x12, 0x34, 0xAB, 0xCD};
    struct Case {
        size_t digits;
        const char* plain;
        const char* spaced;
        const char* bcdtoaRoom8;
    };
    const Case cases[] = {
        {0, "", "", ""},
        {1, "1", "1", "12"},
        {2, "12", "12 ", "12"},
        {3, "123", "12 3", "1234"},
        {4, "1234", "12 34 ", "1234"},
        {5, "1234a", "12 34 a", "1234ab"},
        {8, "1234abcd", "12 34 ab cd ", "1234abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(bcdtostr(serial, c.digits), c.plain);
        EXPECT_EQ(bcdtowstr(serial, c.digits), Converter::ConvertToWString(c.plain));
        EXPECT_EQ(bcdtostr_spaced(serial, c.digits), c.spaced);
        char out[9];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(bcdtoa(serial, c.digits, out, 8), 0);
        EXPECT_STREQ(out, c.bcdtoaRoom8);
        wchar_t wout[9];
        EXPECT_EQ(bcdtoa(serial, c.digits, wout, 8), 0);
        EXPECT_EQ(std::wstring(wout), Converter::ConvertToWString(c.bcdtoaRoom8));
    }
    // The room limits the digits written.
    char out[4];
    EXPECT_EQ(bcdtoa(serial, 8, out, 3), 0);
    EXPECT_STREQ(out, "123");
    EXPECT_EQ(bcdtoa(serial, 3, static_cast<char*>(nullptr), 4), -1);
}

TEST(Converter, IntegerToTextBuffers)
{
    struct Case {
        long value;
        int radix;
        size_t size;
        int result;
        const char* text; // with result 0
    };
    const Case cases[] = {
        {255, 16, 3, 0, "FF"},
        {255, 16, 2, -1, nullptr},
        {0, 16, 1, 0, ""},
        {0, 16, 0, -1, nullptr},
        {0x2EA, 16, 10, 0, "2EA"},
        {5, 2, 4, 0, "101"},
        {1234567, 10, 8, 0, "1234567"},
        {-42, 10, 4, 0, "-42"},
        {LONG_MIN, 16, 32, 0, "-8000000000000000"},
        {7, 1, 8, -1, nullptr},
        {7, 17, 8, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        char buffer[32];
        wchar_t wbuffer[32];
        EXPECT_EQ(longtoa(c.value, buffer, c.size, c.radix), c.result);
        EXPECT_EQ(longtoa(c.value, wbuffer, c.size, c.radix), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buffer, c.text);
            EXPECT_EQ(std::wstring(wbuffer), Converter::ConvertToWString(c.text));
        }
    }
    // Too small: the digits that fitted stay, in reverse order, without a NUL.
    char partial[3] = {'x', 'x', 'x'};
    EXPECT_EQ(longtoa(0x1A2, partial, 2, 16), -1);
    EXPECT_EQ(std::string(partial, 3), "2Ax");
    EXPECT_EQ(longtoa(1, static_cast<char*>(nullptr), 4, 10), -1);
}

TEST(Converter, IntegerToStrings)
{
    EXPECT_EQ(longtostr(0, 16), "0");
    EXPECT_EQ(longtowstr(0, 16), L"");
    EXPECT_EQ(longtostr(0xABCDEF, 16), "ABCDEF");
    EXPECT_EQ(longtowstr(0xABCDEF, 16), L"ABCDEF");
    EXPECT_EQ(longtostr(8, 8), "10");
    EXPECT_EQ(longtostr(-255, 16), "-FF");
    EXPECT_EQ(longtostr(9, 99), "");
}

TEST(Converter, Tokenize)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {",,a,,b,", ",", {"a", "b"}},
        {"a", ",", {"a"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"a b", "", {"a b"}},
        {"", "", {}},
        {"x;y z;;w", "; ", {"x", "y", "z", "w"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tokenize(std::string(c.text), std::string(c.delimiters)), c.tokens);
        std::vector<std::wstring> wide;
        for (const auto& t : c.tokens)
            wide.push_back(Converter::ConvertToWString(t));
        EXPECT_EQ(Tokenize(Converter::ConvertToWString(c.text), Converter::ConvertToWString(c.delimiters)), wide);
    }
}

TEST(Converter, PlatformStrings)
{
    std::wstring out = L"keep";
    EXPECT_FALSE(MacHelperUtils::ConvertNSStringToWString(nullptr, out));
    EXPECT_FALSE(MacHelperUtils::ConvertNSStringToWString("", out));
    EXPECT_EQ(out, L"keep");
    EXPECT_TRUE(MacHelperUtils::ConvertNSStringToWString("Caf\xC3\xA9", out));
    EXPECT_EQ(out, L"Caf\u00E9");
    EXPECT_EQ(MacHelperUtils::ConvertWStringToNSString(L"Caf\u00E9"), "Caf\xC3\xA9");
}

TEST(Base64, EncodeDecode)
{
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64_encode(reinterpret_cast<const unsigned char*>(c.plain), static_cast<unsigned>(std::strlen(c.plain))), c.encoded);
        EXPECT_EQ(base64_decode(c.encoded), c.plain);
    }
    const unsigned char binary[] = {0x00, 0xFF, 0xFB, 0xEF};
    EXPECT_EQ(base64_encode(binary, 4), "AP/77w==");
    EXPECT_EQ(base64_decode("AP/77w=="), std::string(reinterpret_cast<const char*>(binary), 4));
    // Decoding stops at the first character outside the alphabet.
    EXPECT_EQ(base64_decode("Zm9v\nYmFy"), "foo");
    EXPECT_EQ(base64_decode("Zm9v YmFy"), "foo");
    EXPECT_EQ(base64_decode("Zm9vY"), "foo"); // a single left-over character gives nothing
    EXPECT_EQ(base64_decode("Zg"), "f");
}

TEST(Crypto, JenkinsOneAtATime)
{
    EXPECT_EQ(Crypto::jenkins_hash("", 0), 0u);
    // Known answers of the one-at-a-time hash.
    EXPECT_EQ(Crypto::jenkins_hash("a", 1), 0xCA2E9442u);
    EXPECT_EQ(Crypto::jenkins_hash("The quick brown fox jumps over the lazy dog", 43), 0x519E91F5u);
    // Bytes count as signed: 0x80 adds -128, not 128.
    const char high[] = "\x80";
    uint32_t h = static_cast<uint32_t>(-128) * 1025u;
    h ^= h >> 6;
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    EXPECT_EQ(Crypto::jenkins_hash(high, 1), h);
    // The wide form counts bytes: 4 bytes are the first character only.
    const wchar_t wide[] = L"ab";
    EXPECT_EQ(Crypto::jenkins_hash(wide, 4), Crypto::jenkins_hash("a\0\0\0", 4));
    EXPECT_NE(Crypto::jenkins_hash(wide, 8), Crypto::jenkins_hash(wide, 4));
}

TEST(PathConversion, BytesRoundTripAndTextIsUnicode)
{
    const std::string cases[] = {
        "/home/user/Ger\xC3\xA4t/Resources",
        "/plain/ascii",
        "/latin1/\xE4/lone",            // not UTF-8
        "/cut/\xE2\x82",                // a sequence cut short
        "/overlong/\xC0\xAF",
        "/surrogate/\xED\xB2\x80",
        "/four/\xF0\x9F\x8E\xA7",
        std::string("/nul/a\0b", 8),
    };
    for (const std::string& path : cases)
        EXPECT_EQ(Converter::PathToString(Converter::PathToWString(path)), path) << path;
    EXPECT_EQ(Converter::PathToWString("/Ger\xC3\xA4t"), L"/Ger\u00e4t");
    EXPECT_EQ(Converter::PathToString(L"/K\u00f6ln/\U0001F3A7"), "/K\xC3\xB6ln/\xF0\x9F\x8E\xA7");
    // The byte-widened form reads back too.
    EXPECT_EQ(Converter::PathToString(Converter::ConvertToWString("/Ger\xC3\xA4t")), "/Ger\xC3\xA4t");
}
