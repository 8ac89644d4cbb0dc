// Zip archives (writing, listing, extracting, also password-protected
// members), folder listing, whole-file reading and the archive check;
// downloads, proxies, the external IP address and string compression.
//
// The static operations keep no shared state and may be called from any
// thread; two calls writing the same archive or output file at once are not
// coordinated. Paths are narrow UTF-8 texts. Only the compressors and the
// final copy of a fetched download throw.
#pragma once

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// OpenSSL's SHA-512 state, declared the way <openssl/sha.h> does.
typedef struct SHA512state_st SHA512_CTX;

namespace Korvane {

class FileTransferUtils {
public:
    // Fetches a file from a local path, a "\\\\server\\share\\file" network
    // path or an HTTP(S) URL into a destination file. One object serves one
    // download at a time; different objects may work on different threads.
    class Download {
    public:
        // Results.
        static constexpr int kFailed = 0;
        static constexpr int kWritten = 1;
        static constexpr int kNotModified = 2;

        int DownloadFile(std::string source, const std::string& destination);
        // `etag` carries in the ETag of the caller's copy (empty for none) and
        // out that of a newly fetched file; `status` gets the HTTP code (0 for
        // none). `progress` (may be empty) hears percentages at least one
        // point apart. An `etag` holding CR or LF fails the download before
        // anything is sent. Web downloads write `destination` + ".temp" first, send
        // "Accept-Encoding: gzip, deflate" and store the decoded body; only
        // HTTP and HTTPS are fetched. An existing destination is made
        // writable for its owner, never for everyone. A failed final copy
        // throws std::filesystem::filesystem_error.
        int DownloadFile(std::string source, const std::string& destination, std::function<int(double)> progress,
                         std::string& etag, int& status);
        int DownloadRegularFile(std::string source, const std::string& destination,
                                std::function<int(double)> progress, std::string& etag, int& status);
        int DownloadFileWithCURL(std::string url, const std::string& destination,
                                 std::function<int(double)> progress, std::string& etag, int& status);
        int DownloadFileFromNetworkShare(std::string source, const std::string& destination,
                                         std::function<int(double)> progress, std::string& etag, int& status);

        // libcurl callbacks; `downloader` is the Download object.
        static int progress_func(void* downloader, double total, double now, double, double);
        static size_t write_data(char* data, size_t size, size_t count, void* downloader);
        static size_t write_header(char* data, size_t size, size_t count, void* downloader);

        // A transfer that moves less than this many bytes per second for
        // kLowSpeedSeconds (seam time) is aborted.
        static constexpr long kLowSpeedLimit = 1;
        static constexpr long kLowSpeedSeconds = 30;

    private:
        int progress_func_impl(double total, double now);
        size_t write_data_impl(char* data, size_t size, size_t count);
        size_t write_header_impl(char* data, size_t size, size_t count);

        double lastProgress_ = 0;
        std::function<int(double)> progress_;
        std::ofstream output_;
        std::string etag_;
    };

    // "host:port" of the proxy for the URL ("ws://" and "wss://" are taken as
    // "http://" and "https://"), "[address]:port" for an IPv6 address, empty
    // for none. Auto-configuration scripts are not run. Never waits.
    static std::string getProxyForURL(std::string url);
    // "account:password" of the proxy's host (the part before the port, an
    // IPv6 address without its brackets) from the in-memory credential store,
    // empty for none. Never log the result.
    static std::string getCredetialsForProxy(std::string proxy);

    // The answer of the IP-information service at `server` + "/whatIsMyIp"
    // (and "?" + `query`), as received; empty on failure, also when the
    // answer is longer than 4 KiB. Up to 5 redirects are followed (HTTP and
    // HTTPS only); connecting may take 10 seconds.
    static std::string GetIPInfo(std::string& server, const std::string& query);
    static std::string GetExternalIPAddress(std::string server);
    static std::string GetServerIPList(std::string server);
    // Appends the piece to the std::string at `buffer`.
    static size_t write_ip_address_data(char* data, size_t size, size_t count, void* buffer);

