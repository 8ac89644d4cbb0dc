// Prints every device setting: id, name, type, symbols and parent.
#include "Settings/DeviceSettingsDefs.h"

#include <cstdio>
#include <string>

// Walks the setting ids from 0 up to kDevSettingCount and joins what the DeviceSettingsDefs
// getters return for each into one tab-separated row under a header row.
int main()
{
    std::printf("id\tname\ttype\tsymbols\tparent\n");
    for (int i = 0; i < kDevSettingCount; ++i) {
        const auto id = static_cast<NDevSettingId>(i);
        const char* const* symbols = nullptr;
        DeviceSettingsDefs_GetSymbols(id, &symbols);
        std::string list;
        // The bound is tested before the entry, so a full array with no null terminator is not
        // read past kDevSettingMaxSymbols; a null array leaves the list empty, which prints as
        // "-".
        for (int s = 0; symbols && s < kDevSettingMaxSymbols && symbols[s]; ++s)
            list += (s ? "," : "") + std::string(symbols[s]);
        const int type = DeviceSettingsDefs_GetType(id);
        const char* typeName = type == DEV_SETTING_TYPE_BOOL     ? "bool"
                               : type == DEV_SETTING_TYPE_UINT16 ? "uint16"
                                                                 : "symbol";
        const NDevSettingId parent = DeviceSettingsDefs_GetParent(id);
        std::printf("%d\t%s\t%s\t%s\t%s\n", i, DeviceSettingsDefs_GetName(id), typeName, list.empty() ? "-" : list.c_str(),
                    parent == DS_NONE ? "-" : DeviceSettingsDefs_GetName(parent));
    }
    return 0;
}
