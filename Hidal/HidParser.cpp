/*
 * Turns a HID report descriptor into linked records and answers lookups on them. Parsing cuts the
 * bytes into short items, folds global and local items into the main item that follows them, links
 * fields to their collection and groups main items by report id; later steps read the lists that
 * earlier ones filled, so their order is fixed. The lookups then walk those lists in descriptor
 * order without changing them, and the first match wins. The control-type tests at the end use
 * nothing but their arguments.
 */
#include "Hidal/HidParser.h"

#include <algorithm>
#include <limits>

namespace {

// Global item tags.
constexpr uint8_t kUsagePage = 0;
constexpr uint8_t kLogicalMin = 1;
constexpr uint8_t kLogicalMax = 2;
constexpr uint8_t kPhysicalMin = 3;
constexpr uint8_t kPhysicalMax = 4;
constexpr uint8_t kUnitExponent = 5;
constexpr uint8_t kUnit = 6;
constexpr uint8_t kReportSize = 7;
constexpr uint8_t kReportId = 8;
constexpr uint8_t kReportCount = 9;
constexpr uint8_t kPush = 10;
constexpr uint8_t kPop = 11;

// Local item tags.
constexpr uint8_t kUsage = 0;
constexpr uint8_t kUsageMin = 1;
constexpr uint8_t kUsageMax = 2;
constexpr uint8_t kDesignatorIndex = 3;
constexpr uint8_t kDesignatorMin = 4;
constexpr uint8_t kDesignatorMax = 5;
constexpr uint8_t kStringIndex = 7;
constexpr uint8_t kStringMin = 8;
constexpr uint8_t kStringMax = 9;
constexpr uint8_t kDelimiter = 10;

// Index of the data-index counter of a kind, or -1 for a kind without one.
int counterOf(uint8_t kind)
{
    switch (kind) {
    // These indices follow the order of ReportType and also select the bit totals in
    // fileByReportId.
    case kHidInput: return 0;
    case kHidOutput: return 1;
    case kHidFeature: return 2;
    default: return -1;
    }
}

// Rounds up, so 9 bits give 2 bytes, and caps the result at the largest 32-bit value instead of
// letting it wrap.
uint32_t toBytes(uint64_t bits)
{
    return static_cast<uint32_t>(std::min<uint64_t>((bits + 7) / 8, std::numeric_limits<uint32_t>::max()));
}

// The type is part of the key because tag numbers repeat across types: tag 8 is INPUT as a main
// item, REPORT_ID as a global and STRING_MIN as a local.
struct TagName {
    uint8_t type;
    uint8_t tag;
    const char* name;
};

constexpr TagName kTagNames[] = {
    {kHidItemMain, kHidInput, "INPUT"},
    {kHidItemMain, kHidOutput, "OUTPUT"},
    {kHidItemMain, kHidCollection, "COLLECTION"},
    {kHidItemMain, kHidFeature, "FEATURE"},
    {kHidItemMain, kHidEndCollection, "END_COLLECTION"},
    {kHidItemGlobal, kUsagePage, "USAGE_PAGE"},
    {kHidItemGlobal, kLogicalMin, "LOGICAL_MIN"},
    {kHidItemGlobal, kLogicalMax, "LOGICAL_MAX"},
    {kHidItemGlobal, kPhysicalMin, "PHYSICAL_MIN"},
    {kHidItemGlobal, kPhysicalMax, "PHYSICAL_MAX"},
    {kHidItemGlobal, kUnitExponent, "UNIT_EXPONENT"},
    {kHidItemGlobal, kUnit, "UNIT"},
    {kHidItemGlobal, kReportSize, "REPORT_SIZE"},
    {kHidItemGlobal, kReportId, "REPORT_ID"},
    {kHidItemGlobal, kReportCount, "REPORT_COUNT"},
    {kHidItemGlobal, kPush, "USAGE_PUSH"},
    {kHidItemGlobal, kPop, "USAGE_POP"},
    {kHidItemLocal, kUsage, "USAGE_ID"},
    {kHidItemLocal, kUsageMin, "USAGE_MIN"},
    {kHidItemLocal, kUsageMax, "USAGE_MAX"},
    {kHidItemLocal, kDesignatorIndex, "DESIGNATOR_INDEX"},
    {kHidItemLocal, kDesignatorMin, "DESIGNATOR_MIN"},
    {kHidItemLocal, kDesignatorMax, "DESIGNATOR_MAX"},
    {kHidItemLocal, kStringIndex, "STRING_INDEX"},
    {kHidItemLocal, kStringMin, "STRING_MIN"},
    {kHidItemLocal, kStringMax, "STRING_MAX"},
    {kHidItemLocal, kDelimiter, "DELIMINATOR"},
};

} // namespace

