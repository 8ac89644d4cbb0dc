// Writes zip archives from memory for the archive tests, and signs them the
// way the archive check expects.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zipfixture {

struct Entry {
    std::string name;
    std::string data;
    // Empty means that the member is written without encryption.
    std::string password = "";
    bool stored = false; // no compression, so a test can change a byte of the data
};

// Traditional zip encryption of `data` (already compressed) for a member
// whose checksum is `crc`: the 12-byte header, then the data.
inline std::string encrypt(const std::string& password, uLong crc, const std::string& data)
{
    const z_crc_t* table = get_crc_table();
    uint32_t keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    // This is a single table step of CRC-32. zlib's crc32() cannot stand in for it, because it
    // also inverts the value before and after.
    auto crcStep = [table](uint32_t value, unsigned char b) {
        return static_cast<uint32_t>(table[(value ^ b) & 0xff]) ^ (value >> 8);
    };
    // The keys change in a chain: the low byte of the first feeds the second, whose top byte feeds
    // the third. The arithmetic relies on 32-bit unsigned wrap-around.
    auto update = [&](unsigned char c) {
        keys[0] = crcStep(keys[0], c);
        keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813u + 1;
        keys[2] = crcStep(keys[2], static_cast<unsigned char>(keys[1] >> 24));
    };
    for (unsigned char c : password)
        update(c);
    // Ten fixed filler bytes make the output the same on each run. The two checksum bytes after
    // them let a reader test the password: for the checksum 0x12345678 they are 0x34 and then
    // 0x12.
    std::string plain(10, '\x5a');
    plain += static_cast<char>((crc >> 16) & 0xff);
    plain += static_cast<char>((crc >> 24) & 0xff);
    plain += data;
    std::string out;
    for (unsigned char c : plain) {
        // The mask keeps t within 16 bits, so the product below fits in 32 bits; its second-lowest
        // byte is the one mixed into the data.
        unsigned t = (keys[2] | 2) & 0xffff;
        out += static_cast<char>(c ^ ((t * (t ^ 1)) >> 8));
        // The keys advance with the plain byte, and only after it has been encrypted, which is the
        // order a reader can repeat.
        update(c);
    }
    return out;
}

inline std::string rawDeflate(const std::string& data)
{
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and checksum, the form
    // zip members hold.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound bytes of room, the single Z_FINISH call can complete the stream; the
    // string is then cut to the length used.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline bool writeZip(const std::string& path, const std::vector<Entry>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    // After a failure no more data is written, but the close calls still run and the result stays
    // false.
    bool ok = true;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        // The checksum covers the plain data, before compression and encryption, because a reader
        // compares it with what it has unpacked.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        int method = e.stored ? 0 : Z_DEFLATED;
        int level = e.stored ? 0 : Z_DEFAULT_COMPRESSION;
        if (!e.password.empty()) {
            std::string body = encrypt(e.password, crc, e.stored ? e.data : rawDeflate(e.data));
            // The body is already compressed and encrypted, so the member is opened raw and
            // without a password, and minizip stores the bytes unchanged. The flag value 1 marks
            // it as encrypted for readers.
            ok = ok && zipOpenNewFileInZip4_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level,
                                               1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1, 0) == ZIP_OK;
            ok = ok && zipWriteInFileInZip(zf, body.data(), static_cast<unsigned>(body.size())) == ZIP_OK;
            // In raw mode minizip sees only the finished bytes, so the plain size and checksum
            // have to be supplied. The close stands before "&& ok" so that it runs even after a
            // failed write.
            ok = zipCloseFileInZipRaw64(zf, e.data.size(), crc) == ZIP_OK && ok;
            continue;
        }
        ok = ok && zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0) ==
                       ZIP_OK;
        if (!e.data.empty())
            ok = ok && zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
        ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    }
    // zipClose writes the central directory and releases the handle, so it comes first here and
    // runs in any case.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// An archive of `count` members named "zeros<n>", each `mebibytes` MiB of
