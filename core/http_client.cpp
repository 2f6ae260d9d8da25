/*
 * Sends HTTP requests through libcurl's multi interface, driven by a GLib main context, and hands
 * each reply to an awaiting coroutine through a promise. send and stream call Impl::start, which
 * runs the interceptors and builds a Transfer (easy handle, header list, body, promise) stored by
 * id. It then attaches the transfer to the multi handle at once, or on the next loop turn when
 * curl is busy. curl reports sockets and timeouts through onSocket and onTimer, which become GLib
 * fd sources and a scheduler timer; their handlers drive curl and then processCompleted, which
 * resolves or fails each finished transfer's promise. Every handle shares one cookie store, which
 * a separate jar handle writes to a file that only the user can read.
 */
#include "core/http_client.hpp"

#include "core/glib_scheduler.hpp"
#include "core/log.hpp"
#include "core/task_scope.hpp"
#include "core/text.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>

namespace parvel::core {

// ---------------------------------------------------------------------------------------------
// Headers

void HttpHeaders::set(std::string_view name, std::string_view value) {
    // Every entry with this name is removed first, in any ASCII case, so the new value is the only
    // one and moves to the end of the list.
    remove(name);
    add(name, value);
}

// Keeps duplicates and insertion order; the name is stored exactly as given.
void HttpHeaders::add(std::string_view name, std::string_view value) {
    entries_.emplace_back(std::string(name), std::string(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(entries_,
                  [name](const auto& entry) { return equalsIgnoringAsciiCase(entry.first, name); });
}

// Returns the first match in insertion order, so later duplicates are never seen here.
std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : entries_)
        if (equalsIgnoringAsciiCase(key, name))
            return value;
    return std::nullopt;
}

// Percent-encodes every byte except ASCII letters, digits and -_.!~*'(), each byte of a multibyte
// UTF-8 character on its own, with upper-case hex. Example: "a b/é" becomes "a%20b%2F%C3%A9".
std::string encodeUriComponent(std::string_view text) {
    static constexpr std::string_view kKept = "-_.!~*'()";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High nibble, then low nibble: a space (0x20) becomes "%20".
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The client

namespace {

void initCurlOnce() {
    static std::once_flag flag;
    // curl_global_init must run once, before any other curl call; call_once also makes a
    // concurrent first client wait until it has run.
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isHeaderSafe(std::string_view text) {
    // The view is built with an explicit length so that NUL is part of the search set. Any of
    // these bytes could end the header line early.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A header name is an HTTP token: no blanks, no separators that curl would misread.
bool isHeaderName(std::string_view name) {
    // Also used to check the request method in start.
    return !name.empty() && isHeaderSafe(name) &&
           name.find_first_of(" \t:") == std::string_view::npos;
}

// Either returns the full list or throws std::invalid_argument after freeing the lines already
// appended, so the caller never owns a half-built list.
curl_slist* buildHeaderList(const HttpRequest& request) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        // When curl_slist_append returns null, the previous list is kept rather than lost.
        if (auto* next = curl_slist_append(list, line.c_str()))
            list = next;
    };
    for (const auto& [name, value] : request.headers.entries()) {
        if (!isHeaderName(name) || !isHeaderSafe(value)) {
            curl_slist_free_all(list);
            throw std::invalid_argument("ongeldige HTTP-header: " + name);
        }
        // curl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would otherwise add a form content type to bodies and wait for "100 Continue".
    if (request.body && !request.headers.has("Content-Type"))
        append("Content-Type:");
    // A header with no value tells curl to leave out the one it would add itself.
    append("Expect:");
    return list;
}

std::string describeFailure(CURLcode code, const char* detail) {
    // Example: "Netwerkfout: <curl's text> (<trimmed error buffer>)"; the part in brackets appears
    // only when curl wrote a detail.
    std::string message = "Netwerkfout: ";
    message += curl_easy_strerror(code);
    if (detail && *detail) {
        message += " (";
        message += trimmed(detail);
        message += ")";
    }
    return message;
}

// Removes the file's cookies of one host: curl can only drop all cookies at once, so the jar is
// emptied and refilled with every cookie that would not be sent to that host.
bool cookieBelongsToHost(std::string_view line, std::string_view host) {
    // A Netscape-format cookie line starts with the domain, up to the first tab. Example: host
    // "mail.example.com" and domain ".example.com" become "example.com"; host[4] is '.' and the
    // suffix matches, so the cookie belongs to the host. "badexample.com" fails, because host[2]
    // is 'd'.
    std::string_view domain = line.substr(0, line.find('\t'));
    if (domain.starts_with("#HttpOnly_"))
        domain.remove_prefix(10);
    if (domain.starts_with('.'))
        domain.remove_prefix(1);
    if (equalsIgnoringAsciiCase(domain, host))
        return true;
    // A domain cookie of a parent domain is sent to the host as well.
    return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
           equalsIgnoringAsciiCase(host.substr(host.size() - domain.size()), domain);
}

std::string hostOf(std::string_view hostOrUrl) {
    std::string text(hostOrUrl);
    if (text.find("://") == std::string::npos)
        text = "http://" + text;
    std::string host;
    if (CURLU* url = curl_url()) {
        char* part = nullptr;
        if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            host = part;
            curl_free(part);
        }
        curl_url_cleanup(url);
    }
    return host.empty() ? std::string(hostOrUrl) : host;
}

// Missing parent directories are created with owner-only permissions, while existing ones keep
// theirs. Errors from the filesystem calls are only collected. open has no O_TRUNC, so stored
// cookies survive. Its mode applies only when the file is created, so an existing file is
// tightened with fchmod.
void makePrivateFile(const std::filesystem::path& file) {
    std::error_code error;
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), error)) {
        std::filesystem::create_directories(file.parent_path(), error);
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, error);
    }
    // Cookies are session credentials: the jar is readable by the user only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        logWarn("cookiebestand kan niet worden aangemaakt: " + file.string());
        return;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

