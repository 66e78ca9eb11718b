/*
 * Tells the update dialog how the running copy was installed, judged from the path of its program
 * file alone, and describes the answer as a JSON record.
 */
#include "core/domain/update_environment.hpp"

#include "core/common/app_version.hpp"
#include "core/common/json/codec.hpp"

namespace quillset {

const json::Record<UpdateEnvironment>& UpdateEnvironment::json_record() {
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const auto record = json::Record<UpdateEnvironment>("UpdateEnvironment")
                                   .required("packageType", &UpdateEnvironment::package_type)
                                   .required("supportsInAppUpdate", &UpdateEnvironment::supports_in_app_update)
                                   .required("currentVersion", &UpdateEnvironment::current_version)
                                   .required("downloadUrl", &UpdateEnvironment::download_url);
    return record;
}

std::string_view releases_page_url() { return QUILLSET_RELEASES_URL; }

UpdateEnvironment update_environment_for(std::optional<std::string_view> program_file) {
    // A missing path counts as not packaged, and the test for it must come before the dereference.
    // The closing slash keeps "/usrdata/app" from matching.
    const bool packaged = program_file && program_file->starts_with("/usr/");
    return UpdateEnvironment{.package_type = packaged ? "deb" : "portable",
                             .supports_in_app_update = !packaged,
                             .current_version = std::string(app_version()),
                             .download_url = std::string(releases_page_url())};
}

}  // namespace quillset
