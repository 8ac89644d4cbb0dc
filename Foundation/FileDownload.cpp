// Downloads, proxies, the IP-information service and string compression.
#include "Foundation/FileTransferUtils.h"

#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"
#include "Foundation/ShareMounter.h"
#include "Foundation/TimeSeam.h"
#include "Platform/NetworkShares.h"
#include "Platform/Proxies.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace Korvane {

namespace {

// Appended to the destination while a web download runs, so "a.bin" is first written as
// "a.bin.temp".
const char kTempSuffix[] = ".temp";
const char kWebProtocols[] = "http,https";
constexpr double kIpServiceConnectSeconds = 10.0;
// A hostile or broken server can redirect for ever or answer without end.
constexpr long kMaxRedirects = 5;
// Limit in bytes on the whole answer, summed over all the pieces libcurl delivers.
constexpr size_t kMaxIpAnswer = 4096;
constexpr size_t kCompressPiece = 32768;
constexpr int kCompressLevel = 9;

// Lets a unique_ptr release the libcurl handle on every return path.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Seam seconds as real time for libcurl, never below its smallest unit.
long seamSeconds(double seconds)
{
    // At speed 1, 10 seconds stay 10; at speed 100 they become 0.1, which rounds to 0 and is
    // lifted to 1. A 0 must not reach libcurl, where it would switch off the low-speed check or
    // select the default connect timeout.
    return std::max(1L, std::lround(seconds / TimeSeam::speed()));
}

// Settings every transfer shares: the proxy decides alone (the environment's
// no_proxy was already weighed), only HTTP and HTTPS, peers verified, no
// signals from libcurl's resolver.
void setCommonOptions(CURL* handle, const std::string& url, const std::string& proxy)
{
    // libcurl copies string options, so the url and proxy strings need not outlive this call.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // An empty string, unlike an unset option, tells libcurl to use no proxy even when the
    // environment names one.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kWebProtocols);
    // Keeps a redirect from leading to another scheme, such as a local file.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    // Takes effect only where redirects are followed, which GetIPInfo turns on. A download leaves
    // them off, so a 302 ends there as its status with kFailed.
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, besides being issued by a
    // trusted authority.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Together with the next option this ends a stalled transfer: staying below the limit for the
    // whole period makes curl_easy_perform return an error. A slow but steady download has no
    // total time limit.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, FileTransferUtils::Download::kLowSpeedLimit);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     seamSeconds(static_cast<double>(FileTransferUtils::Download::kLowSpeedSeconds)));
}

// An existing destination only needs its owner's write bit to be replaced.
void makeOwnerWritable(const std::string& path)
{
    // Errors are dropped on purpose: if the file stays read-only, the copy that follows reports
    // the failure. The bit is added, so the other permissions stay as they were.
    std::error_code error;
    if (fs::exists(path, error))
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
}

// Adapts libcurl's integer progress callback to the double-based one; the upload counts are not
// used and go on as 0.
int xferinfo(void* downloader, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    return FileTransferUtils::Download::progress_func(downloader, static_cast<double>(total),
                                                      static_cast<double>(now), 0, 0);
}

// The host of "host:port" or "[v6 address]:port", without brackets.
std::string proxyHost(const std::string& proxy)
{
    // "[v6]:8080" gives "v6", and a missing closing bracket gives an empty host. The bracketed
    // form is handled first because the address itself contains colons.
    if (!proxy.empty() && proxy.front() == '[') {
        size_t close = proxy.find(']');
        return close == std::string::npos ? std::string() : proxy.substr(1, close - 1);
    }
    // Without a colon, find returns npos and the whole text is taken as the host.
    return proxy.substr(0, proxy.find(':'));
}

// Compresses the whole text in memory. A windowBits of 0 selects deflateInit and its zlib wrapper;
// other values go to deflateInit2, which reads the wrapper format from them.
std::string compress(const std::string& text, int windowBits, const char* setupError)
{
    z_stream stream{};
    int setup = windowBits ? deflateInit2(&stream, kCompressLevel, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY)
                           : deflateInit(&stream, kCompressLevel);
    if (setup != Z_OK)
        throw std::runtime_error(setupError);
    // zlib declares its input pointer without const, but deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    std::string out;
    char piece[kCompressPiece];
    int result;
    // With Z_FINISH, deflate returns Z_OK while output is still waiting and Z_STREAM_END once it
    // is done. An output of 70000 bytes thus arrives as 32768, 32768 and 4464.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        result = deflate(&stream, Z_FINISH);
        // avail_out is the room left in the piece, so the difference is what this round produced.
        out.append(piece, sizeof piece - stream.avail_out);
    } while (result == Z_OK);
    // The message may be null and is copied before deflateEnd. That call comes before the check
    // below, so the stream's memory is released on failure too.
    std::string message = stream.msg ? stream.msg : "";
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("Exception during zlib compression: (" + std::to_string(result) + ") " + message);
    return out;
}

} // namespace

