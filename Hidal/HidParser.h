// The report-descriptor parser and the capability and usage access built on
// its result. Pure code: no threads, no OS calls.
//
// A parser is built empty, parsed once and then only read: publish it as a
// std::shared_ptr<const hid_parser> (HIDAL_Parser does) and never parse or
// assign into one that others already read. Any number of threads may read a
// published parser at once.
//
// Report buffers carry the report id in byte 0 (0 for devices without report
// ids) and the report's fields from byte 1; field bit p is bit p % 8 of byte
// 1 + p / 8, least significant bit first. Every access stays inside the
// length the caller gives; a field that does not fit fails the operation.
//
// Deliberately narrow, and relied on above: a usage is kept in 8 bits (a usage
// above 255 is never found), only one enclosing collection level is
// remembered, Push and Pop change nothing, long items are not recognised and
// values are never sign-extended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

enum ReportType : int {
    Input = 0,
    Output = 1,
    Feature = 2,
};

// Main item kinds, the tags of the main items.
constexpr uint8_t kHidInput = 8;
constexpr uint8_t kHidOutput = 9;
constexpr uint8_t kHidCollection = 10;
constexpr uint8_t kHidFeature = 11;
constexpr uint8_t kHidEndCollection = 12;

// Item types, bits 2-3 of the prefix byte.
constexpr uint8_t kHidItemMain = 0;
constexpr uint8_t kHidItemGlobal = 1;
constexpr uint8_t kHidItemLocal = 2;
constexpr uint8_t kHidItemReserved = 3;

// Widest field that a value operation reads or writes.
constexpr uint32_t kHidMaxValueBits = 32;

struct DeviceCaps {
    uint16_t UsagePage;
    uint16_t Usage;
    uint16_t InputReportByteLength;
    uint16_t NumberInputButtonCaps;
    uint16_t NumberInputValueCaps;
    uint16_t NumberInputDataIndices;
    uint16_t OutputReportByteLength;
    uint16_t NumberOutputButtonCaps;
    uint16_t NumberOutputValueCaps;
    uint16_t NumberOutputDataIndices;
    uint16_t FeatureReportByteLength;
    uint16_t NumberFeatureButtonCaps;
    uint16_t NumberFeatureValueCaps;
    uint16_t NumberFeatureDataIndices;
};

// One usage record of a one-bit main item.
struct ButtonCap {
    uint16_t UsagePage;
    uint8_t ReportID;
    uint8_t IsAlias;
    uint16_t BitField;
    uint16_t LinkCollection;
    uint16_t LinkUsagePage;
    uint16_t LinkUsage;
    uint8_t IsRange;
    uint8_t IsStringRange;
    uint8_t IsDesignatorRange;
    uint8_t IsAbsolute;
    uint16_t Usage;
    uint16_t DataIndex;
};

struct ValueCapRange {
    uint16_t UsageMin;
    uint16_t UsageMax;
    uint16_t StringMin;
    uint16_t StringMax;
    uint16_t DesignatorMin;
    uint16_t DesignatorMax;
    uint16_t DataIndexMin;
    uint16_t DataIndexMax;
};

// For a single record; the reserved fields are 0.
struct ValueCapNotRange {
    uint16_t Usage;
    uint16_t StringIndex;
    uint16_t DesignatorIndex;
    uint16_t DataIndex;
    uint16_t Reserved[4];
};

// One usage record of a main item of two or more bits per field.
struct ValueCap {
    uint16_t UsagePage;
    uint8_t ReportID;
    uint8_t IsAlias;
    uint16_t BitField;
    uint16_t LinkCollection;
    uint16_t LinkUsagePage;
    uint16_t LinkUsage;
    uint8_t IsRange;
    uint8_t IsStringRange;
    uint8_t IsDesignatorRange;
    uint8_t IsAbsolute;
    uint8_t HasNull;
    uint16_t BitSize;
    uint16_t ReportCount;
    uint32_t UnitsExp;
    uint32_t Units;
    int32_t LogicalMin;
    int32_t LogicalMax;
    int32_t PhysicalMin;
    int32_t PhysicalMax;
    union {
        ValueCapRange Range;
        ValueCapNotRange NotRange;
    };
};

