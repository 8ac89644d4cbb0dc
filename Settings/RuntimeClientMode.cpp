/*
 * Keeps one process-wide reader behind a mutex; every replacement goes through exchange, while
 * queries call a copy.
 */
#include "Settings/RuntimeClientMode.h"

#include <mutex>

namespace Korvane::RuntimeClientMode {

namespace {

std::mutex& readerLock()
{
    static std::mutex lock;
    return lock;
}

Reader& installed()
{
    static Reader reader;
    return reader;
}

Reader exchange(Reader reader)
{
    std::lock_guard<std::mutex> guard(readerLock());
    std::swap(installed(), reader);
    return reader;
}

} // namespace

void install(Reader reader) { exchange(std::move(reader)); }

std::optional<int32_t> current()
{
    // Calling a copy after unlocking lets the reader itself call install without deadlock.
    Reader reader;
    {
        std::lock_guard<std::mutex> guard(readerLock());
        reader = installed();
    }
    if (!reader)
        return std::nullopt;
    return reader();
}

// An empty optional compares unequal to 2, giving false.
bool isMassFirmwareUpdate() { return current() == kMassFirmwareUpdate; }

Scoped::Scoped(Reader reader) : previous_(exchange(std::move(reader))) {}

// Nested scopes must end in reverse order to restore correctly.
Scoped::~Scoped() { exchange(std::move(previous_)); }

} // namespace Korvane::RuntimeClientMode
