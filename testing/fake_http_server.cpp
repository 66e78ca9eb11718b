#include "testing/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace quillset::testing {
namespace {

// The fake servers are reached directly even when the developer's environment
// names a proxy: curl reads these variables on every transfer, and would
// otherwise send loopback requests to that proxy. Set before main, while no
// other thread reads the environment.
[[maybe_unused]] const bool kLoopbackBypassesProxies = [] {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* current = std::getenv(name);
        std::string value = current != nullptr && current[0] != '\0' ? std::string(current) + "," : std::string();
        value += "127.0.0.1,localhost";
        ::setenv(name, value.c_str(), 1);
    }
    return true;
}();

constexpr int kPollSliceMs = 20;
constexpr int kKeepAliveMs = 30'000;
constexpr int kReadTimeoutMs = 5'000;
constexpr size_t kWorkerThreads = 32;

struct Route {
    std::string method;
    std::string path;
    Responder responder;
};

// One accepted TCP connection, reset before each request it carries.
struct Connection {
    int sock = -1;
    std::size_t number = 0;
    std::string capture;  // the bytes of the current request, as read
    Fault fault = Fault::None;
    std::size_t body_bytes_allowed = 0;
    std::string written;  // the bytes of the current answer handed to write
    std::size_t header_end = std::string::npos;
    std::size_t sent = 0;

    void start_request() {
        capture.clear();
        fault = Fault::None;
        body_bytes_allowed = 0;
        written.clear();
        header_end = std::string::npos;
        sent = 0;
    }
};

// The handler runs on the connection's thread; this is how it finds the raw bytes.
thread_local Connection* current_connection = nullptr;

