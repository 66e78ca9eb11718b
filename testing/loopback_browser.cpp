#include "testing/loopback_browser.hpp"

#include <charconv>
#include <optional>

namespace quillset::testing {

namespace {

// The port of the loopback redirect URI in an authorization page's query.
std::optional<std::uint16_t> redirect_port(std::string_view url) {
    constexpr std::string_view kMarker = "redirect_uri=http%3A%2F%2Flocalhost%3A";
    const auto at = url.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = url.substr(at + kMarker.size());
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end == digits.data()) return std::nullopt;
    return port;
}

}  // namespace

LoopbackBrowser::~LoopbackBrowser() { (void)visits(); }

std::expected<void, std::string> LoopbackBrowser::open_uri(const std::string& uri) {
    std::lock_guard lock(mutex_);
    opened_.push_back(uri);
    pending_.push_back(std::async(std::launch::async, [client = client_, uri] {
        Visit visit{uri, 0, std::unexpected(http::HttpFailure{})};
        if (const auto port = redirect_port(uri)) {
            const auto favicon = client.send(
                http::HttpRequest::get("http://localhost:" + std::to_string(*port) + "/favicon.ico"));
            if (favicon) visit.favicon_status = favicon->status;
        }
        visit.page = client.send(http::HttpRequest::get(uri));
        return visit;
    }));
    return {};
}

std::expected<void, std::string> LoopbackBrowser::show_items(const std::vector<std::string>&) {
    return std::unexpected(std::string("not a file manager"));
}

std::vector<LoopbackBrowser::Visit> LoopbackBrowser::visits() {
    std::vector<std::future<Visit>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
    }
    std::vector<Visit> done;
    for (auto& visit : pending) done.push_back(visit.get());
    std::lock_guard lock(mutex_);
    for (auto& visit : done) finished_.push_back(std::move(visit));
    return finished_;
}

std::vector<std::string> LoopbackBrowser::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace quillset::testing
