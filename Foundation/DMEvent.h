// The device-side subject: a list of raw, not owned subscribers to the
// callback interface I, answering DMResult codes and never letting a
// subscriber's exception escape.
//
// `fire` runs the stable pass on the calling thread without the lock (see
// ObservableBase.h); a subscriber that throws ends the pass quietly, so the
// subscribers after it miss that event. A subscriber must cancel before it
// is destroyed.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "Foundation/ObservableBase.h"

#include <array>

namespace detail {

// A subject's code as a DMResult: new or erased 0, already listed 1,
// null 3, not found 4; anything else 1.
inline DMResult dmResultOf(int code)
{
    static constexpr std::array<DMResult, 5> table = {
        DM_RESULT_ILLEGAL_ARGUMENT, DM_RESULT_NOT_FOUND, DM_RESULT_FAIL, DM_RESULT_FAIL, DM_RESULT_SUCCESS,
    };
    if (code < 0 || code >= static_cast<int>(table.size()))
        return DM_RESULT_FAIL;
    return table[static_cast<size_t>(code)];
}

} // namespace detail

template <class I>
class DMEvent : public detail::ObservableBase<I, I*> {
    using Base = detail::ObservableBase<I, I*>;

public:
    DMResult subscribe(I* subscriber) { return change(&Base::subscribe, subscriber); }
    DMResult cancel_subscription(I* subscriber) { return change(&Base::cancel_subscription, subscriber); }

    // Never throws.
    template <class R, class... Params, class... Args>
    void fire(R (I::*member)(Params...), const Args&... args) noexcept
    {
        try {
            Base::stable_fire(member, args...);
        } catch (...) {
        }
    }

private:
    DMResult change(int (Base::*operation)(I* const&), I* subscriber)
    {
        if (!subscriber)
            return DM_RESULT_ILLEGAL_ARGUMENT;
        try {
            return detail::dmResultOf((this->*operation)(subscriber));
        } catch (...) {
            return DM_RESULT_FAIL;
        }
    }
};
