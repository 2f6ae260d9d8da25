/*
 * Runs serve mode: a libsoup HTTP server that serves the interface's assets and carries each
 * page's messages, either over a WebSocket on /ws or as POSTs and long-polled GETs on /events.
 * Every request first meets an early handler that checks the Host header and the access cookie, or
 * answers a key in the address with a cookie and a redirect, before any body is read or socket
 * accepted. Each page is a Connection owned by Impl, pairing a frame::ViewConnection with its
 * transport; a dropped connection is freed on a later loop turn. start must run before address,
 * keyedAddress or accessCookie, since the port and access key exist only once the server listens.
 */
#include "host/serve_server.hpp"

#include "core/log.hpp"
#include "core/task_scope.hpp"
#include "core/text.hpp"
#include "host/browser_host_services.hpp"
#include "host/object_routes.hpp"
#include "host/random_token.hpp"
#include "host/serve_access.hpp"
#include "reading/object_url_registry.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace parvel::host {

// One page: over a WebSocket, or (socket null) over POST /events with a long-poll for patches.
struct ServeServer::Connection {
    // The Impl whose list owns this connection; drop goes through it.
    Impl& owner;
    // Holds its own reference, taken in onWebsocket and released in the destructor; null for a
    // page on /events.
    SoupWebsocketConnection* socket;
    std::string pageId;                   // names a page on /events
    std::vector<std::string> queued;      // patches waiting for that page's next poll
    SoupServerMessage* waiting = nullptr; // the poll held open, if any
    // Ends a held poll with whatever is queued once pollHold passes; cancelled whenever the poll
    // is answered or gone.
    core::ScopedTimer pollTimer;
    // Reset by keepAlive on every /events request of this page; when it fires, the page is
    // dropped.
    core::ScopedTimer expiryTimer;
    BrowserHostServices services;
    frame::ViewConnection view;
    // Set by drop: from then on sendText and incoming socket messages are ignored, and findPage
    // and openConnections skip the connection while it waits to be freed.
    bool closed = false;

    // services is declared before view and so is built first, which lets view take a reference to
    // it; both lambdas capture this and can only run while the Connection lives.
    Connection(Impl& o, SoupWebsocketConnection* s, core::Scheduler& scheduler,
               const frame::InterfaceFactory& factory)
        : owner(o), socket(s), services([this](std::string url) { openInBrowser(std::move(url)); }),
          view(
              scheduler, services, [this](std::string text) { sendText(text); }, factory) {}

    // A held poll is answered with 410 Gone first. Signal handlers are removed before the socket
    // is closed, so the close emission can never reach this object while it is being freed.
    ~Connection() {
        answerPoll(SOUP_STATUS_GONE);
        if (!socket)
            return;
        g_signal_handlers_disconnect_by_data(socket, this);
        if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(socket);
    }

    // Without a socket the text is queued, and a waiting poll is answered at once with all that is
    // queued; with a socket the text goes out only while the socket is open and is otherwise
    // discarded.
    void sendText(const std::string& text) {
        if (closed)
            return;
        if (!socket) {
            queued.push_back(text);
            if (waiting)
                answerPoll(SOUP_STATUS_OK);
            return;
        }
        if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        soup_websocket_connection_send_text(socket, text.c_str());
    }

    // Hands the queued patches (a JSON array, maybe empty) to the poll held open.
    void answerPoll(guint status);

    // Does nothing while the view has no run.
    void openInBrowser(std::string url) {
        if (auto* run = view.run())
            run->engine().command(frame::OpenWindowCommand{std::move(url)});
    }
};

struct ServeServer::Impl {
    Impl(core::Scheduler& s, const AssetTable& a, frame::InterfaceFactory f, ServeOptions o)
        : scheduler(s), assets(a), factory(std::move(f)), options(std::move(o)) {}

