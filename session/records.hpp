#pragma once
// The account and connection records of the backend, as the client and the stand-in backend
// both read and write them. JSON mapping in records_json.hpp (kept out of this header).

#include <optional>
#include <string>
#include <string_view>

namespace parvel::session {

// The signed-in person. Only these members are read; the rest of the reply is ignored.
struct User {
    std::string email;
    std::optional<std::string> displayName;

    bool operator==(const User&) const = default;
};

enum class MailProviderKind { Gmail, Outlook };

// "gmail" / "outlook"; the parse gives nothing for any other text.
const char* providerName(MailProviderKind provider);
std::optional<MailProviderKind> parseProviderName(std::string_view name);

// One mailbox the backend holds an OAuth connection for.
struct Connection {
    std::optional<std::string> id;
    MailProviderKind provider = MailProviderKind::Gmail;
    std::string email;
    std::optional<std::string> displayName;
    std::optional<std::string> lastSyncedAt;
    std::optional<std::string> initialSyncCompletedAt;
    std::optional<long long> initialSyncMessagesDone;
    // Outer empty: member absent. Inner empty: null, the backend is still counting.
    std::optional<std::optional<long long>> initialSyncMessagesTotal;
    std::optional<bool> hasCalendarScope;

    // Screens key a connection by its id, or by provider ":" address when it has none.
    std::string key() const;

    bool operator==(const Connection&) const = default;
};

struct OAuthStatus {
    bool gmail = false;
    bool outlook = false;

    bool operator==(const OAuthStatus&) const = default;
};

} // namespace parvel::session
