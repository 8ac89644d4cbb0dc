/*
 * Keeps a table from share URL to local folder, in which mounting is a change of state in the
 * matching entry. mountShare finds the entry that covers a URL and writes its mount point, and
 * unmountShare finds the entry again by that same string and empties it. A share therefore has to
 * be added before it can be mounted.
 */
#include "Platform/NetworkShares.h"

#include <map>
#include <mutex>

namespace Korvane::Platform {

namespace {

struct Share {
    std::string folder;
    std::string mountPoint; // empty while not mounted
};

std::mutex& sharesLock()
{
    static std::mutex lock;
    return lock;
}

// Hold sharesLock() for as long as the returned table is in use.
std::map<std::string, Share>& shares()
{
    static std::map<std::string, Share> table;
    return table;
}

} // namespace

void addSimulatedShare(const std::string& shareUrl, const std::string& folder)
{
    std::lock_guard<std::mutex> guard(sharesLock());
    // Adding a known URL again replaces the whole entry, so a mount recorded there is forgotten.
    shares()[shareUrl] = Share{folder, {}};
}

void clearSimulatedShares()
{
    std::lock_guard<std::mutex> guard(sharesLock());
    shares().clear();
}

bool climbsOutOfShare(const std::string& path)
{
    for (size_t start = 0;;) {
        size_t end = path.find('/', start);
        // Compares the whole component: "a/../b" matches at start 2, while "..b" does not. The
        // last component has no slash after it and runs to the end.
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

int mountShare(const std::string& url, std::vector<std::string>& mountPoints)
{
    if (climbsOutOfShare(url))
        return kShareNotFound;
    std::lock_guard<std::mutex> guard(sharesLock());
    for (auto& [shareUrl, share] : shares()) {
        bool inside = url == shareUrl || (url.compare(0, shareUrl.size(), shareUrl) == 0 && url[shareUrl.size()] == '/');
        if (!inside)
            continue;
        // A share holds one mount at a time, so a second folder in it is turned down too, and
        // mountPoints stays as it was.
        if (!share.mountPoint.empty())
            return kShareAlreadyMounted;
        share.mountPoint = share.folder + url.substr(shareUrl.size());
        mountPoints.push_back(share.mountPoint);
        return kShareMounted;
    }
    return kShareNotFound;
}

int unmountShare(const std::string& mountPoint)
{
    std::lock_guard<std::mutex> guard(sharesLock());
    for (auto& [shareUrl, share] : shares()) {
        // Unmounted entries hold an empty string, which an empty argument would otherwise match.
        // The argument must equal the string mountShare gave.
        if (!share.mountPoint.empty() && share.mountPoint == mountPoint) {
            share.mountPoint.clear();
            return 0;
        }
    }
    return -1;
}

} // namespace Korvane::Platform
