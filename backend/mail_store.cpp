/*
 * Stores one user's mail threads, messages and attachments in the threads, mails and attachments
 * tables, and serves listing, lookup, changes and search over them. Each thread row keeps a JSON
 * snapshot built by buildThread from its mails, plus query columns (folder, has_sent, visible,
 * last_active_at). Per-mail changes go through writeMail and then rebuildThread, so the snapshot
 * follows its mails. Reads show only visible = 1 threads: deepSearch reveals matching visible = 0
 * threads, and revealAwaiting promotes visible = 2 threads in budgeted batches. Search narrows
 * rows in SQL with instr on folded text, then matches and ranks each thread in C++.
 */
#include "backend/mail_store.hpp"

#include "backend/account_store.hpp"
#include "backend/attachment_text.hpp"
#include "backend/search_fold.hpp"
#include "backend/search_match.hpp"
#include "backend/seed/attachment_files.hpp"
#include "backend/thread_builder.hpp"
#include "core/time.hpp"
#include "mail/records_json.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>

namespace parvel::backend {
namespace {

// Folder keys listThreadsJson accepts; any other key returns an empty list without running a
// query.
constexpr std::array<std::string_view, 8> kFolderKeys{
    "inbox", "sent", "drafts",       "archive",
    "trash", "spam", "inbox_nested", "outlook_mailbox_nested"};

// Builds the parameter list for an IN clause, e.g. n = 3 gives "?, ?, ?". Callers return early on
// an empty id list because n = 0 would give "IN ()".
std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += i == 0 ? "?" : ", ?";
    return out;
}

// Folds name and address into one string, so a sender search matches either one. With no name, the
// address follows a single leading space.
std::string searchFrom(const mail::Participant& from) {
    return foldForSearch(from.name.value_or("") + " " + from.email);
}

// Writes one folded filename per line, each ending in a newline. backfillAttachmentText later
// appends extracted text to this column using the same separator.
std::string attachmentSearchText(const std::vector<StoredAttachment>& files) {
    std::string out;
    for (const auto& f : files)
        out += foldForSearch(f.meta.filename) + "\n";
    return out;
}

// nlohmann::json::parse throws on malformed stored JSON, and the exception reaches the caller.
mail::Mail parseMail(const std::string& json) {
    return nlohmann::json::parse(json).get<mail::Mail>();
}
mail::Thread parseThread(const std::string& json) {
    return nlohmann::json::parse(json).get<mail::Thread>();
}

bool hasLabel(const mail::Mail& m, std::string_view label) {
    return std::find(m.labels.begin(), m.labels.end(), label) != m.labels.end();
}

// Prepared once and reused for every insertFile call; the column order must match bind indices 1
// to 8 in insertFile.
Statement prepareFileInsert(Database& db) {
    return db.prepare("INSERT INTO attachments (mail_id, id, filename, mime_type, content_id, "
                      "is_inline, recipe, bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
}

// An unset isInline is stored as NULL rather than 0, so refetch can tell "unset" apart from false.
// Missing bytes are stored as NULL, which leaves the recipe as the only content attachmentFile and
// refetch can render.
void insertFile(Statement& insert, const std::string& mailId, const StoredAttachment& f) {
    insert.bind(1, mailId).bind(2, f.meta.id).bind(3, f.meta.filename).bind(4, f.meta.mimeType);
    insert.bind(5, f.meta.contentId);
    if (f.meta.isInline)
        insert.bind(6, *f.meta.isInline ? 1 : 0);
    else
        insert.bindNull(6);
    insert.bind(7, f.recipe);
    if (f.bytes)
        insert.bindBlob(8, *f.bytes);
    else
        insert.bindNull(8);
    insert.run();
}

} // namespace

// Inserts each thread's row, its mails and their attachment rows in one transaction, so a batch is
// stored whole or not at all. The thread row holds the snapshot buildThread derives from the
// thread's mails.
void MailStore::insertThreads(std::int64_t userId, const std::string& ownAddress,
                              std::vector<StoredThread>& threads) {
    // All rows in the batch share one updated_at, so changedSince counts the batch together.
    const std::string now = nowIso();
    Transaction tx(db_);
    auto insThread = db_.prepare(
        "INSERT INTO threads (id, connection_id, user_id, folder, subfolder, has_sent, visible, "
        "last_active_at, updated_at, json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto insMail = db_.prepare(
        "INSERT INTO mails (id, thread_id, connection_id, user_id, received_at, updated_at, "
        "list_unsubscribe, attachments_deferred, search_subject, search_from, search_body, "
        "search_attachment, json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto insFile = prepareFileInsert(db_);
    for (auto& t : threads) {
        std::vector<mail::Mail> mails;
        bool files = false;
        for (const auto& m : t.mails) {
            mails.push_back(m.mail);
            files = files || !m.files.empty();
        }
        auto built =
            buildThread(t.id, t.connectionId, t.subject, std::move(mails), ownAddress, t.subfolder);
        // The snapshot also reports attachments when any mail carries stored files, even if
        // buildThread did not flag them.
        built.thread.hasAttachments = built.thread.hasAttachments || files;
        insThread.bind(1, t.id).bind(2, t.connectionId).bind(3, userId);
        insThread.bind(4, *built.thread.folder).bind(5, t.subfolder).bind(6, built.hasSent ? 1 : 0);
        // Visibility is stored as an integer. Queries in this file treat 1 as shown, 0 as hidden
        // until deepSearch finds it, and 2 as waiting for revealAwaiting.
        insThread.bind(7, static_cast<int>(t.visibility));
        insThread.bind(8, built.thread.lastActiveAt).bind(9, now);
        insThread.bind(10, nlohmann::json(built.thread).dump());
        insThread.run();
        for (const auto& m : t.mails) {
            insMail.bind(1, m.mail.id).bind(2, t.id).bind(3, t.connectionId).bind(4, userId);
            insMail.bind(5, m.mail.receivedAt).bind(6, now).bind(7, m.listUnsubscribe);
            // Deferred delivery sets attachments_deferred = 1; refetch clears it after it lists
            // the files.
            insMail.bind(8, m.delivery == AttachmentDelivery::Deferred ? 1 : 0);
            insMail.bind(9, foldForSearch(m.mail.subject)).bind(10, searchFrom(m.mail.from));
            insMail.bind(11, foldForSearch(m.mail.bodyText))
                .bind(12, attachmentSearchText(m.files));
            insMail.bind(13, nlohmann::json(m.mail).dump());
            insMail.run();
            for (const auto& f : m.files)
                insertFile(insFile, m.mail.id, f);
        }
    }
    tx.commit();
}

// Returns the stored thread JSON strings joined into a JSON array, without parsing them. An
// unknown folder, no connections or a limit of zero or less gives "[]".
std::string MailStore::listThreadsJson(const ThreadListQuery& q) {
    const bool known =
        std::find(kFolderKeys.begin(), kFolderKeys.end(), q.folder) != kFolderKeys.end();
    if (!known || q.connectionIds.empty() || q.limit <= 0)
        return "[]";
    std::string sql = "SELECT json FROM threads WHERE user_id = ? AND connection_id IN (" +
                      placeholders(q.connectionIds.size()) + ") AND visible = 1 AND ";
    // "sent" has no folder value of its own: it is every thread with has_sent = 1 outside trash
    // and spam, whatever its folder. For that reason the folder bind below is skipped for sent.
    sql += q.folder == "sent" ? "has_sent = 1 AND folder NOT IN ('trash', 'spam')" : "folder = ?";
    // The subfolder filter applies only to the two nested folder keys; other folders ignore
    // q.subfolder.
    const bool bySubfolder =
        q.subfolder && (q.folder == "inbox_nested" || q.folder == "outlook_mailbox_nested");
    if (bySubfolder)
        sql += " AND subfolder = ?";
    // "At or before": threads that share the time of the previous page's last one would be
    // skipped otherwise; the client drops the ones it already has.
    if (q.before)
        sql += " AND last_active_at <= ?";
    // id DESC breaks ties between equal timestamps, so page order is stable for the "at or before"
    // cursor.
    sql += " ORDER BY last_active_at DESC, id DESC LIMIT ?";
    auto query = db_.prepare(sql);
    // Bind indices follow the clause order. For example, with two connections, folder "inbox" and
    // a before cursor: user is 1, ids are 2–3, folder is 4, before is 5 and limit is 6.
    int i = 1;
    query.bind(i++, q.userId);
    for (const auto& id : q.connectionIds)
        query.bind(i++, id);
    if (q.folder != "sent")
        query.bind(i++, q.folder);
    if (bySubfolder)
        query.bind(i++, *q.subfolder);
    if (q.before)
        query.bind(i++, *q.before);
    query.bind(i, q.limit);
    std::string out = "[";
    bool first = true;
    while (query.step()) {
        if (!first)
            out.push_back(',');
        first = false;
        out += query.text(0);
    }
    out.push_back(']');
    return out;
}

// Matches only visible = 1 threads owned by userId, so hidden and awaiting threads count as
// absent. Other methods use this as their ownership check.
std::optional<mail::Thread> MailStore::findThread(std::int64_t userId, const std::string& id) {
    auto query =
        db_.prepare("SELECT json FROM threads WHERE id = ? AND user_id = ? AND visible = 1");
    query.bind(1, id).bind(2, userId);
    if (!query.step())
        return std::nullopt;
    return parseThread(query.text(0));
}

// Adds the thread's mails in ascending received_at order. messages is set even when no mail rows
// exist, so the result is always marked as loaded.
std::optional<mail::Thread> MailStore::threadWithMessages(std::int64_t userId,
                                                          const std::string& id) {
    auto thread = findThread(userId, id);
    if (!thread)
        return std::nullopt;
    // This query has no user filter; ownership was already checked by findThread above.
    auto query = db_.prepare("SELECT json FROM mails WHERE thread_id = ? ORDER BY received_at");
    query.bind(1, id);
    thread->messages.emplace();
    while (query.step())
        thread->messages->push_back(parseMail(query.text(0)));
    return thread;
}

// The join makes mails in non-visible threads count as absent. The stored deferred flag is turned
// back into an AttachmentDelivery value.
std::optional<MailRef> MailStore::findMail(std::int64_t userId, const std::string& mailId) {
    auto query = db_.prepare(
        "SELECT m.json, m.connection_id, m.list_unsubscribe, m.attachments_deferred FROM mails m "
        "JOIN threads t ON t.id = m.thread_id WHERE m.id = ? AND m.user_id = ? AND t.visible = 1");
    query.bind(1, mailId).bind(2, userId);
    if (!query.step())
        return std::nullopt;
    MailRef ref{parseMail(query.text(0)), query.text(1), query.optionalText(2),
                query.integer(3) ? AttachmentDelivery::Deferred : AttachmentDelivery::Listed};
    return ref;
}

// Rewrites the mail JSON and its folded subject, sender and body columns. search_attachment is
// left alone, so filenames and backfilled text survive. This method checks no user and leaves the
// thread row unchanged, so callers check ownership first and call rebuildThread afterwards.
void MailStore::writeMail(const std::string& mailId, const mail::Mail& m) {
    auto update = db_.prepare("UPDATE mails SET json = ?, updated_at = ?, search_subject = ?, "
                              "search_from = ?, search_body = ? WHERE id = ?");
    update.bind(1, nlohmann::json(m).dump()).bind(2, nowIso()).bind(3, foldForSearch(m.subject));
    update.bind(4, searchFrom(m.from)).bind(5, foldForSearch(m.bodyText)).bind(6, mailId).run();
}

// Recomputes a thread's snapshot and query columns from all its current mails. The own address
// comes from the connection's email. If the thread or its connection row is missing, it returns
// without changes. visible and subfolder are not touched.
void MailStore::rebuildThread(const std::string& threadId) {
    auto head = db_.prepare("SELECT t.connection_id, t.subfolder, t.json, c.email FROM threads t "
                            "JOIN connections c ON c.id = t.connection_id WHERE t.id = ?");
    head.bind(1, threadId);
    if (!head.step())
        return;
    const auto connectionId = head.text(0);
    const auto subfolder = head.optionalText(1);
    const auto previous = parseThread(head.text(2));
    const auto ownAddress = head.text(3);

    std::vector<mail::Mail> mails;
    auto query = db_.prepare("SELECT json FROM mails WHERE thread_id = ?");
    query.bind(1, threadId);
    while (query.step())
        mails.push_back(parseMail(query.text(0)));
    // Counts attachment rows, so stored files mark the thread even when no mail JSON lists them.
    auto files = db_.prepare("SELECT COUNT(*) FROM attachments a JOIN mails m ON m.id = a.mail_id "
                             "WHERE m.thread_id = ?");
    files.bind(1, threadId);
    files.step();
    const bool hasFiles = files.integer(0) > 0;

    auto built = buildThread(threadId, connectionId, previous.subject, std::move(mails), ownAddress,
                             subfolder);
    built.thread.hasAttachments = built.thread.hasAttachments || hasFiles;
    // Muting and the summary do not come from mails, so they are carried over from the previous
    // snapshot, along with the subject passed above.
    built.thread.isMuted = previous.isMuted;
    built.thread.aiSummary = previous.aiSummary;
    auto update = db_.prepare("UPDATE threads SET folder = ?, has_sent = ?, last_active_at = ?, "
                              "updated_at = ?, json = ? WHERE id = ?");
    // folder falls back to "inbox" when the built snapshot leaves it unset.
    update.bind(1, built.thread.folder.value_or("inbox")).bind(2, built.hasSent ? 1 : 0);
    update.bind(3, built.thread.lastActiveAt).bind(4, nowIso());
    update.bind(5, nlohmann::json(built.thread).dump()).bind(6, threadId).run();
}

// Rebuilds the mail's attachment list from its attachment rows in insertion (rowid) order, saves
// it, clears the deferred flag and rebuilds the thread. Returns nullopt when the mail is not a
// visible one of userId.
std::optional<mail::Mail> MailStore::refetch(std::int64_t userId, const std::string& mailId) {
    auto ref = findMail(userId, mailId);
    if (!ref)
        return std::nullopt;
    auto files = db_.prepare("SELECT id, filename, mime_type, content_id, is_inline, recipe, "
                             "length(bytes) FROM attachments WHERE mail_id = ? ORDER BY rowid");
    files.bind(1, mailId);
    std::vector<mail::AttachmentMeta> listed;
    while (files.step()) {
        mail::AttachmentMeta meta;
        meta.id = files.text(0);
        meta.filename = files.text(1);
        meta.mimeType = files.text(2);
        meta.contentId = files.optionalText(3);
        // A NULL is_inline leaves isInline unset, matching how insertFile stored it.
        if (!files.isNull(4))
            meta.isInline = files.integer(4) != 0;
        // Size comes from rendering a parseable recipe; with no recipe, or one that fails to
        // parse, it is the stored byte length.
        const auto recipe = files.optionalText(5);
        const auto parsed = recipe ? seed::parseRecipe(*recipe) : std::nullopt;
        meta.sizeBytes =
            parsed ? static_cast<long long>(seed::renderFile(*parsed).size()) : files.integer(6);
        listed.push_back(std::move(meta));
    }
    ref->mail.attachments = std::move(listed);
    writeMail(mailId, ref->mail);
    auto undefer = db_.prepare("UPDATE mails SET attachments_deferred = 0 WHERE id = ?");
    undefer.bind(1, mailId).run();
    rebuildThread(ref->mail.threadId);
    return ref->mail;
}

// Only switches between Unread and Read; Archived, Trashed and Spam mails keep their status. The
// mail is still rewritten and the thread rebuilt, and true means only that the mail was found.
bool MailStore::setRead(std::int64_t userId, const std::string& mailId, bool isRead) {
    auto ref = findMail(userId, mailId);
    if (!ref)
        return false;
    auto& status = ref->mail.status;
    if (isRead && status == mail::MailStatus::Unread)
        status = mail::MailStatus::Read;
    else if (!isRead && status == mail::MailStatus::Read)
        status = mail::MailStatus::Unread;
    writeMail(mailId, ref->mail);
    rebuildThread(ref->mail.threadId);
    return true;
}

// Removals run before additions, so a label in both lists ends up present once. For example, [a,
// b] with remove [b] and add [b, c] gives [a, b, c]. hasLabel skips labels that are already there,
// and existing labels keep their order.
bool MailStore::changeLabels(std::int64_t userId, const std::string& mailId,
                             const std::vector<std::string>& add,
                             const std::vector<std::string>& remove) {
    auto ref = findMail(userId, mailId);
    if (!ref)
        return false;
    auto& labels = ref->mail.labels;
    for (const auto& label : remove)
        std::erase(labels, label);
    for (const auto& label : add)
        if (!hasLabel(ref->mail, label))
            labels.push_back(label);
    writeMail(mailId, ref->mail);
    rebuildThread(ref->mail.threadId);
    return true;
}

// Applies the action to every mail in the thread. Restore turns any status other than Unread into
// Read, so unread mail stays unread. The writes and the rebuild share one transaction.
bool MailStore::applyThreadAction(std::int64_t userId, const std::string& threadId,
                                  ThreadAction action) {
    if (!findThread(userId, threadId))
        return false;
    Transaction tx(db_);
    auto query = db_.prepare("SELECT id, json FROM mails WHERE thread_id = ?");
    query.bind(1, threadId);
    std::vector<std::pair<std::string, mail::Mail>> mails;
    while (query.step())
        mails.emplace_back(query.text(0), parseMail(query.text(1)));
    for (auto& [id, m] : mails) {
        switch (action) {
        case ThreadAction::Archive:
            m.status = mail::MailStatus::Archived;
            break;
        case ThreadAction::Trash:
            m.status = mail::MailStatus::Trashed;
            break;
        case ThreadAction::Spam:
            m.status = mail::MailStatus::Spam;
            break;
        case ThreadAction::Restore:
            if (m.status != mail::MailStatus::Unread)
                m.status = mail::MailStatus::Read;
            break;
        }
        writeMail(id, m);
    }
    rebuildThread(threadId);
    tx.commit();
    return true;
}

// Stores the action string unchanged in its own column, outside the mail JSON, with no thread
// rebuild. Returns false when the mail is not a visible one of userId.
bool MailStore::recordMeetingResponse(std::int64_t userId, const std::string& mailId,
                                      const std::string& action) {
    if (!findMail(userId, mailId))
        return false;
    auto update = db_.prepare("UPDATE mails SET meeting_response = ?, updated_at = ? WHERE id = ?");
    update.bind(1, action).bind(2, nowIso()).bind(3, mailId).run();
    return true;
}

namespace {

// The columns every search reads, after the caller's own leading ones.
constexpr const char* kCandidateColumns =
    "m.thread_id, m.search_subject, m.search_from, m.search_body, m.search_attachment, m.json, "
    "t.last_active_at, t.folder, t.has_sent";

// Reads columns 1–5, 7 and 8 of kCandidateColumns. search reads column 0 (thread_id) and column 6
// (last_active_at) itself.
SearchCandidate readCandidate(Statement& row) {
    return SearchCandidate{
        row.text(1), row.text(2),        row.text(3), row.text(4), parseMail(row.text(5)),
        row.text(7), row.integer(8) != 0};
}

// Builds the SQL pre-filter for the required word. Field searches test one column with one "?".
// The default tests all four folded columns through the shared ?1, so a single bind covers them,
// as long as it is bound first.
const char* requiredColumnTest(SearchField field) {
    switch (field) {
    case SearchField::From:
        return " AND instr(m.search_from, ?)";
    case SearchField::Subject:
        return " AND instr(m.search_subject, ?)";
    case SearchField::Body:
        return " AND instr(m.search_body, ?)";
    default:
        return " AND (instr(m.search_subject, ?1) OR instr(m.search_from, ?1) OR "
               "instr(m.search_body, ?1) OR instr(m.search_attachment, ?1))";
    }
}

} // namespace

// SQL narrows the rows to the user's visible threads in the given connections, optionally without
// trash and spam. matchSearch then decides each mail. Matches are grouped per thread, sorted
// newest first, cut to limit, and re-read through findThread with the hit data attached.
std::vector<mail::Thread> MailStore::search(std::int64_t userId,
                                            const std::vector<std::string>& connectionIds,
                                            const std::string& text, int limit, core::Instant now) {
    const auto q = parseSearchQuery(text, now);
    if (q.empty() || connectionIds.empty() || limit <= 0)
        return {};
    const auto required = requiredText(q);
    // The required word is bound first, so the "?1" in its test names it.
    std::string sql = std::string("SELECT ") + kCandidateColumns +
                      " FROM mails m JOIN threads t ON t.id = m.thread_id WHERE 1";
    if (required)
        sql += requiredColumnTest(required->field);
    sql += " AND m.user_id = ? AND m.connection_id IN (" + placeholders(connectionIds.size()) +
           ") AND t.visible = 1";
    if (q.scope == FolderScope::WithoutTrashAndSpam)
        sql += " AND t.folder NOT IN ('trash', 'spam')";
    auto query = db_.prepare(sql);
    // Bind order: the required text (?1), then userId, then each connection id. A plain "?" after
    // "?1" takes the next index, 2.
    int i = 1;
    if (required)
        query.bind(i++, required->text);
    query.bind(i++, userId);
    for (const auto& id : connectionIds)
        query.bind(i++, id);

    struct Hit {
        std::string lastActiveAt;
        int count = 0;
        std::string snippet;
        mail::SearchSnippetSource source{};
    };
    std::map<std::string, Hit> hits;
    while (query.step()) {
        const auto candidate = readCandidate(query);
        const auto match = matchSearch(candidate, q);
        if (!match)
            continue;
        // Hits are keyed by thread id, so several matching mails in one thread add to a single
        // entry.
        auto& hit = hits[query.text(0)];
        // The first matching mail read fixes the thread's snippet and source; later matches only
        // raise the count.
        if (hit.count++ == 0) {
            hit.lastActiveAt = query.text(6);
            hit.source = match->source;
            hit.snippet = searchSnippet(candidate, *match);
        }
    }
    std::vector<std::pair<std::string, Hit>> ordered(hits.begin(), hits.end());
    // std::sort is not stable, so threads with equal lastActiveAt can come out in any order.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.second.lastActiveAt > b.second.lastActiveAt;
    });
    std::vector<mail::Thread> out;
    for (const auto& [id, hit] : ordered) {
        // The limit counts returned threads. Ids that findThread no longer finds are skipped and
        // do not use up the limit.
        if (static_cast<int>(out.size()) >= limit)
            break;
        auto thread = findThread(userId, id);
        if (!thread)
            continue;
        thread->searchHitCount = hit.count;
        thread->searchSnippet = hit.snippet;
        thread->searchSnippetSource = hit.source;
        out.push_back(std::move(*thread));
    }
    return out;
}

