// Builds RIFF/WAVE file contents for tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// Describes one file for makeWave. The defaults give 16-bit stereo PCM with no samples: a 44-byte
// file whose RIFF size is 36.
struct WaveSpec {
    uint16_t tag = 1;            // 1 integer PCM, 3 float
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t blockAlign = 0;     // 0: channels * bits / 8
    bool extensible = false;     // the format tag moves into the extensible sub-format
    std::vector<uint8_t> data = {};
    // Changes only the size written in the "data" header, so a test can make it disagree with the
    // bytes present.
    int64_t dataSizeField = -1;  // -1: the data's own size
    bool oddChunkFirst = false;  // an odd-sized chunk (with its pad byte) before "fmt "
};

// Appends the low byte first: 0xFFFE in 2 bytes becomes FE FF. `bytes` must not exceed 4, the
// width of `value`.
inline void putLE(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// `size` is written as given, while padding follows the real length of `body`: 3 bytes take one
// pad byte, which `size` leaves out. `id` needs at least four characters.
inline void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body, uint32_t size)
{
    out.insert(out.end(), id, id + 4);
    putLE(out, size, 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1)
        out.push_back(0);
}

inline std::vector<uint8_t> makeWave(const WaveSpec& s)
{
    std::vector<uint8_t> fmt;
    // With the defaults, 2 * 16 / 8 = 4 bytes per frame, hence 44100 * 4 = 176400 bytes per second
    // below.
    uint16_t align = s.blockAlign ? s.blockAlign : static_cast<uint16_t>(s.channels * s.bits / 8);
    putLE(fmt, s.extensible ? 0xFFFE : s.tag, 2);
    putLE(fmt, s.channels, 2);
    putLE(fmt, s.rate, 4);
    putLE(fmt, s.rate * align, 4);
    putLE(fmt, align, 2);
    putLE(fmt, s.bits, 2);
    if (s.extensible) {
        // Counts the extension bytes after this field: 2 + 4 + 2 + 14 = 22.
        putLE(fmt, 22, 2);
        putLE(fmt, s.bits, 2);
        putLE(fmt, 0, 4);
        putLE(fmt, s.tag, 2);
        const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), guidTail, guidTail + 14);
    }
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    if (s.oddChunkFirst)
        putChunk(body, "LIST", {1, 2, 3}, 3);
    putChunk(body, "fmt ", fmt, static_cast<uint32_t>(fmt.size()));
    putChunk(body, "data", s.data,
             s.dataSizeField < 0 ? static_cast<uint32_t>(s.data.size()) : static_cast<uint32_t>(s.dataSizeField));
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    // Covers "WAVE" and the chunks as really built, without these first 8 bytes, whatever
    // dataSizeField claims.
    putLE(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Bytes that differ from their neighbours, so a lost or moved byte shows.
inline std::vector<uint8_t> patternBytes(size_t n)
{
    std::vector<uint8_t> out(n);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
    // 1.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return out;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport
