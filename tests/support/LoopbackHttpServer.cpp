/*
 * Answers one request per connection from a single thread, with the delivery of the reply under
 * the test's control. The constructor binds and listens before it starts the thread; the thread
 * accepts, reads the request head, records it, calls the handler and sends the reply whole, in
 * pieces or cut short. Socket waits are short polls with a look at stopping_ in between, which is
 * how the destructor gets the thread to end.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

namespace testsupport {

namespace {

constexpr int kPollMs = 20;
constexpr auto kRequestLimit = std::chrono::seconds(5);
constexpr auto kStallLimit = std::chrono::seconds(20);

int bindLoopback(bool ipv6 = false)
{
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0 in both addresses, so the kernel picks a free one; portOf() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    int bound = ipv6 ? ::bind(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6)
                     : ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (bound != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed connection fail instead of raising SIGPIPE, which
        // by default ends the process. A send may take only part of the data, hence the loop.
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

std::string lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

HttpRequest parseRequest(const std::string& head)
{
    HttpRequest request;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.target;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first colon splits: "Host: a:80" is stored as "host" with the value "a:80". A
        // repeated header keeps its last value, and a line without a colon is dropped.
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[lower(line.substr(0, colon))] = value;
    }
    return request;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, bool ipv6) : handler_(std::move(handler)), ipv6_(ipv6)
{
    listener_ = bindLoopback(ipv6);
    if (listener_ >= 0 && ::listen(listener_, 8) == 0) {
        port_ = portOf(listener_);
        thread_ = std::thread([this] { serve(); });
    }
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping_ = true;
    // The thread must be gone before the listener closes, since it polls and accepts on that
    // descriptor.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void LoopbackHttpServer::serve()
{
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0)
            continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void LoopbackHttpServer::answer(int connection)
{
    std::string head;
    // One deadline covers the whole head, so a client that trickles bytes does not extend it.
    auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping_ || std::chrono::steady_clock::now() > deadline)
            return;
        pollfd reading{connection, POLLIN, 0};
        if (::poll(&reading, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        head.append(buffer, static_cast<size_t>(got));
    }
    HttpRequest request = parseRequest(head.substr(0, head.find("\r\n\r\n")));
    {
        // Recorded before the handler runs, and the lock is released by then, so a handler may
        // call requests() and finds its own request there.
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
    }
    HttpResponse response = handler_(request);

    std::ostringstream out;
    out << "HTTP/1.1 " << response.status << ' ' << response.reason << "\r\n";
    for (const auto& [name, value] : response.headers)
        out << name << ": " << value << "\r\n";
    out << "Content-Length: " << response.body.size() << "\r\nConnection: close\r\n\r\n";
    std::string start = out.str();
    if (!sendAll(connection, start.data(), start.size()))
        return;
    // With a 10-byte body, stallAfter 7 and pieceSize 3, the sends are 3, 3 and 1 bytes and then
    // the stall begins, while the header has announced 10. With the default stallAfter the limit
    // is the body size and nothing stalls.
    size_t limit = std::min(response.stallAfter, response.body.size());
    size_t piece = response.pieceSize ? response.pieceSize : std::max<size_t>(limit, 1);
    for (size_t at = 0; at < limit; at += piece)
        if (!sendAll(connection, response.body.data() + at, std::min(piece, limit - at)))
            return;
    if (limit == response.body.size())
        return;
    // Stalled: hold the connection open until the client closes it.
    auto stallEnd = std::chrono::steady_clock::now() + kStallLimit;
    while (!stopping_ && std::chrono::steady_clock::now() < stallEnd) {
        pollfd reading{connection, POLLIN, 0};
        if (::poll(&reading, 1, kPollMs) > 0) {
            // Bytes from the client are read and dropped, since left unread they would make poll
            // return at once. A result of 0 means the client has closed.
            char buffer[256];
            if (::recv(connection, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }
}

int unusedLoopbackPort()
{
    // Bound but never listened on; IPv4 only, and the result is 0 when binding fails.
    int fd = bindLoopback();
    if (fd < 0)
        return 0;
    int port = portOf(fd);
    ::close(fd);
    return port;
}

} // namespace testsupport
