/*
 * Checks the text path that identifies a HID device, both building it from device properties and
 * reading the ids back out. The builder asks a lookup function for numbers by name, so the tests
 * feed it from a map, a lambda or a simulated device. The readers look for the vid_, pid_ and lid_
 * marks in the wide text, answer 0 where nothing fits and keep the low bits of numbers that are
 * too long. The last test covers the texts of the result codes.
 */
#include "Hidal/HidDevicePath.h"
#include "Hidal/HidalResult.h"
#include "Platform/SimDescriptorBuilder.h"
#include "Platform/SimHidBus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The map is captured by value, so the returned function stays valid after the argument is gone. A
// name that is not in the map gives nullopt, like a property the device lacks.
HidalNumberProperty properties(std::map<std::string, int64_t> values)
{
    return [values](std::string_view name) -> std::optional<int64_t> {
        auto it = values.find(std::string(name));
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

// Widens character by character, which is correct for ASCII text such as these paths.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

} // namespace

TEST(DevicePath, BuiltFromPropertiesAndReadBack)
{
    std::string path = hidal_private_path_from_properties(properties({
        {"VendorID", 0x04CC}, {"ProductID", 0xACED}, {"LocationID", 0x1a},
        {"MaxInputReportSize", 64}, {"MaxOutputReportSize", 64}, {"MaxFeatureReportSize", 0},
        {"PrimaryUsage", 1}, {"PrimaryUsagePage", 0xFFA0}}));
    // Vendor and product have four hex digits and the location is hex without padding. The rest is
    // decimal with at least two digits, so 0xFFA0 appears as 65440.
    EXPECT_EQ(path, "HID_Device:vid_04cc_pid_aced_lid_1a_mi_64_mo_64_mf_00_pu_01_pup_65440");
    // The product id sits in the upper 16 bits and the vendor id in the lower 16.
    EXPECT_EQ(hidal_get_vid_pid(wide(path)), 0xACED04CCu);
    EXPECT_EQ(hidal_private_get_location_id(wide(path)), 0x1au);
}

TEST(DevicePath, MissingPropertiesCountAsZeroAndNoDeviceGivesEmpty)
{
    EXPECT_EQ(hidal_private_path_from_properties(properties({{"VendorID", 0x3A5C}})),
              "HID_Device:vid_3a5c_pid_0000_lid_0_mi_00_mo_00_mf_00_pu_00_pup_00");
    EXPECT_EQ(hidal_private_path_from_properties(HidalNumberProperty{}), "");
}

TEST(DevicePath, FromADeviceObject)
{
    using namespace Korvane::Platform;
    SimDeviceProperties props;
    props.vendorId = 0x04CC;
    props.productId = 0xACED;
    props.locationId = 0x1a;
    props.maxInputReportSize = 64;
    props.maxOutputReportSize = 64;
    props.primaryUsage = 1;
    props.primaryUsagePage = 0xFFA0;
    // A property of the wrong type counts as 0, hence mf_00 in the expected path.
    props.overrides["MaxFeatureReportSize"] = std::string("not a number");
    SimDevice device = SimHidBus::instance().plug(sim::vendorDescriptor(), props);
    EXPECT_EQ(hidal_private_path_from_hid_device_ref(device.device()),
              "HID_Device:vid_04cc_pid_aced_lid_1a_mi_64_mo_64_mf_00_pu_01_pup_65440");
    EXPECT_EQ(hidal_private_path_from_hid_device_ref(nullptr), "");
    // There is no fixture here, so the test clears the shared bus itself.
    SimHidBus::instance().reset();
}

TEST(DevicePath, WidestValuesStayWithinTheLimit)
{
    // All bits of -1 are set, which makes the numbers print at their widest. The location still
    // reads back as 32 set bits, and the two ids as 16 each.
    std::string path = hidal_private_path_from_properties([](std::string_view) { return int64_t{-1}; });
    EXPECT_LE(path.size(), kHidalDevicePathMax);
    EXPECT_EQ(hidal_private_get_location_id(wide(path)), 0xFFFFFFFFu);
    EXPECT_EQ(hidal_get_vid_pid(wide(path)), 0xFFFFFFFFu);
}

TEST(DevicePath, ReadersOnOddTexts)
{
    struct Case {
        const wchar_t* path;
        uint32_t vidPid;
        uint32_t location;
    };
    // The vendor digits must run right up to _pid_, so 04CC voids the whole match, while the
    // product digits may end anywhere: acEd reads as 0xAC. The first pair wins over later ones.
    // Vendor 12345 keeps its low 16 bits, 0x2345, and with product 1 gives 0x00012345; location
    // 123456789 keeps its last eight digits.
    const Case cases[] = {
        {L"", 0, 0},
        {L"no ids here", 0, 0},
        {L"vid_04CC_pid_aced", 0, 0},                  // upper case is no hex digit
        {L"vid_04cc_pid_acEd_lid_1F", 0x00AC04CC, 1},  // read up to the first upper-case letter
        {L"x_vid_12345_pid_1_vid_9_pid_9", 0x00012345, 0},
        {L"lid_123456789", 0, 0x23456789},
        {L"vid_1_pid_2_lid_", 0x00020001, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hidal_get_vid_pid(c.path), c.vidPid) << std::wstring(c.path).size();
        EXPECT_EQ(hidal_private_get_location_id(c.path), c.location);
    }
}

TEST(DevicePath, HostileLengthsAreReadInOnePass)
{
    const size_t kLong = 30000;
    const std::wstring hex(kLong, L'a');
    struct Case {
        std::wstring path;
        uint32_t vidPid;
        uint32_t location;
    };
    // Of 30000 hex digits the last ones count: 0xAAAA for an id, 0x77777777 for a location. The
    // repeated piece offers 3750 vendor marks without a _pid_ behind the digits and location marks
    // without digits, so both readers answer 0.
    const Case cases[] = {
        {L"vid_" + hex + L"_pid_1_lid_2", 0x0001AAAA, 2},
        {L"vid_1_pid_" + hex, 0xAAAA0001, 0},
        {L"lid_" + std::wstring(kLong, L'7'), 0, 0x77777777},
        {std::wstring(kLong, L'v') + L"vid_2_pid_3", 0x00030002, 0},
        {[&] {
             std::wstring many;
             for (size_t i = 0; i < kLong / 8; ++i)
                 many += L"vid_1_x_lid_";
             return many;
         }(),
         0, 0},
        {L"HID_Device:" + std::wstring(kLong, L'_') + L"vid_04cc_pid_aced_lid_1a", 0xACED04CC, 0x1a},
    };
    for (const Case& c : cases) {
        // The message shows the length, because the text itself can be 45000 characters long.
        EXPECT_EQ(hidal_get_vid_pid(c.path), c.vidPid) << c.path.size();
        EXPECT_EQ(hidal_private_get_location_id(c.path), c.location) << c.path.size();
    }
}

TEST(DevicePath, KorvaneDeviceByVendorId)
{
    wchar_t mine[64];
    // The size argument counts wide characters, not bytes. Building the path from the constant
    // keeps the test in step with its value.
    std::swprintf(mine, 64, L"HID_Device:vid_%04x_pid_0001", static_cast<unsigned>(KORVANE_VID));
    EXPECT_TRUE(hidal_is_korvane_device(mine));
    EXPECT_FALSE(hidal_is_korvane_device(L"HID_Device:vid_04cc_pid_0001"));
    EXPECT_FALSE(hidal_is_korvane_device(L""));
}

TEST(HidalRes, EveryValueHasItsTextAndNoOther)
{
    EXPECT_STREQ(hidal_res_text(HIDAL_OK), "OK");
    EXPECT_STREQ(hidal_res_text(HIDAL_INVALID_PARSER), "Invalid parser");
    EXPECT_STREQ(hidal_res_text(HIDAL_BAD_LOG_PHY_VALUES), "Bad logical or physical values");
    EXPECT_STREQ(hidal_res_text(HIDAL_INVALID_PARAMETER), "Invalid parameter");
    EXPECT_STREQ(hidal_res_text(HIDAL_DEVICE_NOT_FUNCTIONING), "Device not functioning");
    // Values 0 to 25 have a text, and the neighbours on both sides give null. A value added at the
    // end means moving this bound and the 26 below.
    for (int v = 0; v <= 25; ++v)
        EXPECT_NE(hidal_res_text(v), nullptr) << v;
    EXPECT_EQ(hidal_res_text(26), nullptr);
    EXPECT_EQ(hidal_res_text(-1), nullptr);
}
