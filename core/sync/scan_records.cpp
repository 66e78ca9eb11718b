#include "core/sync/scan_records.hpp"

namespace quillset {

const json::Record<ContextSelection>& ContextSelection::json_record() {
    static const auto record =
        json::Record<ContextSelection>("ContextSelection")
            .required("includePatterns", &ContextSelection::include_patterns)
            .required("excludePatterns", &ContextSelection::exclude_patterns)
            .required("includeDefaultSecretExclusions", &ContextSelection::include_default_secret_exclusions)
            .required("includeDefaultBuildExclusions", &ContextSelection::include_default_build_exclusions)
            .required("maxFileSizeBytes", &ContextSelection::max_file_size_bytes);
    return record;
}

}  // namespace quillset
