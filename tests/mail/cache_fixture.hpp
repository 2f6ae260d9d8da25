/*
 * Wires a mail cache the way the application does, all sharing one ManualScheduler so that every
 * timer and latency runs in virtual time. A FakeMailProvider is installed as the backend provider.
 * A selector that reports a signed-in user hands that provider to the ThreadCache. The toasts, UI
 * state, action runner, undo stack and thread actions are built over that same cache. Tests act
 * through these members, then drive the clock with settle, advance or run before reading the
 * inbox, the ids or the toast texts.
 */
#pragma once
// One run's mail cache over a FakeMailProvider, on a virtual clock: the cache, the action
// runner, the undo stack, the toasts and the selection, as the application wires them.

#include "core/block_on.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/account_store.hpp"
#include "mail/action_runner.hpp"
#include "mail/provider_choice.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "tests/mail/fake_mail_provider.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace parvel::mail::testing {

class CacheFixture : public ::testing::Test {
protected:
    // Members are initialized before this body runs, so the providers object already exists when
    // the fake is installed into it.
    CacheFixture() { providers.installBackendProvider(fake); }

    ThreadListView inbox() const { return cache.readThreadList(inboxKey()); }
    // An empty query gives the default list key, which inbox uses as the inbox.
    QueryKey inboxKey() const { return cache.keyFor({}); }
    // Keeps the view's order, so tests can compare the list order as well as its contents.
    std::vector<std::string> ids(const ThreadListView& view) const {
        std::vector<std::string> out;
        for (const auto* t : view.threads)
            out.push_back(t->id);
        return out;
    }
    std::vector<std::string> toastTexts() const {
        std::vector<std::string> out;
        for (const auto& t : toasts.toasts())
            out.push_back(t.message);
        return out;
    }
    void settle() { clock.runUntilIdle(); }
    void advance(long long ms) { clock.advance(core::Millis{ms}); }
    // Blocks on the task by running the shared clock until it finishes, and returns its result.
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(clock, std::move(task));
    }
    void run(core::Task<void> task) { core::blockOn(clock, std::move(task)); }

    // Declared first because the members below take the clock in their initializers, and members
    // are initialized in declaration order.
    core::ManualScheduler clock;
    std::shared_ptr<FakeMailProvider> fake = std::make_shared<FakeMailProvider>(clock);
    MailProviders providers{clock, ""};
    AccountStore accounts{nullptr, clock};
    // Every call reports an authenticated sign-in and leaves the other inputs at their defaults.
    MailProviderSelector selector{providers, [] {
                                      ProviderChoiceInputs in;
                                      in.signIn = SignInStatus::Authenticated;
                                      return in;
                                  }};
    ThreadCache cache{clock, selector, accounts};
    frame::ToastStore toasts{clock};
    frame::UiStore ui{nullptr, clock};
    ActionRunner runner{cache, toasts};
    UndoStack undo;
    ThreadActions actions{cache, runner, undo, toasts, ui};
};

} // namespace parvel::mail::testing
