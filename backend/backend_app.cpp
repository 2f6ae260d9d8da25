/*
 * Assembles the HTTP backend on libsoup. Impl owns the database, the stores and services built on
 * it, the two routers and the server, and BackendContext bundles references to them for the route
 * handlers. Construction fills in defaults, creates the schema before the stores and registers
 * every route. listen then binds the addresses, restores the outbox, resumes unfinished imports
 * and starts live delivery. Each request is size-checked and split between the token-guarded
 * control router and the normal router. A normal request is also logged and may be delayed,
 * dropped or answered by an armed fault rule before dispatch.
 */
#include "backend/backend_app.hpp"

#include "backend/backend_context.hpp"
#include "backend/listen_address.hpp"
#include "backend/schema.hpp"
#include "core/log.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <chrono>

namespace parvel::backend {
namespace {

constexpr const char* kDemoEmail = "demo@parvel.test";
constexpr const char* kControlPrefix = "/__control";
constexpr const char* kControlHeader = "X-Control-Token";

// Draws 14 characters uniformly with randombytes_uniform. The alphabet leaves out look-alikes such
// as 0, O, 1, l and I, and 'sizeof - 1' keeps the terminating NUL out of the draw.
std::string randomPassword() {
    static constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    for (int i = 0; i < 14; ++i)
        out.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
    return out;
}

// Unequal lengths fail at once, revealing only the length. Otherwise sodium_memcmp compares in
// time that does not depend on where the strings differ.
bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Takes the connection away from libsoup and closes it, so the client sees the socket close with
// no response at all.
void dropConnection(SoupServerMessage* message) {
    if (GIOStream* stream = soup_server_message_steal_connection(message)) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
}

} // namespace

// Member order matters. Each member is built after everything it is given, and ctx holds
// references to the stores and to deliverySequence, so it must follow all of them.
struct BackendApp::Impl {
    BackendOptions options;
    core::Scheduler& scheduler;
    Database db;
    AccountStore accounts;
    ConnectionStore connections;
    MailStore mail;
    WatchStore watches;
    CalendarStore calendars;
    ReminderStore reminders;
    EventHub events;
    Outbox outbox;
    SentLog sent;
    ImportSimulator imports;
    FaultRules faults;
    RequestLog requests;
    OAuthFlows oauth;
    ProviderSwitches providers;
    std::uint64_t deliverySequence = 0;
    BackendContext ctx;
    Router router;
    Router controlRouter;
    std::string controlToken;
    SoupServer* server = nullptr;
    int port = 0;
    core::ScopedTimer liveTimer;

    // The comma expression runs createSchema(db) while the first store is being built, so the
    // tables exist before any store is constructed. Without a configured controlToken, 32 random
    // hex characters are used.
    Impl(BackendOptions o, core::Scheduler& s)
        : options(std::move(o)), scheduler(s), db(options.databasePath),
          accounts((createSchema(db), db), options.passwordCost, scheduler),
          connections(db, scheduler), mail(db, scheduler), watches(db), calendars(db),
          reminders(db), events(scheduler, options.pingInterval),
          outbox(db, scheduler, connections, mail, events), sent(db),
          imports(scheduler, connections, mail, events, options), providers{options.gmailEnabled,
                                                                            options.outlookEnabled},
          ctx{options, scheduler, accounts,         connections, mail,      watches,
              outbox,  sent,      events,           imports,     faults,    requests,
              oauth,   providers, deliverySequence, calendars,   reminders, std::nullopt},
          controlToken(options.controlToken.value_or(randomHex(16))) {
        addUserRoutes(router, ctx);
        addConnectionRoutes(router, ctx);
        addOAuthRoutes(router, ctx);
        addMailRoutes(router, ctx);
        addWatchRoutes(router, ctx);
        addFolderTreeRoutes(router, ctx);
        addSendStatusRoutes(router, ctx);
        addCalendarRoutes(router, ctx);
        addReminderRoutes(router, ctx);
        addControlRoutes(controlRouter, ctx);
    }