    core::Scheduler& scheduler;
    const AssetTable& assets;
    frame::InterfaceFactory factory;
    ServeOptions options;
    SoupServer* server = nullptr;
    std::uint16_t port = 0;
    std::optional<ServeAccess> access; // set once the port is known
    // Each connection sits behind a unique_ptr, so its address stays fixed while signals and
    // timers hold raw pointers to it, until it is removed from the list.
    std::list<std::unique_ptr<Connection>> connections;

    // Connections are cleared before the server is disconnected, so each one answers its poll and
    // closes its socket while the server still exists.
    ~Impl() {
        connections.clear();
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }

    // closed is set at once, so the connection stops acting immediately; the removal is guarded by
    // tasks and does nothing once Impl is gone.
    void drop(Connection* c) {
        c->closed = true;
        // Freed on the next loop turn: the socket is still inside its own signal emission.
        scheduler.post(tasks.guard(
            [this, c] { connections.remove_if([c](const auto& p) { return p.get() == c; }); }));
    }

    // Only live /events pages match: a WebSocket connection is skipped by its socket, and a
    // dropped page by closed.
    Connection* findPage(std::string_view id) {
        for (auto& c : connections)
            if (!c->closed && !c->socket && c->pageId == id)
                return c.get();
        return nullptr;
    }

    // A page on /events that goes quiet is dropped, as a closed WebSocket would be.
    void keepAlive(Connection& c) {
        // Each call replaces the previous timer, so a page lives pageExpiry past its last request.
        c.expiryTimer = scheduler.after(options.pageExpiry, [this, &c] { drop(&c); });
    }

    core::TaskScope tasks; // last: posted work never reaches a server that is gone
};

namespace {

// Connected to both "disconnected" and "finished"; it acts only while msg is still the held poll,
// so a signal from a poll already answered or replaced changes nothing. The poll is forgotten
// without a reply.
void onPollGone(SoupServerMessage* msg, gpointer data) {
    auto* c = static_cast<ServeServer::Connection*>(data);
    if (c->waiting != msg)
        return;
    g_signal_handlers_disconnect_by_data(msg, c);
    c->waiting = nullptr;
    c->pollTimer.cancel();
}

} // namespace

// Queued "a" and "b" give the body "[a,b]", none gives "[]"; the separator test works because the
// body starts as "[". waiting is cleared and the handlers removed before the reply, and unpausing
// lets libsoup send the response held since holdPoll paused it.
void ServeServer::Connection::answerPoll(guint status) {
    if (!waiting)
        return;
    SoupServerMessage* msg = std::exchange(waiting, nullptr);
    g_signal_handlers_disconnect_by_data(msg, this);
    pollTimer.cancel();
    std::string body = "[";
    for (const auto& text : queued)
        body += (body.size() > 1 ? "," : "") + text;
    body += "]";
    queued.clear();
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
    soup_server_message_unpause(msg);
}

namespace {

// Null when the request has no header of that name.
const char* header(SoupServerMessage* msg, const char* name) {
    return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

// SOUP_MEMORY_COPY, so the text does not have to outlive the call.
void respondText(SoupServerMessage* msg, guint status, const char* text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                     std::strlen(text));
}

// A 405 names the methods that would have worked.
void refuseMethod(SoupServerMessage* msg, const char* allowed) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", allowed);
    respondText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Methode niet toegestaan");
}

// Only GET and HEAD. index.html passes through preparePage on every request when one is set;
// immutable routes may be cached for a year, others must be revalidated, and nosniff keeps the
// browser to the given type.
void serveAsset(ServeServer::Impl& impl, SoupServerMessage* msg, const char* path) {
    auto method = std::string_view(soup_server_message_get_method(msg));
    if (method != "GET" && method != "HEAD") {
        refuseMethod(msg, "GET, HEAD");
        return;
    }
    auto asset = impl.assets.resolve(path);
    if (!asset) {
        respondText(msg, SOUP_STATUS_NOT_FOUND, "Niet gevonden");
        return;
    }
    if (asset->route == "/index.html" && impl.options.preparePage)
        asset->bytes = impl.options.preparePage(impl.scheduler, asset->bytes);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(
        headers, "Cache-Control",
        AssetTable::isImmutable(asset->route) ? "public, max-age=31536000, immutable" : "no-cache");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    std::string type(asset->contentType);
    soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, asset->bytes.data(),
                                     asset->bytes.size());
}

