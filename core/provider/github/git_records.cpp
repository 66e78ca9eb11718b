#include "core/provider/github/git_records.hpp"

namespace quillset {

// "defaulted" fields may also be left off the end of the array form.

const json::Record<GitHubRateLimitCore>& GitHubRateLimitCore::json_record() {
    static const auto record = json::Record<GitHubRateLimitCore>("GitHubRateLimitCore")
                                   .required("limit", &GitHubRateLimitCore::limit)
                                   .required("remaining", &GitHubRateLimitCore::remaining)
                                   .required("reset", &GitHubRateLimitCore::reset)
                                   .optional("used", &GitHubRateLimitCore::used);
    return record;
}

const json::Record<RateLimitResources>& RateLimitResources::json_record() {
    static const auto record =
        json::Record<RateLimitResources>("RateLimitResources").required("core", &RateLimitResources::core);
    return record;
}

const json::Record<RateLimitResponse>& RateLimitResponse::json_record() {
    static const auto record =
        json::Record<RateLimitResponse>("RateLimitResponse").required("resources", &RateLimitResponse::resources);
    return record;
}

const json::Record<GitRefObject>& GitRefObject::json_record() {
    static const auto record = json::Record<GitRefObject>("GitRefObject")
                                   .required("sha", &GitRefObject::sha)
                                   .required("type", &GitRefObject::type)
                                   .defaulted("url", &GitRefObject::url);
    return record;
}

const json::Record<GitRef>& GitRef::json_record() {
    static const auto record = json::Record<GitRef>("GitRef")
                                   .required("ref", &GitRef::ref)
                                   .defaulted("node_id", &GitRef::node_id)
                                   .defaulted("url", &GitRef::url)
                                   .required("object", &GitRef::object);
    return record;
}

const json::Record<GitCommitTree>& GitCommitTree::json_record() {
    static const auto record = json::Record<GitCommitTree>("GitCommitTree")
                                   .required("sha", &GitCommitTree::sha)
                                   .defaulted("url", &GitCommitTree::url);
    return record;
}

const json::Record<GitCommitParent>& GitCommitParent::json_record() {
    static const auto record = json::Record<GitCommitParent>("GitCommitParent").required("sha", &GitCommitParent::sha);
    return record;
}

const json::Record<GitCommit>& GitCommit::json_record() {
    static const auto record = json::Record<GitCommit>("GitCommit")
                                   .required("sha", &GitCommit::sha)
                                   .required("tree", &GitCommit::tree)
                                   .defaulted("message", &GitCommit::message)
                                   .defaulted("parents", &GitCommit::parents);
    return record;
}

const json::Record<GitTreeItem>& GitTreeItem::json_record() {
    static const auto record = json::Record<GitTreeItem>("GitTreeItem")
                                   .required("path", &GitTreeItem::path)
                                   .required("mode", &GitTreeItem::mode)
                                   .required("type", &GitTreeItem::type)
                                   .optional("sha", &GitTreeItem::sha)
                                   .defaulted("size", &GitTreeItem::size);
    return record;
}

const json::Record<GitTree>& GitTree::json_record() {
    static const auto record = json::Record<GitTree>("GitTree")
                                   .required("sha", &GitTree::sha)
                                   .defaulted("tree", &GitTree::tree)
                                   .defaulted("truncated", &GitTree::truncated);
    return record;
}

const json::Record<GitBlob>& GitBlob::json_record() {
    static const auto record = json::Record<GitBlob>("GitBlob")
                                   .required("sha", &GitBlob::sha)
                                   .defaulted("size", &GitBlob::size)
                                   .required("content", &GitBlob::content)
                                   .required("encoding", &GitBlob::encoding);
    return record;
}

const json::Record<CreateBlobResponse>& CreateBlobResponse::json_record() {
    static const auto record = json::Record<CreateBlobResponse>("CreateBlobResponse")
                                   .required("sha", &CreateBlobResponse::sha)
                                   .defaulted("url", &CreateBlobResponse::url);
    return record;
}

const json::Record<CreateTreeResponse>& CreateTreeResponse::json_record() {
    static const auto record =
        json::Record<CreateTreeResponse>("CreateTreeResponse").required("sha", &CreateTreeResponse::sha);
    return record;
}

const json::Record<CreateCommitResponse>& CreateCommitResponse::json_record() {
    static const auto record =
        json::Record<CreateCommitResponse>("CreateCommitResponse").required("sha", &CreateCommitResponse::sha);
    return record;
}

const json::Record<CreateFileCommit>& CreateFileCommit::json_record() {
    static const auto record = json::Record<CreateFileCommit>("CreateFileCommit").required("sha", &CreateFileCommit::sha);
    return record;
}

const json::Record<CreateFileResponse>& CreateFileResponse::json_record() {
    static const auto record =
        json::Record<CreateFileResponse>("CreateFileResponse").required("commit", &CreateFileResponse::commit);
    return record;
}

const json::Record<GitHubErrorAnswer>& GitHubErrorAnswer::json_record() {
    static const auto record =
        json::Record<GitHubErrorAnswer>("GitHubErrorAnswer").optional("message", &GitHubErrorAnswer::message);
    return record;
}

}  // namespace quillset
