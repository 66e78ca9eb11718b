#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/owed_put_back.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"

// A batch whose manifest landed late may find bytes another device wrote,
// before that manifest landed, where the manifest lists its own: it puts its
// own back. Whoever wrote bytes before the manifest landed planned from an
// older one, so no manifest that can still commit lists them. Bytes written
// at or after that moment may be a device's that planned from the manifest:
// they stay.
namespace quillset {

// Puts `bytes` back at `path` while it holds other bytes than the listed ones
// (`listed_content_hash`, Dropbox's) written before `listed_at`, only over the
// revision found. A write that wins the race came after the look, so after
// the manifest: it stays. A file gone is left gone: only a device planning
// from the manifest removes one. True when nothing is left to put back;
// false when bytes were needed and none were given, or Dropbox's clock has
// reached `until` (the look says when).
Result<bool> put_back_listed_bytes(const DropboxClient& client, std::string_view token, const std::string& path,
                                   std::string_view listed_content_hash, Timestamp listed_at,
                                   const std::string* bytes, std::optional<Timestamp> until = std::nullopt);

// The same for a put-back an earlier batch owes: settled at once when the
// project's manifest no longer lists the owed bytes at the path. It is made
// only within the first half of the hold since that manifest landed: after
// it, other devices may take the bytes there in as a change made in the
// store, and putting the owed ones back over them could cost their lines.
Result<bool> put_back_owed(const DropboxClient& client, std::string_view root, std::string_view token,
                           std::string_view project_key, const OwedPutBack& owed,
                           const std::optional<std::string>& bytes);

// A put-back that failed, worded by its path; the kind and reason are the cause's.
AppError put_back_failed(std::string_view relative_path, const AppError& cause);

}  // namespace quillset
