// A small tmpfs mounted on a fresh folder for the lifetime of the object, to
// fill a disk for real. Mounting needs the right to mount (root in the test
// machine); without it `mounted()` is false and the test skips.
#pragma once

#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class SmallFileSystem {
public:
    // `options` as mount(8) takes them, e.g. "size=64k" or "size=64k,ro".
    explicit SmallFileSystem(const std::string& options = "size=64k")
    {
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_.path(); }

    // Fills the disk with a file of its own, then frees `room` bytes of it.
    void fill(size_t room = 0)
    {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (::ftruncate(fd, size > static_cast<off_t>(room) ? size - static_cast<off_t>(room) : 0) != 0) {
        }
        ::close(fd);
    }
    // Gives the room of `fill` back.
    void empty() { ::unlink(filler().c_str()); }

private:
    std::string filler() const { return dir_.path() + "/filler"; }

    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace testsupport
