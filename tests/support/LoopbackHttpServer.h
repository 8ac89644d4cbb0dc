// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests of the web
// code. It serves one connection at a time on its own thread, answers each
// request with what the handler returns and closes the connection. Every
// wait is bounded; the destructor stops and joins the thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string method;
    std::string target; // as sent: a path, or an absolute URL through a proxy
    std::map<std::string, std::string> headers; // lower-case names
    std::string header(const std::string& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers; // Content-Length is added
    std::string body;
    // Body bytes per send, 0 for all at once.
    size_t pieceSize = 0;
    // Sends only this many body bytes and then nothing, until the client
    // gives up or the server stops (the announced length stays the full one).
    size_t stallAfter = std::string::npos;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // On ::1 instead when `ipv6`; `port()` is 0 when nothing could be bound.
    explicit LoopbackHttpServer(Handler handler, bool ipv6 = false);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") followed by `path`.
    std::string url(const std::string& path = "") const;
    std::vector<HttpRequest> requests() const;

private:
    void serve();
    void answer(int connection);

    Handler handler_;
    bool ipv6_ = false;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound and closed again).
int unusedLoopbackPort();

} // namespace testsupport
