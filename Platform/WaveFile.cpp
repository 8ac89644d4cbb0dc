// RIFF/WAVE reader behind openAudioFile.
#include "Platform/AudioOutput.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Korvane::Platform {

namespace {

constexpr uint16_t kWavePCM = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;
constexpr uint32_t kPlainFormatBytes = 16;
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint32_t kSubFormatOffset = 24;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before its shift because 0x80 << 24 does not fit an int; the lower three
// bytes never reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// What parseWave finds and WaveFile reads from. After a successful parse dataBytes is a whole
// number of frames.
struct WaveLayout {
    AudioStreamFormat format;
    std::streamoff dataOffset = 0;
    uint64_t dataBytes = 0;
};

bool readExact(std::istream& in, uint8_t* out, size_t n)
{
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<size_t>(in.gcount()) == n;
}

// Reads the fields at their fixed offsets in the chunk body. A body that is too short gives
// kAudioFileInvalidFile, an encoding or layout not handled here kAudioFileUnsupportedFormat;
// format is written only once every check has passed.
AudioStatus parseFormat(const std::vector<uint8_t>& fmt, AudioStreamFormat& format)
{
    if (fmt.size() < kPlainFormatBytes)
        return kAudioFileInvalidFile;
    uint16_t tag = le16(&fmt[0]);
    uint16_t channels = le16(&fmt[2]);
    uint32_t rate = le32(&fmt[4]);
    uint16_t blockAlign = le16(&fmt[12]);
    uint16_t bits = le16(&fmt[14]);
    if (tag == kWaveExtensible) {
        if (fmt.size() < kExtensibleFormatBytes)
            return kAudioFileInvalidFile;
        // The extensible tag only announces that the real one is in the first two bytes of the
        // sub-format field.
        tag = le16(&fmt[kSubFormatOffset]);
    }
    bool isFloat = tag == kWaveFloat;
    if (tag != kWavePCM && !isFloat)
        return kAudioFileUnsupportedFormat;
    bool bitsOk = isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // Frames must be tightly packed: 2 channels of 24 bits need a blockAlign of 6. This also rules
    // out a blockAlign of 0, which the later divisions by bytesPerPacket rely on.
    if (channels == 0 || rate == 0 || !bitsOk || blockAlign != channels * (bits / 8))
        return kAudioFileUnsupportedFormat;

    format = {};
    format.sampleRate = rate;
    format.formatID = kAudioFormatLinearPCM;
    format.formatFlags = kAudioFormatFlagIsPacked;
    if (isFloat)
        format.formatFlags |= kAudioFormatFlagIsFloat;
    else if (bits > 8)   // 8-bit wave data is unsigned
        format.formatFlags |= kAudioFormatFlagIsSignedInteger;
    format.bytesPerPacket = blockAlign;
    // In linear PCM a packet is one frame, hence the equal packet and frame sizes.
    format.framesPerPacket = 1;
    format.bytesPerFrame = blockAlign;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = bits;
    return kAudioOk;
}

// Walks the chunks; a data chunk that claims more than the file holds is cut
// to what is there, in whole frames.
AudioStatus parseWave(std::istream& in, WaveLayout& layout)
{
    in.seekg(0, std::ios::end);
    const std::streamoff fileSize = in.tellg();
    in.seekg(0);
    uint8_t header[12];
    if (fileSize < 12 || !readExact(in, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return kAudioFileInvalidFile;

    bool haveFormat = false, haveData = false;
    std::streamoff pos = 12;
    // Ends as soon as both chunks are found, in either order; a tail shorter than an 8-byte chunk
    // header is ignored.
    while (pos + 8 <= fileSize && !(haveFormat && haveData)) {
        uint8_t chunk[8];
        in.seekg(pos);
        if (!readExact(in, chunk, sizeof chunk))
            return kAudioFileInvalidFile;
        const uint32_t size = le32(chunk + 4);
        const std::streamoff body = pos + 8;
        const auto available = static_cast<uint64_t>(fileSize - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
            // Capped at 40 bytes, so a large claimed size causes no large allocation; the rest of
            // a longer chunk is skipped.
            std::vector<uint8_t> fmt(std::min<uint64_t>({size, available, kExtensibleFormatBytes}));
            if (!readExact(in, fmt.data(), fmt.size()))
                return kAudioFileInvalidFile;
            if (AudioStatus s = parseFormat(fmt, layout.format); s != kAudioOk)
                return s;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            layout.dataOffset = body;
            layout.dataBytes = std::min<uint64_t>(size, available);
            haveData = true;
        }
        // Chunks are padded to an even length: a body at 20 with size 5 puts the next header at
        // 26. The claimed size is used uncut, so a chunk that overruns the file ends the loop.
        pos = body + static_cast<std::streamoff>(size) + (size & 1);
    }
    if (!haveFormat || !haveData)
        return kAudioFileInvalidFile;
    // Done after the loop because the data chunk may come before the format. With 4-byte frames,
    // 1003 bytes become 1000.
    layout.dataBytes -= layout.dataBytes % layout.format.bytesPerPacket;
    return kAudioOk;
}

// Owns the stream it reads from. readPackets moves the stream's position without a lock, so calls
// on one object must not overlap.
class WaveFile final : public IAudioFile {
public:
    WaveFile(std::unique_ptr<std::istream> in, WaveLayout layout) : in_(std::move(in)), layout_(layout) {}

    AudioStatus dataFormat(AudioStreamFormat& format) const override
    {
        format = layout_.format;
        return kAudioOk;
    }

    AudioStatus packetSizeUpperBound(uint32_t& bytes) const override
    {
        bytes = layout_.format.bytesPerPacket;
        return kAudioOk;
    }

    AudioStatus magicCookie(std::vector<uint8_t>& cookie) const override
    {
        cookie.clear();
        return kAudioOk;
    }

    // On entry packets is the wanted count and bytes the room in out; on return both say what was
    // read. With 10 packets of 4 bytes, start 8, 5 wanted and 100 bytes of room, the smallest of
    // 5, 2 and 25 gives 2 packets, 8 bytes. A start outside the data gives 0 packets and still
    // kAudioOk.
    AudioStatus readPackets(int64_t startPacket, uint32_t& packets, void* out, uint32_t& bytes,
                            AudioPacketDescription* descriptions) override
    {
        const uint32_t packetBytes = layout_.format.bytesPerPacket;
        const uint64_t total = layout_.dataBytes / packetBytes;
        uint64_t n = 0;
        if (startPacket >= 0 && static_cast<uint64_t>(startPacket) < total)
            n = std::min<uint64_t>({packets, total - static_cast<uint64_t>(startPacket), bytes / packetBytes});
        if (n > 0) {
            // An earlier read that hit the end leaves the fail bit set, and seekg would then do
            // nothing.
            in_->clear();
            in_->seekg(layout_.dataOffset + static_cast<std::streamoff>(startPacket * packetBytes));
            in_->read(static_cast<char*>(out), static_cast<std::streamsize>(n * packetBytes));
            // Recounted from what arrived, dropping a partial packet, in case the stream gives
            // less than parsing found.
            n = static_cast<uint64_t>(std::max<std::streamsize>(in_->gcount(), 0)) / packetBytes;
        }
        // Offsets are relative to out, not to the file, so the first is 0 whatever startPacket is.
        for (uint64_t i = 0; descriptions && i < n; ++i)
            descriptions[i] = {static_cast<int64_t>(i * packetBytes), 0, packetBytes};
        packets = static_cast<uint32_t>(n);
        bytes = static_cast<uint32_t>(n * packetBytes);
        return kAudioOk;
    }

private:
    std::unique_ptr<std::istream> in_;
    WaveLayout layout_;
};

// Shared end of both openAudioFile forms. When parsing fails, file keeps its old value and the
// stream is destroyed here.
AudioStatus open(std::unique_ptr<std::istream> in, std::unique_ptr<IAudioFile>& file)
{
    WaveLayout layout;
    if (AudioStatus s = parseWave(*in, layout); s != kAudioOk)
        return s;
    file = std::make_unique<WaveFile>(std::move(in), layout);
    return kAudioOk;
}

} // namespace

AudioStatus openAudioFile(const std::string& path, std::unique_ptr<IAudioFile>& file)
{
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!in->is_open())
        return kAudioFileNotFound;
    return open(std::move(in), file);
}

AudioStatus openAudioFile(std::vector<uint8_t> contents, std::unique_ptr<IAudioFile>& file)
{
    // Copied into a string because istringstream reads from one; the resulting file object then
    // owns its bytes.
    std::string bytes(contents.begin(), contents.end());
    return open(std::make_unique<std::istringstream>(std::move(bytes), std::ios::binary), file);
}

} // namespace Korvane::Platform
