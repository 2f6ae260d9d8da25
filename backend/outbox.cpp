/*
 * Holds mail for later sending in the scheduled_sends table and delivers it through MailStore.
 * submit either delivers at once or writes a row whose payload is the mail plus its files in
 * base64, then arms a timer kept in timers_ under the mail id. A firing timer re-reads the row,
 * re-arms while the due time is still ahead, and otherwise calls release, which delivers and only
 * then deletes the row. deliver stores the mail as sent, announces it, and files a copy into each
 * of the user's mailboxes the mail addresses.
 */
#include "backend/outbox.hpp"

#include "backend/account_store.hpp"
#include "core/log.hpp"
#include "mail/records_json.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>

namespace parvel::backend {
namespace {

// sodium_base64_encoded_len counts the terminating NUL, so 3 bytes get a 5-byte buffer holding 4
// characters plus NUL, trimmed to 4.
std::string toBase64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string fromBase64(const std::string& text) {
    // text.size() / 4 * 3 + 3 bounds the decoded size: "QUJD" gets a 6-byte buffer and a length of
    // 3. Invalid input throws, and release passes that up.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("held mail with a damaged attachment");
    out.resize(length);
    return out;
}

nlohmann::json payloadOf(const StoredMail& stored) {
    auto files = nlohmann::json::array();
    // An attachment without bytes is stored as an empty string, so it comes back as empty bytes
    // rather than absent ones.
    for (const auto& f : stored.files)
        files.push_back({{"meta", f.meta}, {"bytes", toBase64(f.bytes.value_or(""))}});
    return {{"mail", stored.mail}, {"files", files}};
}

StoredMail storedOf(const std::string& payload) {
    const auto json = nlohmann::json::parse(payload);
    StoredMail stored;
    stored.mail = json.at("mail").get<mail::Mail>();
    for (const auto& f : json.at("files")) {
        StoredAttachment file;
        file.meta = f.at("meta").get<mail::AttachmentMeta>();
        file.bytes = fromBase64(f.at("bytes").get<std::string>());
        stored.files.push_back(std::move(file));
    }
    return stored;
}

// The id prefix "<provider name>:<connection id>:" for the ids minted at submit.
std::string prefixOf(const ConnectionRecord& record) {
    return std::string(session::providerName(record.connection.provider)) + ":" + record.id() + ":";
}

// The longest a timer is set for; a later mail is re-armed when it fires.
constexpr core::Millis kLongestWait{86'400'000};

} // namespace

Outbox::Outbox(Database& db, core::Scheduler& scheduler, ConnectionStore& connections,
               MailStore& mail, EventHub& events)
    : db_(db), scheduler_(scheduler), connections_(connections), mail_(mail), events_(events) {}

mail::Mail Outbox::submit(const ConnectionRecord& from, std::optional<std::string> threadId,
                          StoredMail stored, std::optional<core::Instant> at) {
    if (!at || *at <= scheduler_.now())
        return deliver(from, std::move(threadId), std::move(stored));
    auto& m = stored.mail;
    const auto prefix = prefixOf(from);
    m.id = prefix + "m" + randomHex(8);
    m.accountId = from.id();
    m.threadId = threadId.value_or(prefix + "t" + randomHex(8));
    m.receivedAt = core::toIsoString(*at);
    m.labels = {std::string(mail::kLabelScheduled)};
    // Attachments are numbered att1, att2, and so on in file order and listed on the returned
    // mail; release clears that list again.
    for (std::size_t i = 0; i < stored.files.size(); ++i) {
        stored.files[i].meta.id = "att" + std::to_string(i + 1);
        m.attachments.push_back(stored.files[i].meta);
    }
    auto insert = db_.prepare("INSERT INTO scheduled_sends (id, user_id, connection_id, "
                              "thread_id, due_at, payload) VALUES (?, ?, ?, ?, ?, ?)");
    // The thread_id column keeps the caller's threadId, null when none was given, not the one
    // generated for the returned mail.
    insert.bind(1, m.id).bind(2, from.userId).bind(3, from.id()).bind(4, threadId);
    insert.bind(5, m.receivedAt).bind(6, payloadOf(stored).dump()).run();
    arm(m.id, *at);
    return m;
}

void Outbox::arm(const std::string& id, core::Instant due) {
    // The wait is clamped to 0..24 hours: an overdue mail fires at once, while one three days out
    // fires after a day, finds due_at still ahead and re-arms.
    const auto wait = std::clamp(due - scheduler_.now(), core::Millis{0}, kLongestWait);
    timers_[id] = scheduler_.after(wait, [this, id] {
        timers_.erase(id);
        auto row = db_.prepare("SELECT due_at FROM scheduled_sends WHERE id = ?");
        row.bind(1, id);
        if (!row.step())
            return; // cancelled, or its mailbox was removed
        const auto dueAt = core::parseIsoInstant(row.text(0)).value_or(scheduler_.now());
        if (dueAt > scheduler_.now()) {
            arm(id, dueAt);
            return;
        }
        // A failed release is only logged; the row stays, and with this timer gone it waits for
        // restore or an explicit release.
        try {
            release(id);
        } catch (const std::exception& e) {
            core::logError("ingeplande mail " + id + " niet verzonden: " + e.what());
        }
    });
}

void Outbox::restore() {
    // Overdue and unparsable due times get a zero wait, so after a restart such mail goes out as
    // soon as the scheduler runs it.
    auto rows = db_.prepare("SELECT id, due_at FROM scheduled_sends ORDER BY due_at");
    std::vector<std::pair<std::string, std::string>> due;
    while (rows.step())
        due.emplace_back(rows.text(0), rows.text(1));
    for (const auto& [id, at] : due)
        arm(id, core::parseIsoInstant(at).value_or(scheduler_.now()));
}

std::vector<HeldSend> Outbox::held() {
    auto rows = db_.prepare(
        "SELECT id, user_id, connection_id, due_at, payload FROM scheduled_sends ORDER BY due_at");
    std::vector<HeldSend> out;
    while (rows.step()) {
        // The subject is read from the stored payload and defaults to empty; a payload that is not
        // valid JSON makes parse throw.
        const auto payload = nlohmann::json::parse(rows.text(4));
        out.push_back({rows.text(0), rows.integer(1), rows.text(2), rows.text(3),
                       payload.at("mail").value("subject", "")});
    }
    return out;
}

std::optional<mail::Mail> Outbox::heldMail(const std::string& id) {
    auto row = db_.prepare("SELECT payload FROM scheduled_sends WHERE id = ?");
    row.bind(1, id);
    if (!row.step())
        return std::nullopt;
    return storedOf(row.text(0)).mail;
}

bool Outbox::release(const std::string& id) {
    auto row =
        db_.prepare("SELECT connection_id, thread_id, payload FROM scheduled_sends WHERE id = ?");
    row.bind(1, id);
    if (!row.step())
        return false;
    const auto connectionId = row.text(0);
    const auto threadId = row.optionalText(1);
    auto stored = storedOf(row.text(2));
    const auto from = connections_.findAny(connectionId);
    // A held mail whose connection no longer exists is dropped rather than sent.
    if (!from) {
        cancel(id);
        return false;
    }
    stored.mail.attachments.clear(); // listed again from the files on delivery
    stored.mail.receivedAt.clear();
    deliver(*from, threadId, std::move(stored));
    // Only once it is stored as sent: a failed delivery keeps the mail held.
    cancel(id);
    return true;
}

// Removes both the timer and the row, returning true only when a row was deleted, so cancelling a
// mail already sent gives false.
bool Outbox::cancel(const std::string& id) {
    timers_.erase(id);
    auto del = db_.prepare("DELETE FROM scheduled_sends WHERE id = ?");
    del.bind(1, id).run();
    return db_.changes() > 0;
}

mail::Mail Outbox::deliver(const ConnectionRecord& from, std::optional<std::string> threadId,
                           StoredMail stored) {
    // Whatever labels and status the mail carried are replaced with sent and read.
    stored.mail.labels = {std::string(mail::kLabelSent)};
    stored.mail.status = mail::MailStatus::Read;
    // The files are copied before stored is moved into appendMail, because the copies for the
    // user's own mailboxes need them.
    const auto files = stored.files;
    const auto sent = mail_.appendMail(from.userId, from.id(), from.connection.email,
                                       std::move(threadId), std::move(stored));
    announce(from.userId, from.id(), sent, "sent");
    deliverToOwnMailboxes(from, sent, files);
    return sent;
}

void Outbox::deliverToOwnMailboxes(const ConnectionRecord& from, const mail::Mail& sent,
                                   const std::vector<StoredAttachment>& files) {
    // Addresses from to, cc and bcc are keyed by emailKey into a set, so a mailbox named twice
    // still gets one copy.
    std::set<std::string> addressed;
    for (const auto* list : {&sent.to, &sent.cc, &sent.bcc})
        for (const auto& p : *list)
            addressed.insert(emailKey(p.email));
    // Only the sending user's own mailboxes are considered, the sending mailbox included when it
    // is addressed.
    for (const auto& mailbox : connections_.listForUser(from.userId)) {
        if (!addressed.count(emailKey(mailbox.connection.email)))
            continue;
        StoredMail incoming;
        incoming.mail = sent;
        // The sent mail's ids, attachment list, time and labels are cleared so the copy carries
        // none of them, and it arrives unread.
        incoming.mail.id.clear();
        incoming.mail.threadId.clear();
        incoming.mail.attachments.clear();
        incoming.mail.receivedAt.clear();
        incoming.mail.bcc.clear(); // recipients never see the blind copies
        incoming.mail.labels.clear();
        incoming.mail.status = mail::MailStatus::Unread;
        incoming.files = files;
        // Mail to oneself lands in the same conversation; another mailbox starts its own.
        std::optional<std::string> thread;
        if (mailbox.id() == from.id())
            thread = sent.threadId;
        const auto received = mail_.appendMail(
            mailbox.userId, mailbox.id(), mailbox.connection.email, thread, std::move(incoming));
        announce(mailbox.userId, mailbox.id(), received, "received");
    }
}

// One mail.new event per stored mail, with reason "sent" for the sender's copy and "received" for
// each incoming one.
void Outbox::announce(std::int64_t userId, const std::string& connectionId, const mail::Mail& m,
                      const char* reason) {
    events_.publishMailNew(userId, {{"type", "mail.new"},
                                    {"connectionId", connectionId},
                                    {"threadId", m.threadId},
                                    {"mailId", m.id},
                                    {"reason", reason}});
}

} // namespace parvel::backend
