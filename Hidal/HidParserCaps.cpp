// Capability derivation and usage access over a parse result.
#include "Hidal/HidParser.h"

#include <algorithm>

namespace {

// Turns a finished parse into capability tables and reads or writes single fields of raw report
// buffers. deriveCapabilities walks the collections and main items of the primary usage page and
// fills the button and value tables and the summary in caps, which the getDevice methods copy out.
// The access methods bypass those tables and search main_items directly: getMainItem finds the
// item and usage record, usageBufferOffset turns them into a bit position, fieldFits checks it
// against the caller's buffer, and the bit helpers move the data. Positions count from the byte
// after the report id, so bit 0 is the lowest bit of byte 1.
int typeIndex(ReportType type)
{
    // Only the three known types may index the per-type tables; -1 makes the table getters hand
    // back an empty list.
    return (type == Input || type == Output || type == Feature) ? static_cast<int>(type) : -1;
}

// getValue, setValue, getValueArray and getValueArraySize read any other
// report type as input.
uint8_t valueKindOf(ReportType type)
{
    // Kind 0 would make getMainItem give up at once, so the fallback has to happen before the
    // lookup.
    uint8_t kind = hidKindOfReportType(type);
    return kind ? kind : kHidInput;
}

// Takes the low end when the first record is a range. A collection without usages yields 0, since
// front() on an empty vector is undefined.
uint16_t firstUsageOf(const hid_main_item& collection)
{
    return collection.usages.empty() ? 0 : collection.usages.front()->usage_min;
}

// What a button and a value record take alike from their main item and its
// enclosing collection.
template <class Cap>
void fillSharedCapFields(Cap& cap, const hid_main_item& mainItem, const hid_main_item& parent, bool range,
                         bool designatorRange)
{
    cap.UsagePage = static_cast<uint16_t>(mainItem.usage_page);
    cap.ReportID = mainItem.report_id;
    cap.IsAlias = mainItem.delimiter;
    // The item's raw flag word, cut to 16 bits. The item pointer is followed unchecked, so callers
    // must pass a main item that has one.
    cap.BitField = static_cast<uint16_t>(mainItem.item->value);
    // The link fields describe the enclosing collection, whose page may differ from the item's own
    // page stored in UsagePage.
    cap.LinkUsagePage = static_cast<uint16_t>(parent.usage_page);
    cap.LinkUsage = firstUsageOf(parent);
    cap.IsRange = range;
    cap.IsDesignatorRange = designatorRange;
}

// The length and counts of each report type's capabilities, in ReportType order.
struct CapsCounts {
    // Pointers to members let deriveCapabilities fill the fields of whichever type it is on with
    // one piece of code.
    uint16_t DeviceCaps::*length;
    uint16_t DeviceCaps::*buttons;
    uint16_t DeviceCaps::*values;
    uint16_t DeviceCaps::*indices;
};
// Indexed by the enum value itself, so a row out of place would store one type's counts in another
// type's fields.
constexpr CapsCounts kCapsCounts[] = {
    {&DeviceCaps::InputReportByteLength, &DeviceCaps::NumberInputButtonCaps, &DeviceCaps::NumberInputValueCaps,
     &DeviceCaps::NumberInputDataIndices},
    {&DeviceCaps::OutputReportByteLength, &DeviceCaps::NumberOutputButtonCaps, &DeviceCaps::NumberOutputValueCaps,
     &DeviceCaps::NumberOutputDataIndices},
    {&DeviceCaps::FeatureReportByteLength, &DeviceCaps::NumberFeatureButtonCaps, &DeviceCaps::NumberFeatureValueCaps,
     &DeviceCaps::NumberFeatureDataIndices},
};

// True when bits [position, position + bits) of the fields lie inside a
// buffer of `length` bytes whose byte 0 is the report id.
bool fieldFits(uint64_t position, uint64_t bits, uint32_t length)
{
    // Without this, length - 1 would wrap to 4294967295 and nearly every position would seem to
    // fit.
    if (length == 0)
        return false;
    // Widened before multiplying, as eight times a large 32-bit length would overflow.
    uint64_t fieldBits = uint64_t{length - 1} * 8;
    // Subtracting instead of adding keeps position + bits from wrapping. With length 3 there are
    // 16 field bits: 8 bits at position 8 fit, while at position 9 only 7 remain and the field is
    // refused.
    return position <= fieldBits && bits <= fieldBits - position;
}

bool bitAt(const uint8_t* report, uint64_t position)
{
    // The added 1 steps over the report id. Position 10 is bit 2 of byte 2. Nothing is checked
    // here, so fieldFits must have passed first.
    return (report[1 + position / 8] >> (position % 8)) & 1;
}

// Changes one bit and keeps the other seven of its byte, so neighbouring fields survive a write.
// The caller must have checked the position with fieldFits.
void putBit(uint8_t* report, uint64_t position, bool on)
{
    uint8_t mask = static_cast<uint8_t>(1u << (position % 8));
    uint8_t& byte = report[1 + position / 8];
    byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Bits [position, position + bits) as a number, least significant first.
uint32_t readBits(const uint8_t* report, uint64_t position, uint32_t bits)
{
    // bits may be at most 32, because shifting a 32-bit value by 32 or more is undefined;
    // readField refuses wider fields and getValueArray caps at 8. Bits 1, 0, 1 in rising position
    // give 5.
    uint32_t value = 0;
    for (uint32_t k = 0; k < bits; ++k)
        value |= static_cast<uint32_t>(bitAt(report, position + k)) << k;
    return value;
}

// The bit position of a data index inside its report: the fields of the same
// kind filed before the main item under its report id, then one field per
// usage record before the first record holding the index (a range counts as
// one record, so every index of a range gives the range's position).
bool usageBufferOffset(const hid_main_item& mainItem, uint16_t dataIndex, uint64_t& position)
{
    // The item holds only a weak reference to its report, so no position can be worked out once
    // that record is gone.
    std::shared_ptr<hid_report_id> report = mainItem.report.lock();
    if (!report)
        return false;
    uint64_t bits = 0;
    // The order of main_items is the layout order: everything filed ahead of this item pushes its
    // fields further along.
    for (const std::shared_ptr<hid_main_item>& other : report->main_items) {
        if (other.get() == &mainItem)
            break;
        // Each kind has its own buffer, so an Output item between two Input items does not move
        // the second one.
        if (other->kind() == mainItem.kind())
            bits += other->buffer_size;
    }
    // Each record passed over adds one field width. With 24 bits of earlier items, a report_size
    // of 4 and the index in the third record, the position is 24 + 4 + 4 = 32.
    for (const std::shared_ptr<hid_usage>& record : mainItem.usages) {
        if (record->containsIndex(dataIndex)) {
            position = bits;
            return true;
        }
        bits += mainItem.report_size;
    }
    return false;
}

// Reads a single record's field. Fields wider than 32 bits, and fields that
// lie beyond the caller's buffer, are refused.
bool readField(const hid_main_item& mainItem, const hid_usage& record, uint32_t& value, const uint8_t* report,
               uint32_t length)
{
    // A range is refused because all its indices share one position, so the field of a single
    // usage in it cannot be singled out.
    if (record.is_range || report == nullptr || mainItem.report_size > kHidMaxValueBits)
        return false;
    uint64_t position = 0;
    // The position must be known before it can be checked, and value is assigned only after both
    // steps succeed, so a failed read leaves the caller's variable alone.
    if (!usageBufferOffset(mainItem, record.data_index_min, position) ||
        !fieldFits(position, mainItem.report_size, length))
        return false;
    value = readBits(report, position, mainItem.report_size);
    return true;
}

// Fills in byte 0 only while it is 0; an id the caller already put there stays, even if it differs
// from the item's. At least one byte must exist, which a passed fieldFits check guarantees.
void stampReportId(const hid_main_item& mainItem, uint8_t* report)
{
    if (report[0] == 0)
        report[0] = mainItem.report_id;
}

} // namespace

// Judges by the page of the directly enclosing collection, not by the item's own page. An item
// whose parent is missing or gone does not belong.
bool hid_parser::belongsToCapabilities(const hid_main_item& mainItem) const
{
    std::shared_ptr<hid_main_item> parent = mainItem.parent.lock();
    return parent && parent->usage_page == primary_usage_page;
}

// A report id counts when its first field item belongs to the capabilities.
// Collection items never do, and a device without report ids files its
// top-level Collection under id 0 before every field, so judging by the first
// main item of any kind would give such a device one-byte reports. The
// lengths so found for a device without report ids match the byte lengths
// other platforms give for such devices.
uint16_t hid_parser::longestReport(uint8_t kind) const
{
    uint32_t longest = 0;
    for (const auto& [id, record] : report_ids) {
        auto first = std::find_if(record->main_items.begin(), record->main_items.end(), [](const auto& m) {
            return m->kind() == kHidInput || m->kind() == kHidOutput || m->kind() == kHidFeature;
        });
        // The first field decides for the whole report, whatever kind is asked for: if it is an
        // Input outside the primary page, the report is skipped when measuring Output too.
        if (first == record->main_items.end() || !belongsToCapabilities(**first))
            continue;
        uint32_t size = 0;
        getReportBufferSize(id, kind, size);
        longest = std::max(longest, size);
    }
    // A report too long for the 16-bit length saturates rather than wrapping
    // to a short one.
    return static_cast<uint16_t>(std::min<uint32_t>(longest, 0xFFFE));
}

// Builds the collection list first, then the tables and counts for each report type. Returns
// false, leaving caps and the tables as they were, when no collection is on the primary page. Only
// caps_collections is cleared here; the button and value tables are appended to, so they are
// expected to be empty on entry.
bool hid_parser::deriveCapabilities()
{
    caps_collections.clear();
    for (const std::shared_ptr<hid_main_item>& collection : collections) {
        if (collection->usage_page != primary_usage_page)
            continue;
        // The first matching collection gives the device its usage page and usage; later matches
        // only join the list.
        if (caps_collections.empty()) {
            caps.UsagePage = static_cast<uint16_t>(collection->usage_page);
            caps.Usage = firstUsageOf(*collection);
        }
        caps_collections.push_back(collection);
    }
    if (caps_collections.empty())
        return false;

    // Each pass touches only its own type's tables and count fields, so the order of the types
    // does not affect the result.
    for (ReportType type : {Feature, Input, Output}) {
        uint8_t kind = hidKindOfReportType(type);
        std::vector<ButtonCap>& buttons = button_caps[type];
        std::vector<ValueCap>& values = value_caps[type];
        for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
            // An item with no width or no usages offers nothing a caller could address, so it gets
            // no capability.
            if (mainItem->kind() != kind || mainItem->report_size == 0 || mainItem->usages.empty() ||
                !belongsToCapabilities(*mainItem))
                continue;
            // Dereferenced below without a test, which relies on belongsToCapabilities having just
            // found a live parent.
            std::shared_ptr<hid_main_item> parent = mainItem->parent.lock();
            for (const std::shared_ptr<hid_usage>& record : mainItem->usages) {
                bool range = record->is_range;
                bool designatorRange = range && mainItem->designator_max != mainItem->designator_min;
                // Width alone separates the two tables: one-bit fields are buttons, anything wider
                // is a value.
                if (mainItem->report_size == 1) {
                    ButtonCap cap{};
                    fillSharedCapFields(cap, *mainItem, *parent, range, designatorRange);
                    cap.IsStringRange = range && mainItem->string_max != mainItem->string_min;
                    // A button is given one usage and one data index, so a range is stored by its
                    // low ends and IsRange marks it as a range.
                    cap.Usage = record->usage_min;
                    cap.DataIndex = record->data_index_min;
                    buttons.push_back(cap);
                    continue;
                }
                ValueCap cap{};
                fillSharedCapFields(cap, *mainItem, *parent, range, designatorRange);
                // Unlike the button's flag, this one does not depend on the record being a usage
                // range.
                cap.IsStringRange = mainItem->string_max != mainItem->string_min;
                // Bit 6 of the flag word is the null state flag: 0x42 has it set and gives 1, 0x02
                // gives 0.
                cap.HasNull = (mainItem->item->value >> 6) & 1;
                cap.BitSize = static_cast<uint16_t>(mainItem->report_size);
                cap.ReportCount = mainItem->report_count;
                cap.UnitsExp = mainItem->unit_exponent;
                cap.Units = mainItem->unit;
                cap.LogicalMin = static_cast<int32_t>(mainItem->logical_min);
                cap.LogicalMax = static_cast<int32_t>(mainItem->logical_max);
                cap.PhysicalMin = static_cast<int32_t>(mainItem->physical_min);
                cap.PhysicalMax = static_cast<int32_t>(mainItem->physical_max);
                // IsRange tells the reader which of Range and NotRange was filled. Both are
                // initialised by position, so the order of the arguments must follow the order of
                // the struct members.
                if (range) {
                    cap.Range = ValueCapRange{record->usage_min,      record->usage_max,
                                              mainItem->string_min,   mainItem->string_max,
                                              mainItem->designator_min, mainItem->designator_max,
                                              record->data_index_min, record->data_index_max};
                } else {
                    cap.NotRange = ValueCapNotRange{record->usage_min, mainItem->designator_min,
                                                    mainItem->designator_max, record->data_index_min, {}};
                }
                values.push_back(cap);
            }
        }
        // The extra byte is the report id. longestReport stops at 0xFFFE, so the sum is at most
        // 0xFFFF and cannot wrap to 0. A type with no counted report still gets a length of 1.
        uint16_t length = static_cast<uint16_t>(longestReport(kind) + 1);
        auto nButtons = static_cast<uint16_t>(buttons.size());
        auto nValues = static_cast<uint16_t>(values.size());
        // Counts capability records, not the indices inside ranges: three buttons and two values
        // give 5, and a range of eight usages adds just 1.
        auto nIndices = static_cast<uint16_t>(nButtons + nValues);
        const CapsCounts& counts = kCapsCounts[type];
        caps.*counts.length = length;
        caps.*counts.buttons = nButtons;
        caps.*counts.values = nValues;
        caps.*counts.indices = nIndices;
    }
    return true;
}

