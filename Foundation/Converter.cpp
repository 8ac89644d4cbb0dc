/*
 * Converts between numbers, bytes and text through a few shared helpers. Integers pass through
 * reversedDigits, which yields them backwards, and each caller turns them round. The packed-nibble
 * forms take their digits from nibble, and the path pair relies on decodeUtf8 and appendUtf8 so
 * that malformed bytes survive a round trip. Narrow and wide overloads share one template where
 * both exist. The functions that take raw pointers cannot check how much is readable, so the
 * caller must pass lengths and offsets that lie inside the data.
 */
#include "Foundation/Converter.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cwctype>

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr int kMinRadix = 2;
constexpr int kMaxRadix = 16;

// Digits of `value`, least significant first (a '-' last for a negative
// value); empty for 0 or a radix outside 2..16.
std::string reversedDigits(long value, int radix)
{
    std::string out;
    if (radix < kMinRadix || radix > kMaxRadix)
        return out;
    // The magnitude as unsigned, so the most negative long works too.
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // For 26 in radix 16 this pushes 'A' and then '1', giving "A1". Zero never enters the loop,
    // which is why each caller decides what 0 looks like.
    while (magnitude != 0) {
        out.push_back(kUpperDigits[magnitude % static_cast<unsigned long>(radix)]);
        magnitude /= static_cast<unsigned long>(radix);
    }
    // Goes last so that reversing puts it in front: -26 gives "A1-" and then "-1A".
    if (value < 0)
        out.push_back('-');
    return out;
}

// Copies the backward digits and reverses them in place. `size` counts the NUL too: 26 in radix 16
// needs 3, and with 2 both digits are written before the result is -1.
template <typename C>
int longtoaInto(long value, C* buffer, size_t size, int radix)
{
    if (!buffer || radix < kMinRadix || radix > kMaxRadix)
        return -1;
    const std::string digits = reversedDigits(value, radix);
    size_t i = 0;
    for (char d : digits) {
        if (i >= size)
            return -1;
        buffer[i++] = static_cast<C>(d);
    }
    // Keeps room for the NUL. For value 0 the loop has no digits to check, so this also catches a
    // size of 0.
    if (i >= size)
        return -1;
    std::reverse(buffer, buffer + i);
    buffer[i] = C(0);
    return 0;
}

// `index` counts nibbles, not bytes: in 12 34, index 2 is the high half of the second byte, 3.
unsigned nibble(const unsigned char* data, size_t index)
{
    const unsigned char byte = data[index / 2];
    return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Takes exactly `digits` nibbles, so 3 digits of 12 34 give "123", where bcdtoaInto gives "1234".
template <typename S>
S bcdDigits(const unsigned char* data, size_t digits)
{
    S out;
    out.reserve(digits);
    for (size_t i = 0; i < digits; ++i)
        out.push_back(static_cast<typename S::value_type>(kLowerDigits[nibble(data, i)]));
    return out;
}

template <typename C>
int bcdtoaInto(const unsigned char* data, size_t digits, C* out, size_t size)
{
    if (!out)
        return -1;
    // Rounds an odd count up to whole bytes, then caps it: 3 digits become 4, but with a size of 3
    // only three are written and the NUL goes to out[3].
    const size_t count = std::min(2 * ((digits + 1) / 2), size);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<C>(kLowerDigits[nibble(data, i)]);
    out[count] = C(0);
    return 0;
}

// The position of a character is its 6-bit value: the encoder indexes by it and the decoder
// searches for it. The local static is built on first use, so callers do not depend on the order
// of static initialization.
const std::string& base64Alphabet()
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return alphabet;
}

} // namespace

std::string Converter::ConvertToString(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    // The comparison must stay signed: byte 0xE9 widened by ConvertToWString is -23, passes and
    // becomes 0xE9 again, while the real character U+00E9 is 233 and is dropped.
    for (wchar_t c : text)
        if (static_cast<int32_t>(c) < 128)
            out.push_back(static_cast<char>(static_cast<int32_t>(c) & 0xFF));
    return out;
}

std::wstring Converter::ConvertToWString(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Plain char may be unsigned on some platforms; the cast gives the same negative values on all
    // of them.
    for (char c : text)
        out.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
    return out;
}

