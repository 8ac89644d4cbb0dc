/*
 * Exercises the reading and writing of single fields in a report, first on hid_parser itself and
 * then through the HIDAL_Parser handle. A parser is built from a descriptor and applied to small
 * byte buffers whose byte 0 holds the report id, or 0 for devices without ids, with the fields
 * from byte 1 on. The parser holds the layout, while the caller owns the buffer and passes its
 * length with each access. The access methods answer with a success flag, which the handle
 * functions turn into HIDAL codes, adding their own checks for a missing handle, parser or
 * argument.
 */
#include "HidTestSupport.h"
#include "Hidal/HidalParser.h"
#include "Platform/SimDescriptorBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using hidtest::kHookSwitchDescriptor;
using hidtest::parsed;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kVar = sim::kData | sim::kVariable;

// Returns the usages set in the report. The list starts filled with 0xEEEE and is cut to the count
// that getUsages hands back, so entries counted but not written show up. A refused call gives the
// single value 0xDEAD, which keeps it apart from a success with no usages.
std::vector<uint16_t> usagesIn(const hid_parser& parser, ReportType type, uint16_t page, const Bytes& report,
                               uint32_t capacity = 16)
{
    std::vector<uint16_t> out(capacity, 0xEEEE);
    uint32_t count = capacity;
    if (!parser.getUsages(type, page, out.data(), count, report.data(), static_cast<uint32_t>(report.size())))
        return {0xDEAD};
    out.resize(count);
    return out;
}

} // namespace

TEST(UsageAccess, HookSwitchCapsAndUsages)
{
    auto parser = parsed(kHookSwitchDescriptor);
    ASSERT_TRUE(parser);
    DeviceCaps caps{};
    EXPECT_EQ(parser->getDeviceCaps(nullptr), 0);
    EXPECT_EQ(parser->getDeviceCaps(&caps), 1);
    EXPECT_EQ(caps.UsagePage, 0x0B);
    EXPECT_EQ(caps.Usage, 0x05);
    // One byte for the report id plus one for the switch bit and its padding. Directions without
    // any field still report 1, the id byte alone.
    EXPECT_EQ(caps.InputReportByteLength, 2);
    EXPECT_EQ(caps.NumberInputButtonCaps, 1);
    EXPECT_EQ(caps.NumberInputValueCaps, 0);
    EXPECT_EQ(caps.NumberInputDataIndices, 1);
    EXPECT_EQ(caps.OutputReportByteLength, 1);
    EXPECT_EQ(caps.FeatureReportByteLength, 1);
    EXPECT_EQ(caps.NumberOutputButtonCaps + caps.NumberOutputValueCaps + caps.NumberOutputDataIndices +
                  caps.NumberFeatureButtonCaps + caps.NumberFeatureValueCaps + caps.NumberFeatureDataIndices,
              0);

    struct Case {
        Bytes report;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {{0x01, 0x01}, {0x20}},
        {{0x01, 0x00}, {}},
        {{0x02, 0x01}, {}},     // another report id
        {{0x00, 0x01}, {0x20}}, // byte 0 of 0 filters nothing
        {{0x01, 0xFF}, {0x20}}, // padding bits carry no usage
    };
    for (const Case& c : cases)
        EXPECT_EQ(usagesIn(*parser, Input, 0x0B, c.report), c.expected) << int{c.report[0]} << int{c.report[1]};
    EXPECT_EQ(usagesIn(*parser, Input, 0x0C, {0x01, 0x01}), std::vector<uint16_t>{});
    EXPECT_EQ(usagesIn(*parser, Input, 0x0B, {0x01, 0x01}, 0), std::vector<uint16_t>{}); // no room: dropped

    Bytes report(2, 0);
    const uint16_t hook[] = {0x20};
    // Setting a usage also writes the report id into byte 0, which starts as 0. Clearing it again
    // takes away the bit and leaves the id.
    EXPECT_TRUE(parser->setUsages(Input, 0x0B, hook, 1, report.data(), 2));
    EXPECT_EQ(report, (Bytes{0x01, 0x01}));
    EXPECT_TRUE(parser->unsetUsages(Input, 0x0B, hook, 1, report.data(), 2));
    EXPECT_EQ(report, (Bytes{0x01, 0x00}));
    // 0x0120 shares its low byte with the hook switch 0x20 but must not match it. Usages that are
    // not found are passed over and the call still succeeds.
    const uint16_t missing[] = {0x21, 0x0120};
    EXPECT_TRUE(parser->setUsages(Input, 0x0B, missing, 2, report.data(), 2));
    EXPECT_EQ(report, (Bytes{0x01, 0x00}));
}

