/*
 * Saves, looks up and deletes secrets through blocking libsecret calls. The three operations start
 * alike: make_entry checks the service and account and copies them, and those copies then go to
 * libsecret as the attributes that identify the item. A GError coming back passes through
 * take_error, which words it, maps it to an AppError and frees it. The only state shared between
 * calls is the static schema, and an item can be found again only because storing and searching
 * use the same one.
 */
#include "core/platform/keyring_credential_store.hpp"

#include <string>

#include <libsecret/secret.h>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

const SecretSchema* credential_schema() {
    // Built once, on first use, and kept for the life of the program, so the returned pointer
    // stays valid. The value-initialized struct leaves the remaining attribute slots null, and
    // libsecret takes the first null name as the end of the list.
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "com.quillset.Credential";
        // With no flags set, libsecret matches the schema name as well as the attributes, so
        // changing the name would hide items already stored.
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

// The failure in the words the error mapping looks for: transport failures
// name D-Bus, so they get the advice to start a Secret Service provider.
std::string describe(const GError* error) {
    const std::string message = error->message != nullptr ? error->message : "unknown error";
    // GError codes are unique only within their domain, so the domain has to be compared along
    // with the code.
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return "Couldn't access platform secure storage: " + message;
    }
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
        return "Platform secure storage failure: D-Bus error: " + message;
    }
    return "Platform secure storage failure: " + message;
}

// Takes ownership of error, which must not be null. The text is copied into the mapped error
// before the GError is freed.
AppError take_error(std::string_view context, GError* error) {
    AppError mapped = map_keyring_error(context, describe(error));
    g_error_free(error);
    return mapped;
}

struct Entry {
    std::string service;
    std::string account;
    std::string label;
};

Result<Entry> make_entry(std::string_view service, std::string_view account) {
    if (auto checked = check_credential_entry(service, account); !checked) {
        return fail(std::move(checked.error()));
    }
    // The views need not end in a NUL, but libsecret takes C strings, so the entry owns copies
    // that outlive the call.
    Entry entry{std::string(service), std::string(account), {}};
    // The label is only what a keyring viewer displays; lookups go by the attributes. Account
    // "token" and service "sync" give "token.sync".
    entry.label = entry.account + "." + entry.service;
    return entry;
}

}  // namespace

Result<void> KeyringCredentialStore::store(std::string_view service, std::string_view account,
                                           std::string_view secret) const {
    const auto entry = make_entry(service, account);
    if (!entry) {
        return fail(entry.error());
    }
    if (auto checked = check_credential_secret(secret); !checked) {
        return checked;
    }
    // libsecret keeps its copy in non-pageable memory and clears it when released.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    // An item that already has these attributes in the default collection is updated, not
    // duplicated. The attribute names and values are variadic, and the final nullptr ends them.
    const gboolean stored = secret_password_store_binary_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, entry->label.c_str(), value, nullptr, &error, "service",
        entry->service.c_str(), "account", entry->account.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr) {
        return fail(take_error(kKeyringStoreContext, error));
    }
    // FALSE without an error still counts as a failure here, unlike in remove, because the caller
    // must not believe the secret was saved.
    if (!stored) {
        return fail(map_keyring_error(kKeyringStoreContext, "Platform secure storage failure: item not stored"));
    }
    return {};
}

Result<std::optional<std::string>> KeyringCredentialStore::retrieve(std::string_view service,
                                                                    std::string_view account) const {
    const auto entry = make_entry(service, account);
    if (!entry) {
        return fail(entry.error());
    }
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            entry->service.c_str(), "account",
                                                            entry->account.c_str(), nullptr);
    if (error != nullptr) {
        return fail(take_error(kKeyringRetrieveContext, error));
    }
    // No value and no error means that no item matches: a successful, empty result, which callers
    // can tell from a failure.
    if (value == nullptr) {
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value and are measured by length, not by a terminator. The view is
    // therefore valid only until the unref, and the string below has to be built first.
    const std::string_view view(bytes, length);
    if (!unicode::is_valid_utf8(view)) {
        secret_value_unref(value);
        return fail(map_keyring_error(kKeyringRetrieveContext, "Data is not UTF-8 encoded"));
    }
    std::optional<std::string> secret(std::in_place, view);
    secret_value_unref(value);
    return secret;
}

Result<void> KeyringCredentialStore::remove(std::string_view service, std::string_view account) const {
    const auto entry = make_entry(service, account);
    if (!entry) {
        return fail(entry.error());
    }
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    (void)secret_password_clear_sync(credential_schema(), nullptr, &error, "service", entry->service.c_str(),
                                     "account", entry->account.c_str(), nullptr);
    if (error != nullptr) {
        return fail(take_error(kKeyringDeleteContext, error));
    }
    return {};
}

}  // namespace quillset
