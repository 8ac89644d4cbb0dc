// For tests only (not installed): makes the next start-up fail at its
// configuration step, after the configuration manager was built, with a
// std::runtime_error.
#pragma once

namespace Korvane::RuntimeEntryTesting {

void failNextConfigurationStep();

} // namespace Korvane::RuntimeEntryTesting
