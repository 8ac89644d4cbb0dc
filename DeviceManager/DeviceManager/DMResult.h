#pragma once

#include <cstdint>

// Outcome of every device-side operation. Values 6 to 8 have no names but are
// valid codes: usage objects return 8 when no report carries the usage, and
// a DevMgrExc may carry any code through DM_xcptnet.
enum DMResult : int32_t {
    DM_RESULT_SUCCESS = 0,
    DM_RESULT_FAIL = 1,
    DM_RESULT_BUFFER_TOO_SMALL = 2,
    DM_RESULT_ILLEGAL_ARGUMENT = 3,
    DM_RESULT_NOT_FOUND = 4,
    DM_RESULT_NOT_SUPPORTED = 5,
};

// Highest code a DMResult holds (the unnamed 6 to 8 included).
inline constexpr int32_t DM_RESULT_MAX_CODE = 8;
