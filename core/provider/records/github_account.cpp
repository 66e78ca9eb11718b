#include "core/provider/records/github_account.hpp"

namespace quillset {

const json::Record<GitHubRepoPermissions>& GitHubRepoPermissions::json_record() {
    static const auto record = json::Record<GitHubRepoPermissions>("GitHubRepoPermissions")
                                   .defaulted("admin", &GitHubRepoPermissions::admin)
                                   .defaulted("push", &GitHubRepoPermissions::push)
                                   .defaulted("pull", &GitHubRepoPermissions::pull);
    return record;
}

const json::Record<GitHubUser>& GitHubUser::json_record() {
    static const auto record = json::Record<GitHubUser>("GitHubUser")
                                   .required("login", &GitHubUser::login)
                                   .required("id", &GitHubUser::id)
                                   .optional("name", &GitHubUser::name)
                                   .optional("avatar_url", &GitHubUser::avatar_url)
                                   .optional("email", &GitHubUser::email);
    return record;
}

const json::Record<GitHubRepo>& GitHubRepo::json_record() {
    static const auto record = json::Record<GitHubRepo>("GitHubRepo")
                                   .required("id", &GitHubRepo::id)
                                   .required("name", &GitHubRepo::name)
                                   .optional("full_name", &GitHubRepo::full_name)
                                   .required("private", &GitHubRepo::is_private)
                                   .optional("default_branch", &GitHubRepo::default_branch)
                                   .optional("description", &GitHubRepo::description)
                                   .optional("html_url", &GitHubRepo::html_url)
                                   .optional("permissions", &GitHubRepo::permissions);
    return record;
}

}  // namespace quillset