bool isPageRequest(SoupServerMessage* msg) {
    // Any one of the three headers makes the request a page load; no method other than GET or HEAD
    // is ever one.
    auto method = std::string_view(soup_server_message_get_method(msg));
    if (method != "GET" && method != "HEAD")
        return false;
    // A page load the offline script passes on keeps its Accept but not its Sec-Fetch-Dest.
    const char* dest = header(msg, "Sec-Fetch-Dest");
    const char* mode = header(msg, "Sec-Fetch-Mode");
    const char* accept = header(msg, "Accept");
    return (dest && std::string_view(dest) == "document") ||
           (mode && std::string_view(mode) == "navigate") ||
           (accept && std::string_view(accept).find("text/html") != std::string_view::npos);
}

// no-store keeps a refusal from being cached and shown again once access is granted. A request
// that is not a page load gets a short text 403; a page gets HTML, in the self-reloading form when
// Sec-Fetch-Site says cross-site, passed as static memory because both pages are constants.
void refuseAccess(SoupServerMessage* msg) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    if (!isPageRequest(msg)) {
        respondText(msg, SOUP_STATUS_FORBIDDEN,
                    "Geen toegang: open het adres dat parvel serve toonde");
        return;
    }
    const char* site = header(msg, "Sec-Fetch-Site");
    const char* page =
        site && std::string_view(site) == "cross-site" ? kNoAccessCrossSitePage : kNoAccessPage;
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, page,
                                     std::strlen(page));
}

// The right key: the cookie, and the same address without the key, so it stays out of the
// address bar, the history and any Referer.
void admitWithCookie(const ServeAccess& access, SoupServerMessage* msg, const char* rawQuery) {
    // A 303 without a body: the browser follows it with a GET to the keyless address, carrying the
    // new cookie. "/?key=K&x=1" is sent on to "/?x=1".
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Set-Cookie", access.setCookieHeader().c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    auto location = addressWithoutKey(path ? path : "/", rawQuery);
    soup_message_headers_replace(headers, "Location", location.c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_SEE_OTHER, nullptr);
}

// Whether the request may go on: it carries this run's cookie. A page address with the key
// is answered here with the cookie and a redirect.
bool checkAccess(ServeServer::Impl& impl, SoupServerMessage* msg) {
    const auto& access = *impl.access;
    auto method = std::string_view(soup_server_message_get_method(msg));
    const char* rawQuery = g_uri_get_query(soup_server_message_get_uri(msg));
    // A key is looked for only on GET and HEAD, so a POST with ?key= is judged by its cookie
    // alone. A key that is present always ends the request here: the right one is answered with
    // the redirect, a wrong one is refused even when a valid cookie comes with it.
    auto key =
        rawQuery && (method == "GET" || method == "HEAD") ? keyParameter(rawQuery) : std::nullopt;
    if (key) {
        if (access.isKey(*key))
            admitWithCookie(access, msg, rawQuery);
        else
            refuseAccess(msg);
        return false;
    }
    const char* cookies = header(msg, "Cookie");
    if (cookies && access.admitsCookieHeader(cookies))
        return true;
    refuseAccess(msg);
    return false;
}

// Early handlers run once the headers are in, before a body is read or a WebSocket accepted.
// Every path has exactly one, and each starts with these two checks.
bool admitRequest(ServeServer::Impl& impl, SoupServerMessage* msg) {
    // A missing Host, or a name that is neither loopback nor the listening host, is refused with
    // 421, so a page that reached this port under some other name gets nothing.
    const char* host = header(msg, "Host");
    if (!host || !isAcceptedHost(host, impl.options.host, impl.port)) {
        respondText(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "Onbekende host");
        return false;
    }
    return checkAccess(impl, msg);
}

