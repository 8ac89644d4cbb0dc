// The parser's debug listing. Nothing in the runtime depends on its text.
#include "Hidal/HidParser.h"

namespace {

// Writes a readable listing of a parsed descriptor to a stream the caller supplies. dump sends
// every raw item through dump_item, which prints its type, tag, size and data bytes and then
// passes it to the detail printer for its type. dump_main_item shows the resolved state of one
// main item instead, reusing dump_item for the raw item behind it. The word tables are indexed by
// numeric codes taken from the items, so their entries must keep their order.
const char* const kItemTypes[] = {"Main", "Global", "Local", "reserved"};

// The flag words of a main item's value, bit by bit: set / clear.
const char* const kFlagSet[] = {"Constant", "Variable", "Relative", "Wrap", "Non_Linear",
                                "No_Preferred_State", "Null_State", "Volatile", "Buffered Bytes"};
// Must match kFlagSet entry by entry, because flagWord uses the same bit number for both tables.
const char* const kFlagClear[] = {"Data", "Array", "Absolute", "No_Wrap", "Linear",
                                  "Preferred_State", "No_Null_Position", "Non_Volatile", "Bitfield"};

// Indexed by the value of a Collection item. dumpMainDetail checks the value against the table's
// seven entries first, so the two must change together.
const char* const kCollectionTypes[] = {"Physical (Group of Axes)", "Application (mouse, keyboard)",
                                        "Logical (interrelated data", "Report", "Named array", "Usage switch",
                                        "Usage Modifier"};

// bit must be 0 to 8, as the tables have nine entries and nothing is checked here. For flags 0x02,
// bit 0 gives "Data" and bit 1 gives "Variable".
const char* flagWord(uint32_t flags, int bit)
{
    return (flags >> bit) & 1 ? kFlagSet[bit] : kFlagClear[bit];
}

void dumpFlags(std::FILE* out, uint32_t v, bool withVolatile)
{
    std::fprintf(out, "%s, %s, %s, %s, %s, %s, %s, ", flagWord(v, 0), flagWord(v, 1), flagWord(v, 2),
                 flagWord(v, 3), flagWord(v, 4), flagWord(v, 5), flagWord(v, 6));
    // The HID standard defines bit 7 for Output and Feature but reserves it for Input, so Input
    // items leave this word out.
    if (withVolatile)
        std::fprintf(out, "%s, ", flagWord(v, 7));
    std::fprintf(out, "%s", flagWord(v, 8));
}

// Relies on the tag codes being the same numbers as the main item kinds. A tag without a case adds
// nothing to the line dump_item has already printed.
void dumpMainDetail(std::FILE* out, const hid_item& item)
{
    switch (item.tag) {
    case kHidInput:
        std::fprintf(out, "\n\tInput: ");
        dumpFlags(out, item.value, false);
        break;
    case kHidOutput:
    case kHidFeature:
        std::fprintf(out, item.tag == kHidOutput ? "\n\tOutput: " : "\n\tFeature: ");
        dumpFlags(out, item.value, true);
        break;
    case kHidCollection:
        std::fprintf(out, "\n\tCollection: ");
        // Reserved and vendor-defined collection types lie beyond the table, so they show the
        // heading alone.
        if (item.value < 7)
            std::fprintf(out, "%s", kCollectionTypes[item.value]);
        break;
    case kHidEndCollection: std::fprintf(out, "\n\tEnd Collection"); break;
    default: break;
    }
}

void dumpGlobalDetail(std::FILE* out, const hid_item& item)
{
    // Keeps the low 16 bits as an unsigned number, so a minimum of 0x8001 appears as 32769, not as
    // a negative value. dump_main_item prints the resolved limits as signed.
    unsigned low = item.value & 0xFFFF;
    switch (item.tag) {
    case 0:
        std::fprintf(out, "\n\tUsage Page: 0x%02x", low);
        // Only the pages tested here get a name; any other page shows its number alone.
        if (low == 0x0B)
            std::fprintf(out, " (Telephony)");
        else if (low == 0x0C)
            std::fprintf(out, " (Consumer)");
        else if (low == 0xFFA0)
            std::fprintf(out, " (Korvane)");
        break;
    case 1: std::fprintf(out, "\n\tLogical Minimum: %d", low); break;
    case 2: std::fprintf(out, "\n\tLogical Maximum: %d", low); break;
    case 3: std::fprintf(out, "\n\tPhysical Minimum: %d", low); break;
    case 4: std::fprintf(out, "\n\tPhysical Maximum: %d", low); break;
    case 5: std::fprintf(out, "\n\tUnit Exponent: %d", low); break;
    // Prints no number; the unit's raw bytes already stand in the data part of the same listing.
    case 6: std::fprintf(out, "\n\tUnit: "); break;
    case 7: std::fprintf(out, "\n\tReport Size: %d", low); break;
    case 8: std::fprintf(out, "\n\tReport ID: %d", low); break;
    case 9: std::fprintf(out, "\n\tReport Count: %d", low); break;
    case 10: std::fprintf(out, "\n\tPush: "); break;
    case 11: std::fprintf(out, "\n\tPop: "); break;
    default: break;
    }
}

void dumpLocalDetail(std::FILE* out, const hid_item& item)
{
    // The position in the table is the tag. The null entry holds the place of tag 6, which has no
    // text; removing it would shift the string formats onto the wrong tags.
    static const char* const kFormats[] = {
        "\n\tUsage: 0x%02x",         "\n\tUsage Minimum: 0x%02x", "\n\tUsage Maximum: 0x%02x",
        "\n\tDesignator Index: %d",  "\n\tDesignator Minimum: %d", "\n\tDesignator Maximum: %d",
        nullptr,                     "\n\tString Index: %d",       "\n\tString Minimum: %d",
        "\n\tString Maximum: %d",    "\n\tDelimiter: %d",
    };
    // Tags past the end and the null entry print nothing. Every format receives the same single
    // integer, so a new entry must contain exactly one integer conversion.
    if (item.tag < sizeof kFormats / sizeof kFormats[0] && kFormats[item.tag])
        std::fprintf(out, kFormats[item.tag], item.value & 0xFFFF);
}

// Ends the line itself, even for an empty list, so callers print their label without a newline.
void dumpUsages(std::FILE* out, const hid_main_item& mainItem)
{
    for (const std::shared_ptr<hid_usage>& u : mainItem.usages) {
        if (u->is_range)
            std::fprintf(out, " 0x%02x-0x%02x", u->usage_min, u->usage_max);
        else
            std::fprintf(out, " 0x%02x", u->usage_min);
    }
    std::fprintf(out, "\n");
}

} // namespace

