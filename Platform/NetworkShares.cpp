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

std::map<std::string, Share>& shares()
{
    static std::map<std::string, Share> table;
    return table;
}

} // namespace

void addSimulatedShare(const std::string& shareUrl, const std::string& folder)
{
    std::lock_guard<std::mutex> guard(sharesLock());
    shares()[shareUrl] = Share{folder, {}};
}

void clearSimulatedShares()
{
    std::lock_guard<std::mutex> guard(sharesLock());
    shares().clear();
}

int mountShare(const std::string& url, std::vector<std::string>& mountPoints)
{
    std::lock_guard<std::mutex> guard(sharesLock());
    for (auto& [shareUrl, share] : shares()) {
        bool inside = url == shareUrl || (url.compare(0, shareUrl.size(), shareUrl) == 0 && url[shareUrl.size()] == '/');
        if (!inside)
            continue;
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
        if (!share.mountPoint.empty() && share.mountPoint == mountPoint) {
            share.mountPoint.clear();
            return 0;
        }
    }
    return -1;
}

} // namespace Korvane::Platform
