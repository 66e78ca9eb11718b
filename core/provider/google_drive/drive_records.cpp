#include "core/provider/google_drive/drive_records.hpp"

namespace quillset {

const json::Record<DriveFile>& DriveFile::json_record() {
    static const auto record = json::Record<DriveFile>("DriveFile")
                                   .required("id", &DriveFile::id)
                                   .required("name", &DriveFile::name)
                                   .defaulted("mimeType", &DriveFile::mimeType)
                                   .defaulted("parents", &DriveFile::parents)
                                   .defaulted("etag", &DriveFile::etag)
                                   .defaulted("version", &DriveFile::version)
                                   .defaulted("md5Checksum", &DriveFile::md5Checksum)
                                   .defaulted("headRevisionId", &DriveFile::headRevisionId)
                                   .defaulted("createdTime", &DriveFile::createdTime)
                                   .defaulted("modifiedTime", &DriveFile::modifiedTime)
                                   .defaulted("size", &DriveFile::size)
                                   .defaulted("trashed", &DriveFile::trashed);
    return record;
}

const json::Record<DriveRevision>& DriveRevision::json_record() {
    static const auto record = json::Record<DriveRevision>("DriveRevision")
                                   .required("id", &DriveRevision::id)
                                   .defaulted("md5Checksum", &DriveRevision::md5Checksum);
    return record;
}

const json::Record<DriveRevisionList>& DriveRevisionList::json_record() {
    static const auto record = json::Record<DriveRevisionList>("DriveRevisionList")
                                   .defaulted("revisions", &DriveRevisionList::revisions)
                                   .defaulted("nextPageToken", &DriveRevisionList::nextPageToken);
    return record;
}

const json::Record<DriveFileList>& DriveFileList::json_record() {
    static const auto record = json::Record<DriveFileList>("DriveFileList")
                                   .defaulted("files", &DriveFileList::files)
                                   .defaulted("nextPageToken", &DriveFileList::nextPageToken);
    return record;
}

const json::Record<DriveChange>& DriveChange::json_record() {
    static const auto record = json::Record<DriveChange>("DriveChange")
                                   .required("fileId", &DriveChange::fileId)
                                   .defaulted("removed", &DriveChange::removed)
                                   .defaulted("file", &DriveChange::file);
    return record;
}

const json::Record<DriveChangeList>& DriveChangeList::json_record() {
    static const auto record = json::Record<DriveChangeList>("DriveChangeList")
                                   .defaulted("changes", &DriveChangeList::changes)
                                   .defaulted("nextPageToken", &DriveChangeList::nextPageToken)
                                   .defaulted("newStartPageToken", &DriveChangeList::newStartPageToken);
    return record;
}

const json::Record<DriveStartPageToken>& DriveStartPageToken::json_record() {
    static const auto record = json::Record<DriveStartPageToken>("DriveStartPageToken")
                                   .required("startPageToken", &DriveStartPageToken::startPageToken);
    return record;
}

const json::Record<GoogleErrorItem>& GoogleErrorItem::json_record() {
    static const auto record = json::Record<GoogleErrorItem>("GoogleErrorItem")
                                   .defaulted("domain", &GoogleErrorItem::domain)
                                   .defaulted("reason", &GoogleErrorItem::reason);
    return record;
}

const json::Record<GoogleErrorBody>& GoogleErrorBody::json_record() {
    static const auto record =
        json::Record<GoogleErrorBody>("GoogleErrorBody").defaulted("errors", &GoogleErrorBody::errors);
    return record;
}

const json::Record<GoogleErrorAnswer>& GoogleErrorAnswer::json_record() {
    static const auto record =
        json::Record<GoogleErrorAnswer>("GoogleErrorAnswer").defaulted("error", &GoogleErrorAnswer::error);
    return record;
}

}  // namespace quillset

namespace quillset::json {

bool Codec<LenientText>::read(Reader& reader, LenientText& out) {
    nlohmann::json value;
    if (!reader.read_any(value)) return false;
    if (value.is_string()) {
        out.text = value.get<std::string>();
        return true;
    }
    Writer writer;
    writer.any(value);
    auto text = std::move(writer).finish();
    if (!text) return reader.fail(text.error().message);
    out.text = std::move(*text);
    return true;
}

}  // namespace quillset::json