    // Level 9, gzip or zlib framing. Throw std::runtime_error on a zlib failure.
    static std::string compress_string_gzip(const std::string& text);
    static std::string compress_string_deflate(const std::string& text);

    // Writes a new archive (an existing one is replaced) with one member per
    // file, named by the file's name alone. Returns false when the archive
    // cannot be written or any file cannot be read whole; a file that cannot
    // be opened still leaves an empty member of its name.
    static bool zipFiles(std::vector<std::string> files, std::string archive);

    // Limits of extraction, by the sizes the archive records (a member never
    // yields more than its recorded size).
    static constexpr uint64_t kMaxExtractedMemberSize = 128ull << 20;
    static constexpr uint64_t kMaxExtractedTotalSize = 256ull << 20;

    // Extracts every member into the product's temporary folder and appends
    // the extracted paths to `files`. An archive above the limits or with two
    // members of one name is refused before anything is written. On the first
    // failure `files` is emptied (also the caller's entries) and false
    // returned; files already written stay. An empty `password` opens members
    // without one.
    static bool unzipFilesFromArchive(std::string archive, std::vector<std::string>& files, std::string password);

    // The member names in directory order, "/"-separated; directory entries
    // are left out. False when the archive cannot be read.
    static bool getFilesInArchive(std::vector<std::string>& names, std::string archive);

    // Extracts the first member named exactly `member` to `folder` + "/" +
    // name; `outputPath` is set once that file is created, and left alone
    // otherwise. Folders on the way must exist. Names that are absolute, climb
    // out of `folder`, hold a NUL or do not fit 1,023 bytes are refused, as is
    // a member above kMaxExtractedMemberSize; a member whose checksum does not
    // match its data fails.
    static bool getUnzippedFile(std::string member, std::string archive, std::string folder, std::string& outputPath,
                                std::string password);

    // Paths of the entries of `folder` (one level) that are not folders.
    static std::vector<std::string> getFilesInDirectory(const std::string& folder);

    // The whole file; empty when it cannot be opened.
    static std::string getFileContents(const std::string& path);

    // True when the archive's "signature.sf" member holds exactly the 64-byte
    // SHA-512 value of its file name, its other members' contents and the key
    // text below.
    static bool verifyArchive(const std::string& archive);

    // The key text of the archive check: 80 characters of the base64url
    // alphabet, shared with the program that signs archives. It has no
    // built-in value: it is the text given to setArchiveKeyText, else the
    // environment's OSKELL_ARCHIVE_KEY, else the contents of the file named by
    // OSKELL_ARCHIVE_KEY_FILE when only its owner (this user) may read it.
    // Empty when none of them holds a valid key; verifyArchive then fails.
    static std::string archiveKeyText();
    // Refuses (false, setting unchanged) a text that is not 80 base64url
    // characters; an empty text clears the setting.
    static bool setArchiveKeyText(const std::string& key);
    static const char* const kArchiveKeyEnv;
    static const char* const kArchiveKeyFileEnv;
};

// Writes all `size` bytes to the open file `fd`, retrying short and
// interrupted writes; false on an error.
bool writeAll(int fd, const char* data, size_t size);
// The same, giving the bytes written; fewer than `size` on an error, whose
// number is then left in `error`.
size_t writeSome(int fd, const char* data, size_t size, int& error);

// Feeds every member's contents except directory entries and "signature.sf"
// to `digest`, in directory order.
bool getFilesHashInZip(const std::string& archive, SHA512_CTX* digest);

// Copies the 64 bytes of the single "signature.sf" member into `digest`
// (64 bytes); false when there is none, more than one, or it is not 64 bytes.
bool getHashFromSignature(const std::string& archive, unsigned char* digest);

} // namespace Korvane