const char* getTagName(uint8_t type, uint8_t tag)
{
    for (const TagName& t : kTagNames)
        if (t.type == type && t.tag == tag)
            return t.name;
    return "UNKOWN";
}

uint8_t hidKindOfReportType(ReportType type)
{
    switch (type) {
    case Input: return kHidInput;
    case Output: return kHidOutput;
    case Feature: return kHidFeature;
    default: return 0;
    }
}

hid_parser::hid_parser() = default;
// Memberwise: the copy gets its own lists, but the items and records they point to are shared with
// the original.
hid_parser::hid_parser(const hid_parser& other) = default;
hid_parser::~hid_parser() = default;

hid_parser& hid_parser::operator=(const hid_parser& other)
{
    if (this == &other)
        return *this;
    items = other.items;
    main_items = other.main_items;
    collections = other.collections;
    report_ids = other.report_ids;
    primary_usage_page = other.primary_usage_page;
    caps = other.caps;
    caps_collections = other.caps_collections;
    for (int t = 0; t < 3; ++t) {
        button_caps[t] = other.button_caps[t];
        value_caps[t] = other.value_caps[t];
    }
    return *this;
}

// The capability lists are reset here while the item lists are only appended to, which is why an
// object is parsed once. When splitting or building fails, the items read so far stay in the
// object and the capabilities stay empty.
bool hid_parser::parse(const uint8_t* descriptor, uint32_t length, uint16_t primaryUsagePage)
{
    primary_usage_page = primaryUsagePage;
    caps = DeviceCaps{};
    for (int t = 0; t < 3; ++t) {
        button_caps[t].clear();
        value_caps[t].clear();
    }
    if (!splitItems(descriptor, length) || !buildMainItems())
        return false;
    linkCollections();
    fileByReportId();
    // Has to come before the capabilities are derived, as they depend on the primary page. It
    // stays 0 when the descriptor has no Usage Page item.
    if (primary_usage_page == 0) {
        uint16_t page = 0;
        if (getPrimaryUsagePage(page))
            primary_usage_page = page;
    }
    return deriveCapabilities();
}

// An item whose data would run past the descriptor fails the parse: the
// descriptor is outside input and is never read beyond its length.
bool hid_parser::splitItems(const uint8_t* descriptor, uint32_t length)
{
    // A null descriptor of length 0 is accepted and yields no items.
    if (descriptor == nullptr && length != 0)
        return false;
    uint32_t pos = 0;
    while (pos < length) {
        uint8_t prefix = descriptor[pos];
        auto item = std::make_shared<hid_item>();
        uint8_t sizeCode = prefix & 0x03;
        // Size code 3 stands for four data bytes; the other codes are the byte count itself. For
        // example, prefix 0x75 has size 1, type 1 (global) and tag 7 (Report Size), so the bytes
        // 75 08 set fields of 8 bits.
        item->size = sizeCode == 3 ? 4 : sizeCode;
        item->type = (prefix >> 2) & 0x03;
        item->tag = (prefix >> 4) & 0x0F;
        // The loop condition keeps pos below length, so this subtraction cannot wrap. With length
        // 3 and pos 2, nothing is left after the prefix and an item with one data byte fails.
        if (item->size > length - pos - 1)
            return false;
        item->data.assign(descriptor + pos + 1, descriptor + pos + 1 + item->size);
        // Bytes 34 12 give 0x1234. The cast keeps the shift unsigned when the fourth byte moves up
        // by 24 bits.
        for (uint8_t i = 0; i < item->size; ++i)
            item->value |= static_cast<uint32_t>(item->data[i]) << (8 * i);
        items.push_back(std::move(item));
        pos += 1 + items.back()->size;
    }
    return true;
}

