// The connections gate's watchers against a loopback backend: the return from a provider's
// sign-in, the provider switch and the resume of an unfinished first import.
#include "session/ui/connections_gate.hpp"
#include "tests/session/session_ui_fixture.hpp"
#include "tests/support/html_query.hpp"

#include <algorithm>
#include <ostream>

using namespace parvel;
using namespace parvel::core;
using namespace parvel::session;
using namespace parvel::session::ui;
using nlohmann::json;
using parvel::testsupport::HtmlQuery;
using parvel::testsupport::Reply;
using parvel::testsupport::SessionUiTest;

namespace {

// Builds one connection record as the backend lists it. The email is derived from the id. Only an
// imported connection gets a completion timestamp, and the tests below use the lack of that field
// to mark a first import as unfinished.
json connection(const std::string& id, const std::string& provider, bool imported) {
    json c{{"id", id}, {"provider", provider}, {"email", id + "@example.nl"}};
    if (imported)
        c["initialSyncCompletedAt"] = "2026-12-15T12:00:00.000Z";
    return c;
}

// Records every import overlay through a UI-state subscription: each opening by provider, each
// phase shown and each close. Tests can then assert how many imports ran and how they ended
// without touching the gate's internals.
class ConnectionsGateTest : public SessionUiTest {
protected:
    ConnectionsGateTest() {
        // Every test answers the session check's user lookup the same way, and the onboarding
        // greeting and bold email checked later come from this reply.
        server.on("GET", "/users/me",
                  Reply::json(200, R"({"user":{"email":"eva@example.nl","displayName":"Eva"}})"));
        // The subscription is made in the constructor, before start(), so no state change made
        // during start-up is missed.
        watch = ui.subscribe([this](const frame::UiState& s) {
            // Every opening starts with this phase, also one over an overlay already shown.
            if (s.mailboxImport && s.mailboxImport->phase == "Verbinding voorbereiden…")
                opened.push_back(s.mailboxImport->provider);
            // Phases are appended in order, so phases.back() is the last phase the overlay showed
            // before it closed.
            if (s.mailboxImport)
                phases.push_back(s.mailboxImport->phase);
            // A close is counted only on a change from shown to not shown, so later states without
            // an overlay do not add to it; importShown must therefore be updated after this check,
            // not before.
            if (importShown && !s.mailboxImport)
                ++closed;
            importShown = s.mailboxImport.has_value();
        });
    }
    // Resets the gate in the destructor body, before any member or base is torn down, so it never
    // outlives the session UI and content view it was built from.
    ~ConnectionsGateTest() override { gate.reset(); }

    // Opens the interface at `address` and checks the session, as a start-up does.
    void start(const std::string& address) {
        // The order follows a start-up: the address is opened first, then the gate is built over
        // the session UI, then the session check is spawned as a task.
        open(address);
        gate = std::make_unique<ConnectionsGate>(*sessionUi, content);
        spawn(auth.init());
    }

    // An empty view handed to the gate as its content; it draws nothing, so rendered HTML holds
    // only what the gate adds.
    struct Content final : frame::View {
        void render(frame::Canvas&) const override {}
    } content;
    std::unique_ptr<ConnectionsGate> gate;
    // Renders the gate's dialog alone; an empty string means no dialog is open, which the cancel
    // and unconfigured-provider checks rely on.
    std::string dialogHtml() const { return frame::renderHtml(gate->dialog()); }
    bool importShown = false;
    std::vector<std::string> opened;
    std::vector<std::string> phases;
    int closed = 0;
    core::Subscription watch;
};

TEST_F(ConnectionsGateTest, AProviderReturnImportsThatConnectionAndCleansTheAddress) {
    // The first mailbox is a finished Gmail one, the new Outlook one has not been imported yet
    // and would also qualify for a resume: only the returned connection's import may run.
    connectionsInRounds(
        {json::array({connection("g1", "gmail", true)}),
         json::array({connection("g1", "gmail", true), connection("o7", "outlook", false),
                      connection("o8", "outlook", true)}),
         json::array({connection("g1", "gmail", true), connection("o7", "outlook", true),
                      connection("o8", "outlook", true)})});
    // Only mail_connected, provider and connectionId are expected to be stripped, while view,
    // thread and the fragment survive, as the address check below shows.
    start("/?view=sent&mail_connected=1&provider=outlook&connectionId=o7&thread=t1#kop");
    // Runs until the overlay has closed once; by then the third connections round, which lists o7
    // as imported, has been fetched.
    drive([&] { return closed > 0; });

    EXPECT_EQ(engine->address().toUrl(), "/?view=sent&thread=t1#kop");
    // The return names the provider, over the switch that the first (Gmail) mailbox made.
    EXPECT_EQ(settings.state().integrations.realProvider, frame::RealProvider::OutlookPending);
    EXPECT_EQ(opened, std::vector<std::string>{"outlook"});
    EXPECT_EQ(closed, 1);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "Klaar");
    // The calendar phase appears somewhere during the run rather than last, so it is searched for
    // in the whole list.
    EXPECT_NE(std::find(phases.begin(), phases.end(), "Agenda tijdelijk niet geladen"),
              phases.end());
    EXPECT_EQ(auth.state().connections.size(), 3u); // refreshed before the import
    // Nothing else runs afterwards: no second overlay.
    drive([] { return false; });
    EXPECT_EQ(opened.size(), 1u);
}

