/*
 * Checks how a parser is made for a HID device: which usage page is tried first, where the
 * descriptor comes from and when a failed attempt is repeated. The fixture resets the simulated
 * bus and points the resource directory at a temporary folder, where install can write the file
 * that maps product ids to pages. The tests then call the creation functions directly, without
 * starting the layer, and read the number of parses, waits and failed requests from the captured
 * log. A log capture therefore has to exist before the call it observes.
 */
#include "DeviceManager/DeviceManager/InstalledDevices.h"
#include "Foundation/PathUtils.h"
#include "Foundation/TimeSeam.h"
#include "Hidal/ParserCreation.h"
#include "HidalLayerFixture.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <boost/archive/xml_oarchive.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>

using namespace Korvane::Platform;
using namespace std::chrono_literals;
namespace ts = Korvane::TimeSeam;

namespace {

using hidaltest::telephonyDescriptor;

class ParserCreation : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus.reset();
        Korvane::PathUtils::setResourceDirectory(resources.path());
    }
    void TearDown() override
    {
        Korvane::PathUtils::setResourceDirectory("");
        bus.reset();
    }
    // The installed-devices file with one entry per (product id, page).
    void install(const std::vector<std::pair<std::wstring, std::wstring>>& entries)
    {
        InstalledDevices devices;
        for (const auto& [pid, page] : entries) {
            auto config = boost::make_shared<DeviceConfig>();
            config->ProductId = pid;
            config->UsagePage = page;
            devices.devices.push_back(config);
        }
        std::ofstream out(resources.path() + "/KorvaneDevices.xml");
        // Destroyed before the stream, so the closing tags reach the file before it is closed; the
        // file is complete only after install has returned.
        boost::archive::xml_oarchive archive(out);
        archive << boost::serialization::make_nvp("xmlRoot", devices);
    }
    // Each try to parse logs one such line, whether it succeeds or not, so the count shows if a
    // fallback page was needed.
    static size_t parses(const testsupport::LogCapture& log)
    {
        return log.matching("parse report descriptor with primary usage page: ").size();
    }

    ts::ScopedSpeed fast{50.0};
    testsupport::TempDir resources;
    SimHidBus& bus = SimHidBus::instance();
};

} // namespace