// One pass over the items: globals update a running state, locals wait in a list, and each main
// item takes a copy of the state and uses up the waiting locals.
bool hid_parser::buildMainItems()
{
    hid_global_state global;
    // Plain pointers are enough, since the items list owns the items and does not change during
    // this pass.
    std::vector<const hid_item*> pendingLocals;
    // Data indices run on through the whole descriptor, separately for input, output and feature;
    // they do not restart with a new report id.
    uint16_t counters[3] = {0, 0, 0};
    std::shared_ptr<hid_usage> pendingRange;

    for (const std::shared_ptr<hid_item>& item : items) {
        if (item->type == kHidItemGlobal) {
            uint32_t v = item->value;
            switch (item->tag) {
            case kUsagePage: global.usage_page = v; break;
            case kLogicalMin: global.logical_min = v; break;
            case kLogicalMax: global.logical_max = v; break;
            case kPhysicalMin: global.physical_min = v; break;
            case kPhysicalMax: global.physical_max = v; break;
            case kUnitExponent: global.unit_exponent = static_cast<uint8_t>(v); break;
            case kUnit: global.unit = static_cast<uint8_t>(v); break;
            case kReportSize: global.report_size = v; break;
            case kReportId: global.report_id = static_cast<uint8_t>(v); break;
            case kReportCount: global.report_count = static_cast<uint16_t>(v); break;
            case kPush:
            case kPop: break; // accepted; no state is saved or restored
            default: return false;
            }
            continue;
        }
        // Locals wait because only the main item's kind tells whether a usage takes a data index.
        // Those after the last main item are never applied, so a reserved tag among them does not
        // fail the parse.
        if (item->type == kHidItemLocal) {
            pendingLocals.push_back(item.get());
            continue;
        }
        // Items of the reserved type are skipped and leave the waiting locals in place. A 0xFE
        // prefix ends up here, read as a short item with two data bytes.
        if (item->type != kHidItemMain)
            continue;

        auto mainItem = std::make_shared<hid_main_item>();
        // Copies the state as it stands now, so later global items do not alter this main item.
        static_cast<hid_global_state&>(*mainItem) = global;
        mainItem->item = item;
        // A collection is listed here and in main_items as well, so walks over main_items meet
        // collections too.
        if (item->tag == kHidCollection)
            collections.push_back(mainItem);
        int counter = counterOf(item->tag);
        for (const hid_item* local : pendingLocals) {
            uint32_t v = local->value;
            uint8_t low = static_cast<uint8_t>(v);
            switch (local->tag) {
            case kUsage: {
                auto usage = std::make_shared<hid_usage>();
                usage->usage_min = low;
                usage->owner = mainItem;
                // Usages of collections take no index and keep 0, so they do not shift the
                // numbering of the fields.
                if (counter >= 0)
                    usage->data_index_min = counters[counter]++;
                mainItem->usages.push_back(std::move(usage));
                break;
            }
            case kUsageMin:
            case kUsageMax: {
                uint32_t bound = v;
                // A four-byte bound carries its usage page in the upper half: 0x00090001 means
                // page 9, usage 1. The page replaces only this main item's copy; the running
                // global state keeps its own.
                if (local->size == 4) {
                    mainItem->usage_page = v >> 16;
                    bound = v & 0xFFFF;
                }
                uint8_t bound8 = static_cast<uint8_t>(bound);
                // The first bound of a pair opens the record and the second completes it, so
                // minimum and maximum may come in either order.
                if (!pendingRange) {
                    pendingRange = std::make_shared<hid_usage>();
                    pendingRange->is_range = true;
                    pendingRange->owner = mainItem;
                    (local->tag == kUsageMin ? pendingRange->usage_min : pendingRange->usage_max) = bound8;
                    break;
                }
                (local->tag == kUsageMin ? pendingRange->usage_min : pendingRange->usage_max) = bound8;
                // The distance is taken without sign, so reversed bounds cannot produce a negative
                // span. Usages 1 to 8 give span 7: starting from counter 0 the range holds data
                // indices 0 to 7, and the next record starts at 8.
                uint16_t span = static_cast<uint16_t>(pendingRange->usage_max > pendingRange->usage_min
                                                          ? pendingRange->usage_max - pendingRange->usage_min
                                                          : pendingRange->usage_min - pendingRange->usage_max);
                if (counter >= 0) {
                    pendingRange->data_index_min = counters[counter];
                    pendingRange->data_index_max = static_cast<uint16_t>(counters[counter] + span);
                    counters[counter] = static_cast<uint16_t>(counters[counter] + span + 1);
                }
                mainItem->usages.push_back(std::move(pendingRange));
                pendingRange.reset();
                break;
            }
            case kDesignatorIndex: mainItem->designator_max = low; break;
            case kDesignatorMin: mainItem->designator_min = low; break;
            case kDesignatorMax: mainItem->designator_max = low; break;
            case kStringIndex: mainItem->designator_min = low; break;
            case kStringMin: mainItem->string_min = low; break;
            case kStringMax: mainItem->string_max = low; break;
            case kDelimiter: mainItem->delimiter = true; break;
            // A reserved local tag fails the whole parse once a main item would apply it.
            default: return false;
            }
        }
        // Widened to 64 bits before multiplying, because a 16-bit count times a 32-bit size can
        // exceed 32 bits.
        mainItem->buffer_size = uint64_t{mainItem->report_count} * mainItem->report_size;
        main_items.push_back(std::move(mainItem));
        // Locals describe one main item only, whereas the global state carries on to the next.
        pendingLocals.clear();
    }
    return true;
}