void hid_parser::dump_item(const hid_item& item, std::FILE* out) const
{
    // The mask keeps the index within the four type names. The switch below uses the unmasked
    // type, so an unexpected value still ends up as RESERVED.
    std::fprintf(out, "Item: \ttype:%s \t%s:tag:0x%02x \tsize:%d \tdata:", kItemTypes[item.type & 3],
                 getTagName(item.type, item.tag), item.tag, item.size);
    // An item may carry no data bytes; "none" tells that apart from a data byte of zero.
    if (item.data.empty()) {
        std::fprintf(out, " none");
    } else {
        std::fprintf(out, " [ ");
        for (uint8_t b : item.data)
            std::fprintf(out, "0x%02x ", b);
        std::fprintf(out, "] ");
    }
    switch (item.type) {
    case kHidItemMain: dumpMainDetail(out, item); break;
    case kHidItemGlobal: dumpGlobalDetail(out, item); break;
    case kHidItemLocal: dumpLocalDetail(out, item); break;
    default: std::fprintf(out, "\nRESERVED"); break;
    }
    std::fprintf(out, "\n\n");
}

// Lists the raw items in stored order, including the global and local ones that dump_main_item
// shows only through their effect on a main item.
void hid_parser::dump(std::FILE* out) const
{
    std::fprintf(out, "ALL ITEMS -------------------------------------------------\n");
    for (const std::shared_ptr<hid_item>& item : items)
        dump_item(*item, out);
    std::fprintf(out, "\n");
}

// Prints one of three forms: a bare marker for the end of a collection, page and usages for a
// collection, and the full field state for anything else.
void hid_parser::dump_main_item(const hid_main_item& m, std::FILE* out) const
{
    std::fprintf(out, "\n\t-------------------------------------------------------------\n");
    // The marker has no newline of its own; the separator that opens the next call begins with
    // one.
    if (m.kind() == kHidEndCollection) {
        std::fprintf(out, "\tEND COLLECTION");
        return;
    }
    if (m.kind() == kHidCollection) {
        std::fprintf(out, "\tCOLLECTION usage_page: 0x%02x usages:", m.usage_page);
        dumpUsages(out, m);
        return;
    }
    // A main item may have no raw item attached, and then only the resolved state is printed.
    if (m.item)
        dump_item(*m.item, out);
    std::fprintf(out, "\treport_id: %d\n", m.report_id);
    std::fprintf(out, "\tbuffer_size: %llu bits\n", static_cast<unsigned long long>(m.buffer_size));
    // The parent is a weak reference, so the collection lines are left out when it is unset or
    // already gone.
    if (std::shared_ptr<hid_main_item> parent = m.parent.lock()) {
        std::fprintf(out, "\tcollection usage_page: 0x%02x\n", parent->usage_page);
        std::fprintf(out, "\tcollection usages:");
        dumpUsages(out, *parent);
    }
    std::fprintf(out, "\tusage_page: 0x%02x\n", m.usage_page);
    std::fprintf(out, "\tusages: ");
    dumpUsages(out, m);
    // The cast matches the %d conversion and lets negative limits appear with their sign.
    std::fprintf(out, "\tlogical_min: %d\n", static_cast<int>(m.logical_min));
    std::fprintf(out, "\tlogical_max: %d\n", static_cast<int>(m.logical_max));
    std::fprintf(out, "\tphysical_min: %d\n", static_cast<int>(m.physical_min));
    std::fprintf(out, "\tphysical_max: %d\n", static_cast<int>(m.physical_max));
    std::fprintf(out, "\tunit_exponent: %d\n", m.unit_exponent);
    std::fprintf(out, "\tunit: %d\n", m.unit);
    std::fprintf(out, "\treport_size: %u\n", m.report_size);
    std::fprintf(out, "\treport_count: %d\n", m.report_count);
    std::fprintf(out, "\tdesignator_index: %d\n", m.designator_max);
    std::fprintf(out, "\tdesignator_min: %d\n", m.designator_min);
    std::fprintf(out, "\tdesignator_max: %d\n", m.designator_max);
    std::fprintf(out, "\tstring_index: %d\n", m.designator_min);
    std::fprintf(out, "\tstring_min: %d\n", m.string_min);
    std::fprintf(out, "\tstring_max: %d\n", m.string_max);
}
