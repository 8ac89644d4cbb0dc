/*
 * Checks a HID report descriptor parser by building descriptors as bytes, parsing them and
 * comparing the resulting records. The bytes come from shared examples, from DescriptorBuilder or
 * from literal lists, and go through parsed(), or straight into hid_parser::parse() where a
 * failure is expected. The parser keeps the main items in descriptor order and also groups them by
 * report id, and the tests read both views. For usage checks, records() flattens the usages of one
 * main item kind into a short string, so that a whole layout is compared in one line.
 */
#include "HidTestSupport.h"
#include "Platform/SimDescriptorBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using hidtest::kHookSwitchDescriptor;
using hidtest::parsed;
using sim::DescriptorBuilder;

namespace {

// The flags of an ordinary control with one usage per field. The bits left clear mean Absolute,
// Linear and Preferred_State, which the dump test shows spelled out for such an item.
constexpr uint32_t kVar = sim::kData | sim::kVariable;

// The usage records of every main item of a kind, as "[min-max@first-last]"
// for ranges and "[usage@index]" for single usages, one bracket per item.
std::string records(const hid_parser& parser, uint8_t kind = kHidInput)
{
    std::string out;
    // The longest text is a range: two 32-bit hex numbers, two 32-bit decimals and three
    // separators make 8+8+10+10+3 = 39 characters, which fits with the terminator.
    char buf[48];
    for (const auto& mainItem : parser.main_items) {
        if (mainItem->kind() != kind)
            continue;
        // The bracket is written even when the item has no usages, so a constant padding field
        // shows as [] and still holds its place in the string.
        out += "[";
        for (size_t i = 0; i < mainItem->usages.size(); ++i) {
            const hid_usage& u = *mainItem->usages[i];
            // A single usage keeps its value and its index in the min fields, so the max fields
            // are read for ranges only.
            if (u.is_range)
                std::snprintf(buf, sizeof buf, "%x-%x@%u-%u", u.usage_min, u.usage_max, u.data_index_min,
                              u.data_index_max);
            else
                std::snprintf(buf, sizeof buf, "%x@%u", u.usage_min, u.data_index_min);
            out += (i ? "," : "") + std::string(buf);
        }
        out += "]";
    }
    return out;
}

// A button collection around the given items.
std::vector<uint8_t> buttons(DescriptorBuilder inner)
{
    // The collection is left open here, the inner items follow it, and 0xC0, an End Collection
    // without data bytes, closes it. Inner items use page 0x09 unless they set their own.
    std::vector<uint8_t> bytes = DescriptorBuilder().usagePage(0x09).usage(0x01).collection().bytes();
    bytes.insert(bytes.end(), inner.bytes().begin(), inner.bytes().end());
    bytes.push_back(0xC0);
    return bytes;
}

} // namespace

TEST(DescriptorParser, HookSwitchExample)
{
    // The builder writes the example byte for byte.
    EXPECT_EQ(DescriptorBuilder()
                  .usagePage(0x0B).usage(0x05).collection(sim::kApplication)
                  .reportId(1).usage(0x20).logical(0, 1).reportSize(1).reportCount(1).input(kVar)
                  .reportSize(7).input(sim::kConstant)
                  .endCollection()
                  .bytes(),
              kHookSwitchDescriptor);

    // Page 0 asks for no particular page, so the parser settles on the descriptor's own, 0x0B.
    auto parser = parsed(kHookSwitchDescriptor, 0);
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->primary_usage_page, 0x0B);
    EXPECT_EQ(parser->items.size(), 13u);
    // The collection opens before the Report ID item and is filed under id 0. What follows that
    // item, the End Collection included, is filed under id 1.
    ASSERT_EQ(parser->report_ids.size(), 2u);
    const hid_report_id& id0 = *parser->report_ids.at(0);
    const hid_report_id& id1 = *parser->report_ids.at(1);
    ASSERT_EQ(id0.main_items.size(), 1u);
    EXPECT_EQ(id0.main_items[0]->kind(), kHidCollection);
    ASSERT_EQ(id1.main_items.size(), 3u);
    EXPECT_EQ(id1.main_items[0]->kind(), kHidInput);
    EXPECT_EQ(id1.main_items[1]->kind(), kHidInput);
    EXPECT_EQ(id1.main_items[2]->kind(), kHidEndCollection);
    // The 1-bit switch and the 7 constant bits make 8 bits, so the length is 1 byte. The report id
    // byte is not counted.
    EXPECT_EQ(id1.input_length, 1u);
    EXPECT_EQ(id1.output_length, 0u);
    EXPECT_EQ(records(*parser), "[20@0][]");
    EXPECT_EQ(id1.main_items[0]->parent.lock(), parser->collections.at(0));
    // Report Count is a global item, so the 1 set for the switch still applies here and the size
    // in bits is 7 * 1.
    EXPECT_EQ(id1.main_items[1]->buffer_size, 7u);

    // The start value differs from the expected 1, so a call that returned true without writing
    // size would be noticed.
    uint32_t size = 99;
    EXPECT_TRUE(parser->getReportBufferSize(1, kHidInput, size));
    EXPECT_EQ(size, 1u);
    // A collection has no report length, and id 7 does not occur in this descriptor, so both
    // lookups answer false.
    EXPECT_FALSE(parser->getReportBufferSize(1, kHidCollection, size));
    EXPECT_FALSE(parser->getReportBufferSize(7, kHidInput, size));
    uint16_t page = 0;
    EXPECT_TRUE(parser->getPrimaryUsagePage(page));
    EXPECT_EQ(page, 0x0B);
}

