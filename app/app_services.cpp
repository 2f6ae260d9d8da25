/*
 * Builds the process-wide services in the header's declaration order: storage on the profile,
 * legacy keys moved before the settings store reads them, an HTTP client with a cookie file in the
 * profile, and the backend client and backend mail provider on that client. The mail providers
 * then receive the shared backend provider. Credentials go to libsecret only when allowed and a
 * session bus is set; otherwise the settings get a null store. The query cache database opens only
 * when first asked for.
 */
#include "app/app_services.hpp"

#include "core/log.hpp"
#include "frame/settings/libsecret_credential_store.hpp"
#include "frame/settings/local_keys.hpp"
#include "mail/persisted_query_cache.hpp"
#include "session/api_base_url.hpp"
#include "session/bearer_interceptor.hpp"
#include "session/deep_link.hpp"

#include <cstdlib>

namespace parvel::app {

using namespace parvel::frame; // the composition root speaks the frame's vocabulary throughout
namespace {

constexpr std::string_view kCookieFileName = "cookies.txt";

// Without a session bus, libsecret would try to start one and may wait on it; typed
// credentials then stay in memory for the run.
std::unique_ptr<CredentialStore> openCredentialStore(const core::Profile& profile,
                                                     bool useSecretService) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset or empty bus address counts as no bus.
    if (!useSecretService || bus == nullptr || *bus == '\0') {
        core::logInfo("geen Secret Service: ingevoerde sleutels blijven alleen in het geheugen");
        return nullptr;
    }
    return std::make_unique<LibsecretCredentialStore>(profile.dir().string());
}

// The web sign-in page is fixed when building; empty means serve mode on this machine.
#ifndef PARVEL_WEB_LOGIN_URL
#define PARVEL_WEB_LOGIN_URL ""
#endif

// An empty option falls back to the default base address.
std::string chosenBaseUrl(const AppServicesOptions& options) {
    return options.apiBaseUrl.empty() ? session::defaultApiBaseUrl() : options.apiBaseUrl;
}

// Moving the keys inside the initializer list runs it before SettingsStore is constructed; the
// same storage is returned so its address can be passed on.
core::SqliteKeyValueStore& movedFirst(core::SqliteKeyValueStore& storage) {
    frame::moveLegacyKeys(storage);
    return storage;
}

} // namespace

// Members initialize in declaration order, so storage_ and credentials_ exist before settings_,
// and http_ before backend_ and backendMail_.
AppServices::AppServices(core::Scheduler& scheduler, core::Profile profile,
                         AppServicesOptions options)
    : testClock_(options.testClock), scheduler_(scheduler), profile_(std::move(profile)),
      storage_(profile_), credentials_(openCredentialStore(profile_, options.useSecretService)),
      settings_(
          std::make_unique<SettingsStore>(&movedFirst(storage_), credentials_.get(), scheduler_)),
      http_(scheduler_, profile_.fileFor(kCookieFileName)),
      backend_(http_, storage_, chosenBaseUrl(options)),
      backendMail_(std::make_shared<mail::BackendMailProvider>(http_, storage_, backend_.baseUrl(),
                                                               scheduler_)),
      mailProviders_(scheduler_),
      webSignInAddress_(session::webSignInAddress(options.webLoginUrl.empty()
                                                      ? std::string_view(PARVEL_WEB_LOGIN_URL)
                                                      : std::string_view(options.webLoginUrl),
                                                  session::kLocalWebAppAddress)) {
    // The provider is shared: mailProviders_ holds it, and backendMail() still reaches it through
    // backendMail_.
    mailProviders_.installBackendProvider(backendMail_);
}

AppServices::~AppServices() = default;

core::LocalDatabase& AppServices::queryCacheDatabase() {
    // Opened once; later calls return the same database.
    if (!queryCacheDatabase_)
        queryCacheDatabase_ = core::LocalDatabase::open(profile_, mail::kQueryCacheDatabase);
    return *queryCacheDatabase_;
}

void AppServices::installBearerInterceptor() {
    session::installBearerInterceptor(http_, storage_, backend_.baseUrl());
}

void AppServices::moveLegacyKeys() {
    frame::moveLegacyKeys(storage_);
}

} // namespace parvel::app
