#pragma once
// What every run of the interface in this process shares: the profile folder, the local
// key-value store, the settings, the HTTP client with its cookie jar and the backend client.
// A page load starts a fresh run, but storage and the network stay the same objects.

#include "app/outgoing_mail.hpp"
#include "app/update_check.hpp"
#include "core/http_client.hpp"
#include "core/local_database.hpp"
#include "core/profile.hpp"
#include "core/scheduler.hpp"
#include "core/sqlite_key_value_store.hpp"
#include "frame/settings/credential_store.hpp"
#include "frame/settings/settings_store.hpp"
#include "mail/backend_mail_provider.hpp"
#include "mail/provider_choice.hpp"
#include "reading/object_url_registry.hpp"
#include "reminders/reminder_repo.hpp"
#include "session/backend_client.hpp"

#include <memory>
#include <string>

namespace parvel::app {

struct AppServicesOptions {
    // The backend's base address; empty means the build's address.
    std::string apiBaseUrl;
    // Keep typed credentials in the desktop session's Secret Service. Off (or no session bus)
    // leaves them in memory for the run, never on disk.
    bool useSecretService = true;
    // The web page that signs in for the desktop app; empty means the build's address.
    std::string webLoginUrl;
    // Tests only (`serve --test-clock`): the page may move the run's clock forward.
    bool testClock = false;
};

class AppServices {
public:
    // Opens the stores of `profile`. Never throws for storage trouble: a store that cannot be
    // opened falls back to memory for this run (logged by the store).
    AppServices(core::Scheduler& scheduler, core::Profile profile, AppServicesOptions options = {});
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    core::Scheduler& scheduler() const { return scheduler_; }
    const core::Profile& profile() const { return profile_; }
    core::KeyValueStore& storage() { return storage_; }
    frame::SettingsStore& settings() { return *settings_; }
    core::HttpClient& http() { return http_; }
    session::BackendClient& backend() { return backend_; }
    // What holds back the restart into an installed update.
    RestartGate& restartGate() { return restartGate_; }
    // Where "log in via the web" leads (the desktop app only).
    const std::string& webSignInAddress() const { return webSignInAddress_; }
    // The two mail providers, one each for the whole program.
    mail::MailProviders& mailProviders() { return mailProviders_; }
    mail::BackendMailProvider& backendMail() { return *backendMail_; }
    // The local database "parvel-cache" of the persisted query cache, opened on first use.
    core::LocalDatabase& queryCacheDatabase();
    // The object addresses every run creates in and both surfaces serve from.
    reading::ObjectUrlRegistry& objectUrls() { return objectUrls_; }
    // The one reminder repository of the process; each run tells it who is signed in.
    reminders::ReminderRepo& reminderRepo() { return reminderRepo_; }
    // The drafts of this device and the sends that wait; they outlive every run.
    OutgoingMail& outgoing() { return outgoing_; }

    // The first two steps of every start: the bearer interceptor (installed once per process)
    // and the move of the older edition's keys. The move also ran once before the settings
    // store loaded, so the settings see a moved entry; at a later start it changes nothing.
    void installBearerInterceptor();
    void moveLegacyKeys();

    bool testClock() const { return testClock_; }

private:
    bool testClock_ = false;
    core::Scheduler& scheduler_;
    core::Profile profile_;
    core::SqliteKeyValueStore storage_;
    std::unique_ptr<frame::CredentialStore> credentials_;
    std::unique_ptr<frame::SettingsStore> settings_;
    core::HttpClient http_;
    session::BackendClient backend_;
    std::shared_ptr<mail::BackendMailProvider> backendMail_;
    mail::MailProviders mailProviders_;
    std::unique_ptr<core::LocalDatabase> queryCacheDatabase_;
    reading::ObjectUrlRegistry objectUrls_;
    reminders::BackendReminderClient reminderBackend_{backend_};
    reminders::ReminderRepo reminderRepo_{storage_, reminderBackend_, scheduler_,
                                          [] { return reminders::ReminderSession{}; }};
    std::string webSignInAddress_;
    RestartGate restartGate_;
    OutgoingMail outgoing_{scheduler_, profile_, storage_, *backendMail_, restartGate_};
};

} // namespace parvel::app
