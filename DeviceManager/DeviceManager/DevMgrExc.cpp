/*
 * Turns the exception in flight into one debug log line and a result code, so that all the wrapper
 * templates share a single set of catch clauses.
 */
#include "DeviceManager/DeviceManager/DevMgrExc.h"

#include "Foundation/LogWriter.h"

#include <cstdio>
#include <exception>

namespace xcptnet_detail {

namespace {
// The message buffer of the wrappers; longer texts are cut.
constexpr size_t kMessageBufferSize = 1024;
} // namespace

int32_t logCurrentException(const char* function, bool ownClause)
{
    char message[kMessageBufferSize];
    int32_t code = DM_RESULT_FAIL;
    try {
        // Rethrows the exception the caller's handler is holding so that the clauses below can
        // sort it by type; with none in flight this would end in std::terminate.
        throw;
    } catch (const DevMgrExc& e) {
        if (ownClause) {
            std::snprintf(message, sizeof message, "DM exception %d: %s", static_cast<int>(e.code()), e.what());
            code = e.code();
        } else {
            std::snprintf(message, sizeof message, "std:: exception: %s", e.what());
        }
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "std:: exception: %s", e.what());
    } catch (...) {
        std::snprintf(message, sizeof message, "... exception");
    }
    LogWriter_debug(message, function, "<>");
    return code;
}

} // namespace xcptnet_detail