// Scans one connection's hidden (visible = 0) threads newest first and collects up to limit
// distinct threads with a matching mail. It then makes each one visible = 1 and returns it, so it
// also shows in normal listings afterwards.
std::vector<mail::Thread> MailStore::deepSearch(std::int64_t userId,
                                                const std::string& connectionId,
                                                const std::string& text, int limit,
                                                core::Instant now) {
    const auto q = parseSearchQuery(text, now);
    if (q.empty() || limit <= 0)
        return {};
    auto query = db_.prepare(std::string("SELECT ") + kCandidateColumns +
                             " FROM mails m JOIN threads t ON t.id = m.thread_id WHERE "
                             "m.user_id = ? AND t.connection_id = ? AND t.visible = 0 ORDER BY "
                             "t.last_active_at DESC");
    query.bind(1, userId).bind(2, connectionId);
    std::vector<std::string> found;
    while (query.step() && static_cast<int>(found.size()) < limit) {
        if (!matchSearch(readCandidate(query), q))
            continue;
        // Several mails of one thread can match, so the thread id is added only once.
        if (std::find(found.begin(), found.end(), query.text(0)) == found.end())
            found.push_back(query.text(0));
    }
    std::vector<mail::Thread> out;
    auto reveal =
        db_.prepare("UPDATE threads SET visible = 1, updated_at = ? WHERE id = ? AND user_id = ?");
    // Each reveal runs as its own statement, outside any transaction. findThread succeeds
    // afterwards because the row is now visible = 1.
    for (const auto& id : found) {
        reveal.bind(1, nowIso()).bind(2, id).bind(3, userId).run();
        if (auto thread = findThread(userId, id))
            out.push_back(std::move(*thread));
    }
    return out;
}

