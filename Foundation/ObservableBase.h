// A thread-safe list of subscribers to one callback interface I, and two ways
// of calling them.
//
// P is the entry type: a raw pointer to I (the subject does not own its
// subscribers; each must cancel before it dies) or std::shared_ptr<I> (the
// subject keeps only a weak reference and never keeps a subscriber alive;
// entries whose object died stay listed and are skipped).
//
// Passes run on the thread that fires. `stable_fire` calls without the lock,
// so two threads may deliver passes at once and a subscriber cancelled by
// another thread may still get the call already under way. `fire` holds the
// lock for the whole pass, so no other thread can change the list or fire
// until it ends. Both hand a subscriber's exception on to the caller; the
// subscribers after the thrower are not called.
#pragma once

#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace detail {

// Codes of subscribe and cancel_subscription.
inline constexpr int OBSERVABLE_NULL_ARGUMENT = 0;
inline constexpr int OBSERVABLE_NOT_FOUND = 1;
inline constexpr int OBSERVABLE_ALREADY_LISTED = 2;
inline constexpr int OBSERVABLE_DONE = 4;

template <class I, class P>
struct ObserverEntry {
    static_assert(std::is_same_v<P, I*>, "an entry is I* or std::shared_ptr<I>");
    using Stored = I*;
    using Strong = I*;
    static Stored store(I* p) { return p; }
    static Strong lock(I* e) { return e; }
    static bool same(I* e, I* p) { return e == p; }
    static bool sameOwner(I* a, I* b) { return a == b; }
};

template <class I>
struct ObserverEntry<I, std::shared_ptr<I>> {
    using Stored = std::weak_ptr<I>;
    using Strong = std::shared_ptr<I>;
    static Stored store(const std::shared_ptr<I>& p) { return p; }
    static Strong lock(const Stored& e) { return e.lock(); }
    // Only a live entry matches: its object is the subscriber's.
    static bool same(const Stored& e, const std::shared_ptr<I>& p)
    {
        Strong live = e.lock();
        return live && live.get() == p.get();
    }
    // Ownership identity, so an entry whose object died is still found.
    static bool sameOwner(const Stored& a, const Stored& b) { return !a.owner_before(b) && !b.owner_before(a); }
};

template <class I, class P = I*>
class ObservableBase {
    using Traits = ObserverEntry<I, P>;

public:
    using Entry = typename Traits::Stored;

    ObservableBase() = default;
    ObservableBase(const ObservableBase&) = delete;
    ObservableBase& operator=(const ObservableBase&) = delete;

    // 0 for null, 2 when already listed, 4 when appended.
    int subscribe(const P& subscriber)
    {
        if (!subscriber)
            return OBSERVABLE_NULL_ARGUMENT;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (const Entry& e : subscribers_)
            if (Traits::same(e, subscriber))
                return OBSERVABLE_ALREADY_LISTED;
        subscribers_.push_back(Traits::store(subscriber));
        snapshot_.reset();
        return OBSERVABLE_DONE;
    }

    // 0 for null, 1 when not listed, 4 when erased; the others keep their order.
    int cancel_subscription(const P& subscriber)
    {
        if (!subscriber)
            return OBSERVABLE_NULL_ARGUMENT;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
            if (Traits::same(*it, subscriber)) {
                subscribers_.erase(it);
                snapshot_.reset();
                return OBSERVABLE_DONE;
            }
        }
        return OBSERVABLE_NOT_FOUND;
    }

    bool has(const Entry& subscriber) const
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (const Entry& e : subscribers_)
            if (Traits::sameOwner(e, subscriber))
                return true;
        return false;
    }

    // The stable pass: calls every subscriber listed when the pass began and
    // still listed at its turn, without the lock. The arguments are passed on
    // by reference; the member's result is ignored.
    template <class R, class... Params, class... Args>
    void stable_fire(R (I::*member)(Params...), const Args&... args)
    {
        // The list as the pass began: shared until the next change, so a pass
        // over an unchanged list copies nothing.
        std::shared_ptr<const std::vector<Entry>> copy;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (!snapshot_)
                snapshot_ = std::make_shared<const std::vector<Entry>>(subscribers_);
            copy = snapshot_;
        }
        for (const Entry& e : *copy) {
            if (!has(e))
                continue;
            typename Traits::Strong subscriber = Traits::lock(e);
            if (subscriber)
                ((*subscriber).*member)(args...);
        }
    }

    // The locked pass: holds the lock throughout and hands every subscriber a
    // const reference to one copy of the arguments. A subscriber may subscribe
    // or cancel on this subject from inside the pass: the walk goes over the
    // list as it was when the pass began, skips entries cancelled meanwhile,
    // and newcomers are first called in the next pass.
    template <class R, class... Params, class... Args>
    void fire(R (I::*member)(Params...), const Args&... args)
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        FiringScope firing(firing_);
        const std::tuple<std::decay_t<Args>...> arguments(args...);
        const std::vector<Entry> walk = subscribers_;
        for (const Entry& e : walk) {
            if (!has(e))
                continue;
            typename Traits::Strong subscriber = Traits::lock(e);
            if (subscriber)
                std::apply([&](const auto&... a) { ((*subscriber).*member)(a...); }, arguments);
        }
    }

protected:
    // Sets the firing flag for a pass and restores it after, also when a
    // subscriber throws or a nested pass ends.
    class FiringScope {
    public:
        explicit FiringScope(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
        ~FiringScope() { flag_ = previous_; }
        FiringScope(const FiringScope&) = delete;
        FiringScope& operator=(const FiringScope&) = delete;

    private:
        bool& flag_;
        bool previous_;
    };

    std::vector<Entry> subscribers_;
    // `subscribers_` as the last stable pass saw it; dropped on every change.
    std::shared_ptr<const std::vector<Entry>> snapshot_;
    mutable std::recursive_mutex mutex_;
    bool firing_ = false;
};

} // namespace detail
