/*
 * Checks downloads, proxy choice, the IP lookup and compression of FileTransferUtils against HTTP
 * servers on the loopback interface. A typical test starts a server with a canned answer, makes
 * one call, then compares the result code, the HTTP status, the file on disk and the requests the
 * server recorded. The Web fixture unsets the proxy variables and supplies a temporary folder, and
 * a test sets back just the variables it needs. A body from the web is gathered in a ".temp" file
 * beside the destination, so a failed transfer leaves the old content in place.
 */
#include "Foundation/FileTransferUtils.h"
#include "Foundation/TimeSeam.h"
#include "Platform/Proxies.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Korvane::FileTransferUtils;
using Download = Korvane::FileTransferUtils::Download;
using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::LoopbackHttpServer;
using testsupport::ScopedEnv;

namespace {

// A file that cannot be opened reads as an empty string, so tests for absence ask fs::exists
// instead.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content. The unnamed stream is closed at the end of the statement, so the text
// is in the file before the caller goes on.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Inflates a gzip (windowBits 31) or zlib (15) stream whole.
std::string inflateAll(const std::string& data, int windowBits)
{
    // Zeroed fields make zlib use its own allocator and tell inflateInit2 that there is no input
    // yet.
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, windowBits), Z_OK);
    // zlib declares next_in without const, but inflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char piece[4096];
    int result;
    // Each round offers an empty 4096-byte buffer and keeps the part that was filled: 100000 bytes
    // take 24 full rounds and one of 1696. Cut-off input ends the loop too, because inflate
    // returns Z_BUF_ERROR when it can make no progress, and the check for Z_STREAM_END then fails.
    do {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(piece, sizeof piece - stream.avail_out);
    } while (result == Z_OK);
    inflateEnd(&stream);
    EXPECT_EQ(result, Z_STREAM_END);
    return out;
}

// Gives the same noise-like bytes on each call, so a lost or misplaced piece shows up in a
// comparison. The multiplication wraps modulo 2^32, and the top byte is used because the low bits
// of such a generator repeat after short periods.
std::string patternedBody(size_t size)
{
    std::string body(size, '\0');
    uint32_t x = 12345;
    for (auto& c : body) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return body;
}

// Each test sees no proxy setting of the machine it runs on.
class Web : public ::testing::Test {
protected:
    // Stored credentials belong to the process and not to the fixture, so they would carry over
    // into the next test.
    void TearDown() override { Korvane::Platform::clearProxyCredentials(); }

    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    // The guards live as long as the fixture, and those a test declares itself end before them.
    // Both spellings are listed because variable names are case-sensitive.
    std::vector<std::unique_ptr<ScopedEnv>> env_ = [] {
        std::vector<std::unique_ptr<ScopedEnv>> unset;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                                 "auto_proxy", "AUTO_PROXY", "all_proxy", "ALL_PROXY"})
            unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        return unset;
    }();
    testsupport::TempDir dir_;
};

// Answers 304 only to the exact quoted tag. A client that sent v1 without its quotes would get 200
// and the body again.
HttpResponse etagServer(const HttpRequest& request)
{
    if (request.header("if-none-match") == "\"v1\"")
        return HttpResponse{304, "Not Modified", {}, ""};
    return HttpResponse{200, "OK", {{"ETag", "\"v1\""}}, "first body"};
}

