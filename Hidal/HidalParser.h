// The shared handle of an open device's parser, and the hidal_ functions that
// reach the parser's capabilities and usage access through it. Pure code.
#pragma once

#include "Hidal/HidParser.h"
#include "Hidal/HidalResult.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The device handle; defined with the device handles.
struct HIDAL_Device;

// Made with the device handle when a device is opened and shared with the
// attribute and usage objects of the device model. The parse result it holds
// is immutable: a new descriptor (device re-arrival) is parsed into a new
// hid_parser and published with setParser, so readers holding the previous
// snapshot keep a consistent parser until they let it go. Every member may be
// called from any thread.
class HIDAL_Parser {
public:
    HIDAL_Parser() = default;
    explicit HIDAL_Parser(std::shared_ptr<const hid_parser> parser, HIDAL_Device* device = nullptr);
    HIDAL_Parser(const HIDAL_Parser&) = delete;
    HIDAL_Parser& operator=(const HIDAL_Parser&) = delete;

    // The current parse result; empty when none was set.
    std::shared_ptr<const hid_parser> parser() const;
    void setParser(std::shared_ptr<const hid_parser> parser);

    // The open device; null once the device was closed.
    HIDAL_Device* device() const { return device_.load(std::memory_order_acquire); }
    void setDevice(HIDAL_Device* device) { device_.store(device, std::memory_order_release); }

private:
    mutable std::mutex mutex_; // guards parser_ only while a share is copied
    std::shared_ptr<const hid_parser> parser_;
    std::atomic<HIDAL_Device*> device_{nullptr};
};

// Parses a descriptor into a new parser; empty when the parse fails.
std::shared_ptr<const hid_parser> hidal_make_parser(const uint8_t* descriptor, uint32_t length,
                                                    uint16_t primaryUsagePage);

// True for a settings-password request or answer (the code 0x10 or 0x11
// after the report id in byte 0) on raw report 3, or on any report whose id
// carries the HID pipe usage in any report type. Such bytes are never logged.
bool hidal_is_password_report(const hid_parser* parser, const uint8_t* report, size_t length);

// Without parser (a null handle, or a handle holding none) the functions below
// give HIDAL_INVALID_PARSER or 0; a member's true gives HIDAL_OK and its false
// HIDAL_ERROR.
HIDAL_Device* hidal_get_device(HIDAL_Parser* parser);
void hidal_dump_report_descriptor(HIDAL_Parser* parser);
HIDAL_res hidal_get_device_capabilities(HIDAL_Parser* parser, DeviceCaps* caps);
HIDAL_res hidal_get_button_caps(HIDAL_Parser* parser, ReportType type, std::vector<ButtonCap>& caps);
HIDAL_res hidal_get_value_caps(HIDAL_Parser* parser, ReportType type, std::vector<ValueCap>& caps);
// Zeroes the buffer and writes the report id into byte 0; the handle and the
// type are not used.
HIDAL_res hidal_init_report_buffer_for_id(HIDAL_Parser* parser, ReportType type, uint8_t reportId,
                                          uint8_t* buffer, unsigned long length);
uint32_t hidal_get_max_usage_list_len(HIDAL_Parser* parser, ReportType type, uint16_t usagePage);
uint32_t hidal_get_max_data_index(HIDAL_Parser* parser, ReportType type);
HIDAL_res hidal_set_usages(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, const uint16_t* usages,
                           unsigned long count, uint8_t* report, unsigned long length);
HIDAL_res hidal_unset_usages(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, const uint16_t* usages,
                             unsigned long count, uint8_t* report, unsigned long length);
HIDAL_res hidal_get_usages(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t* usages,
                           uint32_t& count, const uint8_t* report, uint32_t length);
HIDAL_res hidal_get_value(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t& value, const uint8_t* report, uint32_t length);
HIDAL_res hidal_set_value(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage,
                          uint32_t value, uint8_t* report, uint32_t length);
uint32_t hidal_get_value_array_size(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage);
HIDAL_res hidal_get_value_array(HIDAL_Parser* parser, ReportType type, uint16_t usagePage, uint16_t usage,
                                uint8_t* out, uint16_t outLength, const uint8_t* report, uint32_t length);
HIDAL_res hidal_set_data(HIDAL_Parser* parser, ReportType type, uint16_t dataIndex, uint32_t value,
                         uint8_t* report, uint32_t length);
HIDAL_res hidal_get_data(HIDAL_Parser* parser, ReportType type, uint16_t dataIndex, uint32_t& value,
                         const uint8_t* report, uint32_t length);

// Writes the non-zero entries of `previous` missing from `current` into the
// break list and those of `current` missing from `previous` into the make
// list, each from its front; the other places keep what they held. All four
// lists hold `length` entries. Always HIDAL_OK.
HIDAL_res hidal_get_usage_list_difference(const uint16_t* previous, const uint16_t* current, uint16_t* breakList,
                                          uint16_t* makeList, uint32_t length);