// Only one enclosing level is remembered: after two End Collection items in a
// row there is no current collection until the next Collection item.
void hid_parser::linkCollections()
{
    std::shared_ptr<hid_main_item> current;
    std::shared_ptr<hid_main_item> saved;
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        if (mainItem->kind() == kHidCollection) {
            // For Collection A, Collection B, Input, End, Input, End, the first Input gets parent
            // B. The first End restores A for the second Input, and the last End leaves no
            // collection.
            saved = current;
            current = mainItem;
        } else if (mainItem->kind() == kHidEndCollection) {
            current = saved;
            saved.reset();
        } else {
            mainItem->parent = current;
        }
    }
}

// Files each main item, collections included, under the report id in force where it appeared, then
// totals the field bits of each record.
void hid_parser::fileByReportId()
{
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        std::shared_ptr<hid_report_id>& record = report_ids[mainItem->report_id];
        if (!record) {
            record = std::make_shared<hid_report_id>();
            record->id = mainItem->report_id;
        }
        // This back link is weak because the record owns the main item; a strong one would form a
        // cycle and neither would be freed.
        mainItem->report = record;
        // Appending keeps descriptor order, which getUsageOffsetAndSize relies on to add up field
        // positions.
        record->main_items.push_back(mainItem);
    }
    for (auto& [id, record] : report_ids) {
        uint64_t bits[3] = {0, 0, 0};
        for (const std::shared_ptr<hid_main_item>& mainItem : record->main_items) {
            int counter = counterOf(mainItem->kind());
            if (counter >= 0)
                bits[counter] += mainItem->buffer_size;
        }
        // Rounding is done on the total, not per item: three 1-bit fields and 5 bits of padding
        // make 1 byte, where rounding each item would give 2.
        record->input_length = toBytes(bits[0]);
        record->output_length = toBytes(bits[1]);
        record->feature_length = toBytes(bits[2]);
    }
}

bool hid_parser::getPrimaryUsagePage(uint16_t& page) const
{
    for (const std::shared_ptr<hid_item>& item : items) {
        if (item->type == kHidItemGlobal && item->tag == kUsagePage) {
            page = static_cast<uint16_t>(item->value);
            return true;
        }
    }
    return false;
}

// Looks for a nonzero id instead of the absence of id 0, because collections placed before the
// first Report ID item are filed under 0 even on devices that use ids.
bool hid_parser::usesReportIds() const
{
    return std::any_of(report_ids.begin(), report_ids.end(), [](const auto& entry) { return entry.first != 0; });
}

// A known report without fields of this kind succeeds with size 0. On failure the size is left
// untouched.
bool hid_parser::getReportBufferSize(uint8_t reportId, uint8_t kind, uint32_t& size) const
{
    auto it = report_ids.find(reportId);
    if (it == report_ids.end())
        return false;
    switch (kind) {
    case kHidInput: size = it->second->input_length; return true;
    case kHidOutput: size = it->second->output_length; return true;
    case kHidFeature: size = it->second->feature_length; return true;
    default: return false;
    }
}

bool hid_parser::getUsagePageToThatBelongsReportWithId(uint8_t reportId, uint16_t& page) const
{
    auto it = report_ids.find(reportId);
    if (it == report_ids.end() || it->second->main_items.empty())
        return false;
    // Takes the page of the first main item filed under the id, which may be a collection instead
    // of a field.
    page = static_cast<uint16_t>(it->second->main_items.front()->usage_page);
    return true;
}

