// Bounded waits on an observable condition, for tests that involve threads,
// and a bound for calls that wait without one of their own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace testsupport {

// Polls `condition` until it holds or `limit` of real time has passed. The
// default is generous: it costs only when the condition never holds, and a
// loaded machine (sanitizers, parallel tests) may be slow to get there.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The bound of `within`: a few seconds of real time.
inline constexpr std::chrono::milliseconds kCallBound{5000};

namespace detail {

// Fails the test at `where`, naming `what`, and ends the run when it is not
// destroyed within `limit`.
class Watchdog {
public:
    Watchdog(std::string_view what, std::chrono::milliseconds limit, const std::source_location& where);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace detail

// Runs `call` on this thread and hands back its result. For a call that waits
// with no bound of its own: a transfer or an input read of the HID layer, the
// main run loop serving the bus, the join of a thread that makes such a call.
// When `call` has not returned within `limit`, the test fails here saying it
// waited for `what`, and the run ends, since the blocked thread cannot be
// abandoned (a lost wake-up would otherwise meet only CTest's time-out).
// A HID transfer that has waited `limit` for its device thread fails the
// running test, naming the transfer, and ends the run. Every test program
// watches with kTransferBound from its start.
void watchHidTransfers(std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds kTransferBound{20000};

template <class F>
decltype(auto) within(std::string_view what, F&& call, std::chrono::milliseconds limit = kCallBound,
                      const std::source_location& where = std::source_location::current())
{
    detail::Watchdog watchdog(what, limit, where);
    return std::forward<F>(call)();
}

} // namespace testsupport
