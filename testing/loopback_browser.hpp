#pragma once

#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/launcher.hpp"
#include "core/provider/http/http_client.hpp"

namespace quillset::testing {

// A browser for the sign-ins that open one themselves. Asked to open an
// authorization page, it goes on a thread of its own, as a real browser
// would: first "/favicon.ico" on the redirect URI's loopback port, then the
// page, following the authorization server's redirect back to the listener.
// It speaks HTTP through the program's own transport.
class LoopbackBrowser final : public Launcher {
public:
    struct Visit {
        std::string url;
        int favicon_status = 0;  // 0: the favicon request got no answer
        http::HttpResult page;
    };

    ~LoopbackBrowser() override;

    std::expected<void, std::string> open_uri(const std::string& uri) override;
    std::expected<void, std::string> show_items(const std::vector<std::string>& uris) override;

    // Waits for every visit started so far and answers them, oldest first.
    std::vector<Visit> visits();
    // The pages asked for, oldest first, without waiting.
    std::vector<std::string> opened() const;

private:
    http::HttpClient client_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::future<Visit>> pending_;
    std::vector<Visit> finished_;
};

}  // namespace quillset::testing