// Copies the summary as it stands, so it is meaningful only after deriveCapabilities has
// succeeded. Returns 1 on success, or 0 for a null pointer.
int hid_parser::getDeviceCaps(DeviceCaps* out) const
{
    if (out == nullptr)
        return 0;
    *out = caps;
    return 1;
}

// Replaces whatever out held. An unknown type gives an empty list and still returns true, so
// callers must look at the list and not at the result.
bool hid_parser::getDeviceButtonCaps(ReportType type, std::vector<ButtonCap>& out) const
{
    int t = typeIndex(type);
    out = t < 0 ? std::vector<ButtonCap>{} : button_caps[t];
    return true;
}

// Follows the same rules as getDeviceButtonCaps, including true with an empty list for an unknown
// type.
bool hid_parser::getDeviceValueCaps(ReportType type, std::vector<ValueCap>& out) const
{
    int t = typeIndex(type);
    out = t < 0 ? std::vector<ValueCap>{} : value_caps[t];
    return true;
}

// For callers that need the item but not the matching record, such as setData.
std::shared_ptr<hid_main_item> hid_parser::getMainItem(uint8_t kind, uint16_t dataIndex) const
{
    std::shared_ptr<hid_usage> record;
    return getMainItem(kind, dataIndex, record);
}

// Returns the first item of this kind with a record containing the index; a range record matches
// any index it contains. record is written only on a match, so callers must test the returned
// pointer before using it.
std::shared_ptr<hid_main_item> hid_parser::getMainItem(uint8_t kind, uint16_t dataIndex,
                                                       std::shared_ptr<hid_usage>& record) const
{
    // Kind 0 stands for a report type with no matching kind, so it must find nothing.
    if (kind == 0)
        return {};
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        if (mainItem->kind() != kind)
            continue;
        for (const std::shared_ptr<hid_usage>& r : mainItem->usages) {
            if (r->containsIndex(dataIndex)) {
                record = r;
                return mainItem;
            }
        }
    }
    return {};
}