// Handles up to limit attachments not yet extracted and returns how many yielded text. Each row is
// marked extracted before extraction is tried, so a file with no text is not retried. For example,
// 5 rows with 2 readable files return 2 and mark all 5.
int MailStore::backfillAttachmentText(std::int64_t userId,
                                      const std::vector<std::string>& connectionIds, int limit) {
    if (connectionIds.empty() || limit <= 0)
        return 0;
    auto query = db_.prepare(
        "SELECT a.mail_id, a.id, a.filename, a.mime_type, a.recipe, a.bytes FROM attachments a "
        "JOIN mails m ON m.id = a.mail_id WHERE m.user_id = ? AND a.extracted = 0 AND "
        "m.connection_id IN (" +
        placeholders(connectionIds.size()) + ") LIMIT ?");
    int i = 1;
    query.bind(i++, userId);
    for (const auto& id : connectionIds)
        query.bind(i++, id);
    query.bind(i, limit);
    struct Job {
        std::string mailId, id, filename, mime;
        std::optional<std::string> recipe;
        std::string bytes;
    };
    std::vector<Job> jobs;
    // All jobs are read before any update starts, so the select is not stepped while its tables
    // are being changed.
    while (query.step())
        jobs.push_back({query.text(0), query.text(1), query.text(2), query.text(3),
                        query.optionalText(4), query.text(5)});
    int extracted = 0;
    Transaction tx(db_);
    auto mark = db_.prepare("UPDATE attachments SET extracted = 1 WHERE mail_id = ? AND id = ?");
    auto append = db_.prepare("UPDATE mails SET search_attachment = search_attachment || ?, "
                              "updated_at = ? WHERE id = ?");
    for (const auto& job : jobs) {
        std::string_view bytes = job.bytes;
        // A parseable recipe takes precedence over the stored bytes.
        if (job.recipe)
            if (auto recipe = seed::parseRecipe(*job.recipe))
                bytes = seed::renderFile(*recipe);
        mark.bind(1, job.mailId).bind(2, job.id).run();
        const auto text = extractAttachmentText(bytes, job.mime);
        if (!text)
            continue;
        ++extracted;
        // Text is folded like the other search columns and appended after the filenames,
        // newline-terminated.
        append.bind(1, foldForSearch(*text) + "\n").bind(2, nowIso()).bind(3, job.mailId).run();
    }
    tx.commit();
    return extracted;
}

