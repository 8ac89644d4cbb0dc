/*
 * Fills the record's password, widening bytes through unsigned char so that 0xE9 becomes 0x00E9
 * even where char is signed.
 */
#include "Settings/DeviceSettings.h"

namespace {

constexpr int kPasswordUnits = 14;

} // namespace

void setPassword(DeviceSettings& settings, const char* text, int length)
{
    if (!text || length < 1 || length > kPasswordUnits)
        return;
    for (int i = 0; i < length; ++i)
        settings.password[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
}