std::wstring Converter::ConvertUTF8ToWString(const std::string& text)
{
    return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
}

std::string Converter::ConvertToUTF8String(const std::wstring& text)
{
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

namespace {

// Escapes fall in the surrogate range, which decodeUtf8 refuses, so an escaped byte cannot be
// confused with a decoded character.
constexpr uint32_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the valid UTF-8 sequence at `at` and its length; 0 when
// the bytes there are not one.
size_t decodeUtf8(const std::string& text, size_t at, uint32_t& codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t minimum = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past
    // 0x10FFFF, so they are refused here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // `at` must lie inside the text, which keeps this subtraction from wrapping.
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (!isContinuation(c))
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        codePoint = (codePoint << 6) | (c & 0x3Fu);
    }
    // Refuses overlong forms, such as E0 80 80, and encoded surrogates. Accepting ED B2 80 as
    // U+DC80 would make PathToString return the single byte 0x80 instead of the three original
    // bytes.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which PathToString checks first. The
// ranges match the minimums in decodeUtf8, so a decoded sequence is written back with the same
// length.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::wstring Converter::PathToWString(const std::string& path)
{
    std::wstring out;
    out.reserve(path.size());
    for (size_t at = 0; at < path.size();) {
        const unsigned char byte = static_cast<unsigned char>(path[at]);
        uint32_t codePoint = 0;
        size_t length = byte < 0x80 ? 0 : decodeUtf8(path, at, codePoint);
        // Must be tested before the length, because a length of 0 stands for ASCII as well as for
        // a malformed sequence.
        if (byte < 0x80) {
            out.push_back(static_cast<wchar_t>(byte));
            ++at;
        } else if (length == 0) {
            // Escapes one byte and resumes at the next, so valid text after a bad byte is kept: FF
            // 41 becomes U+DCFF and 'A'.
            out.push_back(static_cast<wchar_t>(kEscapeBase + byte));
            ++at;
        } else {
            out.push_back(static_cast<wchar_t>(codePoint));
            at += length;
        }
    }
    return out;
}

std::string Converter::PathToString(const std::wstring& path)
{
    std::string out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        const int32_t value = static_cast<int32_t>(c);
        const uint32_t code = static_cast<uint32_t>(value);
        // Undoes the byte-widened form: -23 becomes 0xE9. Values below -128 are huge once
        // unsigned, match no later branch and are dropped, as are surrogates outside the escape
        // range.
        if (value < 0 && value >= -128)
            out.push_back(static_cast<char>(value & 0xFF));
        else if (code >= kEscapeBase + 0x80 && code <= kEscapeBase + 0xFF)
            out.push_back(static_cast<char>(code - kEscapeBase));
        else if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
            appendUtf8(out, code);
    }
    return out;
}

std::string Converter::ConvertToFormattedStr(int value) { return longtostr(value, 10); }
// The sign is kept rather than shown as two's complement: -1 gives "-1", not "FFFFFFFF".
std::string Converter::ConvertToHexFormattedStr(int value) { return longtostr(value, 16); }
std::wstring Converter::ConvertToHexFormattedWStr(int value) { return longtowstr(value, 16); }

int16_t Converter::ToInt16(const unsigned char* buffer, unsigned offset) { return buffer[offset]; }
int32_t Converter::ToInt32(const unsigned char* buffer, unsigned offset) { return buffer[offset]; }
bool Converter::ToBoolean(const unsigned char* buffer, unsigned offset) { return buffer[offset] != 0; }

int16_t BitConverter::ToInt16(const unsigned char* buffer, unsigned offset)
{
    // Reads two bytes, so offset + 1 must be readable too. Narrowing through uint16_t keeps the
    // bit pattern: FF FF gives -1.
    return static_cast<int16_t>(static_cast<uint16_t>(buffer[offset] | (buffer[offset + 1] << 8)));
}

int32_t BitConverter::ToInt32(const unsigned char* buffer, unsigned offset)
{
    // Built unsigned so that the top byte can reach bit 31 without signed overflow; 78 56 34 12
    // gives 0x12345678.
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(buffer[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

bool BitConverter::ToBoolean(const unsigned char* buffer, unsigned offset) { return buffer[offset] != 0; }

std::string bcdtostr(const unsigned char* data, size_t digits) { return bcdDigits<std::string>(data, digits); }
std::wstring bcdtowstr(const unsigned char* data, size_t digits) { return bcdDigits<std::wstring>(data, digits); }

void bcdtostr_spaced_append(std::string& out, const unsigned char* data, size_t digits)
{
    // Marks the end of the existing text, which stays untouched. The new room is filled with
    // blanks first, so the loop only has to place digits.
    const size_t at = out.size();
    out.append(digits * 3 / 2, ' ');
    // Digit k lands at k + k/2: two digits, then the blank of their byte.
    for (size_t k = 0; k < digits; ++k)
        out[at + k + k / 2] = kLowerDigits[nibble(data, k)];
}

std::string bcdtostr_spaced(const unsigned char* data, size_t digits)
{
    std::string out;
    bcdtostr_spaced_append(out, data, digits);
    return out;
}

int bcdtoa(const unsigned char* data, size_t digits, char* out, size_t size) { return bcdtoaInto(data, digits, out, size); }
int bcdtoa(const unsigned char* data, size_t digits, wchar_t* out, size_t size) { return bcdtoaInto(data, digits, out, size); }

int longtoa(long value, char* buffer, size_t size, int radix) { return longtoaInto(value, buffer, size, radix); }
int longtoa(long value, wchar_t* buffer, size_t size, int radix) { return longtoaInto(value, buffer, size, radix); }

std::string longtostr(long value, int radix)
{
    // Comes before the radix is looked at, so 0 gives "0" even for a radix that yields no digits
    // for other values.
    if (value == 0)
        return "0";
    std::string digits = reversedDigits(value, radix);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::wstring longtowstr(long value, int radix)
{
    std::string digits = reversedDigits(value, radix);
    // Building from the reverse iterators turns the digits round and widens them in one step.
    return std::wstring(digits.rbegin(), digits.rend());
}

std::vector<std::string> Tokenize(const std::string& text, const std::string& delimiters)
{
    return TTokenize(text, delimiters);
}

std::vector<std::wstring> Tokenize(const std::wstring& text, const std::wstring& delimiters)
{
    return TTokenize(text, delimiters);
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    // Characters are folded one by one, so spellings that match only when one letter expands to
    // two count as different.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

bool MacHelperUtils::ConvertNSStringToWString(const char* platformString, std::wstring& out)
{
    // Needed before the conversion below, since a std::string must not be built from a null
    // pointer.
    if (!platformString)
        return false;
    std::wstring converted = Converter::ConvertUTF8ToWString(platformString);
    if (converted.empty())
        return false;
    out = std::move(converted);
    return true;
}

std::string MacHelperUtils::ConvertWStringToNSString(const std::wstring& text)
{
    return Converter::ConvertToUTF8String(text);
}

std::string base64_encode(const unsigned char* data, unsigned length)
{
    const std::string& alphabet = base64Alphabet();
    std::string out;
    // Four characters for every started group of three bytes: 4 bytes reserve 8.
    out.reserve((length + 2) / 3 * 4);
    for (unsigned i = 0; i < length; i += 3) {
        const unsigned left = std::min(3u, length - i);
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (left > 1)
            group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (left > 2)
            group |= data[i + 2];
        // `left` bytes fill left + 1 characters and the rest is padding: the single byte 0x4D
        // gives the values 19 and 16, so "TQ==".
        for (unsigned k = 0; k < 4; ++k)
            out.push_back(k <= left ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

std::string base64_decode(const std::string& text)
{
    const std::string& alphabet = base64Alphabet();
    std::string out;
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const auto at = alphabet.find(c);
        if (c == '\0' || at == std::string::npos)
            break;
        // Collects six bits per character; the fourth completes 24 bits, which leave as three
        // bytes, highest first.
        group = (group << 6) | static_cast<uint32_t>(at);
        if (++count == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            count = 0;
        }
    }
    // A last group of two or three characters gives one or two bytes.
    if (count == 2) {
        // Twelve bits hold one byte and four spare bits: "TQ" is 1232, and shifted right by 4
        // gives 77, the byte 0x4D. A lone last character has only six bits and yields nothing.
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (count == 3) {
        // Eighteen bits hold two bytes; the two lowest bits are dropped.
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return out;
}
