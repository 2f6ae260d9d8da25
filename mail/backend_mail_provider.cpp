/*
 * Talks to the mail backend over HTTP for one provider session at a time, and keeps a server-sent
 * event stream open to learn of new mail. Most reads and changes first call ensureMailSession. It
 * compares the active mailbox from the mailbox-state source with the last aligned session key and,
 * on a change, connects: provider_ switches, background sync restarts and a sync request is posted
 * in the background. Most requests go through call, which turns 404, other non-2xx replies and
 * unreadable JSON into errors. Changes end in notifyAll, which sends listeners one debounced
 * change signal. The event stream, a watchdog timer and window visibility decide when the stream
 * reconnects.
 */
#include "mail/backend_mail_provider.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "mail/identifiers.hpp"
#include "mail/provider_choice.hpp"
#include "mail/provider_error.hpp"
#include "mail/records_json.hpp"
#include "session/session_token.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace parvel::mail {
namespace {

using nlohmann::json;

// Folder keys under which an Outlook folder id may narrow a listing.
bool acceptsOutlookFolderId(std::string_view folder) {
    // Plain "inbox" is not listed, so an Outlook subfolder id never narrows the main inbox
    // listing.
    static constexpr std::string_view kKeys[] = {
        "inbox_nested", "outlook_mailbox_nested", "drafts", "sent", "archive", "trash", "spam"};
    return std::find(std::begin(kKeys), std::end(kKeys), folder) != std::end(kKeys);
}

// "?a=1&b=2" with every value URL-encoded; parameters without a value are left out.
class Query {
public:
    // The first parameter opens with '?' and later ones with '&'; names are appended unencoded,
    // e.g. adding q then limit gives "?q=x&limit=5".
    Query& add(std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            text_ += text_.empty() ? '?' : '&';
            text_ += name;
            text_ += '=';
            text_ += core::encodeUriComponent(*value);
        }
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The id is encoded as a single path component.
std::string threadPath(std::string_view threadId) {
    return "/mail/threads/" + core::encodeUriComponent(threadId);
}

std::string messagePath(std::string_view mailId) {
    return "/mail/messages/" + core::encodeUriComponent(mailId);
}

// The message of a failing reply: the JSON `error` text, else the body, else "API fout (n)".
std::string failureMessage(long status, const std::string& body) {
    // An empty body gives e.g. "API fout (500)"; a body that is not JSON, or has no string error
    // member, is returned whole.
    if (body.empty())
        return "API fout (" + std::to_string(status) + ")";
    const auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_object())
        if (auto it = parsed.find("error"); it != parsed.end() && it->is_string())
            return it->get<std::string>();
    return body;
}

// Any mismatch between the JSON and T during conversion becomes a ProviderError with the API error
// code, so callers see a single error kind for malformed answers.
template <typename T> T decoded(const json& answer) {
    try {
        return answer.get<T>();
    } catch (const json::exception&) {
        throw ProviderError("Ongeldig antwoord van de server", std::string(error_codes::kApiError));
    }
}

std::string base64(std::string_view bytes) {
    // g_base64_encode returns a newly allocated string that must be released with g_free, which is
    // why it is copied into std::string first.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

json participantsJson(const std::vector<Participant>& list) {
    auto out = json::array();
    for (const auto& p : list)
        out.push_back({{"email", p.email}, {"name", p.name.value_or("")}});
    return out;
}

json sendBody(const OutgoingMessage& message, const std::vector<OutgoingFile>& files,
              const SendOptions& options) {
    auto attachments = json::array();
    // Attachments already serialised in the options take precedence, and the raw files are then
    // ignored entirely.
    if (options.serializedAttachments) {
        for (const auto& a : *options.serializedAttachments)
            attachments.push_back({{"filename", a.filename},
                                   {"mimeType", a.mimeType},
                                   {"contentBase64", a.contentBase64}});
    } else {
        for (const auto& f : files)
            attachments.push_back({{"filename", f.filename},
                                   {"mimeType", f.mimeType},
                                   {"contentBase64", base64(f.bytes)}});
    }
    auto optionalText = [](const std::optional<std::string>& v) {
        return v ? json(*v) : json(nullptr);
    };
    // bcc is always sent empty; absent reply, forward and schedule fields go out as JSON null.
    return {{"to", participantsJson(message.to)},
            {"cc", participantsJson(message.cc)},
            {"bcc", json::array()},
            {"subject", message.subject},
            {"bodyHtml", message.bodyHtml},
            {"bodyText", message.bodyText},
            {"inReplyToMailId", optionalText(message.inReplyToMailId)},
            {"forwardSourceMailId", optionalText(message.forwardSourceMailId)},
            {"mode", sendModeName(options.mode)},
            {"scheduledAt", optionalText(options.scheduledAt)},
            {"attachments", std::move(attachments)}};
}

// The connection of the mail being forwarded or answered, when it belongs to the session's
// provider; a reply then leaves through the mailbox that received the original.
std::optional<std::string> connectionOfSource(const OutgoingMessage& message,
                                              const std::string& provider) {
    // A forward source takes precedence over a reply source. The connection is used only when the
    // id's text before the first ':' equals the provider name, e.g. a source id starting "gmail:"
    // under an outlook session yields nothing.
    const auto& source =
        message.forwardSourceMailId ? message.forwardSourceMailId : message.inReplyToMailId;
    if (!source)
        return std::nullopt;
    const auto connection = parseConnectionFromId(*source);
    if (!connection || source->substr(0, source->find(':')) != provider)
        return std::nullopt;
    return connection;
}

const char* providerNameOf(CredentialsType type) {
    // IMAP and mock credentials have no backend provider name, and callers treat nullptr as
    // unsupported.
    switch (type) {
    case CredentialsType::Gmail:
        return "gmail";
    case CredentialsType::Outlook:
        return "outlook";
    case CredentialsType::Imap:
    case CredentialsType::Mock:
        break;
    }
    return nullptr;
}

// Characters, not bytes: a query of one letter outside ASCII is still one letter.
std::size_t characterCount(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), e.g. "é" is two bytes but
    // one character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string sessionKey(const char* provider, const std::optional<std::string>& connectionId) {
    // E.g. "outlook:" followed by the connection id, or by nothing when there is none; the key
    // tells apart sessions of one provider with different connections.
    return std::string(provider) + ":" + connectionId.value_or("");
}

} // namespace