TEST_F(ParserCreation, PrimaryPageComesFromTheInstalledDevicesEntry)
{
    // One id is written with a 0x prefix and in upper case, the other in lower case without a
    // prefix; both forms must match the device's number.
    install({{L"0xAC01", L"0B"}, {L"ac02", L"FFA0"}});
    struct Case {
        const char* what;
        uint16_t productId;
        std::vector<uint8_t> descriptor;
        size_t parses;
        uint16_t page; // 0: no parser
    } cases[] = {
        {"entry page parses at once", 0xAC01, telephonyDescriptor(), 1, 0x0B},
        {"lower-case entry id", 0xAC02, hidaltest::vendorDescriptor(), 1, 0xFFA0},
        {"no entry: 0xFFA0 fails, page 0 takes the first page", 0xAC03, telephonyDescriptor(), 2, 0x0B},
        {"entry page fails: page 0 as well", 0xAC02, telephonyDescriptor(), 2, 0x0B},
        {"nothing parses", 0xAC03, {0x05}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        auto parser = hid_create_parser_for_device_with_pid_and_descriptor(
            c.productId, c.descriptor.data(), static_cast<uint32_t>(c.descriptor.size()));
        EXPECT_EQ(c.parses, parses(log));
        ASSERT_EQ(c.page != 0, parser != nullptr);
        if (parser) {
            DeviceCaps caps{};
            parser->getDeviceCaps(&caps);
            EXPECT_EQ(c.page, caps.UsagePage);
        }
        // 65440 is 0xFFA0. In each row with two parses that is the page that fails first, either
        // as the default or from the entry for 0xAC02.
        if (c.parses == 2) {
            EXPECT_TRUE(log.contains("Unable to parse report descriptor for page: 65440"));
        }
    }
}

TEST_F(ParserCreation, RetriesOnlyWhileNoUsbDeviceIsAtTheLocation)
{
    // attempts counts whole rounds of parser creation, failedRequests the single USB requests that
    // are made to fail within a round. Three failures end the fetch without a parser, since a
    // fourth request would have succeeded.
    struct Case {
        const char* what;
        std::vector<uint8_t> descriptor;
        SimDeviceProperties properties;
        int failedRequests;
        bool parser;
        size_t attempts;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"descriptor property", hidaltest::vendorDescriptor(), {.productId = 1}, 0, true, 1, 0ms},
        {"unparsable property: no waits", {0x05}, {.productId = 2}, 0, false, 1, 0ms},
        {"nothing at the location: three attempts", hidaltest::vendorDescriptor(),
         {.productId = 3, .descriptorProperty = false, .onUsb = false}, 0, false, 3, 1500ms},
        {"fetched over USB after two failed requests", hidaltest::vendorDescriptor(),
         {.productId = 4, .primaryUsagePage = 0xFFA0, .descriptorProperty = false}, 2, true, 1, 400ms},
        {"fetched over USB, three failed requests", hidaltest::vendorDescriptor(),
         {.productId = 5, .primaryUsagePage = 0xFFA0, .descriptorProperty = false}, 3, false, 1, 400ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimDevice dev = bus.plug(c.descriptor, c.properties);
        if (c.failedRequests)
            bus.usbAt(dev.locationId()).failRequests(c.failedRequests, io::kError);
        testsupport::LogCapture log;
        auto start = ts::now();
        auto parser = hid_create_parser_with_retry(dev.device());
        // Only a lower bound is checked, on the TimeSeam clock whose speed the fixture sets. Two
        // and three failed requests share the 400 ms, so no further wait is demanded after the
        // last failure.
        EXPECT_GE(ts::now() - start, c.atLeast);
        EXPECT_EQ(c.parser, parser != nullptr);
        // The wait is logged between attempts, so three attempts leave two lines and a single one
        // leaves none.
        EXPECT_EQ(c.attempts, log.matching("hidal:hid_create_parser_with_retry: Failed wait").size() + 1);
        EXPECT_EQ(static_cast<size_t>(c.failedRequests),
                  log.matching("Request device for HID report descriptor failed, kern error: 0xe00002bc").size());
    }
}

TEST_F(ParserCreation, UsbDescriptorMustCarryTheDevicesPrimaryPage)
{
    // Two HID interfaces of one composite USB device: each takes the
    // interface whose descriptor starts with its own primary page.
    SimDevice vendor = bus.plug(hidaltest::vendorDescriptor(),
                                {.productId = 9, .locationId = 0x51, .primaryUsagePage = 0xFFA0, .descriptorProperty = false});
    SimDevice phone = bus.plug(telephonyDescriptor(),
                               {.productId = 9, .locationId = 0x51, .primaryUsagePage = 0x0B, .descriptorProperty = false});
    testsupport::LogCapture log;
    for (auto [dev, page] : {std::pair{vendor, 0xFFA0}, std::pair{phone, 0x0B}}) {
        auto parser = hid_create_parser_with_retry(dev.device());
        ASSERT_NE(nullptr, parser);
        uint16_t first = 0;
        ASSERT_TRUE(parser->getPrimaryUsagePage(first));
        EXPECT_EQ(page, first);
    }
    // Only phone meets a foreign interface: vendor matches on the first one, while phone passes
    // over that one and matches on the second.
    EXPECT_EQ(1u, log.matching("hidal:hid_create_parser: HID report descriptor contains unknown primary page").size());

    // A USB device at the location whose interface has no HID descriptor:
    // no parser, and no further attempt.
    bus.plugUsb({.productId = 10, .locationId = 0x52, .interfaces = {{.number = 0, .hidDescriptor = false}}});
    // onUsb is false because plugUsb has already put the USB device at location 0x52.
    SimDevice bare = bus.plug(hidaltest::vendorDescriptor(),
                              {.productId = 10, .locationId = 0x52, .descriptorProperty = false, .onUsb = false});
    log.clear();
    EXPECT_EQ(nullptr, hid_create_parser_with_retry(bare.device()));
    EXPECT_FALSE(log.contains("Failed wait"));
}