// The multi handle and each easy handle get raw pointers to Impl and to each Transfer, so neither
// may move while curl can call back. Both are held behind unique_ptr for that reason.
struct HttpClient::Impl {
    // Owns one request. Its destructor frees the easy handle and the header list. requestBody must
    // live as long as the handle, because CURLOPT_POSTFIELDS points into it without copying.
    struct Transfer {
        std::uint64_t id = 0;
        Impl* owner = nullptr;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::string requestBody;
        HttpResponse response;
        std::optional<StreamHandlers> stream;
        // Makes onResponse run at most once per transfer.
        bool responseDelivered = false;
        // Once set, the body and header callbacks return 0, which makes curl abort the transfer,
        // and a pending attach skips it.
        bool abandoned = false;
        std::optional<Promise<HttpResponse>> promise;
        CancellationRegistration cancelRegistration;
        char errorBuffer[CURL_ERROR_SIZE] = {};

        ~Transfer() {
            if (easy)
                curl_easy_cleanup(easy);
            curl_slist_free_all(headerList);
        }
    };

    // Passed to GLib as the data of one fd source and deleted by that source's destroy notify.
    struct FdWatch {
        Impl* owner;
        curl_socket_t fd;
    };

    // Uses the GlibScheduler's context when the scheduler is one, else the thread-default context.
    // Either way a reference is held until ~Impl. The share carries only cookies, so every
    // transfer and the jar see one cookie store.
    Impl(Scheduler& s, HttpClientOptions options)
        : scheduler(s), cookieFile(std::move(options.cookieFile)),
          trustedAuthorities(std::move(options.trustedAuthorities)) {
        initCurlOnce();
        auto* glib = dynamic_cast<GlibScheduler*>(&s);
        context = glib ? g_main_context_ref(glib->context()) : g_main_context_ref_thread_default();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        openCookieJar();
    }

    ~Impl() {
        // The map is emptied before any promise fails, so code that runs on failure finds no
        // transfer to cancel or release. Each easy handle leaves the multi handle before
        // curl_multi_cleanup, and is freed by pending.clear() before the share it uses is cleaned
        // up.
        auto pending = std::move(transfers);
        transfers.clear();
        for (auto& [id, transfer] : pending) {
            curl_multi_remove_handle(multi, transfer->easy);
            // Awaiting tasks end quietly: nobody is left to deliver their reply.
            transfer->promise->fail(Cancelled{});
        }
        pending.clear();
        timer.cancel();
        curl_multi_cleanup(multi);
        for (auto& [fd, source] : watches)
            dropSource(source);
        watches.clear();
        curl_easy_cleanup(jar); // writes the jar file once more
        curl_share_cleanup(share);
        g_main_context_unref(context);
    }