namespace {

// A range matches by its usage_min alone: for a range from 1 to 8, usage 1 matches and 3 does not.
bool holdsUsageMin(const hid_main_item& mainItem, uint8_t usage)
{
    for (const std::shared_ptr<hid_usage>& record : mainItem.usages)
        if (record->usage_min == usage)
            return true;
    return false;
}

} // namespace

// Collections are searched too, so a collection's own usage can match first and give the id in
// force at that point.
bool hid_parser::getReportId(uint32_t page, uint8_t usage, uint8_t& reportId) const
{
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        if (mainItem->usage_page == page && holdsUsageMin(*mainItem, usage)) {
            reportId = mainItem->report_id;
            return true;
        }
    }
    return false;
}

bool hid_parser::getUsageReportType(uint32_t page, uint8_t usage, uint8_t reportId, uint8_t& kind) const
{
    auto it = report_ids.find(reportId);
    if (it == report_ids.end())
        return false;
    // If a usage occurs under this id as both input and feature, the one declared first decides
    // the kind. A collection can match as well, giving kHidCollection.
    for (const std::shared_ptr<hid_main_item>& mainItem : it->second->main_items) {
        if (mainItem->usage_page == page && holdsUsageMin(*mainItem, usage)) {
            kind = mainItem->kind();
            return true;
        }
    }
    return false;
}

// The offset is in bits from the report's first field, not counting the id byte. With eight 1-bit
// fields followed by an item of two 8-bit usages, the second of those is at 8 + 8 = 16 with size
// 8. An unknown report id leaves both outputs untouched; a usage that is not found leaves them at
// 0.
bool hid_parser::getUsageOffsetAndSize(uint32_t page, uint8_t usage, uint8_t reportId, uint8_t kind,
                                       uint32_t& offset, uint32_t& size) const
{
    auto it = report_ids.find(reportId);
    if (it == report_ids.end())
        return false;
    offset = 0;
    size = 0;
    uint64_t bits = 0;
    for (const std::shared_ptr<hid_main_item>& mainItem : it->second->main_items) {
        // Input, output and feature reports have separate layouts, so fields of another kind must
        // not move the offset.
        if (mainItem->kind() != kind)
            continue;
        if (mainItem->usage_page == page) {
            uint64_t inItem = 0;
            for (const std::shared_ptr<hid_usage>& record : mainItem->usages) {
                if (record->usage_min == usage) {
                    offset = static_cast<uint32_t>(bits + inItem);
                    size = mainItem->report_size;
                    return true;
                }
                inItem += mainItem->report_size;
            }
        }
        // Added for items on other pages and for padding without usages too, since they still take
        // up room in the report.
        bits += mainItem->buffer_size;
    }
    return false;
}

bool isOnOffControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax)
{
    // Of the two lowest flag bits, the constant bit must be clear and the variable bit set, so
    // constant fields and arrays are never on/off controls.
    if ((flags & 0x3) != 0x2)
        return false;
    bool relative = flags & 0x4;
    bool noPreferred = flags & 0x20;
    bool zeroToOne = logicalMin == 0 && logicalMax == 1;
    // Absolute flags 0x22 with limits 0 and 1 pass, while 0x02 with the same limits fails here and
    // is a momentary control instead.
    if (!relative)
        return noPreferred && zeroToOne;
    // A minimum of -1 in a two-byte item reads as 0xFFFF here, because item values are not
    // sign-extended.
    if (noPreferred)
        return logicalMin == 0xFFFF && logicalMax == 1;
    // Relative flags 0x06 with limits 0 and 1 also pass isOneShotControl, so the two tests do not
    // exclude each other and the order in which a caller asks matters.
    return zeroToOne;
}

bool isOneShotControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax)
{
    // Needs variable and relative set with constant and no-preferred clear, as in flags 0x06. Bits
    // outside these four are ignored.
    return (flags & 0x7) == 0x6 && !(flags & 0x20) && logicalMin == 0 && logicalMax == 1;
}

bool isMomentaryControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax)
{
    // Differs from the one-shot test only in the relative bit, which must be clear here, as in
    // flags 0x02.
    return (flags & 0x7) == 0x2 && !(flags & 0x20) && logicalMin == 0 && logicalMax == 1;
}

// Gives the same answer as the momentary test for any input, so flags and limits alone cannot tell
// the two control types apart.
bool isRetriggerControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax)
{
    return isMomentaryControl(flags, logicalMin, logicalMax);
}
