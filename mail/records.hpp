#pragma once
// The mail records every mail-related subsystem shares, and the stand-in backend writes: the
// same definitions on both sides of the wire. JSON mapping in records_json.hpp (kept out of
// this header so nlohmann-json stays out of widely included code).
//
// Times are ISO-8601 UTC texts with milliseconds and a trailing "Z"; they order by plain text
// comparison, which every list relies on, so they stay texts here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::mail {

// One person on a mail. `email` is kept as received; comparisons trim and lower-case it.
struct Participant {
    std::string email;
    std::optional<std::string> name;

    bool operator==(const Participant&) const = default;
};

// One attachment of a received mail. `id` is unique within its mail. `dataUrl`/`objectUrl` of
// local attachments never travel over the wire and are not part of this record.
struct AttachmentMeta {
    std::string id;
    std::string filename;
    std::string mimeType;                 // may be empty on received mail
    long long sizeBytes = 0;              // absent reads as 0
    std::optional<std::string> contentId; // for cid: references in the HTML body
    std::optional<bool> isInline;
    std::optional<std::string> downloadUrl;

    bool operator==(const AttachmentMeta&) const = default;
};

enum class MailStatus { Unread, Read, Archived, Trashed, Spam };

// "unread", "read", "archived", "trashed", "spam"; the parse gives nothing for any other text.
const char* mailStatusName(MailStatus status);
std::optional<MailStatus> parseMailStatus(std::string_view text);

struct AiSummary {
    std::string text;
    int confidence = 0; // 0-100

    bool operator==(const AiSummary&) const = default;
};

struct OutlookDateTime {
    std::string dateTime;
    std::string timeZone;

    bool operator==(const OutlookDateTime&) const = default;
};

// Meeting data of an Outlook invitation. `meetingMessageType` is compared lower-cased by
// readers ("meetingrequest", "meetingcancelled", …).
struct OutlookMeetingMeta {
    std::optional<std::string> meetingMessageType;
    std::optional<OutlookDateTime> startDateTime;
    std::optional<OutlookDateTime> endDateTime;
    std::optional<std::string> locationDisplay;

    bool operator==(const OutlookMeetingMeta&) const = default;
};

// Provider-specific metadata; members the client does not know are not kept.
struct MessageMeta {
    std::optional<OutlookMeetingMeta> outlook;

    bool operator==(const MessageMeta&) const = default;
};

// Label values with a fixed meaning.
inline constexpr std::string_view kLabelDraft = "draft";
inline constexpr std::string_view kLabelSent = "SENT";
inline constexpr std::string_view kLabelScheduled = "scheduled";
inline constexpr std::string_view kLabelNewsletter = "newsletter";
inline constexpr std::string_view kLabelAutomated = "automated";
inline constexpr std::string_view kLabelVip = "vip";

// One message. Backend ids are "<provider>:<connectionId>:<rest>"; `accountId` is the
// connection id for backend mail.
struct Mail {
    std::string id;
    std::string accountId;
    std::string threadId;
    Participant from;
    std::vector<Participant> to;
    std::vector<Participant> cc;
    std::vector<Participant> bcc;
    std::string subject;
    std::string bodyHtml; // may be empty; then bodyText is shown
    std::string bodyText;
    std::vector<AttachmentMeta> attachments;
    std::string receivedAt;
    MailStatus status = MailStatus::Unread;
    std::vector<std::string> labels; // hierarchical labels are paths joined with "/"
    std::optional<MessageMeta> messageMeta;
    std::optional<AiSummary> aiSummary;
    std::optional<std::string> reminderId;
    std::vector<std::string> readReceipts; // always empty in this client
    std::string syncStatus = "synced";

    bool operator==(const Mail&) const = default;
};

enum class UserActionType { Replied, Forwarded };
enum class SearchSnippetSource { Subject, From, Body, Attachment };

const char* userActionTypeName(UserActionType type);
std::optional<UserActionType> parseUserActionType(std::string_view text);
const char* searchSnippetSourceName(SearchSnippetSource source);
std::optional<SearchSnippetSource> parseSearchSnippetSource(std::string_view text);

// One conversation as listed, newest mail last in `mailIds`.
struct Thread {
    std::string id;
    std::string accountId;
    std::string subject;
    std::vector<std::string> mailIds;      // oldest first
    std::vector<Participant> participants; // unique by address
    std::string lastActiveAt;              // the sort and paging key
    std::optional<AiSummary> aiSummary;
    bool hasAttachments = false;
    bool isMuted = false;
    std::optional<MailStatus> latestStatus;
    std::optional<std::vector<std::string>> latestLabels;
    std::optional<Participant> latestFrom;
    std::optional<std::string> latestSnippet; // ≤ 200 characters, white space collapsed
    std::optional<std::string> folder;        // "inbox", "inbox_nested", …
    std::optional<UserActionType> userActionType;
    std::optional<int> searchHitCount;
    std::optional<std::string> searchSnippet;
    std::optional<SearchSnippetSource> searchSnippetSource;
    std::optional<std::vector<Mail>> messages; // only on the single-thread reply

    bool operator==(const Thread&) const = default;
};

struct Folder {
    std::string id;
    std::string name;
    std::string type;

    bool operator==(const Folder&) const = default;
};

struct SpamNewsletterResult {
    bool ok = false;
    bool unsubscribeAttempted = false;
    bool unsubscribeOk = false;
    std::string unsubscribeDetail;

    bool operator==(const SpamNewsletterResult&) const = default;
};

// Which service serves a mailbox as the client knows it ("gmail", "outlook", "mock").
enum class AccountProviderType { Gmail, Outlook, Mock };
enum class ConnectionStatus { Connected, Disconnected };

const char* accountProviderTypeName(AccountProviderType type);
std::optional<AccountProviderType> parseAccountProviderType(std::string_view text);
const char* connectionStatusName(ConnectionStatus status);
std::optional<ConnectionStatus> parseConnectionStatus(std::string_view text);

// One mailbox as the client knows it. An account with `providerConnectionId` is "linked": the
// backend connection with that id serves it.
struct Account {
    std::string id; // "acc-personal" for the placeholder, else "acc-<ms>-<4 base-36>"
    std::string email;
    std::string displayName;
    std::string color; // "#" and six hex digits
    std::optional<AccountProviderType> providerType;
    std::optional<ConnectionStatus> connectionStatus;
    std::optional<std::string> externalAccountId; // "<provider>:<address>"
    std::optional<std::string> providerConnectionId;

    bool isLinked() const { return providerConnectionId.has_value(); }
    bool operator==(const Account&) const = default;
};

// What a provider's `connect` is given and answers.
enum class CredentialsType { Gmail, Outlook, Imap, Mock };
const char* credentialsTypeName(CredentialsType type);

struct MailboxCredentials {
    std::string accountId;
    CredentialsType type = CredentialsType::Mock;

    bool operator==(const MailboxCredentials&) const = default;
};

struct MailSession {
    std::string accountId;
    std::string token;

    bool operator==(const MailSession&) const = default;
};

// The snippet rule of a thread: every run of white space collapsed to one blank, the ends
// trimmed, then at most 200 characters (whole UTF-8 characters, never a cut sequence).
std::string snippetOf(std::string_view text);

} // namespace parvel::mail
