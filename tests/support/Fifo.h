// Runs work that must not wait on a FIFO nobody writes to.
#pragma once

#include "support/Wait.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace testsupport {

// Runs `work` on a thread. True when it ended by itself; when it is still
// running after a bounded wait (blocked in the FIFO at `fifo`), a writer
// opens and closes the FIFO until the work ends, and the result is false.
inline bool endsWithoutAWriter(const std::string& fifo, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool ended = waitUntil([&] { return done.load(); }, std::chrono::seconds(10));
    if (!ended)
        waitUntil([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            return done.load();
        });
    worker.join();
    return ended;
}

} // namespace testsupport
