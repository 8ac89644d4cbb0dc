/*
 * Checks a URL's form, then passes it to the installed backend or, when that is empty, to an
 * xdg-open child process. The backend is one process-wide function behind a mutex; openUrl copies
 * it under the lock and calls the copy after releasing it, so a backend may itself call
 * setUrlBackend without deadlock.
 */
#include "Platform/UrlOpener.h"

#include "Platform/ChildProcess.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace Korvane::Platform {

namespace {

std::mutex& backendLock()
{
    static std::mutex lock;
    return lock;
}

UrlBackend& currentBackend()
{
    static UrlBackend backend;
    return backend;
}

bool xdgOpen(const std::string& url)
{
    int pid = spawnChild("xdg-open", {url}, true);
    if (pid < 0)
        return false;
    ChildStatus status = waitChild(pid);
    // Starting the child is not enough: it must also have exited with code 0.
    return status.exited && status.code == 0;
}

} // namespace

bool isOpenableUrl(const std::string& url)
{
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    // The first colon ends the scheme: in "a+b:x" this checks indices 1 and 2.
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = url[i];
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    if (colon + 1 == url.size())
        return false;
    bool clean = std::none_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
    std::string scheme = url.substr(0, colon);
    // Lowercased before the comparison, so "FILE:" is refused like "file:".
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return clean && scheme != "file";
}

bool openUrl(const std::string& url)
{
    if (!isOpenableUrl(url))
        return false;
    UrlBackend backend;
    {
        std::lock_guard<std::mutex> guard(backendLock());
        backend = currentBackend();
    }
    return backend ? backend(url) : xdgOpen(url);
}

UrlBackend setUrlBackend(UrlBackend backend)
{
    std::lock_guard<std::mutex> guard(backendLock());
    UrlBackend previous = std::move(currentBackend());
    currentBackend() = std::move(backend);
    return previous;
}

} // namespace Korvane::Platform