    // The jar handle never sends anything: it holds the share's cookies for reading, clearing
    // and writing the file. The file is read by a handle of its own, because curl reads a
    // handle's cookie files again before every write, which would bring cleared cookies back.
    void openCookieJar() {
        // The jar exists even without a file, so clearCookies always has a handle to read and edit
        // the shared cookies.
        jar = curl_easy_init();
        curl_easy_setopt(jar, CURLOPT_SHARE, share);
        if (!cookieFile)
            return;
        // The file exists with mode 0600 before curl first opens it.
        makePrivateFile(*cookieFile);
        CURL* loader = curl_easy_init();
        curl_easy_setopt(loader, CURLOPT_SHARE, share);
        curl_easy_setopt(loader, CURLOPT_COOKIEFILE, cookieFile->c_str());
        // "RELOAD" makes curl read the cookie file into the share now. The loader handle is then
        // freed, and the cookies stay in the share.
        curl_easy_setopt(loader, CURLOPT_COOKIELIST, "RELOAD");
        curl_easy_cleanup(loader);
        curl_easy_setopt(jar, CURLOPT_COOKIEJAR, cookieFile->c_str());
    }

    // Writes the share's cookies to the file through the jar's COOKIEJAR; does nothing when there
    // is no file.
    void flushCookies() {
        if (cookieFile)
            curl_easy_setopt(jar, CURLOPT_COOKIELIST, "FLUSH");
    }

    void clearCookies(std::string_view hostOrUrl) {
        const std::string host = hostOf(hostOrUrl);
        std::vector<std::string> kept;
        curl_slist* all = nullptr;
        curl_easy_getinfo(jar, CURLINFO_COOKIELIST, &all);
        for (auto* item = all; item; item = item->next)
            if (!cookieBelongsToHost(item->data, host))
                kept.emplace_back(item->data);
        curl_slist_free_all(all);
        curl_easy_setopt(jar, CURLOPT_COOKIELIST, "ALL");
        for (const auto& line : kept)
            curl_easy_setopt(jar, CURLOPT_COOKIELIST, line.c_str());
        flushCookies();
    }

    // Each interceptor works on a copy, so one that throws has its changes dropped, and the
    // request as it was before it carries on. Interceptors run in the order they were added.
    HttpRequest intercept(HttpRequest request) {
        for (const auto& [id, interceptor] : interceptors) {
            HttpRequest changed = request;
            try {
                interceptor(changed);
                request = std::move(changed);
            } catch (const std::exception& e) {
                logWarn(std::string("HTTP-interceptor overgeslagen: ") + e.what());
            } catch (...) {
                logWarn("HTTP-interceptor overgeslagen");
            }
        }
        return request;
    }

    // ---- starting and ending transfers

    std::uint64_t start(HttpRequest request, std::optional<StreamHandlers> handlers,
                        Promise<HttpResponse> promise, const CancellationToken& token) {
        // Interceptors run before the method is checked, so they may change it. A throw from here
        // or from buildHeaderList reaches the caller before any transfer is stored.
        request = intercept(std::move(request));
        if (!isHeaderName(request.method))
            throw std::invalid_argument("ongeldige HTTP-methode: " + request.method);
        auto transfer = std::make_unique<Transfer>();
        transfer->id = nextId++;
        transfer->owner = this;
        transfer->stream = std::move(handlers);
        transfer->promise.emplace(std::move(promise));
        transfer->headerList = buildHeaderList(request);
        transfer->easy = curl_easy_init();
        // If curl cannot make a handle, the unique_ptr frees the Transfer and its header list.
        if (!transfer->easy)
            throw NetworkError("Netwerkfout: curl kan geen verzoek maken");
        configure(*transfer, request);
        const auto id = transfer->id;
        // The reference stays valid after the move, because the map holds the unique_ptr and the
        // Transfer itself does not move.
        Transfer& ref = *transfer;
        transfers.emplace(id, std::move(transfer));
        // The registration is stored in the Transfer, so it goes when the transfer is freed.
        ref.cancelRegistration = token.onCancel([this, id] { cancel(id); });
        if (driving == 0) {
            attach(id);
        } else {
            // curl refuses new transfers from inside its own callbacks (a stream handler that
            // starts a request): such a transfer joins on the next loop turn.
            scheduler.post(tasks.guard([this, id] { attach(id); }));
        }
        return id;
    }

