// Translation of the HID layer's results into device results.
#pragma once

#include "DeviceManager/DeviceManager/DMResult.h"
#include "Hidal/HidalResult.h"

// Logs "HIDAL_res: " and the result's name at debug level and returns the
// matching DMResult; values without a row (25 and above, negatives) give
// DM_RESULT_FAIL.
DMResult toDMResult(HIDAL_res result);
