/*
 * Turns smb URLs into local mount points and remembers each pairing until its unmount succeeds.
 * mount checks the URL with libcurl before the platform layer sees it, then hands the mount point
 * back through the same string, which the caller can later give to unmount. A backslash path has
 * to go through adjustShareUrl first, since mount does no such conversion itself. exit works
 * through unmount, so entries leave the map in one place.
 */
#include "Foundation/ShareMounter.h"

#include "Foundation/LogWriter.h"
#include "Platform/NetworkShares.h"

#include <curl/curl.h>

#include <memory>
#include <regex>
#include <vector>

namespace {

struct UrlHandle {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Whether the text reads as an absolute URL once unsafe characters are escaped.
bool isUsableUrl(const std::string& text)
{
    std::unique_ptr<CURLU, UrlHandle> url(curl_url());
    return url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) ==
                      CURLUE_OK;
}

} // namespace

void MacShareMounter::init() {}

void MacShareMounter::exit()
{
    // The keys are copied first because unmount erases from mounts_, which would invalidate the
    // iterator of a loop running over the map itself.
    std::vector<std::string> held;
    for (const auto& entry : mounts_)
        held.push_back(entry.first);
    for (const auto& mountPoint : held)
        unmount(mountPoint);
}

int MacShareMounter::mount(std::string& url)
{
    if (!isUsableUrl(url)) {
        LogWriter_error("Invalid url parameter", "mount", "<>");
        return -1;
    }
    std::vector<std::string> mountPoints;
    int result = Korvane::Platform::mountShare(url, mountPoints);
    if (result == Korvane::Platform::kShareAlreadyMounted) {
        LogWriter_error("Network share already mounted!", "mount", "<>");
        return result;
    }
    if (result != 0) {
        LogWriter_error(("Network share mount error: " + std::to_string(result)).c_str(), "mount", "<>");
        return result;
    }
    if (!mountPoints.empty()) {
        mounts_[mountPoints.front()] = url;
        url = mountPoints.front();
    }
    return 0;
}

int MacShareMounter::unmount(const std::string& mountPoint)
{
    int result = Korvane::Platform::unmountShare(mountPoint);
    if (result != 0) {
        LogWriter_error(("Unmounting volume error: " + std::to_string(result)).c_str(), "unmount", "<>");
        return result;
    }
    if (mounts_.erase(mountPoint) == 0)
        LogWriter_warn("mounted volume not in the map!", "unmount", "<>");
    return 0;
}

void MacShareMounter::adjustShareUrl(std::string& path) const
{
    static const std::regex kPair(R"(\\\\)");
    static const std::regex kSingle(R"(\\)");
    path = std::regex_replace(path, kPair, "smb://");
    path = std::regex_replace(path, kSingle, "/");
}

extern "C" IShareMounter* createShareMounter()
{
    return new MacShareMounter();
}