    // Runs at once or from a posted task; a transfer cancelled or finished in between is skipped.
    void attach(std::uint64_t id) {
        auto it = transfers.find(id);
        if (it == transfers.end() || it->second->abandoned)
            return;
        if (curl_multi_add_handle(multi, it->second->easy) == CURLM_OK)
            return;
        // If curl refuses the handle, the transfer leaves the map and its promise fails. The
        // extracted node frees the Transfer when this scope ends.
        auto node = transfers.extract(it);
        node.mapped()->promise->fail(NetworkError("Netwerkfout: verzoek kan niet worden gestart"));
    }

    // Only http and https are allowed, and redirects are not followed, so a 3xx comes back as the
    // response. An empty ACCEPT_ENCODING offers every encoding curl can decode, and an empty
    // COOKIEFILE turns on the cookie engine without reading a file. PRIVATE lets processCompleted
    // find the Transfer from the easy handle.
    void configure(Transfer& t, const HttpRequest& request) {
        CURL* easy = t.easy;
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        if (trustedAuthorities)
            curl_easy_setopt(easy, CURLOPT_CAINFO, trustedAuthorities->c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        configureMethod(t, request);
    }

    // A body is sent with an explicit size, so bytes after a NUL still go out; a POST without a
    // body sends an empty one.
    static void configureMethod(Transfer& t, const HttpRequest& request) {
        CURL* easy = t.easy;
        if (request.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.body || request.method == "POST") {
            t.requestBody = request.body.value_or("");
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t.requestBody.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.requestBody.c_str());
        }
        // A body makes curl send POST; any other method with or without one is named outright.
        const bool curlChoosesIt = request.method == "POST" || request.method == "HEAD" ||
                                   (request.method == "GET" && !request.body);
        if (!curlChoosesIt)
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Cancelling may happen inside a curl callback (a stream handler that cancels), where the
    // handle must not be removed: the awaiting task learns at once, the handle goes later.
    void cancel(std::uint64_t id) {
        auto it = transfers.find(id);
        if (it == transfers.end())
            return;
        it->second->abandoned = true;
        // The awaiting task learns of the cancellation now, before the handle is removed on a
        // later loop turn.
        it->second->promise->fail(Cancelled{});
        release(id);
    }

    // Guarded by the client's TaskScope, so the posted work never runs after the client is gone.
    // If finish has already extracted the id, it does nothing. Otherwise the handle leaves the
    // multi handle and the extracted node frees the Transfer.
    void release(std::uint64_t id) {
        scheduler.post(tasks.guard([this, id] {
            auto node = transfers.extract(id);
            if (node.empty())
                return;
            curl_multi_remove_handle(multi, node.mapped()->easy);
        }));
    }

    void finish(Transfer* transfer, CURLcode code) {
        // Extracting first makes a second finish, or a later release of the same id, find nothing.
        auto node = transfers.extract(transfer->id);
        if (node.empty())
            return;
        curl_multi_remove_handle(multi, transfer->easy);
        if (code == CURLE_OK) {
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->response.status);
            char* url = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
            if (url)
                transfer->response.effectiveUrl = url;
            // Buffered sends pass straight through. A stream whose onResponse was not yet called
            // gets it here. If that handler throws, the promise has already been rejected and is
            // not resolved.
            if (deliverResponse(*transfer))
                transfer->promise->resolve(std::move(transfer->response));
        } else {
            transfer->promise->fail(NetworkError(describeFailure(code, transfer->errorBuffer)));
        }
        // The file is written after every finished transfer, whether it succeeded or failed.
        flushCookies();
    }

