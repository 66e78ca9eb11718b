/*
 * Turns provider metadata into compact JSON and back: json_record describes the members and when
 * each is left out, from_json hands its text to the shared record reader, and to_json_text hands
 * the struct to the compact writer.
 */
#include "core/domain/provider_metadata.hpp"

#include "core/domain/record_json.hpp"

namespace quillset {

const json::Record<ProviderMetadata>& ProviderMetadata::json_record() {
    using json::Omit;
    // Built once, on the first call; being static, it outlives the returned reference.
    static const auto record =
        json::Record<ProviderMetadata>("ProviderMetadata")
            .optional("providerType", &ProviderMetadata::provider_type, Omit::when_absent)
            .optional("remoteVersionId", &ProviderMetadata::remote_version_id, Omit::when_absent)
            .optional("remoteEtag", &ProviderMetadata::remote_etag, Omit::when_absent)
            .optional("remoteNodeId", &ProviderMetadata::remote_node_id, Omit::when_absent)
            .defaulted("custom", &ProviderMetadata::custom, Omit::when_empty)
            .without_array_form();
    return record;
}

// Texts are always writable: the writer replaces bytes that are not UTF-8.
std::string ProviderMetadata::to_json_text() const { return *json::write_compact(*this); }

Result<ProviderMetadata> ProviderMetadata::from_json(std::string_view text) {
    return record_json::read<ProviderMetadata>(text);
}

}  // namespace quillset