BackendMailProvider::BackendMailProvider(core::HttpClient& http, core::KeyValueStore& tokens,
                                         std::string baseUrl, core::Scheduler& scheduler)
    : http_(http), tokens_(tokens), baseUrl_(std::move(baseUrl)), scheduler_(scheduler),
      actions_(scheduler) {}

BackendMailProvider::~BackendMailProvider() {
    // Cancelling the lifetime token first aborts requests sent under it, before the sync timers
    // and the stream are torn down.
    lifetime_.cancel();
    stopBackgroundSync();
}

void BackendMailProvider::setMailboxStateSource(MailboxStateSource source) {
    mailboxState_ = std::move(source);
}

void BackendMailProvider::setThreadActionObserver(ThreadActionObserver observer) {
    threadActionObserver_ = std::move(observer);
}

std::int64_t BackendMailProvider::nowMs() const {
    return core::epochMillis(scheduler_.now());
}

// ---- the request rule

core::Task<json> BackendMailProvider::call(std::string method, std::string pathAndQuery,
                                           std::optional<std::string> body,
                                           std::optional<std::string> idempotencyKey) {
    // Every request carries a JSON content type and is cancelled with the provider's lifetime; an
    // idempotency key is added only when one is given.
    core::HttpRequest request;
    request.method = std::move(method);
    request.url = baseUrl_ + pathAndQuery;
    request.headers.set("Content-Type", "application/json");
    if (idempotencyKey)
        request.headers.set("Idempotency-Key", *idempotencyKey);
    request.body = std::move(body);
    auto sending = http_.send(std::move(request), lifetime_.token());
    const auto response = co_await std::move(sending);
    // 404 gets its own NotFoundError, so a missing item can be told apart from other failures.
    if (response.status == 404)
        throw NotFoundError();
    if (response.status < 200 || response.status > 299)
        throw ProviderError(failureMessage(response.status, response.body),
                            std::string(error_codes::kApiError));
    // Answers the caller does not read may come without a body.
    if (core::trimmed(response.body).empty())
        co_return json();
    // A non-empty body that is not JSON is an error, not a null value.
    auto parsed = json::parse(response.body, nullptr, false);
    if (parsed.is_discarded())
        throw ProviderError("Ongeldig antwoord van de server", std::string(error_codes::kApiError));
    co_return parsed;
}

// ---- session alignment

BackendMailProvider::ActiveMailbox BackendMailProvider::activeMailbox() const {
    // Without a source the state is empty, so no account and no connection id are found.
    const MailboxState state = mailboxState_ ? mailboxState_() : MailboxState{};
    ActiveMailbox active;
    active.credentials = resolveActiveMailbox(state.accounts, state.activeAccountId,
                                              state.connections, state.realProvider);
    const Account* account = nullptr;
    // When no account has the active id, the first account stands in.
    for (const auto& a : state.accounts)
        if (a.id == state.activeAccountId)
            account = &a;
    if (!account && !state.accounts.empty())
        account = &state.accounts.front();
    if (account)
        active.connectionId = account->providerConnectionId;
    return active;
}