TEST(UsageAccess, UsageListDifference)
{
    // 0x20 is only in the previous list and so is a break, 0x21 only in the current one and so is
    // a make. 0x2F is in both, at different positions, and appears in neither result.
    const uint16_t previous[] = {0x20, 0x2F, 0x00};
    const uint16_t current[] = {0x2F, 0x21, 0x00};
    uint16_t breaks[] = {0x77, 0x77, 0x77};
    uint16_t makes[] = {0x77, 0x77, 0x77};
    EXPECT_EQ(hidal_get_usage_list_difference(previous, current, breaks, makes, 3), HIDAL_OK);
    // Entries behind the found ones keep 0x77: no closing 0 is written, so a caller has to clear
    // the result lists beforehand to detect their end.
    EXPECT_EQ(std::vector<uint16_t>(breaks, breaks + 3), (std::vector<uint16_t>{0x20, 0x77, 0x77}));
    EXPECT_EQ(std::vector<uint16_t>(makes, makes + 3), (std::vector<uint16_t>{0x21, 0x77, 0x77}));
    EXPECT_EQ(hidal_get_usage_list_difference(nullptr, current, breaks, makes, 3), HIDAL_OK);
}

TEST(UsageAccess, HeadsetCapsFollowThePrimaryCollection)
{
    auto parser = parsed(sim::headsetDescriptor());
    ASSERT_TRUE(parser);
    DeviceCaps caps{};
    parser->getDeviceCaps(&caps);
    // Only the telephony collection counts: the consumer report (id 3) and
    // the vendor features (id 4) lie outside it.
    EXPECT_EQ(caps.UsagePage, 0x0B);
    EXPECT_EQ(caps.Usage, 0x05);
    EXPECT_EQ(caps.InputReportByteLength, 2);
    EXPECT_EQ(caps.NumberInputButtonCaps, 5);
    EXPECT_EQ(caps.NumberInputValueCaps, 0);
    EXPECT_EQ(caps.OutputReportByteLength, 2);
    EXPECT_EQ(caps.NumberOutputButtonCaps, 5);
    EXPECT_EQ(caps.NumberOutputDataIndices, 5);
    EXPECT_EQ(caps.FeatureReportByteLength, 1);
    EXPECT_EQ(caps.NumberFeatureDataIndices, 0);

    std::vector<ButtonCap> buttons;
    EXPECT_TRUE(parser->getDeviceButtonCaps(Input, buttons));
    ASSERT_EQ(buttons.size(), 5u);
    const ButtonCap& mute = buttons[3];
    EXPECT_EQ(mute.UsagePage, 0x0B);
    EXPECT_EQ(mute.ReportID, 1);
    EXPECT_EQ(mute.BitField, 0x26);
    EXPECT_EQ(mute.LinkUsagePage, 0x0B);
    EXPECT_EQ(mute.LinkUsage, 0x05);
    EXPECT_EQ(mute.Usage, 0x2F);
    EXPECT_EQ(mute.DataIndex, 3);
    EXPECT_EQ(mute.IsRange, 0);
    // An unknown report type succeeds as well but empties the vector, which still held the five
    // buttons.
    EXPECT_TRUE(parser->getDeviceButtonCaps(static_cast<ReportType>(7), buttons));
    EXPECT_TRUE(buttons.empty());

    // getUsages asks for the enclosing collection's page; setUsages for the
    // item's own (the LEDs sit on page 0x08 inside the telephony collection).
    EXPECT_EQ(usagesIn(*parser, Input, 0x0C, {0x03, 0x01}), std::vector<uint16_t>{0xE9});
    EXPECT_EQ(usagesIn(*parser, Input, 0x0B, {0x01, 0x19}), (std::vector<uint16_t>{0x20, 0x2F, 0x97}));
    Bytes leds(2, 0);
    const uint16_t muteLed[] = {0x09};
    // LED usage 0x09 is bit 1, hence 0x02, and report id 1 is filled in. The same usage asked for
    // on page 0x0B finds no item and changes nothing.
    parser->setUsages(Output, 0x08, muteLed, 1, leds.data(), 2);
    EXPECT_EQ(leds, (Bytes{0x01, 0x02}));
    parser->setUsages(Output, 0x0B, muteLed, 1, leds.data(), 2);
    EXPECT_EQ(leds, (Bytes{0x01, 0x02}));
}