// Ownership is checked through mails.user_id only; thread visibility is not required. A rendered
// recipe is used first, and stored bytes are used when there is no recipe, it fails to parse or it
// renders empty.
std::optional<AttachmentFile> MailStore::attachmentFile(std::int64_t userId,
                                                        const std::string& mailId,
                                                        const std::string& attachmentId) {
    auto query = db_.prepare("SELECT a.filename, a.mime_type, a.recipe, a.bytes FROM attachments a "
                             "JOIN mails m ON m.id = a.mail_id WHERE a.mail_id = ? AND a.id = ? "
                             "AND m.user_id = ?");
    query.bind(1, mailId).bind(2, attachmentId).bind(3, userId);
    if (!query.step())
        return std::nullopt;
    AttachmentFile file{query.text(0), query.text(1), {}};
    if (auto recipe = query.optionalText(2))
        if (auto parsed = seed::parseRecipe(*recipe))
            file.bytes = seed::renderFile(*parsed);
    if (file.bytes.empty())
        file.bytes = query.text(3);
    return file;
}

// Ids use the prefix "<provider>:<connectionId>:" taken from the connection row; an unknown
// connection throws DatabaseError. A threadId that is not a visible thread of this user and
// connection is dropped, and a new thread is created instead.
mail::Mail MailStore::appendMail(std::int64_t userId, const std::string& connectionId,
                                 const std::string& ownAddress, std::optional<std::string> threadId,
                                 StoredMail stored) {
    auto conn = db_.prepare("SELECT provider FROM connections WHERE id = ?");
    conn.bind(1, connectionId);
    if (!conn.step())
        throw DatabaseError("unknown connection " + connectionId);
    const std::string prefix = conn.text(0) + ":" + connectionId + ":";

    if (threadId) {
        auto owner = db_.prepare("SELECT 1 FROM threads WHERE id = ? AND connection_id = ? AND "
                                 "user_id = ? AND visible = 1");
        owner.bind(1, *threadId).bind(2, connectionId).bind(3, userId);
        if (!owner.step())
            threadId.reset();
    }
    auto& m = stored.mail;
    // A held send already told the client its ids; they stay.
    if (m.id.empty())
        m.id = prefix + "m" + randomHex(8);
    m.accountId = connectionId;
    if (m.receivedAt.empty())
        m.receivedAt = nextReceiveTime(connectionId);
    // Stored files are renumbered in order, e.g. two files become att1 and att2, and their
    // metadata is appended to the mail JSON.
    for (std::size_t i = 0; i < stored.files.size(); ++i) {
        stored.files[i].meta.id = "att" + std::to_string(i + 1);
        m.attachments.push_back(stored.files[i].meta);
    }
    StoredThread single;
    single.connectionId = connectionId;
    if (!threadId) {
        // The mail's own threadId is kept only if it already carries this connection's prefix;
        // otherwise a random id is made.
        single.id = m.threadId.rfind(prefix, 0) == 0 ? m.threadId : prefix + "t" + randomHex(8);
        single.subject = threadSubjectOf(m.subject);
        m.threadId = single.id;
        // m refers to stored.mail, so the copy is taken after threadId and attachments are set on
        // it.
        single.mails.push_back(stored);
        std::vector<StoredThread> batch{std::move(single)};
        insertThreads(userId, ownAddress, batch);
        return m;
    }
    m.threadId = *threadId;
    // For an existing thread, the mail row (never deferred), its files and the rebuilt snapshot
    // are written in one transaction.
    Transaction tx(db_);
    auto insMail = db_.prepare(
        "INSERT INTO mails (id, thread_id, connection_id, user_id, received_at, updated_at, "
        "list_unsubscribe, attachments_deferred, search_subject, search_from, search_body, "
        "search_attachment, json) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)");
    insMail.bind(1, m.id).bind(2, *threadId).bind(3, connectionId).bind(4, userId);
    insMail.bind(5, m.receivedAt).bind(6, nowIso()).bind(7, stored.listUnsubscribe);
    insMail.bind(8, foldForSearch(m.subject)).bind(9, searchFrom(m.from));
    insMail.bind(10, foldForSearch(m.bodyText)).bind(11, attachmentSearchText(stored.files));
    insMail.bind(12, nlohmann::json(m).dump()).run();
    auto insFile = prepareFileInsert(db_);
    for (const auto& f : stored.files)
        insertFile(insFile, m.id, f);
    rebuildThread(*threadId);
    tx.commit();
    return m;
}

