/*
 * Runs usage objects, device attributes and the throwing SimpleDevUsage wrapper against a
 * simulated HID device. A test takes a usage object for one report type from the attributes, adds
 * usages to its list, lets SetUsage or a direct setter put them into the report buffer, and
 * compares the bytes the simulator received. Reading goes the other way: a report is queued or a
 * feature set first, then read into the buffer and decoded by usage. Two tests plug in a device of
 * their own, to cover usage ranges and reports without IDs.
 */
#include "DeviceFixture.h"
#include "DeviceManager/DeviceManager/DevMgrExc.h"
#include "DeviceManager/DeviceManager/DeviceUsage.h"
#include "Foundation/TimeSeam.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace devicetest;
using testsupport::LogCapture;

namespace {

constexpr USAGE kVendor = 0xFFA0;

// Gives the object back through Release instead of delete, also when a failed ASSERT leaves the
// test early.
struct UsageReleaser {
    void operator()(IDeviceUsage* usage) const { usage->Release(); }
};
using UsagePtr = std::unique_ptr<IDeviceUsage, UsageReleaser>;

} // namespace

class DeviceUsageLayer : public DeviceLayer {
protected:
    UsagePtr make(ReportType type) { return UsagePtr(usageOf(type)); }
    // Yields an empty vector when nothing was written, so a comparison fails cleanly instead of
    // calling back() on an empty list.
    std::vector<uint8_t> lastWrite()
    {
        auto writes = sim.writes();
        return writes.empty() ? std::vector<uint8_t>{} : writes.back().bytes;
    }
};

TEST_F(DeviceUsageLayer, AttributesKnowWhereEachUsageLives)
{
    EXPECT_EQ(attributes->GetDeviceCaps()->UsagePage, kVendor);
    EXPECT_EQ(attributes->GetDeviceCaps()->OutputReportByteLength, 3);
    struct Case {
        USAGE usage;
        ReportType type;
        bool button, value;
    } cases[] = {
        {0x20, Input, true, false},  {0x20, Output, false, false}, {0x40, Input, false, true},
        {0x8D, Output, true, false}, {0x8D, Feature, false, false}, {0x50, Output, false, true},
        {0xC3, Feature, false, true}, {0x8D, static_cast<ReportType>(3), false, false},
    };
    // A usage answers only for the report type and kind it was declared with: 0x8D is an output
    // button, so asking for it as a feature gives false, and so does type 3. HasUsage takes no
    // type and therefore holds for every row.
    for (const Case& c : cases) {
        EXPECT_EQ(attributes->HasBtnUsage(c.usage, c.type), c.button) << std::hex << c.usage << " " << c.type;
        EXPECT_EQ(attributes->HasValUsage(kVendor, c.usage, c.type), c.value) << std::hex << c.usage;
        EXPECT_TRUE(attributes->HasUsage(c.usage));
    }
    EXPECT_FALSE(attributes->HasUsage(0x77));
    EXPECT_TRUE(attributes->IsConstant(0x0A));
    EXPECT_FALSE(attributes->IsConstant(0x08));
    EXPECT_FALSE(attributes->IsConstant(0x20)) << "only feature usages are looked at";
    EXPECT_TRUE(DeviceAttributes::isKvnHid1UsagePageSupportedDevice(attributes));
    EXPECT_FALSE(DeviceAttributes::isKvnHid2UsagePageSupportedDevice(attributes));
    EXPECT_FALSE(DeviceAttributes::isKvnHid1UsagePageSupportedDevice(nullptr));
}

