// Small conversions shared by the whole runtime: narrow and wide strings,
// little-endian numbers out of report bytes, packed-nibble digit strings,
// integers to text, tokenizing, base64 and a string hash. All are stateless
// and may be called from any thread.
//
// Wide strings hold 32-bit characters (wchar_t). The narrow/wide pair of
// Converter preserves bytes rather than encoding characters; use the UTF-8
// pair for real text conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Converter {
public:
    // Keeps every character whose value, as a signed 32-bit number, is below
    // 128, as its low byte; drops all others.
    static std::string ConvertToString(const std::wstring& text);
    // Each byte, taken as a signed 8-bit number, becomes one character, so
    // bytes 0x80..0xFF become -128..-1 and ConvertToString gives them back.
    static std::wstring ConvertToWString(const std::string& text);
    // Real UTF-8 decoding and encoding; invalid sequences are skipped.
    static std::wstring ConvertUTF8ToWString(const std::string& text);
    static std::string ConvertToUTF8String(const std::wstring& text);

    // The one convention for file paths held in wide strings: the path's
    // UTF-8 characters, with every byte that is not part of valid UTF-8 kept
    // as U+DC80..U+DCFF. PathToString gives the path's bytes back exactly;
    // it also takes the byte-widened form of ConvertToWString.
    static std::wstring PathToWString(const std::string& path);
    static std::string PathToString(const std::wstring& path);

    // longtostr(value, 10).
    static std::string ConvertToFormattedStr(int value);
    // Upper-case hexadecimal, no prefix, no padding ("0" for 0).
    static std::string ConvertToHexFormattedStr(int value);
    // As above but wide, and empty for 0 (longtowstr).
    static std::wstring ConvertToHexFormattedWStr(int value);

    // These read ONE byte at the offset, zero-extended.
    static int16_t ToInt16(const unsigned char* buffer, unsigned offset);
    static int32_t ToInt32(const unsigned char* buffer, unsigned offset);
    static bool ToBoolean(const unsigned char* buffer, unsigned offset);
};

// Little-endian reads of report bytes.
class BitConverter {
public:
    static int16_t ToInt16(const unsigned char* buffer, unsigned offset);
    static int32_t ToInt32(const unsigned char* buffer, unsigned offset);
    static bool ToBoolean(const unsigned char* buffer, unsigned offset);
};

// Packed-nibble digits (two per byte, high nibble first), printed with
// "0123456789abcdef".
// Exactly `digits` characters; for an odd count the last low nibble is left out.
std::string bcdtostr(const unsigned char* data, size_t digits);
std::wstring bcdtowstr(const unsigned char* data, size_t digits);
// digits*3/2 characters: each byte's two digits followed by a blank; for an
// odd count the last byte gives its high nibble only ("12 34 ", "12 3").
std::string bcdtostr_spaced(const unsigned char* data, size_t digits);
// The same text appended to `out` (whose capacity a caller may reuse).
void bcdtostr_spaced_append(std::string& out, const unsigned char* data, size_t digits);
// Two digits for each of the (digits+1)/2 bytes (an odd count includes the
// last low nibble), at most `size` of them, then a NUL; `out` must hold
// size+1 characters. Returns 0, or -1 for a null buffer.
int bcdtoa(const unsigned char* data, size_t digits, char* out, size_t size);
int bcdtoa(const unsigned char* data, size_t digits, wchar_t* out, size_t size);

// Integer to text with "0123456789ABCDEF", most significant digit first, for
// radixes 2 to 16. A negative value gets a leading '-'; another radix gives
// no digits (longtoa: -1).
// Writes the digits and a NUL into `size` characters and returns 0; returns
// -1 when they do not fit (the buffer then holds the digits that fitted, in
// reverse order, without a NUL). 0 gives the empty text.
int longtoa(long value, char* buffer, size_t size, int radix);
int longtoa(long value, wchar_t* buffer, size_t size, int radix);
// 0 gives "0".
std::string longtostr(long value, int radix);
// 0 gives the empty text.
std::wstring longtowstr(long value, int radix);

// Splits at every character of `delimiters`; runs of delimiters separate like
// one, leading and trailing ones are ignored, and no token is empty.
template <typename S>
std::vector<S> TTokenize(const S& text, const S& delimiters)
{
    std::vector<S> tokens;
    auto start = text.find_first_not_of(delimiters);
    while (start != S::npos) {
        auto end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == S::npos ? S::npos : end - start));
        if (end == S::npos)
            break;
        start = text.find_first_not_of(delimiters, end);
    }
    return tokens;
}
std::vector<std::string> Tokenize(const std::string& text, const std::string& delimiters);
std::vector<std::wstring> Tokenize(const std::wstring& text, const std::wstring& delimiters);

// Equal length and equal characters ignoring letter case (default locale).
bool sameIgnoringCase(const std::wstring& a, const std::wstring& b);

// Between wide strings and the platform's string type, which here is a UTF-8
// C string (null stands for no string).
class MacHelperUtils {
public:
    // False, with `out` unchanged, for a null string or one that yields no
    // characters.
    static bool ConvertNSStringToWString(const char* platformString, std::wstring& out);
    static std::string ConvertWStringToNSString(const std::wstring& text);
};

// RFC 4648 base64 with "=" padding.
std::string base64_encode(const unsigned char* data, unsigned length);
// Stops at the first "=" or character outside the alphabet (so a line break
// ends the decoding) and returns what it decoded so far.
std::string base64_decode(const std::string& text);

namespace Crypto {

// Jenkins one-at-a-time hash over `length` BYTES from the start of `data`,
// each byte taken as a signed 8-bit number. For wide text `length` still
// counts bytes.
template <typename T>
uint32_t jenkins_hash(const T* data, size_t length)
{
    const auto* bytes = reinterpret_cast<const signed char*>(data);
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) {
        h = (h + static_cast<uint32_t>(static_cast<int32_t>(bytes[i]))) * 1025u;
        h ^= h >> 6;
    }
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    return h;
}

} // namespace Crypto