// Counts visible threads, not mails, per folder column value, sorted by folder name.
std::vector<FolderCount> MailStore::folderCounts(const std::string& connectionId) {
    auto query = db_.prepare("SELECT folder, COUNT(*) FROM threads WHERE connection_id = ? AND "
                             "visible = 1 GROUP BY folder ORDER BY folder");
    query.bind(1, connectionId);
    std::vector<FolderCount> out;
    while (query.step())
        out.push_back({query.text(0), query.integer(1)});
    return out;
}

// Counts threads of every visibility; mailCount below does the same for mails.
long long MailStore::threadCount(const std::string& connectionId) {
    auto query = db_.prepare("SELECT COUNT(*) FROM threads WHERE connection_id = ?");
    query.bind(1, connectionId);
    query.step();
    return query.integer(0);
}

long long MailStore::mailCount(const std::string& connectionId) {
    auto query = db_.prepare("SELECT COUNT(*) FROM mails WHERE connection_id = ?");
    query.bind(1, connectionId);
    query.step();
    return query.integer(0);
}

// Counts only mails whose thread is visible = 1.
long long MailStore::visibleMailCount(const std::string& connectionId) {
    auto query = db_.prepare("SELECT COUNT(*) FROM mails m JOIN threads t ON t.id = m.thread_id "
                             "WHERE m.connection_id = ? AND t.visible = 1");
    query.bind(1, connectionId);
    query.step();
    return query.integer(0);
}

