#include "core/provider/github/git_requests.hpp"

namespace quillset {

const json::Record<CreateBlobRequest>& CreateBlobRequest::json_record() {
    static const auto record = json::Record<CreateBlobRequest>("CreateBlobRequest")
                                   .required("content", &CreateBlobRequest::content)
                                   .required("encoding", &CreateBlobRequest::encoding);
    return record;
}

const json::Record<CreateTreeEntry>& CreateTreeEntry::json_record() {
    static const auto record = json::Record<CreateTreeEntry>("CreateTreeEntry")
                                   .required("path", &CreateTreeEntry::path)
                                   .required("mode", &CreateTreeEntry::mode)
                                   .required("type", &CreateTreeEntry::type)
                                   .required("sha", &CreateTreeEntry::sha);
    return record;
}

const json::Record<CreateTreeRequest>& CreateTreeRequest::json_record() {
    static const auto record = json::Record<CreateTreeRequest>("CreateTreeRequest")
                                   .optional("base_tree", &CreateTreeRequest::base_tree, json::Omit::when_absent)
                                   .required("tree", &CreateTreeRequest::tree);
    return record;
}

const json::Record<CreateCommitRequest>& CreateCommitRequest::json_record() {
    static const auto record = json::Record<CreateCommitRequest>("CreateCommitRequest")
                                   .required("message", &CreateCommitRequest::message)
                                   .required("tree", &CreateCommitRequest::tree)
                                   .required("parents", &CreateCommitRequest::parents);
    return record;
}

const json::Record<UpdateRefRequest>& UpdateRefRequest::json_record() {
    static const auto record = json::Record<UpdateRefRequest>("UpdateRefRequest")
                                   .required("sha", &UpdateRefRequest::sha)
                                   .required("force", &UpdateRefRequest::force);
    return record;
}

const json::Record<CreateRefRequest>& CreateRefRequest::json_record() {
    static const auto record = json::Record<CreateRefRequest>("CreateRefRequest")
                                   .required("ref", &CreateRefRequest::ref)
                                   .required("sha", &CreateRefRequest::sha);
    return record;
}

const json::Record<CreateFileRequest>& CreateFileRequest::json_record() {
    static const auto record = json::Record<CreateFileRequest>("CreateFileRequest")
                                   .required("message", &CreateFileRequest::message)
                                   .required("content", &CreateFileRequest::content)
                                   .required("branch", &CreateFileRequest::branch);
    return record;
}

}  // namespace quillset