    // Cancels the live timer first so that no delivery starts while the server and stores are
    // being torn down.
    ~Impl() {
        liveTimer.cancel();
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }

    // Runs once the headers arrive, before the body is read. A declared Content-Length above
    // maxBodyBytes is answered 413 at once, and that status makes handle skip the message. A
    // request that declares no length passes here and is checked in handle.
    static void onEarly(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                        gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const goffset length = soup_message_headers_get_content_length(
            soup_server_message_get_request_headers(message));
        if (length > 0 && static_cast<std::size_t>(length) > self->options.maxBodyBytes) {
            Exchange ex(message);
            ex.replyError(413, "Het verzoek is te groot.");
        }
    }

    static void onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                          gpointer data) {
        static_cast<Impl*>(data)->handle(message);
    }

    void handle(SoupServerMessage* message) {
        if (soup_server_message_get_status(message) != 0)
            return; // answered early (too large)
        Exchange ex(message);
        if (ex.body().size() > options.maxBodyBytes) {
            ex.replyError(413, "Het verzoek is te groot.");
            return;
        }
        // Control paths branch off before logRequest and faults.take, so they are never logged and
        // never hit by an armed fault.
        if (ex.rawPath().rfind(kControlPrefix, 0) == 0) {
            handleControl(ex);
            return;
        }
        logRequest(ex);
        auto rule = faults.take(ex.method(), ex.rawPath());
        if (rule && rule->delay.count() > 0) {
            // The extra reference and the pause stop libsoup from replying or freeing the message
            // when this handler returns. The copy has its delay zeroed so that finish applies the
            // rest of the rule unchanged.
            auto* held = static_cast<SoupServerMessage*>(g_object_ref(message));
            soup_server_message_pause(held);
            auto later = *rule;
            later.delay = core::Millis{0};
            scheduler.after(rule->delay, [this, held, later] {
                Exchange delayed(held);
                // A dropped connection has no message to resume, so the message is unpaused only
                // when finish returns true. The reference is released either way.
                if (finish(delayed, later))
                    soup_server_message_unpause(held);
                g_object_unref(held);
            });
            return;
        }
        finish(ex, rule);
    }

    // Applies an armed failure or runs the route. False when the connection was dropped.
    bool finish(Exchange& ex, const std::optional<FaultRule>& rule) {
        // A drop wins over everything else. A status with a stream fault is not answered here;
        // ctx.streamFault hands it to the route instead. ctx.streamFault is reset after dispatch,
        // which catches every std::exception, so the fault never leaks into the next request.
        if (rule && rule->drop) {
            dropConnection(ex.message());
            return false;
        }
        if (rule && rule->status && rule->stream == StreamFault::None) {
            replyFault(ex, *rule);
            return true;
        }
        ctx.streamFault = rule;
        dispatch(ex, router);
        ctx.streamFault.reset();
        return true;
    }

    // With nonJson the reply is an HTML page naming the status, so 503 gives '<h1>503 Server
    // Error</h1>'. Otherwise the rule's own body, or a JSON error object naming the status, is
    // sent with the rule's content type.
    static void replyFault(Exchange& ex, const FaultRule& rule) {
        if (rule.nonJson) {
            ex.replyBytes(*rule.status, "text/html; charset=utf-8",
                          "<html><body><h1>" + std::to_string(*rule.status) +
                              " Server Error</h1></body></html>");
            return;
        }
        const auto body = rule.body.value_or(nlohmann::json{
            {"error", "Gesimuleerde fout (" + std::to_string(*rule.status) +
                          ")"}}.dump());
        ex.replyBytes(*rule.status, rule.contentType, body);
    }

