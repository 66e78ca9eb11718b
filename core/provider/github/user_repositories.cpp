#include "core/provider/github/user_repositories.hpp"

namespace quillset {

const json::Record<CreateRepositoryRequest>& CreateRepositoryRequest::json_record() {
    static const auto record = json::Record<CreateRepositoryRequest>("CreateRepositoryRequest")
                                   .required("name", &CreateRepositoryRequest::name)
                                   .required("private", &CreateRepositoryRequest::is_private)
                                   .optional("description", &CreateRepositoryRequest::description,
                                             json::Omit::when_absent)
                                   .required("auto_init", &CreateRepositoryRequest::auto_init);
    return record;
}

}  // namespace quillset