// For callers without a cached copy: the empty ETag means no If-None-Match header is sent, and the
// status is discarded.
int FileTransferUtils::Download::DownloadFile(std::string source, const std::string& destination)
{
    std::string etag;
    int status = 0;
    return DownloadFile(std::move(source), destination, {}, etag, status);
}

int FileTransferUtils::Download::DownloadFile(std::string source, const std::string& destination,
                                              std::function<int(double)> progress, std::string& etag, int& status)
{
    // Only the web road sets a status, so it stays 0 for local files and shares, and also when the
    // transfer itself fails.
    status = 0;
    std::error_code error;
    // A local file is tried first. The error_code overload makes a web address, which is no
    // existing path, simply answer false instead of throwing.
    if (fs::is_regular_file(source, error))
        return DownloadRegularFile(std::move(source), destination, std::move(progress), etag, status);
    // The literal is two backslashes, the start of a UNC path; searching from position 0 makes
    // rfind a prefix test.
    if (source.rfind("\\\\", 0) == 0)
        return DownloadFileFromNetworkShare(std::move(source), destination, std::move(progress), etag, status);
    return DownloadFileWithCURL(std::move(source), destination, std::move(progress), etag, status);
}

int FileTransferUtils::Download::DownloadRegularFile(std::string source, const std::string& destination,
                                                     std::function<int(double)>, std::string&, int&)
{
    // The progress callback, ETag and status are not used here, so a local or share copy reports
    // no progress.
    std::error_code error;
    if (!fs::exists(source, error) || error)
        return kFailed;
    // Must come before the copy, which opens an existing destination for writing and would fail on
    // a read-only one.
    makeOwnerWritable(destination);
    if (!fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error) || error)
        return kFailed;
    return kWritten;
}

int FileTransferUtils::Download::DownloadFileFromNetworkShare(std::string source, const std::string& destination,
                                                              std::function<int(double)> progress, std::string& etag,
                                                              int& status)
{
    std::unique_ptr<IShareMounter> mounter(createShareMounter());
    mounter->init();
    std::string url = source;
    mounter->adjustShareUrl(url);
    // Checked on the adjusted form, since that is what gets mounted, and before anything is
    // mounted.
    if (Platform::climbsOutOfShare(url)) {
        LogWriter_error("Download: refused a share path with a \"..\" component", __PRETTY_FUNCTION__, "<>");
        return kFailed;
    }
    // Splits at the last slash: "//server/share/dir/a.bin" gives the folder "//server/share/dir"
    // and the file "a.bin". Only the folder is mounted.
    size_t cut = url.rfind('/');
    std::string fileName = cut == std::string::npos ? std::string() : url.substr(cut + 1);
    std::string folder = cut == std::string::npos ? url : url.substr(0, cut);
    int result = kFailed;
    // After a successful mount, folder is read as the local directory, no longer as the share
    // address.
    if (mounter->mount(folder) == 0) {
        std::string mountPoint = folder;
        // The share's file is local now; never hand its path to the web road.
        result = DownloadRegularFile(mountPoint + "/" + fileName, destination, std::move(progress), etag, status);
        // Comes after the copy, which needs the mount. The copy reports failure by its return
        // value, so the unmount is reached in that case too.
        mounter->unmount(mountPoint);
    }
    mounter->exit();
    return result;
}