// The 8-bit record fields are compared with the 16-bit usage, so a usage
// above 255 is never found.
std::shared_ptr<hid_main_item> hid_parser::getMainItem(uint8_t kind, uint16_t usagePage, uint16_t usage,
                                                       std::shared_ptr<hid_usage>& record) const
{
    if (kind == 0)
        return {};
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        // Compares the item's own page, whereas getUsages and getMaxUsageListLen go by the page of
        // the enclosing collection.
        if (mainItem->kind() != kind || mainItem->usage_page != usagePage)
            continue;
        for (const std::shared_ptr<hid_usage>& r : mainItem->usages) {
            // Both ends of a range count as matches. A single usage is held in usage_min alone.
            bool match = r->is_range ? (r->usage_min <= usage && usage <= r->usage_max) : r->usage_min == usage;
            if (match) {
                // The first match wins, so when two items declare the same usage the later one can
                // be reached only through its data index.
                record = r;
                return mainItem;
            }
        }
    }
    return {};
}

// Looks the field up by data index and leaves value untouched on failure. There is no fallback to
// input here as there is in getValue: a type without a kind finds nothing.
bool hid_parser::getData(ReportType type, uint16_t dataIndex, uint32_t& value, const uint8_t* report,
                         uint32_t length) const
{
    std::shared_ptr<hid_usage> record;
    std::shared_ptr<hid_main_item> mainItem = getMainItem(hidKindOfReportType(type), dataIndex, record);
    return mainItem && readField(*mainItem, *record, value, report, length);
}

