// The decoder of the headset's text answers (input report 16): no threads,
// no device. The text runs from the byte after the report id to the first
// zero byte or the report's end; it is split at commas (empty pieces
// dropped) and, with five pieces or more, recognised by its first four
// fields, ignoring case. The fifth piece is the value.
#pragma once

#include <cstdint>
#include <string>

struct OLMPAnswer {
    enum class Kind {
        Other,        // fewer than five pieces and not an ODP text: an answer made of bytes
        Ignored,      // five pieces or more, not an ODP text
        Unhandled,    // an ODP text of no known item
        Dropped,      // a known item whose value carries nothing (short battery, unsupported, no caller id)
                      // or that no family command is there to keep
        HeadsetName,  // text: the name
        Battery,      // status, level, charging as the headset reports them (0-based status and charging)
        CallState,    // text: the caller id
        Proximity,    // state: the PROXIMITY state value
    };
    Kind kind = Kind::Other;
    std::string text;
    int32_t status = 0;
    int32_t level = 0;
    int32_t charging = 0;
    int32_t state = 0;
};

// The text of a pipe answer report.
std::string olmpText(const uint8_t* report, int32_t length);
// Whether the text is one of the protocol's ("ODP", ignoring case).
bool isOLMPText(const std::string& text);
// `forFamilyCommand`: the device's host command is the family's, which keeps
// the name, battery and caller id; without it those answers are Dropped
// before their value is read. Throws boost::bad_lexical_cast when a digit
// position it reads holds no decimal number.
OLMPAnswer decodeOLMPAnswer(const std::string& text, bool forFamilyCommand = true);