    // Maps each outcome to a reply: an unknown path gives 404 and a known path with the wrong
    // method gives 405. HttpError keeps its own status and message, a JSON error becomes 400, and
    // any other exception is logged with method and path and answered 500.
    void dispatch(Exchange& ex, const Router& table) {
        try {
            switch (table.dispatch(ex)) {
            case Router::Outcome::Handled:
                break;
            case Router::Outcome::NoPath:
                ex.replyError(404, "Onbekend pad: " + ex.rawPath());
                break;
            case Router::Outcome::WrongMethod:
                ex.replyError(405, "Methode niet toegestaan voor " + ex.rawPath());
                break;
            }
        } catch (const HttpError& e) {
            ex.replyError(e.status(), e.what());
        } catch (const nlohmann::json::exception& e) {
            ex.replyError(400, "Ongeldige velden in het verzoek.");
        } catch (const std::exception& e) {
            core::logError(std::string("backend: ") + ex.method() + " " + ex.rawPath() + ": " +
                           e.what());
            ex.replyError(500, "Interne fout van de stand-in-backend.");
        }
    }

    void handleControl(Exchange& ex) {
        const auto token = ex.header(kControlHeader);
        // Three conditions must all hold: a loopback peer, the header present, and the header
        // equal to controlToken. Any failure gives the same 403.
        if (!ex.fromLoopback() || !token || !sameSecret(*token, controlToken)) {
            ex.replyError(403, "Geen toegang tot de besturing.");
            return;
        }
        dispatch(ex, controlRouter);
    }

    // The query is stored masked, and of Authorization only whether it is a Bearer header is kept.
    // Authentication is tried only to label the entry with the user's address, and an exception
    // from it is swallowed so that it cannot fail the request.
    void logRequest(const Exchange& ex) {
        LoggedRequest entry;
        entry.at = core::toIsoString(scheduler.now());
        entry.method = ex.method();
        entry.path = ex.rawPath();
        entry.query = maskedQuery(ex.rawQuery());
        entry.body = std::string(ex.body());
        entry.contentType = ex.header("Content-Type");
        const auto authorization = ex.header("Authorization");
        entry.bearer = authorization && authorization->rfind("Bearer ", 0) == 0;
        try {
            if (auto user = ctx.authenticate(ex, TokenSources::HeaderCookieOrQuery))
                entry.userEmail = user->record.user.email;
        } catch (const std::exception&) {
        }
        requests.add(std::move(entry));
    }

    // Nothing on success, else why the address could not be bound.
    std::optional<std::string> listenOn(const std::string& host, int onPort) {
        GInetAddress* inet = g_inet_address_new_from_string(host.c_str());
        GSocketAddress* address = g_inet_socket_address_new(inet, static_cast<guint16>(onPort));
        g_object_unref(inet);
        GError* error = nullptr;
        const bool ok =
            soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
        g_object_unref(address);
        if (ok)
            return std::nullopt;
        std::string message = error ? error->message : "onbekende fout";
        g_clear_error(&error);
        return message;
    }

    // Returns the port of the first URI libsoup reports, or 0 when there is none. When port 0 was
    // asked for, this is the port the system picked.
    int boundPort() const {
        int bound = 0;
        GSList* uris = soup_server_get_uris(server);
        if (uris)
            bound = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return bound;
    }

    // Every mailbox whose first import is done gets a plausible new mail per interval.
    void scheduleLive() {
        // A zero or negative interval turns live delivery off.
        if (options.liveInterval.count() <= 0)
            return;
        // A one-shot timer that re-arms itself after every run, also after an error, so one failed
        // delivery does not stop later ones. liveTimer always holds the newest handle for ~Impl to
        // cancel.
        liveTimer = scheduler.after(options.liveInterval, [this] {
            try {
                for (const auto& record : connections.listAll())
                    if (record.connection.initialSyncCompletedAt)
                        deliverPlausibleMail(ctx, record, "live");
            } catch (const std::exception& e) {
                core::logWarn(std::string("live-levering mislukt: ") + e.what());
            }
            scheduleLive();
        });
    }
};

BackendApp::BackendApp(BackendOptions options, core::Scheduler& scheduler) {
    if (options.databasePath.empty())
        options.databasePath = ":memory:";
    if (options.appOrigins.empty())
        options.appOrigins = defaultAppOrigins();
    impl_ = std::make_unique<Impl>(std::move(options), scheduler);
}

