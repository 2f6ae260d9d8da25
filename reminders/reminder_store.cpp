#include "reminders/reminder_store.hpp"

namespace parvel::reminders {

ReminderStore::ReminderStore(ReminderRepo& repo) : repo_(repo) {
    followRepo_ = repo_.subscribe([this] { refresh(); });
}

void ReminderStore::refresh() {
    subscribers_.notify();
}

// The repository announces the change, and that refreshes the list.
void ReminderStore::upsert(Reminder reminder) {
    repo_.upsert(std::move(reminder));
}

void ReminderStore::remove(std::string_view id) {
    repo_.remove(id);
}

int ReminderStore::removeMany(const std::vector<std::string>& ids) {
    return repo_.removeMany(ids);
}

} // namespace parvel::reminders
