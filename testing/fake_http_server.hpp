#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/http/http_types.hpp"

namespace quillset::testing {

// One request as it arrived on the wire.
struct RecordedRequest {
    std::string method;
    std::string target;  // raw request target: path and query, undecoded
    std::string path;    // target before "?"
    std::string query;   // target after "?", empty when there is none
    http::HttpHeaders headers{};  // in the order sent
    std::string body{};
    std::size_t connection = 0;  // TCP connections are numbered from 1 in accept order

    std::optional<std::string_view> header(std::string_view name) const {
        return http::find_header(headers, name);
    }
};

enum class Fault {
    None,
    CloseWithoutAnswer,  // close the connection without writing anything
    TruncateBody,        // full headers, `body_bytes_sent` body bytes, then close
    StallBeforeAnswer,   // write nothing until stalls are released, then close
    StallBody,           // full headers, `body_bytes_sent` body bytes, then wait until released and close
    PauseBody,           // full headers, `body_bytes_sent` body bytes, then wait until released and send the rest
};

struct ScriptedResponse {
    int status = 200;
    http::HttpHeaders headers{};
    std::string body{};
    Fault fault = Fault::None;
    std::size_t body_bytes_sent = 0;

    static ScriptedResponse json(int status, std::string body);
    static ScriptedResponse text(int status, std::string body);
    static ScriptedResponse close_without_answer();
    static ScriptedResponse truncated(int status, std::string body, std::size_t bytes_sent);
    static ScriptedResponse stall_before_answer();
    static ScriptedResponse stall_body(int status, std::string body, std::size_t bytes_sent);
    static ScriptedResponse paused_body(int status, std::string body, std::size_t bytes_sent);
};

using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;

// A loopback HTTP/1.1 server for tests: 127.0.0.1 on a port the system picks,
// answering on background threads, keeping connections alive. Answers come
// from routes (method and exact raw path) or, for stateful fakes, from a
// fallback responder; everything else is 404. Every request is logged.
class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // The newest route for a method and path wins.
    void on(std::string method, std::string path, ScriptedResponse response);
    void on(std::string method, std::string path, Responder responder);
    void set_fallback(Responder responder);

    // From now on a request without "Authorization: Bearer <token>" gets 401
    // with `body` and reaches no route.
    void require_bearer(std::string token, std::string body = R"({"message":"Bad credentials"})");

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // Ends every stall and pause now and lets later ones pass at once.
    void release_stalls();

private:
    struct State;
    class Server;
    std::shared_ptr<State> state_;
    std::unique_ptr<Server> server_;
};

}  // namespace quillset::testing