TEST_F(DeviceUsageLayer, AttributesOfATelephonyDeviceWithRanges)
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    // Report 1 holds three one-bit buttons, 0x20 to 0x22, and five padding bits in one byte, then
    // two eight-bit values, 0x30 and 0x31. Report 2 holds one output bit for 0x9E and seven
    // padding bits. The padding keeps each report at whole bytes.
    SimDevice phone = plug(sim::DescriptorBuilder()
                               .usagePage(0x0B).usage(0x05).collection(sim::kApplication)
                               .reportId(1).logical(0, 1).reportSize(1).reportCount(3)
                               .usageRange(0x20, 0x22).input(var).inputPadding(5)
                               .logical(0, 255).reportSize(8).reportCount(2).usageRange(0x30, 0x31).input(var)
                               .reportId(2).logical(0, 1).reportSize(1).reportCount(1).usage(0x9E).output(var)
                               .outputPadding(7)
                               .endCollection()
                               .bytes(),
                           {.productId = 0x0043});
    HIDAL_Device* phoneHandle = hidal_open(pathOf(phone).c_str());
    ASSERT_NE(phoneHandle, nullptr);
    {
        // Built on the open handle, so the inner block ends its life before hidal_close.
        DeviceAttributes phoneAttributes(phoneHandle);
        EXPECT_EQ(phoneAttributes.GetDeviceCaps()->UsagePage, 0x0B);
        EXPECT_FALSE(phoneAttributes.HasUsage(0x9E)) << "only a vendor primary page answers by usage alone";
        EXPECT_TRUE(phoneAttributes.HasUsage(0x0B, 0x9E));
        EXPECT_TRUE(phoneAttributes.HasBtnUsage(0x0B, 0x9E, Output));
        EXPECT_FALSE(phoneAttributes.HasBtnUsage(0x0B, 0x9E, Input));
        // A button range is found through its first usage; a value range not at all.
        EXPECT_TRUE(phoneAttributes.HasBtnUsage(0x0B, 0x20, Input));
        EXPECT_FALSE(phoneAttributes.HasValUsage(0x0B, 0x30, Input));
        // The descriptor declares no feature items; the feature caps can still be asked for and
        // count zero buttons.
        EXPECT_EQ(phoneAttributes.GetFeatureCaps()->GetButtonCapsCount(), 0u);
    }
    hidal_close(phoneHandle);
}

TEST_F(DeviceUsageLayer, OutputReportsAreBuiltFromTheListAndWritten)
{
    struct Case {
        std::vector<Usage> list;
        DMResult result;
        std::vector<uint8_t> written;
    } cases[] = {
        // The two-argument form stores value 0, which clears the usage.
        {{{kVendor, 0x8D, nullptr, 0}}, DM_RESULT_SUCCESS, {0x02, 0x00, 0x00}},
        {{{kVendor, 0x8D, nullptr, 1}}, DM_RESULT_SUCCESS, {0x02, 0x01, 0x00}},
        {{{kVendor, 0x8D, nullptr, 1}, {kVendor, 0x9E, nullptr, 7}}, DM_RESULT_SUCCESS, {0x02, 0x03, 0x00}},
        // A usage the report lacks is skipped.
        {{{kVendor, 0x8D, nullptr, 1}, {kVendor, 0x77, nullptr, 1}}, DM_RESULT_SUCCESS, {0x02, 0x01, 0x00}},
    };
    // Each case gets a fresh object, so no bits carry over from the case before. In the first data
    // byte 0x8D is bit 0 and 0x9E is bit 1; any nonzero value sets a button, so 1 and 7 together
    // give 0x01 | 0x02 = 0x03.
    for (const Case& c : cases) {
        UsagePtr usage = make(Output);
        for (const Usage& entry : c.list)
            usage->AddUsage(entry);
        EXPECT_EQ(usage->SetUsage(), c.result);
        ASSERT_EQ(usage->WriteReport(), DM_RESULT_SUCCESS);
        EXPECT_EQ(lastWrite(), c.written);
    }

    UsagePtr value = make(Output);
    value->AddUsage(kVendor, 0x50);
    // Both setters work on the same buffer, without a SetUsage call: 0x50 fills the last byte with
    // 0x7F, and 0x9E sets bit 1 of the byte before it while 0x8D stays clear, which gives 02 02
    // 7F.
    ASSERT_EQ(value->SetOutputValue(kVendor, 0x50, 0x7F), DM_RESULT_SUCCESS);
    ASSERT_EQ(value->SetOutputUsage(kVendor, 0x9E, 1), DM_RESULT_SUCCESS);
    ASSERT_EQ(value->WriteReport(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{0x02, 0x02, 0x7F}));
    EXPECT_NE(value->FindUsage(0x50), nullptr);
    EXPECT_EQ(value->FindUsage(0x51), nullptr);
}

