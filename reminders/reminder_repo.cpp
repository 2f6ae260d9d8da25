#include "reminders/reminder_repo.hpp"

#include "core/attempt.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "reminders/local_time.hpp"
#include "session/backend_client.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace parvel::reminders {
namespace {

using nlohmann::json;

std::string remindersPath(std::string_view id) {
    return "/reminders/" + core::encodeUriComponent(id);
}

// Local midnight of the day `days` away from `now`, plus the hour.
std::string localDayAt(core::Instant now, int days, int hour) {
    const auto today = toLocalDateTime(now);
    const auto moment = fromWallClock(WallClock{today.year, today.month, today.day + days, hour});
    return core::toIsoString(moment.value_or(now));
}

std::optional<Reminder> reminderFrom(const json& element) {
    if (!element.is_object() || !element.contains("id") || !element.at("id").is_string())
        return std::nullopt;
    try {
        return element.get<Reminder>();
    } catch (const std::exception& e) {
        core::logWarn(std::string("[parvel] reminder overgeslagen: ") + e.what());
        return std::nullopt;
    }
}

} // namespace

core::Task<std::vector<Reminder>> BackendReminderClient::fetchAll() {
    auto fetching = backend_.request("/reminders");
    const auto answer = co_await std::move(fetching);
    std::vector<Reminder> out;
    const auto list = answer.find("reminders");
    if (list == answer.end() || !list->is_array())
        co_return out;
    for (const auto& element : *list)
        if (auto reminder = reminderFrom(element))
            out.push_back(std::move(*reminder));
    co_return out;
}

core::Task<void> BackendReminderClient::put(Reminder reminder) {
    session::RequestOptions options;
    options.method = "PUT";
    options.body = json(reminder).dump();
    auto sending = backend_.request(remindersPath(reminder.id), std::move(options));
    co_await std::move(sending);
}

core::Task<void> BackendReminderClient::remove(std::string id) {
    session::RequestOptions options;
    options.method = "DELETE";
    auto deleting = backend_.request(remindersPath(id), std::move(options));
    co_await std::move(deleting);
}

std::vector<Reminder> demoReminders(core::Instant now) {
    Reminder contract;
    contract.id = "rem-seed-001";
    contract.targetId = "thr-005";
    contract.returnAt = localDayAt(now, 0, 9);
    contract.createdAt = localDayAt(now, -2, 16);
    contract.reminderText = "Concept overeenkomst — vóór maandag retour";
    Reminder introduction;
    introduction.id = "rem-seed-002";
    introduction.targetId = "thr-019";
    introduction.source = ReminderSource::Auto;
    introduction.confidence = 78;
    introduction.returnAt = localDayAt(now, 2, 10);
    introduction.createdAt = localDayAt(now, -1, 9);
    introduction.reminderText = "Even navragen of de introductie bij Sanne is aangekomen";
    return {contract, introduction};
}

std::vector<Reminder> readLocalReminders(const core::KeyValueStore& storage) {
    std::vector<Reminder> out;
    const auto text = storage.get(kRemindersKey);
    if (!text)
        return out;
    const auto parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_array())
        return out;
    for (const auto& element : parsed)
        if (auto reminder = reminderFrom(element); reminder && !isDemoReminderId(reminder->id))
            out.push_back(std::move(*reminder));
    return out;
}

ReminderRepo::ReminderRepo(core::KeyValueStore& storage, ReminderBackend& backend,
                           core::Scheduler& scheduler, ReminderSessionSource session)
    : storage_(storage), backend_(backend), scheduler_(scheduler), session_(std::move(session)) {
    if (!session_().signedIn())
        for (auto& demo : demoReminders(scheduler_.now()))
            put(std::move(demo));
    for (auto& reminder : readLocalReminders(storage_))
        put(std::move(reminder));
    loadUnsent();
    // What a previous run could not send goes out once someone is signed in to take it.
    if (!unsent_.empty())
        scheduleRetry();
}

ReminderRepo::~ReminderRepo() = default;

void ReminderRepo::setSessionSource(ReminderSessionSource session) {
    session_ = std::move(session);
}

std::optional<Reminder> ReminderRepo::get(std::string_view id) const {
    const auto it = indexById_.find(std::string(id));
    if (it == indexById_.end())
        return std::nullopt;
    return reminders_[it->second];
}

std::vector<Reminder> ReminderRepo::forTarget(std::string_view targetType,
                                              std::string_view targetId) const {
    std::vector<Reminder> out;
    for (const auto& r : reminders_)
        if (r.targetType == targetType && r.targetId == targetId)
            out.push_back(r);
    return out;
}

