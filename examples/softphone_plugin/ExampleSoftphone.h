// What the example host and the example softphone plug-in agree on.
#pragma once

#include <cstdint>

// Outside the well-known ids (1000 to 3500), so no built-in softphone name applies.
constexpr int32_t kExampleSoftphoneId = 4200;
constexpr const wchar_t* kExampleSoftphoneName = L"Example Softphone Plug-in";
constexpr const wchar_t* kExampleSoftphoneClass = L"ExampleSoftphone";