std::string BackendMailProvider::requireProvider() const {
    // Throws the auth error before any connect, and again after clearSessionAfterDisconnect.
    if (!provider_)
        throw ProviderError("Geen provider verbonden", std::string(error_codes::kAuthError));
    return *provider_;
}

core::Task<bool> BackendMailProvider::alignIfNeeded() {
    const auto active = activeMailbox();
    const char* type = providerNameOf(active.credentials.type);
    if (!type)
        throw ProviderError("Stel Gmail of Outlook in onder Integraties.",
                            std::string(error_codes::kAuthError));
    // Alignment is skipped only when both the provider name and the connection part of the key
    // match the last connect; switching between two accounts of one provider therefore reconnects.
    const auto key = sessionKey(type, active.connectionId);
    if (provider_ == type && alignedSessionKey_ == key)
        co_return false;
    auto connecting = connect(active.credentials);
    co_await std::move(connecting);
    // true tells callers of alignSessionToActiveMailbox that a connect took place.
    co_return true;
}

core::Task<void> BackendMailProvider::ensureMailSession() {
    auto aligning = alignIfNeeded();
    co_await std::move(aligning);
    // Records which session key served this account's data, so a later connect can tell whether
    // lists already shown came from another session.
    if (alignedSessionKey_)
        dataSessionOfAccount_[activeMailbox().credentials.accountId] = *alignedSessionKey_;
}

core::Task<bool> BackendMailProvider::alignSessionToActiveMailbox() {
    return alignIfNeeded();
}

core::Task<MailSession> BackendMailProvider::connect(MailboxCredentials credentials) {
    const char* name = providerNameOf(credentials.type);
    if (!name)
        throw ProviderError("Alleen Gmail/Outlook worden ondersteund via backend",
                            std::string(error_codes::kUnsupportedProvider));
    // The connection id comes from the active mailbox, not from the credentials passed in.
    const auto connectionId = activeMailbox().connectionId;
    const auto key = sessionKey(name, connectionId);
    // Background sync stops only when the provider changes; startBackgroundSync opens a stream
    // only if none is open, so a switch within one provider keeps the current stream.
    if (provider_ != name)
        stopBackgroundSync();
    provider_ = name;
    // The key is recorded before the backend confirms, so requests made meanwhile do not start a
    // second connect; alignBackendSession clears it again on failure.
    alignedSessionKey_ = key;
    startBackgroundSync();
    // Lists asked for after this alignment went out already name its connection, and what the
    // server's sync brings in arrives as "mail.new"; only answers given under another session
    // of this account need the change signal. Without this every list of a sign-in would be
    // fetched twice.
    const auto earlier = dataSessionOfAccount_.find(credentials.accountId);
    const bool announce = earlier != dataSessionOfAccount_.end() && earlier->second != key;
    // Runs detached and drops its errors; connect returns at once with a session named after the
    // provider, e.g. "gmail-session".
    core::spawn(alignBackendSession(name, connectionId, key, announce), [](std::exception_ptr) {});
    co_return MailSession{credentials.accountId, std::string(name) + "-session"};
}

core::Task<void> BackendMailProvider::alignBackendSession(std::string provider,
                                                          std::optional<std::string> connectionId,
                                                          std::string key, bool announce) {
    try {
        // connectionId is left out of the query when there is none.
        auto request = call("POST", "/mail/sync/" + core::encodeUriComponent(provider) +
                                        Query().add("connectionId", connectionId).text());
        co_await std::move(request);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        // Silent: the next request aligns again.
        if (alignedSessionKey_ == key)
            alignedSessionKey_.reset();
        co_return;
    }
    if (alignedSessionKey_ == key && announce)
        notifyAll();
}

void BackendMailProvider::clearSessionAfterDisconnect() {
    // Also forgets every per-account session record and the new-mail tracking, so the next request
    // connects from scratch.
    stopBackgroundSync();
    provider_.reset();
    alignedSessionKey_.reset();
    dataSessionOfAccount_.clear();
    newMail_.reset();
}

// ---- reading

core::Task<std::vector<Folder>> BackendMailProvider::listFolders() {
    co_await ensureMailSession();
    const auto provider = requireProvider();
    auto request =
        call("GET", "/mail/folders" + Query()
                                          .add("provider", provider)
                                          .add("connectionId", activeMailbox().connectionId)
                                          .text());
    co_return decoded<std::vector<Folder>>(co_await std::move(request));
}

