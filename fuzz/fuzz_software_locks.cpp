// Software-lock files as a user or an administrator may leave them: reading
// must end, never throw, and what it reads must write and read back the same.
#include "Settings/SoftwareLocks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::set<NDevSettingId> locks;
    Korvane::SoftwareLocks::parse(std::string(reinterpret_cast<const char*>(data), size), locks);
    std::set<NDevSettingId> again;
    if (!Korvane::SoftwareLocks::parse(Korvane::SoftwareLocks::format(locks), again) || again != locks)
        std::abort();
    return 0;
}
