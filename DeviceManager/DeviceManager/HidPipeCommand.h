// The command byte of a HID pipe message, for the encoder and the decoder.
#pragma once

#include <cstdint>

enum HIDPipeCommand : uint8_t {
    HIDPIPE_LOCALE = 6,
    HIDPIPE_DATE_TIME = 7,
    HIDPIPE_PRESENCE = 8,
    HIDPIPE_CALL_STATE = 9,
    HIDPIPE_CALLER_NAME = 10,
    HIDPIPE_FRIENDLY_NAME = 11,
    HIDPIPE_DATE_TIME_FORMAT = 12,
    HIDPIPE_DEFAULT_SOFTPHONE = 13,
    HIDPIPE_SOFTPHONE_NAME = 14,
    HIDPIPE_MAKE_CALL = 15, // device to host
    HIDPIPE_FRAGMENT = 16,  // every report after the first of a message
    HIDPIPE_DFU_DATA = 17,
};