TEST_F(Web, ETagFetchesOnceThenAnswersNotModified)
{
    LoopbackHttpServer server(etagServer);
    const std::string destination = path("file.bin");
    Download download;
    // Goes in and comes out: empty asks without a condition, then it receives the tag without
    // quotes. Passed back as v1, it is sent quoted again.
    std::string etag;
    int status = -1;
    EXPECT_EQ(download.DownloadFile(server.url("/file"), destination, {}, etag, status), Download::kWritten);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(etag, "v1");
    EXPECT_EQ(readFile(destination), "first body");
    EXPECT_FALSE(fs::exists(destination + ".temp"));

    // Differs from the server's body, so a rewrite on 304 would be noticed.
    writeFile(destination, "local copy");
    EXPECT_EQ(download.DownloadFile(server.url("/file"), destination, {}, etag, status), Download::kNotModified);
    EXPECT_EQ(status, 304);
    EXPECT_EQ(etag, "v1");
    EXPECT_EQ(readFile(destination), "local copy");
    EXPECT_FALSE(fs::exists(destination + ".temp"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("if-none-match"), "");
    EXPECT_EQ(requests[1].header("if-none-match"), "\"v1\"");
    EXPECT_EQ(requests[1].header("connection"), "keep-alive");
    EXPECT_EQ(requests[1].header("accept-encoding"), "gzip, deflate");
}

TEST_F(Web, ETagHeaderIsReadWhateverItsCase)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string etag;
    } cases[] = {
        {{{"ETag", "\"abc\""}}, "abc"},
        {{{"etag", "\"abc\""}}, "abc"},
        {{{"ETAG", "W/\"abc\""}}, "/\"abc"},
        {{{"ETag", "\"\""}}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const HttpRequest&) { return HttpResponse{200, "OK", c.headers, "x"}; });
        // Starts non-empty so that an answer with no ETag is seen to clear the old value rather
        // than keep it.
        std::string etag = "old";
        int status = 0;
        EXPECT_EQ(Download().DownloadFile(server.url("/f"), path("f"), {}, etag, status), Download::kWritten);
        EXPECT_EQ(etag, c.etag) << (c.headers.empty() ? "none" : c.headers[0].first + ": " + c.headers[0].second);
    }
}

TEST_F(Web, ErrorAnswerLeavesTheDestinationAlone)
{
    LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{404, "Not Found", {}, "missing"}; });
    const std::string destination = path("kept");
    writeFile(destination, "old");
    // A failed request keeps the caller's tag, unlike a 200 without an ETag, which empties it. The
    // status is still passed on, so the caller can tell a 404 from a broken connection.
    std::string etag = "e";
    int status = 0;
    EXPECT_EQ(Download().DownloadFile(server.url("/nothing"), destination, {}, etag, status), Download::kFailed);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(etag, "e");
    EXPECT_EQ(readFile(destination), "old");
    EXPECT_FALSE(fs::exists(destination + ".temp"));
}

TEST_F(Web, ProgressStepsAreAtLeastOnePointApart)
{
    const std::string body = patternedBody(1 << 20);
    LoopbackHttpServer server([&](const HttpRequest&) {
        HttpResponse response{200, "OK", {}, body};
        // Splits 1 MiB into 256 pieces of about 0.39 points each. A report for each piece would
        // break both the spacing and the limit of 100 below; it takes three pieces, about 1.17
        // points, to earn the next one.
        response.pieceSize = 4096;
        return response;
    });
    std::vector<double> seen;
    std::string etag;
    int status = 0;
    Download download;
    ASSERT_EQ(download.DownloadFile(server.url("/big"), path("big"), [&](double p) { seen.push_back(p); return 0; },
                                    etag, status),
              Download::kWritten);
    EXPECT_EQ(readFile(path("big")), body);
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.size(), 100u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1] + 1.0);
    // The end is reported unless the last report was within a point of it.
    EXPECT_GT(seen.back(), 99.0);
}

TEST_F(Web, CompressedBodyIsStoredDecoded)
{
    const std::string text = "a body the server compresses " + std::string(2000, 'z');
    // The bodies come from the project's own compressors, whose output the Compression test checks
    // with zlib directly. Here "deflate" means the zlib-wrapped form.
    struct Case {
        const char* encoding;
        std::string wire;
    } cases[] = {
        {"gzip", FileTransferUtils::compress_string_gzip(text)},
        {"deflate", FileTransferUtils::compress_string_deflate(text)},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server(
            [&](const HttpRequest&) { return HttpResponse{200, "OK", {{"Content-Encoding", c.encoding}}, c.wire}; });
        EXPECT_EQ(Download().DownloadFile(server.url("/z"), path("z")), Download::kWritten) << c.encoding;
        EXPECT_EQ(readFile(path("z")), text) << c.encoding;
    }
}

// Lowers the process's file-size limit for its scope; writes past it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends the
    // process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Only the soft limit moves. With the hard limit unchanged, an unprivileged process can
        // raise it again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse, so the low limit is never in force together with the default
    // signal action.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int);
};

