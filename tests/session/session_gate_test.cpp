// The session gate and the sign-in card against a loopback backend, in virtual time: the
// session check, the greeting after a sign-in made here, the form's own rules and its errors.
#include "session/ui/session_gate.hpp"
#include "session/ui/sign_in_screen.hpp"
#include "tests/session/session_ui_fixture.hpp"

using namespace parvel;
using namespace parvel::core;
using namespace parvel::session;
using namespace parvel::session::ui;
using nlohmann::json;
using parvel::testsupport::Reply;
using parvel::testsupport::SessionUiTest;

namespace {

// Substring check used on the rendered HTML.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

class SessionGateTest : public SessionUiTest {
protected:
    // Every connection-list round answers an empty array.
    SessionGateTest() { connectionsInRounds({json::array()}); }
    // The gate is destroyed in the destructor body, ahead of the remaining members and of the base
    // fixture's objects it was built over.
    ~SessionGateTest() override { gate.reset(); }

    // Answers `/users/me` with `currentUser`, opens the engine at "/" and builds the gate. It then
    // records the gate's view at the start and again after every auth change, so the tests can
    // check which views ever appeared.
    void start(const char* currentUser) {
        server.on("GET", "/users/me", Reply::json(200, currentUser));
        open("/");
        gate = std::make_unique<SessionGate>(*sessionUi, content);
        seen.push_back(gate->view());
        watch = auth.subscribe([this](const AuthState&) { seen.push_back(gate->view()); });
    }

    void type(const char* field, const std::string& value) {
        // Each input carries a fresh, increasing `seq` along with the field's command name.
        client({{"t", "input"}, {"cmd", field}, {"value", value}, {"seq", ++seq}});
    }
    void press(const char* command) { client({{"t", "click"}, {"cmd", command}}); }

    // The gate as HTML, as the page would get it.
    std::string shown() const { return frame::renderHtml(*gate); }