bool wait_for(int sock, short events, int timeout_ms) {
    pollfd descriptor{sock, events, 0};
    for (;;) {
        const int ready = ::poll(&descriptor, 1, timeout_ms);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

bool send_all(int sock, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(sock, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void describe_address(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

RecordedRequest parse_capture(const std::string& capture, std::string body, std::size_t connection) {
    RecordedRequest request;
    request.connection = connection;
    request.body = std::move(body);

    std::string_view rest(capture);
    const auto next_line = [&rest]() {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        return line;
    };
    const std::string_view request_line = next_line();
    const auto first_space = request_line.find(' ');
    const auto last_space = request_line.rfind(' ');
    request.method = std::string(request_line.substr(0, first_space));
    if (first_space != std::string_view::npos && last_space > first_space) {
        request.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
    }
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return request;
}

}  // namespace

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
    return {status, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

ScriptedResponse ScriptedResponse::text(int status, std::string body) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

namespace {

ScriptedResponse with_fault(ScriptedResponse response, Fault fault, std::size_t body_bytes_sent = 0) {
    response.fault = fault;
    response.body_bytes_sent = body_bytes_sent;
    return response;
}

}  // namespace

ScriptedResponse ScriptedResponse::close_without_answer() { return with_fault({}, Fault::CloseWithoutAnswer); }

ScriptedResponse ScriptedResponse::truncated(int status, std::string body, std::size_t bytes_sent) {
    return with_fault(json(status, std::move(body)), Fault::TruncateBody, bytes_sent);
}

ScriptedResponse ScriptedResponse::stall_before_answer() { return with_fault({}, Fault::StallBeforeAnswer); }

ScriptedResponse ScriptedResponse::stall_body(int status, std::string body, std::size_t bytes_sent) {
    return with_fault(json(status, std::move(body)), Fault::StallBody, bytes_sent);
}

ScriptedResponse ScriptedResponse::paused_body(int status, std::string body, std::size_t bytes_sent) {
    return with_fault({status, {{"Content-Type", "application/octet-stream"}}, std::move(body)}, Fault::PauseBody,
                      bytes_sent);
}

struct FakeHttpServer::State {
    mutable std::mutex mutex;
    std::condition_variable stall_released;
    bool stalls_released = false;
    bool stopping = false;
    std::vector<Route> routes;
    Responder fallback;
    std::optional<std::string> bearer_token;
    std::string bearer_failure_body;
    std::vector<RecordedRequest> log;
    std::atomic<std::size_t> connections{0};

    void wait_for_release() {
        std::unique_lock lock(mutex);
        stall_released.wait(lock, [this] { return stalls_released || stopping; });
    }

    bool is_stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    ScriptedResponse answer(const RecordedRequest& request) {
        Responder responder;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            if (bearer_token && request.header("Authorization") != "Bearer " + *bearer_token) {
                return ScriptedResponse::json(401, bearer_failure_body);
            }
            const auto route = std::find_if(routes.rbegin(), routes.rend(), [&](const Route& candidate) {
                return candidate.method == request.method && candidate.path == request.path;
            });
            responder = route != routes.rend() ? route->responder : fallback;
        }
        // Outside the lock: a stateful responder may call back into the server.
        if (responder) return responder(request);
        return ScriptedResponse::json(404, R"({"message":"Not Found"})");
    }
};

namespace {

// Reads and writes one connection's socket for httplib, keeping a copy of the
// raw request bytes and carrying out the scripted faults on the answer.
class WireStream final : public httplib::Stream {
public:
    WireStream(Connection& connection, std::function<void()> wait_for_release)
        : connection_(connection), wait_for_release_(std::move(wait_for_release)) {}

    bool has_buffered() const { return position_ < length_; }

    bool is_readable() const override { return has_buffered() || wait_for(connection_.sock, POLLIN, kReadTimeoutMs); }
    bool is_writable() const override { return wait_for(connection_.sock, POLLOUT, kReadTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (!has_buffered()) {
            if (!wait_for(connection_.sock, POLLIN, kReadTimeoutMs)) return -1;
            ssize_t received = 0;
            do {
                received = ::recv(connection_.sock, buffer_.data(), buffer_.size(), 0);
            } while (received < 0 && errno == EINTR);
            if (received <= 0) return received;
            position_ = 0;
            length_ = static_cast<size_t>(received);
        }
        const size_t count = std::min(size, length_ - position_);
        std::memcpy(ptr, buffer_.data() + position_, count);
        connection_.capture.append(ptr, count);
        position_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        switch (connection_.fault) {
            case Fault::None:
                return send_all(connection_.sock, ptr, size) ? static_cast<ssize_t>(size) : -1;
            case Fault::CloseWithoutAnswer:
            case Fault::StallBeforeAnswer:
                return -1;
            case Fault::TruncateBody:
            case Fault::StallBody:
            case Fault::PauseBody:
                break;
        }
        connection_.written.append(ptr, size);
        if (connection_.header_end == std::string::npos) {
            const auto end = connection_.written.find("\r\n\r\n");
            if (end != std::string::npos) connection_.header_end = end + 4;
        }
        size_t allowed = size;
        if (connection_.header_end != std::string::npos) {
            const size_t limit = connection_.header_end + connection_.body_bytes_allowed;
            allowed = limit > connection_.sent ? std::min(size, limit - connection_.sent) : 0;
        }
        if (!send_all(connection_.sock, ptr, allowed)) return -1;
        connection_.sent += allowed;
        if (allowed == size) return static_cast<ssize_t>(size);
        if (connection_.fault == Fault::PauseBody) {
            wait_for_release_();
            connection_.fault = Fault::None;
            if (!send_all(connection_.sock, ptr + allowed, size - allowed)) return -1;
            return static_cast<ssize_t>(size);
        }
        if (connection_.fault == Fault::StallBody) wait_for_release_();
        return -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(connection_.sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe_address(address, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(connection_.sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe_address(address, ip, port);
        }
    }
    socket_t socket() const override { return connection_.sock; }

private:
    Connection& connection_;
    std::function<void()> wait_for_release_;
    std::array<char, 4096> buffer_{};
    size_t position_ = 0;
    size_t length_ = 0;
};

}  // namespace

class FakeHttpServer::Server final : public httplib::Server {
public:
    explicit Server(std::shared_ptr<State> state) : state_(std::move(state)) {
        new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
        // Headers and body leave in separate writes; without this each answer waits for a delayed ACK.
        set_tcp_nodelay(true);
        const Handler handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        Get(".*", handler);
        Post(".*", handler);
        Put(".*", handler);
        Patch(".*", handler);
        Delete(".*", handler);
        Options(".*", handler);
        port_ = bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { listen_after_bind(); });
        while (port_ > 0 && !is_running()) std::this_thread::yield();
    }

    ~Server() override {
        stop();
        if (listener_.joinable()) listener_.join();
    }

    int port() const { return port_; }

private:
    bool process_and_close_socket(socket_t sock) override {
        Connection connection;
        connection.sock = sock;
        connection.number = ++state_->connections;
        current_connection = &connection;
        WireStream stream(connection, [this] { state_->wait_for_release(); });
        while (stream.has_buffered() || wait_for_request(sock)) {
            connection.start_request();
            bool closed = false;
            if (!process_request(stream, false, closed, nullptr) || closed) break;
            if (connection.fault != Fault::None) break;
        }
        current_connection = nullptr;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    // Idle keep-alive wait, in short slices so that stopping is never held up.
    bool wait_for_request(int sock) const {
        for (int waited = 0; waited < kKeepAliveMs; waited += kPollSliceMs) {
            if (state_->is_stopping() || svr_sock_ == INVALID_SOCKET) return false;
            if (wait_for(sock, POLLIN, kPollSliceMs)) return true;
        }
        return false;
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        Connection& connection = *current_connection;
        const RecordedRequest recorded = parse_capture(connection.capture, request.body, connection.number);
        const ScriptedResponse scripted = state_->answer(recorded);

        connection.fault = scripted.fault;
        connection.body_bytes_allowed = scripted.body_bytes_sent;
        if (scripted.fault == Fault::StallBeforeAnswer) state_->wait_for_release();

        response.status = scripted.status;
        for (const auto& header : scripted.headers) {
            if (!http::header_name_equals(header.name, "Content-Length")) response.set_header(header.name, header.value);
        }
        response.body = scripted.body;
    }

    std::shared_ptr<State> state_;
    int port_ = -1;
    std::thread listener_;
};

FakeHttpServer::FakeHttpServer() : state_(std::make_shared<State>()), server_(std::make_unique<Server>(state_)) {}

FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stall_released.notify_all();
    server_.reset();
}

int FakeHttpServer::port() const { return server_->port(); }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeHttpServer::on(std::string method, std::string path, ScriptedResponse response) {
    on(std::move(method), std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

void FakeHttpServer::on(std::string method, std::string path, Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->routes.push_back({std::move(method), std::move(path), std::move(responder)});
}

void FakeHttpServer::set_fallback(Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(responder);
}

void FakeHttpServer::require_bearer(std::string token, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->bearer_token = std::move(token);
    state_->bearer_failure_body = std::move(body);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

void FakeHttpServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

void FakeHttpServer::release_stalls() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stalls_released = true;
    }
    state_->stall_released.notify_all();
}

}  // namespace quillset::testing