TEST_F(Web, FailedWriteIsAFailure)
{
    // Four times the 64 KiB limit below, so the write fails partway through the body and not at
    // the start.
    const std::string body = patternedBody(256 * 1024);
    LoopbackHttpServer server([&](const HttpRequest&) { return HttpResponse{200, "OK", {}, body}; });
    const std::string destination = path("full");
    writeFile(destination, "old");
    // Carried out of the block so that the assertions run with the normal limit back, as a test
    // report written to a file could exceed the lowered one.
    int result;
    {
        testsupport::LogCapture quiet; // no log file grows while the limit holds
        FileSizeLimit limit(64 * 1024);
        std::string etag;
        int status = 0;
        result = Download().DownloadFile(server.url("/big"), destination, {}, etag, status);
    }
    EXPECT_EQ(result, Download::kFailed);
    EXPECT_EQ(readFile(destination), "old");
}

TEST_F(Web, OnlyWebProtocolsAreFetched)
{
    const std::string local = path("secret.txt");
    writeFile(local, "local data");
    for (std::string source : {"file://" + local, "ftp://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/x",
                               std::string("dict://127.0.0.1/x")}) {
        std::string etag;
        int status = 0;
        EXPECT_EQ(Download().DownloadFile(source, path("out"), {}, etag, status), Download::kFailed) << source;
        EXPECT_FALSE(fs::exists(path("out"))) << source;
    }

    // Redirects are followed by the IP service, to web addresses only.
    LoopbackHttpServer server([&](const HttpRequest& request) {
        // If this redirect were followed, GetIPInfo would return "local data" instead of an empty
        // string.
        if (request.target == "/whatIsMyIp")
            return HttpResponse{302, "Found", {{"Location", "file://" + local}}, ""};
        return HttpResponse{404, "Not Found", {}, ""};
    });
    std::string base = server.url();
    EXPECT_EQ(FileTransferUtils::GetIPInfo(base, ""), "");
}

TEST_F(Web, ReplacedDestinationIsNeverWorldWritable)
{
    LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{200, "OK", {}, "new"}; });
    const std::string local = path("source.txt");
    writeFile(local, "new");
    // Fixes the mask so that the permissions of new files do not depend on the caller's shell. It
    // applies to the whole process, hence the restore at the end.
    mode_t previousMask = umask(022);

    // A read-only destination is replaced.
    for (const std::string& source : {local, server.url("/f")}) {
        const std::string destination = path("readonly");
        writeFile(destination, "old");
        fs::permissions(destination, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        EXPECT_EQ(Download().DownloadFile(source, destination), Download::kWritten) << source;
        EXPECT_EQ(readFile(destination), "new");
        EXPECT_EQ(fs::status(destination).permissions() & fs::perms::others_write, fs::perms::none) << source;
    }

    // A destination that cannot be replaced keeps its permissions.
    const std::string folder = path("folder");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // The two routes fail differently when the destination is a folder: a local copy returns
    // kFailed, while a web download throws. Callers that may pass such a path have to handle both.
    EXPECT_EQ(Download().DownloadFile(local, folder), Download::kFailed);
    EXPECT_THROW(Download().DownloadFile(server.url("/f"), folder), fs::filesystem_error);
    // The folder began without write access for group and others, so a permission widened for the
    // replacement and left that way would show here.
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::others_write | fs::perms::group_write), fs::perms::none);
    umask(previousMask);
}

TEST_F(Web, LocalFileIsCopiedWhateverItsName)
{
    // After C++ escaping the name is \\server\share\file.txt. POSIX treats a backslash as an
    // ordinary character, so this is one file in the temporary folder, not a network path.
    const std::string local = path("\\\\server\\share\\file.txt");
    writeFile(local, "local");
    EXPECT_EQ(Download().DownloadFile(local, path("copy")), Download::kWritten);
    EXPECT_EQ(readFile(path("copy")), "local");
    // A missing local source is reported through the result, not by an exception.
    EXPECT_EQ(Download().DownloadFile(path("absent"), path("copy2")), Download::kFailed);
}