BackendApp::~BackendApp() = default;

int BackendApp::listen() {
    auto& s = *impl_;
    // Raw paths: ids are decoded per segment here, so an encoded "/" inside an id stays
    // inside that id instead of adding a path level.
    s.server = soup_server_new("server-header", "parvel-backend ", "raw-paths", TRUE, nullptr);
    // Both handlers get &s as user data, which stays valid because Impl lives as long as impl_.
    soup_server_add_early_handler(s.server, nullptr, &Impl::onEarly, &s, nullptr);
    soup_server_add_handler(s.server, nullptr, &Impl::onRequest, &s, nullptr);
    // A host may resolve to several addresses. The first must bind or listen throws, while later
    // ones only log a warning. When port 0 is asked for, the first gets a system-chosen port that
    // every later address reuses.
    const auto addresses = resolveListenHost(s.options.host);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Every address of a name shares the port the first one got.
        const int port = i == 0 ? s.options.port : s.port;
        if (auto failure = s.listenOn(addresses[i], port)) {
            if (i == 0)
                throw std::runtime_error("kan niet luisteren op " + addresses[i] + ":" +
                                         std::to_string(port) + ": " + *failure);
            core::logWarn("niet ook op " + addresses[i] + " geluisterd: " + *failure);
            continue;
        }
        if (i == 0)
            s.port = s.boundPort();
    }
    if (auto warning = exposureWarning(addresses))
        core::logWarn(*warning);
    // Outbox, imports and live delivery start only after the first bind succeeded, because a
    // failed bind throws before this point.
    s.outbox.restore();
    s.imports.resumeUnfinished();
    s.scheduleLive();
    return s.port;
}

std::string BackendApp::baseUrl() const {
    const auto& host = impl_->options.host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

const std::string& BackendApp::controlToken() const {
    return impl_->controlToken;
}

// Every call draws a new random password. An existing demo user gets it through setPassword,
// otherwise the user is registered with it. A new mailbox is filled with demoThreadsPerConnection
// threads over 24·30 = 720 days, its import total and done count are set to the visible mail
// count, and the import is marked complete.
DemoCredentials BackendApp::seedDemo() {
    auto& s = *impl_;
    DemoCredentials credentials{kDemoEmail, randomPassword()};
    auto user = s.accounts.findByEmail(kDemoEmail);
    if (user)
        s.accounts.setPassword(user->id, credentials.password);
    else
        user = s.accounts.registerUser(kDemoEmail, credentials.password, "Sanne Jansen");
    const std::array<std::pair<session::MailProviderKind, const char*>, 2> mailboxes{{
        {session::MailProviderKind::Gmail, "sanne@jansen-ontwerp.nl"},
        {session::MailProviderKind::Outlook, "s.jansen@bakker-partners.nl"},
    }};
    for (const auto& [provider, address] : mailboxes) {
        // Stops as soon as the user has 2 connections, so repeated calls do not keep adding
        // mailboxes.
        if (s.connections.listForUser(user->id).size() >= 2)
            break;
        auto [record, linked] =
            s.connections.link(user->id, provider, address, std::string("Sanne Jansen"), 24);
        s.imports.populate(record, s.options.demoThreadsPerConnection,
                           core::Millis{24LL * 30 * 86'400'000});
        const auto total = s.mail.visibleMailCount(record.id());
        s.connections.setImportTotal(record.id(), total);
        s.connections.setImportDone(record.id(), total);
        s.connections.completeImport(record.id(), core::toIsoString(s.scheduler.now()));
    }
    return credentials;
}

// Each accessor returns a reference into Impl, which stays valid as long as this BackendApp.
MailStore& BackendApp::mailStore() {
    return impl_->mail;
}
ConnectionStore& BackendApp::connectionStore() {
    return impl_->connections;
}
AccountStore& BackendApp::accountStore() {
    return impl_->accounts;
}
ImportSimulator& BackendApp::importSimulator() {
    return impl_->imports;
}

} // namespace parvel::backend
