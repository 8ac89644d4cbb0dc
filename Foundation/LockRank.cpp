/*
 * Keeps, for each thread, a table of the ranked mutexes it holds, and ends the process with a
 * report when a locking rule is broken. acquiring checks a lock against the table but records
 * nothing; acquired records it without checking the order, and released takes it out, so the three
 * belong together around each lock. callingOut and waiting check the same table before outside
 * code is called or the thread blocks. The table is thread-local and needs no lock of its own.
 */
#include "Foundation/LockRank.h"

#if OSKELL_LOCK_CHECKS

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define OSKELL_SANITIZER_STACK 1
#endif

namespace Korvane::LockCheck {

namespace {

struct Held {
    const void* mutex;
    LockRank rank;
    const char* name;
    int depth; // times taken by this thread (a recursive mutex)
};

// Far more than any path of the runtime nests.
constexpr int kMaxHeld = 32;

// In the order of taking, one entry per mutex; the first tCount entries are in use.
thread_local Held tHeld[kMaxHeld];
thread_local int tCount = 0;

Held* find(const void* mutex)
{
    for (int i = tCount - 1; i >= 0; --i)
        if (tHeld[i].mutex == mutex)
            return &tHeld[i];
    return nullptr;
}

void printHeld()
{
    std::fprintf(stderr, "  ranked locks held by this thread:");
    if (tCount == 0)
        std::fprintf(stderr, " none");
    for (int i = 0; i < tCount; ++i)
        std::fprintf(stderr, " %s (rank %d%s)", tHeld[i].name, static_cast<int>(tHeld[i].rank),
                     tHeld[i].depth > 1 ? ", taken more than once" : "");
    std::fprintf(stderr, "\n");
}

// The lock functions pass null, and the place line is then left out; the stack still shows the
// caller.
[[noreturn]] void stop(const SourcePlace* where)
{
    if (where && where->line() != 0)
        std::fprintf(stderr, "  at %s:%u (%s)\n", where->file_name(), static_cast<unsigned>(where->line()),
                     where->function_name());
    std::fprintf(stderr, "  stack:\n");
#ifdef OSKELL_SANITIZER_STACK
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
#endif
    std::fflush(stderr);
    std::abort();
}

// Used both by acquiring, which demands the main lock for these ranks, and by letThrough, which
// accepts them because of that demand. A rank added here changes both.
bool takenUnderMainLock(LockRank rank)
{
    return rank == LockRank::ombrelAtdEvent || rank == LockRank::ombrelBaseButton ||
           rank == LockRank::ombrelCallEvent;
}

bool letThrough(const Held& held, bool underMainLock)
{
    // A delivery made under the main lock comes with the locks that
    // serialise what it reports: the main lock, the device lock taken before
    // it, and a call handler's event locks, taken only under it.
    if (!underMainLock)
        return false;
    return held.rank == LockRank::deviceOps || held.rank == LockRank::callMain || takenUnderMainLock(held.rank);
}

} // namespace

void acquiring(const void* mutex, LockRank rank, const char* name, bool recursive)
{
    if (find(mutex)) {
        // Before the rank checks, since taking a recursive mutex again cannot block: with ranks 10
        // and 20 held, the one of rank 10 may be taken again.
        if (recursive)
            return;
        std::fprintf(stderr, "held-lock checker: %s (rank %d) taken again by the thread that holds it\n", name,
                     static_cast<int>(rank));
        printHeld();
        stop(nullptr);
    }
    // Let through in deliveries under the main lock, so never taken without it.
    if (takenUnderMainLock(rank)) {
        bool main = false;
        for (int i = 0; i < tCount; ++i)
            main = main || tHeld[i].rank == LockRank::callMain;
        if (!main) {
            std::fprintf(stderr, "held-lock checker: %s (rank %d) taken without the call manager's mainLock\n", name,
                         static_cast<int>(rank));
            printHeld();
            stop(nullptr);
        }
    }
    for (int i = 0; i < tCount; ++i) {
        // Ranks must rise strictly. With 10 and 30 held, 40 passes, 20 is reported because of 30,
        // and so is a second mutex of rank 30: two of equal rank never nest.
        if (tHeld[i].rank < rank)
            continue;
        std::fprintf(stderr, "held-lock checker: lock order: %s (rank %d) taken while %s (rank %d) is held\n", name,
                     static_cast<int>(rank), tHeld[i].name, static_cast<int>(tHeld[i].rank));
        printHeld();
        stop(nullptr);
    }
}

void acquired(const void* mutex, LockRank rank, const char* name)
{
    // A repeated taking only deepens the entry, so it uses no slot and needs as many calls of
    // released.
    if (Held* again = find(mutex)) {
        ++again->depth;
        return;
    }
    if (tCount == kMaxHeld) {
        std::fprintf(stderr, "held-lock checker: more than %d ranked locks held at once\n", kMaxHeld);
        printHeld();
        stop(nullptr);
    }
    tHeld[tCount++] = Held{mutex, rank, name, 1};
}

void released(const void* mutex)
{
    Held* held = find(mutex);
    if (!held) {
        std::fprintf(stderr, "held-lock checker: a ranked lock let go that this thread does not hold\n");
        printHeld();
        stop(nullptr);
    }
    if (--held->depth > 0)
        return;
    // Locks may be let go in any order, so the gap is closed by moving later entries down: with A,
    // B and C held, releasing B puts C in its place and tCount becomes 2.
    for (Held* next = held + 1; next < tHeld + tCount; ++next)
        next[-1] = *next;
    --tCount;
}

void callingOut(const char* what, bool underMainLock, SourcePlace where)
{
    for (int i = 0; i < tCount; ++i) {
        if (letThrough(tHeld[i], underMainLock))
            continue;
        std::fprintf(stderr, "held-lock checker: call into outside code (%s) with %s (rank %d) held%s\n", what,
                     tHeld[i].name, static_cast<int>(tHeld[i].rank),
                     tHeld[i].rank == LockRank::callMain ? ", not marked as delivered under the main lock" : "");
        printHeld();
        stop(&where);
    }
}

void waiting(const char* what, const void* letGo, SourcePlace where)
{
    for (int i = 0; i < tCount; ++i) {
        // The wait gives up letGo just once, so at depth 2 it would stay locked while the thread
        // sleeps, and a thread that needs it to end the wait could not go on. Other ranked locks
        // are reported whatever their rank.
        if (tHeld[i].mutex == letGo && tHeld[i].depth == 1)
            continue;
        std::fprintf(stderr, "held-lock checker: waiting for %s with %s (rank %d) held%s\n", what, tHeld[i].name,
                     static_cast<int>(tHeld[i].rank),
                     tHeld[i].mutex == letGo ? " more than once (the wait lets go of it once only)" : "");
        printHeld();
        stop(&where);
    }
}

// Counts mutexes, not takings: one recursive mutex taken three times gives 1.
int heldCount()
{
    return tCount;
}

} // namespace Korvane::LockCheck

#endif