core::Task<std::vector<Thread>> BackendMailProvider::fetchThreads(std::string folder,
                                                                  std::optional<std::string>,
                                                                  int limit,
                                                                  FetchThreadsOptions options) {
    co_await ensureMailSession();
    const auto provider = requireProvider();
    std::optional<std::string> connectionId;
    // A caller-supplied connection id that is blank after trimming is ignored, and the active
    // mailbox's id is used instead.
    if (options.connectionId && !core::trimmed(*options.connectionId).empty())
        connectionId = core::trimmed(*options.connectionId);
    else
        connectionId = activeMailbox().connectionId;
    std::optional<std::string> subfolder;
    // The subfolder narrows the listing only for the folder keys that acceptsOutlookFolderId
    // lists.
    if (options.outlookSubfolderId && acceptsOutlookFolderId(folder))
        subfolder = options.outlookSubfolderId;
    auto request = call("GET", "/mail/threads" + Query()
                                                     .add("provider", provider)
                                                     .add("folder", folder)
                                                     .add("limit", std::to_string(limit))
                                                     .add("connectionId", connectionId)
                                                     .add("outlookSubfolderId", subfolder)
                                                     .add("before", options.before)
                                                     .text());
    auto threads = decoded<std::vector<Thread>>(co_await std::move(request));
    // Only the first page of the plain inbox feeds newMail_; the ids it returns as fresh for that
    // connection are fetched and announced in the background.
    if (folder == "inbox" && !options.before && !subfolder) {
        auto fresh = newMail_.inboxListed(connectionId.value_or(""), threads);
        if (!fresh.empty())
            core::spawn(announceNewMail(std::move(fresh)), [](std::exception_ptr) {});
    }
    co_return threads;
}

core::Task<void> BackendMailProvider::announceNewMail(std::vector<std::string> mailIds) {
    for (const auto& id : mailIds) {
        // Each mail is fetched and announced on its own; a failure is logged and the loop moves
        // on, while cancellation ends it.
        try {
            auto fetching = fetchMail(core::MailId(id));
            const Mail mail = co_await std::move(fetching);
            emit(MailAdded{mail});
        } catch (const core::Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            core::logWarn("nieuwe mail " + id + " niet opgehaald: " + e.what());
        }
    }
}

core::Task<Thread> BackendMailProvider::fetchThread(core::ThreadId threadId) {
    co_await ensureMailSession();
    // Uses the same path as fetchThreadMails, but decodes the whole answer as a Thread.
    auto request = call("GET", threadPath(threadId.value()));
    co_return decoded<Thread>(co_await std::move(request));
}

core::Task<std::vector<Mail>> BackendMailProvider::fetchThreadMails(core::ThreadId threadId) {
    co_await ensureMailSession();
    auto request = call("GET", threadPath(threadId.value()));
    const json answer = co_await std::move(request);
    // A missing or null messages member yields an empty list rather than an error.
    if (!answer.is_object() || !answer.contains("messages") || answer["messages"].is_null())
        co_return std::vector<Mail>{};
    co_return decoded<std::vector<Mail>>(answer["messages"]);
}

core::Task<Mail> BackendMailProvider::fetchMail(core::MailId mailId) {
    co_await ensureMailSession();
    auto request = call("GET", messagePath(mailId.value()));
    co_return decoded<Mail>(co_await std::move(request));
}

core::Task<Mail> BackendMailProvider::refetchMailContent(core::MailId mailId) {
    co_await ensureMailSession();
    auto request = call("POST", messagePath(mailId.value()) + "/refetch");
    co_return decoded<Mail>(co_await std::move(request));
}

bool BackendMailProvider::offers(OptionalOperation) const {
    // Every optional operation is reported as available.
    return true;
}

core::Task<std::vector<Thread>> BackendMailProvider::searchThreads(std::string query,
                                                                   SearchOptions options) {
    const std::string text(core::trimmed(query));
    // A blank query returns no threads without aligning the session or calling the server.
    if (text.empty())
        co_return std::vector<Thread>{};
    co_await ensureMailSession();
    std::optional<std::string> limit;
    // A limit of 0 is treated as no limit and left out of the query.
    if (options.limit && *options.limit != 0)
        limit = std::to_string(*options.limit);
    auto request =
        call("GET", "/mail/threads/search" + Query()
                                                 .add("q", text)
                                                 .add("limit", limit)
                                                 .add("connectionId", activeMailbox().connectionId)
                                                 .text());
    co_return decoded<std::vector<Thread>>(co_await std::move(request));
}