// Fetches into a temporary file and replaces the destination only after a complete 200 answer, or
// one without a status code. The callbacks share output_, etag_ and progress_ through this object,
// so one object can run only one web download at a time.
int FileTransferUtils::Download::DownloadFileWithCURL(std::string url, const std::string& destination,
                                                      std::function<int(double)> progress, std::string& etag,
                                                      int& status)
{
    // A line break would end the header line and start lines of the caller's.
    if (etag.find_first_of("\r\n") != std::string::npos) {
        LogWriter_error("Download: refused an ETag holding a line break", __PRETTY_FUNCTION__, "<>");
        return kFailed;
    }
    std::string proxy = getProxyForURL(url);
    Easy handle(curl_easy_init());
    if (!handle)
        return kFailed;
    // A broken transfer never touches the destination. Truncating discards whatever an earlier
    // attempt left under the temporary name.
    const std::string temp = destination + kTempSuffix;
    output_.open(temp, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!output_.is_open())
        return kFailed;

    // libcurl keeps only a pointer to this list, so it must live until the transfer has ended.
    HeaderList headers(curl_slist_append(nullptr, "Connection: keep-alive"));
    // Stored ETags carry no quotes, so they are put back here: abc is sent as "abc". The append
    // returns the head of the list, so ownership is released and then taken back.
    if (!etag.empty())
        headers.reset(curl_slist_append(headers.release(), ("If-None-Match: \"" + etag + "\"").c_str()));
    CURL* curl = handle.get();
    setCommonOptions(curl, url, proxy);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // libcurl sends "Accept-Encoding: gzip, deflate" and decodes the body.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    std::string account;
    std::string password;
    // Credentials are looked up by host alone; the port plays no part.
    if (!proxy.empty() && Platform::findProxyCredentials(proxyHost(proxy), account, password)) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, account.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
    }
    // libcurl suppresses progress callbacks by default; 0 turns them on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, xferinfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    progress_ = std::move(progress);
    // Without this, an answer lacking an ETag would hand back the one from the previous download.
    etag_.clear();

    // Blocks until the transfer ends; the write, header and progress callbacks run inside this
    // call.
    CURLcode performed = curl_easy_perform(curl);
    // HTTP errors do not land here: a 404 is still CURLE_OK to libcurl, so its body reaches the
    // temporary file and the code is judged below.
    if (performed != CURLE_OK) {
        handle.reset();
        output_.close();
        return kFailed;
    }
    long code = 0;
    // Has to be read before the handle is reset, since the reset frees it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    handle.reset();
    output_.close();
    // A write that failed late (at the final flush) leaves a short file.
    bool written = !output_.fail();

    int result = kFailed;
    // The caller's copy is still current, so the destination and the ETag are left alone.
    if (code == 304) {
        result = kNotModified;
    } else if (code == 200 || code == 0) {
        if (code == 200)
            etag = etag_;
        if (written) {
            makeOwnerWritable(destination);
            fs::copy_file(temp, destination, fs::copy_options::overwrite_existing);
            result = kWritten;
        }
    }
    // Also removes the body of an error answer. A failed removal does not change the result.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return result;
}

// libcurl takes plain function pointers, so this and the next two functions turn the user pointer
// back into the object and forward the call.
int FileTransferUtils::Download::progress_func(void* downloader, double total, double now, double, double)
{
    return static_cast<Download*>(downloader)->progress_func_impl(total, now);
}

size_t FileTransferUtils::Download::write_data(char* data, size_t size, size_t count, void* downloader)
{
    return static_cast<Download*>(downloader)->write_data_impl(data, size, count);
}

size_t FileTransferUtils::Download::write_header(char* data, size_t size, size_t count, void* downloader)
{
    return static_cast<Download*>(downloader)->write_header_impl(data, size, count);
}

int FileTransferUtils::Download::progress_func_impl(double total, double now)
{
    // libcurl passes 0 while the size is unknown; no percentage can be formed then, and the count
    // starts over.
    if (total <= 0) {
        lastProgress_ = 0;
        return 0;
    }
    // Reports only after a gain of at least one point. With a total of 2000, 10 bytes are 0.5% and
    // are skipped, 30 bytes are 1.5% and are reported, and the next report needs 2.5%.
    double percent = now / total * 100.0;
    if (percent >= lastProgress_ + 1.0) {
        lastProgress_ = percent;
        if (progress_)
            progress_(percent);
    }
    // Zero lets the transfer go on; libcurl would abort it on other values.
    return 0;
}

size_t FileTransferUtils::Download::write_data_impl(char* data, size_t size, size_t count)
{
    size_t bytes = size * count;
    output_.write(data, static_cast<std::streamsize>(bytes));
    // Less than asked makes libcurl end the transfer with a write error.
    return output_.good() ? bytes : 0;
}

