/*
 * Takes the text out of an input report and decodes comma-separated ODP answers into an
 * OLMPAnswer. decodeOLMPAnswer looks the text up in kItems by prefix, and the matching row decides
 * how the fifth piece is read. No state is kept between calls, but a non-digit where a number is
 * expected makes boost::lexical_cast throw, and callers have to expect that.
 */
#include "DeviceManager/TamsorDevice/OLMPAnswer.h"

#include "DeviceManager/TamsorDevice/OLMPCommand.h"
#include "Foundation/Converter.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>

namespace {

constexpr size_t kPieces = 5;
constexpr size_t kBatteryCharacters = 5;

using Kind = OLMPAnswer::Kind;

// The prefix ends in a comma, so four whole pieces must match; proximitySwitch selects the number
// mapping in proximityState.
struct Item {
    const char* prefix;
    Kind kind;
    bool proximitySwitch;
};
constexpr Item kItems[] = {
    {"ODP,01,1000,006,", Kind::HeadsetName, false}, {"ODP,01,1000,022,", Kind::Battery, false},
    {"ODP,01,1100,031,", Kind::CallState, false},   {"ODP,01,1000,062,", Kind::Proximity, false},
    {"ODP,01,1000,066,", Kind::Proximity, true},
};

int32_t digits(const std::string& text, size_t from, size_t count)
{
    // The start is clamped because substr throws beyond the end; an empty piece still fails in the
    // cast.
    return boost::lexical_cast<int32_t>(text.substr(std::min(from, text.size()), count));
}

// The PROXIMITY state value of the second character of the value.
int32_t proximityState(const std::string& value, bool proximitySwitch)
{
    // The first character is skipped: "01" gives 1, or 4 with proximitySwitch, and "00" gives 2 or
    // 3.
    const int32_t p = digits(value, 1, 1);
    if (proximitySwitch)
        return p == 0 ? 3 : p == 1 ? 4 : 0;
    return p == 0 ? 2 : p == 1 ? 1 : 0;
}

} // namespace

std::string olmpText(const uint8_t* report, int32_t length)
{
    if (!report || length < 2)
        return {};
    // Byte 0 is not part of the text, which ends at the first zero byte or at the report's end.
    const uint8_t* begin = report + 1;
    const uint8_t* end = std::find(begin, report + length, uint8_t{0});
    return std::string(begin, end);
}

bool isOLMPText(const std::string& text)
{
    return boost::algorithm::istarts_with(text, "ODP");
}

OLMPAnswer decodeOLMPAnswer(const std::string& text, bool forFamilyCommand)
{
    OLMPAnswer answer;
    const std::vector<std::string> pieces = Tokenize(text, ",");
    if (pieces.size() < kPieces) {
        answer.kind = isOLMPText(text) ? Kind::Unhandled : Kind::Other;
        return answer;
    }
    const std::string& value = pieces[kPieces - 1];
    for (const Item& item : kItems) {
        if (!boost::algorithm::istarts_with(text, item.prefix))
            continue;
        answer.kind = item.kind;
        // Without the family command only proximity answers are decoded; the other known items end
        // as Dropped.
        if (!forFamilyCommand && item.kind != Kind::Proximity) {
            answer.kind = Kind::Dropped;
            return answer;
        }
        switch (item.kind) {
        case Kind::HeadsetName: answer.text = value; break;
        case Kind::Battery:
            if (value.size() < kBatteryCharacters) {
                answer.kind = Kind::Dropped;
                break;
            }
            // "20851" gives status 2, level 85 and charging 1, hence the minimum of five
            // characters.
            answer.status = digits(value, 0, 1);
            answer.level = digits(value, 1, 3);
            answer.charging = digits(value, 4, 1);
            break;
        case Kind::CallState:
            answer.text = value.substr(1);
            if (answer.text.empty())
                answer.kind = Kind::Dropped;
            break;
        default:
            // Tested first, because a refusal text holds no state digit to convert.
            if (boost::algorithm::istarts_with(value, OLMPCommand::CommandNotSupported))
                answer.kind = Kind::Dropped;
            else
                answer.state = proximityState(value, item.proximitySwitch);
            break;
        }
        return answer;
    }
    // Five or more pieces without a matching row: non-ODP text is Ignored here, while shorter
    // non-ODP text was Other above.
    answer.kind = isOLMPText(text) ? Kind::Unhandled : Kind::Ignored;
    return answer;
}