// Writes exactly one bit, whatever the field's size.
bool hid_parser::setData(ReportType type, uint16_t dataIndex, uint32_t value, uint8_t* report,
                         uint32_t length) const
{
    std::shared_ptr<hid_main_item> mainItem = getMainItem(hidKindOfReportType(type), dataIndex);
    uint64_t position = 0;
    // usageBufferOffset has to run before fieldFits, which uses its result. One bit is checked
    // because one bit is written.
    if (!mainItem || report == nullptr || !usageBufferOffset(*mainItem, dataIndex, position) ||
        !fieldFits(position, 1, length))
        return false;
    // Any nonzero value counts as on: writing 2 to an 8-bit field sets its lowest bit and leaves
    // the other seven as they were.
    putBit(report, position, value != 0);
    // Stamped only after every check has passed, so a failed call leaves the buffer unchanged.
    stampReportId(*mainItem, report);
    return true;
}

// The usage-based counterpart of getData. Fails for an unknown usage, a range record, a field that
// is too wide or a buffer that is too short, and then leaves value as it was.
bool hid_parser::getValue(ReportType type, uint16_t usagePage, uint16_t usage, uint32_t& value,
                          const uint8_t* report, uint32_t length) const
{
    std::shared_ptr<hid_usage> record;
    std::shared_ptr<hid_main_item> mainItem = getMainItem(valueKindOf(type), usagePage, usage, record);
    return mainItem && readField(*mainItem, *record, value, report, length);
}