TEST(DescriptorParser, FailureInputs)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t page;
    };
    // The low two bits of an item's prefix give its data length, where 3 means four bytes. So 0x27
    // asks for four bytes but finds two, and the final 0x07 finds none. Both entries close their
    // collection first, which leaves the missing data as the reason to fail. Page 0xFFA0 is not
    // found because the hook switch descriptor has only page 0x0B.
    const Case cases[] = {
        {"empty", {}, 0},
        {"no collection", DescriptorBuilder().usagePage(0x0B).usage(0x20).reportSize(1).reportCount(1).input(kVar).bytes(), 0},
        {"reserved global tag", {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0xC4, 0x00, 0xC0}, 0},
        {"reserved local tag before a main item", {0x05, 0x0B, 0x09, 0x05, 0x68, 0xA1, 0x01, 0xC0}, 0},
        {"local tag above 10", {0x05, 0x0B, 0xB8, 0x00, 0xA1, 0x01, 0xC0}, 0},
        {"primary page not found", kHookSwitchDescriptor, 0xFFA0},
        {"item runs past the end", {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01, 0xC0, 0x27, 0x01, 0x02}, 0},
        {"four-byte item cut short", {0x05, 0x0B, 0xA1, 0x01, 0xC0, 0x07}, 0},
    };
    for (const Case& c : cases) {
        // A fresh parser per case keeps the leftovers of one failed parse out of the next.
        hid_parser parser;
        EXPECT_FALSE(parser.parse(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.page)) << c.name;
    }
    hid_parser parser;
    // A null pointer is refused even though the length claims 4 bytes.
    EXPECT_FALSE(parser.parse(nullptr, 4, 0));
}

TEST(DescriptorParser, HarmlessOddItems)
{
    // A reserved local tag after the last main item is never applied; Push
    // and Pop change nothing; the long-item prefix is a reserved item with
    // two data bytes and is skipped.
    std::vector<uint8_t> bytes = DescriptorBuilder()
                                     .usagePage(0x0B).usage(0x05).collection()
                                     .reportSize(3).push().reportSize(5).pop()
                                     .raw({0xFE, 0x12, 0x34})
                                     .usage(0x20).reportCount(1).input(kVar)
                                     .endCollection()
                                     .raw({0x68})
                                     .bytes();
    auto parser = parsed(bytes);
    ASSERT_TRUE(parser);
    const auto& input = parser->main_items.at(1);
    // Pop does not bring back the 3 that was current at Push, so the last Report Size, 5, stands.
    EXPECT_EQ(input->report_size, 5u);
    // Items 0 to 6 are the page, the usage, the collection, the two sizes, Push and Pop. Data
    // bytes are read low byte first, so 0x12, 0x34 gives 0x3412.
    EXPECT_EQ(parser->items.at(7)->type, kHidItemReserved);
    EXPECT_EQ(parser->items.at(7)->size, 2u);
    EXPECT_EQ(parser->items.at(7)->value, 0x3412u);
}

