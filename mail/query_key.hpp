#pragma once
// The names of the cached queries. A key is a list that begins with the query's name
// ("threads", "thread", "thread-mails", "mail", …) followed by what the query depends on; an
// optional part (an Outlook folder id) may hold nothing. Keys are compared whole, and kept on
// disk as JSON lists by the persisted cache.

#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

using KeyPart = std::optional<std::string>;
using QueryKey = std::vector<KeyPart>;

namespace query_name {
inline constexpr std::string_view kThreads = "threads";
inline constexpr std::string_view kThread = "thread";
inline constexpr std::string_view kThreadMails = "thread-mails";
inline constexpr std::string_view kMail = "mail";
inline constexpr std::string_view kMailSearch = "mail-search";
inline constexpr std::string_view kCategories = "categories-list";
inline constexpr std::string_view kOutlookFolderTree = "outlook-mailbox-folder-tree";
} // namespace query_name

// The prefix of the mailbox key of a list over all linked mailboxes.
inline constexpr std::string_view kAllLinkedPrefix = "all-linked:";

// ["threads", folder, mailbox key, Outlook folder id or nothing]: one paged thread list.
QueryKey threadListKey(std::string_view folder, std::string_view mailboxKey,
                       const KeyPart& outlookFolderId);
// ["thread", thread id, account key].
QueryKey threadKey(std::string_view threadId, std::string_view accountKey);
// ["thread-mails", thread id, active account id].
QueryKey threadMailsKey(std::string_view threadId, std::string_view activeAccountId);
// ["mail", mail id].
QueryKey mailKey(std::string_view mailId);

// "all-linked:" and the distinct connection ids of the accounts, in account order, joined
// with ",".
std::string allLinkedMailboxKey(const std::vector<Account>& accounts);
// The connection ids inside an "all-linked:" mailbox key.
std::vector<std::string> connectionIdsOfMailboxKey(std::string_view mailboxKey);

// The query's name (the first part), empty for an empty key.
std::string_view queryNameOf(const QueryKey& key);
// The part at `index` as text, empty when absent or nothing.
std::string_view keyPart(const QueryKey& key, std::size_t index);

// How long an answer stays fresh: 5 s for lists, 10 s for a thread, 30 s for searches,
// categories and folder trees, 60 s for everything else.
core::Millis freshnessOf(const QueryKey& key);

// For logs and tests: ["threads","inbox","acc-1",null].
std::string describeKey(const QueryKey& key);

} // namespace parvel::mail