// One short item of the descriptor.
struct hid_item {
    uint8_t type = 0;
    uint8_t size = 0; // data bytes: 0, 1, 2 or 4
    uint8_t tag = 0;
    std::vector<uint8_t> data;
    uint32_t value = 0; // data bytes little-endian, never sign-extended
};

// The values each main item copies from the global items before it.
struct hid_global_state {
    uint32_t usage_page = 0xFFFF;
    uint32_t logical_min = 0;
    uint32_t logical_max = 0;
    uint32_t physical_min = 0;
    uint32_t physical_max = 0;
    uint8_t unit_exponent = 0;
    uint8_t unit = 0;
    uint32_t report_size = 0; // bits per field
    uint8_t report_id = 0;
    uint16_t report_count = 0;
};

struct hid_main_item;
struct hid_report_id;

// One Usage item, or one range from a Usage Minimum and a Usage Maximum.
struct hid_usage {
    uint8_t usage_min = 0;
    uint8_t usage_max = 0;
    uint16_t data_index_min = 0;
    uint16_t data_index_max = 0;
    bool is_range = false;
    std::weak_ptr<hid_main_item> owner;

    bool containsIndex(uint16_t index) const
    {
        return is_range ? (data_index_min <= index && index <= data_index_max) : data_index_min == index;
    }
};

// The local part of a main item. The string index is kept in designator_min
// and the designator index in designator_max.
struct local_tags {
    uint8_t designator_min = 0;
    uint8_t designator_max = 0;
    uint8_t string_min = 0;
    uint8_t string_max = 0;
    bool delimiter = false;
    std::vector<std::shared_ptr<hid_usage>> usages;
};

struct hid_main_item : hid_global_state, local_tags {
    std::shared_ptr<hid_item> item; // item->tag is the kind, item->value the flags or collection type
    std::weak_ptr<hid_main_item> parent; // enclosing Collection; empty for collections
    uint64_t buffer_size = 0; // report_count * report_size bits
    std::weak_ptr<hid_report_id> report;

    uint8_t kind() const { return item ? item->tag : 0; }
};

struct hid_report_id {
    uint8_t id = 0;
    std::vector<std::shared_ptr<hid_main_item>> main_items;
    uint32_t input_length = 0; // bytes, without the report id byte
    uint32_t output_length = 0;
    uint32_t feature_length = 0;
};

class hid_parser {
public:
    hid_parser();
    hid_parser(const hid_parser& other);
    // Shares the other parser's records. Not for a parser others already read.
    hid_parser& operator=(const hid_parser& other);
    virtual ~hid_parser();

    // Parses a descriptor and derives the capabilities. True when every item
    // lies inside `length`, no reserved global or local tag is applied and a
    // collection carries the primary usage page (0: the first Usage Page).
    bool parse(const uint8_t* descriptor, uint32_t length, uint16_t primaryUsagePage);

    bool getPrimaryUsagePage(uint16_t& page) const;
    // False for a device without report ids (every field filed under id 0).
    bool usesReportIds() const;
    bool getReportBufferSize(uint8_t reportId, uint8_t kind, uint32_t& size) const;
    bool getUsagePageToThatBelongsReportWithId(uint8_t reportId, uint16_t& page) const;
    bool getReportId(uint32_t page, uint8_t usage, uint8_t& reportId) const;
    bool getUsageReportType(uint32_t page, uint8_t usage, uint8_t reportId, uint8_t& kind) const;
    bool getUsageOffsetAndSize(uint32_t page, uint8_t usage, uint8_t reportId, uint8_t kind, uint32_t& offset,
                               uint32_t& size) const;
    // Debug listing of every item, to standard output by default.
    void dump(std::FILE* out = stdout) const;
    void dump_main_item(const hid_main_item& mainItem, std::FILE* out = stdout) const;