core::Task<std::vector<Thread>> BackendMailProvider::searchThreadsDeep(std::string query,
                                                                       SearchOptions options) {
    const std::string text(core::trimmed(query));
    // Needs at least two characters, e.g. "ab" or "éa", and an explicit non-empty connection id;
    // otherwise it returns no threads without making a request.
    if (characterCount(text) < 2 || !options.connectionId || options.connectionId->empty())
        co_return std::vector<Thread>{};
    co_await ensureMailSession();
    const json body{{"q", text},
                    {"connectionId", *options.connectionId},
                    {"limit", options.limit.value_or(kDefaultDeepSearchLimit)}};
    auto request = call("POST", "/mail/threads/search/deep", body.dump());
    co_return decoded<std::vector<Thread>>(co_await std::move(request));
}

core::Task<BackfillResult> BackendMailProvider::backfillAttachmentText(BackfillOptions options) {
    co_await ensureMailSession();
    json body = json::object();
    const auto connectionId =
        options.connectionId ? options.connectionId : activeMailbox().connectionId;
    if (connectionId)
        body["connectionId"] = *connectionId;
    body["limit"] = options.limit.value_or(kDefaultBackfillLimit);
    auto request = call("POST", "/mail/attachments/backfill-text", body.dump());
    const json answer = co_await std::move(request);
    BackfillResult result;
    // extracted keeps the BackfillResult default unless the answer holds an integer of that name.
    if (answer.is_object())
        if (auto it = answer.find("extracted"); it != answer.end() && it->is_number_integer())
            result.extracted = it->get<int>();
    co_return result;
}

// ---- changing

core::Task<Mail> BackendMailProvider::sendMail(OutgoingMessage message,
                                               std::vector<OutgoingFile> files,
                                               SendOptions options) {
    co_await ensureMailSession();
    const auto provider = requireProvider();
    // A reply or forward leaves through the original's connection when that matches the session's
    // provider, otherwise through the active mailbox.
    auto connectionId = connectionOfSource(message, provider);
    if (!connectionId)
        connectionId = activeMailbox().connectionId;
    auto sending = postSend(provider, std::move(connectionId), std::move(message), std::move(files),
                            std::move(options));
    co_return co_await std::move(sending);
}

core::Task<Mail> BackendMailProvider::sendMailFrom(SendingMailbox from, OutgoingMessage message,
                                                   std::vector<OutgoingFile> files,
                                                   SendOptions options) {
    // The send names its own mailbox, so it does not depend on the session; the session still
    // follows the active mailbox when there is one to follow.
    try {
        // Alignment errors of type ProviderError, such as an unsupported active mailbox, are
        // swallowed; cancellation and other exceptions still propagate.
        auto aligning = alignIfNeeded();
        co_await std::move(aligning);
    } catch (const ProviderError&) {
    }
    auto connectionId = connectionOfSource(message, from.provider);
    if (!connectionId)
        connectionId = from.connectionId;
    auto sending = postSend(from.provider, std::move(connectionId), std::move(message),
                            std::move(files), std::move(options));
    co_return co_await std::move(sending);
}

core::Task<Mail> BackendMailProvider::postSend(std::string provider,
                                               std::optional<std::string> connectionId,
                                               OutgoingMessage message,
                                               std::vector<OutgoingFile> files,
                                               SendOptions options) {
    // The options' idempotency key is sent as the Idempotency-Key header only when set.
    auto request = call(
        "POST",
        "/mail/send" + Query().add("provider", provider).add("connectionId", connectionId).text(),
        sendBody(message, files, options).dump(), options.idempotencyKey);
    const Mail sent = decoded<Mail>(co_await std::move(request));
    emit(MailAdded{sent}); // at once: the composer's own mail needs no debounce
    co_return sent;
}

std::optional<SendingMailbox>
BackendMailProvider::mailboxOfAccount(std::string_view accountId) const {
    // Finds the account by id, then requires a backend provider and, when the account names a
    // connection, that this connection is among the known ones; any miss yields nothing.
    const MailboxState state = mailboxState_ ? mailboxState_() : MailboxState{};
    const auto account = std::find_if(state.accounts.begin(), state.accounts.end(),
                                      [&](const Account& a) { return a.id == accountId; });
    if (account == state.accounts.end())
        return std::nullopt;
    const char* provider = providerNameOf(
        resolveActiveMailbox(state.accounts, accountId, state.connections, state.realProvider)
            .type);
    if (!provider)
        return std::nullopt;
    if (account->providerConnectionId) {
        const bool linked = std::any_of(
            state.connections.begin(), state.connections.end(),
            [&](const session::Connection& c) { return c.id == account->providerConnectionId; });
        if (!linked)
            return std::nullopt;
    }
    return SendingMailbox{provider, account->providerConnectionId};
}