    void processCompleted() {
        int queued = 0;
        // Reads every queued message; only CURLMSG_DONE ones end a transfer.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (transfer)
                finish(transfer, message->data.result);
        }
    }

    // ---- reply data

    // Calls the stream's onResponse once, before the first chunk. False when the handler threw
    // (the transfer then fails with that error).
    static bool deliverResponse(Transfer& t) {
        // Buffered sends, and streams already told, need nothing.
        if (!t.stream || t.responseDelivered)
            return true;
        t.responseDelivered = true;
        if (!t.stream->onResponse)
            return true;
        try {
            t.stream->onResponse(t.response.status, t.response.headers);
            return true;
        } catch (...) {
            t.promise->reject(std::current_exception());
            t.abandoned = true;
            return false;
        }
    }

    // curl calls this once per header line, including the status line and the blank line that ends
    // each header block. Any return other than length aborts the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
        auto& t = *static_cast<Transfer*>(userdata);
        const size_t length = size * count;
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            t.response.headers = {}; // a new response (after "100 Continue" or the like)
        } else if (trimmed(line).empty()) {
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            // Interim 1xx blocks are skipped, so onResponse sees only the final status and its
            // headers, and it runs before any body, even for replies without one.
            if (status >= 200) {
                t.response.status = status;
                if (!deliverResponse(t))
                    return 0;
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Name and value are trimmed; lines without a colon are ignored.
            t.response.headers.add(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        }
        return t.abandoned ? 0 : length;
    }

    // A buffered send collects the whole body. A stream passes each chunk to onChunk, calling
    // onResponse first if it has not run yet. A handler that throws rejects the promise with its
    // own exception and aborts the transfer.
    static size_t onBody(char* data, size_t size, size_t count, void* userdata) {
        auto& t = *static_cast<Transfer*>(userdata);
        const size_t length = size * count;
        if (t.abandoned)
            return 0;
        if (!t.stream) {
            t.response.body.append(data, length);
            return length;
        }
        if (!deliverResponse(t))
            return 0;
        if (!t.stream->onChunk)
            return length;
        try {
            t.stream->onChunk(std::string_view(data, length));
        } catch (...) {
            t.promise->reject(std::current_exception());
            t.abandoned = true;
            return 0;
        }
        // The chunk handler may have cancelled the transfer, which sets abandoned.
        return t.abandoned ? 0 : length;
    }

    // ---- driving curl from the loop

    static int onTimer(CURLM*, long timeoutMs, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        // A negative timeout means curl wants no timer; any other value replaces the stored one.
        // Even 0 runs on a later loop turn.
        if (timeoutMs < 0) {
            self->timer.cancel();
        } else {
            // Never drive curl from inside its own callback: run on the next loop turn.
            self->timer = self->scheduler.after(Millis{timeoutMs}, [self] { self->onTimeout(); });
        }
        return 0;
    }

    void onTimeout() {
        int running = 0;
        // While driving is above zero, start posts new transfers instead of attaching them.
        // processCompleted runs after the count drops, so promise handlers that start requests
        // attach at once.
        ++driving;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        --driving;
        processCompleted();
    }

    static int onSocket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        static_cast<Impl*>(userp)->watch(fd, what);
        return 0;
    }

    static void dropSource(GSource* source) {
        g_source_destroy(source);
        g_source_unref(source);
    }

    // Each call replaces the fd's previous source. CURL_POLL_REMOVE only drops it. ERR and HUP are
    // always watched, so a closed socket reaches curl as CURL_CSELECT_ERR.
    void watch(curl_socket_t fd, int what) {
        if (auto it = watches.find(fd); it != watches.end()) {
            dropSource(it->second);
            watches.erase(it);
        }
        if (what == CURL_POLL_REMOVE)
            return;
        int condition = G_IO_ERR | G_IO_HUP;
        if (what & CURL_POLL_IN)
            condition |= G_IO_IN;
        if (what & CURL_POLL_OUT)
            condition |= G_IO_OUT;
        GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition));
        // GLib stores every callback as GSourceFunc; the fd source calls it with its own type.
        auto callback = reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Impl::onFd));
        // The destroy notify deletes the FdWatch when the source is destroyed in dropSource.
        g_source_set_callback(source, callback, new FdWatch{this, fd},
                              [](gpointer data) { delete static_cast<FdWatch*>(data); });
        g_source_attach(source, context);
        watches.emplace(fd, source);
    }

    static gboolean onFd(gint fd, GIOCondition condition, gpointer data) {
        Impl* self = static_cast<FdWatch*>(data)->owner; // the watch may go during the action
        int flags = 0;
        if (condition & G_IO_IN)
            flags |= CURL_CSELECT_IN;
        if (condition & G_IO_OUT)
            flags |= CURL_CSELECT_OUT;
        if (condition & (G_IO_ERR | G_IO_HUP))
            flags |= CURL_CSELECT_ERR;
        int running = 0;
        ++self->driving;
        curl_multi_socket_action(self->multi, fd, flags, &running);
        --self->driving;
        self->processCompleted();
        // The source stays until curl asks watch to drop or replace it.
        return G_SOURCE_CONTINUE;
    }

    Scheduler& scheduler;
    std::optional<std::filesystem::path> cookieFile;
    std::optional<std::filesystem::path> trustedAuthorities;
    // Referenced in the constructor, released in ~Impl.
    GMainContext* context = nullptr;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    CURL* jar = nullptr;
    // Pairs of id and interceptor; an empty id marks one added without an id.
    std::vector<std::pair<std::string, HttpInterceptor>> interceptors;
    // One GSource reference per socket, released through dropSource.
    std::map<curl_socket_t, GSource*> watches;
    // nextId starts at 1 and only grows, so no id is used twice in one client.
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    std::uint64_t nextId = 1;
    int driving = 0; // inside curl_multi_socket_action, where curl accepts no new transfers
    ScopedTimer timer;

    // Lives in the awaiting coroutine: when that task is dropped before the reply, the transfer
    // is stopped instead of running on for nobody.
    class Guard {
    public:
        // The token is taken from the client's TaskScope. The destructor checks it before touching
        // impl_, which may already be gone.
        Guard(Impl& impl, std::uint64_t id) : client_(impl.tasks.token()), impl_(&impl), id_(id) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            // finish extracts the transfer before resolving, so after a normal reply this finds
            // nothing. Only a task dropped while its transfer is still stored releases it.
            if (!client_.isCancelled() && impl_->transfers.contains(id_))
                impl_->release(id_);
        }

    private:
        CancellationToken client_; // cancelled once the client is gone
        Impl* impl_;
        std::uint64_t id_;
    };

    // Last: destroyed first, so posted work and guards never touch a client that is gone.
    TaskScope tasks;
};