// Without report ids every report is filed under id 0, behind the top-level
// Collection; the byte lengths still count its fields.
TEST(UsageAccess, DeviceWithoutReportIds)
{
    auto parser = parsed(sim::noReportIdDescriptor());
    ASSERT_TRUE(parser);
    DeviceCaps caps{};
    parser->getDeviceCaps(&caps);
    // Byte 0 is counted though it carries no id, so one byte of fields gives 2 and no feature
    // field gives 1.
    EXPECT_EQ(caps.InputReportByteLength, 2);
    EXPECT_EQ(caps.OutputReportByteLength, 2);
    EXPECT_EQ(caps.FeatureReportByteLength, 1);
    EXPECT_EQ(usagesIn(*parser, Input, 0x0B, {0x00, 0x05}), (std::vector<uint16_t>{0x20, 0x21}));
    Bytes leds(2, 0);
    const uint16_t muteLed[] = {0x09};
    parser->setUsages(Output, 0x08, muteLed, 1, leds.data(), 2);
    EXPECT_EQ(leds, (Bytes{0x00, 0x02}));
}

TEST(UsageAccess, VendorValuesRangesAndCounts)
{
    auto parser = parsed(sim::vendorDescriptor());
    ASSERT_TRUE(parser);
    DeviceCaps caps{};
    parser->getDeviceCaps(&caps);
    EXPECT_EQ(caps.UsagePage, 0xFFA0);
    EXPECT_EQ(caps.InputReportByteLength, 63);
    EXPECT_EQ(caps.NumberInputButtonCaps, 4);
    EXPECT_EQ(caps.NumberInputValueCaps, 4);
    EXPECT_EQ(caps.OutputReportByteLength, 63);
    EXPECT_EQ(caps.NumberOutputButtonCaps, 3);
    EXPECT_EQ(caps.NumberOutputValueCaps, 2);
    EXPECT_EQ(caps.FeatureReportByteLength, 9);
    EXPECT_EQ(caps.NumberFeatureButtonCaps, 2);
    EXPECT_EQ(caps.NumberFeatureValueCaps, 4);

    std::vector<ButtonCap> buttons;
    parser->getDeviceButtonCaps(Input, buttons);
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(buttons[0].IsRange, 1);
    EXPECT_EQ(buttons[0].Usage, 0xB1);
    std::vector<ValueCap> values;
    parser->getDeviceValueCaps(Input, values);
    ASSERT_EQ(values.size(), 4u);
    const ValueCap& signedOne = values[2];
    EXPECT_EQ(signedOne.ReportID, 2);
    EXPECT_EQ(signedOne.LogicalMin, 128); // one-byte -128, not sign-extended
    EXPECT_EQ(signedOne.LogicalMax, 127);
    EXPECT_EQ(signedOne.HasNull, 1);
    EXPECT_EQ(signedOne.BitSize, 8);
    EXPECT_EQ(signedOne.NotRange.Usage, 0x81);
    EXPECT_EQ(signedOne.NotRange.DataIndex, 13);
    EXPECT_EQ(signedOne.NotRange.Reserved[0], 0);

    // Values across items of one kind under one report id.
    Bytes report(5, 0);
    // 0x80 is a 16-bit field in bytes 2 and 3, low byte first, so 0xBEEF is stored as EF BE. 0x81
    // has 8 bits in byte 4, and 0x1FF is cut to 0xFF. Report id 2 is filled in on the way.
    EXPECT_TRUE(parser->setValue(Input, 0xFFA0, 0x80, 0xBEEF, report.data(), 5));
    EXPECT_TRUE(parser->setValue(Input, 0xFFA0, 0x81, 0x1FF, report.data(), 5));
    EXPECT_EQ(report, (Bytes{0x02, 0x00, 0xEF, 0xBE, 0xFF}));
    uint32_t value = 0;
    EXPECT_TRUE(parser->getValue(Input, 0xFFA0, 0x80, value, report.data(), 5));
    EXPECT_EQ(value, 0xBEEFu);
    // The result is 0xFF and not -1, though the field's range starts at -128: the sign bit is not
    // extended, and callers that expect a signed value have to convert it.
    EXPECT_TRUE(parser->getValue(static_cast<ReportType>(9), 0xFFA0, 0x81, value, report.data(), 5));
    EXPECT_EQ(value, 0xFFu); // an unknown type reads as input
    // Data index 12 is the same field as usage 0x80. Reading it gives all 16 bits, but writing
    // touches just the lowest one, so EF becomes EE.
    EXPECT_TRUE(parser->getData(Input, 12, value, report.data(), 5));
    EXPECT_EQ(value, 0xBEEFu);
    EXPECT_TRUE(parser->setData(Input, 12, 0, report.data(), 5)); // one bit only
    EXPECT_EQ(report, (Bytes{0x02, 0x00, 0xEE, 0xBE, 0xFF}));
    EXPECT_FALSE(parser->getData(static_cast<ReportType>(9), 12, value, report.data(), 5));

    // A usage inside a range has no value of its own but an array position.
    EXPECT_FALSE(parser->getValue(Input, 0xFFA0, 0xB3, value, report.data(), 5));
    Bytes buttonsReport = {0x01, 0x01, 0x00};
    uint8_t array[2] = {0x55, 0x55};
    EXPECT_TRUE(parser->getValueArray(Input, 0xFFA0, 0xB3, array, 1, buttonsReport.data(), 3));
    EXPECT_EQ(array[0], 1);
    Bytes pipe(63, 0);
    pipe[0] = 4;
    pipe[1] = 0x11;
    pipe[2] = 0x22;
    // Asking for fewer bytes than the 62 in the field is allowed and copies the first ones. A
    // request for 0 bytes needs no target.
    EXPECT_TRUE(parser->getValueArray(Output, 0xFFA0, 0x8A, array, 2, pipe.data(), 63));
    EXPECT_EQ(array[0], 0x11);
    EXPECT_EQ(array[1], 0x22);
    EXPECT_TRUE(parser->getValueArray(Output, 0xFFA0, 0x8A, nullptr, 0, pipe.data(), 63));
    uint32_t size = 0;
    EXPECT_TRUE(parser->getValueArraySize(size, Output, 0xFFA0, 0x8A));
    EXPECT_EQ(size, 62u);
    size = 5;
    EXPECT_FALSE(parser->getValueArraySize(size, Output, 0xFFA0, 0x77));
    EXPECT_EQ(size, 5u);

    EXPECT_EQ(parser->getMaxUsageListLen(Input, 0xFFA0), 4u); // the range counts once
    // Eight input items, four buttons and four values, less the range give 7. This counts items
    // and is no limit for data indices: 0x81 above has index 13.
    EXPECT_EQ(parser->getMaxDataIndex(Input), 7u);            // and not at all here
    EXPECT_EQ(parser->getMaxUsageListLen(static_cast<ReportType>(3), 0xFFA0), 0u);
}

