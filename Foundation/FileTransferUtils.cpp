// SHA512_CTX is the state type callers hand in; keep its API without warnings.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Foundation/FileTransferUtils.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace Korvane {

namespace {

// Upper bound for one read, inflate output or file copy step, so memory use does not grow with the
// size of a member.
constexpr size_t kPieceSize = 10240;
// Name buffers: extraction and listing, and the archive check.
constexpr size_t kNameBuffer = 1024;
// A name of 511 bytes still fits; a longer one makes the archive check fail, although listing and
// extraction take up to 1023.
constexpr size_t kCheckNameBuffer = 512;
// Length of a SHA-512 digest in bytes, and the exact size the signature member must have.
constexpr size_t kDigestSize = 64;
constexpr size_t kKeyTextLength = 80;
// This member holds the digest of the others, so it is left out when that digest is computed.
const char kSignatureMember[] = "signature.sf";
constexpr mode_t kPrivateFileMode = 0600;

std::string slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The part after the last "/" or "\" (the whole text when it has neither).
std::string lastPathElement(const std::string& path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Owns the open archive for one pass over it. The handle is null when the archive did not open, so
// users test it first; copying is deleted because two destructors would close the same handle.
struct ZipReader {
    unzFile handle;
    explicit ZipReader(const std::string& archive) : handle(unzOpen64(archive.c_str())) {}
    ~ZipReader()
    {
        if (handle)
            unzClose(handle);
    }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
};

// What the central directory records about one member. The checksum, date and flags are kept
// because decryption needs them to test the password and the result.
struct Member {
    std::string name;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    unsigned long dosDate = 0;
    int method = 0;
    bool encrypted = false;
    bool dataDescriptor = false;
    bool directory = false;
};

// Reads the current member's information; false when it cannot be read or its
// name does not fit `nameBuffer` bytes with its terminating zero.
bool readMemberInfo(unzFile zf, size_t nameBuffer, Member& out)
{
    // Asked twice: the first call only learns the length of the name, the second fills a string of
    // exactly that length. A NUL inside the name therefore survives and can be found by
    // isSafeMemberName.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info.size_filename >= nameBuffer)
        return false;
    std::string name(info.size_filename, '\0');
    if (unzGetCurrentFileInfo64(zf, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return false;
    out.name = std::move(name);
    out.size = info.uncompressed_size;
    out.compressedSize = info.compressed_size;
    out.crc = static_cast<uint32_t>(info.crc);
    out.dosDate = info.dosDate;
    out.method = static_cast<int>(info.compression_method);
    // Bit 0 of the flags marks encryption. Bit 3 says that sizes and checksum follow the data,
    // which changes the byte the password is tested against.
    out.encrypted = (info.flag & 1) != 0;
    out.dataDescriptor = (info.flag & 8) != 0;
    out.directory = out.size == 0 && !out.name.empty() && out.name.back() == '/';
    return true;
}

// Calls `visit` for every member in directory order; stops with false when the
// archive or a member's information cannot be read, or when `visit` fails.
bool forEachMember(const std::string& archive, size_t nameBuffer, const std::function<bool(unzFile, const Member&)>& visit)
{
    ZipReader zip(archive);
    if (!zip.handle)
        return false;
    // Only reaching the end of the list counts as success. A visitor that returns false to stop
    // early thus also makes the result false, and such a caller must keep its own outcome.
    int rc = unzGoToFirstFile(zip.handle);
    for (; rc == UNZ_OK; rc = unzGoToNextFile(zip.handle)) {
        Member member;
        if (!readMemberInfo(zip.handle, nameBuffer, member))
            return false;
        if (!visit(zip.handle, member))
            return false;
    }
    return rc == UNZ_END_OF_LIST_OF_FILE;
}

// Every member but directory entries, in directory order.
bool listMembers(const std::string& archive, std::vector<Member>& out)
{
    // On false, `out` keeps the members read before the failure.
    out.clear();
    return forEachMember(archive, kNameBuffer, [&](unzFile, const Member& member) {
        if (!member.directory)
            out.push_back(member);
        return true;
    });
}

using Sink = std::function<bool(const char*, size_t)>;

// Reads `total` bytes of the open member in pieces into `piece`; false when
// the data ends early or `use` fails.
bool readPieces(unzFile zf, uint64_t total, char* piece, const std::function<bool(size_t)>& use)
{
    // A read may give less than asked, so `total` falls by what arrived. For 25000 bytes and full
    // reads the pieces are 10240, 10240 and 4520.
    while (total > 0) {
        unsigned want = static_cast<unsigned>(std::min<uint64_t>(total, kPieceSize));
        int got = unzReadCurrentFile(zf, piece, want);
        // Zero means the data ended while bytes were still owed, which is as much a failure as a
        // negative result.
        if (got <= 0 || !use(static_cast<size_t>(got)))
            return false;
        total -= static_cast<uint64_t>(got);
    }
    return true;
}

// The traditional zip encryption ("ZipCrypto"). The system's minizip is built
// without decryption, so encrypted members are read raw and decoded here.
class ZipCrypto {
public:
    // The password bytes are run through the key state before any data. From then on each byte
    // depends on all earlier ones, so one object serves one member, read from its start.
    explicit ZipCrypto(const std::string& password) : table_(get_crc_table())
    {
        for (unsigned char c : password)
            update(c);
    }
    unsigned char decrypt(unsigned char c)
    {
        // With t at most 0xffff the product stays below 2^32, so nothing is lost before bits 8 to
        // 15 are taken as the key byte.
        unsigned t = (keys_[2] | 2) & 0xffff;
        unsigned char plain = static_cast<unsigned char>(c ^ ((t * (t ^ 1)) >> 8));
        // The state advances with the plain byte, not the encrypted one; feeding `c` here would
        // spoil every later byte.
        update(plain);
        return plain;
    }

private:
    uint32_t crc(uint32_t value, unsigned char b) const
    {
        return static_cast<uint32_t>(table_[(value ^ b) & 0xff]) ^ (value >> 8);
    }
    void update(unsigned char c)
    {
        keys_[0] = crc(keys_[0], c);
        // The unsigned 32-bit arithmetic is meant to wrap around, as the cipher is defined modulo
        // 2^32.
        keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
        keys_[2] = crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }

    const z_crc_t* table_;
    uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Encrypted data starts with this many random-looking bytes. They count towards the compressed
// size but are not part of the content.
constexpr size_t kCryptHeaderSize = 12;

// Decrypts and inflates the current member, opened raw, into `sink`; checks
// the password's check byte, the recorded size and the checksum.
bool readEncryptedMember(unzFile zf, const Member& member, const std::string& password, const Sink& sink)
{
    // Only stored and deflated members can be decoded, and data shorter than the header cannot
    // hold even the check byte.
    if (password.empty() || (member.method != 0 && member.method != Z_DEFLATED) ||
        member.compressedSize < kCryptHeaderSize)
        return false;
    int method = 0;
    int level = 0;
    // The last argument asks for raw bytes: minizip neither inflates nor checks them, so both are
    // done below.
    if (unzOpenCurrentFile2(zf, &method, &level, 1) != UNZ_OK)
        return false;
    ZipCrypto crypto(password);
    z_stream inflater{};
    bool inflating = member.method == Z_DEFLATED;
    // Negative window bits select a bare deflate stream, since zip members carry no zlib header or
    // trailer.
    if (inflating && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) {
        unzCloseCurrentFile(zf);
        return false;
    }
    char piece[kPieceSize];
    unsigned char out[kPieceSize];
    uint64_t written = 0;
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    size_t header = 0;
    // A stored member has no end mark to wait for, so it counts as ended from the start.
    bool ended = !inflating;
    // The size is tested before the data goes on, so the sink never gets more than the recorded
    // size. Limits that callers check against the listing therefore hold for the inflated data as
    // well.
    auto deliver = [&](const unsigned char* data, size_t size) {
        written += size;
        if (written > member.size)
            return false;
        crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
        return sink(reinterpret_cast<const char*>(data), size);
    };
    bool ok = readPieces(zf, member.compressedSize, piece, [&](size_t got) {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(piece);
        for (size_t i = 0; i < got; ++i)
            bytes[i] = crypto.decrypt(bytes[i]);
        size_t start = 0;
        // `header` outlives the piece because reads may split the header: after a first piece of 5
        // bytes it is 5, and the next piece gives up its first 7 before content starts.
        for (; header < kCryptHeaderSize && start < got; ++header, ++start) {
            // The last header byte repeats a known value. With a data descriptor it is the high
            // byte of the DOS time, so a date of 0x5A2B7C40 gives 0x7C; otherwise it is the top
            // byte of the checksum, so 0x12AB34CD gives 0x12.
            unsigned char check = member.dataDescriptor ? static_cast<unsigned char>(member.dosDate >> 8)
                                                        : static_cast<unsigned char>(member.crc >> 24);
            if (header == kCryptHeaderSize - 1 && bytes[start] != check)
                return false;
        }
        if (!inflating)
            return deliver(bytes + start, got - start);
        inflater.next_in = bytes + start;
        inflater.avail_in = static_cast<uInt>(got - start);
        while (inflater.avail_in > 0 && !ended) {
            inflater.next_out = out;
            inflater.avail_out = sizeof out;
            int rc = inflate(&inflater, Z_NO_FLUSH);
            if ((rc != Z_OK && rc != Z_STREAM_END) || !deliver(out, sizeof out - inflater.avail_out))
                return false;
            ended = rc == Z_STREAM_END;
        }
        return true;
    });
    // Failures inside the lambda return only from the lambda, so this cleanup is reached on every
    // path after a successful start.
    if (inflating)
        inflateEnd(&inflater);
    unzCloseCurrentFile(zf);
    // One check byte lets about one wrong password in 256 through; the size and checksum of the
    // decoded data catch those.
    return ok && ended && written == member.size && crc == member.crc;
}

// Streams the current member's recorded size to `sink` in pieces. Fails when
// the member cannot be opened (also for want of its password), its data ends
// early or its checksum is wrong. A password is ignored for a member that
// has none.
bool readMemberData(unzFile zf, const Member& member, const std::string& password, const Sink& sink)
{
    if (member.encrypted)
        return readEncryptedMember(zf, member, password, sink);
    if (unzOpenCurrentFile(zf) != UNZ_OK)
        return false;
    char piece[kPieceSize];
    bool ok = readPieces(zf, member.size, piece, [&](size_t got) { return sink(piece, got); });
    // Closing after the whole member was read compares its checksum.
    int rc = unzCloseCurrentFile(zf);
    // The sink has received the data by the time the checksum is known, so on false the caller
    // must discard what it collected.
    return ok && rc == UNZ_OK;
}

// A stored name stays below the target folder: relative, no ".." element, no NUL.
bool isSafeMemberName(const std::string& name)
{
    // Works on whole elements between slashes: "a/../b" is refused at its second element, while
    // "a/..b" passes because "..b" is an ordinary name.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// When the file cannot be examined the date stays all zero and the member is still written.
void memberDate(const std::string& path, zip_fileinfo& info)
{
    info = zip_fileinfo{};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return;
    std::tm tm{};
    if (!localtime_r(&st.st_mtime, &tm))
        return;
    info.tmz_date.tm_sec = static_cast<uInt>(tm.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(tm.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(tm.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(tm.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(tm.tm_mon);
    // tm counts years from 1900 and minizip wants the full year, so 124 becomes 2024. The month
    // stays zero-based in both.
    info.tmz_date.tm_year = static_cast<uInt>(tm.tm_year + 1900);
}

// The key must be exactly 80 characters from letters, digits, "-" and "_". The ranges are spelled
// out so that the locale has no say.
bool isKeyText(const std::string& key)
{
    return key.size() == kKeyTextLength && std::all_of(key.begin(), key.end(), [](unsigned char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

// `key` is read and written only under `lock`, and holds either nothing or a text that passed
// isKeyText.
struct KeySetting {
    std::mutex lock;
    std::string key; // empty: none set
};

// Never destroyed, so checks during unload still find it.
KeySetting& keySetting()
{
    static KeySetting* s = new KeySetting;
    return *s;
}

} // namespace

// Returns how many bytes were taken and sets `error` only when that is short of `size`. A partial
// write is carried on from where it stopped: if 4 of 10 bytes go out, the next call offers the
// remaining 6.
size_t writeSome(int fd, const char* data, size_t size, int& error)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would be retried for ever.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// The error code is dropped, but errno still holds the reason of a failed write(), and
// replaceFileContent passes it on.
bool writeAll(int fd, const char* data, size_t size)
{
    int error = 0;
    return writeSome(fd, data, size, error) == size;
}

const char* const FileTransferUtils::kArchiveKeyEnv = "OSKELL_ARCHIVE_KEY";
const char* const FileTransferUtils::kArchiveKeyFileEnv = "OSKELL_ARCHIVE_KEY_FILE";

namespace {

// The key held in `path`, read only from a regular file of this user that
// no one else may read or write; surrounding blanks and line ends are
// dropped. Empty otherwise.
std::string keyFromOwnerOnlyFile(const char* path)
{
    // The file is read once up to this length, so the key and any blanks before it must lie within
    // the first 256 bytes.
    constexpr size_t kMostRead = 256;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat st;
    std::string text;
    // The checks use the open descriptor, so the file examined is the one read. Mode 0640 leaves
    // 040 after the mask and is refused; 0600 leaves 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
        char buffer[kMostRead];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.assign(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const auto begin = text.find_first_not_of(" \t\r\n");
    const auto end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

// Looks in order at the key set by the program, the environment variable and the key file. A
// malformed variable does not end the search, and the result is either a well-formed key or empty.
std::string FileTransferUtils::archiveKeyText()
{
    {
        KeySetting& s = keySetting();
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.key.empty())
            return s.key;
    }
    const char* env = std::getenv(kArchiveKeyEnv);
    if (env && isKeyText(env))
        return env;
    const char* file = std::getenv(kArchiveKeyFileEnv);
    std::string key = file ? keyFromOwnerOnlyFile(file) : std::string();
    return isKeyText(key) ? key : std::string();
}

// An empty key clears the setting, so archiveKeyText falls back to the environment. A malformed
// one is refused and the earlier key stays.
bool FileTransferUtils::setArchiveKeyText(const std::string& key)
{
    if (!key.empty() && !isKeyText(key))
        return false;
    KeySetting& s = keySetting();
    std::lock_guard<std::mutex> guard(s.lock);
    s.key = key;
    return true;
}

bool FileTransferUtils::zipFiles(std::vector<std::string> files, std::string archive)
{
    archive = slashes(std::move(archive));
    // Owner-only: archives carry log files. The zip writer keeps the mode of
    // the file it replaces.
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return false;
    ::fchmod(fd, kPrivateFileMode);
    ::close(fd);
    zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    // A file that fails makes the result false but does not stop the others, so an archive may
    // exist even when false is returned.
    bool ok = true;
    std::vector<char> piece(kPieceSize);
    for (std::string file : files) {
        file = slashes(std::move(file));
        zip_fileinfo info;
        memberDate(file, info);
        char name[kNameBuffer];
        PathUtils::getPathFilename(name, file);
        std::error_code ec;
        uintmax_t size = fs::file_size(file, ec);
        // A size of 0xffffffff or more does not fit the classic 32-bit fields, so the member needs
        // the zip64 form. `ec` is tested first because a failed query returns the largest value.
        int zip64 = !ec && size >= 0xffffffffu ? 1 : 0;
        if (zipOpenNewFileInZip64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK) {
            zipCloseFileInZip(zf);
            ok = false;
            continue;
        }
        // The member is already open at this point, so a file that cannot be read leaves an empty
        // entry under its name.
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in) {
            ok = false;
        } else {
            size_t n;
            while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
                if (zipWriteInFileInZip(zf, piece.data(), static_cast<unsigned>(n)) != ZIP_OK) {
                    ok = false;
                    break;
                }
            }
            // fread gives 0 both at the end of the file and on an error; only ferror tells them
            // apart.
            if (std::ferror(in))
                ok = false;
            std::fclose(in);
        }
        if (zipCloseFileInZip(zf) != ZIP_OK)
            ok = false;
    }
    // Closing writes the central directory, without which the archive cannot be listed, so it is
    // done even after a failed file.
    if (zipClose(zf, nullptr) != ZIP_OK)
        ok = false;
    return ok;
}

// On false, `names` holds what was read before the failure.
bool FileTransferUtils::getFilesInArchive(std::vector<std::string>& names, std::string archive)
{
    std::vector<Member> members;
    bool ok = listMembers(archive, members);
    names.clear();
    for (const Member& member : members)
        names.push_back(member.name);
    return ok;
}

bool FileTransferUtils::getUnzippedFile(std::string member, std::string archive, std::string folder,
                                        std::string& outputPath, std::string password)
{
    // The first member of the name is the one extracted; one above the size
    // limit is not inflated at all.
    std::vector<Member> members;
    if (!listMembers(archive, members))
        return false;
    // The listing has no directory entries, so this finds the same member as the visitor below,
    // which skips them too.
    auto first = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == member; });
    if (first == members.end() || first->size > kMaxExtractedMemberSize)
        return false;
    bool found = false;
    bool extracted = false;
    // The result is ignored because the visitor returns false to stop at its match; `found` and
    // `extracted` carry the outcome.
    forEachMember(archive, kNameBuffer, [&](unzFile zf, const Member& m) {
        if (m.directory || m.name != member)
            return true;
        found = true;
        if (!isSafeMemberName(m.name))
            return false;
        const std::string path = folder + "/" + m.name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        // Set before the data is written, so after a failure it may name an incomplete file.
        outputPath = path;
        bool ok = readMemberData(zf, m, password, [fd](const char* data, size_t size) {
            return writeAll(fd, data, size);
        });
        // Some write errors are reported only on closing, so the extraction counts as good only if
        // this succeeds.
        if (::close(fd) != 0)
            ok = false;
        extracted = ok;
        // Stop at the first match either way.
        return false;
    });
    return found && extracted;
}

bool FileTransferUtils::unzipFilesFromArchive(std::string archive, std::vector<std::string>& files,
                                              std::string password)
{
    std::string folder;
    if (!PathUtils::getTemporaryPath(folder))
        return false;
    std::vector<Member> members;
    if (!listMembers(archive, members))
        return false;
    // The whole listing is judged before anything is extracted, so an archive over a limit leaves
    // no files behind.
    uint64_t total = 0;
    std::set<std::string> names;
    for (const Member& member : members) {
        // Each size is capped at one above the limit, which is enough to exceed it. Without the
        // cap, a recorded size near 2^64 could wrap the sum round to a small total.
        total += std::min(member.size, kMaxExtractedTotalSize + 1);
        if (total > kMaxExtractedTotalSize || member.size > kMaxExtractedMemberSize ||
            !names.insert(member.name).second) {
            files.clear();
            return false;
        }
    }
    for (const Member& member : members) {
        const std::string& name = member.name;
        std::string path;
        if (!getUnzippedFile(name, archive, folder, path, password)) {
            // Only the list is emptied; files already extracted stay in the temporary folder.
            files.clear();
            return false;
        }
        files.push_back(path);
    }
    return true;
}

// Lists one level only, in whatever order the system gives. Any error while walking the folder
// yields an empty list rather than a partial one.
std::vector<std::string> FileTransferUtils::getFilesInDirectory(const std::string& folder)
{
    std::vector<std::string> result;
    try {
        if (!fs::exists(folder) || !fs::is_directory(folder)) {
            LogWriter_warn(("Destion path does not exist or is not a directory: " + folder).c_str(),
                           __PRETTY_FUNCTION__, "<>");
            return result;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (!fs::is_directory(entry.path()))
                result.push_back(entry.path().string());
        }
    } catch (const std::exception&) {
        LogWriter_warn(("Exception while checking path: " + folder + ". Authentication required?").c_str(),
                       __PRETTY_FUNCTION__, "<>");
        result.clear();
    }
    return result;
}

// An empty result means either an empty file or one that could not be opened; only the log tells
// which.
std::string FileTransferUtils::getFileContents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LogWriter_warn(("Error opening file: " + path).c_str(), __PRETTY_FUNCTION__, "<>");
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Contents are hashed in directory order, so the same files stored in another order give another
// digest. An encrypted member fails for want of a password. On false the digest has taken in part
// of the data and is of no use.
bool getFilesHashInZip(const std::string& archive, SHA512_CTX* digest)
{
    return forEachMember(archive, kCheckNameBuffer, [digest](unzFile zf, const Member& member) {
        if (member.directory || member.name == kSignatureMember)
            return true;
        return readMemberData(zf, member, std::string(), [digest](const char* data, size_t size) {
            SHA512_Update(digest, data, size);
            return true;
        });
    });
}

// Needs exactly one signature member of exactly 64 bytes; none, a second one or another size gives
// false. The digest is zeroed first, so it is never left uninitialised.
bool getHashFromSignature(const std::string& archive, unsigned char* digest)
{
    std::memset(digest, 0, kDigestSize);
    int found = 0;
    bool ok = forEachMember(archive, kCheckNameBuffer, [&](unzFile zf, const Member& member) {
        if (member.name != kSignatureMember)
            return true;
        if (++found > 1 || member.size != kDigestSize)
            return false;
        size_t at = 0;
        return readMemberData(zf, member, std::string(), [&](const char* data, size_t size) {
            // Keeps the copy within the caller's 64 bytes however the data is split into pieces.
            if (at + size > kDigestSize)
                return false;
            std::memcpy(digest + at, data, size);
            at += size;
            return true;
        });
    });
    return ok && found == 1;
}

// The digest covers the archive's file name, then the member contents, then the key, and the
// signer must use the same order. As the name counts, a renamed archive fails: "/tmp/a.zip"
// contributes "a.zip", so moving it to another folder changes nothing.
bool FileTransferUtils::verifyArchive(const std::string& archive)
{
    // No key, no trust: the check fails closed.
    const std::string key = archiveKeyText();
    if (key.empty()) {
        LogWriter_error("verifyArchive: no archive key is configured (FileTransferUtils::setArchiveKeyText, "
                        "OSKELL_ARCHIVE_KEY or an owner-only file named by OSKELL_ARCHIVE_KEY_FILE); the archive "
                        "check fails",
                        __PRETTY_FUNCTION__, "<>");
        return false;
    }
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    std::string name = lastPathElement(archive);
    SHA512_Update(&ctx, name.data(), name.size());
    if (!getFilesHashInZip(archive, &ctx)) {
        unsigned char discard[kDigestSize];
        SHA512_Final(discard, &ctx);
        return false;
    }
    SHA512_Update(&ctx, key.data(), key.size());
    unsigned char computed[kDigestSize];
    SHA512_Final(computed, &ctx);
    unsigned char stored[kDigestSize];
    if (!getHashFromSignature(archive, stored))
        return false;
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // tell how much of a digest matched.
    return CRYPTO_memcmp(computed, stored, kDigestSize) == 0;
}

} // namespace Korvane
