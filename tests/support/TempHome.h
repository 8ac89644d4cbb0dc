// Points HOME and XDG_DATA_HOME at a fresh folder for the lifetime of the
// object, so per-user files land there; restores both afterwards.
#pragma once

#include "support/TempDir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class TempHome {
public:
    TempHome() : home_(save("HOME")), data_(save("XDG_DATA_HOME"))
    {
        setenv("HOME", dir_.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.path() + "/.local/share").c_str(), 1);
    }
    ~TempHome()
    {
        restore("HOME", home_);
        restore("XDG_DATA_HOME", data_);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return dir_.path(); }

private:
    static std::optional<std::string> save(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    TempDir dir_;
    std::optional<std::string> home_;
    std::optional<std::string> data_;
};

} // namespace testsupport
