/*
 * Decides, for a signed-in user, between a loading notice, onboarding and the main content, and
 * reacts to each auth change. On every authenticated change onAuth runs in a set order: provider
 * switch, account alignment, then, once the list is loaded, the provider's return and the import
 * resume, and finally onboarding enter or leave. Leaving sign-in clears the alignment memory; the
 * flags for the return and the resume stay set for the gate's lifetime.
 */
#include "session/ui/connections_gate.hpp"

#include "core/attempt.hpp"
#include "core/log.hpp"
#include "session/import_resume.hpp"
#include "session/ui/oauth_return.hpp"
#include "session/ui/session_gate.hpp"

namespace parvel::session::ui {
namespace {

frame::RealProvider pendingFor(MailProviderKind provider) {
    // Any provider other than Gmail maps to the Outlook pending value.
    return provider == MailProviderKind::Gmail ? frame::RealProvider::GmailPending
                                               : frame::RealProvider::OutlookPending;
}

void setRealProvider(frame::SettingsStore& settings, frame::RealProvider value) {
    // Only realProvider is set in the patch, which leaves the other integration settings
    // untouched.
    frame::IntegrationPatch patch;
    patch.realProvider = value;
    settings.setIntegrations(patch);
}

} // namespace

ConnectionsGate::ConnectionsGate(SessionUi& ui, const frame::View& content)
    : ui_(ui), content_(content), onboarding_(ui) {
    subscription_ = ui_.auth.subscribe([this](const AuthState& state) { onAuth(state); });
    // Runs once for the state at construction, since the subscription reacts only to later
    // changes.
    onAuth(ui_.auth.state());
}

ConnectionsGate::~ConnectionsGate() = default;

ConnectionsGateView ConnectionsGate::view() const {
    const auto& state = ui_.auth.state();
    if (!state.connectionsLoaded)
        return ConnectionsGateView::Loading;
    return state.connections.empty() ? ConnectionsGateView::Onboarding
                                     : ConnectionsGateView::Content;
}

void ConnectionsGate::render(frame::Canvas& out) const {
    switch (view()) {
    case ConnectionsGateView::Loading:
        centredNotice(out, ui_.text("onboarding.connectionsLoading"));
        return;
    case ConnectionsGateView::Onboarding:
        onboarding_.render(out);
        return;
    case ConnectionsGateView::Content:
        content_.render(out);
        return;
    }
}

void ConnectionsGate::Dialog::render(frame::Canvas& out) const {
    // Draws the dialog only while authenticated, so a dialog left open after sign-out is not
    // drawn.
    if (gate_.ui_.auth.state().status == AuthStatus::Authenticated)
        gate_.onboarding_.dialog().render(out);
}

void ConnectionsGate::onAuth(const AuthState& state) {
    if (state.status != AuthStatus::Authenticated) {
        onboarding_.leave();
        // Cleared so that a next sign-in aligns the accounts again even with the same list.
        alignedFor_.clear();
        ui_.engine.invalidate();
        return;
    }
    switchProvider(state);
    alignAccounts(state);
    if (state.connectionsLoaded) {
        // Runs before resumeImport: a provider return sets resumeChecked_, so no second import
        // overlay starts beside it.
        handleOAuthReturn();
        resumeImport(state);
    }
    if (view() == ConnectionsGateView::Onboarding)
        onboarding_.enter();
    else
        onboarding_.leave();
    ui_.engine.invalidate();
}

void ConnectionsGate::switchProvider(const AuthState& state) {
    // Moves the setting only away from Mock, to the pending value for the first connection's
    // provider; a chosen real provider is left alone.
    if (state.connections.empty() ||
        ui_.settings.state().integrations.realProvider != frame::RealProvider::Mock)
        return;
    setRealProvider(ui_.settings, pendingFor(state.connections.front().provider));
}

void ConnectionsGate::alignAccounts(const AuthState& state) {
    // Compares the whole list, so the alignment runs once per distinct non-empty list, and also
    // records the list when no aligner is set yet.
    if (state.connections.empty() || state.connections == alignedFor_)
        return;
    alignedFor_ = state.connections;
    if (!align_)
        return;
    try {
        align_(state.connections);
    } catch (const std::exception& e) {
        core::logWarn(std::string("accounts afstemmen faalde: ") + e.what());
    }
}

void ConnectionsGate::handleOAuthReturn() {
    if (returnHandled_)
        return;
    // Set before the address is read, so the address is examined only once per gate, even when it
    // holds no return.
    returnHandled_ = true;
    const auto& address = ui_.engine.address();
    const auto found = readOAuthReturn(address);
    if (!found)
        return;
    // Replaces the history entry, so neither going back nor a reload reads the same return again.
    ui_.engine.setAddress(withoutOAuthReturn(address), frame::HistoryMode::Replace);
    if (found->provider) {
        setRealProvider(ui_.settings, pendingFor(*found->provider));
        // This import is the one to watch; a resume would start a second overlay beside it.
        resumeChecked_ = true;
        // Kept in tasks_, so the refresh-then-import coroutine ends with the gate.
        tasks_.spawn(refreshThenImport(*found->provider, found->connectionId),
                     [](std::exception_ptr e) { logBackgroundFailure("terugkeer koppeling", e); });
    } else {
        core::spawn(ui_.auth.refreshConnections(),
                    [](std::exception_ptr e) { logBackgroundFailure("verbindingen", e); });
    }
}

core::Task<void> ConnectionsGate::refreshThenImport(MailProviderKind provider,
                                                    std::optional<std::string> connectionId) {
    auto refreshing = core::attempt(ui_.auth.refreshConnections());
    const auto refreshed = co_await std::move(refreshing);
    // A failed refresh is only logged; the import still starts with the provider and id the return
    // gave.
    if (!refreshed)
        logBackgroundFailure("verbindingen", refreshed.error());
    runImport(provider, std::move(connectionId));
}

void ConnectionsGate::resumeImport(const AuthState& state) {
    // Skipped while an import is already shown; checked once, whether or not a candidate is found.
    if (resumeChecked_ || ui_.ui.state().mailboxImport)
        return;
    resumeChecked_ = true;
    // Uses the scheduler's clock, the same source the import rounds are timed with.
    const auto candidate = connectionToResume(state.connections, ui_.engine.scheduler().now());
    if (candidate)
        runImport(candidate->provider, candidate->id);
}

void ConnectionsGate::runImport(MailProviderKind provider,
                                std::optional<std::string> connectionId) {
    MailboxImportContext context{ui_.engine.scheduler(), ui_.backend, ui_.ui, refreshCaches_};
    // Spawned outside tasks_, so the import keeps running on its own and only its failure is
    // logged.
    core::spawn(
        runMailboxImport(std::move(context), provider, std::move(connectionId), ui_.runEnded),
        [](std::exception_ptr e) { logBackgroundFailure("mailbox-import", e); });
}

} // namespace parvel::session::ui
