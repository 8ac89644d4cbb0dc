/*
 * Escapes and unescapes URI text with libcurl, splits query strings and turns escaped blanks into
 * spaces. Each escaping call creates its own curl handle and frees it on return, so calls share no
 * handle. The wide overloads narrow their text, use the byte versions and widen the result.
 */
#include "Foundation/UriTools.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace Korvane {

namespace {

struct EasyHandle {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// libcurl's copy up to its first NUL; empty when there is none.
std::string takeCurlText(char* text)
{
    if (!text)
        return {};
    std::string result(text, std::strlen(text));
    // Memory returned by libcurl must go back through curl_free, so the text is copied first.
    curl_free(text);
    return result;
}

} // namespace

std::string UriTools::UriEncode(const std::string& text)
{
    std::unique_ptr<CURL, EasyHandle> handle(curl_easy_init());
    if (!handle)
        return {};
    // A length of 0 makes libcurl measure the text itself, which still gives an empty result for
    // an empty string because data() ends in a NUL.
    return takeCurlText(curl_easy_escape(handle.get(), text.data(), static_cast<int>(text.size())));
}

std::wstring UriTools::UriEncode(const std::wstring& text)
{
    return Converter::ConvertToWString(UriEncode(Converter::ConvertToString(text)));
}

std::string UriTools::UriDecode(const std::string& text)
{
    std::unique_ptr<CURL, EasyHandle> handle(curl_easy_init());
    if (!handle)
        return {};
    int length = 0;
    return takeCurlText(curl_easy_unescape(handle.get(), text.data(), static_cast<int>(text.size()), &length));
}

std::wstring UriTools::UriDecode(const std::wstring& text)
{
    return Converter::ConvertToWString(UriDecode(Converter::ConvertToString(text)));
}

std::map<std::wstring, std::wstring> UriTools::ParseQuery(std::wstring uri, std::wstring& base)
{
    base = uri;
    std::map<std::wstring, std::wstring> pairs;
    size_t mark = uri.find(L'?');
    if (mark == std::wstring::npos)
        return pairs;
    for (const auto& piece : Tokenize(uri.substr(mark + 1), std::wstring(L"&"))) {
        auto parts = Tokenize(piece, std::wstring(L"="));
        // A key without a value gets an empty string, and a repeated key keeps its last value:
        // "x=1&x=2" leaves x as "2".
        if (!parts.empty())
            pairs[parts[0]] = parts.size() > 1 ? parts[1] : std::wstring();
    }
    base = uri.substr(0, mark);
    return pairs;
}

std::string UriTools::ReplaceWithSpaces(std::string& text)
{
    static const std::string kEscapedBlank = "%20";
    std::string result;
    result.reserve(text.size());
    size_t from = 0;
    // Each search resumes behind the last match. For "a%20b" the match is at 1, so "a" and a blank
    // are appended, from becomes 4, and "b" follows after the loop.
    for (size_t at = text.find(kEscapedBlank); at != std::string::npos; at = text.find(kEscapedBlank, from)) {
        result.append(text, from, at - from).push_back(' ');
        from = at + kEscapedBlank.size();
    }
    result.append(text, from, std::string::npos);
    text = result;
    return result;
}

bool IsProductInstalled(const std::wstring&)
{
    LogWriter_warn("Korvane::IsProductInstalled NOT IMPLEMENTED FOR MAC", "IsProductInstalled", "<>");
    return false;
}

} // namespace Korvane