bool hid_parser::setValue(ReportType type, uint16_t usagePage, uint16_t usage, uint32_t value, uint8_t* report,
                          uint32_t length) const
{
    std::shared_ptr<hid_usage> record;
    std::shared_ptr<hid_main_item> mainItem = getMainItem(valueKindOf(type), usagePage, usage, record);
    // The same refusals as in readField, repeated here because a write does not go through it.
    if (!mainItem || record->is_range || report == nullptr || mainItem->report_size > kHidMaxValueBits)
        return false;
    uint64_t position = 0;
    // The whole field is checked before the first bit is written, so a short buffer never receives
    // half a value.
    if (!usageBufferOffset(*mainItem, record->data_index_min, position) ||
        !fieldFits(position, mainItem->report_size, length))
        return false;
    // Bits of value above the field width are dropped without an error: writing 0x1F to a 4-bit
    // field stores 0xF.
    for (uint32_t k = 0; k < mainItem->report_size; ++k)
        putBit(report, position + k, (value >> k) & 1);
    stampReportId(*mainItem, report);
    return true;
}

bool hid_parser::getValueArraySize(uint32_t& size, ReportType type, uint16_t usagePage, uint16_t usage) const
{
    std::shared_ptr<hid_usage> record;
    std::shared_ptr<hid_main_item> mainItem = getMainItem(valueKindOf(type), usagePage, usage, record);
    if (!mainItem)
        return false;
    // buffer_size is in bits and is rounded up to whole bytes, so 12 bits give 2. The clamp keeps
    // a huge size from wrapping to a small one.
    size = static_cast<uint32_t>(std::min<uint64_t>((mainItem->buffer_size + 7) / 8, UINT32_MAX));
    return true;
}

// Byte j gathers the field bits from p + 8j on; only the low 8 bits are kept,
// so no more than 8 are read whatever the field's size.
bool hid_parser::getValueArray(ReportType type, uint16_t usagePage, uint16_t usage, uint8_t* out,
                               uint16_t outLength, const uint8_t* report, uint32_t length) const
{
    std::shared_ptr<hid_usage> record;
    std::shared_ptr<hid_main_item> mainItem = getMainItem(valueKindOf(type), usagePage, usage, record);
    if (!mainItem)
        return false;
    // Asking for no bytes succeeds without touching either buffer, so null pointers are accepted
    // here. It also keeps outLength - 1 below from going negative.
    if (outLength == 0)
        return true;
    uint64_t position = 0;
    if (out == nullptr || report == nullptr || !usageBufferOffset(*mainItem, record->data_index_min, position))
        return false;
    uint32_t bits = std::min<uint32_t>(mainItem->report_size, 8);
    // The last byte needs only the bits really read: 3 bytes of a 4-bit field span 8 * 2 + 4 = 20
    // bits. The limit is the report buffer, not the item's own size, which getValueArraySize
    // gives.
    if (!fieldFits(position, uint64_t{8} * (outLength - 1) + bits, length))
        return false;
    for (uint16_t j = 0; j < outLength; ++j)
        out[j] = static_cast<uint8_t>(readBits(report, position + uint64_t{8} * j, bits));
    return true;
}