core::Task<void> BackendMailProvider::markRead(core::MailId mailId, bool isRead) {
    co_await ensureMailSession();
    // The read flag is sent as an isRead boolean; success schedules a debounced change signal.
    auto request = call("POST", messagePath(mailId.value()) + "/read", json{{"isRead", isRead}}.dump());
    co_await std::move(request);
    notifyAll();
}

core::Task<void> BackendMailProvider::labelChange(std::string mailId, std::string label, bool add) {
    co_await ensureMailSession();
    const auto listed = json::array({label});
    // The label goes into one list and the other stays empty, e.g. adding "x" sends add ["x"] and
    // remove [].
    const json body{{"add", add ? listed : json::array()},
                    {"remove", add ? json::array() : listed}};
    auto request = call("POST", messagePath(mailId) + "/labels", body.dump());
    co_await std::move(request);
    notifyAll();
}

core::Task<void> BackendMailProvider::addLabel(core::MailId mailId, std::string label) {
    return labelChange(mailId.value(), std::move(label), true);
}

core::Task<void> BackendMailProvider::removeLabel(core::MailId mailId, std::string label) {
    return labelChange(mailId.value(), std::move(label), false);
}

core::Task<void> BackendMailProvider::threadAction(std::string threadId, std::string verb,
                                                   ThreadActionKind kind) {
    co_await ensureMailSession();
    // verb becomes the last path segment, e.g. "/mail/threads/<id>/archive".
    auto request = call("POST", threadPath(threadId) + "/" + verb);
    co_await std::move(request);
    // The observer hears of the action only after the server has accepted it.
    if (threadActionObserver_)
        threadActionObserver_(kind, threadId);
    notifyAll();
}

core::Task<void> BackendMailProvider::archive(core::ThreadId threadId) {
    // Each thread action is handed to actions_.run, which returns the task the caller awaits.
    return actions_.run(threadAction(threadId.value(), "archive", ThreadActionKind::Archive));
}

core::Task<void> BackendMailProvider::trash(core::ThreadId threadId) {
    return actions_.run(threadAction(threadId.value(), "trash", ThreadActionKind::Trash));
}

core::Task<void> BackendMailProvider::spam(core::ThreadId threadId) {
    return actions_.run(threadAction(threadId.value(), "spam", ThreadActionKind::Spam));
}

core::Task<void> BackendMailProvider::restoreToInbox(core::ThreadId threadId) {
    return actions_.run(threadAction(threadId.value(), "restore", ThreadActionKind::Restore));
}

core::Task<SpamNewsletterResult> BackendMailProvider::spamNewsletterStep(std::string threadId) {
    co_await ensureMailSession();
    auto request = call("POST", threadPath(threadId) + "/spam-newsletter");
    const auto result = decoded<SpamNewsletterResult>(co_await std::move(request));
    // Reported under its own SpamNewsletter kind, after the result has been decoded.
    if (threadActionObserver_)
        threadActionObserver_(ThreadActionKind::SpamNewsletter, threadId);
    notifyAll();
    co_return result;
}

core::Task<SpamNewsletterResult> BackendMailProvider::spamNewsletter(core::ThreadId threadId) {
    return actions_.run(spamNewsletterStep(threadId.value()));
}

// ---- manual sync and folder counts (no session alignment first)

core::Task<ManualSyncAnswer> BackendMailProvider::syncNow(std::string provider,
                                                          core::Millis abortAfter) {
    // A private cancellation source ends the request when the provider's lifetime is cancelled or
    // when abortAfter elapses; the registration and the timer are locals, so both are dropped when
    // the coroutine finishes.
    core::CancellationSource abort;
    auto registration = lifetime_.token().onCancel([&abort] { abort.cancel(); });
    core::ScopedTimer deadline = scheduler_.after(abortAfter, [&abort] { abort.cancel(); });
    core::HttpRequest request;
    request.method = "POST";
    request.url = baseUrl_ + "/mail/sync/" + core::encodeUriComponent(provider);
    request.headers.set("Content-Type", "application/json");
    auto sending = http_.send(std::move(request), abort.token());
    const auto response = co_await std::move(sending);
    // Unlike call, 404 is an ordinary HTTP error here, and an unparsable body gives an answer with
    // zero counts rather than an error.
    if (response.status < 200 || response.status > 299)
        throw std::runtime_error("HTTP " + std::to_string(response.status));
    const auto answer = json::parse(response.body, nullptr, false);
    ManualSyncAnswer out;
    if (!answer.is_object())
        co_return out;
    auto count = [&](const char* name) -> long long {
        auto it = answer.find(name);
        // Missing or non-numeric counts read as 0.
        return it != answer.end() && it->is_number() ? it->get<long long>() : 0;
    };
    out.threadsUpserted = count("threadsUpserted");
    out.mailsUpserted = count("mailsUpserted");
    // Only string messages of object entries are kept.
    if (auto it = answer.find("connectionErrors"); it != answer.end() && it->is_array())
        for (const auto& e : *it)
            if (e.is_object() && e.contains("message") && e["message"].is_string())
                out.connectionErrors.push_back(e["message"].get<std::string>());
    co_return out;
}

