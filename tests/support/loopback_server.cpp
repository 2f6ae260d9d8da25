/*
 * Scripted HTTP replies for tests, served with libsoup on a GLib context. Reply factories build
 * plain values. For each request, handle() records it, picks the newest matching route and runs
 * its handler. The answer is either sent at once or the message is paused and resumed by a GLib
 * timeout created through State::after. Streamed replies send one chunk per timeout. Exchange
 * tracks bytes queued against bytes written, so a drop can wait for the wire. Timer callbacks hold
 * only a weak_ptr to State, and State's destructor destroys the timeouts still pending.
 */
#include "tests/support/loopback_server.hpp"

#include <libsoup/soup.h>

#include <map>
#include <stdexcept>

namespace parvel::testsupport {

// ---------------------------------------------------------------------------------------------
// Replies

Reply Reply::json(unsigned status, std::string body) {
    // Same as text() except for the Content-Type value.
    return text(status, std::move(body), "application/json");
}

Reply Reply::text(unsigned status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    // Headers are appended, never replaced; writeHead sends each pair. A later
    // withHeader("Content-Type", …) therefore adds a second header rather than overriding this
    // one.
    reply.headers.emplace_back("Content-Type", std::move(contentType));
    return reply;
}

// No Content-Type header and no body; only the status is sent.
Reply Reply::empty(unsigned status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// The status keeps its default, but apply() never writes it for this kind.
Reply Reply::noReply() {
    Reply reply;
    reply.kind = Kind::NoReply;
    return reply;
}

Reply Reply::stream(std::vector<Chunk> chunks, StreamEnd end, std::string contentType) {
    Reply reply;
    reply.kind = Kind::Streamed;
    reply.chunks = std::move(chunks);
    reply.end = end;
    reply.headers.emplace_back("Content-Type", std::move(contentType));
    // no-cache is added alongside the content type on every streamed reply.
    reply.headers.emplace_back("Cache-Control", "no-cache");
    return reply;
}

Reply& Reply::withHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::withCookie(std::string setCookie) {
    return withHeader("Set-Cookie", std::move(setCookie));
}

// handle() treats a wait of zero or less as "send at once".
Reply& Reply::after(core::Millis wait) {
    delay = wait;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// One request and its reply in progress

namespace {

// Holds the message while its reply is delayed or streamed, and notices when soup is done
// with it (the client went away), so later steps do nothing.
class Exchange : public ServerStream {
public:
    // Takes its own reference on the message, released in the destructor, so the pointer stays
    // valid while timers still hold this Exchange. The swapped connections pass `this` as the
    // first callback argument.
    explicit Exchange(SoupServerMessage* msg) : msg_(SOUP_SERVER_MESSAGE(g_object_ref(msg))) {
        finishedHandler_ =
            g_signal_connect_swapped(msg_, "finished", G_CALLBACK(&Exchange::onFinished), this);
        wroteHandler_ =
            g_signal_connect_swapped(msg_, "wrote-body-data", G_CALLBACK(&Exchange::onWrote), this);
    }
    ~Exchange() override {
        // Disconnecting before the unref means soup can never call back into a destroyed Exchange.
        g_signal_handler_disconnect(msg_, finishedHandler_);
        g_signal_handler_disconnect(msg_, wroteHandler_);
        g_object_unref(msg_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    SoupServerMessage* message() const { return msg_; }

    // Does nothing once the stream has ended or soup has finished the message. The data is copied,
    // counted toward appended_ for drop(), and the message is unpaused so soup writes it now.
    void push(std::string_view data) override {
        if (!isOpen())
            return;
        soup_message_body_append(soup_server_message_get_response_body(msg_), SOUP_MEMORY_COPY,
                                 data.data(), data.size());
        appended_ += data.size();
        soup_server_message_unpause(msg_);
    }

    // Completing the body makes soup send the terminating chunk.
    void finish() override {
        if (!isOpen())
            return;
        ended_ = true;
        soup_message_body_complete(soup_server_message_get_response_body(msg_));
        soup_server_message_unpause(msg_);
    }

    // Shuts the socket down under soup once what was pushed is on the wire: the client sees
    // the connection end without the end of the body. (Closing a stolen stream would still
    // write the final chunk.)
    void drop() override {
        // Setting ended_ first turns later push() and finish() calls into no-ops. If bytes are
        // still queued, the shutdown waits for onWrote. For example, with appended_ 30 and
        // written_ 12 the drop is deferred, and a later onWrote of 18 brings written_ to 30 and
        // shuts the socket.
        if (finished_ || dropPending_)
            return;
        ended_ = true;
        if (written_ < appended_) {
            dropPending_ = true;
            return;
        }
        shutDown();
    }

    // Becomes false as soon as finish() or drop() is called, even while a deferred drop still
    // waits on the wire.
    bool isOpen() const override { return !finished_ && !ended_; }
    bool isFinished() const { return finished_; }

private:
    static void onFinished(Exchange* self) { self->finished_ = true; }

    // Fires as soup writes body data. This is where a pending drop is completed once everything
    // appended has gone out.
    static void onWrote(Exchange* self, guint size) {
        self->written_ += size;
        if (self->dropPending_ && self->written_ >= self->appended_)
            self->shutDown();
    }

    void shutDown() {
        // Marking finished first makes every later push, finish or drop return at once.
        finished_ = true;
        if (GSocket* socket = soup_server_message_get_socket(msg_))
            g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }

    SoupServerMessage* msg_;
    gulong finishedHandler_ = 0;
    gulong wroteHandler_ = 0;
    std::size_t appended_ = 0;
    std::size_t written_ = 0;
    bool finished_ = false;
    bool ended_ = false;
    bool dropPending_ = false;
};

void collectHeader(const char* name, const char* value, gpointer data) {
    static_cast<core::HttpHeaders*>(data)->add(name, value);
}

// Copies everything a test may inspect out of the soup message. The query is assigned only when
// present, so it stays empty when absent. The flattened body's data pointer can be null for an
// empty body, in which case the assign is skipped.
RecordedRequest record(SoupServerMessage* msg) {
    RecordedRequest request;
    request.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    request.path = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri))
        request.query = query;
    soup_message_headers_foreach(soup_server_message_get_request_headers(msg), collectHeader,
                                 &request.headers);
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    if (data)
        request.body.assign(data, size);
    g_bytes_unref(body);
    return request;
}

// Headers are appended in the Reply's order, so repeated names such as several Set-Cookie headers
// all go out.
void writeHead(SoupServerMessage* msg, const Reply& reply) {
    soup_server_message_set_status(msg, reply.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : reply.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
}

// Payload of one GLib timeout. The weak state makes a timeout that fires after the server is gone
// do nothing. The id lets the callback remove its own entry from State::timers.
struct Timer {
    std::weak_ptr<LoopbackServer::State> state;
    std::uint64_t id;
    std::function<void()> fn;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The server

struct LoopbackServer::State : std::enable_shared_from_this<LoopbackServer::State> {
    // One registration. A path ending in '*' is a prefix pattern; see findHandler.
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };

    GMainContext* context = nullptr;
    SoupServer* server = nullptr;
    std::uint16_t port = 0;
    std::string scheme = "http";
    std::vector<Route> routes;
    std::vector<RecordedRequest> requests;
    // Kept alive for streams() after each stream has ended.
    std::vector<std::shared_ptr<Exchange>> streams;
    // Pending timeouts only, each holding the reference from g_timeout_source_new. The callback
    // removes its entry when it fires, and the destructor destroys whatever is left.
    std::map<std::uint64_t, GSource*> timers;
    std::uint64_t nextTimer = 1;

    // Destroying the pending sources runs each Timer's deleter and guarantees no scripted step
    // runs after the server is gone. The server is disconnected only after that.
    ~State() {
        for (auto& [id, source] : timers) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        timers.clear();
        if (server) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
    }

    void after(core::Millis delay, std::function<void()> fn) {
        GSource* source =
            g_timeout_source_new(static_cast<guint>(std::max<long long>(0, delay.count())));
        const auto id = nextTimer++;
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* timer = static_cast<Timer*>(data);
                if (auto state = timer->state.lock()) {
                    // The function is moved out and the map entry dropped before the call, so
                    // timers the callback schedules are new entries and this fired source is no
                    // longer counted as pending. G_SOURCE_REMOVE then releases GLib's own
                    // reference.
                    auto callback = std::move(timer->fn);
                    if (auto it = state->timers.find(timer->id); it != state->timers.end()) {
                        g_source_unref(it->second);
                        state->timers.erase(it);
                    }
                    callback();
                }
                return G_SOURCE_REMOVE;
            },
            new Timer{weak_from_this(), id, std::move(fn)},
            [](gpointer data) { delete static_cast<Timer*>(data); });
        g_source_attach(source, context);
        timers.emplace(id, source);
    }

    const Handler* findHandler(std::string_view method, std::string_view path) const {
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->method != method)
                continue;
            if (it->path == path)
                return &it->handler;
            if (it->path.ends_with('*') &&
                path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1)))
                return &it->handler;
        }
        return nullptr;
    }

    // `data` is the raw State pointer given to soup_server_add_handler in the constructor.
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                          gpointer data) {
        static_cast<State*>(data)->handle(msg);
    }

    // The request is recorded before any handler runs, so unmatched requests appear in requests()
    // too. A delayed reply pauses the message so soup does not answer when this callback returns.
    // The timer then checks that the server still exists and the client has not gone; a delayed
    // NoReply just drops the already paused message.
    void handle(SoupServerMessage* msg) {
        const RecordedRequest request = record(msg);
        requests.push_back(request);
        const Handler* handler = findHandler(request.method, request.path);
        Reply reply = handler ? (*handler)(request) : Reply::json(404, R"({"error":"not found"})");
        auto exchange = std::make_shared<Exchange>(msg);
        if (reply.delay.count() <= 0) {
            apply(exchange, std::move(reply));
            return;
        }
        soup_server_message_pause(msg);
        // The reply is captured by value; `mutable` allows it to be moved into apply().
        after(reply.delay, [self = weak_from_this(), exchange, reply]() mutable {
            auto state = self.lock();
            if (!state || exchange->isFinished())
                return;
            if (reply.kind == Reply::Kind::NoReply) {
                exchange->drop();
                return;
            }
            state->apply(exchange, std::move(reply));
            soup_server_message_unpause(exchange->message());
        });
    }

    // Whole replies are only filled in here, and soup sends them when the request callback returns
    // or the message is unpaused. Streamed replies switch to chunked encoding and hand their first
    // chunk to a timer, even at zero delay, so the headers are queued before any body.
    void apply(const std::shared_ptr<Exchange>& exchange, Reply reply) {
        SoupServerMessage* msg = exchange->message();
        switch (reply.kind) {
        case Reply::Kind::NoReply:
            soup_server_message_pause(msg); // soup must not answer on the dead socket
            exchange->drop();
            return;
        case Reply::Kind::Whole:
            writeHead(msg, reply);
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                                     reply.body.data(), reply.body.size());
            return;
        case Reply::Kind::Streamed:
            writeHead(msg, reply);
            soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                              SOUP_ENCODING_CHUNKED);
            // Recorded before onStreamOpen runs, so streams() already lists this stream inside
            // that callback.
            streams.push_back(exchange);
            // Before the headers leave, so the test holds the stream when the client sees it.
            if (reply.onStreamOpen)
                reply.onStreamOpen(exchange);
            scheduleChunk(exchange, std::move(reply.chunks), 0, reply.end);
            return;
        }
    }

    // One timeout per step. Step i waits chunk i's delay, and the step after the last chunk waits
    // zero and then applies the ending. For chunks delayed 10 and 50 with Finish, the first is
    // pushed at 10 ms, the second at 60 ms and the body completed right after. With KeepOpen
    // nothing follows the last chunk.
    void scheduleChunk(std::shared_ptr<Exchange> exchange, std::vector<Chunk> chunks,
                       std::size_t index, StreamEnd end) {
        const core::Millis delay = index < chunks.size() ? chunks[index].delay : core::Millis{0};
        after(delay, [self = weak_from_this(), exchange, chunks = std::move(chunks), index,
                      end]() mutable {
            auto state = self.lock();
            // Stops the script once the test has finished or dropped the stream itself, or soup is
            // done with the message.
            if (!state || !exchange->isOpen())
                return;
            if (index < chunks.size()) {
                exchange->push(chunks[index].data);
                state->scheduleChunk(exchange, std::move(chunks), index + 1, end);
            } else if (end == StreamEnd::Finish) {
                exchange->finish();
            } else if (end == StreamEnd::Drop) {
                exchange->drop();
            }
        });
    }
};

