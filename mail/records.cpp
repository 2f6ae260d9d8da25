/*
 * Converts the shared mail records to and from JSON through nlohmann-json's to_json/from_json
 * hooks, and maps each enum to its wire text. Every enum has a constexpr table of value/text
 * pairs; nameOf and parseName search it linearly, and readEnum turns an unknown text into a json
 * error, so one bad value fails the whole record being read. Readers sort members into four kinds:
 * required (at(), which throws when absent), defaulted (value()), lists where absent or null means
 * empty (readList), and optionals (readOptional). snippetOf, the thread snippet rule, also lives
 * here.
 */
#include "mail/records_json.hpp"

#include "core/json_optional.hpp"

#include <array>
#include <utility>

namespace parvel::mail {
namespace {

using core::readOptional;
using core::writeOptional;

// Lists that are never absent on the wire: absent or null reads as empty.
template <typename T>
void readList(const nlohmann::json& j, const char* name, std::vector<T>& out) {
    // Clearing first means a reused target never keeps old items when the member is absent or
    // null; a present member that is not an array still throws from get.
    out.clear();
    if (auto it = j.find(name); it != j.end() && !it->is_null())
        out = it->get<std::vector<T>>();
}

// A nullable member that is always written: null when empty.
template <typename T>
void writeNullable(nlohmann::json& j, const char* name, const std::optional<T>& value) {
    // The key is always written, so readers see an explicit null for an empty optional rather than
    // a missing member.
    j[name] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Linear search of the table. A value that is not listed gets the first entry's name, so each
// table's first row doubles as the fallback text.
template <typename Enum, std::size_t N>
const char* nameOf(const std::array<std::pair<Enum, const char*>, N>& table, Enum value) {
    for (const auto& [e, name] : table)
        if (e == value)
            return name;
    return table[0].second;
}

// Exact, case-sensitive match against the table texts: "Read" or "read " gives nullopt, and only
// "read" gives MailStatus::Read.
template <typename Enum, std::size_t N>
std::optional<Enum> parseName(const std::array<std::pair<Enum, const char*>, N>& table,
                              std::string_view text) {
    for (const auto& [e, name] : table)
        if (text == name)
            return e;
    return std::nullopt;
}

// The texts are the wire values and must match the backend exactly; the first row ("unread") is
// also what nameOf falls back to.
constexpr std::array<std::pair<MailStatus, const char*>, 5> kStatusNames{{
    {MailStatus::Unread, "unread"},
    {MailStatus::Read, "read"},
    {MailStatus::Archived, "archived"},
    {MailStatus::Trashed, "trashed"},
    {MailStatus::Spam, "spam"},
}};

constexpr std::array<std::pair<UserActionType, const char*>, 2> kActionNames{{
    {UserActionType::Replied, "replied"},
    {UserActionType::Forwarded, "forwarded"},
}};

constexpr std::array<std::pair<SearchSnippetSource, const char*>, 4> kSourceNames{{
    {SearchSnippetSource::Subject, "subject"},
    {SearchSnippetSource::From, "from"},
    {SearchSnippetSource::Body, "body"},
    {SearchSnippetSource::Attachment, "attachment"},
}};

constexpr std::array<std::pair<AccountProviderType, const char*>, 3> kAccountProviderNames{{
    {AccountProviderType::Gmail, "gmail"},
    {AccountProviderType::Outlook, "outlook"},
    {AccountProviderType::Mock, "mock"},
}};

constexpr std::array<std::pair<ConnectionStatus, const char*>, 2> kConnectionStatusNames{{
    {ConnectionStatus::Connected, "connected"},
    {ConnectionStatus::Disconnected, "disconnected"},
}};

// Only a name direction exists for credentials here; no parse function reads this table.
constexpr std::array<std::pair<CredentialsType, const char*>, 4> kCredentialsNames{{
    {CredentialsType::Gmail, "gmail"},
    {CredentialsType::Outlook, "outlook"},
    {CredentialsType::Imap, "imap"},
    {CredentialsType::Mock, "mock"},
}};

// get<std::string>() throws when j is not a string; a string missing from the table throws
// other_error 501 with j attached, so the enclosing from_json fails instead of picking a default.
template <typename Enum, std::size_t N>
Enum readEnum(const nlohmann::json& j, const std::array<std::pair<Enum, const char*>, N>& table) {
    const auto parsed = parseName(table, j.get<std::string>());
    if (!parsed)
        throw nlohmann::json::other_error::create(501, "unknown value", &j);
    return *parsed;
}

// Bytes of the form 10xxxxxx continue a multi-byte UTF-8 sequence; ASCII bytes and lead bytes both
// return false.
bool isUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

const char* mailStatusName(MailStatus status) {
    return nameOf(kStatusNames, status);
}
std::optional<MailStatus> parseMailStatus(std::string_view text) {
    return parseName(kStatusNames, text);
}
const char* userActionTypeName(UserActionType type) {
    return nameOf(kActionNames, type);
}
std::optional<UserActionType> parseUserActionType(std::string_view text) {
    return parseName(kActionNames, text);
}
const char* searchSnippetSourceName(SearchSnippetSource source) {
    return nameOf(kSourceNames, source);
}
std::optional<SearchSnippetSource> parseSearchSnippetSource(std::string_view text) {
    return parseName(kSourceNames, text);
}

const char* accountProviderTypeName(AccountProviderType type) {
    return nameOf(kAccountProviderNames, type);
}
std::optional<AccountProviderType> parseAccountProviderType(std::string_view text) {
    return parseName(kAccountProviderNames, text);
}
const char* connectionStatusName(ConnectionStatus status) {
    return nameOf(kConnectionStatusNames, status);
}
std::optional<ConnectionStatus> parseConnectionStatus(std::string_view text) {
    return parseName(kConnectionStatusNames, text);
}
// There is no matching parse function for credentials types.
const char* credentialsTypeName(CredentialsType type) {
    return nameOf(kCredentialsNames, type);
}

std::string snippetOf(std::string_view text) {
    // The limit counts UTF-8 characters (lead bytes), not bytes, so a 200-character snippet of
    // two-byte letters is 400 bytes.
    constexpr std::size_t kMaxCharacters = 200;
    std::string out;
    // Only a capacity hint that assumes about two bytes per character; the string still grows past
    // it if needed.
    out.reserve(std::min<std::size_t>(text.size(), kMaxCharacters * 2));
    bool pendingBlank = false;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only these six ASCII bytes count as white space; non-ASCII spaces are copied like any
        // other character.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // A flag instead of an immediate push collapses each run to one blank, drops leading
            // white space (out still empty), and drops trailing white space because the blank is
            // only written before a following character.
            pendingBlank = !out.empty();
            continue;
        }
        const bool startsCharacter = !isUtf8Continuation(c);
        if (startsCharacter) {
            // The limit is checked only at the start of a character and includes the pending
            // blank. With 199 characters written and a blank pending, 199 + 1 >= 200 stops, so the
            // result never ends in a blank and never holds more than 200 characters.
            if (characters + (pendingBlank ? 1 : 0) >= kMaxCharacters)
                break;
            if (pendingBlank) {
                out.push_back(' ');
                ++characters;
                pendingBlank = false;
            }
            ++characters;
        }
        // Continuation bytes are appended without being counted, so they stay with their lead
        // byte; because the loop breaks only before a lead byte, no sequence is ever cut.
        out.push_back(static_cast<char>(c));
    }
    return out;
}

void to_json(nlohmann::json& j, const Participant& p) {
    j = nlohmann::json{{"email", p.email}};
    writeOptional(j, "name", p.name);
}
// email is required and at() throws without it; name goes through readOptional.
void from_json(const nlohmann::json& j, Participant& p) {
    p.email = j.at("email").get<std::string>();
    readOptional(j, "name", p.name);
}

void to_json(nlohmann::json& j, const AttachmentMeta& a) {
    j = nlohmann::json{{"id", a.id},
                       {"filename", a.filename},
                       {"mimeType", a.mimeType},
                       {"sizeBytes", a.sizeBytes}};
    writeOptional(j, "contentId", a.contentId);
    writeOptional(j, "isInline", a.isInline);
    writeOptional(j, "downloadUrl", a.downloadUrl);
}
// id is the only required member. mimeType and sizeBytes test for null explicitly so null and
// absence both read as empty or 0, while value() for filename covers absence only.
void from_json(const nlohmann::json& j, AttachmentMeta& a) {
    a.id = j.at("id").get<std::string>();
    a.filename = j.value("filename", std::string{});
    a.mimeType = j.contains("mimeType") && !j.at("mimeType").is_null()
                     ? j.at("mimeType").get<std::string>()
                     : std::string{};
    a.sizeBytes = j.contains("sizeBytes") && !j.at("sizeBytes").is_null()
                      ? j.at("sizeBytes").get<long long>()
                      : 0;
    readOptional(j, "contentId", a.contentId);
    readOptional(j, "isInline", a.isInline);
    readOptional(j, "downloadUrl", a.downloadUrl);
}

// Written as its table text, e.g. MailStatus::Spam becomes "spam".
void to_json(nlohmann::json& j, const MailStatus& s) {
    j = mailStatusName(s);
}
void from_json(const nlohmann::json& j, MailStatus& s) {
    // Any text outside the five status names throws, failing the mail or thread that contains it.
    s = readEnum(j, kStatusNames);
}

void to_json(nlohmann::json& j, const AiSummary& s) {
    j = nlohmann::json{{"text", s.text}, {"confidence", s.confidence}};
}
void from_json(const nlohmann::json& j, AiSummary& s) {
    s.text = j.at("text").get<std::string>();
    // An absent confidence reads as 0; the 0-100 range is not checked here.
    s.confidence = j.value("confidence", 0);
}

void to_json(nlohmann::json& j, const OutlookDateTime& t) {
    j = nlohmann::json{{"dateTime", t.dateTime}, {"timeZone", t.timeZone}};
}
void from_json(const nlohmann::json& j, OutlookDateTime& t) {
    t.dateTime = j.at("dateTime").get<std::string>();
    t.timeZone = j.value("timeZone", std::string{});
}

// Starts from an empty object so the result is a JSON object even when all four members are empty.
void to_json(nlohmann::json& j, const OutlookMeetingMeta& m) {
    j = nlohmann::json::object();
    writeOptional(j, "meetingMessageType", m.meetingMessageType);
    writeOptional(j, "startDateTime", m.startDateTime);
    writeOptional(j, "endDateTime", m.endDateTime);
    writeOptional(j, "locationDisplay", m.locationDisplay);
}
void from_json(const nlohmann::json& j, OutlookMeetingMeta& m) {
    readOptional(j, "meetingMessageType", m.meetingMessageType);
    readOptional(j, "startDateTime", m.startDateTime);
    readOptional(j, "endDateTime", m.endDateTime);
    readOptional(j, "locationDisplay", m.locationDisplay);
}

void to_json(nlohmann::json& j, const MessageMeta& m) {
    j = nlohmann::json::object();
    writeOptional(j, "outlook", m.outlook);
}
void from_json(const nlohmann::json& j, MessageMeta& m) {
    readOptional(j, "outlook", m.outlook);
}

// status goes through the MailStatus to_json above, so it is written as its name.
void to_json(nlohmann::json& j, const Mail& m) {
    j = nlohmann::json{{"id", m.id},
                       {"accountId", m.accountId},
                       {"threadId", m.threadId},
                       {"from", m.from},
                       {"to", m.to},
                       {"cc", m.cc},
                       {"bcc", m.bcc},
                       {"subject", m.subject},
                       {"bodyHtml", m.bodyHtml},
                       {"bodyText", m.bodyText},
                       {"attachments", m.attachments},
                       {"receivedAt", m.receivedAt},
                       {"status", m.status},
                       {"labels", m.labels}};
    // These three are always present on output, as null when empty; readReceipts and syncStatus
    // are always written too.
    writeNullable(j, "messageMeta", m.messageMeta);
    writeNullable(j, "aiSummary", m.aiSummary);
    writeNullable(j, "reminderId", m.reminderId);
    j["readReceipts"] = m.readReceipts;
    j["syncStatus"] = m.syncStatus;
}
// id, from, receivedAt and status are required and throw when absent; the three recipient lists,
// attachments and labels accept absence or null as empty.
void from_json(const nlohmann::json& j, Mail& m) {
    m.id = j.at("id").get<std::string>();
    m.accountId = j.value("accountId", std::string{});
    m.threadId = j.value("threadId", std::string{});
    m.from = j.at("from").get<Participant>();
    readList(j, "to", m.to);
    readList(j, "cc", m.cc);
    readList(j, "bcc", m.bcc);
    m.subject = j.value("subject", std::string{});
    m.bodyHtml = j.contains("bodyHtml") && !j.at("bodyHtml").is_null()
                     ? j.at("bodyHtml").get<std::string>()
                     : std::string{};
    m.bodyText = j.contains("bodyText") && !j.at("bodyText").is_null()
                     ? j.at("bodyText").get<std::string>()
                     : std::string{};
    readList(j, "attachments", m.attachments);
    m.receivedAt = j.at("receivedAt").get<std::string>();
    m.status = j.at("status").get<MailStatus>();
    readList(j, "labels", m.labels);
    readOptional(j, "messageMeta", m.messageMeta);
    readOptional(j, "aiSummary", m.aiSummary);
    readOptional(j, "reminderId", m.reminderId);
    // Nothing reads receipts; keep the text entries and never fail a mail over them.
    m.readReceipts.clear();
    if (auto it = j.find("readReceipts"); it != j.end() && it->is_array())
        for (const auto& entry : *it)
            if (entry.is_string())
                m.readReceipts.push_back(entry.get<std::string>());
    // Absence reads as "synced", the same value a default-constructed Mail carries.
    m.syncStatus = j.value("syncStatus", std::string{"synced"});
}

void to_json(nlohmann::json& j, const Thread& t) {
    j = nlohmann::json{{"id", t.id},
                       {"accountId", t.accountId},
                       {"subject", t.subject},
                       {"mailIds", t.mailIds},
                       {"participants", t.participants},
                       {"lastActiveAt", t.lastActiveAt},
                       {"hasAttachments", t.hasAttachments},
                       {"isMuted", t.isMuted}};
    // aiSummary is always written (null when empty); the other optionals go through writeOptional.
    writeNullable(j, "aiSummary", t.aiSummary);
    writeOptional(j, "latestStatus", t.latestStatus);
    writeOptional(j, "latestLabels", t.latestLabels);
    writeOptional(j, "latestFrom", t.latestFrom);
    writeOptional(j, "latestSnippet", t.latestSnippet);
    writeOptional(j, "folder", t.folder);
    // The enum optionals are written as their table text, and only when set.
    if (t.userActionType)
        j["userActionType"] = userActionTypeName(*t.userActionType);
    writeOptional(j, "searchHitCount", t.searchHitCount);
    writeOptional(j, "searchSnippet", t.searchSnippet);
    if (t.searchSnippetSource)
        j["searchSnippetSource"] = searchSnippetSourceName(*t.searchSnippetSource);
    writeOptional(j, "messages", t.messages);
}
void from_json(const nlohmann::json& j, Thread& t) {
    t.id = j.at("id").get<std::string>();
    t.accountId = j.value("accountId", std::string{});
    t.subject = j.value("subject", std::string{});
    readList(j, "mailIds", t.mailIds);
    readList(j, "participants", t.participants);
    t.lastActiveAt = j.at("lastActiveAt").get<std::string>();
    readOptional(j, "aiSummary", t.aiSummary);
    t.hasAttachments = j.value("hasAttachments", false);
    t.isMuted = j.value("isMuted", false);
    readOptional(j, "latestStatus", t.latestStatus);
    readOptional(j, "latestLabels", t.latestLabels);
    readOptional(j, "latestFrom", t.latestFrom);
    readOptional(j, "latestSnippet", t.latestSnippet);
    readOptional(j, "folder", t.folder);
    // Reset before the conditional read so a reused Thread never keeps an earlier value when the
    // member is absent or null; unknown text still throws.
    t.userActionType.reset();
    if (auto it = j.find("userActionType"); it != j.end() && !it->is_null())
        t.userActionType = readEnum(*it, kActionNames);
    readOptional(j, "searchHitCount", t.searchHitCount);
    readOptional(j, "searchSnippet", t.searchSnippet);
    t.searchSnippetSource.reset();
    if (auto it = j.find("searchSnippetSource"); it != j.end() && !it->is_null())
        t.searchSnippetSource = readEnum(*it, kSourceNames);
    // messages reads a whole list of Mail records, so one malformed mail in it fails the thread.
    readOptional(j, "messages", t.messages);
}

void to_json(nlohmann::json& j, const Folder& f) {
    j = nlohmann::json{{"id", f.id}, {"name", f.name}, {"type", f.type}};
}
void from_json(const nlohmann::json& j, Folder& f) {
    f.id = j.at("id").get<std::string>();
    f.name = j.value("name", std::string{});
    f.type = j.value("type", std::string{});
}

void to_json(nlohmann::json& j, const SpamNewsletterResult& r) {
    j = nlohmann::json{{"ok", r.ok},
                       {"unsubscribeAttempted", r.unsubscribeAttempted},
                       {"unsubscribeOk", r.unsubscribeOk},
                       {"unsubscribeDetail", r.unsubscribeDetail}};
}
// Every member has a default, so any object, even an empty one, reads without error.
void from_json(const nlohmann::json& j, SpamNewsletterResult& r) {
    r.ok = j.value("ok", false);
    r.unsubscribeAttempted = j.value("unsubscribeAttempted", false);
    r.unsubscribeOk = j.value("unsubscribeOk", false);
    r.unsubscribeDetail = j.value("unsubscribeDetail", std::string{});
}

// id, email, displayName and color are always written; the two enum members appear only when set.
void to_json(nlohmann::json& j, const Account& a) {
    j = nlohmann::json{
        {"id", a.id}, {"email", a.email}, {"displayName", a.displayName}, {"color", a.color}};
    if (a.providerType)
        j["providerType"] = accountProviderTypeName(*a.providerType);
    if (a.connectionStatus)
        j["connectionStatus"] = connectionStatusName(*a.connectionStatus);
    writeOptional(j, "externalAccountId", a.externalAccountId);
    writeOptional(j, "providerConnectionId", a.providerConnectionId);
}
// id and email are required; providerType and connectionStatus are reset first, then parsed only
// when present and not null, and an unknown text throws.
void from_json(const nlohmann::json& j, Account& a) {
    a.id = j.at("id").get<std::string>();
    a.email = j.at("email").get<std::string>();
    a.displayName = j.value("displayName", std::string{});
    a.color = j.value("color", std::string{});
    a.providerType.reset();
    if (auto it = j.find("providerType"); it != j.end() && !it->is_null())
        a.providerType = readEnum(*it, kAccountProviderNames);
    a.connectionStatus.reset();
    if (auto it = j.find("connectionStatus"); it != j.end() && !it->is_null())
        a.connectionStatus = readEnum(*it, kConnectionStatusNames);
    readOptional(j, "externalAccountId", a.externalAccountId);
    readOptional(j, "providerConnectionId", a.providerConnectionId);
}

} // namespace parvel::mail