TEST(DescriptorParser, RangeSemantics)
{
    struct Case {
        const char* name;
        DescriptorBuilder inner;
        std::string expected;
    };
    // Indices run on from item to item within one kind: four fields take 0 to 3 and the next usage
    // gets 4. A single minimum stays pending past its main item, which gets no record and takes no
    // index, until a maximum completes it under the next one. A second minimum closes the pair
    // instead: the record holds 5 with maximum 0 and takes six indices, so usage 7 gets index 6.
    const Case cases[] = {
        {"min then max",
         DescriptorBuilder().usageRange(1, 4).reportSize(1).reportCount(4).input(kVar).usage(5).reportCount(1).input(kVar),
         "[1-4@0-3][5@4]"},
        {"max then min",
         DescriptorBuilder().usageMax(4).usageMin(1).reportSize(1).reportCount(4).input(kVar).usage(5).reportCount(1).input(kVar),
         "[1-4@0-3][5@4]"},
        {"two minimums",
         DescriptorBuilder().usageMin(3).usageMin(5).reportSize(1).reportCount(6).input(kVar).usage(7).input(kVar),
         "[5-0@0-5][7@6]"},
        {"range completed under the next main item",
         DescriptorBuilder().usageMin(1).reportSize(1).reportCount(4).input(kVar).usageMax(4).input(kVar),
         "[][1-4@0-3]"},
        {"indices are per kind",
         DescriptorBuilder().usage(1).reportSize(1).reportCount(1).output(kVar).usage(2).input(kVar).usage(3).feature(kVar).usage(4).input(kVar),
         "[2@0][4@1]"},
        {"usages before a collection take no index",
         DescriptorBuilder().usage(9).collection(sim::kLogical).usage(1).reportSize(1).reportCount(1).input(kVar).endCollection(),
         "[1@0]"},
    };
    for (const Case& c : cases) {
        auto parser = parsed(buttons(c.inner));
        ASSERT_TRUE(parser) << c.name;
        EXPECT_EQ(records(*parser), c.expected) << c.name;
    }
}

TEST(DescriptorParser, WidthTruncation)
{
    // Oversized values lose their upper bits: id 0x101 becomes 1, report count 0x10001 becomes 1,
    // unit exponent 0x1F2 becomes 0xF2 and usage 0x0124 becomes 0x24. The last argument of item()
    // is the number of data bytes to write.
    std::vector<uint8_t> bytes = DescriptorBuilder()
                                     .usagePage(0x0B).usage(0x05).collection()
                                     .reportId(0x101)
                                     .item(kHidItemGlobal, 1, 0xFF, 1)       // Logical Minimum 0xFF
                                     .item(kHidItemGlobal, 9, 0x10001, 4)    // Report Count
                                     .item(kHidItemGlobal, 5, 0x1F2, 2)      // Unit Exponent
                                     .reportSize(1)
                                     .usage(0x0124)
                                     .input(kVar)
                                     .usageMin(0x00090001).usageMax(0x00090003).reportCount(3).input(kVar)
                                     .endCollection()
                                     .bytes();
    auto parser = parsed(bytes);
    ASSERT_TRUE(parser);
    const hid_main_item& first = *parser->main_items.at(1);
    EXPECT_EQ(first.report_id, 1);
    // The one-byte 0xFF is not sign-extended, so the minimum is 255 and not -1.
    EXPECT_EQ(first.logical_min, 255u);
    EXPECT_EQ(first.report_count, 1);
    EXPECT_EQ(first.unit_exponent, 0xF2);
    EXPECT_EQ(first.usages.at(0)->usage_min, 0x24);
    // A four-byte range bound carries the page in its upper half.
    const hid_main_item& second = *parser->main_items.at(2);
    // Page 9 replaces the global page 0x0B for this item, and the lower halves give usages 1 to 3.
    // The first input took index 0, so these take 1 to 3.
    EXPECT_EQ(second.usage_page, 0x09u);
    EXPECT_EQ(records(*parser), "[24@0][1-3@1-3]");
}