// One parameterised case holds a label for the test name, the start address, and the address
// expected once the return parameters are removed.
struct ReturnCase {
    const char* name;
    const char* address;
    const char* cleaned;
};

// gtest prints a parameter through PrintTo when a case fails; printing only the label keeps that
// output short.
void PrintTo(const ReturnCase& c, std::ostream* out) {
    *out << c.name;
}

class ReturnWithoutProvider : public ConnectionsGateTest,
                              public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnWithoutProvider, OnlyRefreshesTheConnections) {
    connectionsInRounds({json::array({connection("g1", "gmail", true)})});
    start(GetParam().address);
    drive([&] { return connectionFetches() >= 2; }); // the session check's fetch, then the refresh
    // Keeps driving after the refresh so that an overlay opened by mistake would still be recorded
    // in opened.
    drive([] { return false; });

    EXPECT_EQ(engine->address().toUrl(), GetParam().cleaned);
    EXPECT_TRUE(opened.empty());
    // The provider switch still follows the first mailbox.
    EXPECT_EQ(settings.state().integrations.realProvider, frame::RealProvider::GmailPending);
}

// The cases cover a return with no provider, one naming a provider the gate does not take (its
// connectionId is removed too), and an empty provider, whose cleaned address is just the root
// path.
INSTANTIATE_TEST_SUITE_P(
    ConnectionsGate, ReturnWithoutProvider,
    ::testing::Values(ReturnCase{"no-provider", "/?mail_connected=1&view=inbox", "/?view=inbox"},
                      ReturnCase{"unknown-provider",
                                 "/?view=inbox&mail_connected=1&provider=imap&connectionId=x#a",
                                 "/?view=inbox#a"},
                      ReturnCase{"empty-provider", "/?mail_connected=1&provider=", "/"}),
    [](const ::testing::TestParamInfo<ReturnCase>& param) {
        // gtest allows only letters, digits and underscores in test names, so the labels' hyphens
        // become underscores.
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(ConnectionsGateTest, AnUnfinishedFirstImportResumesOnceAtStart) {
    // The first round offers an unfinished g1 to resume. The second lists it finished. The third,
    // fetched by the explicit refresh below, lists two unfinished connections.
    connectionsInRounds(
        {json::array({connection("g1", "gmail", false)}),
         json::array({connection("g1", "gmail", true)}),
         json::array({connection("g1", "gmail", false), connection("o2", "outlook", false)})});
    start("/?view=inbox");
    drive([&] { return closed > 0; });

    EXPECT_EQ(opened, std::vector<std::string>{"gmail"});
    EXPECT_EQ(phases.back(), "Klaar");
    // A resume carries no return parameters, so the address stays exactly as opened.
    EXPECT_EQ(engine->address().toUrl(), "/?view=inbox");
    // A later change of the list, still with unfinished imports, does not start another one.
    spawn(auth.refreshConnections());
    drive([] { return false; });
    // The refresh did take the third round of two connections, so the single opening is not merely
    // because the list stayed the same.
    EXPECT_EQ(auth.state().connections.size(), 2u);
    EXPECT_EQ(opened.size(), 1u);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The onboarding card's provider buttons, as drawn: "<provider>:<enabled>:<subtitle>".
std::vector<std::string> providerButtons(const std::string& html) {
    const HtmlQuery page(html);
    std::vector<std::string> out;
    // Buttons are read in a fixed order, gmail then outlook, so the result compares directly with
    // an expected vector; a missing button is left out.
    for (const std::string provider : {"gmail", "outlook"}) {
        const std::string button = "button[data-provider=" + provider + "]";
        const auto* node = page.first(button);
        if (!node)
            continue;
        // A missing subtitle is written as "(none)", so an absent subtitle stays distinct from an
        // empty one in the expectations.
        out.push_back(provider + ":" + (node->hasAttribute("disabled") ? "off" : "on") + ":" +
                      page.textOf(button + " .onboarding-provider-sub").value_or("(none)"));
    }
    return out;
}

TEST_F(ConnectionsGateTest, OnboardingFollowsTheOAuthStatus) {
    const std::string ok = "OAuth via Google — read-only inbox import";
    const std::string missing = "Niet geconfigureerd op de server";
    // Each case pairs an oauth-status reply with the buttons expected for it.
    const struct {
        Reply status;
        std::vector<std::string> buttons;
    } cases[] = {
        {Reply::json(200, R"({"gmail":true,"outlook":false})"),
         {"gmail:on:" + ok, "outlook:off:" + missing}},
        // A status that cannot be fetched counts as neither configured.
        {Reply::json(500, R"({"error":"kapot"})"),
         {"gmail:off:" + missing, "outlook:off:" + missing}},
    };
    // An empty list gives the user no mailbox, and the assert in the loop checks that the gate
    // then shows onboarding.
    connectionsInRounds({json::array()});
    for (const auto& c : cases) {
        server.on("GET", "/auth/oauth-status", c.status);
        // The gate is rebuilt for each case, so each one starts from a fresh gate and a fresh
        // start() under its own status reply.
        gate.reset();
        start("/");
        drive([] { return false; });
        ASSERT_EQ(gate->view(), ConnectionsGateView::Onboarding);
        const auto html = frame::renderHtml(*gate);
        EXPECT_EQ(providerButtons(html), c.buttons);
        EXPECT_TRUE(contains(html, "Welkom Eva. "));
        EXPECT_EQ(HtmlQuery(html).textsOf("strong"), std::vector<std::string>{"eva@example.nl"});
    }
    // An unconfigured provider opens no dialog.
    client({{"t", "click"}, {"cmd", "onboarding.connect"}, {"arg", "outlook"}});
    EXPECT_EQ(dialogHtml(), "");
}

TEST_F(ConnectionsGateTest, ChoosingCleanConnectsWithZeroMonths) {
    server.on("GET", "/auth/oauth-status", Reply::json(200, R"({"gmail":true,"outlook":true})"));
    connectionsInRounds({json::array()});
    start("/");
    drive([] { return false; });

    // With both providers configured, choosing one opens a dialog that asks how many months to
    // import and offers 24, 12, 6 or 0.
    client({{"t", "click"}, {"cmd", "onboarding.connect"}, {"arg", "outlook"}});
    const auto dialog = dialogHtml();
    EXPECT_TRUE(contains(dialog, "Outlook koppelen — hoeveel mail importeren?"));
    EXPECT_TRUE(contains(dialog, "Kies hoeveel historische mail Parvel van Outlook mag ophalen."));
    for (const auto* months : {"24", "12", "6", "0"})
        EXPECT_TRUE(contains(dialog, std::string("data-arg=\"") + months + "\"")) << months;
    client({{"t", "click"}, {"cmd", "syncWindow.cancel"}});
    EXPECT_EQ(dialogHtml(), "");
    // Cancelling closes the dialog and starts no OAuth handoff.
    EXPECT_FALSE(ui.state().oauthHandoff);

    client({{"t", "click"}, {"cmd", "onboarding.connect"}, {"arg", "gmail"}});
    client({{"t", "click"}, {"cmd", "syncWindow.choose"}, {"arg", "0"}});
    EXPECT_EQ(dialogHtml(), "");
    ASSERT_TRUE(ui.state().oauthHandoff);
    EXPECT_EQ(ui.state().oauthHandoff->provider, "gmail");
    // Both buttons wait while the view leaves.
    const auto buttons = providerButtons(frame::renderHtml(*gate));
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(buttons[0].starts_with("gmail:off:") && buttons[1].starts_with("outlook:off:"));
    // The navigate command is not sent at the click itself, only once the driven tasks have run.
    drive([&] { return !commandsSent("navigate").empty(); });

    const auto navigate = commandsSent("navigate");
    ASSERT_EQ(navigate.size(), 1u);
    // The chosen month count ends up in the start address's query, so choosing 0 gives months=0.
    EXPECT_EQ(navigate[0]["url"], server.baseUrl() + "/auth/gmail/start?months=0");
    EXPECT_EQ(navigate[0]["afterFrames"], 2);
}

} // namespace