TEST_F(DeviceUsageLayer, ReportIdSetterKeepsEarlierUsagesOfTheReport)
{
    // Nothing is added to the list here; the setter names the report by its ID, 2. The second call
    // must leave bit 0 from the first one standing, so the byte ends as 0x03.
    UsagePtr usage = make(Output);
    EXPECT_EQ(usage->SetOutputUsage(2, kVendor, 0x8D, 1), DM_RESULT_SUCCESS);
    EXPECT_EQ(usage->SetOutputUsage(2, kVendor, 0x9E, 1), DM_RESULT_SUCCESS);
    ASSERT_EQ(usage->WriteReport(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{0x02, 0x03, 0x00}));
    uint8_t id = 0;
    // The ID is found for a usage that was never set on this object. 0x20 belongs to an input
    // report, so an output object does not find it.
    EXPECT_EQ(usage->GetReportID(0x50, id), DM_RESULT_SUCCESS);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(usage->GetReportID(0x20, id), DM_RESULT_NOT_FOUND);
}

TEST_F(DeviceUsageLayer, WithoutReportIdsEarlierUsagesStaySetToo)
{
    constexpr uint32_t var = sim::kData | sim::kVariable;
    // No reportId in this descriptor, hence the ID 0 in the setter calls below. The two output
    // buttons are declared one after the other and take bits 0 and 1 of a single byte.
    SimDevice plain = plug(sim::DescriptorBuilder()
                               .usagePage(0xFFA0).usage(0x01).collection(sim::kApplication)
                               .logical(0, 1).reportSize(1).reportCount(1)
                               .usage(0x8D).output(var).usage(0x9E).output(var).outputPadding(6)
                               .usage(0x20).input(var).inputPadding(7)
                               .endCollection()
                               .bytes(),
                           {.productId = 0x0044});
    HIDAL_Device* plainHandle = hidal_open(pathOf(plain).c_str());
    ASSERT_NE(plainHandle, nullptr);
    {
        DeviceAttributes plainAttributes(plainHandle);
        // Declared after the attributes it comes from, so it is released before them, and both are
        // gone before the handle is closed.
        UsagePtr usage(plainAttributes.GetDeviceUsage(Output));
        EXPECT_EQ(usage->SetOutputUsage(0, kVendor, 0x8D, 1), DM_RESULT_SUCCESS);
        EXPECT_EQ(usage->SetOutputUsage(0, kVendor, 0x9E, 1), DM_RESULT_SUCCESS);
        ASSERT_EQ(usage->WriteReport(), DM_RESULT_SUCCESS);
        auto writes = plain.writes();
        ASSERT_FALSE(writes.empty());
        // Only the last byte is compared, as it carries both buttons: 0x01 | 0x02 = 0x03.
        EXPECT_EQ(writes.back().bytes.back(), 0x03);
    }
    hidal_close(plainHandle);
}

