// Linked into every test program: the runtime's default log sink writes below
// the user data folder, so point that folder into the build tree before any
// test runs, also when a test program is started by hand. Temporary files go
// there too: the runtime keeps a per-user folder below TMPDIR, and a test that
// stops early leaves its temporary folder behind. Tests that need a folder of
// their own set XDG_DATA_HOME or TMPDIR themselves. HID managers are made on
// the simulated bus, also in tests that create one before plugging a device.
// A HID transfer whose device thread never runs it (a lost wake-up) fails the
// test, naming the transfer, and ends the run long before CTest's time-out.
#include "Platform/SimHidBus.h"
#include "support/Wait.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

struct TestDataHome {
    TestDataHome()
    {
        setenv("XDG_DATA_HOME", OSKELL_TEST_DATA_HOME, 1);
        std::error_code error;
        std::filesystem::create_directories(OSKELL_TEST_TMPDIR, error);
        if (!error)
            setenv("TMPDIR", OSKELL_TEST_TMPDIR, 1);
        Korvane::Platform::SimHidBus::instance();
        testsupport::watchHidTransfers(testsupport::kTransferBound);
    }
} testDataHome;

} // namespace
