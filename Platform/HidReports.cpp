/*
 * Works out report sizes and the primary usage from a raw report descriptor, and hands input
 * reports to one registered callback. The dispatcher's mutex guards the registration and the mark
 * of a running delivery, but is released around the callback itself, so a callback may register or
 * unregister from inside. A registration from another thread waits on the condition variable until
 * the running delivery has ended.
 */
#include "Platform/HidReports.h"

#include <algorithm>
#include <map>

namespace Korvane::Platform {

HidDescriptorFacts hidDescriptorFacts(const std::vector<uint8_t>& descriptor)
{
    HidDescriptorFacts facts;
    struct Globals {
        uint32_t usagePage = 0;
        uint32_t reportSize = 0;
        uint32_t reportCount = 0;
        uint32_t reportId = 0;
    };
    Globals globals;
    std::vector<Globals> stack;
    uint32_t usage = 0;
    int depth = 0;
    bool primaryFound = false;
    // Bits per (kind, report id); kind 0 input, 1 output, 2 feature.
    std::map<std::pair<int, uint32_t>, uint64_t> bits;
    for (size_t at = 0; at < descriptor.size();) {
        uint8_t prefix = descriptor[at];
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (at + 1 >= descriptor.size())
                break;
            // The step covers prefix, size byte and tag byte plus the data: a size byte of 4 moves
            // on by 7.
            at += 3 + descriptor[at + 1];
            continue;
        }
        size_t size = prefix & 3;
        if (size == 3)
            size = 4;
        uint32_t value = 0;
        // Little-endian: data bytes 00 02 give 512. Data cut off by the end of the descriptor
        // leaves the missing high bytes zero.
        for (size_t i = 0; i < size && at + 1 + i < descriptor.size(); ++i)
            value |= static_cast<uint32_t>(descriptor[at + 1 + i]) << (8 * i);
        at += 1 + size;
        switch (prefix & 0xFC) {
        case 0x04: globals.usagePage = value; break;
        case 0x74: globals.reportSize = value; break;
        case 0x94: globals.reportCount = value; break;
        case 0x84:
            globals.reportId = value;
            facts.reportIds = true;
            break;
        case 0xA4: stack.push_back(globals); break;
        case 0xB4:
            if (!stack.empty()) {
                globals = stack.back();
                stack.pop_back();
            }
            break;
        case 0x08:
            // The first usage since the last collection or report item wins; later ones are
            // ignored until it is cleared.
            if (!usage)
                usage = value;
            break;
        case 0xA0:
            if (depth == 0 && !primaryFound) {
                primaryFound = true;
                facts.primaryUsagePage = static_cast<uint16_t>(globals.usagePage);
                facts.primaryUsage = static_cast<uint16_t>(usage);
            }
            ++depth;
            usage = 0;
            break;
        case 0xC0:
            depth = std::max(0, depth - 1);
            usage = 0;
            break;
        case 0x80:
        case 0x90:
        case 0xB0: {
            int kind = (prefix & 0xFC) == 0x80 ? 0 : (prefix & 0xFC) == 0x90 ? 1 : 2;
            // Fields of one report add up: eight 1-bit fields and one 8-bit field make 16. The
            // product of two 32-bit values needs the 64-bit type.
            bits[{kind, globals.reportId}] += uint64_t{globals.reportSize} * globals.reportCount;
            usage = 0;
            break;
        }
        default: break;
        }
    }
    for (const auto& [key, total] : bits) {
        // Rounded up to whole bytes: 12 bits take 2 bytes, or 3 when report ids are used.
        int64_t bytes = static_cast<int64_t>((total + 7) / 8) + (facts.reportIds ? 1 : 0);
        int64_t& max = key.first == 0 ? facts.maxInput : key.first == 1 ? facts.maxOutput : facts.maxFeature;
        max = std::max(max, bytes);
    }
    return facts;
}

void HidInputDispatch::registerCallback(uint8_t* buffer, long length, HidInputReportCallback callback, void* context)
{
    std::unique_lock<std::mutex> guard(lock_);
    // A delivery under way finishes first, unless it is the caller's own.
    delivered_.wait(guard, [&] { return !delivering_ || deliveringThread_ == std::this_thread::get_id(); });
    // Unregistering also forgets the buffer and context, which the caller may then free.
    buffer_ = callback ? buffer : nullptr;
    bufferLength_ = callback ? length : 0;
    callback_ = callback;
    context_ = callback ? context : nullptr;
}

void HidInputDispatch::deliver(const std::vector<uint8_t>& bytes, bool reportIds, void* sender,
                               const std::function<bool()>& gate)
{
    HidInputReportCallback callback;
    void* context;
    // The caller's copy, reused: a steady stream allocates nothing here.
    thread_local std::vector<uint8_t> copy;
    copy.assign(bytes.begin(), bytes.end());
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A report that comes while another is being delivered, also from inside the callback, is
        // dropped and not queued.
        if (!gate() || !callback_ || delivering_)
            return;
        if (buffer_ && bufferLength_ >= 0 && copy.size() > static_cast<size_t>(bufferLength_))
            copy.resize(static_cast<size_t>(bufferLength_));
        if (buffer_)
            std::copy(copy.begin(), copy.end(), buffer_);
        callback = callback_;
        context = context_;
        delivering_ = true;
        deliveringThread_ = std::this_thread::get_id();
    }
    uint32_t reportId = reportIds && !copy.empty() ? copy[0] : 0;
    callback(context, io::kSuccess, sender, HidReportType::Input, reportId, copy.data(), static_cast<long>(copy.size()));
    {
        std::lock_guard<std::mutex> guard(lock_);
        delivering_ = false;
        deliveringThread_ = std::thread::id();
    }
    // Wakes registrations that wait for this delivery to end.
    delivered_.notify_all();
}

void HidInputDispatch::dropBuffer()
{
    // Buffer writes happen under this lock, so none can follow once this returns. The callback
    // stays registered.
    std::lock_guard<std::mutex> guard(lock_);
    buffer_ = nullptr;
    bufferLength_ = 0;
}

} // namespace Korvane::Platform