TEST_F(Web, StalledTransferEndsByTheLowSpeedLimit)
{
    const std::string body = patternedBody(64 * 1024);
    LoopbackHttpServer server([&](const HttpRequest&) {
        HttpResponse response{200, "OK", {}, body};
        response.stallAfter = 0;
        return response;
    });
    // 30 seam seconds pass in one real second.
    Korvane::TimeSeam::ScopedSpeed fast(Download::kLowSpeedSeconds);
    const std::string destination = path("stalled");
    std::string etag;
    int status = 0;
    EXPECT_EQ(Download().DownloadFile(server.url("/slow"), destination, {}, etag, status), Download::kFailed);
    EXPECT_FALSE(fs::exists(destination));
    // A stalled transfer leaves its temporary file behind, whereas a 404 leaves none.
    EXPECT_TRUE(fs::exists(destination + ".temp"));
}

TEST_F(Web, DownloadGoesThroughTheEnvironmentsProxyWithStoredCredentials)
{
    LoopbackHttpServer proxy([](const HttpRequest&) { return HttpResponse{200, "OK", {}, "via proxy"}; });
    ScopedEnv httpProxy("http_proxy", proxy.url());
    // Stored under the host alone, without the port. The colon in the password is deliberate:
    // Basic credentials are split at the first colon, so a password may contain one but a user
    // name may not.
    Korvane::Platform::setProxyCredentials("127.0.0.1", "alice", "s3cr:t");
    // Nothing listens on this port, so only the proxy can supply the body.
    const std::string target = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/file";

    testsupport::LogCapture log;
    EXPECT_EQ(Download().DownloadFile(target, path("proxied")), Download::kWritten);
    EXPECT_EQ(readFile(path("proxied")), "via proxy");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy is sent the whole URL as the request target, where an origin server would see only
    // /file.
    EXPECT_EQ(requests[0].target, target);
    // "alice:s3cr:t" in base64.
    EXPECT_EQ(requests[0].header("proxy-authorization"), "Basic YWxpY2U6czNjcjp0");
    EXPECT_FALSE(log.contains("s3cr:t"));

    // A host that no_proxy names is fetched directly (and here finds no server).
    ScopedEnv bypass("no_proxy", "localhost, 127.0.0.1");
    // The matching entry follows a comma and a space, so list entries have to be trimmed. The
    // failure together with the unchanged request count shows that the proxy was left out.
    EXPECT_EQ(Download().DownloadFile(target, path("direct")), Download::kFailed);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// The proxy the download asks for decides alone: libcurl weighs no
// environment setting of its own, not even a no_proxy form it knows and
// the proxy choice does not (an address range).
TEST_F(Web, DownloadUsesTheChosenProxyAndNoOtherSetting)
{
    LoopbackHttpServer proxy([](const HttpRequest&) { return HttpResponse{200, "OK", {}, "via proxy"}; });
    ScopedEnv httpProxy("http_proxy", proxy.url());
    ScopedEnv range("no_proxy", "127.0.0.0/8");
    const std::string target = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/file";
    ASSERT_EQ(FileTransferUtils::getProxyForURL(target), "127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(Download().DownloadFile(target, path("ranged")), Download::kWritten);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(Web, ProxyForUrlFromTheEnvironment)
{
    // A result is host:port, stripped of scheme, credentials and trailing slash. ws follows
    // http_proxy and wss follows https_proxy, with no fallback between the two. A proxy without a
    // port or with a socks5 scheme counts as none. A no_proxy name matches only at a dot:
    // .example.com covers a.example.com, but example.com does not cover badexample.com. A lone *
    // turns the proxy off for the host.
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        const char* url;
        const char* proxy;
    } cases[] = {
        {{}, "http://host/", ""},
        {{{"http_proxy", "http://proxy.local:3128/"}}, "http://host/a", "proxy.local:3128"},
        {{{"HTTP_PROXY", "proxy.local:3128"}}, "ws://host/a", "proxy.local:3128"},
        {{{"https_proxy", "http://secure:8443"}}, "wss://host/a", "secure:8443"},
        {{{"http_proxy", "http://plain:80"}}, "https://host/a", ""},
        {{{"http_proxy", "http://user:pw@proxy:3128"}}, "http://host/", "proxy:3128"},
        {{{"http_proxy", "http://proxy"}}, "http://host/", ""},
        {{{"http_proxy", "socks5://proxy:1080"}}, "http://host/", ""},
        {{{"http_proxy", "proxy:3128"}, {"no_proxy", ".example.com"}}, "http://a.example.com/", ""},
        {{{"http_proxy", "proxy:3128"}, {"no_proxy", "example.com"}}, "http://badexample.com/", "proxy:3128"},
        {{{"http_proxy", "proxy:3128"}, {"NO_PROXY", "*"}}, "http://host/", ""},
    };
    for (const auto& c : cases) {
        // Ends with each round, so the variables of one case do not reach the next.
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [name, value] : c.env)
            set.push_back(std::make_unique<ScopedEnv>(name, value));
        EXPECT_EQ(FileTransferUtils::getProxyForURL(c.url), c.proxy) << c.url;
    }
}

TEST_F(Web, AutoConfigurationScriptIsNotRun)
{
    ScopedEnv script("auto_proxy", "http://wpad.example/proxy.pac");
    testsupport::LogCapture log;
    EXPECT_EQ(FileTransferUtils::getProxyForURL("http://host/"), "");
    // auto_proxy is still set here: it is reported but does not keep http_proxy from being used.
    // Each lookup logs the message anew, hence two matches.
    ScopedEnv plain("http_proxy", "proxy:3128");
    EXPECT_EQ(FileTransferUtils::getProxyForURL("http://host/"), "proxy:3128");
    EXPECT_EQ(log.matching("Proxy auto-configuration script not run").size(), 2u);
}

TEST_F(Web, CredentialsAreLookedUpByTheProxysHost)
{
    Korvane::Platform::setProxyCredentials("proxy.local", "bob", "pw");
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy("proxy.local:3128"), "bob:pw");
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy("proxy.local"), "bob:pw");
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy("other:3128"), "");
    // An empty proxy gives empty credentials, so the result of getProxyForURL can be passed on
    // without a check.
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy(""), "");
    Korvane::Platform::removeProxyCredentials("proxy.local");
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy("proxy.local:3128"), "");
}

