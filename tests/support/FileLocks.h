// What /proc/locks tells of the advisory locks on a file, for tests that
// wait until a process blocks on one.
#pragma once

#include <fstream>
#include <string>
#include <sys/types.h>

namespace testsupport {

// Whether some process waits for a lock on the file `inode`.
inline bool someoneWaitsForLockOn(ino_t inode)
{
    std::ifstream locks("/proc/locks");
    const std::string tail = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> ") != std::string::npos && line.find(tail) != std::string::npos)
            return true;
    return false;
}

} // namespace testsupport
