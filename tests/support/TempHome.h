// Points HOME and XDG_DATA_HOME at a fresh folder for the lifetime of the
// object, so per-user files land there; restores both afterwards.
#pragma once

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <string>

namespace testsupport {

class TempHome {
public:
    TempHome() : home_("HOME", dir_.path()), data_("XDG_DATA_HOME", dir_.path() + "/.local/share") {}

    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv data_;
};

} // namespace testsupport
