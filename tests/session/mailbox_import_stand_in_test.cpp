// The mailbox import against the real stand-in backend: after connecting Outlook the agenda step
// reads the mailbox's calendar, so the overlay says "Agenda bijgewerkt" with the items counted.
#include "core/http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/state/ui_store.hpp"
#include "session/ui/mailbox_import.hpp"
#include "tests/backend/backend_fixture.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

namespace parvel::session::ui {
namespace {

// The backend server thread and the test's own HTTP client share nothing but the base URL, so the
// import really talks over the wire to the seeded backend.
TEST(MailboxImportAgainstStandIn, TheOutlookAgendaStepLoadsTheSeededCalendar) {
    // Log output is silenced for the run and restored at the end of the test.
    core::setLogSink([](core::LogLevel, std::string_view) {});
    testing::BackendServerThread server;
    testing::BackendApi api{server.baseUrl()};
    const auto user = api.registerUser("eva@voorbeeld.nl");
    // The linked Outlook mailbox's connection id is handed to the import further down.
    const auto connection = api.linkMailbox(user, "outlook", 12, "eva@werk.nl");

    core::ManualScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    BackendClient backend{http, store, server.baseUrl()};
    // A null first argument and the manual scheduler give a UI store whose updates can be observed
    // through `subscribe`.
    frame::UiStore ui{nullptr, scheduler};
    std::vector<std::pair<std::string, std::string>> shown;
    // Records every overlay state as a phase and stats pair, with "" when there are no stats, so
    // later checks can search the whole history.
    auto watch = ui.subscribe([&](const frame::UiState& s) {
        if (s.mailboxImport)
            shown.emplace_back(s.mailboxImport->phase, s.mailboxImport->stats.value_or(""));
    });

    bool loggedIn = false;
    // The coroutine lambda takes everything as parameters and captures nothing, because parameters
    // are copied into the coroutine frame while captures would die with the temporary lambda.
    core::spawn([](BackendClient* b, std::string email, std::string password,
                   bool* done) -> core::Task<void> {
        auto login = b->login({std::move(email), std::move(password)});
        co_await std::move(login);
        *done = true;
    }(&backend, user.email, user.password, &loggedIn));
    // Runs the virtual loop, waiting on real HTTP replies, until the login coroutine sets the
    // flag.
    testsupport::driveVirtualLoop(scheduler, http, [&] { return loggedIn; });
    ASSERT_TRUE(loggedIn);

    bool finished = false;
    core::CancellationSource cancel;
    // The second argument is the failure handler. It also marks the run finished, so a thrown
    // import ends the loop instead of leaving it waiting.
    core::spawn(
        [](MailboxImportContext ctx, std::string id, core::CancellationToken token,
           bool* done) -> core::Task<void> {
            auto import = runMailboxImport(ctx, MailProviderKind::Outlook, std::move(id), token);
            co_await std::move(import);
            *done = true;
        }(MailboxImportContext{scheduler, backend, ui, {}}, connection, cancel.token(), &finished),
        [&](std::exception_ptr) { finished = true; });
    testsupport::driveVirtualLoop(scheduler, http, [&] { return finished; });
    core::setLogSink({});

    auto find = [&](const std::string& phase) {
        return std::find_if(shown.begin(), shown.end(),
                            [&](const auto& s) { return s.first == phase; });
    };
    ASSERT_NE(find("Agenda bijgewerkt"), shown.end());
    // A non-zero item count shows that the calendar seeded in the backend was read.
    EXPECT_NE(find("Agenda bijgewerkt")->second, "0 agenda-items");
    // The calendar failure phase must never have appeared.
    EXPECT_EQ(find("Agenda tijdelijk niet geladen"), shown.end());
    EXPECT_NE(find("Klaar"), shown.end());
}

} // namespace
} // namespace parvel::session::ui
