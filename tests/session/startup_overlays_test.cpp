// The two start-up overlays as drawn from the UI state: the hand-off to a provider's sign-in
// and the mailbox import with its progress bar.
#include "frame/state/ui_state.hpp"
#include "session/ui/startup_overlays.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace parvel;

namespace {

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// "outlook" hands off to Microsoft, while "gmail" and an empty provider both hand off to Google.
TEST(StartupOverlays, TheHandOffNamesTheSignInParty) {
    const struct {
        const char* provider;
        const char* party;
    } cases[] = {{"outlook", "Microsoft"}, {"gmail", "Google"}, {"", "Google"}};
    for (const auto& c : cases) {
        frame::UiState state;
        // Only the hand-off is set, so its overlay is the one drawn.
        state.oauthHandoff.emplace(frame::OauthHandoff{c.provider});
        const auto html = session::ui::startupOverlaysHtml(state);
        SCOPED_TRACE(c.provider);
        EXPECT_TRUE(contains(html, "Account koppelen"));
        EXPECT_TRUE(contains(html, std::string("Je wordt doorgestuurd naar <strong>") + c.party +
                                       "</strong> om veilig in te loggen. Als er om een code of "
                                       "tweede factor wordt gevraagd, gebeurt dat bij " +
                                       c.party + " — daarna kom je terug in Parvel."));
        EXPECT_TRUE(contains(html, "Even geduld — dit kan een minuut duren bij MFA."));
        EXPECT_TRUE(contains(html, "role=\"status\""));
    }
}

TEST(StartupOverlays, TheImportBarIsClampedAndRounded) {
    const struct {
        double progress;
        const char* width;
        const char* valueNow;
    } cases[] = {
        {33.5, "width:33.5%", "aria-valuenow=\"34\""},
        {-5, "width:0%", "aria-valuenow=\"0\""},
        {140, "width:100%", "aria-valuenow=\"100\""},
        {std::numeric_limits<double>::quiet_NaN(), "width:0%", "aria-valuenow=\"0\""},
    };
    for (const auto& c : cases) {
        frame::UiState state;
        state.mailboxImport =
            frame::MailboxImport{"outlook", "Mail synchroniseren…", c.progress, {}};
        const auto html = session::ui::startupOverlaysHtml(state);
        SCOPED_TRACE(c.width);
        EXPECT_TRUE(contains(html, c.width));
        EXPECT_TRUE(contains(html, c.valueNow));
        EXPECT_TRUE(contains(html, "aria-label=\"Voortgang mailbox-import\""));
        // The provider's display name comes from the lowercase "outlook".
        EXPECT_TRUE(contains(html, "Outlook wordt ingeladen"));
        EXPECT_FALSE(contains(html, "startup-import-stats"));
    }
}

TEST(StartupOverlays, OnlyTheImportShowsWhenBothAreSet) {
    frame::UiState state;
    // With progress at 40 and stats present, the stats text is drawn into the import overlay.
    state.mailboxImport = frame::MailboxImport{"gmail", "Berichten ophalen — 5 van 10 (3s)…", 40,
                                               "5 van 10 berichten"};
    // A hand-off is set as well, yet the import overlay takes precedence.
    state.oauthHandoff.emplace().provider = "outlook";
    const auto html = session::ui::startupOverlaysHtml(state);
    EXPECT_TRUE(contains(html, "Gmail wordt ingeladen"));
    EXPECT_TRUE(contains(html, "5 van 10 berichten"));
    EXPECT_TRUE(contains(html, "Even geduld — je mail en agenda worden opgehaald."));
    EXPECT_TRUE(contains(html, "aria-modal=\"true\""));
    EXPECT_TRUE(contains(html, "aria-busy=\"true\""));
    // No hand-off text appears while the import is showing.
    EXPECT_FALSE(contains(html, "Account koppelen"));
    // With neither overlay set, nothing at all is rendered.
    EXPECT_EQ(session::ui::startupOverlaysHtml(frame::UiState{}), "");
}

} // namespace