// Returns (visible threads, mails of any visibility) whose updated_at is strictly later than
// since, compared as text.
std::pair<long long, long long> MailStore::changedSince(const std::string& connectionId,
                                                        const std::optional<std::string>& since) {
    const std::string from = since.value_or("");
    auto threads = db_.prepare(
        "SELECT COUNT(*) FROM threads WHERE connection_id = ? AND visible = 1 AND updated_at > ?");
    threads.bind(1, connectionId).bind(2, from);
    threads.step();
    auto mails =
        db_.prepare("SELECT COUNT(*) FROM mails WHERE connection_id = ? AND updated_at > ?");
    mails.bind(1, connectionId).bind(2, from);
    mails.step();
    return {threads.integer(0), mails.integer(0)};
}

// Returns now, unless the connection's newest thread activity is at or after now; then it returns
// that time plus 1 ms. For example, newest 10:00:00.500 with now 10:00:00.200 gives 10:00:00.501.
std::string MailStore::nextReceiveTime(const std::string& connectionId) {
    auto query = db_.prepare("SELECT MAX(last_active_at) FROM threads WHERE connection_id = ?");
    query.bind(1, connectionId);
    query.step();
    const auto now = clock_.now();
    if (auto newest = query.optionalText(0))
        if (auto parsed = core::parseIsoInstant(*newest); parsed && *parsed >= now)
            return core::toIsoString(*parsed + core::Millis{1});
    return core::toIsoString(now);
}