core::Task<FolderCounts> BackendMailProvider::outlookFolderCounts() {
    core::HttpRequest request;
    // No method is set, so the request uses HttpRequest's default; only the provider lifetime
    // cancels it.
    request.url = baseUrl_ + "/mail/debug/folder-counts?provider=outlook";
    request.headers.set("Content-Type", "application/json");
    auto sending = http_.send(std::move(request), lifetime_.token());
    const auto response = co_await std::move(sending);
    if (response.status < 200 || response.status > 299)
        throw std::runtime_error("HTTP " + std::to_string(response.status));
    const auto answer = json::parse(response.body, nullptr, false);
    if (!answer.is_object())
        throw std::runtime_error("Ongeldig antwoord van de server");
    auto number = [](const json& j, const char* name) -> long long {
        if (!j.is_object())
            return 0;
        auto it = j.find(name);
        return it != j.end() && it->is_number() ? it->get<long long>() : 0;
    };
    FolderCounts counts;
    if (auto it = answer.find("connections"); it != answer.end() && it->is_array())
        for (const auto& c : *it) {
            if (!c.is_object())
                continue;
            FolderCountsConnection line;
            line.email = c.value("email", "");
            const json folders = c.value("folders", json::object());
            // The inbox figure adds nested inbox folders, e.g. inbox 10 and inbox_nested 4 give
            // 14.
            line.inbox = number(folders, "inbox") + number(folders, "inbox_nested");
            line.threadCount = number(c, "threadCount");
            line.mailCount = number(c, "mailCount");
            counts.connections.push_back(std::move(line));
        }
    // Missing totals, or totals that are not an object, read as 0.
    const json totals = answer.value("totals", json::object());
    counts.totalThreads = number(totals, "threadCount");
    counts.totalMails = number(totals, "mailCount");
    co_return counts;
}

// ---- change signals

Unsubscribe BackendMailProvider::subscribeToChanges(MailChangeListener listener) {
    // Each listener gets a fresh id; subscribing also starts background sync if it is not running.
    const auto id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    startBackgroundSync();
    // The closure holds only a weak pointer to lifelineOfListeners_, so calling it after the
    // provider is gone does nothing, and a second call finds the id already erased and returns.
    auto alive = std::weak_ptr<int>(lifelineOfListeners_);
    return [this, id, alive] {
        if (alive.expired() || listeners_.erase(id) == 0)
            return;
        // The last unsubscribe stops the stream and the timers.
        if (listeners_.empty())
            stopBackgroundSync();
    };
}

void BackendMailProvider::notifyAll() {
    // While a signal is pending, further calls are absorbed, so a burst within kChangeDebounce
    // produces one event.
    if (notifyAllTimer_.pending())
        return;
    notifyAllTimer_ = scheduler_.after(sync_timing::kChangeDebounce, [this] {
        // Listeners receive a MailRemoved carrying kSyncSignalMailId as the generic change signal.
        emit(MailRemoved{std::string(kSyncSignalMailId)});
    });
}

void BackendMailProvider::emit(const MailChangeEvent& event) {
    // A listener may unsubscribe (or subscribe) while being told.
    auto listeners = listeners_;
    // Iterates a copy and skips ids removed during earlier calls; listeners added meanwhile are
    // not told of this event.
    for (auto& [id, listener] : listeners)
        if (listeners_.contains(id))
            listener(event);
}

// ---- background sync: the event stream, its watchdog and the window's visibility

void BackendMailProvider::startBackgroundSync() {
    // Repeated calls open no second stream and do not restart a pending watchdog.
    connectEventStream();
    if (!watchdogTimer_.pending())
        scheduleWatchdog();
    visibilityRegistered_ = true;
}