void ReminderRepo::put(Reminder reminder) {
    if (!isDemoReminderId(reminder.id))
        serialized_[reminder.id] = json(reminder).dump();
    if (const auto it = indexById_.find(reminder.id); it != indexById_.end()) {
        reminders_[it->second] = std::move(reminder);
        return;
    }
    indexById_.emplace(reminder.id, reminders_.size());
    reminders_.push_back(std::move(reminder));
}

void ReminderRepo::reindex() {
    indexById_.clear();
    for (std::size_t i = 0; i < reminders_.size(); ++i)
        indexById_.emplace(reminders_[i].id, i);
}

void ReminderRepo::upsert(Reminder reminder) {
    const Reminder sent = reminder;
    put(std::move(reminder));
    persist();
    queueServerSync(sent);
    changed_.notify();
}

void ReminderRepo::remove(std::string_view id) {
    removeMany({std::string(id)});
}

int ReminderRepo::removeMany(const std::vector<std::string>& ids) {
    const auto before = reminders_.size();
    std::erase_if(reminders_, [&](const Reminder& r) {
        return isDemoReminderId(r.id) && std::find(ids.begin(), ids.end(), r.id) != ids.end();
    });
    const int dropped = static_cast<int>(before - reminders_.size());
    if (dropped > 0) {
        reindex();
        persist();
        changed_.notify();
    }
    return dropped;
}

void ReminderRepo::persist() {
    // Each reminder's text is kept from its last change, so a change among thousands costs a
    // join, not a serialisation of them all.
    std::string all = "[";
    for (const auto& r : reminders_) {
        const auto text = serialized_.find(r.id);
        if (text == serialized_.end())
            continue; // a demo reminder
        if (all.size() > 1)
            all += ',';
        all += text->second;
    }
    all += ']';
    // One value, one write: the key-value store commits it whole or not at all.
    storage_.set(kRemindersKey, all);
}

// ---- Sending ---------------------------------------------------------------------------------

void ReminderRepo::queueServerSync(const Reminder& reminder) {
    const auto session = session_();
    if (!session.signedIn() || isDemoReminderId(reminder.id))
        return;
    if (unsentOwner_ && unsentOwner_ != session.userId) {
        // Another user's unsent changes are never sent under this user's name.
        unsent_.clear();
        unsentOwner_.reset();
    }
    markUnsent(reminder.id);
    const auto generation = nextGeneration_++;
    sendGeneration_[reminder.id] = generation;
    tasks_.spawn(send(reminder, generation));
}

core::Task<void> ReminderRepo::send(Reminder reminder, std::uint64_t generation) {
    auto sending = core::attempt(backend_.put(reminder));
    const auto outcome = co_await std::move(sending);
    if (!outcome) {
        core::logWarn("[parvel] reminder " + reminder.id +
                      " niet naar de server; later opnieuw: " + outcome.describe());
        scheduleRetry();
        co_return;
    }
    retryDelay_ = kFirstSyncRetry;
    // A later change of the same reminder is still on its way; only that one may confirm it.
    if (sendGeneration_[reminder.id] != generation)
        co_return;
    sendGeneration_.erase(reminder.id);
    if (unsent_.erase(reminder.id) > 0)
        saveUnsent();
}

void ReminderRepo::queueServerDelete(std::string id) {
    if (!session_().signedIn() || isDemoReminderId(id))
        return;
    tasks_.spawn([](ReminderBackend& backend, std::string target) -> core::Task<void> {
        auto deleting = core::attempt(backend.remove(target));
        if (const auto outcome = co_await std::move(deleting); !outcome)
            core::logWarn("[parvel] reminder " + target + " niet verwijderd op de server");
    }(backend_, std::move(id)));
}

void ReminderRepo::markUnsent(const std::string& id) {
    if (!unsentOwner_)
        unsentOwner_ = session_().userId;
    if (unsent_.insert(id).second)
        saveUnsent();
}

bool ReminderRepo::holdsLocalChange(const std::string& id) const {
    return unsent_.contains(id);
}

void ReminderRepo::loadUnsent() {
    const auto text = storage_.get(kUnsentRemindersKey);
    if (!text)
        return;
    const auto parsed = json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("userId") || !parsed.at("userId").is_string())
        return;
    unsentOwner_ = parsed.at("userId").get<std::string>();
    if (const auto ids = parsed.find("ids"); ids != parsed.end() && ids->is_array())
        for (const auto& id : *ids)
            if (id.is_string())
                unsent_.insert(id.get<std::string>());
}

void ReminderRepo::saveUnsent() {
    if (unsent_.empty() || !unsentOwner_) {
        storage_.remove(kUnsentRemindersKey);
        return;
    }
    storage_.set(kUnsentRemindersKey, json{{"userId", *unsentOwner_}, {"ids", unsent_}}.dump());
}

