#include "app/app_root.hpp"

#include "app/agenda_sources.hpp"
#include "compose/forwarded_attachments.hpp"
#include "core/html_builder.hpp"
#include "frame/kit/components.hpp"
#include "frame/settings/settings_json.hpp"
#include "mail/reconcile_accounts.hpp"
#include "reading/inline_file_fetch.hpp"

#include <charconv>

namespace parvel::app {

using namespace parvel::frame; // the composition root speaks the frame's vocabulary throughout
namespace {

constexpr std::string_view kDefaultMailboxAccent = "#14b8a6";

// The active mailbox's colour, trimmed; anything but a hex colour gives the default, since the
// value goes into the document's style.
std::string mailboxAccentOf(const mail::Account& account) {
    return trimmedHexColour(account.color).value_or(std::string(kDefaultMailboxAccent));
}

// Whether the active account still names a mailbox the signed-in user does not have: right after
// a sign-in, until the connections gate has aligned the accounts, it is the previous user's.
bool namesForeignMailbox(const mail::Account& active,
                         const std::vector<session::Connection>& connections) {
    if (!active.providerConnectionId)
        return false;
    bool anyId = false;
    for (const auto& connection : connections) {
        if (!connection.id)
            continue;
        anyId = true;
        if (*connection.id == *active.providerConnectionId)
            return false;
    }
    return anyId;
}

// Inline images come from the backend's attachment route; the cache already reloads a mail's
// content when its inline parts are missing, so the bodies need no refetch of their own.
reading::MailBodyServices readingBodyServices(AppServices& services) {
    reading::MailBodyServices body;
    body.fetchInlineFile =
        reading::backendInlineFileFetch(services.http(), services.backend().baseUrl());
    body.objectUrls = &services.objectUrls();
    return body;
}

compose::ui::ComposerDeps composerDeps(Engine& engine, AppServices& services, UiStore& ui,
                                       ToastStore& toasts, mail::AccountStore& accounts,
                                       mail::ThreadCache& cache) {
    auto& outgoing = services.outgoing();
    return {engine,
            ui,
            services.settings(),
            toasts,
            accounts,
            cache,
            outgoing.sendQueue(),
            outgoing.drafts(),
            &outgoing.draftAttachments(),
            [&services](std::function<std::optional<std::string>()> reason) {
                return services.restartGate().hold(std::move(reason));
            }};
}

// A forward from a provider that does not attach the original itself carries its files.
compose::ui::ForwardedFiles forwardedFiles(AppServices& services) {
    return [&services](mail::Mail forwarded) {
        std::vector<mail::AttachmentMeta> files;
        for (const auto& a : forwarded.attachments)
            if (!a.isInline.value_or(false))
                files.push_back(a);
        return compose::fetchForwardedAttachments(&services.http(), services.backend().baseUrl(),
                                                  forwarded.id, std::move(files));
    };
}

} // namespace

AppRoot::AppRoot(Engine& engine, AppServices& services)
    : engine_(engine), services_(services), ui_(&services.storage(), engine.scheduler()),
      toasts_(engine.scheduler()), toastStack_(toasts_, engine), auth_(services.backend()),
      accounts_(&services.storage(), engine.scheduler()),
      sessionUi_{engine, auth_, ui_, services.settings(), services.backend(), runEnded_.token()},
      deepLinks_(sessionUi_, services.webSignInAddress()),
      cache_(engine.scheduler(),
             mail::MailProviderSelector(services.mailProviders(),
                                        [this] { return providerChoiceInputs(); }),
             accounts_, &services.outgoing().localDrafts()),
      persistedCache_(cache_, &services.queryCacheDatabase()), actionRunner_(cache_, toasts_),
      threadActions_(cache_, actionRunner_, undo_, toasts_, ui_), folderPrefetch_(cache_),
      mainWindow_({engine, &services.storage(), cache_, threadActions_, accounts_, ui_,
                   services.settings(), toasts_,
                   [this] {
                       core::spawn(auth_.logout(), [](std::exception_ptr e) {
                           session::ui::logBackgroundFailure("uitloggen", e);
                       });
                   }}),
      calendars_(services.http(), services.backend().baseUrl(), engine.scheduler()),
      freeSlots_(engine, freeSlotSources(services, calendars_, accounts_, auth_)),
      readingPane_({engine, cache_, threadActions_, ui_, services.settings(), toasts_,
                    mainWindow_.inbox(), [this] { return mainWindow_.listedThreadIds(); },
                    readingBodyServices(services),
                    [&services](const std::string& draftId) {
                        services.outgoing().drafts().remove(draftId);
                    }}),
      composers_(composerDeps(engine, services, ui_, toasts_, accounts_, cache_),
                 forwardedFiles(services)),
      connectionsGate_(sessionUi_, mainWindow_), sessionGate_(sessionUi_, connectionsGate_),
      overlays_(ui_), mailboxAlignment_(services.backendMail(), engine.scheduler(),
                                        mail::MailboxAlignmentHooks{
                                            [this] { return auth_.refreshConnections(); },
                                            [this] { cache_.invalidateListsAndThreads(); }}),
      reminders_({engine, cache_, accounts_, services.settings(), toasts_, auth_,
                  services.backendMail(), services.reminderRepo()}),
      reminderPopover_({engine, ui_, services.settings(), toasts_, cache_, threadActions_,
                        reminders_.store(), [this] { return mainWindow_.listedThreadIds(); }}) {
    mainWindow_.setReadingPane(&readingPane_);
    readingPane_.setFreeSlots(&freeSlots_);
    readingPane_.setReplyDock(&composers_.inlineComposer());
    mainWindow_.setReminders(&reminders_.store(), &reminderPopover_);
    readingPane_.setReplyCheck(
        [this](const std::string& threadId) { tasks_.spawn(checkReplies(threadId)); });
    if (engine.surface() == Surface::Desktop)
        sessionUi_.startWebSignIn = [this] { deepLinks_.startWebSignIn(); };
    if (engine.address().path == kDesktopLoginPath)
        desktopLogin_.emplace(sessionUi_, session::ui::SignInPurpose::DesktopHandOff);
    connectionsGate_.setCacheRefresh([this] { return refreshCachesAfterImport(); });
    // The provider is the program's; this run tells it which mailbox is active until it ends.
    services_.backendMail().setMailboxStateSource([this] { return mailboxState(); });
    connectionsGate_.setAccountAlignment(
        [this](const std::vector<session::Connection>& connections) {
            mail::reconcileAccounts(accounts_, services_.settings(), connections);
        });
    redraws_.push_back(ui_.subscribe([this](const UiState&) {
        followSelection();
        engine_.invalidate();
    }));
    redraws_.push_back(auth_.subscribe([this](const session::AuthState&) { followSession(); }));
    // Whenever the active account or any account's colour changes; the document root carries
    // it, so overlays and toasts outside the shell see the same colour.
    applyMailboxAccent();
    redraws_.push_back(accounts_.subscribe([this](const mail::AccountsState&) {
        applyMailboxAccent();
        followSession();
        followMailbox();
        followSelection();
        engine_.invalidate();
    }));
    redraws_.push_back(
        services_.settings().subscribe([this](const SettingsState&, const SettingsChange&) {
            followMailbox();
            engine_.invalidate();
        }));
    redraws_.push_back(auth_.subscribe([this](const session::AuthState&) { followMailbox(); }));
    engine_.on("window.visibility", [this](const Event& event) {
        services_.backendMail().windowVisibilityChanged(event.arg != "hidden");
        if (event.arg != "hidden")
            freeSlots_.windowVisible();
    });
    wireOutgoingMail();
}

AppRoot::~AppRoot() {
    mainWindow_.setReadingPane(nullptr);
    readingPane_.setFreeSlots(nullptr);
    readingPane_.setReplyDock(nullptr);
    mainWindow_.setReminders(nullptr, nullptr);
    // Background work of this run (the import, the hand-off) stops before the stores go.
    runEnded_.cancel();
    persistedCache_.flush();
    mailboxAlignment_.stop();
    // The provider outlives the run; it must not ask this run's stores any more.
    services_.backendMail().setMailboxStateSource({});
}

void AppRoot::enableTestClock(std::function<void(core::Millis)> shift) {
    testClock_ = engine_.handle("test.clock", [this, shift = std::move(shift)](const Event& event) {
        long long ms = 0;
        const auto [end, ec] =
            std::from_chars(event.arg.data(), event.arg.data() + event.arg.size(), ms);
        if (ec != std::errc() || ms <= 0)
            return;
        shift(core::Millis{ms});
        if (reminders_.loop().running())
            reminders_.loop().checkDueReminders();
        engine_.invalidate();
    });
}

// The open thread may hold the answer an automatic reminder waits for.
core::Task<void> AppRoot::checkReplies(std::string threadId) {
    auto scanning = reminders_.loop().scanThreadForReply(std::move(threadId));
    const int answered = co_await std::move(scanning);
    if (answered == 0)
        co_return;
    cache_.invalidate([](const mail::QueryKey& key) {
        return mail::queryNameOf(key) == mail::query_name::kThreads;
    });
    reminders_.store().refresh();
}

mail::ProviderChoiceInputs AppRoot::providerChoiceInputs() const {
    mail::ProviderChoiceInputs inputs;
    inputs.realProvider = services_.settings().state().integrations.realProvider;
    inputs.accounts = accounts_.state().accounts;
    inputs.signIn = auth_.state().status == session::AuthStatus::Authenticated
                        ? mail::SignInStatus::Authenticated
                        : mail::SignInStatus::NotAuthenticated;
    return inputs;
}

void AppRoot::restoreQueryCache() {
    persistedCache_.load();
    followSession();
}

void AppRoot::followSession() {
    const auto& state = auth_.state();
    const bool signedIn = state.status == session::AuthStatus::Authenticated;
    // Mounted lists ask for their mailbox at once: never for one the accounts only still name.
    const bool showWindow = signedIn && !state.connections.empty() &&
                            !namesForeignMailbox(accounts_.activeAccount(), state.connections);
    // Unmounted first: forgetting the previous user's cache would otherwise fetch the lists the
    // window still shows again, and those requests wait for the next user's session.
    if (!showWindow)
        mainWindow_.setMounted(false);
    if (signedIn && state.user)
        persistedCache_.setUser(state.user->email);
    else if (state.status == session::AuthStatus::Guest)
        persistedCache_.setUser(std::nullopt);
    mainWindow_.setMounted(showWindow);
    reminders_.setShellShown(showWindow);
    shellShown_ = showWindow;
    followSelection();
    folderPrefetch_.update({signedIn, accounts_.activeAccount().id, {}});
}

core::Task<void> AppRoot::refreshCachesAfterImport() {
    // The import filled the backend: every list and mail asks again, threads follow on use.
    cache_.invalidate([](const mail::QueryKey& key) {
        const auto name = mail::queryNameOf(key);
        return name == mail::query_name::kThreads || name == mail::query_name::kThread ||
               name == mail::query_name::kMail;
    });
    auto warming = cache_.warmThreadList(cache_.keyFor({}));
    co_await std::move(warming);
}

mail::MailboxState AppRoot::mailboxState() const {
    return {accounts_.state().accounts, accounts_.state().activeAccountId,
            auth_.state().connections, services_.settings().state().integrations.realProvider};
}

// The backend's sync session follows the active mailbox while the signed-in shell is shown;
// a signed-out user's stream and session end.
void AppRoot::followMailbox() {
    const auto& auth = auth_.state();
    if (auth.status == session::AuthStatus::Guest) {
        mailboxAlignment_.stop();
        if (services_.backendMail().sessionProvider() || services_.backendMail().streamOpen())
            services_.backendMail().clearSessionAfterDisconnect();
        return;
    }
    if (auth.status == session::AuthStatus::Authenticated && auth.connectionsLoaded &&
        !auth.connections.empty())
        mailboxAlignment_.inputsChanged(mailboxState());
}

void AppRoot::followSelection() {
    const mail::SelectionMoment now{accounts_.state().activeAccountId,
                                    ui_.state().selectedThreadId};
    // While the shell is hidden nothing is remembered: a link opened before it appears still
    // counts as a new selection once it does.
    if (!shellShown_ || now == selectionMoment_)
        return;
    const auto before = std::exchange(selectionMoment_, now);
    const auto followUp =
        mail::followUpSelection(before, now, accounts_.state().accounts, auth_.state().connections);
    switch (followUp.kind) {
    case mail::SelectionFollowUp::Kind::Nothing:
        break;
    case mail::SelectionFollowUp::Kind::ClearSelection:
        ui_.selectThread(std::nullopt);
        mainWindow_.inbox().clearSelection();
        break;
    case mail::SelectionFollowUp::Kind::ActivateAccount:
        accounts_.setActiveAccount(followUp.accountId);
        break;
    }
}

// How long a notice about a send kept as a draft stays: the user must read what happened to it.
constexpr core::Millis kOutgoingNoticeDuration{10000};

void AppRoot::wireOutgoingMail() {
    auto& outgoing = services_.outgoing();
    redraws_.push_back(outgoing.onNotice([this](const std::string& notice) {
        toasts_.push({.message = notice, .durationMs = kOutgoingNoticeDuration});
    }));
    redraws_.push_back(outgoing.onDraftsChanged([this] {
        cache_.invalidate([](const mail::QueryKey& key) {
            const auto name = mail::queryNameOf(key);
            return name == mail::query_name::kThreads || name == mail::query_name::kThread;
        });
    }));
    redraws_.push_back(
        auth_.subscribe([this](const session::AuthState&) { followOutgoingMail(); }));
}

// The backend provider sends for the active mailbox of a run; before that the entries wait on
// disk. Restoring earlier would turn every re-armed send into a failure kept as a draft.
void AppRoot::followOutgoingMail() {
    const auto& auth = auth_.state();
    if (auth.status == session::AuthStatus::Authenticated && auth.connectionsLoaded &&
        !auth.connections.empty())
        services_.outgoing().restoreOnce();
}

void AppRoot::render(RegionWriter& out) const {
    if (desktopLogin_) {
        out.view("root", *desktopLogin_);
        out.view(std::string(kToastRegion), toastStack_);
        return;
    }
    out.view("root", sessionGate_);
    out.view("overlay", overlays_);
    out.view("sync-window", connectionsGate_.dialog(), KeyLayer::Dialog);
    out.view("composer", composers_.modal(), KeyLayer::Dialog);
    out.view(std::string(kToastRegion), toastStack_);
}

void AppRoot::applyMailboxAccent() {
    engine_.setRootProperty("--mailbox-accent", mailboxAccentOf(accounts_.activeAccount()));
}

} // namespace parvel::app
