#pragma once
// The shapes of mail identifiers: backend ids carry provider and connection
// ("outlook:<connectionId>:<rest>"), local drafts carry their own prefixes, and the demo mailbox
// has one fixed account id.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::mail {

// The account id of every demo thread and mail; list filters always keep it.
inline constexpr std::string_view kDemoAccountId = "acc-default";

// Local drafts appear as a thread "udraft-thr-<draftId>" holding one mail "udraft-mail-<draftId>".
inline constexpr std::string_view kLocalDraftThreadPrefix = "udraft-thr-";
inline constexpr std::string_view kLocalDraftMailPrefix = "udraft-mail-";

std::string localDraftThreadId(std::string_view draftId);
std::string localDraftMailId(std::string_view draftId);
bool isLocalDraftThreadId(std::string_view id);

// The connection id inside a backend thread or mail id: present only when the id has at least
// two colons, begins with "gmail" or "outlook" before the first, and the part between the first
// two is not empty. Local-draft and demo ids give nothing.
std::optional<std::string> parseConnectionFromId(std::string_view id);

// An address as every comparison sees it: trimmed and lower-cased (ASCII).
std::string addressKey(std::string_view email);

} // namespace parvel::mail
