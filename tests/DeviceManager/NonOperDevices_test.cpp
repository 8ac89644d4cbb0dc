/*
 * Checks how the manager reports attached devices that are not in working order. Each test plugs
 * simulated devices, lets scan() call getNonOperDeviceInfo with a buffer of a chosen size, and
 * compares the records with what was plugged. The table covers which devices are recognised and
 * what each record holds; the other tests cover devices that have been installed, merging of
 * records, capacity limits and null arguments.
 */
#include "ManagerFixture.h"

using namespace managertest;

namespace {

using NonOper = IDeviceManagerInternal::NonOperDevice;

// Copies only the first candidateCount entries, as the rest of the array carries no meaning for
// the record.
std::vector<uint16_t> candidatesOf(const NonOper& device)
{
    return {device.candidateProductIds, device.candidateProductIds + device.candidateCount};
}

class NonOperScan : public Manager {
protected:
    // The buffer holds at least one record, so a capacity of 0 or below still comes with a valid
    // pointer. count starts at -1: if the call left it unset, resize would throw instead of
    // passing for an empty result.
    std::vector<NonOper> scan(int capacity = 8)
    {
        std::vector<NonOper> out(std::max(capacity, 1));
        int count = -1;
        EXPECT_EQ(0, manager->getNonOperDeviceInfo(capacity, &count, out.data()));
        out.resize(count);
        return out;
    }
};

} // namespace

TEST_F(NonOperScan, DetectorsDescribeTheDevicesTheyRecognise)
{
    // Longer than a record can report: of these 80 characters 64 are expected back.
    const std::string longSerial(80, 'S');
    struct Case {
        const char* what;
        uint16_t vendorId;
        uint16_t productId;
        std::vector<uint8_t> descriptor;
        std::string serial;
        bool found;
        std::vector<uint16_t> candidates;
        std::wstring reportedSerial;
    };
    // The usage page decides for the boot loader rows: 0xC03A is found on 0xFF99 but not on
    // 0xFFA0. The fixed detector rows report an empty serial even where the device has one, such
    // as "P1".
    const Case cases[] = {
        {"boot loader page, second candidate", KORVANE_VID, 0xC03A, interfaceOn(0xFF99), "M1", true, {0xC03A, 0xC037},
         L"M1"},
        {"boot loader page, the other pair", KORVANE_VID, 0xC01B, interfaceOn(0xFF99), "M2", true, {0xC01B, 0xC017},
         L"M2"},
        {"boot loader page, one candidate, serial cut", KORVANE_VID, 0x0C23, interfaceOn(0xFF99), longSerial, true,
         {0x0C23}, std::wstring(64, L'S')},
        {"a working page", KORVANE_VID, 0xC03A, interfaceOn(0xFFA0), "M3", false, {}, L""},
        {"fixed detector", KORVANE_VID, 0xAD02, interfaceOn(0xFFA0), "P1", true, {0xAD03}, L""},
        {"fixed detector of another vendor", 0x04CC, 0xACED, interfaceOn(0xFFA0), "", true,
         {0xAC01, 0xAC11, 0xAA00, 0xAA01, 0xAA02, 0xAA03, 0xAA04, 0xAA05, 0xAA06, 0xAA07, 0xAA08, 0xAA09, 0xAA12,
          0xAA13, 0xAA14, 0xAA15, 0xAB01, 0xAB11},
         L""},
        {"serial of the third vendor", 0x0D9A, 0x005D, interfaceOn(0xFFA0), "W1", true, {0xCA01}, L"W1"},
        {"consumer interface the manager refuses", KORVANE_VID, 0xC02F, interfaceOn(0x000C), "C1", true, {0xC02F},
         L"C1"},
        {"an id of no row", KORVANE_VID, 0x0042, interfaceOn(0xFFA0), "N1", false, {}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = plugDevice(c.productId, c.descriptor, c.serial, c.vendorId);
        const std::vector<NonOper> found = scan();
        // Stops the test unless the size is right, so found[0] below exists.
        ASSERT_EQ(c.found ? 1u : 0u, found.size());
        if (c.found) {
            EXPECT_EQ(c.vendorId, found[0].vendorId);
            EXPECT_EQ(c.productId, found[0].productId);
            EXPECT_EQ(c.candidates, candidatesOf(found[0]));
            EXPECT_EQ(c.reportedSerial, std::wstring(found[0].serialNumber));
            EXPECT_EQ(path, std::wstring(found[0].path));
        }
        // Each row must start with nothing attached, or the next scan would count this device too.
        unplug(simOf(path));
    }
}

TEST_F(NonOperScan, AConsumerInterfaceTheManagerAcceptsWorks)
{
    // The table above reports this same id and page as not working. The installed row is what
    // makes the manager accept it.
    install({{.productId = L"C02F", .usagePage = L"0C", .name = L"Working consumer device"}});
    plugDevice(0xC02F, interfaceOn(0x000C));
    EXPECT_TRUE(scan().empty());
}

TEST_F(NonOperScan, OneRecordPerDeviceAndNoMoreThanTheCallerHasRoomFor)
{
    // Two interfaces of one fixed-detector device, two boot-loader devices.
    plugDevice(0xAD02, interfaceOn(0xFFA0), "P1");
    // The serials differ, yet both AD02 interfaces give one record, while the two C00E devices
    // give one each: 1 + 2 = 3.
    plugDevice(0xAD02, interfaceOn(0xFF99), "P2");
    plugDevice(0xC00E, interfaceOn(0xFF99), "A");
    plugDevice(0xC00E, interfaceOn(0xFF99), "B");
    EXPECT_EQ(3u, scan().size());
    EXPECT_EQ(2u, scan(2).size());
    EXPECT_TRUE(scan(0).empty());
    EXPECT_TRUE(scan(-1).empty());

    // A null count or a null buffer is refused with 3, even with devices attached.
    NonOper out{};
    int count = 0;
    EXPECT_EQ(3, manager->getNonOperDeviceInfo(1, nullptr, &out));
    EXPECT_EQ(3, manager->getNonOperDeviceInfo(1, &count, nullptr));
}

TEST_F(NonOperScan, NothingAttachedNothingFound)
{
    EXPECT_TRUE(scan().empty());
}
