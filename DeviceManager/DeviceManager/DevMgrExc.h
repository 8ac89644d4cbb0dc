// The device model's own exception and the wrappers that keep every
// exception inside a public operation.
//
// Public operations of devices, attributes, usage objects, handlers and
// listeners never let an exception out: their bodies run inside one of the
// wrappers below, which catch what the body throws, log it at debug level and
// turn it into the operation's result. What the body changed before it threw
// stays changed.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Thrown by device code with a DMResult code; what() is the text it was built with.
class DevMgrExc : public std::runtime_error {
public:
    DevMgrExc(const std::string& text, int32_t code) : std::runtime_error(text), code_(code) {}
    DevMgrExc(int32_t code, const std::string& text) : std::runtime_error(text), code_(code) {}

    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

namespace xcptnet_detail {

// Must be called from inside a catch handler. Logs the exception being
// handled at debug level under `function` ("DM exception %d: %s",
// "std:: exception: %s" or "... exception", cut to 1,023 characters) and
// returns the code a DevMgrExc carries, or DM_RESULT_FAIL for anything else.
// With `ownClause` false a DevMgrExc is logged as a standard exception.
int32_t logCurrentException(const char* function, bool ownClause);

} // namespace xcptnet_detail

// Runs `body` (returning a DMResult) and returns its result; an exception
// gives the code of a DevMgrExc, or DM_RESULT_FAIL.
template <typename F>
DMResult DM_xcptnet(F body)
{
    try {
        return static_cast<DMResult>(body());
    } catch (...) {
        return static_cast<DMResult>(xcptnet_detail::logCurrentException(__PRETTY_FUNCTION__, true));
    }
}

// Runs `body` (returning a T) and returns its value; `fallback` on any exception.
template <typename T, typename F>
T xcptnet(T fallback, F body)
{
    try {
        return body();
    } catch (...) {
        xcptnet_detail::logCurrentException(__PRETTY_FUNCTION__, true);
        return fallback;
    }
}

// A null fallback takes the body's pointer type.
template <typename F>
auto xcptnet(std::nullptr_t fallback, F body) -> decltype(body())
{
    return xcptnet<decltype(body())>(fallback, body);
}

// Called only from inside a catch handler: logs the exception being handled
// and returns `fallback`.
template <typename T>
T xcptnet(T fallback)
{
    xcptnet_detail::logCurrentException("xcptnet", true);
    return fallback;
}

// Runs `body` and swallows any exception. It has no clause of its own for
// DevMgrExc, which it logs as a standard exception.
template <typename F>
void void_xcptnet(F body)
{
    try {
        body();
    } catch (...) {
        xcptnet_detail::logCurrentException(__PRETTY_FUNCTION__, false);
    }
}
