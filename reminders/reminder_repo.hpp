#pragma once
// Where reminders are kept: in memory, in the local key-value entry "parvel-reminders-v1" (so
// they survive a restart) and on the backend (so they survive a lost profile and follow the user
// to another machine). One repository serves the whole process; screens reach it through
// ReminderStore.
//
// Every change is written locally at once and sent to the backend without waiting. A send that
// fails is not forgotten: its id stays in a small persisted list of unsent reminders, which is
// retried with a growing pause and at the next merge, where the local copy then wins over the
// server's older one. Demo reminders (guests only) are never written or sent.

#include "core/key_value_store.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "core/task.hpp"
#include "core/task_scope.hpp"
#include "frame/settings/local_keys.hpp"
#include "reminders/reminder.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace parvel::session {
class BackendClient;
}

namespace parvel::reminders {

// The backend's /reminders as the repository uses it. Failures are exceptions (ApiError with
// the reply's `error`, or "HTTP " and the status; NetworkError without a reply).
class ReminderBackend {
public:
    virtual ~ReminderBackend() = default;
    // The user's reminders; a missing or non-array list is empty, unreadable elements are left
    // out.
    virtual core::Task<std::vector<Reminder>> fetchAll() = 0;
    virtual core::Task<void> put(Reminder reminder) = 0;
    virtual core::Task<void> remove(std::string id) = 0;
};

// Over the session's backend client (bearer token, cookies, the ids percent-encoded).
class BackendReminderClient final : public ReminderBackend {
public:
    explicit BackendReminderClient(session::BackendClient& backend) : backend_(backend) {}
    core::Task<std::vector<Reminder>> fetchAll() override;
    core::Task<void> put(Reminder reminder) override;
    core::Task<void> remove(std::string id) override;

private:
    session::BackendClient& backend_;
};

inline constexpr std::string_view kRemindersKey = frame::keys::kReminders;
// Ids whose latest change the backend has not confirmed, with the user they belong to.
inline constexpr std::string_view kUnsentRemindersKey = frame::keys::kRemindersUnsent;
inline constexpr std::string_view kRemindersOwnerKey = frame::keys::kRemindersOwner;

inline constexpr core::Millis kFirstSyncRetry{30'000};
inline constexpr core::Millis kLongestSyncRetry{600'000};

// Who is signed in at the moment of asking: a user id only when the sign-in status is
// "authenticated" and a user record is present.
struct ReminderSession {
    std::optional<std::string> userId;
    bool signedIn() const { return userId.has_value(); }
};
using ReminderSessionSource = std::function<ReminderSession()>;

// The two demo reminders, dated around `now` in local time.
std::vector<Reminder> demoReminders(core::Instant now);

// Reads the local entry: nothing for a missing, unreadable or non-array value; elements that
// are not objects with an `id`, or that do not read as a reminder, are left out. Demo ids too.
std::vector<Reminder> readLocalReminders(const core::KeyValueStore& storage);

class ReminderRepo {
public:
    // Everything must outlive the repository. Demo reminders are added when `session` says
    // nobody is signed in now.
    ReminderRepo(core::KeyValueStore& storage, ReminderBackend& backend, core::Scheduler& scheduler,
                 ReminderSessionSource session);
    ~ReminderRepo();
    ReminderRepo(const ReminderRepo&) = delete;
    ReminderRepo& operator=(const ReminderRepo&) = delete;

    // Each run of the interface answers for the session; the latest one set is asked.
    void setSessionSource(ReminderSessionSource session);

    // All reminders in insertion order.
    const std::vector<Reminder>& list() const { return reminders_; }
    std::optional<Reminder> get(std::string_view id) const;
    std::vector<Reminder> forTarget(std::string_view targetType, std::string_view targetId) const;

    // Insert or replace by id, persist, send to the backend.
    void upsert(Reminder reminder);
    // Drop demo reminders only (ids "rem-seed-…"); others are ended by a transition instead.
    void remove(std::string_view id);
    int removeMany(const std::vector<std::string>& ids);

    // Merges with the backend's list (see the .cpp for the rules). Never throws for backend
    // trouble: a failure leaves memory as it was and the flag false.
    core::Task<void> hydrateFromServer();
    bool serverHydratedFlag() const { return serverHydrated_; }

    // Writes the local entry (all but demo reminders). Storage failures are the store's to log.
    void persist();
    // Sends the reminder without waiting, when signed in and not a demo id.
    void queueServerSync(const Reminder& reminder);
    void queueServerDelete(std::string id);

    // The ids waiting to be sent again, and whether their next attempt is planned.
    const std::set<std::string>& unsentIds() const { return unsent_; }
    bool retryPlanned() const { return retryTimer_.pending(); }
    // Sends every unsent reminder again now (the planned retry does the same).
    void retryUnsent();

    // Follows who is signed in once that is settled: a user id, or nothing when nobody is. Another
    // user's reminders leave memory and the local entry; a sign-out keeps only the changes the
    // server never got, for the same user's return.
    void followUser(const std::optional<std::string>& userId);

    // Any change of the list, from any caller (other runs' stores follow it).
    core::Subscription subscribe(std::function<void()> listener) {
        return changed_.subscribe(std::move(listener));
    }

private:
    void put(Reminder reminder);
    void reindex();
    bool holdsLocalChange(const std::string& id) const;
    void loadUnsent();
    void saveUnsent();
    void markUnsent(const std::string& id);
    void scheduleRetry();
    core::Task<void> send(Reminder reminder, std::uint64_t generation);
    void dropAllButDemos();
    void dropDemos();
    void forgetUnsent();
    void adoptFor(const std::string& userId);
    void leaveUser();
    core::Task<void> merge(std::string userId);

    core::KeyValueStore& storage_;
    ReminderBackend& backend_;
    core::Scheduler& scheduler_;
    ReminderSessionSource session_;
    std::vector<Reminder> reminders_;
    std::unordered_map<std::string, std::size_t> indexById_;
    std::unordered_map<std::string, std::string> serialized_; // JSON text by id, demos left out
    bool serverHydrated_ = false;
    std::optional<std::optional<std::string>> followedUser_; // unset until the first answer
    // Unsent ids and whose they are; a send confirms only the latest change of its id.
    std::set<std::string> unsent_;
    std::optional<std::string> unsentOwner_;
    std::map<std::string, std::uint64_t> sendGeneration_;
    std::uint64_t nextGeneration_ = 1;
    core::Millis retryDelay_ = kFirstSyncRetry;
    core::ScopedTimer retryTimer_;
    core::Subscribers<> changed_;
    core::TaskScope tasks_; // last: gone first
};

} // namespace parvel::reminders
