// SMB share mounting. Mounting a share needs root on Linux, so this stand-in
// has only a simulated backend: tests (or a host) map share URLs to local
// folders, and a mounted share's mount point is its folder. Without a mapped
// share, mounting fails. Any thread; the table is process-wide.
#pragma once

#include <string>
#include <vector>

namespace Korvane::Platform {

// Result codes as the mounting service gives them.
constexpr int kShareMounted = 0;
constexpr int kShareAlreadyMounted = 17; // EEXIST
constexpr int kShareNotFound = 2;        // ENOENT

// Makes "smb://server/share" (no trailing "/") mountable at `folder`.
void addSimulatedShare(const std::string& shareUrl, const std::string& folder);
// Forgets every simulated share and mount.
void clearSimulatedShares();

// Whether a "/"-separated path has a ".." component, which would lead out of
// the share's folder.
bool climbsOutOfShare(const std::string& path);

// Mounts the share the URL names (the share itself or a folder in it); on
// success `mountPoints` holds the local folder of the URL. A share mounted
// already gives kShareAlreadyMounted, an unknown one or a URL with a ".."
// component kShareNotFound.
int mountShare(const std::string& url, std::vector<std::string>& mountPoints);
// 0, or -1 when nothing is mounted at the folder.
int unmountShare(const std::string& mountPoint);

} // namespace Korvane::Platform