    // A minimal content view whose `class="content"` marker shows when the gate has let the user
    // through.
    struct Content final : frame::View {
        void render(frame::Canvas& out) const override {
            out.element("main", {{"class", "content"}}, "");
        }
    } content;
    std::unique_ptr<SessionGate> gate;
    std::vector<SessionGateView> seen;
    core::Subscription watch;
    int seq = 0;
};

TEST_F(SessionGateTest, AStoredSessionGoesStraightThroughWithoutAGreeting) {
    start(R"({"user":{"email":"eva@example.nl","displayName":"Eva"}})");
    // Before the session check answers, the gate shows its loading text.
    EXPECT_TRUE(contains(shown(), "Sessie laden…"));
    // A predicate that never holds runs the loop until nothing is left to wait for.
    drive([] { return false; });

    EXPECT_EQ(gate->view(), SessionGateView::Content);
    // A session found at startup never passes through the Success view.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), SessionGateView::Success), 0);
    EXPECT_EQ(server.requestsTo("/users/me").size(), 1u);
}

TEST_F(SessionGateTest, ASignInMadeHereIsGreetedFor1100Milliseconds) {
    const struct {
        const char* user;
        const char* greeting;
    } cases[] = {
        {R"({"email":"eva@example.nl","displayName":"Eva"})", "Welkom, Eva"},
        {R"({"email":"eva@example.nl"})", "Welkom terug"},
    };
    // A null user makes the session check end as Guest, so the sign-in card shows.
    start(R"({"user":null})");
    drive([&] { return auth.state().status == AuthStatus::Guest; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        server.on("POST", "/users/login",
                  Reply::json(200, std::string(R"({"token":"t-1","user":)") + c.user + "}"));
        EXPECT_EQ(gate->view(), SessionGateView::SignIn);
        type("signin.email", "  eva@example.nl ");
        type("signin.password", "geheim");
        press("signin.submit");
        drive([&] { return auth.state().status == AuthStatus::Authenticated; });

        // E-mail trimmed, password as typed.
        const auto login = json::parse(server.requestsTo("/users/login").back().body);
        EXPECT_EQ(login, (json{{"email", "eva@example.nl"}, {"password", "geheim"}}));
        ASSERT_EQ(gate->view(), SessionGateView::Success);
        const auto html = shown();
        EXPECT_TRUE(contains(html, c.greeting));
        EXPECT_TRUE(contains(html, "Parvel start op…"));
        for (const auto* colour : {"#14b8a6", "#06b6d4", "#2563eb"})
            EXPECT_TRUE(contains(html, colour)) << colour;
        // At 1099 ms the greeting is still up, and one more millisecond hands over to the content,
        // so it lasts exactly 1100 ms.
        scheduler.advance(Millis{1099});
        EXPECT_EQ(gate->view(), SessionGateView::Success);
        scheduler.advance(Millis{1});
        EXPECT_EQ(gate->view(), SessionGateView::Content);
        EXPECT_TRUE(contains(shown(), "class=\"content\""));
        // The card is gone and took its commands along; signing out brings both back.
        for (const auto* command : {"signin.submit", "signin.email", "signin.toggle"})
            EXPECT_FALSE(sessionUi->engine.handles(command)) << command;

        // After logout the card registers its commands again, so the next case starts from a fresh
        // sign-in.
        spawn(auth.logout());
        drive([&] { return auth.state().status == AuthStatus::Guest; });
        EXPECT_TRUE(sessionUi->engine.handles("signin.submit"));
    }
}

TEST_F(SessionGateTest, TheFormRefusesBeforeSendingAndShowsWhyASignInFailed) {
    start(R"({"user":null})");
    drive([&] { return auth.state().status == AuthStatus::Guest; });

    // Register mode asks at least 8 characters: 7 is refused before any request.
    press("signin.toggle");
    type("signin.email", "nieuw@example.nl");
    type("signin.password", "1234567");
    press("signin.submit");
    drive([] { return false; });
    // The seven-character password is refused locally, so no register request is ever sent.
    EXPECT_TRUE(server.requestsTo("/users/register").empty());
    EXPECT_TRUE(contains(shown(), "minstens 8 tekens"));

    const struct {
        Reply reply;
        const char* message;
    } failures[] = {
        {Reply::json(409, R"({"error":"Dit e-mailadres is al in gebruik"})"),
         "Dit e-mailadres is al in gebruik"},
        {Reply::text(502, "<html>Bad gateway</html>", "text/html"),
         "Er ging iets mis. Probeer opnieuw."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.message);
        server.on("POST", "/users/register", f.reply);
        // Only name and password are retyped each round. The e-mail from before is kept, which the
        // value check below relies on.
        type("signin.name", "  Nieuw  ");
        type("signin.password", "12345678");
        press("signin.submit");
        // The busy label is present right after the press, while the request is still waiting for
        // its real reply.
        EXPECT_TRUE(contains(shown(), "Bezig…"));
        drive([] { return false; });

        const auto registration = json::parse(server.requestsTo("/users/register").back().body);
        // The display name is sent trimmed.
        EXPECT_EQ(registration["displayName"], "Nieuw");
        EXPECT_EQ(auth.state().status, AuthStatus::Guest);
        const auto html = shown();
        EXPECT_TRUE(contains(html, f.message));
        EXPECT_FALSE(contains(html, "Bezig…"));                    // busy ends
        EXPECT_TRUE(contains(html, "value=\"nieuw@example.nl\"")); // the input stays
    }
    // Switching the mode clears the error.
    press("signin.toggle");
    EXPECT_FALSE(contains(shown(), "al in gebruik"));
    EXPECT_FALSE(contains(shown(), "Er ging iets mis"));
}

// `signInFormProblem` returns nothing for an accepted form. Login needs a non-blank e-mail and a
// non-empty password, and register needs at least 8 password characters.
TEST(SignInForm, RulesOfBothModes) {
    const struct {
        SignInMode mode;
        const char* email;
        const char* password;
        bool accepted;
    } cases[] = {
        {SignInMode::Login, "a@example.nl", "x", true},
        {SignInMode::Login, "a@example.nl", "", false},
        {SignInMode::Login, "   ", "geheim", false},
        {SignInMode::Register, "a@example.nl", "1234567", false},
        {SignInMode::Register, "a@example.nl", "12345678", true},
        {SignInMode::Register, "a@example.nl", "ééééééé", false}, // 7 characters, 14 bytes
    };
    for (const auto& c : cases) {
        SignInForm form;
        form.mode = c.mode;
        form.email = c.email;
        form.password = c.password;
        EXPECT_EQ(!signInFormProblem(form), c.accepted) << c.email << " / " << c.password;
    }
}

} // namespace
