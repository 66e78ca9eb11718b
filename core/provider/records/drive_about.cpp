#include "core/provider/records/drive_about.hpp"

namespace quillset {

const json::Record<DriveAboutUser>& DriveAboutUser::json_record() {
    static const auto record = json::Record<DriveAboutUser>("DriveAboutUser")
                                   .defaulted("displayName", &DriveAboutUser::displayName)
                                   .defaulted("emailAddress", &DriveAboutUser::emailAddress)
                                   .defaulted("photoLink", &DriveAboutUser::photoLink);
    return record;
}

const json::Record<DriveAbout>& DriveAbout::json_record() {
    // `user` may be null but must stand first in the array form.
    static const auto record = json::Record<DriveAbout>("DriveAbout")
                                   .optional("user", &DriveAbout::user)
                                   .defaulted("storageQuota", &DriveAbout::storageQuota);
    return record;
}

}  // namespace quillset
