/*
 * Serves HTTP answers to tests on loopback ports that the kernel picks, and builds database bodies
 * to put in them. Both mirrors bind before starting their thread, so the port is known once the
 * constructor returns. Each destructor first unblocks its thread and then joins it.
 */
#include "tests/MirrorSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <stdexcept>

#include "engine/SignatureDatabase.h"

namespace webward::test {

TMirror::TMirror(THandler handler) {
    server_.Get(".*", [this, handler](const httplib::Request& request, httplib::Response& response) {
        ++requests_;
        handler(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The wait below keeps an early destructor from calling stop() on a server that is not running
    // yet.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
}

TMirror::~TMirror() {
    server_.stop();
    thread_.join();
}

namespace {

int ListenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still 0, so the kernel picks a free port, which getsockname reads back
    // below.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

TRawMirror::TRawMirror(std::string response) : response_(std::move(response)) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        char buffer[4096];
        // Reads up to the blank line that ends the headers; if the client stops sending earlier,
        // the response is still written.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = read(connection, buffer, sizeof buffer);
            if (got <= 0) break;
            request_.append(buffer, static_cast<std::size_t>(got));
        }
        [[maybe_unused]] const ssize_t sent = write(connection, response_.data(), response_.size());
        close(connection);
    });
}

TRawMirror::~TRawMirror() {
    // Wakes a thread still blocked in accept; otherwise the join would wait for a client that may
    // never come.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
}

std::string TRawMirror::Request() {
    // After the join request_ needs no lock, as the thread is its only writer.
    if (thread_.joinable()) thread_.join();
    return request_;
}

std::string ClosedMirror() {
    int port = 0;
    const int fd = ListenOnLoopback(port);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string Database(const std::string& date, const char* marker, const std::vector<std::string>& records) {
    std::string body = TextToBits(date) + "\r\n";
    // The marker goes in unconverted; null omits the line, while an empty string gives an empty
    // line.
    if (marker) body += std::string(marker) + "\r\n";
    for (const std::string& record : records) body += TextToBits(record) + "\r\n";
    return body;
}

std::string Gzip(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound so that a single deflate call with Z_FINISH can complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace webward::test
