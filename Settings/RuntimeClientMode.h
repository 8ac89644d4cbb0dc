// The client mode of the runtime's configuration, for the parts that behave
// differently during a mass firmware update.
//
// The runtime installs a reader when it starts; the reader answers nothing
// while there is no configuration manager, and no reader means the same. The reader runs on the caller's thread, outside any
// lock of this unit. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace Korvane::RuntimeClientMode {

// The client mode of a mass firmware update ("dfu").
inline constexpr int32_t kMassFirmwareUpdate = 2;

using Reader = std::function<std::optional<int32_t>()>;

// Replaces the reader; an empty one removes it.
void install(Reader reader);
// The configured mode; nothing when no configuration manager exists.
std::optional<int32_t> current();
// True only when a configuration manager exists and its mode is "dfu".
bool isMassFirmwareUpdate();

// Installs a reader for its scope and puts the previous one back.
class Scoped {
public:
    explicit Scoped(Reader reader);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

private:
    Reader previous_;
};

} // namespace Korvane::RuntimeClientMode