size_t FileTransferUtils::Download::write_header_impl(char* data, size_t size, size_t count)
{
    size_t bytes = size * count;
    // libcurl passes one header line per call without a terminating zero, so the length must be
    // given.
    std::string line(data, bytes);
    static const std::string kName = "etag";
    // Also ensures that the comparison below has four characters to read.
    if (line.size() < 9)
        return bytes;
    // Header names ignore case, so "ETag" and "etag" both match; only the line is lowered, as
    // kName is lower case already.
    bool isETag = std::equal(kName.begin(), kName.end(), line.begin(),
                             [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (!isETag)
        return bytes;
    // Splitting at blanks and line ends turns ETag: "abc" into the name and the quoted value,
    // which is the second word.
    auto words = Tokenize(line, std::string(" \t\r\n"));
    if (words.size() < 2)
        return bytes;
    const std::string& value = words[1];
    // Drops the surrounding quotes: "abc" has 5 characters and keeps the 3 from position 1. A bare
    // pair of quotes gives an empty ETag.
    etag_ = value.size() < 3 ? std::string() : value.substr(1, value.size() - 2);
    return bytes;
}

std::string FileTransferUtils::getProxyForURL(std::string url)
{
    for (auto [from, to] : {std::pair{"wss://", "https://"}, std::pair{"ws://", "http://"}}) {
        const std::string pattern = from;
        for (size_t at = url.find(pattern); at != std::string::npos; at = url.find(pattern, at))
            url.replace(at, pattern.size(), to);
    }
    // An empty result means a direct connection, and setCommonOptions passes it on in that sense.
    if (!Platform::haveProxySettings())
        return {};
    auto entries = Platform::proxiesForUrl(url);
    if (entries.empty())
        return {};
    Platform::ProxyEntry entry = entries.front();
    if (entry.type == Platform::ProxyType::AutoConfig) {
        LogWriter_warn("Proxy auto-configuration script not run; using the environment's proxy settings",
                       "getProxyForURL", "<>");
        if (entries.size() < 2)
            return {};
        // The second entry replaces the script and must pass the same checks below.
        entry = entries[1];
    }
    // Other proxy types and incomplete entries count as no proxy.
    bool web = entry.type == Platform::ProxyType::Http || entry.type == Platform::ProxyType::Https;
    if (!web || entry.host.empty() || entry.port.empty())
        return {};
    // A colon inside the host marks an IPv6 address; the brackets separate it from the port, and
    // proxyHost removes them again.
    if (entry.host.find(':') != std::string::npos)
        return "[" + entry.host + "]:" + entry.port;
    return entry.host + ":" + entry.port;
}

std::string FileTransferUtils::getCredetialsForProxy(std::string proxy)
{
    if (proxy.empty())
        return {};
    std::string account;
    std::string password;
    // Missing credentials give an empty string, not a lone colon.
    if (!Platform::findProxyCredentials(proxyHost(proxy), account, password))
        return {};
    return account + ":" + password;
}

std::string FileTransferUtils::GetIPInfo(std::string& server, const std::string& query)
{
    std::string url = server + "/whatIsMyIp";
    if (!query.empty())
        url += "?" + query;
    std::string proxy = getProxyForURL(server);
    Easy handle(curl_easy_init());
    if (!handle)
        return {};
    std::string answer;
    CURL* curl = handle.get();
    setCommonOptions(curl, url, proxy);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seamSeconds(kIpServiceConnectSeconds));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_ip_address_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    // A transfer error, including an answer over the size limit, discards what has arrived and
    // returns an empty string.
    if (curl_easy_perform(curl) != CURLE_OK)
        return {};
    return answer;
}

std::string FileTransferUtils::GetExternalIPAddress(std::string server)
{
    return GetIPInfo(server, "");
}

std::string FileTransferUtils::GetServerIPList(std::string server)
{
    return GetIPInfo(server, "extended=y");
}

size_t FileTransferUtils::write_ip_address_data(char* data, size_t size, size_t count, void* buffer)
{
    // The answer never grows past the limit, so the subtraction below cannot wrap. With 4000 bytes
    // held, 96 more fit and 97 are refused.
    auto* answer = static_cast<std::string*>(buffer);
    // Less than offered ends the transfer with a write error: no answer.
    if (size * count > kMaxIpAnswer - answer->size())
        return 0;
    answer->append(data, size * count);
    return size * count;
}

std::string FileTransferUtils::compress_string_gzip(const std::string& text)
{
    // Window bits 31: a gzip wrapper around the deflate stream.
    return compress(text, 31, "deflateInit2 failed while compressing.");
}

std::string FileTransferUtils::compress_string_deflate(const std::string& text)
{
    // The 0 selects deflateInit, so the result has a zlib header and checksum, the form HTTP calls
    // "deflate".
    return compress(text, 0, "deflateInit failed while compressing.");
}

} // namespace Korvane
