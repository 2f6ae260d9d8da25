// Every /mail/ request of the client: lists, threads, mails, actions, search, attachments,
// send, sync, folders, debug counts and the event stream.
#include "backend/backend_context.hpp"

#include "backend/search_query.hpp"
#include "backend/thread_builder.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "mail/records_json.hpp"
#include "session/records_json.hpp"

#include <sodium.h>

#include <array>
#include <charconv>
#include <tuple>

namespace parvel::backend {
namespace {

// The highest thread-list limit; larger requests are clamped to it.
constexpr int kMaxListLimit = 500;
// The longest label, in bytes, that a label change accepts.
constexpr std::size_t kMaxLabelLength = 256;
constexpr const char* kNotFound = "Niet gevonden";

// An absent or empty value gives the fallback. Otherwise the whole text must be a decimal int:
// trailing text, a leading '+' or a number beyond int range is a 400. Values in range are clamped,
// not refused, so limit=9999 becomes 500 and limit=0 becomes 1.
int intParam(const std::optional<std::string>& text, int fallback, int min, int max,
             const char* name) {
    if (!text || text->empty())
        return fallback;
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || ptr != text->data() + text->size())
        throw HttpError(400, std::string("Ongeldige waarde voor ") + name + ".");
    return std::clamp(value, min, max);
}

// These are the body-field rules: absent or null gives the fallback, anything but a JSON integer
// (including 5.0) is a 400, and integers are clamped to [min, max].
int intField(const nlohmann::json& body, const char* name, int fallback, int min, int max) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return fallback;
    if (!it->is_number_integer())
        throw HttpError(400, std::string(name) + " moet een getal zijn.");
    return std::clamp(it->get<int>(), min, max);
}

// Null counts as absent. Any non-string value is refused instead of converted.
std::optional<std::string> textField(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw HttpError(400, std::string(name) + " moet tekst zijn.");
    return it->get<std::string>();
}

// The list field `name`, or null when it is absent or null; anything else but a list is refused.
const nlohmann::json* optionalList(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return nullptr;
    if (!it->is_array())
        throw HttpError(400, std::string(name) + " moet een lijst zijn.");
    return &*it;
}

// Each entry must be a non-empty string of at most 256 bytes, and one bad entry refuses the whole
// request. Duplicates are kept as sent.
std::vector<std::string> stringList(const nlohmann::json& body, const char* name) {
    std::vector<std::string> out;
    const nlohmann::json* list = optionalList(body, name);
    if (!list)
        return out;
    for (const auto& entry : *list) {
        if (!entry.is_string() || entry.get<std::string>().empty() ||
            entry.get<std::string>().size() > kMaxLabelLength)
            throw HttpError(400, std::string(name) + " bevat een ongeldig label.");
        out.push_back(entry.get<std::string>());
    }
    return out;
}

