/*
 * Works out the proxies for a URL from environment variables, and separately keeps proxy
 * credentials in memory. proxiesForUrl splits the URL, drops out for schemes other than http and
 * https and for hosts on the no_proxy list, then lists the configuration script before the fixed
 * proxy. The credential functions share one mutex-guarded map keyed by host; proxiesForUrl does
 * not consult it, so a caller looks up the host of an entry itself.
 */
#include "Platform/Proxies.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace Korvane::Platform {

namespace {

std::string lower(std::string text)
{
    // Taking the character as unsigned matters: std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The lower-case variable, else its upper-case form; empty when neither is set.
std::string environment(std::string name)
{
    // A variable set to an empty string counts as unset, so the upper-case form still gets its
    // turn.
    if (const char* value = std::getenv(name.c_str()); value && *value)
        return value;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (const char* value = std::getenv(name.c_str()); value && *value)
        return value;
    return {};
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// "[scheme://][user[:password]@]host[:port][/...]"; IPv6 hosts in brackets.
UrlParts splitUrl(const std::string& url)
{
    UrlParts parts;
    std::string rest = url;
    if (auto mark = rest.find("://"); mark != std::string::npos) {
        parts.scheme = lower(rest.substr(0, mark));
        rest = rest.substr(mark + 3);
    }
    // The path is cut off before the search for "@", so an "@" in a path or query is not taken for
    // the end of the user part.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" counts, so a password may hold one: "user:p@ss@Proxy:3128" leaves "Proxy:3128",
    // giving host "proxy" and port "3128".
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        // For "[::1]:8080" the bracket closes at 4, so three characters, "::1", are the host and
        // ":8080" remains for the port. Without a closing bracket, all the rest is the host and
        // the port stays empty.
        parts.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        rest = close == std::string::npos ? std::string() : rest.substr(close + 1);
        if (!rest.empty() && rest.front() == ':')
            parts.port = rest.substr(1);
    } else {
        auto colon = rest.find(':');
        parts.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            parts.port = rest.substr(colon + 1);
    }
    parts.host = lower(parts.host);
    return parts;
}

// Expects a host already in lower case, as splitUrl gives it, since only the list entries are
// lowered here.
bool bypassed(const std::string& host)
{
    std::string list = environment("no_proxy");
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        // An entry of blanks is already empty here; npos + 1 is then 0, and the erase does
        // nothing.
        entry.erase(entry.find_last_not_of(" \t") + 1);
        entry = lower(entry);
        if (entry == "*")
            return true;
        // Dropping the dot makes ".example.com" and "example.com" mean the same: the domain itself
        // and the hosts below it.
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        // For "api.example.com" and the entry "example.com", the last 11 of 15 characters match
        // and the one before them, at 3, is a dot. "badexample.com" fails on that dot.
        if (!entry.empty() && (host == entry || (host.size() > entry.size() &&
                                                 host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                                                 host[host.size() - entry.size() - 1] == '.')))
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

struct Credentials {
    std::string account;
    std::string password;
};

std::mutex& storeLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, Credentials>& store()
{
    static std::map<std::string, Credentials> credentials;
    return credentials;
}

} // namespace

bool haveProxySettings()
{
    // A no_proxy list alone also counts as a setting, although it names no proxy.
    for (const char* name : {"http_proxy", "https_proxy", "auto_proxy", "no_proxy"})
        if (!environment(name).empty())
            return true;
    return false;
}

std::vector<ProxyEntry> proxiesForUrl(const std::string& url)
{
    std::vector<ProxyEntry> entries;
    UrlParts target = splitUrl(url);
    // A URL without a scheme ends here too, as its scheme is empty.
    if ((target.scheme != "http" && target.scheme != "https") || bypassed(target.host))
        return entries;
    if (std::string script = environment("auto_proxy"); !script.empty()) {
        ProxyEntry entry;
        entry.type = ProxyType::AutoConfig;
        entry.scriptUrl = script;
        entries.push_back(entry);
    }
    // The target's scheme picks the variable: an https URL reads https_proxy, then HTTPS_PROXY,
    // and does not fall back to http_proxy.
    std::string setting = environment(target.scheme + "_proxy");
    if (setting.empty())
        return entries;
    UrlParts proxy = splitUrl(setting);
    ProxyEntry entry;
    entry.type = proxy.scheme.empty() || proxy.scheme == "http" ? ProxyType::Http
                 : proxy.scheme == "https"                      ? ProxyType::Https
                                                                : ProxyType::Other;
    entry.host = proxy.host;
    entry.port = proxy.port;
    entries.push_back(entry);
    return entries;
}

void setProxyCredentials(const std::string& host, const std::string& account, const std::string& password)
{
    std::lock_guard<std::mutex> guard(storeLock());
    // The host is the key exactly as given, and a second call for it replaces the account and
    // password. Hosts from proxiesForUrl are in lower case, so keys meant to match them must be as
    // well.
    store()[host] = Credentials{account, password};
}

void removeProxyCredentials(const std::string& host)
{
    std::lock_guard<std::mutex> guard(storeLock());
    store().erase(host);
}

void clearProxyCredentials()
{
    std::lock_guard<std::mutex> guard(storeLock());
    store().clear();
}

bool findProxyCredentials(const std::string& host, std::string& account, std::string& password)
{
    std::lock_guard<std::mutex> guard(storeLock());
    auto found = store().find(host);
    if (found == store().end())
        return false;
    // Both strings are copied while the lock is held, since another thread may erase the entry
    // right after. When the host is unknown, the caller's strings keep their old values.
    account = found->second.account;
    password = found->second.password;
    return true;
}

} // namespace Korvane::Platform