TEST_F(DeviceUsageLayer, FailuresOfPreparingAndWriting)
{
    LogCapture log;
    UsagePtr empty = make(Output);
    EXPECT_EQ(empty->SetUsage(), DM_RESULT_FAIL);
    EXPECT_EQ(empty->GetValueArraySize(), 0u);

    // The first usage lies in no output report.
    UsagePtr elsewhere = make(Output);
    elsewhere->AddUsage(kVendor, 0x20, 1);
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    // GetReport and ReadFeature pass on the bare code 8, while SetUsage and WriteReport turn the
    // same condition into DM_RESULT_FAIL.
    EXPECT_EQ(elsewhere->GetReport(&buffer, &length), static_cast<DMResult>(8));
    EXPECT_EQ(elsewhere->SetUsage(), DM_RESULT_FAIL);
    EXPECT_TRUE(log.contains("GetReport failed"));
    EXPECT_EQ(elsewhere->WriteReport(), DM_RESULT_FAIL);
    EXPECT_EQ(elsewhere->ReadFeature(), static_cast<DMResult>(8));

    // An input object refuses all three ways of writing, even with a full three-byte report.
    UsagePtr input = make(Input);
    const uint8_t bytes[] = {0x01, 0x00, 0x00};
    EXPECT_EQ(input->WriteReportRaw(bytes, 3), DM_RESULT_FAIL);
    EXPECT_EQ(input->WriteReportCT(bytes, 3), DM_RESULT_FAIL);
    EXPECT_EQ(input->WriteReport(bytes, 3), DM_RESULT_FAIL);
    uint32_t value = 0;
    // 0x8D is an output usage, so it cannot be decoded from an input report.
    EXPECT_EQ(input->GetData(kVendor, 0x8D, bytes, 3, value), DM_RESULT_FAIL);
    // A caller's report is read within the length it gives; a negative one is refused.
    EXPECT_EQ(input->GetData(kVendor, 0x40, bytes, -1, value), DM_RESULT_ILLEGAL_ARGUMENT);
    EXPECT_EQ(input->GetValue(kVendor, 0x40, const_cast<uint8_t*>(bytes), -5, value), DM_RESULT_ILLEGAL_ARGUMENT);
    USAGE list[4];
    // Goes in as the capacity of the list.
    uint32_t count = 4;
    EXPECT_EQ(input->GetUsages(kVendor, list, count, bytes, -1), DM_RESULT_ILLEGAL_ARGUMENT);
    // Holds the report ID alone, while 0x40 lies in the third byte. The test asks only that the
    // read does not succeed, not for a certain code.
    const uint8_t shortReport[] = {0x01};
    EXPECT_NE(input->GetData(kVendor, 0x40, shortReport, 1, value), DM_RESULT_SUCCESS);

    UsagePtr feature = make(Feature);
    feature->AddUsage(kVendor, 0x8D);
    EXPECT_EQ(feature->ReadFeature(), static_cast<DMResult>(8));
}

TEST_F(DeviceUsageLayer, FeatureReadModifyWriteKeepsTheRestOfTheReport)
{
    // Report 3 starts with 0x08 clear in bit 0, another bit set, and 0x11 as the value of 0xC3.
    sim.setFeature(3, {0x03, 0x02, 0x11});
    UsagePtr usage = make(Feature);
    usage->AddUsage(kVendor, 0x08, 1);
    ASSERT_EQ(usage->ReadFeature(), DM_RESULT_SUCCESS);
    uint32_t value = 0;
    ASSERT_EQ(usage->GetValue(kVendor, 0xC3, value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0x11u);
    // Has to follow ReadFeature, which fills the buffer with the device's state. SetUsage then
    // changes only the listed usage: 0x02 | 0x01 = 0x03, and 0x11 stays.
    ASSERT_EQ(usage->SetUsage(), DM_RESULT_SUCCESS);
    ASSERT_EQ(usage->WriteReportWithDelay(), DM_RESULT_SUCCESS);
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{0x03, 0x03, 0x11}));
    // A second GetReport does not lay the buffer out again.
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(usage->GetReport(&buffer, &length), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), (std::vector<uint8_t>{0x03, 0x03, 0x11}));
}