// The result is not needed: admitRequest sets a status only when it refuses or redirects, and a
// message left without one goes on to its handler.
void checkRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    admitRequest(*static_cast<ServeServer::Impl*>(data), msg);
}

void checkSocketOrigin(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                       gpointer data) {
    if (!admitRequest(*static_cast<ServeServer::Impl*>(data), msg))
        return;
    // Another site's page must never drive this interface (cross-site WebSocket hijacking).
    const char* origin = header(msg, "Origin");
    if (!origin || !isSameOrigin(origin, header(msg, "Host")))
        respondText(msg, SOUP_STATUS_FORBIDDEN, "Verboden");
}

// /events carries the same messages as /ws, so it gets the same checks. A POST always has an
// Origin in today's browsers; a GET only reads the patches of a page whose id is its secret.
void checkEventsRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                        gpointer data) {
    if (!admitRequest(*static_cast<ServeServer::Impl*>(data), msg))
        return;
    auto method = std::string_view(soup_server_message_get_method(msg));
    if (method != "GET" && method != "POST") {
        refuseMethod(msg, "GET, POST");
        return;
    }
    const char* origin = header(msg, "Origin");
    // A POST without an Origin, or any request with a foreign one, gets 403; a GET without an
    // Origin passes.
    if ((method == "POST" || origin) && (!origin || !isSameOrigin(origin, header(msg, "Host")))) {
        respondText(msg, SOUP_STATUS_FORBIDDEN, "Verboden");
        return;
    }
    if (method != "POST")
        return;
    // Refused before the body is read, so an endless body never fills memory.
    auto* headers = soup_server_message_get_request_headers(msg);
    // A chunked or unsized body gets 411, and a declared length above kMaxEventBytes gets 413.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH)
        respondText(msg, SOUP_STATUS_LENGTH_REQUIRED, "Lengte vereist");
    else if (static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) >
             kMaxEventBytes)
        respondText(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "Bericht te groot");
}

// Flattening joins the body's chunks; an empty body may give null data, which becomes an empty
// string.
std::string requestBody(SoupServerMessage* msg) {
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string body(data ? data : "", size);
    g_bytes_unref(bytes);
    return body;
}

void respondJson(SoupServerMessage* msg, guint status, const std::string& body) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

// POST without a page: a hello that opens a page, answered with its id.
void openPage(ServeServer::Impl& impl, SoupServerMessage* msg, const std::string& body) {
    // Only a hello creates a page. The reply with the id is set before the view receives the
    // hello, so patches the hello yields go to queued and wait for the page's first GET.
    if (!std::holds_alternative<frame::HelloMessage>(frame::decodeClientMessage(body))) {
        respondText(msg, SOUP_STATUS_BAD_REQUEST, "Een nieuwe pagina begint met hello");
        return;
    }
    auto c = std::make_unique<ServeServer::Connection>(impl, nullptr, impl.scheduler, impl.factory);
    c->pageId = randomToken(); // another page cannot guess it
    auto& page = *c;
    impl.connections.push_back(std::move(c));
    // Starts the expiry clock; every later request of this page restarts it.
    impl.keepAlive(page);
    respondJson(msg, SOUP_STATUS_OK, R"({"page":")" + page.pageId + R"("})");
    page.view.receive(body);
}

