/*
 * Turns a HIDAL_res into a DMResult by using its number as the index of a constant table, after
 * logging the result's name. The rows must stay in the enum's numeric order, since a row added or
 * dropped in the middle shifts every later translation.
 */
#include "DeviceManager/DeviceManager/ToDMResult.h"

#include "Foundation/LogWriter.h"

#include <iterator>
#include <string>

namespace {

// Indexed by HIDAL_res 0 to 24; 25 has a name but no row.
constexpr DMResult kTranslation[] = {
    DM_RESULT_SUCCESS,          // 0 OK
    DM_RESULT_FAIL,             // 1
    DM_RESULT_ILLEGAL_ARGUMENT, // 2
    DM_RESULT_ILLEGAL_ARGUMENT, // 3
    DM_RESULT_ILLEGAL_ARGUMENT, // 4
    DM_RESULT_BUFFER_TOO_SMALL, // 5
    DM_RESULT_NOT_FOUND,        // 6
    DM_RESULT_FAIL,             // 7
    DM_RESULT_FAIL,             // 8
    DM_RESULT_FAIL,             // 9
    DM_RESULT_FAIL,             // 10
    DM_RESULT_FAIL,             // 11
    DM_RESULT_FAIL,             // 12
    DM_RESULT_FAIL,             // 13
    DM_RESULT_NOT_FOUND,        // 14
    DM_RESULT_NOT_FOUND,        // 15
    DM_RESULT_NOT_FOUND,        // 16
    DM_RESULT_NOT_SUPPORTED,    // 17
    DM_RESULT_NOT_FOUND,        // 18
    DM_RESULT_NOT_FOUND,        // 19
    DM_RESULT_FAIL,             // 20
    DM_RESULT_FAIL,             // 21
    DM_RESULT_FAIL,             // 22
    DM_RESULT_FAIL,             // 23
    DM_RESULT_ILLEGAL_ARGUMENT, // 24
};

} // namespace

DMResult toDMResult(HIDAL_res result)
{
    // A null name gets a substitute text, because appending a null pointer to a std::string is
    // undefined.
    const char* name = hidal_res_text(result);
    std::string message = std::string("HIDAL_res: ") + (name ? name : "Unknown HIDAL_res");
    LogWriter_debug(message.c_str(), "DMResult toDMResult(HIDAL_res)", "<>");
    const int index = static_cast<int>(result);
    // The signed index lets this test catch negatives; 24 reads the last row, 25 is already
    // outside.
    if (index < 0 || index >= static_cast<int>(std::size(kTranslation)))
        return DM_RESULT_FAIL;
    return kTranslation[index];
}