TestCertificate makeTestCertificate(const std::filesystem::path& folder) {
    TestCertificate made{folder / "test-certificate.pem", folder / "test-key.pem"};
    const std::string key = made.key.string();
    const std::string certificate = made.certificate.string();
    const char* argv[] = {"openssl",
                          "req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=127.0.0.1",
                          "-addext",
                          "subjectAltName=IP:127.0.0.1",
                          "-keyout",
                          key.c_str(),
                          "-out",
                          certificate.c_str(),
                          nullptr};
    GError* error = nullptr;
    gint status = 0;
    gchar* errors = nullptr;
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                  nullptr, nullptr, nullptr, &errors, &status, &error);
    // The launch error, if any, takes precedence over what openssl printed.
    std::string why = error ? error->message : (errors ? errors : "");
    g_clear_error(&error);
    g_free(errors);
    // Throws when openssl could not be started or exited unsuccessfully.
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error("cannot make a test certificate with openssl: " + why);
    return made;
}

LoopbackServer::LoopbackServer(GMainContext* context, std::optional<TestCertificate> tls)
    : state_(std::make_shared<State>()) {
    // Uses the given context, else the thread's default, else the global default.
    state_->context = context ? context : g_main_context_get_thread_default();
    if (!state_->context)
        state_->context = g_main_context_default();
    // Pushed only while the server is created and starts listening, so its sources attach to this
    // context. Each exit path, including the throws, pops it again.
    g_main_context_push_thread_default(state_->context);
    // Raw paths: a test must see how the client encoded an id ("a%2Fb" is not "a/b").
    state_->server = soup_server_new("server-header", "parvel-test", "raw-paths", TRUE, nullptr);
    // A null path registers the one handler for every path; routing is done by findHandler.
    soup_server_add_handler(state_->server, nullptr, &State::onRequest, state_.get(), nullptr);
    GError* error = nullptr;
    auto options = SOUP_SERVER_LISTEN_IPV4_ONLY;
    if (tls) {
        GTlsCertificate* identity =
            g_tls_certificate_new_from_files(tls->certificate.c_str(), tls->key.c_str(), &error);
        if (!identity) {
            g_main_context_pop_thread_default(state_->context);
            std::string message = error ? error->message : "unknown";
            g_clear_error(&error);
            throw std::runtime_error("loopback server has no certificate: " + message);
        }
        soup_server_set_tls_certificate(state_->server, identity);
        g_object_unref(identity);
        options = static_cast<SoupServerListenOptions>(options | SOUP_SERVER_LISTEN_HTTPS);
        state_->scheme = "https";
    }
    // Port 0 lets the system pick a free port, read back below.
    const bool listening = soup_server_listen_local(state_->server, 0, options, &error);
    g_main_context_pop_thread_default(state_->context);
    if (!listening) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("loopback server cannot listen: " + message);
    }
    // The port is taken from the first listening URI and stays 0 if there is none.
    GSList* uris = soup_server_get_uris(state_->server);
    if (uris)
        state_->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, [](gpointer uri) { g_uri_unref(static_cast<GUri*>(uri)); });
}

// Releasing state_ runs State's destructor, which cancels pending timeouts and disconnects the
// server.
LoopbackServer::~LoopbackServer() = default;

std::uint16_t LoopbackServer::port() const {
    return state_->port;
}

std::string LoopbackServer::baseUrl() const {
    return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port);
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
    // Appends rather than replaces; precedence comes from findHandler searching newest first.
    state_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void LoopbackServer::on(std::string method, std::string path, Reply reply) {
    // Each request gets its own copy of `reply`, so a shared onStreamOpen runs once per request.
    on(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

const std::vector<RecordedRequest>& LoopbackServer::requests() const {
    return state_->requests;
}

// Compares the recorded raw path exactly; the query string plays no part.
std::vector<RecordedRequest> LoopbackServer::requestsTo(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : state_->requests)
        if (request.path == path)
            out.push_back(request);
    return out;
}

void LoopbackServer::clearRequests() {
    state_->requests.clear();
}

// Converts to the base interface; streams that have ended are included.
std::vector<std::shared_ptr<ServerStream>> LoopbackServer::streams() const {
    return {state_->streams.begin(), state_->streams.end()};
}

} // namespace parvel::testsupport
