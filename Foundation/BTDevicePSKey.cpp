/*
 * Turns fixed-size key records into objects that own their strings. BTSettingsConfig builds one
 * key per record, and each text passes through fieldText, so the records may go away afterwards.
 */
#include "Foundation/BTDevicePSKey.h"

namespace {

// A record's field may lack its NUL: stop at the end of the array.
std::wstring fieldText(const wchar_t (&field)[kPSKeyTextSize])
{
    size_t length = 0;
    // The bound is tested first: a field with no NUL stops at 256 without reading element 256.
    while (length < kPSKeyTextSize && field[length] != L'\0')
        ++length;
    return std::wstring(field, length);
}

} // namespace

// Reads through params at once, so it must not be null.
BTDevicePSKey::BTDevicePSKey(const BTDeviceSettingParams* params)
    : name_(fieldText(params->name)),
      value_(fieldText(params->value)),
      valueSize_(params->valueSize),
      address_(fieldText(params->address)),
      format_(fieldText(params->format)),
      wordLength_(fieldText(params->wordLength)),
      bitfieldWordIndex_(fieldText(params->bitfieldWordIndex)),
      bitfieldLowBit_(fieldText(params->bitfieldLowBit)),
      bitfieldHighBit_(fieldText(params->bitfieldHighBit)),
      foundInKeyTableInHidMode_(fieldText(params->foundInKeyTableInHidMode))
{
}

BTSettingsConfig::BTSettingsConfig(const std::vector<BTDeviceSettingParams>& params)
{
    keys_.reserve(params.size());
    for (const auto& record : params)
        keys_.emplace_back(&record);
}