void ReminderRepo::scheduleRetry() {
    if (retryTimer_.pending())
        return;
    retryTimer_ = scheduler_.after(retryDelay_, tasks_.guard([this] { retryUnsent(); }));
    retryDelay_ = std::min(retryDelay_ * 2, kLongestSyncRetry);
}

void ReminderRepo::retryUnsent() {
    const auto session = session_();
    if (!session.signedIn()) {
        scheduleRetry(); // nobody to send them for yet
        return;
    }
    const auto ids = unsent_;
    for (const auto& id : ids) {
        if (const auto reminder = get(id))
            queueServerSync(*reminder);
        else if (unsent_.erase(id) > 0)
            saveUnsent();
    }
}

// ---- Merging ---------------------------------------------------------------------------------

core::Task<void> ReminderRepo::hydrateFromServer() {
    const auto session = session_();
    if (!session.signedIn())
        co_return;
    co_await tasks_.bind(merge(*session.userId));
}

void ReminderRepo::dropAllButDemos() {
    std::erase_if(reminders_, [](const Reminder& r) { return !isDemoReminderId(r.id); });
    serialized_.clear();
    reindex();
}

void ReminderRepo::dropDemos() {
    const auto before = reminders_.size();
    std::erase_if(reminders_, [](const Reminder& r) { return isDemoReminderId(r.id); });
    if (reminders_.size() != before)
        reindex();
}

void ReminderRepo::forgetUnsent() {
    unsent_.clear();
    unsentOwner_.reset();
    sendGeneration_.clear();
    saveUnsent();
}

// Reminders kept here for another user are that user's (the backend keeps them for them): this
// user must neither see nor trigger them, not even before the merge. The same user signing in
// again finds what a sign-out left behind (the changes the server never got) and gets the rest
// back from the server. A guest's own reminders have no owner and stay.
void ReminderRepo::adoptFor(const std::string& userId) {
    const auto owner = storage_.get(kRemindersOwnerKey);
    dropDemos();
    if (unsentOwner_ && unsentOwner_ != userId)
        forgetUnsent();
    if (owner && *owner != userId) {
        dropAllButDemos();
        persist();
    } else {
        for (auto& stored : readLocalReminders(storage_))
            if (!get(stored.id))
                put(std::move(stored));
    }
    if (owner != userId)
        storage_.set(kRemindersOwnerKey, userId);
}

// Signed out: the next person at this machine sees nothing of the previous user. Only the
// changes the server never got stay stored, for that same user's next sign-in; the server has
// the rest.
void ReminderRepo::leaveUser() {
    if (!storage_.get(kRemindersOwnerKey))
        return; // a guest's own reminders
    json unsent = json::array();
    for (const auto& r : reminders_)
        if (!isDemoReminderId(r.id) && holdsLocalChange(r.id))
            unsent.push_back(r);
    dropAllButDemos();
    storage_.set(kRemindersKey, unsent.dump());
}

void ReminderRepo::followUser(const std::optional<std::string>& userId) {
    if (followedUser_ && *followedUser_ == userId)
        return;
    followedUser_ = userId;
    serverHydrated_ = false;
    if (userId)
        adoptFor(*userId);
    else
        leaveUser();
    changed_.notify();
}

// The server's copy wins, except where the local one holds a change the server never got: an
// unsent change, or a reminder still active here that the server has as cancelled (an end that
// reached the server before a later re-activation). Local reminders the server does not list
// stay; those with an unsent change are sent now, so a reminder set while offline is never lost.
core::Task<void> ReminderRepo::merge(std::string userId) {
    followUser(userId);
    auto fetching = core::attempt(backend_.fetchAll());
    auto answer = co_await std::move(fetching);
    if (!answer) {
        core::logWarn("[parvel] reminders niet van de server gehaald: " + answer.describe());
        co_return;
    }
    std::vector<Reminder> resend;
    std::set<std::string> listed;
    for (auto& server : *answer) {
        if (isDemoReminderId(server.id))
            continue;
        listed.insert(server.id);
        const auto local = get(server.id);
        const bool keepLocal = local && (holdsLocalChange(local->id) ||
                                         (isActive(*local) && isCancelled(server.state)));
        if (keepLocal)
            resend.push_back(*local);
        else
            put(std::move(server));
    }
    for (const auto& r : reminders_)
        if (!listed.contains(r.id) && holdsLocalChange(r.id))
            resend.push_back(r);
    serverHydrated_ = true;
    persist();
    for (const auto& r : resend)
        queueServerSync(r);
    changed_.notify();
}

} // namespace parvel::reminders
