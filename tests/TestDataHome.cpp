// Linked into every test program: the runtime's default log sink writes below
// the user data folder, so point that folder into the build tree before any
// test runs, also when a test program is started by hand. Tests that need a
// folder of their own set XDG_DATA_HOME themselves.
#include <cstdlib>

namespace {

struct TestDataHome {
    TestDataHome() { setenv("XDG_DATA_HOME", OSKELL_TEST_DATA_HOME, 1); }
} testDataHome;

} // namespace
