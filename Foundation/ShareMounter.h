// Mounts the SMB share of a Windows-style network path and unmounts it again,
// keeping the mount points it made. One thread uses a mounter at a time; it
// has no lock. Mounting goes through the network-shares stand-in
// (Platform/NetworkShares.h).
#pragma once

#include <map>
#include <string>

class IShareMounter {
public:
    // Nothing to prepare here.
    virtual void init() = 0;
    // Unmounts every mount point still held; those that fail stay held.
    virtual void exit() = 0;
    // Mounts the share of an smb URL: 0 with `url` replaced by the local mount
    // point, -1 for an unusable URL, 17 when it is mounted already, else the
    // mounting service's error code.
    virtual int mount(std::string& url) = 0;
    // 0, or -1 when the folder could not be unmounted (it stays held).
    virtual int unmount(const std::string& mountPoint) = 0;
    // "\\server\share\file" becomes "smb://server/share/file", in place.
    virtual void adjustShareUrl(std::string& path) const = 0;
    // Last, so the slots above keep their order; callers own what
    // createShareMounter gives and delete it through this interface.
    virtual ~IShareMounter() = default;
};

class MacShareMounter : public IShareMounter {
public:
    void init() override;
    void exit() override;
    int mount(std::string& url) override;
    int unmount(const std::string& mountPoint) override;
    void adjustShareUrl(std::string& path) const override;

    // Mount point to the URL mounted there.
    const std::map<std::string, std::string>& mountPoints() const { return mounts_; }

private:
    std::map<std::string, std::string> mounts_;
};

// A new, empty mounter, owned by the caller. Mount points it still holds when
// deleted are forgotten, not unmounted: call exit() first.
extern "C" IShareMounter* createShareMounter();