void BackendMailProvider::stopBackgroundSync() {
    // Resets the reconnect backoff and the ping flag, so the watchdog stays idle on the next
    // stream until the server pings again.
    visibilityRegistered_ = false;
    hiddenSinceMs_.reset();
    notifyAllTimer_.cancel();
    watchdogTimer_.cancel();
    reconnectTimer_.cancel();
    serverSendsPings_ = false;
    reconnectAttempt_ = 0;
    stream_.reset();
}

void BackendMailProvider::connectEventStream() {
    if (stream_)
        return;
    core::HttpRequest request;
    // The session token travels in the query as access_token.
    request.url = baseUrl_ + "/mail/events" +
                  Query().add("access_token", session::SessionToken(tokens_).read()).text();
    // Opening counts as activity, so the watchdog measures silence from this point.
    lastEventMs_ = nowMs();
    core::EventSource::Handlers handlers;
    handlers.onEvent = [this](const core::SseEvent& event) { onStreamEvent(event); };
    handlers.onError = [this](bool closed) { onStreamError(closed); };
    stream_ = std::make_unique<core::EventSource>(http_, scheduler_, std::move(request),
                                                  std::move(handlers));
}

void BackendMailProvider::onStreamEvent(const core::SseEvent& event) {
    // hello resets the reconnect backoff, ping enables the watchdog, and mail.new also informs the
    // new-mail tracking and schedules a change signal; other types are ignored and do not count as
    // activity.
    if (event.type == "hello") {
        lastEventMs_ = nowMs();
        reconnectAttempt_ = 0;
    } else if (event.type == "mail.new") {
        lastEventMs_ = nowMs();
        newMail_.serverAnnouncedNewMail();
        notifyAll();
    } else if (event.type == "ping") {
        lastEventMs_ = nowMs();
        serverSendsPings_ = true;
    }
}

void BackendMailProvider::onStreamError(bool closed) {
    // A stream that drops after it opened is re-established by the event source itself.
    if (!closed)
        return;
    // The closed stream is dropped, so connectEventStream can open a new one after the backoff.
    core::logWarn("SSE gesloten — plan reconnect");
    stream_.reset();
    scheduleReconnect();
}

void BackendMailProvider::scheduleReconnect() {
    if (reconnectTimer_.pending())
        return;
    // The delay is kReconnectBase doubled per attempt and capped at kReconnectCap, with the
    // exponent limited to 16 to keep the shift in range; e.g. the third reconnect waits four times
    // the base unless that exceeds the cap.
    const int exponent = std::min(reconnectAttempt_, 16);
    const auto delay = std::min(sync_timing::kReconnectCap,
                                core::Millis{sync_timing::kReconnectBase.count() << exponent});
    ++reconnectAttempt_;
    reconnectTimer_ = scheduler_.after(delay, [this] { connectEventStream(); });
}

void BackendMailProvider::scheduleWatchdog() {
    // Re-arms itself before checking, so the watchdog keeps firing every kWatchdogInterval until
    // stopBackgroundSync cancels it.
    watchdogTimer_ = scheduler_.after(sync_timing::kWatchdogInterval, [this] {
        scheduleWatchdog();
        checkSseHealthAndReconnectIfDead();
    });
}

void BackendMailProvider::checkSseHealthAndReconnectIfDead() {
    // Does nothing while a reconnect is pending or before the server has sent any ping, so a
    // stream without pings is never judged dead by silence.
    if (reconnectTimer_.pending() || !serverSendsPings_)
        return;
    if (!stream_) {
        scheduleReconnect();
        return;
    }
    const auto silentMs = nowMs() - lastEventMs_;
    if (silentMs < sync_timing::kStreamSilenceLimit.count())
        return;
    // Silence is logged in whole seconds, rounded half up, e.g. 45500 ms logs 46.
    const auto seconds = static_cast<long long>(std::floor(silentMs / 1000.0 + 0.5));
    core::logWarn("SSE stil " + std::to_string(seconds) + "s — forceer reconnect");
    stream_.reset();
    scheduleReconnect();
}

void BackendMailProvider::windowVisibilityChanged(bool visible) {
    // Visibility is tracked only while background sync runs.
    if (!visibilityRegistered_)
        return;
    if (!visible) {
        hiddenSinceMs_ = nowMs();
        return;
    }
    const auto since = std::exchange(hiddenSinceMs_, std::nullopt);
    // After a hidden period of at least kHiddenThreshold, the stream is checked and a change
    // signal is scheduled; shorter absences, or a show with no recorded hide, do nothing.
    if (since && nowMs() - *since >= sync_timing::kHiddenThreshold.count()) {
        checkSseHealthAndReconnectIfDead();
        notifyAll();
    }
}

} // namespace parvel::mail