TEST_F(Web, IPInformationService)
{
    // Targets are compared in full, so a wrong path or query gets the 404. The plain lookup
    // succeeds only by following the relative redirect to /here.
    LoopbackHttpServer server([](const HttpRequest& request) {
        if (request.target == "/whatIsMyIp")
            return HttpResponse{302, "Found", {{"Location", "/here"}}, ""};
        if (request.target == "/here")
            return HttpResponse{200, "OK", {}, "203.0.113.7"};
        if (request.target == "/whatIsMyIp?extended=y")
            return HttpResponse{200, "OK", {}, "198.51.100.1\n198.51.100.2\n"};
        return HttpResponse{404, "Not Found", {}, ""};
    });
    EXPECT_EQ(FileTransferUtils::GetExternalIPAddress(server.url()), "203.0.113.7");
    // The list comes back exactly as sent, including the final line break; splitting it is left to
    // the caller.
    EXPECT_EQ(FileTransferUtils::GetServerIPList(server.url()), "198.51.100.1\n198.51.100.2\n");
    std::string base = server.url();
    EXPECT_EQ(FileTransferUtils::GetIPInfo(base, "extended=y"), "198.51.100.1\n198.51.100.2\n");
    // An unreachable service yields an empty string, not an exception.
    EXPECT_EQ(FileTransferUtils::GetExternalIPAddress(
                  "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort())),
              "");
}

TEST_F(Web, HostileAnswersAreBounded)
{
    // At 102400 bytes this is over the accepted size and must be dropped whole, not cut short,
    // while 4096 bytes must arrive complete. The limit lies between the two.
    const std::string bigAnswer(100 * 1024, '7');
    LoopbackHttpServer server([&](const HttpRequest& request) {
        // rfind with position 0 tests for a prefix, so each /loop request is sent to /loop again.
        if (request.target.rfind("/loop", 0) == 0 || request.target == "/whatIsMyIp?q=loop")
            return HttpResponse{302, "Found", {{"Location", "/loop"}}, ""};
        if (request.target == "/whatIsMyIp?q=big")
            return HttpResponse{200, "OK", {}, bigAnswer};
        if (request.target == "/whatIsMyIp?q=4k")
            return HttpResponse{200, "OK", {}, std::string(4096, '1')};
        return HttpResponse{404, "Not Found", {}, ""};
    });
    std::string base = server.url();
    // A server that redirects to itself costs a few requests, not thousands.
    EXPECT_EQ(FileTransferUtils::GetIPInfo(base, "q=loop"), "");
    // Allows the first request and at most five redirects after it.
    EXPECT_LE(server.requests().size(), 6u);
    EXPECT_EQ(FileTransferUtils::GetIPInfo(base, "q=big").size(), 0u);
    EXPECT_EQ(FileTransferUtils::GetIPInfo(base, "q=4k"), std::string(4096, '1'));

    // The server also counted the lookups above, so only the difference belongs to the download.
    const size_t before = server.requests().size();
    EXPECT_EQ(Download().DownloadFile(server.url("/loop"), path("looped")), Download::kFailed);
    EXPECT_LE(server.requests().size() - before, 6u);
}

TEST_F(Web, ETagWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    LoopbackHttpServer server(etagServer);
    // The tag goes into the If-None-Match header, where a line break would end that header and
    // turn the rest into one of its own. A lone CR at the end is refused as well.
    for (std::string etag : {"v1\r\nX-Injected: 1", "v1\nX-Injected: 1", "v1\r"}) {
        int status = -1;
        EXPECT_EQ(Download().DownloadFile(server.url("/f"), path("f"), {}, etag, status), Download::kFailed);
        // The status is reset from -1 although nothing was sent; 0 stands for no HTTP answer.
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(path("f")));
}

TEST_F(Web, IPv6ProxyKeepsItsBracketsAndItsCredentialsAreLookedUpByItsHost)
{
    {
        // The brackets separate the colons of the address from the one before the port, so they
        // must survive in host:port.
        ScopedEnv httpProxy("http_proxy", "http://[::1]:3128");
        EXPECT_EQ(FileTransferUtils::getProxyForURL("http://host/a"), "[::1]:3128");
    }
    // The key is the bare address. The lookup removes brackets and port, so both forms below find
    // it.
    Korvane::Platform::setProxyCredentials("::1", "carol", "pw6");
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy("[::1]:3128"), "carol:pw6");
    EXPECT_EQ(FileTransferUtils::getCredetialsForProxy("[::1]"), "carol:pw6");

    // Port 0 means the server could not listen on IPv6. The text-only checks above have run by
    // then, so they count on such machines too.
    LoopbackHttpServer proxy([](const HttpRequest&) { return HttpResponse{200, "OK", {}, "via v6 proxy"}; }, true);
    if (proxy.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    ScopedEnv httpProxy("http_proxy", proxy.url());
    // An IPv4 target behind an IPv6 proxy: only the proxy's address is connected to, so the two
    // families need not match.
    const std::string target = "http://127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/file";
    EXPECT_EQ(Download().DownloadFile(target, path("v6")), Download::kWritten);
    EXPECT_EQ(readFile(path("v6")), "via v6 proxy");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // "carol:pw6" in base64.
    EXPECT_EQ(requests[0].header("proxy-authorization"), "Basic Y2Fyb2w6cHc2");
}

TEST(Compression, GzipAndDeflateRoundTrip)
{
    // The empty string must still give a complete stream with header and end, and the 100000 noisy
    // bytes need many rounds of output.
    for (const std::string& text : {std::string(), std::string("hello"), patternedBody(100000)}) {
        std::string gz = FileTransferUtils::compress_string_gzip(text);
        // Stops the test before the two header bytes are indexed in a string that is too short.
        ASSERT_GE(gz.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
        // 31 is the largest window, 15, plus 16 for a gzip wrapper only. A zlib stream would be
        // rejected here, just as a gzip stream would be with plain 15 below.
        EXPECT_EQ(inflateAll(gz, 31), text);
        EXPECT_EQ(inflateAll(FileTransferUtils::compress_string_deflate(text), 15), text);
    }
}

} // namespace