TEST(DescriptorParser, OnlyOneCollectionLevelIsRemembered)
{
    // Three collections open and the inner two close before the first input, so that input still
    // lies inside the outer collection.
    std::vector<uint8_t> bytes = DescriptorBuilder()
                                     .usagePage(0x0B).usage(0x05).collection()
                                     .collection(sim::kLogical).collection(sim::kLogical)
                                     .endCollection().endCollection()
                                     .usage(0x20).reportSize(1).reportCount(1).input(kVar)
                                     .endCollection()
                                     .collection().usage(0x21).input(kVar).endCollection()
                                     .bytes();
    auto parser = parsed(bytes);
    ASSERT_TRUE(parser);
    auto inputs = std::vector<std::shared_ptr<hid_main_item>>();
    for (const auto& m : parser->main_items)
        if (m->kind() == kHidInput)
            inputs.push_back(m);
    ASSERT_EQ(inputs.size(), 2u);
    // Closing two inner levels goes back further than the parser remembers, so this input has no
    // parent. The next top-level collection is tracked afresh, and the second input finds it.
    EXPECT_FALSE(inputs[0]->parent.lock());
    EXPECT_EQ(inputs[1]->parent.lock(), parser->collections.back());
    EXPECT_EQ(parser->collections.size(), 4u);
}

TEST(DescriptorParser, LookupsByReportId)
{
    auto parser = parsed(sim::vendorDescriptor());
    ASSERT_TRUE(parser);
    struct Case {
        uint8_t id;
        uint32_t input, output, feature;
    };
    // Lengths are in bytes, and a kind that an id does not use has length 0. Id 4 carries 62 bytes
    // in both directions.
    for (const Case& c : {Case{1, 2, 0, 0}, Case{2, 4, 0, 0}, Case{3, 0, 5, 0}, Case{4, 62, 62, 0},
                          Case{5, 0, 0, 4}, Case{6, 0, 0, 8}}) {
        const hid_report_id& r = *parser->report_ids.at(c.id);
        EXPECT_EQ(r.input_length, c.input) << int{c.id};
        EXPECT_EQ(r.output_length, c.output) << int{c.id};
        EXPECT_EQ(r.feature_length, c.feature) << int{c.id};
    }

    uint16_t page = 0;
    EXPECT_TRUE(parser->getUsagePageToThatBelongsReportWithId(2, page));
    EXPECT_EQ(page, 0xFFA0);
    EXPECT_FALSE(parser->getUsagePageToThatBelongsReportWithId(9, page));

    uint8_t id = 0;
    EXPECT_TRUE(parser->getReportId(0xFFA0, 0x9B, id));
    EXPECT_EQ(id, 3);
    EXPECT_TRUE(parser->getReportId(0xFFA0, 0xB1, id)); // a range's minimum
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(parser->getReportId(0xFFA0, 0xB2, id));
    // Page and usage must both match: 0x9B was found under page 0xFFA0 but is not found under
    // 0x0B.
    EXPECT_FALSE(parser->getReportId(0x0B, 0x9B, id));

    uint8_t kind = 0;
    EXPECT_TRUE(parser->getUsageReportType(0xFFA0, 0x8A, 4, kind));
    EXPECT_EQ(kind, kHidOutput); // the first of the two under id 4
    // The report id is part of the search, so a usage known under id 4 is not found under id 3.
    EXPECT_FALSE(parser->getUsageReportType(0xFFA0, 0x8A, 3, kind));

    // Offsets and sizes are in bits. Usage 0x81 starts at bit 24 and is 8 bits wide, so it ends at
    // bit 32, the end of the 4-byte input report with id 2.
    uint32_t offset = 77, size = 77;
    EXPECT_TRUE(parser->getUsageOffsetAndSize(0xFFA0, 0x81, 2, kHidInput, offset, size));
    EXPECT_EQ(offset, 24u);
    EXPECT_EQ(size, 8u);
    EXPECT_TRUE(parser->getUsageOffsetAndSize(0xFFA0, 0x09, 3, kHidOutput, offset, size));
    EXPECT_EQ(offset, 2u);
    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(parser->getUsageOffsetAndSize(0xFFA0, 0x31, 5, kHidFeature, offset, size));
    EXPECT_EQ(offset, 12u);
    // The value 77 shows whether a call wrote its outputs. A known id with an unknown usage clears
    // both to 0, while an unknown id leaves offset as it was.
    offset = size = 77;
    EXPECT_FALSE(parser->getUsageOffsetAndSize(0xFFA0, 0x99, 5, kHidFeature, offset, size));
    EXPECT_EQ(offset, 0u); // reset once the id is known
    EXPECT_EQ(size, 0u);
    offset = 77;
    EXPECT_FALSE(parser->getUsageOffsetAndSize(0xFFA0, 0x31, 9, kHidFeature, offset, size));
    EXPECT_EQ(offset, 77u);
}