// A value that is blank after trimming counts as absent, so "?folder=%20" behaves like no folder.
// Present values come back trimmed.
std::optional<std::string> nonEmptyQuery(const Exchange& ex, const char* name) {
    auto value = ex.query(name);
    if (value)
        *value = std::string(core::trimmed(*value));
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// The connections a list or search covers: the named one (which must be the user's), else
// every connection of the named provider, else all. A provider that does not match the named
// connection is ignored: merged listings send the session's provider with every connection.
std::vector<std::string> scopeOf(BackendContext& ctx, const Exchange& ex, std::int64_t userId,
                                 const std::optional<std::string>& connectionId) {
    // A named connection that is not the user's is a 404, never an empty scope.
    if (connectionId) {
        if (!ctx.connections.find(userId, *connectionId))
            throw HttpError(404, "Verbinding niet gevonden.");
        return {*connectionId};
    }
    const auto provider = ex.query("provider");
    std::vector<std::string> ids;
    // An unknown provider name counts as no filter, so every connection of the user is listed.
    for (const auto& record : ctx.connections.listForUser(userId))
        if (!provider || !session::parseProviderName(*provider) ||
            session::providerName(record.connection.provider) == *provider)
            ids.push_back(record.id());
    return ids;
}

ConnectionRecord ownConnection(BackendContext& ctx, std::int64_t userId, const std::string& id) {
    auto record = ctx.connections.find(userId, id);
    if (!record)
        throw HttpError(404, "Verbinding niet gevonden.");
    return *record;
}

void replyOk(Exchange& ex) {
    ex.replyJson(200, nlohmann::json{{"ok", true}});
}

std::string nowIso(const BackendContext& ctx) {
    return core::toIsoString(ctx.scheduler.now());
}

// folder is required. limit defaults to 100 within 1–500. subfolder and connection scope are
// optional.
void listThreads(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    ThreadListQuery q;
    q.userId = user.record.id;
    const auto folder = nonEmptyQuery(ex, "folder");
    if (!folder)
        throw HttpError(400, "folder ontbreekt.");
    q.folder = *folder;
    q.limit = intParam(ex.query("limit"), 100, 1, kMaxListLimit, "limit");
    if (auto before = nonEmptyQuery(ex, "before")) {
        const auto parsed = core::parseIsoInstant(*before);
        if (!parsed)
            throw HttpError(400, "Ongeldige waarde voor before.");
        // before is parsed and written back in the one ISO form, so the store compares a single
        // format.
        q.before = core::toIsoString(*parsed);
    }
    q.subfolder = nonEmptyQuery(ex, "outlookSubfolderId");
    q.connectionIds = scopeOf(ctx, ex, user.record.id, nonEmptyQuery(ex, "connectionId"));
    // The store produces the reply JSON text itself, which is sent unchanged.
    ex.replyJsonText(200, ctx.mail.listThreadsJson(q));
}

void threadAction(BackendContext& ctx, Exchange& ex, const std::string& id, ThreadAction action,
                  const char* reason) {
    const auto user = ctx.requireUser(ex);
    // The thread is looked up first so its account is known for the change event. An action that
    // returns false is also answered 404.
    const auto thread = ctx.mail.findThread(user.record.id, id);
    if (!thread || !ctx.mail.applyThreadAction(user.record.id, id, action))
        throw HttpError(404, kNotFound);
    ctx.mailChanged(user.record.id, thread->accountId, id, "", reason);
    replyOk(ex);
}

// Moves the thread to spam and reports an unsubscribe based on the List-Unsubscribe value of the
// thread's last mail id. A thread without mail is a 404, because there is no mail to take that
// value from.
void spamNewsletter(BackendContext& ctx, Exchange& ex, const std::string& id) {
    const auto user = ctx.requireUser(ex);
    const auto thread = ctx.mail.findThread(user.record.id, id);
    if (!thread || thread->mailIds.empty())
        throw HttpError(404, kNotFound);
    const auto latest = ctx.mail.findMail(user.record.id, thread->mailIds.back());
    // The spam move's result is not checked; the reply below is built from the latest mail only.
    ctx.mail.applyThreadAction(user.record.id, id, ThreadAction::Spam);
    mail::SpamNewsletterResult result;
    result.ok = true;
    if (latest && latest->listUnsubscribe) {
        // Nothing is sent from here: the unsubscribe request is simulated and reported as made.
        result.unsubscribeAttempted = true;
        result.unsubscribeOk = true;
        result.unsubscribeDetail =
            "Afmelding verstuurd via List-Unsubscribe (" + *latest->listUnsubscribe + ")";
    } else {
        result.unsubscribeDetail = "Geen List-Unsubscribe-kop gevonden";
    }
    ctx.mailChanged(user.record.id, thread->accountId, id, "", "spam");
    ex.replyJson(200, result);
}

MailRef requireMail(BackendContext& ctx, std::int64_t userId, const std::string& id) {
    auto ref = ctx.mail.findMail(userId, id);
    if (!ref)
        throw HttpError(404, kNotFound);
    return *ref;
}

void sync(BackendContext& ctx, Exchange& ex, const std::string& providerName) {
    const auto user = ctx.requireUser(ex);
    // The provider name must be known even when a connectionId is given, though a named connection
    // is used whatever its provider.
    const auto provider = session::parseProviderName(providerName);
    if (!provider)
        throw HttpError(400, "Onbekende provider: " + providerName);
    std::vector<ConnectionRecord> records;
    if (auto id = nonEmptyQuery(ex, "connectionId")) {
        records.push_back(ownConnection(ctx, user.record.id, *id));
    } else {
        for (auto& record : ctx.connections.listForUser(user.record.id))
            if (record.connection.provider == *provider)
                records.push_back(record);
    }
    long long threads = 0, mails = 0;
    for (const auto& record : records) {
        // Changes are counted against each connection's previous lastSyncedAt, and then the mark
        // moves to now. A change event goes out only for connections where something changed.
        const auto [t, m] = ctx.mail.changedSince(record.id(), record.connection.lastSyncedAt);
        threads += t;
        mails += m;
        ctx.connections.setLastSynced(record.id(), nowIso(ctx));
        if (t + m > 0)
            ctx.mailChanged(user.record.id, record.id(), "", "", "sync");
    }
    // The counts are sums over every synced connection. connectionErrors is always an empty list.
    ex.replyJson(200, nlohmann::json{{"ok", true},
                                     {"threadsUpserted", threads},
                                     {"mailsUpserted", mails},
                                     {"connectionErrors", nlohmann::json::array()}});
}

void folderCounts(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    auto connections = nlohmann::json::array();
    long long totalThreads = 0, totalMails = 0;
    // The scope here ignores any connectionId; only the provider filter applies.
    for (const auto& id : scopeOf(ctx, ex, user.record.id, std::nullopt)) {
        const auto record = *ctx.connections.find(user.record.id, id);
        nlohmann::json folders = nlohmann::json::object();
        // Folders are keyed by name, with each folder's thread count as the value. mailCount and
        // threadCount are totals over the whole connection.
        for (const auto& count : ctx.mail.folderCounts(id))
            folders[count.folder] = count.threads;
        const auto threads = ctx.mail.threadCount(id);
        const auto mails = ctx.mail.mailCount(id);
        totalThreads += threads;
        totalMails += mails;
        connections.push_back({{"connectionId", id},
                               {"email", record.connection.email},
                               {"folders", folders},
                               {"threadCount", threads},
                               {"mailCount", mails}});
    }
    ex.replyJson(200, nlohmann::json{
                          {"connections", connections},
                          {"totals", {{"threadCount", totalThreads}, {"mailCount", totalMails}}}});
}

void folders(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    auto out = nlohmann::json::array();
    // These six folders are always listed, with each id also used as the list key. "archive" is
    // shown as "Done".
    const std::array<std::pair<const char*, const char*>, 6> standard{{{"inbox", "Inbox"},
                                                                       {"sent", "Verzonden"},
                                                                       {"drafts", "Concepten"},
                                                                       {"archive", "Done"},
                                                                       {"trash", "Prullenbak"},
                                                                       {"spam", "Spam"}}};
    for (const auto& [id, name] : standard)
        out.push_back(mail::Folder{id, name, id});
    bool outlook = false;
    // The Outlook subfolders are added once when any connection in scope is Outlook, not once per
    // connection.
    for (const auto& id : scopeOf(ctx, ex, user.record.id, nonEmptyQuery(ex, "connectionId")))
        outlook = outlook || ctx.connections.find(user.record.id, id)->connection.provider ==
                                 session::MailProviderKind::Outlook;
    if (outlook)
        for (const auto& sub : outlookSubfolders())
            out.push_back(mail::Folder{std::string(sub.id), std::string(sub.name),
                                       std::string(sub.folderKey)});
    ex.replyJson(200, out);
}

// Each entry must be an object with a string email. The email is trimmed and must contain '@' and
// be at most 320 characters. A name is kept only when it is a non-empty string; other name values
// are ignored rather than refused.
std::vector<mail::Participant> recipients(const nlohmann::json& body, const char* name) {
    std::vector<mail::Participant> out;
    const nlohmann::json* list = optionalList(body, name);
    if (!list)
        return out;
    for (const auto& entry : *list) {
        if (!entry.is_object() || !entry.contains("email") || !entry.at("email").is_string())
            throw HttpError(400, std::string("Ongeldige ontvanger in ") + name + ".");
        mail::Participant p{std::string(core::trimmed(entry.at("email").get<std::string>())),
                            std::nullopt};
        if (p.email.find('@') == std::string::npos || p.email.size() > 320)
            throw HttpError(400, "Ongeldig e-mailadres: " + p.email);
        if (auto n = entry.find("name");
            n != entry.end() && n->is_string() && !n->get<std::string>().empty())
            p.name = n->get<std::string>();
        out.push_back(std::move(p));
    }
    return out;
}

std::string decodedBase64(const std::string& text, const std::string& filename) {
    // The buffer allows 3 bytes per 4 characters plus 3 spare, which bounds the decoded length
    // because skipped whitespace only shortens the output. For 8 characters the buffer holds 9
    // bytes, and the result is at most 6.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // Blanks, CR, LF and tabs inside the text are skipped. Any other non-base64 character, or a
    // decode that does not fit, is a 400 that names the file.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \r\n\t", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw HttpError(400, "Bijlage \"" + filename + "\" is geen geldige base64.");
    out.resize(length);
    return out;
}

std::vector<StoredAttachment> uploadedFiles(const nlohmann::json& body) {
    std::vector<StoredAttachment> files;
    const nlohmann::json* list = optionalList(body, "attachments");
    if (!list)
        return files;
    for (const auto& entry : *list) {
        if (!entry.is_object())
            throw HttpError(400, "Ongeldige bijlage.");
        StoredAttachment file;
        // The filename defaults to "bijlage" and the type to application/octet-stream. A missing
        // contentBase64 decodes to nothing and is refused below.
        file.meta.filename = textField(entry, "filename").value_or("bijlage");
        file.meta.mimeType = textField(entry, "mimeType").value_or("application/octet-stream");
        const auto content = textField(entry, "contentBase64").value_or("");
        file.bytes = decodedBase64(content, file.meta.filename);
        // An empty file would arrive as nothing at all; refuse rather than send it silently.
        if (file.bytes->empty())
            throw HttpError(400, "Bijlage \"" + file.meta.filename + "\" is leeg.");
        file.meta.sizeBytes = static_cast<long long>(file.bytes->size());
        files.push_back(std::move(file));
    }
    return files;
}

// Builds a minimal plain-text message with From, To, Subject, Date and the text body, using CRLF
// line ends. Cc, Bcc, the HTML body and the attachments are left out, and header values are
// written as stored, without encoding.
std::string emlOf(const mail::Mail& m) {
    auto line = [](const mail::Participant& p) {
        return p.name ? *p.name + " <" + p.email + ">" : p.email;
    };
    std::string to;
    for (const auto& p : m.to)
        to += (to.empty() ? "" : ", ") + line(p);
    std::string text = m.bodyText;
    return "From: " + line(m.from) + "\r\nTo: " + to + "\r\nSubject: " + m.subject +
           "\r\nDate: " + m.receivedAt +
           "\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           text + "\r\n";
}

// Characters that file systems commonly refuse, and control bytes below 0x20, become '_'. Bytes
// above 0x7F pass through. An empty subject becomes "bericht", and the name is cut to 120 bytes
// before ".eml" is appended.
std::string emlName(const std::string& subject) {
    std::string name;
    for (char c : subject)
        name.push_back(std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos &&
                               static_cast<unsigned char>(c) >= 0x20
                           ? c
                           : '_');
    if (name.empty())
        name = "bericht";
    return name.substr(0, 120) + ".eml";
}

void send(BackendContext& ctx, Exchange& ex) {
    const auto user = ctx.requireUser(ex);
    // An earlier answer for the same user and key is replayed before the body is even read. A
    // repeat is therefore answered the same way whatever body it carries.
    const auto idempotencyKey = ex.header("Idempotency-Key");
    if (idempotencyKey)
        if (auto earlier = ctx.sent.answered(user.record.id, *idempotencyKey)) {
            ex.replyJson(200, *earlier);
            return;
        }
    const auto body = ex.jsonBody();
    StoredMail stored;
    auto& m = stored.mail;
    m.to = recipients(body, "to");
    m.cc = recipients(body, "cc");
    m.bcc = recipients(body, "bcc");
    // To, cc and bcc together need at least one address.
    if (m.to.empty() && m.cc.empty() && m.bcc.empty())
        throw HttpError(400, "Voeg minstens één ontvanger toe.");
    m.subject = textField(body, "subject").value_or("");
    m.bodyHtml = textField(body, "bodyHtml").value_or("");
    m.bodyText = textField(body, "bodyText").value_or("");
    const auto mode = textField(body, "mode").value_or("now");
    if (mode != "now" && mode != "scheduled")
        throw HttpError(400, "Ongeldige verzendwijze.");
    std::optional<core::Instant> sendAt;
    // Scheduled mode needs a scheduledAt that parses as an instant; missing or malformed text is
    // the same 400.
    if (mode == "scheduled") {
        const auto at = textField(body, "scheduledAt");
        sendAt = at ? core::parseIsoInstant(*at) : std::nullopt;
        if (!sendAt)
            throw HttpError(400, "Ingepland verzenden vraagt een geldig tijdstip.");
    }
    stored.files = uploadedFiles(body);

    const auto replyTo = textField(body, "inReplyToMailId");
    const auto forwardOf = textField(body, "forwardSourceMailId");
    std::optional<MailRef> source;
    // A forward source must exist, or the request is a 404. A reply source that is not found is
    // ignored, and the mail then goes out as a new thread.
    if (forwardOf) {
        source = ctx.mail.findMail(user.record.id, *forwardOf);
        if (!source)
            throw HttpError(404, "De door te sturen mail is niet gevonden.");
    } else if (replyTo) {
        source = ctx.mail.findMail(user.record.id, *replyTo);
    }

    // The sender is chosen in this order: an explicit connectionId, then the source mail's
    // connection, then the first connection of the query's provider (or the first at all when no
    // provider is given). If none is found, the request is a 400.
    std::optional<ConnectionRecord> connection;
    if (auto id = nonEmptyQuery(ex, "connectionId"))
        connection = ownConnection(ctx, user.record.id, *id);
    else if (source)
        connection = ctx.connections.find(user.record.id, source->connectionId);
    if (!connection) {
        const auto provider = ex.query("provider").value_or("");
        for (auto& record : ctx.connections.listForUser(user.record.id))
            if (provider.empty() || session::providerName(record.connection.provider) == provider) {
                connection = record;
                break;
            }
    }
    if (!connection)
        throw HttpError(400, "Geen mailbox gekoppeld om vanuit te verzenden.");

    // A forward carries the original as a .eml attachment, added after the uploaded files.
    if (forwardOf) {
        StoredAttachment original;
        original.meta.filename = emlName(source->mail.subject);
        original.meta.mimeType = "message/rfc822";
        original.bytes = emlOf(source->mail);
        original.meta.sizeBytes = static_cast<long long>(original.bytes->size());
        stored.files.push_back(std::move(original));
    }
    // Sent mail is from the mailbox's own address, so the app recognises its own send.
    m.from = {connection->connection.email, connection->connection.displayName};
    std::optional<std::string> threadId;
    // The reply joins the source's thread only when it is sent from the source's own connection.
    // Forwards and replies from another mailbox start a new thread.
    if (source && !forwardOf && source->connectionId == connection->id())
        threadId = source->mail.threadId;
    // Mail for a later time is held by the server and goes out at that time.
    const auto answer = ctx.outbox.submit(*connection, threadId, std::move(stored), sendAt);
    // The record holds the key (possibly absent), the raw query, the raw body, the answer and the
    // time, so the key lookup above can replay it.
    ctx.sent.record(user.record.id, idempotencyKey, ex.rawQuery(), std::string(ex.body()), answer,
                    core::toIsoString(ctx.scheduler.now()));
    ex.replyJson(200, answer);
}

// Writes two names. The quoted filename is an ASCII form where control bytes, non-ASCII bytes, '"'
// and '\' become '_'. filename* carries the percent-encoded UTF-8 name. "é.txt" gives
// filename="__.txt" and filename*=UTF-8''%C3%A9.txt.
std::string contentDisposition(bool inlineView, const std::string& filename) {
    std::string ascii;
    for (char c : filename)
        ascii.push_back(static_cast<unsigned char>(c) < 0x20 ||
                                static_cast<unsigned char>(c) > 0x7e || c == '"' || c == '\\'
                            ? '_'
                            : c);
    return std::string(inlineView ? "inline" : "attachment") + "; filename=\"" + ascii +
           "\"; filename*=UTF-8''" + percentEncoded(filename);
}

void attachmentFile(BackendContext& ctx, Exchange& ex, const PathParams& p) {
    const auto user = ctx.requireUser(ex);
    auto file = ctx.mail.attachmentFile(user.record.id, p.at("mailId"), p.at("attId"));
    if (!file)
        throw HttpError(404, "Bijlage niet gevonden.");
    // The file is shown inline only for inline=1 exactly; any other value downloads it.
    const bool inlineView = ex.query("inline") == "1";
    ex.setHeader("Content-Disposition", contentDisposition(inlineView, file->filename));
    // The bytes come from mail senders: never let them run as a page of this origin.
    ex.setHeader("Content-Security-Policy", "sandbox");
    // nosniff stops browsers from guessing a type other than the stored one.
    ex.setHeader("X-Content-Type-Options", "nosniff");
    // An empty stored type is sent as application/octet-stream.
    ex.replyBytes(200, file->mimeType.empty() ? "application/octet-stream" : file->mimeType,
                  std::move(file->bytes));
}

void meetingResponse(BackendContext& ctx, Exchange& ex, const std::string& id) {
    const auto user = ctx.requireUser(ex);
    const auto body = ex.jsonBody();
    // The action is checked before the mail is looked up, so a bad action is a 400 even for an
    // unknown mail.
    const auto action = textField(body, "action").value_or("");
    if (action != "accept" && action != "tentative" && action != "decline")
        throw HttpError(400, "Ongeldige reactie; kies accept, tentative of decline.");
    const auto ref = ctx.mail.findMail(user.record.id, id);
    if (!ref)
        throw HttpError(404, kNotFound);
    const auto& meta = ref->mail.messageMeta;
    // Only a mail whose Outlook meeting type reads meetingRequest, in any letter case, can be
    // answered; anything else is a 409.
    const bool invitation =
        meta && meta->outlook && meta->outlook->meetingMessageType &&
        core::lowerAscii(*meta->outlook->meetingMessageType) == "meetingrequest";
    if (!invitation)
        throw HttpError(409, "Dit bericht is geen openstaande uitnodiging.");
    ctx.mail.recordMeetingResponse(user.record.id, id, action);
    ctx.mailChanged(user.record.id, ref->connectionId, ref->mail.threadId, id, "meeting-response");
    replyOk(ex);
}

} // namespace