TEST_F(DeviceUsageLayer, WriteWithDelayWaitsTheProductDelayAlsoAfterAFailedWrite)
{
    // Start and end are both taken from TimeSeam, the clock sped up here, so the 150 ms are
    // counted in its time and not in real time.
    Korvane::TimeSeam::ScopedSpeed faster(100.0);
    attributes->SetDelayTime(150);
    for (bool fail : {false, true}) {
        UsagePtr usage = make(Output);
        usage->AddUsage(kVendor, 0x8D, 1);
        ASSERT_EQ(usage->SetUsage(), DM_RESULT_SUCCESS);
        if (fail)
            sim.failNext(1, io::kError, SimTransferFilter::Output);
        auto start = Korvane::TimeSeam::now();
        DMResult result = usage->WriteReportWithDelay();
        EXPECT_GE(Korvane::TimeSeam::now() - start, std::chrono::milliseconds(150)) << fail;
        EXPECT_EQ(result == DM_RESULT_SUCCESS, !fail);
    }
    // The delay is taken when the object is made.
    UsagePtr before = make(Output);
    attributes->SetDelayTime(0);
    before->AddUsage(kVendor, 0x8D, 1);
    auto start = Korvane::TimeSeam::now();
    // Made while the delay was 150, the object still waits that long although the attributes now
    // say 0. The write also succeeds without a SetUsage call before it.
    ASSERT_EQ(before->WriteReportWithDelay(), DM_RESULT_SUCCESS);
    EXPECT_GE(Korvane::TimeSeam::now() - start, std::chrono::milliseconds(150));
}