TEST(DescriptorParser, TagNamesAndDump)
{
    // The names are compared character for character, so the parser's spelling and these strings
    // have to change together. Local tag 6 has no name of its own and gives the same text as a
    // reserved item.
    EXPECT_STREQ(getTagName(kHidItemMain, kHidEndCollection), "END_COLLECTION");
    EXPECT_STREQ(getTagName(kHidItemGlobal, 11), "USAGE_POP");
    EXPECT_STREQ(getTagName(kHidItemLocal, 10), "DELIMINATOR");
    EXPECT_STREQ(getTagName(kHidItemLocal, 6), "UNKOWN");
    EXPECT_STREQ(getTagName(kHidItemReserved, 0), "UNKOWN");

    auto parser = parsed(kHookSwitchDescriptor);
    ASSERT_TRUE(parser);
    // dump() writes to a FILE, so a temporary file catches the text. The rewind is needed because
    // the position is behind the written text, and C asks for a repositioning between writing and
    // reading one stream.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    parser->dump(f);
    std::rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    // fread adds no terminator, so the text is appended by the count it returned.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    // With position 0, rfind can match only at the very start, which makes this a check of how the
    // text begins.
    EXPECT_EQ(text.rfind("ALL ITEMS -------------------------------------------------\n", 0), 0u);
    EXPECT_NE(text.find("Item: \ttype:Global \tUSAGE_PAGE:tag:0x00 \tsize:1 \tdata: [ 0x0b ] \n\tUsage Page: 0x0b (Telephony)\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\tInput: Data, Variable, Absolute, No_Wrap, Linear, Preferred_State, No_Null_Position, Bitfield\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("tag:0x0c \tsize:0 \tdata: none\n\tEnd Collection\n\n"), std::string::npos);
}

TEST(DescriptorParser, ControlTypes)
{
    struct Case {
        uint32_t flags, min, max;
        bool onOff, oneShot, momentary;
    };
    // The flags add up from 0x01 constant, 0x02 variable, 0x04 relative and 0x20 no preferred
    // state, so 0x26 is 0x20 + 0x04 + 0x02. A minimum of 0xFFFF is -1 as a 16-bit value. The last
    // row has the same flags as the momentary row, so its range 0..2 alone rules it out.
    const Case cases[] = {
        {0x22, 0, 1, true, false, false},       // absolute, no preferred state
        {0x26, 0xFFFF, 1, true, false, false},  // relative, no preferred state, -1..1
        {0x06, 0, 1, true, true, false},        // relative, preferred state
        {0x02, 0, 1, false, false, true},       // absolute, preferred state
        {0x03, 0, 1, false, false, false},      // constant
        {0x02, 0, 2, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isOnOffControl(c.flags, c.min, c.max), c.onOff) << c.flags;
        EXPECT_EQ(isOneShotControl(c.flags, c.min, c.max), c.oneShot) << c.flags;
        EXPECT_EQ(isMomentaryControl(c.flags, c.min, c.max), c.momentary) << c.flags;
        // Retrigger and momentary controls give the same answer in each row, so one expected value
        // serves both.
        EXPECT_EQ(isRetriggerControl(c.flags, c.min, c.max), c.momentary) << c.flags;
    }
}

TEST(DescriptorParser, CopySharesTheRecords)
{
    auto parser = parsed(sim::headsetDescriptor());
    ASSERT_TRUE(parser);
    hid_parser copy;
    // The lists hold shared pointers, so comparing them with == compares addresses. Equality means
    // that both parsers refer to the same records, not to equal copies, and a change made to a
    // record through one parser shows in the other.
    copy = *parser;
    // The reference hands the object to its own assignment operator. The comparisons below would
    // fail if that emptied a list on the way.
    const hid_parser& same = copy;
    copy = same; // self-assignment changes nothing
    EXPECT_EQ(copy.main_items, parser->main_items);
    EXPECT_EQ(copy.report_ids, parser->report_ids);
    EXPECT_EQ(copy.primary_usage_page, 0x0B);
    EXPECT_EQ(copy.button_caps[Output].size(), parser->button_caps[Output].size());
    hid_parser constructed(*parser);
    EXPECT_EQ(constructed.items, parser->items);
}