// Counts mails in threads that are shown (1) or waiting (2), leaving out hidden (0) threads.
long long MailStore::importableMailCount(const std::string& connectionId) {
    auto query = db_.prepare("SELECT COUNT(*) FROM mails m JOIN threads t ON t.id = m.thread_id "
                             "WHERE m.connection_id = ? AND t.visible IN (1, 2)");
    query.bind(1, connectionId);
    query.step();
    return query.integer(0);
}

// Reveals whole waiting threads, newest first, until the next one would go over mailBudget, and
// returns the mail count revealed. For example, budget 10 with threads of 4, 5 and 3 mails reveals
// the first two and returns 9. The first thread is always taken, so a 25-mail thread with budget
// 10 returns 25.
long long MailStore::revealAwaiting(const std::string& connectionId, long long mailBudget) {
    auto query = db_.prepare(
        "SELECT t.id, (SELECT COUNT(*) FROM mails m WHERE m.thread_id = t.id) FROM threads t "
        "WHERE t.connection_id = ? AND t.visible = 2 ORDER BY t.last_active_at DESC, t.id DESC");
    query.bind(1, connectionId);
    std::vector<std::string> ids;
    long long revealed = 0;
    while (query.step()) {
        const long long mails = query.integer(1);
        // Whole threads, newest first; always at least one, so an import never stalls.
        if (!ids.empty() && revealed + mails > mailBudget)
            break;
        ids.push_back(query.text(0));
        revealed += mails;
    }
    // All reveals in the batch commit together.
    Transaction tx(db_);
    auto reveal = db_.prepare("UPDATE threads SET visible = 1, updated_at = ? WHERE id = ?");
    for (const auto& id : ids)
        reveal.bind(1, nowIso()).bind(2, id).run();
    tx.commit();
    return revealed;
}

