// One process-wide instance of a stand-in, replaceable by hosts and tests.
#pragma once

#include <memory>
#include <mutex>

namespace Korvane::Platform {

template <class I>
class ProcessWide {
public:
    // The current instance; made with `make` when none is set.
    template <class Make>
    std::shared_ptr<I> get(Make make)
    {
        std::lock_guard guard(lock_);
        if (!current_)
            current_ = make();
        return current_;
    }
    // Null restores the default made on next use.
    void set(std::shared_ptr<I> instance)
    {
        std::lock_guard guard(lock_);
        current_ = std::move(instance);
    }

private:
    std::mutex lock_;
    std::shared_ptr<I> current_;
};

} // namespace Korvane::Platform
