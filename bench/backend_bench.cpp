// The stand-in backend at mailbox scale: generating a 100,000-thread mailbox, storing it, and
// serving the first page of /mail/threads over loopback HTTP (target: under 20 ms).
#include "backend/account_store.hpp"
#include "backend/backend_app.hpp"
#include "backend/connection_store.hpp"
#include "backend/import_simulator.hpp"
#include "backend/mail_store.hpp"
#include "backend/seed/mailbox_generator.hpp"
#include "core/glib_scheduler.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>

#include <future>
#include <thread>

namespace {

using namespace parvel;

constexpr int kThreads = 100'000;
// 730 days × 86,400,000 ms per day.
constexpr core::Millis kTwoYears{730LL * 86'400'000};

backend::seed::MailboxSpec bigSpec() {
    backend::seed::MailboxSpec spec;
    spec.owner = {"cbench", session::MailProviderKind::Gmail, "sanne@jansen-ontwerp.nl",
                  "Sanne Jansen"};
    spec.threadCount = kThreads;
    spec.newest = core::instantFromEpochMillis(1'765'800'000'000);
    spec.span = kTwoYears;
    // A fixed seed makes every run generate the same mailbox.
    spec.seed = 42;
    return spec;
}

void BM_GenerateMailbox100k(benchmark::State& state) {
    // Each iteration generates the whole mailbox, so the run is capped at two iterations.
    for (auto _ : state) {
        auto threads = backend::seed::generateMailbox(bigSpec());
        benchmark::DoNotOptimize(threads.data());
        state.counters["threads"] = static_cast<double>(threads.size());
    }
}
BENCHMARK(BM_GenerateMailbox100k)->Unit(benchmark::kMillisecond)->Iterations(2);

// A backend on its own thread holding one user with a 100,000-thread mailbox.
struct BigBackend {
    std::thread thread;
    // The context and loop are created by member initializers before the constructor body starts
    // the thread that runs them.
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::string url;
    std::string token;
    std::string connectionId;
    double seedSeconds = 0;

    BigBackend() {
        // The constructor blocks on this promise until the server listens; a setup exception is
        // rethrown from get() on the calling thread.
        std::promise<void> ready;
        thread = std::thread([this, &ready] {
            // Makes this context the thread default, so sources created by the scheduler and the
            // app attach to the loop run below.
            g_main_context_push_thread_default(context);
            try {
                core::GlibScheduler scheduler(context);
                backend::BackendOptions options;
                // Port 0 lets the system pick a free port; baseUrl reports the one chosen.
                options.port = 0;
                options.databasePath = ":memory:";
                options.demo = backend::DemoAccount::Skip;
                // Skipping the demo account and using the cheapest password cost keep setup time
                // down to seeding.
                options.passwordCost = backend::PasswordCost::Minimal;
                backend::BackendApp app(options, scheduler);
                const auto user =
                    app.accountStore().registerUser("bench@parvel.test", "bench-wachtwoord", {});
                token = app.accountStore().createSession(user.id);
                auto [record, linked] = app.connectionStore().link(
                    user.id, session::MailProviderKind::Gmail, "sanne@jansen-ontwerp.nl",
                    std::string("Sanne Jansen"), 24);
                connectionId = record.id();
                // seedSeconds times only populate, not the app start or the registration.
                const auto started = std::chrono::steady_clock::now();
                app.importSimulator().populate(record, kThreads, kTwoYears);
                seedSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count();
                app.listen();
                url = app.baseUrl();
                ready.set_value();
                // The app and scheduler stay alive in this scope until the loop quits, so the
                // server keeps answering for the whole benchmark.
                g_main_loop_run(loop);
            } catch (...) {
                ready.set_exception(std::current_exception());
            }
            // Runs after both the normal exit and the failure path.
            g_main_context_pop_thread_default(context);
        });
        ready.get_future().get();
    }
    ~BigBackend() {
        // The quit is queued on the backend's own context and runs on its thread; join then waits
        // for the app to be torn down before the loop and context are released.
        g_main_context_invoke(
            context,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

// Counts the body's bytes and returns the full size, since curl treats a shorter return as a write
// error.
std::size_t discard(char*, std::size_t size, std::size_t count, void* out) {
    *static_cast<std::size_t*>(out) += size * count;
    return size * count;
}

void BM_FirstPageOfThreadsAt100k(benchmark::State& state) {
    // A function-local static: built on the first run, shared by later repetitions, and destroyed
    // at program exit.
    static BigBackend backend; // built once: seeding takes seconds
    state.counters["seed_s"] = backend.seedSeconds;
    // One handle serves every iteration, so curl can reuse its connection and each timing covers
    // only the request.
    CURL* curl = curl_easy_init();
    const auto url = backend.url + "/mail/threads?provider=gmail&folder=inbox&limit=100" +
                     "&connectionId=" + backend.connectionId;
    curl_slist* headers =
        curl_slist_append(nullptr, ("Authorization: Bearer " + backend.token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::size_t bytes = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    // Each iteration makes one full request; a transport failure or a non-200 status marks the run
    // as skipped.
    for (auto _ : state) {
        bytes = 0;
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("request failed");
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200)
            state.SkipWithError("status not 200");
    }
    // Holds the size of the last iteration's response.
    state.counters["page_bytes"] = static_cast<double>(bytes);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_FirstPageOfThreadsAt100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