bool MailStore::hasAwaiting(const std::string& connectionId) {
    auto query =
        db_.prepare("SELECT 1 FROM threads WHERE connection_id = ? AND visible = 2 LIMIT 1");
    query.bind(1, connectionId);
    return query.step();
}

// Drafts are found by the "draft" label inside the mail JSON. Sent mail is non-draft mail whose
// lowercased from.email equals emailKey(ownAddress), so it matches only when emailKey gives that
// lowercase form.
std::vector<OwnMail> MailStore::recentOwnMails(const std::string& connectionId,
                                               const std::string& ownAddress, OwnMailKind kind,
                                               int limit) {
    // Drafts carry the "draft" label; sent mail is from the mailbox's own address.
    const std::string sql =
        std::string("SELECT m.json, t.folder, t.subfolder FROM mails m JOIN threads t ON "
                    "t.id = m.thread_id WHERE m.connection_id = ? AND t.visible = 1 AND ") +
        (kind == OwnMailKind::Draft
             ? "EXISTS (SELECT 1 FROM json_each(m.json, '$.labels') WHERE value = 'draft')"
             : "lower(json_extract(m.json, '$.from.email')) = ? AND NOT EXISTS (SELECT 1 FROM "
               "json_each(m.json, '$.labels') WHERE value = 'draft')") +
        " ORDER BY m.received_at DESC LIMIT ?";
    auto query = db_.prepare(sql);
    // Bind order: connection id, then the own address for Sent only, then limit.
    int i = 1;
    query.bind(i++, connectionId);
    if (kind == OwnMailKind::Sent)
        query.bind(i++, emailKey(ownAddress));
    query.bind(i, limit);
    std::vector<OwnMail> out;
    while (query.step())
        out.push_back({parseMail(query.text(0)), query.text(1), query.optionalText(2)});
    return out;
}

} // namespace parvel::backend