// The parser keeps the low byte of a declared usage but compares it with the full 16 bits asked
// for. 0x0124 is therefore filed as 0x24: a request for 0x0124 fails, and one for 0x24 reaches the
// field.
TEST(UsageAccess, UsagesAbove255AreNeverFound)
{
    std::vector<uint8_t> bytes = sim::DescriptorBuilder()
                                     .usagePage(0x09).usage(0x01).collection()
                                     .usage(0x0124).logical(0, 1).reportSize(1).reportCount(1).output(kVar)
                                     .outputPadding(7)
                                     .endCollection()
                                     .bytes();
    auto parser = parsed(bytes);
    ASSERT_TRUE(parser);
    Bytes report(2, 0);
    uint32_t value = 0;
    const uint16_t high[] = {0x0124};
    EXPECT_FALSE(parser->setValue(Output, 0x09, 0x0124, 1, report.data(), 2));
    EXPECT_FALSE(parser->getValue(Output, 0x09, 0x0124, value, report.data(), 2));
    parser->setUsages(Output, 0x09, high, 1, report.data(), 2);
    EXPECT_EQ(report, (Bytes{0x00, 0x00}));
    EXPECT_TRUE(parser->setValue(Output, 0x09, 0x24, 1, report.data(), 2));
    EXPECT_EQ(report, (Bytes{0x00, 0x01}));
}