// GET: answered at once when patches wait, otherwise held until one comes or pollHold passes.
void holdPoll(ServeServer::Impl& impl, ServeServer::Connection& page, SoupServerMessage* msg) {
    page.answerPoll(SOUP_STATUS_OK); // a newer poll of the same page replaces an older one
    // The paused message stays open; both signals clear it if the client goes away before an
    // answer.
    page.waiting = msg;
    soup_server_message_pause(msg);
    g_signal_connect(msg, "disconnected", G_CALLBACK(onPollGone), &page);
    g_signal_connect(msg, "finished", G_CALLBACK(onPollGone), &page);
    // Patches already queued are answered at once instead of waiting.
    if (!page.queued.empty()) {
        page.answerPoll(SOUP_STATUS_OK);
        return;
    }
    // Otherwise the timer answers with whatever has been queued, "[]" if nothing, after pollHold.
    page.pollTimer =
        impl.scheduler.after(impl.options.pollHold, [&page] { page.answerPoll(SOUP_STATUS_OK); });
}

// Dispatch: POST without a page opens one; a missing or unknown page gets 404; a GET becomes a
// held poll; a POST to a known page is answered 204 before its body reaches the view, and any
// patches it yields are queued for the next poll.
void onEvents(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query, gpointer data) {
    auto& impl = *static_cast<ServeServer::Impl*>(data);
    const char* id = query ? static_cast<const char*>(g_hash_table_lookup(query, "page")) : nullptr;
    bool post = std::string_view(soup_server_message_get_method(msg)) == "POST";
    if (post && !id) {
        openPage(impl, msg, requestBody(msg));
        return;
    }
    // A dropped page is never found, so after expiry its requests get 404.
    auto* page = id ? impl.findPage(id) : nullptr;
    if (!page) {
        // The client says hello again and gets a fresh run, as after a server restart.
        respondText(msg, SOUP_STATUS_NOT_FOUND, "Onbekende pagina");
        return;
    }
    impl.keepAlive(*page);
    if (!post) {
        holdPoll(impl, *page, msg);
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    page->view.receive(requestBody(msg));
}

void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    serveAsset(*static_cast<ServeServer::Impl*>(data), msg, path);
}

// Binary frames are ignored; a text frame is passed to the view as a view over the frame's bytes.
void onSocketMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* c = static_cast<ServeServer::Connection*>(data);
    if (c->closed || type != SOUP_WEBSOCKET_DATA_TEXT)
        return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    c->view.receive(std::string_view(bytes, size));
}

// closed makes sure drop is posted only once; the destructor removes this handler before it closes
// the socket, so its own close never arrives here.
void onSocketClosed(SoupWebsocketConnection*, gpointer data) {
    auto* c = static_cast<ServeServer::Connection*>(data);
    if (!c->closed)
        c->owner.drop(c);
}

void onWebsocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* socket,
                 gpointer data) {
    // The /ws early handler has already checked the Host, the cookie and the Origin before this
    // socket was accepted.
    auto& impl = *static_cast<ServeServer::Impl*>(data);
    g_object_ref(socket);
    auto c = std::make_unique<ServeServer::Connection>(impl, socket, impl.scheduler, impl.factory);
    // Room for large events (drop payloads, long field texts), but not unbounded.
    soup_websocket_connection_set_max_incoming_payload_size(socket, 8 * 1024 * 1024);
    // A keepalive ping every 30 seconds.
    soup_websocket_connection_set_keepalive_interval(socket, 30);
    g_signal_connect(socket, "message", G_CALLBACK(onSocketMessage), c.get());
    g_signal_connect(socket, "closed", G_CALLBACK(onSocketClosed), c.get());
    impl.connections.push_back(std::move(c));
}

} // namespace

bool isAcceptedHost(std::string_view hostHeader, std::string_view serverHost, std::uint16_t port) {
    // Listening on every interface is an explicit choice to be reached by other names.
    if (serverHost == "0.0.0.0" || serverHost == "::")
        return true;
    std::string h = core::lowerAscii(hostHeader);
    std::string suffix = ":" + std::to_string(port);
    if (!h.ends_with(suffix))
        return false;
    auto name = std::string_view(h).substr(0, h.size() - suffix.size());
    std::string server = core::lowerAscii(serverHost);
    if (server.find(':') != std::string::npos)
        server = "[" + server + "]"; // IPv6 literal
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == server;
}