    // Capabilities.
    int getDeviceCaps(DeviceCaps* caps) const;
    bool getDeviceButtonCaps(ReportType type, std::vector<ButtonCap>& caps) const;
    bool getDeviceValueCaps(ReportType type, std::vector<ValueCap>& caps) const;

    // Usage access on the caller's report buffer of `length` bytes.
    bool getData(ReportType type, uint16_t dataIndex, uint32_t& value, const uint8_t* report, uint32_t length) const;
    bool setData(ReportType type, uint16_t dataIndex, uint32_t value, uint8_t* report, uint32_t length) const;
    bool getValue(ReportType type, uint16_t usagePage, uint16_t usage, uint32_t& value, const uint8_t* report,
                  uint32_t length) const;
    bool setValue(ReportType type, uint16_t usagePage, uint16_t usage, uint32_t value, uint8_t* report,
                  uint32_t length) const;
    bool getValueArraySize(uint32_t& size, ReportType type, uint16_t usagePage, uint16_t usage) const;
    bool getValueArray(ReportType type, uint16_t usagePage, uint16_t usage, uint8_t* out, uint16_t outLength,
                       const uint8_t* report, uint32_t length) const;
    // `count` is the capacity of `usages` on entry and the entries written on return.
    bool getUsages(ReportType type, uint16_t usagePage, uint16_t* usages, uint32_t& count, const uint8_t* report,
                   uint32_t length) const;
    bool setUsages(ReportType type, uint16_t usagePage, const uint16_t* usages, uint32_t count, uint8_t* report,
                   uint32_t length) const;
    bool unsetUsages(ReportType type, uint16_t usagePage, const uint16_t* usages, uint32_t count, uint8_t* report,
                     uint32_t length) const;
    uint32_t getMaxUsageListLen(ReportType type, uint16_t usagePage) const;
    uint32_t getMaxDataIndex(ReportType type) const;

    std::shared_ptr<hid_main_item> getMainItem(uint8_t kind, uint16_t dataIndex) const;
    std::shared_ptr<hid_main_item> getMainItem(uint8_t kind, uint16_t dataIndex,
                                               std::shared_ptr<hid_usage>& record) const;
    std::shared_ptr<hid_main_item> getMainItem(uint8_t kind, uint16_t usagePage, uint16_t usage,
                                               std::shared_ptr<hid_usage>& record) const;

    std::vector<std::shared_ptr<hid_item>> items;
    std::vector<std::shared_ptr<hid_main_item>> main_items;
    std::vector<std::shared_ptr<hid_main_item>> collections;
    std::map<uint8_t, std::shared_ptr<hid_report_id>> report_ids;
    uint16_t primary_usage_page = 0xFFA0;
    DeviceCaps caps{};
    std::vector<std::shared_ptr<hid_main_item>> caps_collections;
    std::vector<ButtonCap> button_caps[3];
    std::vector<ValueCap> value_caps[3];

private:
    bool splitItems(const uint8_t* descriptor, uint32_t length);
    bool buildMainItems();
    void linkCollections();
    void fileByReportId();
    bool deriveCapabilities();
    bool belongsToCapabilities(const hid_main_item& mainItem) const;
    uint16_t longestReport(uint8_t kind) const;
    void dump_item(const hid_item& item, std::FILE* out) const;
};

// The tag's name for the debug listing; "UNKOWN" for a pair without one.
const char* getTagName(uint8_t type, uint8_t tag);

// The main item kind a report type selects; 0 (no kind) for another type.
uint8_t hidKindOfReportType(ReportType type);

// Control-type tests over a main item's flags and logical limits.
bool isOnOffControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax);
bool isOneShotControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax);
bool isMomentaryControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax);
bool isRetriggerControl(uint32_t flags, uint32_t logicalMin, uint32_t logicalMax);