TEST_F(DeviceUsageLayer, InputReportsAreReadBackByUsage)
{
    // Queued before ReadInput so that there is a report to fetch. 0x05 sets bits 0 and 2, which
    // are 0x20 and 0x2F; bit 1, 0x21, is clear; 0x33 is the value of 0x40.
    send(sim, {{0x01, 0x05, 0x33}});
    UsagePtr usage = make(Input);
    usage->AddUsage(kVendor, 0x20);
    usage->AddUsage(0x000B, 0x21);
    usage->AddUsage(kVendor, 0x2F);
    ASSERT_EQ(usage->ReadInput(), DM_RESULT_SUCCESS);
    // Copies the state of the buttons from the buffer into the list entries, so it comes after
    // ReadInput and before the values are looked up.
    ASSERT_EQ(usage->GetUsage(), DM_RESULT_SUCCESS);
    EXPECT_EQ(usage->FindUsage(0x20)->value, 1u);
    EXPECT_EQ(usage->FindUsage(0x21)->value, 0u);
    EXPECT_EQ(usage->FindUsage(0x2F)->value, 1u);
    uint32_t value = 0;
    ASSERT_EQ(usage->GetValue(kVendor, 0x40, value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0x33u);
    // Cleared so that the next check cannot pass on the number left by GetValue.
    value = 0;
    ASSERT_EQ(usage->GetData(kVendor, 0x40, value), DM_RESULT_SUCCESS);
    EXPECT_EQ(value, 0x33u);
    USAGE pressed[8] = {};
    // Capacity going in, number of pressed usages coming out: 8 becomes 2 here.
    uint32_t count = 8;
    ASSERT_EQ(usage->GetUsages(kVendor, pressed, count), DM_RESULT_SUCCESS);
    EXPECT_EQ(std::vector<USAGE>(pressed, pressed + count), (std::vector<USAGE>{0x20, 0x2F}));
}

TEST_F(DeviceUsageLayer, MakeAndBreakListsOfTwoReports)
{
    UsagePtr usage = make(Input);
    const int length = usage->GetMaxUsageListLength(kVendor);
    ASSERT_EQ(length, 3);
    // Decodes a report given by the caller, without any transfer. GetUsages reports how many
    // entries it filled; the rest are set to 0 so that both lists have the full length the
    // comparison works on. 0x03 gives {0x20, 0x21, 0}.
    auto pressedIn = [&](std::vector<uint8_t> report) {
        std::vector<USAGE> list(static_cast<size_t>(length));
        uint32_t count = static_cast<uint32_t>(length);
        EXPECT_EQ(usage->GetUsages(kVendor, list.data(), count, report.data(), static_cast<int32_t>(report.size())),
                  DM_RESULT_SUCCESS);
        std::fill(list.begin() + count, list.end(), USAGE{0});
        return list;
    };
    std::vector<USAGE> previous = pressedIn({0x01, 0x03, 0x00}); // 0x20, 0x21
    std::vector<USAGE> current = pressedIn({0x01, 0x06, 0x00});  // 0x21, 0x2F
    // From here on the name hides the fixture's make method. The 0xEE filling shows that unused
    // slots are overwritten with 0 and not just left alone.
    std::vector<USAGE> make(3, 0xEE), breaks(3, 0xEE);
    // 0x21 is in both lists and drops out; 0x2F is new and 0x20 is gone. The two single-list calls
    // below must give the same results.
    ASSERT_EQ(usage->GetMakeBreakList(previous.data(), current.data(), make.data(), breaks.data(), 3),
              DM_RESULT_SUCCESS);
    EXPECT_EQ(make, (std::vector<USAGE>{0x2F, 0, 0}));
    EXPECT_EQ(breaks, (std::vector<USAGE>{0x20, 0, 0}));
    std::vector<USAGE> onlyMake(3, 0xEE);
    ASSERT_EQ(usage->GetMakeList(previous.data(), current.data(), onlyMake.data(), 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(onlyMake, make);
    std::vector<USAGE> onlyBreak(3, 0xEE);
    ASSERT_EQ(usage->GetBreakList(previous.data(), current.data(), onlyBreak.data(), 3), DM_RESULT_SUCCESS);
    EXPECT_EQ(onlyBreak, breaks);
    EXPECT_EQ(usage->GetMakeList(previous.data(), current.data(), onlyMake.data(), -1), DM_RESULT_ILLEGAL_ARGUMENT);
}

TEST_F(DeviceUsageLayer, SimpleUsageTurnsFailuresIntoExceptions)
{
    UsagePtr output = make(Output);
    // Gets the bare pointer only; the UsagePtr remains the owner and has to outlive it.
    SimpleDevUsage writer{output.get(), Output, kVendor, 0x8D};
    try {
        writer.Read();
        // Reached only if Read does not throw. The try block is used because the text and the code
        // of the exception are checked, which EXPECT_THROW cannot do.
        FAIL() << "an output record cannot read";
    } catch (const DevMgrExc& e) {
        EXPECT_STREQ(e.what(), "Report type incompatible");
        EXPECT_EQ(e.code(), DM_RESULT_FAIL);
    }
    // The refusal comes before anything is sent to or asked of the device.
    EXPECT_EQ(sim.transfers().size(), 0u);
    writer.SetUsageEx(kVendor, 0x9E, true);
    EXPECT_EQ(writer.Write(), 0);
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{0x02, 0x02, 0x00}));
    // 0x20 is an input usage, so no output buffer can be prepared from this list. SetUsageEx
    // therefore throws although 0x8D itself is an output usage, and Write throws after it.
    UsagePtr misplaced = make(Output);
    misplaced->AddUsage(kVendor, 0x20);
    SimpleDevUsage failing{misplaced.get(), Output, kVendor, 0x20};
    try {
        failing.SetUsageEx(kVendor, 0x8D, true);
        FAIL() << "preparing the buffer fails";
    } catch (const DevMgrExc& e) {
        EXPECT_STREQ(e.what(), "SetUsageEx failed");
    }
    EXPECT_THROW(failing.Write(), DevMgrExc);

    // Makes the next feature read fail, which must reach the caller as an exception and not as a
    // result code.
    sim.failNext(1, io::kError, SimTransferFilter::FeatureRead);
    UsagePtr feature = make(Feature);
    feature->AddUsage(kVendor, 0x08);
    SimpleDevUsage reader{feature.get(), Feature, kVendor, 0x08};
    EXPECT_THROW(reader.Read(), std::runtime_error);

    // 0x04 sets bit 2 alone, so 0x2F is pressed and 0x20 is not.
    send(sim, {{0x01, 0x04, 0x00}});
    UsagePtr input = make(Input);
    SimpleDevUsage buttons{input.get(), Input, kVendor, 0x20};
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    // Fetches the object's own buffer so that the report ID, 1, can be put into its first byte
    // before Read.
    input->GetReport(&buffer, &length);
    buffer[0] = 0x01;
    EXPECT_EQ(buttons.Read(), DM_RESULT_SUCCESS);
    EXPECT_TRUE(buttons.GetBtnUsage(kVendor, 0x2F));
    EXPECT_FALSE(buttons.GetBtnUsage(kVendor, 0x20));
}
