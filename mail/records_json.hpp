#pragma once
// JSON mapping of the mail records. Reading is lenient in what it ignores (unknown members,
// absent optional members) and strict in types: a member of the wrong type throws
// nlohmann::json::exception. Lists the client always sends (`to`, `cc`, `bcc`, `labels`,
// `attachments`, `mailIds`, `participants`) read as empty when absent or null.

#include "mail/records.hpp"

#include <nlohmann/json.hpp>

namespace parvel::mail {

void to_json(nlohmann::json& j, const Participant& p);
void from_json(const nlohmann::json& j, Participant& p);
void to_json(nlohmann::json& j, const AttachmentMeta& a);
void from_json(const nlohmann::json& j, AttachmentMeta& a);
void to_json(nlohmann::json& j, const MailStatus& s);
void from_json(const nlohmann::json& j, MailStatus& s);
void to_json(nlohmann::json& j, const AiSummary& s);
void from_json(const nlohmann::json& j, AiSummary& s);
void to_json(nlohmann::json& j, const OutlookDateTime& t);
void from_json(const nlohmann::json& j, OutlookDateTime& t);
void to_json(nlohmann::json& j, const OutlookMeetingMeta& m);
void from_json(const nlohmann::json& j, OutlookMeetingMeta& m);
void to_json(nlohmann::json& j, const MessageMeta& m);
void from_json(const nlohmann::json& j, MessageMeta& m);
void to_json(nlohmann::json& j, const Mail& mail);
void from_json(const nlohmann::json& j, Mail& mail);
void to_json(nlohmann::json& j, const Thread& thread);
void from_json(const nlohmann::json& j, Thread& thread);
void to_json(nlohmann::json& j, const Folder& folder);
void from_json(const nlohmann::json& j, Folder& folder);
void to_json(nlohmann::json& j, const SpamNewsletterResult& r);
void from_json(const nlohmann::json& j, SpamNewsletterResult& r);
void to_json(nlohmann::json& j, const Account& a);
void from_json(const nlohmann::json& j, Account& a);

} // namespace parvel::mail
