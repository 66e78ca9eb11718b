#include "core/provider/records/dropbox_account.hpp"

namespace quillset {

const json::Record<DropboxAccountName>& DropboxAccountName::json_record() {
    static const auto record = json::Record<DropboxAccountName>("DropboxAccountName")
                                   .defaulted("given_name", &DropboxAccountName::given_name)
                                   .defaulted("surname", &DropboxAccountName::surname)
                                   .defaulted("display_name", &DropboxAccountName::display_name)
                                   .defaulted("familiar_name", &DropboxAccountName::familiar_name);
    return record;
}

const json::Record<DropboxAccount>& DropboxAccount::json_record() {
    static const auto record = json::Record<DropboxAccount>("DropboxAccount")
                                   .required("account_id", &DropboxAccount::account_id)
                                   .required("name", &DropboxAccount::name)
                                   .required("email", &DropboxAccount::email)
                                   .defaulted("email_verified", &DropboxAccount::email_verified)
                                   .defaulted("disabled", &DropboxAccount::disabled)
                                   .defaulted("profile_photo_url", &DropboxAccount::profile_photo_url);
    return record;
}

}  // namespace quillset
