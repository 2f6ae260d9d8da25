#pragma once
// Everything a route handler may use, handed to the route tables by reference.

#include "backend/account_store.hpp"
#include "backend/backend_options.hpp"
#include "backend/calendar_store.hpp"
#include "backend/connection_store.hpp"
#include "backend/event_hub.hpp"
#include "backend/exchange.hpp"
#include "backend/fault_rules.hpp"
#include "backend/import_simulator.hpp"
#include "backend/mail_store.hpp"
#include "backend/oauth_flows.hpp"
#include "backend/outbox.hpp"
#include "backend/reminder_store.hpp"
#include "backend/request_log.hpp"
#include "backend/router.hpp"
#include "backend/sent_log.hpp"
#include "backend/watch_store.hpp"
#include "core/scheduler.hpp"

#include <optional>
#include <string>

namespace parvel::backend {

struct ProviderSwitches {
    bool gmail = true;
    bool outlook = true;
};

struct AuthenticatedUser {
    UserRecord record;
    std::string token;
};

// Where a request may carry its session token. The event stream cannot set headers, so it
// alone may carry it in the address.
enum class TokenSources { HeaderOrCookie, HeaderCookieOrQuery };

struct BackendContext {
    const BackendOptions& options;
    core::Scheduler& scheduler;
    AccountStore& accounts;
    ConnectionStore& connections;
    MailStore& mail;
    WatchStore& watches;
    Outbox& outbox;
    SentLog& sent;
    EventHub& events;
    ImportSimulator& imports;
    FaultRules& faults;
    RequestLog& requests;
    OAuthFlows& oauth;
    ProviderSwitches& providers;
    std::uint64_t& deliverySequence;
    CalendarStore& calendars;
    ReminderStore& reminders;
    // The stream fault armed for the request being handled, if any.
    std::optional<FaultRule> streamFault;

    std::optional<AuthenticatedUser> authenticate(const Exchange& exchange,
                                                  TokenSources sources) const;
    // The signed-in user, or HttpError 401.
    AuthenticatedUser requireUser(const Exchange& exchange,
                                  TokenSources sources = TokenSources::HeaderOrCookie) const;
    // Tells the user's event streams that mail changed.
    void mailChanged(std::int64_t userId, const std::string& connectionId,
                     const std::string& threadId, const std::string& mailId,
                     const std::string& reason) const;
};

inline constexpr const char* kSessionCookie = "parvel_session";

void addUserRoutes(Router& router, BackendContext& context);
void addConnectionRoutes(Router& router, BackendContext& context);
void addOAuthRoutes(Router& router, BackendContext& context);
void addMailRoutes(Router& router, BackendContext& context);
void addWatchRoutes(Router& router, BackendContext& context);
void addFolderTreeRoutes(Router& router, BackendContext& context);
void addSendStatusRoutes(Router& router, BackendContext& context);
void addCalendarRoutes(Router& router, BackendContext& context);
void addReminderRoutes(Router& router, BackendContext& context);
void addControlRoutes(Router& router, BackendContext& context);

} // namespace parvel::backend

namespace parvel::backend {
// Delivers one plausible new incoming mail to the connection (live demos, tests) and announces
// it on the owner's event streams. Answers the delivered mail.
mail::Mail deliverPlausibleMail(BackendContext& context, const ConnectionRecord& connection,
                                const char* reason = "delivered");
} // namespace parvel::backend
