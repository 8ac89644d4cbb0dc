/*
 * Feeds generated wave images to the audio file reader and checks the format it reports, the
 * packets it returns and the files it refuses. Each image comes from a WaveSpec whose fields are
 * changed one or a few at a time, so a failing case points at the property it varies. For this
 * uncompressed audio a packet is one frame, which lets the read tests convert between packets and
 * bytes with a fixed factor.
 */
#include "Platform/AudioOutput.h"
#include "support/WaveBytes.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;
using testsupport::makeWave;
using testsupport::WaveSpec;

TEST(WaveFile, FormatTable)
{
    struct Case {
        const char* label;
        WaveSpec spec;
        uint32_t flags;
        // Channels times bits divided by 8: 24-bit stereo gives 2 * 24 / 8 = 6. The same number is
        // expected for the frame size and the packet size bound.
        uint32_t bytesPerPacket;
    };
    const uint32_t packed = kAudioFormatFlagIsPacked;
    const Case cases[] = {
        {"16-bit stereo", {.channels = 2, .bits = 16}, packed | kAudioFormatFlagIsSignedInteger, 4},
        {"8-bit mono is unsigned", {.channels = 1, .rate = 8000, .bits = 8}, packed, 1},
        {"32-bit float", {.tag = 3, .channels = 2, .bits = 32}, packed | kAudioFormatFlagIsFloat, 8},
        {"extensible 24-bit", {.channels = 2, .bits = 24, .extensible = true}, packed | kAudioFormatFlagIsSignedInteger,
         6},
        {"odd chunk before the format", {.channels = 1, .bits = 16, .oddChunkFirst = true},
         packed | kAudioFormatFlagIsSignedInteger, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<IAudioFile> file;
        ASSERT_EQ(openAudioFile(makeWave(c.spec), file), kAudioOk);
        AudioStreamFormat f;
        ASSERT_EQ(file->dataFormat(f), kAudioOk);
        EXPECT_EQ(f.formatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f.formatFlags, c.flags);
        EXPECT_EQ(f.sampleRate, c.spec.rate);
        EXPECT_EQ(f.bytesPerPacket, c.bytesPerPacket);
        EXPECT_EQ(f.bytesPerFrame, c.bytesPerPacket);
        EXPECT_EQ(f.framesPerPacket, 1u);
        EXPECT_EQ(f.channelsPerFrame, c.spec.channels);
        EXPECT_EQ(f.bitsPerChannel, c.spec.bits);
        uint32_t largest = 0;
        EXPECT_EQ(file->packetSizeUpperBound(largest), kAudioOk);
        EXPECT_EQ(largest, c.bytesPerPacket);
        // Starts with one byte so that an empty result shows the call cleared it.
        std::vector<uint8_t> cookie{1};
        EXPECT_EQ(file->magicCookie(cookie), kAudioOk);
        EXPECT_TRUE(cookie.empty());
    }
}

TEST(WaveFile, ReadsWholePacketsUpToTheEnd)
{
    const auto data = testsupport::patternBytes(40);   // 10 frames of 4 bytes
    std::unique_ptr<IAudioFile> file;
    ASSERT_EQ(openAudioFile(makeWave({.data = data}), file), kAudioOk);

    struct Read {
        int64_t start;
        uint32_t packets, room;
        uint32_t gotPackets;
    };
    // With 10 frames in the file, a read of 4 from frame 8 gets 2, and one from frame 10 gets
    // none. Room for 7 bytes holds a single 4-byte frame. A negative start also yields no packets,
    // and even the empty reads return kAudioOk.
    const Read reads[] = {{0, 4, 64, 4}, {8, 4, 64, 2}, {10, 4, 64, 0}, {2, 4, 7, 1}, {-1, 4, 64, 0}};
    for (const auto& r : reads) {
        std::vector<uint8_t> out(r.room);
        // Both go in as limits, the packets wanted and the room in bytes, and come back as the
        // amounts read.
        uint32_t packets = r.packets, bytes = r.room;
        AudioPacketDescription descs[4];
        ASSERT_EQ(file->readPackets(r.start, packets, out.data(), bytes, descs), kAudioOk);
        EXPECT_EQ(packets, r.gotPackets) << r.start;
        EXPECT_EQ(bytes, r.gotPackets * 4) << r.start;
        // With no packets, packets - 1 would wrap round, and a start of -1 would point before the
        // data.
        if (packets) {
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + bytes, data.begin() + r.start * 4));
            // Offsets count from the start of the output buffer, not of the file: reading 2
            // packets from frame 8 puts the last one at 4.
            EXPECT_EQ(descs[packets - 1].startOffset, (packets - 1) * 4);
        }
    }
}

TEST(WaveFile, DataChunkLongerThanTheFileIsCutToWholeFrames)
{
    std::unique_ptr<IAudioFile> file;
    // The header claims 1000 bytes but 42 are present. They hold 10 whole frames of 4 bytes, so
    // the last 2 bytes are dropped.
    ASSERT_EQ(openAudioFile(makeWave({.data = testsupport::patternBytes(42), .dataSizeField = 1000}), file), kAudioOk);
    std::vector<uint8_t> out(1000);
    uint32_t packets = 100, bytes = 1000;
    ASSERT_EQ(file->readPackets(0, packets, out.data(), bytes, nullptr), kAudioOk);
    EXPECT_EQ(packets, 10u);
    EXPECT_EQ(bytes, 40u);
}

TEST(WaveFile, MalformedFilesAreRefused)
{
    // Gives each case 16 bytes of valid samples, so that a refusal comes from the changed field
    // and not from missing data.
    auto wave = [](WaveSpec s) {
        s.data = testsupport::patternBytes(16);
        return makeWave(s);
    };
    auto withoutChunk = [&](const char* id) {
        auto bytes = wave({});
        auto at = std::search(bytes.begin(), bytes.end(), id, id + 4);
        std::copy(id, id + 4, at);
        *at = 'x';   // renamed, so the reader skips it
        return bytes;
    };
    auto shortFormat = wave({});
    // Byte 16 follows the 12-byte RIFF header and the 4-byte chunk id, so it is the low byte of
    // the little-endian chunk size.
    shortFormat[16] = 10;   // "fmt " chunk of 10 bytes
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not RIFF", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"not WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}},
        {"no format chunk", withoutChunk("fmt ")},
        {"no data chunk", withoutChunk("data")},
        {"short format chunk", shortFormat},
        {"no channels", wave({.channels = 0})},
        {"no sample rate", wave({.rate = 0})},
        {"12-bit samples", wave({.bits = 12})},
        {"compressed", wave({.tag = 2})},
        {"block size that does not fit", wave({.blockAlign = 3})},
    };
    for (const auto& c : cases) {
        std::unique_ptr<IAudioFile> file;
        EXPECT_NE(openAudioFile(c.bytes, file), kAudioOk) << c.label;
        EXPECT_EQ(file, nullptr) << c.label;
    }
    std::unique_ptr<IAudioFile> file;
    // Opening by path must report this exact code, whereas the malformed images above may fail
    // with any error.
    EXPECT_EQ(openAudioFile(std::string("/nonexistent/ring.wav"), file), kAudioFileNotFound);
}