// Every access stays inside the caller's buffer: a field beyond it fails and
// nothing is written. The buffers are exactly as long as given, so the
// address sanitizer would see any stray access.
TEST(UsageAccess, AccessesStayInsideTheBuffer)
{
    auto parser = parsed(sim::vendorDescriptor());
    ASSERT_TRUE(parser);
    struct Case {
        const char* name;
        uint32_t length;
        bool ok;
        bool (*run)(const hid_parser&, uint8_t*, uint32_t);
    };
    // The lengths sit on either side of the needed minimum. Usage 0x80 ends in byte 3 and needs 4
    // bytes, so 3 would hold half of it; the array of 62 bytes needs 63 with the id. The null row
    // claims 8 bytes to show that the length alone is not relied on.
    const Case cases[] = {
        {"getValue short", 3, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { uint32_t v; return p.getValue(Input, 0xFFA0, 0x80, v, r, n); }},
        {"getValue fits", 4, true, [](const hid_parser& p, uint8_t* r, uint32_t n) { uint32_t v; return p.getValue(Input, 0xFFA0, 0x80, v, r, n); }},
        {"setValue short", 3, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { return p.setValue(Input, 0xFFA0, 0x80, 0xFFFF, r, n); }},
        {"setData short", 1, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { return p.setData(Output, 2, 1, r, n); }},
        {"setData fits", 2, true, [](const hid_parser& p, uint8_t* r, uint32_t n) { return p.setData(Output, 2, 1, r, n); }},
        {"getData short", 1, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { uint32_t v; return p.getData(Feature, 4, v, r, n); }},
        {"getUsages short", 1, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { uint16_t u[8]; uint32_t c = 8; return p.getUsages(Input, 0xFFA0, u, c, r, n); }},
        {"getValueArray short", 62, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { uint8_t o[62]; return p.getValueArray(Output, 0xFFA0, 0x8A, o, 62, r, n); }},
        {"getValueArray fits", 63, true, [](const hid_parser& p, uint8_t* r, uint32_t n) { uint8_t o[62]; return p.getValueArray(Output, 0xFFA0, 0x8A, o, 62, r, n); }},
        {"empty buffer", 0, false, [](const hid_parser& p, uint8_t* r, uint32_t n) { return p.setData(Output, 0, 1, r, n); }},
        {"null buffer", 8, false, [](const hid_parser& p, uint8_t*, uint32_t n) { uint32_t v; return p.getValue(Input, 0xFFA0, 0x80, v, nullptr, n); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.length, 0);
        std::vector<uint8_t> before = buffer;
        // data() of an empty vector may or may not be null, so null is passed explicitly to make
        // that row behave the same everywhere.
        EXPECT_EQ(c.run(*parser, buffer.empty() ? nullptr : buffer.data(), c.length), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(buffer, before) << c.name;
        }
    }
    uint16_t u[4];
    uint32_t count = 4;
    // Id 0 fits every report, so it is the length and not the id that makes this call fail.
    Bytes shortReport = {0x00};
    EXPECT_FALSE(parser->getUsages(Input, 0xFFA0, u, count, shortReport.data(), 1));
    EXPECT_EQ(count, 4u); // left as it was
    Bytes report(3, 0);
    const uint16_t all[] = {0x8D, 0x18, 0x09};
    // The buffer has 3 bytes but only 1 is declared, so a write past the declared length would
    // show up in the comparison. The call succeeds even though none of the three usages was set.
    EXPECT_TRUE(parser->setUsages(Output, 0xFFA0, all, 3, report.data(), 1)); // skips what does not fit
    EXPECT_EQ(report, (Bytes{0, 0, 0}));
}

// Fields wider than a value are refused; a field size from the descriptor
// never drives a long loop.
TEST(UsageAccess, WideFieldsAreRefused)
{
    // Usage 0x40 is 33 bits wide, one more than fits into a 32-bit value. For 0x41 the raw global
    // items 7 and 9 set report size 0xFFFFFFFF and report count 0xFFFF, whose product overflows 32
    // bits.
    std::vector<uint8_t> bytes = sim::DescriptorBuilder()
                                     .usagePage(0xFFA0).usage(0x01).collection()
                                     .usage(0x40).reportSize(33).reportCount(1).input(kVar)
                                     .usage(0x41).item(kHidItemGlobal, 7, 0xFFFFFFFF, 4).item(kHidItemGlobal, 9, 0xFFFF, 2).input(kVar)
                                     .endCollection()
                                     .bytes();
    auto parser = parsed(bytes);
    ASSERT_TRUE(parser);
    DeviceCaps caps{};
    parser->getDeviceCaps(&caps);
    EXPECT_EQ(caps.InputReportByteLength, 0xFFFF); // saturated, not wrapped
    Bytes report(16, 0xFF);
    uint32_t value = 0;
    EXPECT_FALSE(parser->getValue(Input, 0xFFA0, 0x40, value, report.data(), 16));
    EXPECT_FALSE(parser->setValue(Input, 0xFFA0, 0x40, 1, report.data(), 16));
    EXPECT_FALSE(parser->getData(Input, 0, value, report.data(), 16));
    EXPECT_FALSE(parser->getValue(Input, 0xFFA0, 0x41, value, report.data(), 16));
    uint8_t out[16];
    // Width is no obstacle for an array copy as long as the request stays in the buffer. 0x41
    // starts at bit 41, 8 for byte 0 and 33 for 0x40: 4 bytes end at bit 73 of 128, while 16 bytes
    // would end at bit 169.
    EXPECT_TRUE(parser->getValueArray(Input, 0xFFA0, 0x40, out, 4, report.data(), 16));
    EXPECT_TRUE(parser->getValueArray(Input, 0xFFA0, 0x41, out, 4, report.data(), 16));
    EXPECT_FALSE(parser->getValueArray(Input, 0xFFA0, 0x41, out, 16, report.data(), 16)); // beyond the buffer
    uint32_t size = 0;
    EXPECT_TRUE(parser->getValueArraySize(size, Input, 0xFFA0, 0x41));
    EXPECT_EQ(size, 0xFFFFFFFFu);
    // Writing by index changes one bit only and so works on a wide field, where getData has
    // refused index 0. The buffer was all FF, and FE shows the cleared lowest bit.
    EXPECT_TRUE(parser->setData(Input, 0, 0, report.data(), 16));
    EXPECT_EQ(report[1], 0xFE);
}

TEST(ParserHandle, WithoutParser)
{
    HIDAL_Parser empty;
    DeviceCaps caps{};
    std::vector<ButtonCap> buttons;
    std::vector<ValueCap> values;
    uint8_t report[4] = {};
    uint16_t usages[4] = {};
    uint32_t count = 4, value = 0;
    // A missing handle and a handle without a parser must give the same answers. Functions that
    // return a count or a size have no room for an error code and give 0.
    for (HIDAL_Parser* handle : {static_cast<HIDAL_Parser*>(nullptr), &empty}) {
        EXPECT_EQ(hidal_get_device_capabilities(handle, &caps), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_button_caps(handle, Input, buttons), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_value_caps(handle, Input, values), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_max_usage_list_len(handle, Input, 0x0B), 0u);
        EXPECT_EQ(hidal_get_max_data_index(handle, Input), 0u);
        EXPECT_EQ(hidal_set_usages(handle, Input, 0x0B, usages, 1, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_unset_usages(handle, Input, 0x0B, usages, 1, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_usages(handle, Input, 0x0B, usages, count, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_value(handle, Input, 0x0B, 0x20, value, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_set_value(handle, Input, 0x0B, 0x20, 1, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_value_array_size(handle, Input, 0x0B, 0x20), 0u);
        EXPECT_EQ(hidal_get_value_array(handle, Input, 0x0B, 0x20, report, 1, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_set_data(handle, Input, 0, 1, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_data(handle, Input, 0, value, report, 4), HIDAL_INVALID_PARSER);
        EXPECT_EQ(hidal_get_device(handle), nullptr);
        hidal_dump_report_descriptor(handle);
    }
    // The order of the checks decides the code: a missing handle comes first, then the missing
    // structure, and an empty handle is noticed only after that.
    EXPECT_EQ(hidal_get_device_capabilities(nullptr, nullptr), HIDAL_INVALID_PARSER);
    EXPECT_EQ(hidal_get_device_capabilities(&empty, nullptr), HIDAL_INVALID_PARAMETER);
    EXPECT_EQ(count, 4u);
}

TEST(ParserHandle, ResultsAndReportBuffers)
{
    HIDAL_Parser handle(hidal_make_parser(kHookSwitchDescriptor.data(), 25, 0));
    ASSERT_TRUE(handle.parser());
    DeviceCaps caps{};
    EXPECT_EQ(hidal_get_device_capabilities(&handle, &caps), HIDAL_OK);
    EXPECT_EQ(caps.InputReportByteLength, 2);
    EXPECT_EQ(hidal_get_device_capabilities(&handle, nullptr), HIDAL_INVALID_PARAMETER);

    uint8_t report[2] = {0x55, 0x55};
    // Needs no handle: the id goes into byte 0 and the rest is zeroed, which clears the 0x55
    // filling.
    EXPECT_EQ(hidal_init_report_buffer_for_id(nullptr, Output, 1, report, 2), HIDAL_OK);
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[1], 0);
    EXPECT_EQ(hidal_init_report_buffer_for_id(&handle, Input, 1, nullptr, 2), HIDAL_ERROR);
    EXPECT_EQ(hidal_init_report_buffer_for_id(&handle, Input, 1, report, 0), HIDAL_ERROR);

    uint32_t value = 0;
    // Sets bit 0 of byte 1, and the calls below read it back by usage. A usage or an index that
    // does not exist gives HIDAL_ERROR, unlike setUsages, which passes over it.
    EXPECT_EQ(hidal_set_data(&handle, Input, 0, 1, report, 2), HIDAL_OK);
    EXPECT_EQ(hidal_get_value(&handle, Input, 0x0B, 0x20, value, report, 2), HIDAL_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(hidal_get_value(&handle, Input, 0x0B, 0x21, value, report, 2), HIDAL_ERROR);
    EXPECT_EQ(hidal_set_data(&handle, Input, 5, 1, report, 2), HIDAL_ERROR);
    uint16_t usages[2] = {};
    uint32_t count = 2;
    EXPECT_EQ(hidal_get_usages(&handle, Input, 0x0B, usages, count, report, 2), HIDAL_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(hidal_get_usages(&handle, Input, 0x0B, usages, count, report, 1), HIDAL_ERROR);
    EXPECT_EQ(hidal_get_max_usage_list_len(&handle, Input, 0x0B), 1u);
    EXPECT_EQ(hidal_get_value_array_size(&handle, Input, 0x0B, 0x20), 1u);
}

TEST(ParserHandle, ShareOutlivesTheDeviceAndANewParseIsPublished)
{
    int deviceStandIn = 0;
    auto device = reinterpret_cast<HIDAL_Device*>(&deviceStandIn);
    auto handle = std::make_shared<HIDAL_Parser>(hidal_make_parser(kHookSwitchDescriptor.data(), 25, 0), device);
    EXPECT_EQ(hidal_get_device(handle.get()), device);

    // Shares ownership, so setParser can replace the parser in the handle without ending the one
    // held here.
    std::shared_ptr<const hid_parser> before = handle->parser();
    // The descriptor is a temporary that is gone after this statement, so the parser has to take
    // what it needs during the call.
    handle->setParser(hidal_make_parser(sim::vendorDescriptor().data(),
                                        static_cast<uint32_t>(sim::vendorDescriptor().size()), 0));
    DeviceCaps caps{};
    hidal_get_device_capabilities(handle.get(), &caps);
    EXPECT_EQ(caps.UsagePage, 0xFFA0);
    before->getDeviceCaps(&caps); // an earlier snapshot stays whole
    EXPECT_EQ(caps.UsagePage, 0x0B);

    // Only the link to the device is cut; the parser stays usable for those who still hold the
    // handle.
    handle->setDevice(nullptr); // the device was closed
    EXPECT_EQ(hidal_get_device(handle.get()), nullptr);
    EXPECT_EQ(hidal_get_device_capabilities(handle.get(), &caps), HIDAL_OK);
    EXPECT_EQ(hidal_make_parser(nullptr, 0, 0), nullptr);
}
