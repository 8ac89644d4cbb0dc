// What sessions share with the session manager: its result codes, its
// options and the call request a session's subscribers receive.
#pragma once

#include <cstdint>

enum SMResult : int32_t {
    SM_RESULT_SUCCESS = 0,
    SM_RESULT_FAIL = 1,
    SM_RESULT_INVALID_ARGUMENT = 2,
    SM_RESULT_ALREADY_REGISTERED = 3,
    SM_RESULT_NOT_FOUND = 4,
    SM_RESULT_NOT_SUPPORTED = 5,
    SM_RESULT_NOT_INITIALIZED = 6,
};

enum eSessionMgrOption : int32_t {
    SM_OPTION_SUPPRESS_DIALTONE = 1,
    SM_OPTION_START_PLUGINS = 2,
};

// A request to place a call, filled from a contact; every text is terminated.
struct CallRequestEventArgs {
    wchar_t name[128];
    wchar_t friendlyName[128];
    int32_t id;
    wchar_t sipUri[256];
    wchar_t phone[64];
    wchar_t workPhone[64];
    wchar_t mobilePhone[64];
    wchar_t homePhone[64];
    wchar_t email[64];
};

class ISessionManager;
