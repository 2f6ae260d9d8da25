#pragma once
// The user's preferences, one store for the whole interface. It loads the "parvel-settings"
// entry when it is made and writes it after every change; subscribers hear of every change.
//
// The four credentials of `integrations` live in the operating system's credential store and
// in memory only: they are never written into the entry. An older entry that still holds them is
// read, the values move to the credential store, and the entry is written again without each one
// the credential store confirmed (one it refused stays where it was until a later start).

#include "core/key_value_store.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "frame/settings/credential_store.hpp"
#include "frame/settings/settings_state.hpp"

#include <bitset>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace parvel::frame {

class PersistedStore;

// Which parts of the state one change touched.
class SettingsChange {
public:
    SettingsChange() = default;
    explicit SettingsChange(SettingsSection section) { add(section); }
    static SettingsChange everything();

    void add(SettingsSection section) { sections_.set(static_cast<std::size_t>(section)); }
    bool touches(SettingsSection section) const {
        return sections_.test(static_cast<std::size_t>(section));
    }
    bool empty() const { return sections_.none(); }

private:
    std::bitset<kSettingsSectionCount> sections_;
};

class SettingsStore {
public:
    // `storage` null: settings live in memory for this run (a warning on each change).
    // `credentials` null: credentials can be neither kept nor read back; they stay in memory.
    // `clock` dates new category ids. All three must outlive the store.
    SettingsStore(core::KeyValueStore* storage, CredentialStore* credentials,
                  const core::Scheduler& clock);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const SettingsState& state() const { return state_; }

    // Merge the given fields into that section (see applyPatch for the rounding and clamping).
    void setAccount(const AccountPatch& patch);
    void setCompose(const ComposePatch& patch);
    void setAI(const AiPatch& patch);
    void setReminders(const ReminderPatch& patch);
    void setAppearance(const AppearancePatch& patch);
    void setCalendar(const CalendarPatch& patch);
    void setPrivacy(const PrivacyPatch& patch);
    void setNotifications(const NotificationPatch& patch);
    void setIntegrations(const IntegrationPatch& patch);
    void setAudio(const AudioPatch& patch);

    void setCalendarEventColor(std::string_view eventId, std::string_view colour);
    void removeCalendarEventColor(std::string_view eventId);
    void setLocale(Locale locale);

    // Appends a category with a fresh id ("cat-<ms>-<4 base-36>") and the trimmed name, or
    // "Nieuwe categorie" when it is blank; returns it.
    Category addCategory(std::string_view name, std::string_view colour);
    void updateCategory(std::string_view id, const CategoryPatch& patch);
    void removeCategory(std::string_view id);
    // The categories become those named, in that order; unknown ids and unnamed categories drop.
    void reorderCategories(const std::vector<std::string>& ids);

    // The section (or all) becomes a fresh copy of its defaults; credentials are cleared too.
    void resetSection(SettingsSection section);
    void resetAll();
    // Puts a whole state in place, e.g. the snapshot a settings page restores on cancel.
    void replaceState(SettingsState state);

    // Names of credential fields whose current value the credential store refused: they are
    // held in memory only and are gone after a restart. Screens show this; empty when all is kept.
    const std::set<std::string>& credentialsNotKept() const { return credentialsNotKept_; }

    using Listener = std::function<void(const SettingsState&, const SettingsChange&)>;
    core::Subscription subscribe(Listener listener) {
        return subscribers_.subscribe(std::move(listener));
    }

private:
    void load();
    void loadCredentials(const std::map<std::string, std::string>& fromEntry);
    void commit(SettingsState next, SettingsChange change);
    void keepChangedCredentials(const IntegrationSettings& before,
                                const IntegrationSettings& after);
    void keepCredential(const std::string& name, const std::string& value);
    void save();

    std::unique_ptr<PersistedStore> persisted_;
    CredentialStore* credentials_;
    const core::Scheduler& clock_;
    std::mt19937 random_;
    SettingsState state_;
    // Credentials read from an older entry that the credential store has not yet confirmed: they
    // stay in the entry, as they were, so that a refused write never loses them.
    std::map<std::string, std::string> credentialsAwaitingMove_;
    std::set<std::string> credentialsNotKept_;
    core::Subscribers<const SettingsState&, const SettingsChange&> subscribers_;
};

} // namespace parvel::frame
