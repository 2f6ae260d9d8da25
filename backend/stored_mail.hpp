#pragma once
// Mail as the backend keeps it: the shared records plus what only the server knows (the
// List-Unsubscribe address, attachments that are fetched late, how a file's bytes are made).

#include "mail/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::backend {

struct StoredAttachment {
    mail::AttachmentMeta meta;
    // Seeded files are rendered from a recipe on request (sizes stay exact); uploaded files
    // keep their bytes.
    std::optional<std::string> recipe;
    std::optional<std::string> bytes;
};

// Until a refetch, a mail may list no attachments although its body points at them (`cid:`),
// as mailboxes that deliver parts lazily do.
enum class AttachmentDelivery { Listed, Deferred };

struct StoredMail {
    mail::Mail mail;
    std::optional<std::string> listUnsubscribe;
    AttachmentDelivery delivery = AttachmentDelivery::Listed;
    std::vector<StoredAttachment> files;
};

// Remote-only mail shows up after a deep search; mail awaiting import shows up as the first
// import reaches it. The values are stored.
enum class Visibility { RemoteOnly = 0, Imported = 1, AwaitingImport = 2 };

struct StoredThread {
    std::string id;
    std::string connectionId;
    std::string subject;
    std::optional<std::string> subfolder; // Outlook folder id for the nested folder keys
    Visibility visibility = Visibility::Imported;
    std::vector<StoredMail> mails; // oldest first
};

// An Outlook mail folder below the inbox or beside it.
struct OutlookSubfolder {
    std::string_view id;
    std::string_view name;
    std::string_view folderKey; // "inbox_nested" or "outlook_mailbox_nested"
    std::string_view parentId;  // empty at the top of its folder key
};

const std::vector<OutlookSubfolder>& outlookSubfolders();
std::optional<std::string_view> folderKeyOfSubfolder(std::string_view subfolderId);

} // namespace parvel::backend
