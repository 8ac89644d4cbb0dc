// The wave-file reader on arbitrary file contents: open, describe and read
// every packet in pieces of varying size.
#include "Platform/AudioOutput.h"

#include <cstdint>
#include <vector>

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<IAudioFile> file;
    if (openAudioFile(std::vector<uint8_t>(data, data + size), file) != kAudioOk)
        return 0;
    AudioStreamFormat format;
    uint32_t largest = 0;
    if (file->dataFormat(format) != kAudioOk || file->packetSizeUpperBound(largest) != kAudioOk || largest == 0)
        __builtin_trap();
    // Requests go up to 8 packets, but this holds 7 and 3 bytes: with 4 byte packets that is 31
    // bytes, one short of 8 packets, so the reader has to respect the buffer size too.
    std::vector<uint8_t> buffer(largest * 7 + 3);
    std::vector<AudioPacketDescription> descs(8);
    int64_t next = 0;
    for (uint32_t want = 1;; want = want % 8 + 1) {
        uint32_t packets = want, bytes = static_cast<uint32_t>(buffer.size());
        // packets and bytes go in as limits and come back as what was read; 0 packets ends the
        // loop.
        if (file->readPackets(next, packets, buffer.data(), bytes, descs.data()) != kAudioOk || packets == 0)
            break;
        if (bytes != packets * largest || bytes > buffer.size())
            __builtin_trap();
        next += packets;
    }
    return 0;
}
