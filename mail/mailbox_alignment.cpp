/*
 * Starts and cancels alignment runs. inputsChanged turns the mailbox state into a key and cancels
 * any earlier run when the key changes. It spawns a new run only for a Gmail or Outlook active
 * mailbox. The run gets pointers, a copy of the hooks and a token, and stops at the first attempt
 * that does not throw.
 */
#include "mail/mailbox_alignment.hpp"

#include "core/attempt.hpp"

#include "mail/provider_choice.hpp"
#include "session/records.hpp"

#include <nlohmann/json.hpp>

namespace parvel::mail {

// The key holds the active account, each account's id, provider type and connection id, each
// connection's id and provider, and the pending provider. Absent ids get a fixed placeholder, so
// an absent id and an empty one give different keys.
std::string alignmentInputsKey(const MailboxState& state) {
    nlohmann::json key = nlohmann::json::array();
    key.push_back(state.activeAccountId);
    for (const auto& a : state.accounts)
        key.push_back({a.id, a.providerType ? accountProviderTypeName(*a.providerType) : "",
                       a.providerConnectionId.value_or("\x01")});
    for (const auto& c : state.connections)
        key.push_back({c.id.value_or("\x01"), session::providerName(c.provider)});
    key.push_back(static_cast<int>(state.realProvider));
    return key.dump();
}

MailboxAlignment::MailboxAlignment(BackendMailProvider& provider, core::Scheduler& scheduler,
                                   MailboxAlignmentHooks hooks)
    : provider_(provider), scheduler_(scheduler), hooks_(std::move(hooks)) {}

MailboxAlignment::~MailboxAlignment() {
    stop();
}

void MailboxAlignment::stop() {
    if (current_)
        current_->cancel();
    current_.reset();
    // Clearing the key lets the next inputsChanged start a run even when the inputs have not
    // changed.
    lastInputs_.clear();
}

void MailboxAlignment::inputsChanged(const MailboxState& state) {
    auto key = alignmentInputsKey(state);
    if (key == lastInputs_)
        return;
    lastInputs_ = std::move(key);
    if (current_)
        current_->cancel();
    // The earlier run is cancelled before the type check, so switching to a mailbox that is
    // neither Gmail nor Outlook still stops it.
    current_.reset();
    const auto type = resolveActiveMailbox(state.accounts, state.activeAccountId, state.connections,
                                           state.realProvider)
                          .type;
    if (type != CredentialsType::Gmail && type != CredentialsType::Outlook)
        return;
    current_ = std::make_unique<core::CancellationSource>();
    ++runs_;
    core::spawn(run(&provider_, &scheduler_, hooks_, current_->token()));
}

core::Task<void> MailboxAlignment::run(BackendMailProvider* provider, core::Scheduler* scheduler,
                                       MailboxAlignmentHooks hooks,
                                       core::CancellationToken cancel) {
    auto markStale = [&hooks] {
        if (hooks.markListsStale)
            hooks.markListsStale();
    };
    for (std::size_t attempt = 0; attempt < kAlignmentWaits.size(); ++attempt) {
        cancel.throwIfCancelled();
        auto waiting = core::sleepFor(*scheduler, kAlignmentWaits[attempt], cancel);
        co_await std::move(waiting);
        cancel.throwIfCancelled();
        if (attempt == 2 && hooks.reloadConnections) {
            try {
                auto reloading = hooks.reloadConnections();
                co_await std::move(reloading);
            } catch (const std::exception&) {
            }
            cancel.throwIfCancelled();
        }
        if (attempt == 3)
            provider->invalidateAlignment();
        auto aligning = core::attempt(provider->alignSessionToActiveMailbox());
        const auto aligned = co_await std::move(aligning);
        // A failed attempt moves on to the next wait; once all four fail, the alignment is dropped
        // and the lists are marked stale anyway.
        if (!aligned)
            continue;
        const bool alignedAnew = *aligned;
        cancel.throwIfCancelled();
        // A session some request already aligned served the lists on screen; asking them again
        // would only replace a fetch that is still on its way.
        if (alignedAnew)
            markStale();
        co_return;
    }
    cancel.throwIfCancelled();
    provider->invalidateAlignment();
    markStale();
}

} // namespace parvel::mail