// zero bytes: a few hundred bytes per MiB on disk. The deflate stream is one
// fully flushed block of 1 MiB repeated, so nothing large is compressed here.
inline bool writeZeroBomb(const std::string& path, int count, int mebibytes)
{
    const size_t chunk = 1u << 20;
    std::vector<unsigned char> zeros(chunk);
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&z, chunk) + 64, '\0');
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(chunk);
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    // A full flush ends on a byte boundary and forgets earlier data without marking the stream's
    // end. That is why the same block can follow itself any number of times.
    deflate(&z, Z_FULL_FLUSH);
    block.resize(block.size() - z.avail_out);
    std::string last(64, '\0');
    z.avail_in = 0;
    z.next_out = reinterpret_cast<Bytef*>(last.data());
    z.avail_out = static_cast<uInt>(last.size());
    // Finishing without further input yields just the closing piece of the stream, written once
    // after the repeated blocks.
    deflate(&z, Z_FINISH);
    last.resize(last.size() - z.avail_out);
    deflateEnd(&z);
    const uLong chunkCrc = crc32(0, zeros.data(), static_cast<uInt>(chunk));
    uLong crc = crc32(0, nullptr, 0);
    // crc32_combine joins two checksums using only the length of the second part, so the repeated
    // zeros are never read again. With zero MiB the checksum stays at its starting value.
    for (int i = 0; i < mebibytes; ++i)
        crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(chunk));

    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (int n = 0; n < count; ++n) {
        zip_fileinfo info{};
        const std::string name = "zeros" + std::to_string(n);
        // Raw mode stores the prepared deflate bytes as they are. The last argument turns on
        // zip64, needed once a member reaches 4 GiB, that is 4096 MiB.
        ok = ok && zipOpenNewFileInZip2_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                           Z_BEST_COMPRESSION, 1, 1) == ZIP_OK;
        for (int i = 0; ok && i < mebibytes; ++i)
            ok = zipWriteInFileInZip(zf, block.data(), static_cast<unsigned>(block.size())) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zf, last.data(), static_cast<unsigned>(last.size())) == ZIP_OK;
        // Both factors are widened before multiplying, so a large member's size does not overflow
        // an int.
        ok = zipCloseFileInZipRaw64(zf, static_cast<ZPOS64_T>(chunk) * static_cast<ZPOS64_T>(mebibytes), crc) == ZIP_OK &&
             ok;
    }
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// The 64-byte value: file name, every non-directory member's data, the key.
inline std::string signatureFor(const std::string& fileName, const std::vector<Entry>& entries, const std::string& key)
{
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    SHA512_Update(&ctx, fileName.data(), fileName.size());
    for (const Entry& e : entries) {
        bool directory = e.data.empty() && !e.name.empty() && e.name.back() == '/';
        // The signature member is left out because it cannot cover its own contents.
        if (!directory && e.name != "signature.sf")
            SHA512_Update(&ctx, e.data.data(), e.data.size());
    }
    SHA512_Update(&ctx, key.data(), key.size());
    unsigned char digest[64];
    SHA512_Final(digest, &ctx);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// Writes `entries` followed by a "signature.sf" member signed for the file's name.
inline bool writeSignedZip(const std::string& path, std::vector<Entry> entries, const std::string& key)
{
    // Only the last part of the path is signed: the archive can move to another directory, but a
    // new file name no longer matches.
    std::string name = std::filesystem::path(path).filename().string();
    // The signature is computed before the new member joins the list. The list is a copy, so the
    // caller's entries stay as they were.
    entries.push_back({"signature.sf", signatureFor(name, entries, key)});
    return writeZip(path, entries);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& data)
{
    // An existing file is replaced, and the temporary stream closes it before the function
    // returns.
    std::ofstream(path, std::ios::binary) << data;
}

} // namespace zipfixture