bool isSameOrigin(std::string_view origin, std::string_view hostHeader) {
    return core::lowerAscii(origin) == "http://" + core::lowerAscii(hostHeader);
}

ServeServer::ServeServer(core::Scheduler& scheduler, const AssetTable& assets,
                         frame::InterfaceFactory factory, ServeOptions options)
    : impl_(std::make_unique<Impl>(scheduler, assets, std::move(factory), std::move(options))) {}

ServeServer::~ServeServer() = default;

void ServeServer::start() {
    // A non-loopback host is refused before any server or socket exists, unless network access was
    // explicitly allowed.
    if (impl_->options.network != NetworkAccess::Allowed && !isLoopbackHost(impl_->options.host))
        throw std::runtime_error(impl_->options.host +
                                 " is bereikbaar vanaf het netwerk; sta dat uitdrukkelijk toe "
                                 "met --allow-network");
    impl_->server = soup_server_new("server-header", "Parvel", nullptr);
    soup_server_add_early_handler(impl_->server, nullptr, checkRequest, impl_.get(), nullptr);
    // A path with a handler of its own takes only the early handler of that same path.
    soup_server_add_early_handler(impl_->server,
                                  std::string(reading::ObjectUrlRegistry::kPathPrefix).c_str(),
                                  checkRequest, impl_.get(), nullptr);
    soup_server_add_early_handler(impl_->server, "/ws", checkSocketOrigin, impl_.get(), nullptr);
    soup_server_add_early_handler(impl_->server, "/events", checkEventsRequest, impl_.get(),
                                  nullptr);
    soup_server_add_handler(impl_->server, "/events", onEvents, impl_.get(), nullptr);
    // Every path without a handler of its own falls through to the asset table.
    soup_server_add_handler(impl_->server, nullptr, onRequest, impl_.get(), nullptr);
    addObjectRoutes(impl_->server, &impl_->options.objects);
    soup_server_add_websocket_handler(impl_->server, "/ws", nullptr, nullptr, onWebsocket,
                                      impl_.get(), nullptr);
    // "localhost" is the one name taken without asking a resolver: it is loopback by definition.
    const std::string bindHost =
        impl_->options.host == "localhost" ? std::string("127.0.0.1") : impl_->options.host;
    GSocketAddress* address =
        g_inet_socket_address_new_from_string(bindHost.c_str(), impl_->options.port);
    if (!address)
        throw std::runtime_error("ongeldig adres om op te luisteren: " + impl_->options.host);
    GError* error = nullptr;
    bool ok =
        soup_server_listen(impl_->server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    if (!ok) {
        std::string message = error ? error->message : "onbekende fout";
        g_clear_error(&error);
        throw std::runtime_error("kan niet luisteren op " + impl_->options.host + ":" +
                                 std::to_string(impl_->options.port) + ": " + message);
    }
    // The port is read back from the server's own addresses, so when the asked port is 0 the one
    // the system picked is used.
    GSList* uris = soup_server_get_uris(impl_->server);
    if (uris)
        port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl_->port = port_;
    // ServeAccess is built only now because its cookie name needs the real port; an empty
    // accessKey option means a fresh key.
    impl_->access.emplace(
        impl_->options.accessKey.empty() ? newAccessKey() : impl_->options.accessKey, port_);
}

std::string ServeServer::address() const {
    std::string host = impl_->options.host;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

// The key is lower-case hex, so it goes into the query without escaping.
std::string ServeServer::keyedAddress() const {
    return address() + "?key=" + impl_->access->key();
}

std::string ServeServer::accessCookie() const {
    return impl_->access->cookie();
}

// Connections that are dropped but not yet freed are not counted.
std::size_t ServeServer::openConnections() const {
    return static_cast<std::size_t>(std::count_if(impl_->connections.begin(),
                                                  impl_->connections.end(),
                                                  [](const auto& c) { return !c->closed; }));
}

} // namespace parvel::host