void addMailRoutes(Router& router, BackendContext& ctx) {
    router.add("POST", "/mail/sync/{provider}",
               [&ctx](Exchange& ex, const PathParams& p) { sync(ctx, ex, p.at("provider")); });
    router.add("GET", "/mail/debug/folder-counts",
               [&ctx](Exchange& ex, const PathParams&) { folderCounts(ctx, ex); });
    router.add("GET", "/mail/folders",
               [&ctx](Exchange& ex, const PathParams&) { folders(ctx, ex); });
    router.add("GET", "/mail/threads",
               [&ctx](Exchange& ex, const PathParams&) { listThreads(ctx, ex); });

    // Registered before /mail/threads/{id} so "search" is never read as a thread id.
    router.add("GET", "/mail/threads/search", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        // An empty q is answered with an empty list without searching. limit defaults to 80 within
        // 1–200.
        const std::string q(core::trimmed(ex.query("q").value_or("")));
        const int limit = intParam(ex.query("limit"), 80, 1, 200, "limit");
        const auto scope = scopeOf(ctx, ex, user.record.id, nonEmptyQuery(ex, "connectionId"));
        ex.replyJson(200, q.empty() ? nlohmann::json::array()
                                    : nlohmann::json(ctx.mail.search(user.record.id, scope, q,
                                                                     limit, ctx.scheduler.now())));
    });
    router.add("POST", "/mail/threads/search/deep", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        const auto body = ex.jsonBody();
        const std::string q(core::trimmed(textField(body, "q").value_or("")));
        const auto connectionId = textField(body, "connectionId");
        if (!connectionId)
            throw HttpError(400, "connectionId ontbreekt.");
        // This is called only for its 404 when the connection is not the user's; the record itself
        // is not used.
        ownConnection(ctx, user.record.id, *connectionId);
        const int limit = intField(body, "limit", 50, 1, 200);
        // Queries under two bytes return no hits. A change event goes out only when the search
        // found something.
        const auto hits = q.size() < 2 ? std::vector<mail::Thread>{}
                                       : ctx.mail.deepSearch(user.record.id, *connectionId, q,
                                                             limit, ctx.scheduler.now());
        if (!hits.empty())
            ctx.mailChanged(user.record.id, *connectionId, "", "", "deep-search");
        ex.replyJson(200, hits);
    });

    router.add("GET", "/mail/threads/{id}", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        auto thread = ctx.mail.threadWithMessages(user.record.id, p.at("id"));
        if (!thread)
            throw HttpError(404, kNotFound);
        ex.replyJson(200, *thread);
    });
    const std::array<std::tuple<const char*, ThreadAction, const char*>, 4> actions{{
        {"archive", ThreadAction::Archive, "archive"},
        {"trash", ThreadAction::Trash, "trash"},
        {"spam", ThreadAction::Spam, "spam"},
        {"restore", ThreadAction::Restore, "restore"},
    }};
    // action and reason are copied into init-captures, giving each lambda its own values;
    // structured bindings could not be captured by name before C++20. This registers one POST
    // route per entry.
    for (const auto& [name, action, reason] : actions) {
        router.add("POST", std::string("/mail/threads/{id}/") + name,
                   [&ctx, action = action, reason = reason](Exchange& ex, const PathParams& p) {
                       threadAction(ctx, ex, p.at("id"), action, reason);
                   });
    }
    router.add("POST", "/mail/threads/{id}/spam-newsletter",
               [&ctx](Exchange& ex, const PathParams& p) { spamNewsletter(ctx, ex, p.at("id")); });

    router.add("GET", "/mail/messages/{id}", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        ex.replyJson(200, requireMail(ctx, user.record.id, p.at("id")).mail);
    });
    router.add("POST", "/mail/messages/{id}/refetch", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        auto m = ctx.mail.refetch(user.record.id, p.at("id"));
        if (!m)
            throw HttpError(404, kNotFound);
        ex.replyJson(200, *m);
    });
    router.add("POST", "/mail/messages/{id}/read", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        const auto body = ex.jsonBody();
        auto it = body.find("isRead");
        // isRead must be a JSON boolean. The body is checked before the mail lookup, so a bad body
        // is a 400 even for an unknown mail.
        if (it == body.end() || !it->is_boolean())
            throw HttpError(400, "isRead ontbreekt.");
        const auto ref = requireMail(ctx, user.record.id, p.at("id"));
        ctx.mail.setRead(user.record.id, p.at("id"), it->get<bool>());
        ctx.mailChanged(user.record.id, ref.connectionId, ref.mail.threadId, ref.mail.id, "read");
        replyOk(ex);
    });
    router.add("POST", "/mail/messages/{id}/labels", [&ctx](Exchange& ex, const PathParams& p) {
        const auto user = ctx.requireUser(ex);
        const auto body = ex.jsonBody();
        // Both lists are validated before the mail is looked up. The event carries the mail's
        // connection and thread, so listeners can refresh just that thread.
        const auto add = stringList(body, "add");
        const auto remove = stringList(body, "remove");
        const auto ref = requireMail(ctx, user.record.id, p.at("id"));
        ctx.mail.changeLabels(user.record.id, p.at("id"), add, remove);
        ctx.mailChanged(user.record.id, ref.connectionId, ref.mail.threadId, ref.mail.id, "labels");
        replyOk(ex);
    });
    router.add("POST", "/mail/messages/{id}/meeting-response",
               [&ctx](Exchange& ex, const PathParams& p) { meetingResponse(ctx, ex, p.at("id")); });
    router.add("GET", "/mail/messages/{mailId}/attachments/{attId}/file",
               [&ctx](Exchange& ex, const PathParams& p) { attachmentFile(ctx, ex, p); });

    router.add("POST", "/mail/attachments/backfill-text", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        const auto body = ex.jsonBody();
        const int limit = intField(body, "limit", 200, 1, 1000);
        // The connectionId comes from the body here, while any provider filter still comes from
        // the query.
        const auto scope = scopeOf(ctx, ex, user.record.id, textField(body, "connectionId"));
        ex.replyJson(200, nlohmann::json{{"extracted", ctx.mail.backfillAttachmentText(
                                                           user.record.id, scope, limit)}});
    });
    router.add("POST", "/mail/send", [&ctx](Exchange& ex, const PathParams&) { send(ctx, ex); });

    router.add("GET", "/mail/events", [&ctx](Exchange& ex, const PathParams&) {
        // The stream also accepts its token from the query. No reply is written here; the raw
        // message is handed to ctx.events.open.
        const auto user = ctx.requireUser(ex, TokenSources::HeaderCookieOrQuery);
        // The fault armed at the time of opening applies for the stream's whole life. Without one,
        // the stream is normal and pings is 0.
        const auto fault = ctx.streamFault ? ctx.streamFault->stream : StreamFault::None;
        const int pings = ctx.streamFault ? ctx.streamFault->pings : 0;
        ctx.events.open(ex.message(), user.record.id, fault, pings);
    });
}

} // namespace parvel::backend
