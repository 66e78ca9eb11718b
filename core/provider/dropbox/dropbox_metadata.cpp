#include "core/provider/dropbox/dropbox_metadata.hpp"

namespace quillset {

const json::Record<DropboxMetadata>& DropboxMetadata::json_record() {
    static const auto record = json::Record<DropboxMetadata>("DropboxMetadata")
                                   .defaulted(".tag", &DropboxMetadata::tag)
                                   .defaulted("name", &DropboxMetadata::name)
                                   .defaulted("path_lower", &DropboxMetadata::path_lower)
                                   .defaulted("path_display", &DropboxMetadata::path_display)
                                   .defaulted("id", &DropboxMetadata::id)
                                   .defaulted("client_modified", &DropboxMetadata::client_modified)
                                   .defaulted("server_modified", &DropboxMetadata::server_modified)
                                   .defaulted("rev", &DropboxMetadata::rev)
                                   .defaulted("size", &DropboxMetadata::size)
                                   .defaulted("is_downloadable", &DropboxMetadata::is_downloadable)
                                   .defaulted("content_hash", &DropboxMetadata::content_hash)
                                   .without_array_form();
    return record;
}

const json::Record<DropboxFolderPage>& DropboxFolderPage::json_record() {
    static const auto record = json::Record<DropboxFolderPage>("ListFolderResult")
                                   .required("entries", &DropboxFolderPage::entries)
                                   .required("cursor", &DropboxFolderPage::cursor)
                                   .required("has_more", &DropboxFolderPage::has_more)
                                   .without_array_form();
    return record;
}

std::optional<Timestamp> DropboxMetadata::server_modified_time() const {
    return server_modified ? Timestamp::parse_rfc3339(*server_modified) : std::nullopt;
}

}  // namespace quillset
