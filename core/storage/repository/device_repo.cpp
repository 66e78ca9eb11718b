/*
 * Stores devices and reads them back over a connection the caller passes in, keeping no state
 * between calls. Both reads share one column list and one row mapper, so a column added or moved
 * in the list must change position in the mapper too. A write validates the device and then
 * inserts or updates it in one statement.
 */
#include "core/storage/repository/device_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_DEVICES \
    "SELECT id, device_name, os_type, app_version, created_at, last_active_at FROM devices "

namespace quillset {

namespace {

// The column reads give plain values rather than results, so a row's failure can reach the caller
// only through finish.
Result<Device> map_device(const sqlite::Row& row) {
    RowReader read(row);
    Device device{
        .id = read.text(0),
        .device_name = read.text(1),
        .os_type = read.text(2),
        .app_version = read.text(3),
        .created_at = read.time_or_now(4),
        .last_active_at = read.time_or_now(5),
    };
    return read.finish(std::move(device));
}

}  // namespace

Result<void> DeviceRepository::upsert(sqlite::Connection& connection, const Device& device) {
    // An invalid device is returned as an error before any SQL runs.
    if (auto valid = device.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO devices (id, device_name, os_type, app_version, created_at, last_active_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(id) DO UPDATE SET device_name = excluded.device_name, os_type = excluded.os_type, "
        "app_version = excluded.app_version, last_active_at = excluded.last_active_at",
        device.id, device.device_name, device.os_type, device.app_version, format_rfc3339(device.created_at),
        format_rfc3339(device.last_active_at));
}

// SQLite sorts the stored RFC 3339 text, not parsed times, so the order follows time only while
// rows share one format and offset.
Result<std::vector<Device>> DeviceRepository::list(sqlite::Connection& connection) {
    return connection.query_all(
        SELECT_DEVICES "ORDER BY last_active_at DESC",
        map_device);
}

Result<std::optional<Device>> DeviceRepository::find_by_id(sqlite::Connection& connection, std::string_view id) {
    return connection.query_first(
        SELECT_DEVICES "WHERE id = ?1",
        map_device, id);
}

}  // namespace quillset

#undef SELECT_DEVICES