// Delegates with no trusted authorities, so curl's default CA setup is used.
HttpClient::HttpClient(Scheduler& scheduler, std::optional<std::filesystem::path> cookieFile)
    : HttpClient(scheduler, HttpClientOptions{std::move(cookieFile), std::nullopt}) {}

HttpClient::HttpClient(Scheduler& scheduler, HttpClientOptions options)
    : scheduler_(scheduler), impl_(std::make_unique<Impl>(scheduler, std::move(options))) {}

HttpClient::~HttpClient() = default;

Task<HttpResponse> HttpClient::send(HttpRequest request, CancellationToken token) {
    // A cancelled token starts nothing. An invalid method or header throws from start before the
    // guard exists.
    token.throwIfCancelled();
    auto [future, promise] = makePromise<HttpResponse>(scheduler_);
    const auto id = impl_->start(std::move(request), std::nullopt, promise, token);
    // Declared after start, so the guard lives in the coroutine frame and runs when that frame
    // ends or is destroyed.
    Impl::Guard guard(*impl_, id);
    co_return co_await std::move(future);
}

// The same path as send, except that onHeader and onBody hand the reply to the handlers; the
// response body stays empty, because chunks go to onChunk.
Task<HttpResponse> HttpClient::stream(HttpRequest request, StreamHandlers handlers,
                                      CancellationToken token) {
    token.throwIfCancelled();
    auto [future, promise] = makePromise<HttpResponse>(scheduler_);
    const auto id = impl_->start(std::move(request), std::move(handlers), promise, token);
    Impl::Guard guard(*impl_, id);
    co_return co_await std::move(future);
}

void HttpClient::addInterceptor(HttpInterceptor interceptor) {
    // Always added, and runs after every interceptor added before it.
    impl_->interceptors.emplace_back(std::string(), std::move(interceptor));
}

bool HttpClient::addInterceptorOnce(std::string_view id, HttpInterceptor interceptor) {
    // An empty id never counts as taken, so a call with one always adds.
    for (const auto& entry : impl_->interceptors)
        if (!entry.first.empty() && entry.first == id)
            return false;
    impl_->interceptors.emplace_back(std::string(id), std::move(interceptor));
    return true;
}

void HttpClient::clearCookies(std::string_view host) {
    impl_->clearCookies(host);
}

void HttpClient::flushCookies() {
    impl_->flushCookies();
}

// Counts every stored transfer, including cancelled ones whose release has not run yet.
std::size_t HttpClient::activeTransfers() const {
    return impl_->transfers.size();
}

} // namespace parvel::core
