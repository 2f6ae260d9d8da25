#include "host/serve_server.hpp"

#include "core/log.hpp"
#include "host/browser_host_services.hpp"
#include "host/object_routes.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <stdexcept>

namespace parvel::host {

struct ServeServer::Connection {
    Impl& owner;
    SoupWebsocketConnection* socket;
    BrowserHostServices services;
    frame::ViewConnection view;
    bool closed = false;

    Connection(Impl& o, SoupWebsocketConnection* s, core::Scheduler& scheduler,
               const frame::InterfaceFactory& factory)
        : owner(o), socket(s), services([this](std::string url) { openInBrowser(std::move(url)); }),
          view(
              scheduler, services, [this](std::string text) { sendText(text); }, factory) {}

    ~Connection() {
        g_signal_handlers_disconnect_by_data(socket, this);
        if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(socket);
    }

    void sendText(const std::string& text) {
        if (closed || soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        soup_websocket_connection_send_text(socket, text.c_str());
    }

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
    std::list<std::unique_ptr<Connection>> connections;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() {
        *alive = false;
        connections.clear();
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }

    void drop(Connection* c) {
        c->closed = true;
        // Freed on the next loop turn: the socket is still inside its own signal emission.
        scheduler.post([this, c, flag = std::weak_ptr<bool>(alive)] {
            if (flag.expired())
                return;
            connections.remove_if([c](const auto& p) { return p.get() == c; });
        });
    }
};

namespace {

const char* header(SoupServerMessage* msg, const char* name) {
    return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

std::string_view lowerAscii(std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

void respondText(SoupServerMessage* msg, guint status, const char* text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                     std::strlen(text));
}

void serveAsset(ServeServer::Impl& impl, SoupServerMessage* msg, const char* path) {
    auto method = std::string_view(soup_server_message_get_method(msg));
    if (method != "GET" && method != "HEAD") {
        respondText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "Methode niet toegestaan");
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

// Early handlers run once the headers are in, before a body is read or a WebSocket accepted.
void checkHost(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto& impl = *static_cast<ServeServer::Impl*>(data);
    const char* host = header(msg, "Host");
    if (!host || !isAcceptedHost(host, impl.options.host, impl.port))
        respondText(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "Onbekende host");
}

void checkSocketOrigin(SoupServer* server, SoupServerMessage* msg, const char* path,
                       GHashTable* query, gpointer data) {
    checkHost(server, msg, path, query, data);
    if (soup_server_message_get_status(msg) != 0)
        return;
    // Another site's page must never drive this interface (cross-site WebSocket hijacking).
    const char* origin = header(msg, "Origin");
    if (!origin || !isSameOrigin(origin, header(msg, "Host")))
        respondText(msg, SOUP_STATUS_FORBIDDEN, "Verboden");
}

void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    serveAsset(*static_cast<ServeServer::Impl*>(data), msg, path);
}

void onSocketMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* c = static_cast<ServeServer::Connection*>(data);
    if (c->closed || type != SOUP_WEBSOCKET_DATA_TEXT)
        return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    c->view.receive(std::string_view(bytes, size));
}

void onSocketClosed(SoupWebsocketConnection*, gpointer data) {
    auto* c = static_cast<ServeServer::Connection*>(data);
    if (!c->closed)
        c->owner.drop(c);
}

void onWebsocket(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* socket,
                 gpointer data) {
    auto& impl = *static_cast<ServeServer::Impl*>(data);
    g_object_ref(socket);
    auto c = std::make_unique<ServeServer::Connection>(impl, socket, impl.scheduler, impl.factory);
    // Room for large events (drop payloads, long field texts), but not unbounded.
    soup_websocket_connection_set_max_incoming_payload_size(socket, 8 * 1024 * 1024);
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
    std::string h(hostHeader);
    lowerAscii(h);
    std::string suffix = ":" + std::to_string(port);
    if (!h.ends_with(suffix))
        return false;
    auto name = std::string_view(h).substr(0, h.size() - suffix.size());
    std::string server(serverHost);
    lowerAscii(server);
    if (server.find(':') != std::string::npos)
        server = "[" + server + "]"; // IPv6 literal
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == server;
}

bool isSameOrigin(std::string_view origin, std::string_view hostHeader) {
    std::string o(origin);
    std::string h(hostHeader);
    return lowerAscii(o) == "http://" + std::string(lowerAscii(h));
}

ServeServer::ServeServer(core::Scheduler& scheduler, const AssetTable& assets,
                         frame::InterfaceFactory factory, ServeOptions options)
    : impl_(std::make_unique<Impl>(scheduler, assets, std::move(factory), std::move(options))) {}

ServeServer::~ServeServer() = default;

void ServeServer::start() {
    impl_->server = soup_server_new("server-header", "Parvel", nullptr);
    soup_server_add_early_handler(impl_->server, nullptr, checkHost, impl_.get(), nullptr);
    soup_server_add_early_handler(impl_->server, "/ws", checkSocketOrigin, impl_.get(), nullptr);
    soup_server_add_handler(impl_->server, nullptr, onRequest, impl_.get(), nullptr);
    addObjectRoutes(impl_->server);
    soup_server_add_websocket_handler(impl_->server, "/ws", nullptr, nullptr, onWebsocket,
                                      impl_.get(), nullptr);
    GSocketAddress* address =
        g_inet_socket_address_new_from_string(impl_->options.host.c_str(), impl_->options.port);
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
    GSList* uris = soup_server_get_uris(impl_->server);
    if (uris)
        port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl_->port = port_;
}

std::string ServeServer::address() const {
    std::string host = impl_->options.host;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

std::size_t ServeServer::openConnections() const {
    return static_cast<std::size_t>(std::count_if(impl_->connections.begin(),
                                                  impl_->connections.end(),
                                                  [](const auto& c) { return !c->closed; }));
}

} // namespace parvel::host
