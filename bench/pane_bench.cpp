// The reading pane's engine time from selecting a thread to the pane's patch being sent, with
// the thread and its mails already cached (hover prefetch): a 1-mail thread (target < 4 ms) and
// a 60-mail thread (target < 15 ms), and a 1-mail thread holding a 200 KB newsletter; and with
// that newsletter open, a patch of the pane around it (the body is not sent again). Each
// iteration selects the other of two cached threads, so every step builds the open mail's body and
// sends a real patch. Bodies are the stand-in backend's seed conversations.

#include "backend/seed/mailbox_generator.hpp"
#include "bench/bench_host.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/settings/settings_store.hpp"
#include "mail/action_runner.hpp"
#include "mail/provider_choice.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "reading/object_url_registry.hpp"
#include "reading/ui/reading_pane.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace parvel;

using bench::NoHost;

std::vector<std::string> conversationBodies() {
    backend::seed::MailboxSpec spec;
    spec.owner = {"c1", session::MailProviderKind::Gmail, "eva@example.com", "Eva"};
    spec.threadCount = 120;
    spec.newest = core::Instant{} + core::Millis{1'765'000'000'000};
    spec.span = core::Millis{90LL * 24 * 3600 * 1000};
    std::vector<std::string> bodies;
    for (const auto& thread : backend::seed::generateMailbox(spec))
        for (const auto& stored : thread.mails)
            if (!stored.mail.bodyHtml.empty())
                bodies.push_back(stored.mail.bodyHtml);
    return bodies;
}

// A long digest: the seed's conversation bodies strung together up to 200 KB.
const std::string& newsletter200k() {
    static const std::string body = [] {
        const auto parts = conversationBodies();
        std::string out;
        for (std::size_t i = 0; out.size() < 200 * 1024; ++i)
            out += parts[i % parts.size()];
        return out;
    }();
    return body;
}

mail::Thread threadWithMails(const std::string& id, int count, std::vector<mail::Mail>& mails,
                             bool newsletter = false) {
    static const auto bodies = conversationBodies();
    mail::Thread thread;
    thread.id = id;
    thread.accountId = "c1";
    thread.subject = "Offerte " + id;
    thread.latestSnippet = "Hierbij&nbsp;de offerte";
    for (int i = 0; i < count; ++i) {
        mail::Mail m;
        m.id = id + "-m" + std::to_string(1000 + i);
        m.threadId = id;
        m.from = {"klant@example.com", "Klant"};
        m.to = {{"eva@example.com", "Eva"}};
        m.subject = thread.subject;
        m.bodyHtml =
            newsletter ? newsletter200k() : bodies[static_cast<std::size_t>(i) % bodies.size()];
        m.bodyText = "Bericht " + std::to_string(i) + " met wat tekst om in te korten.";
        m.receivedAt = core::toIsoString(core::Instant{} + core::Millis{1'765'000'000'000LL + i});
        m.status = mail::MailStatus::Read;
        thread.mailIds.push_back(m.id);
        mails.push_back(std::move(m));
    }
    return thread;
}

reading::MailBodyServices bodyServices(reading::ObjectUrlRegistry& objects) {
    reading::MailBodyServices services;
    services.objectUrls = &objects;
    return services;
}

struct PaneRun {
    explicit PaneRun(int mailsPerThread, bool newsletter = false) {
        for (const char* id : {"a", "b"}) {
            std::vector<mail::Mail> mails;
            auto thread = threadWithMails(id, mailsPerThread, mails, newsletter);
            const auto account = cache.activeAccountId();
            cache.setData(mail::threadKey(id, account), thread, clock.now());
            cache.setData(mail::threadMailsKey(id, account), std::move(mails), clock.now());
        }
        engine.setRoot(pane);
        clock.runUntilIdle();
    }
    core::ManualScheduler clock;
    NoHost host;
    std::size_t patches = 0;
    std::size_t bytes = 0;
    frame::Engine engine{clock, host,
                         [this](std::string text) {
                             ++patches;
                             bytes += text.size();
                         },
                         frame::Address::parse("/")};
    mail::MailProviders providers{clock, ""};
    mail::AccountStore accounts{nullptr, clock};
    mail::ThreadCache cache{clock, mail::MailProviderSelector(providers, {}), accounts};
    frame::ToastStore toasts{clock};
    frame::UiStore ui{nullptr, clock};
    frame::SettingsStore settings{nullptr, nullptr, clock};
    views::InboxStore inbox{nullptr, clock};
    mail::ActionRunner runner{cache, toasts};
    mail::UndoStack undo;
    mail::ThreadActions actions{cache, runner, undo, toasts, ui};
    reading::ObjectUrlRegistry objects;
    reading::ui::ReadingPane pane{{engine, cache, actions, ui, settings, toasts, inbox,
                                   [] {
                                       return std::vector<std::string>{"a", "b"};
                                   },
                                   bodyServices(objects)}};
};

void selectAndSend(benchmark::State& state, int mailsPerThread, bool newsletter = false) {
    PaneRun run(mailsPerThread, newsletter);
    bool flip = false;
    for (auto _ : state) {
        const auto before = run.patches;
        run.ui.selectThread(std::string(flip ? "a" : "b"));
        flip = !flip;
        run.clock.runUntilIdle(); // follow, render, diff and send
        if (run.patches == before)
            state.SkipWithError("no patch was sent");
    }
    state.counters["bytes_per_patch"] =
        static_cast<double>(run.bytes) / static_cast<double>(std::max<std::size_t>(1, run.patches));
    state.counters["frames"] = static_cast<double>(run.pane.bodyViewCount());
}

void BM_SelectCachedOneMailThread(benchmark::State& state) {
    selectAndSend(state, 1);
}
BENCHMARK(BM_SelectCachedOneMailThread)->Unit(benchmark::kMillisecond);

void BM_SelectCachedSixtyMailThread(benchmark::State& state) {
    selectAndSend(state, 60);
}
BENCHMARK(BM_SelectCachedSixtyMailThread)->Unit(benchmark::kMillisecond);

void BM_SelectCachedNewsletter200KB(benchmark::State& state) {
    selectAndSend(state, 1, true);
}
BENCHMARK(BM_SelectCachedNewsletter200KB)->Unit(benchmark::kMillisecond);

// With the newsletter open, a change of the pane around it (the pin toggled): what such a patch
// costs and carries. The mail itself is not sent again.
void BM_PatchAroundOpenNewsletter200KB(benchmark::State& state) {
    PaneRun run(1, true);
    run.ui.selectThread(std::string("a"));
    run.clock.runUntilIdle();
    const auto patchesBefore = run.patches;
    const auto bytesBefore = run.bytes;
    bool pinned = false;
    for (auto _ : state) {
        pinned = !pinned;
        if (pinned)
            run.inbox.pinThread("a");
        else
            run.inbox.unpinThread("a");
        run.clock.runUntilIdle();
    }
    const auto patches = run.patches - patchesBefore;
    if (patches == 0)
        state.SkipWithError("no patch was sent");
    state.counters["bytes_per_patch"] = static_cast<double>(run.bytes - bytesBefore) /
                                        static_cast<double>(std::max<std::size_t>(1, patches));
}
BENCHMARK(BM_PatchAroundOpenNewsletter200KB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
