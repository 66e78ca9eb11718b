#include "core/platform/app_config.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/common/json/codec.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/common/unicode.hpp"
#include "core/common/uuid.hpp"
#include "core/common/environment.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// Creates the folder with its missing ancestors unless something is already there.
Result<void> ensure_directory(const fs::path& path) {
    std::error_code error;
    (void)fs::status(path, error);
    if (!error) {
        return {};
    }
    fs::create_directories(path, error);
    if (error) {
        return fail(AppError::from_io_error(error));
    }
    return {};
}

std::optional<std::string> read_config_text(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        content.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

// A failed write is ignored: the next start simply makes another identifier.
void write_device_id(const fs::path& path, const std::string& id) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << id;
}

// The device record needs a UUID, so a file that holds anything else is
// replaced like a missing one.
std::string load_device_id(const fs::path& path) {
    std::error_code error;
    (void)fs::status(path, error);
    if (error) {
        std::string id = uuid::new_v4();
        write_device_id(path, id);
        return id;
    }
    const std::optional<std::string> content = read_config_text(path);
    if (!content) {
        return uuid::new_v4();
    }
    if (unicode::is_valid_utf8(*content)) {
        const std::string_view trimmed = unicode::trim(*content);
        if (uuid::parse(trimmed)) {
            return std::string(trimmed);
        }
    }
    std::string id = uuid::new_v4();
    write_device_id(path, id);
    return id;
}

}  // namespace

Result<fs::path> default_data_dir() {
    std::optional<std::string> home = environment_text("HOME");
    if (!home) {
        home = environment_text("USERPROFILE");
    }
    if (!home) {
        return fail(ErrorCode::ConfigError, "Could not determine user home directory for configuration");
    }
    return fs::path(*home) / ".quillset";
}

Result<AppConfig> AppConfig::load(const std::optional<fs::path>& data_dir_override) {
    AppConfig config;
    if (data_dir_override) {
        config.data_dir = *data_dir_override;
    } else if (const auto from_env = environment_text("QUILLSET_DATA_DIR");
               from_env && !unicode::trim(*from_env).empty()) {
        config.data_dir = fs::path(std::string(unicode::trim(*from_env)));
    } else {
        auto fallback = default_data_dir();
        if (!fallback) {
            return fail(std::move(fallback.error()));
        }
        config.data_dir = std::move(*fallback);
    }
    if (auto made = ensure_directory(config.data_dir); !made) {
        return fail(std::move(made.error()));
    }
    config.log_dir = config.data_dir / "logs";
    if (auto made = ensure_directory(config.log_dir); !made) {
        return fail(std::move(made.error()));
    }
    config.db_path = config.data_dir / "quillset.db";
    config.device_id = load_device_id(config.data_dir / "device_id");
    return config;
}

const json::Record<AppConfig>& AppConfig::json_record() {
    static const auto record = json::Record<AppConfig>("AppConfig")
                                   .required("dataDir", &AppConfig::data_dir)
                                   .required("dbPath", &AppConfig::db_path)
                                   .required("logDir", &AppConfig::log_dir)
                                   .required("deviceId", &AppConfig::device_id);
    return record;
}

}  // namespace quillset