// Lists the one-bit usages that are on. count is the capacity of usages on entry and the number
// written on return; it is left unchanged when the call fails.
bool hid_parser::getUsages(ReportType type, uint16_t usagePage, uint16_t* usages, uint32_t& count,
                           const uint8_t* report, uint32_t length) const
{
    uint8_t kind = hidKindOfReportType(type);
    // usages may be null only when count is 0, since nothing is then stored through it.
    if (report == nullptr || length == 0 || (usages == nullptr && count != 0))
        return false;
    uint32_t written = 0;
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        if (mainItem->kind() != kind || mainItem->report_size != 1)
            continue;
        std::shared_ptr<hid_main_item> parent = mainItem->parent.lock();
        // The page asked for is the enclosing collection's, not the item's own.
        if (!parent || parent->usage_page != usagePage)
            continue;
        // Byte 0 selects the report: 0 accepts items of every report id, any other value only
        // those with that id.
        if (report[0] != 0 && report[0] != mainItem->report_id)
            continue;
        for (const std::shared_ptr<hid_usage>& record : mainItem->usages) {
            // readField refuses ranges, and that refusal would make the whole call fail, so they
            // are passed over first.
            if (record->is_range)
                continue;
            uint32_t bit = 0;
            // A buffer too short for even one matching button fails the call instead of giving a
            // partial list as if it were complete.
            if (!readField(*mainItem, *record, bit, report, length))
                return false;
            // Once the list is full, further usages are dropped silently: with room for 2 and
            // three buttons on, count ends as 2. An array sized by getMaxUsageListLen avoids this.
            if (bit && written < count)
                usages[written++] = record->usage_min;
        }
    }
    count = written;
    return true;
}

namespace {

// Shared by setUsages and unsetUsages, with value 1 or 0. Each usage is first mapped to its data
// index, which setData then writes. Usages that are not found and writes that setData refuses are
// skipped, and the rest of the list is still handled.
void setUsageList(const hid_parser& parser, ReportType type, uint16_t usagePage, const uint16_t* usages,
                  uint32_t count, uint8_t* report, uint32_t length, uint32_t value)
{
    if (usages == nullptr)
        return;
    uint8_t kind = type == Feature ? kHidFeature : type == Output ? kHidOutput : kHidInput;
    for (uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<hid_usage> record;
        if (parser.getMainItem(kind, usagePage, usages[i], record))
            parser.setData(type, record->data_index_min, value, report, length);
    }
}

} // namespace

// Turns on the listed usages and leaves all others as they are. The result is true even if nothing
// was written, so it does not confirm that a usage exists.
bool hid_parser::setUsages(ReportType type, uint16_t usagePage, const uint16_t* usages, uint32_t count,
                           uint8_t* report, uint32_t length) const
{
    setUsageList(*this, type, usagePage, usages, count, report, length, 1);
    return true;
}

// Turns off only the listed usages and, like setUsages, returns true whatever happened.
bool hid_parser::unsetUsages(ReportType type, uint16_t usagePage, const uint16_t* usages, uint32_t count,
                             uint8_t* report, uint32_t length) const
{
    setUsageList(*this, type, usagePage, usages, count, report, length, 0);
    return true;
}

// An upper bound for what getUsages can write: it applies the same kind, width and collection page
// tests but ignores the report id and counts ranges, which getUsages skips.
uint32_t hid_parser::getMaxUsageListLen(ReportType type, uint16_t usagePage) const
{
    uint8_t kind = hidKindOfReportType(type);
    uint32_t total = 0;
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        if (mainItem->kind() != kind || mainItem->report_size != 1)
            continue;
        std::shared_ptr<hid_main_item> parent = mainItem->parent.lock();
        if (parent && parent->usage_page == usagePage)
            total += static_cast<uint32_t>(mainItem->usages.size());
    }
    return total;
}

// Returns how many single-usage records this kind has, not the highest index. Ranges are left out,
// and collections on other pages are included.
uint32_t hid_parser::getMaxDataIndex(ReportType type) const
{
    uint8_t kind = hidKindOfReportType(type);
    uint32_t total = 0;
    for (const std::shared_ptr<hid_main_item>& mainItem : main_items) {
        if (mainItem->kind() != kind)
            continue;
        total += static_cast<uint32_t>(std::count_if(mainItem->usages.begin(), mainItem->usages.end(),
                                                     [](const auto& r) { return !r->is_range; }));
    }
    return total;
}
