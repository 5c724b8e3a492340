// Update mirrors on 127.0.0.1 for the tests: a cpp-httplib server with a handler of the test's,
// and a raw server that records the request bytes exactly.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace webward::test {

class TMirror {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;
    explicit TMirror(THandler handler);
    ~TMirror();
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int Requests() const { return requests_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_ = 0;
};

// Answers one request with a fixed response and keeps the request exactly as received.
class TRawMirror {
public:
    explicit TRawMirror(std::string response);
    ~TRawMirror();
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Request();  // waits for the connection to end

private:
    int listener_ = -1;
    int port_ = 0;
    std::string response_;
    std::string request_;
    std::thread thread_;
};

// An address where nothing listens.
std::string ClosedMirror();

// A database body: date line, marker line (omitted when null), one bit-text line per record.
std::string Database(const std::string& date, const char* marker, const std::vector<std::string>& records);

std::string Gzip(const std::string& text);

}  // namespace webward::test
