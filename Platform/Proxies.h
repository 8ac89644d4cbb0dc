// The system's proxy settings and proxy credentials, as Linux programs keep
// them: proxies come from the environment ("http_proxy", "https_proxy",
// "no_proxy", each also in upper case; "auto_proxy" names an auto-
// configuration script), credentials from an in-memory store that the host
// fills. There is no secret store and no file of credentials. Any thread.
#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform {

enum class ProxyType { None, Http, Https, AutoConfig, Other };

struct ProxyEntry {
    ProxyType type = ProxyType::None;
    std::string host;
    std::string port;      // empty when the setting names none
    std::string scriptUrl; // AutoConfig only
};

// Whether the environment holds any proxy setting at all.
bool haveProxySettings();

// The proxies for an "http://" or "https://" URL, in order of preference: an
// auto-configuration script first when "auto_proxy" is set, then the
// scheme's proxy variable. Empty when "no_proxy" names the URL's host (or is
// "*") or nothing is set. A proxy given without a scheme is an HTTP proxy.
std::vector<ProxyEntry> proxiesForUrl(const std::string& url);

// The in-memory credential store, keyed by proxy host (exact match). Passwords
// are held only here and never logged.
void setProxyCredentials(const std::string& host, const std::string& account, const std::string& password);
void removeProxyCredentials(const std::string& host);
void clearProxyCredentials();
// False, outputs unchanged, when the host has no entry.
bool findProxyCredentials(const std::string& host, std::string& account, std::string& password);

} // namespace Korvane::Platform
