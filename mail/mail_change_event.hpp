#pragma once
// What a provider tells its listeners after something changed. Listeners schedule a refresh on
// any event; the content is there for those that want it.

#include "mail/records.hpp"

#include <string_view>
#include <variant>

namespace parvel::mail {

struct ThreadUpdated {
    Thread thread;
};
struct MailAdded {
    Mail mail;
};
struct MailUpdated {
    Mail mail;
};
struct MailRemoved {
    std::string mailId;
};

using MailChangeEvent = std::variant<ThreadUpdated, MailAdded, MailUpdated, MailRemoved>;

// The `mailId` of the backend provider's general "something changed on the server" signal.
inline constexpr std::string_view kSyncSignalMailId = "__sync__";

// "thread-updated", "mail-added", "mail-updated" or "mail-removed".
const char* mailChangeTypeName(const MailChangeEvent& event);

} // namespace parvel::mail
