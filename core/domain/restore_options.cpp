/*
 * Ties the restore choices to their JSON form: the enum table gives the strategy texts, the record
 * maps keys to members.
 */
#include "core/domain/restore_options.hpp"

namespace quillset {

const json::EnumTexts<RestoreStrategy>& json_enum_texts(json::EnumTag<RestoreStrategy>) {
    using enum RestoreStrategy;
    // Built on the first call and kept, so the returned reference stays valid until program exit.
    static const json::EnumTexts<RestoreStrategy> texts(
        {{Overwrite, "overwrite"}, {KeepLocal, "keep_local"}, {BackupLocal, "backup_local"}});
    return texts;
}

const json::Record<RestoreOptions>& RestoreOptions::json_record() {
    static const auto record = json::Record<RestoreOptions>("RestoreOptions")
                                   .required("overwriteDivergent", &RestoreOptions::overwrite_divergent)
                                   .optional("strategies", &RestoreOptions::strategies);
    return record;
}

}  // namespace quillset
