/*
 * Builds the HTML for the two startup overlays from UiState. A running mailbox import takes
 * precedence over a pending OAuth hand-off, and with neither, nothing is written. Both draw inside
 * the same overlay and card markup with the logo. The hand-off text names Microsoft for Outlook
 * and Google for any other provider; the import shows a title, its phase, optional stats and a
 * progress bar. startupOverlaysHtml runs the same drawing into a fresh builder for callers that
 * need a string.
 */
#include "session/ui/startup_overlays.hpp"

#include "core/html_builder.hpp"
#include "frame/kit/components.hpp"
#include "frame/locale/text_key.hpp"
#include "frame/locale/translate.hpp"
#include "session/records.hpp"

#include <algorithm>
#include <cmath>

namespace parvel::session::ui {
namespace {

using core::HtmlBuilder;

// A provider name that doesn't parse as Outlook, including an unknown one, takes the Gmail/Google
// wording in both overlays.
bool isOutlook(const std::string& provider) {
    return parseProviderName(provider) == MailProviderKind::Outlook;
}

using frame::dutch;

void brand(HtmlBuilder& b) {
    frame::kit::logo(b, {.width = 180, .height = 48, .className = "startup-overlay-logo"});
}

void handoff(HtmlBuilder& b, const frame::OauthHandoff& h) {
    // The party is named twice in the text, once in bold and once in plain text.
    const std::string party = isOutlook(h.provider) ? "Microsoft" : "Google";
    b.open("div", {{"class", "startup-overlay"}, {"role", "status"}, {"aria-live", "polite"}});
    b.open("div", {{"class", "startup-overlay-card"}});
    brand(b);
    b.element("h2", {{"class", "startup-overlay-title"}}, dutch("Account koppelen").text);
    b.open("p", {{"class", "startup-overlay-text"}});
    b.text(dutch("Je wordt doorgestuurd naar ").text);
    b.element("strong", {}, party);
    b.text(dutch(" om veilig in te loggen. Als er om een code of tweede factor wordt gevraagd, "
                 "gebeurt dat bij ")
               .text);
    b.text(party);
    b.text(dutch(" — daarna kom je terug in Parvel.").text);
    b.close("p");
    b.open("div", {{"class", "startup-shimmer"}, {"aria-hidden", "true"}});
    b.element("span", {{"class", "startup-shimmer-bar"}}, "");
    b.close("div");
    b.element("p", {{"class", "startup-overlay-hint"}},
              dutch("Even geduld — dit kan een minuut duren bij MFA.").text);
    b.close("div");
    b.close("div");
}

void import(HtmlBuilder& b, const frame::MailboxImport& m) {
    // Progress is cleaned first: NaN or infinity becomes 0, and the result is clamped to 0..100.
    // Example: 150 gives 100 and -3 gives 0.
    const double progress = std::clamp(std::isfinite(m.progress) ? m.progress : 0.0, 0.0, 100.0);
    // Rounds half up for aria-valuenow: 42.5 gives 43 and 42.4 gives 42.
    const auto rounded = static_cast<long long>(std::floor(progress + 0.5));
    // The fill width uses the unrounded value, so the bar follows fractional progress.
    const std::string width = "width:" + frame::ParamValue::formatNumber(progress) + "%";
    b.open("div", {{"class", "startup-overlay"},
                   {"role", "dialog"},
                   {"aria-modal", "true"},
                   {"aria-busy", "true"},
                   {"aria-live", "polite"},
                   {"aria-labelledby", "mailbox-import-title"}});
    b.open("div", {{"class", "startup-overlay-card"}});
    brand(b);
    b.element("span", {{"class", "startup-spinner"}, {"aria-hidden", "true"}}, "");
    // The id matches aria-labelledby on the dialog, which makes this title the dialog's accessible
    // name.
    b.element("h2", {{"class", "startup-overlay-title"}, {"id", "mailbox-import-title"}},
              std::string(isOutlook(m.provider) ? "Outlook" : "Gmail") +
                  std::string(dutch(" wordt ingeladen").text));
    b.element("p", {{"class", "startup-import-phase"}}, m.phase);
    // Stats are shown only when present and non-empty, so an empty string adds no blank paragraph.
    if (m.stats && !m.stats->empty())
        b.element("p", {{"class", "startup-import-stats"}}, *m.stats);
    b.open("div", {{"class", "startup-progress"},
                   {"role", "progressbar"},
                   {"aria-label", dutch("Voortgang mailbox-import").text},
                   {"aria-valuemin", 0},
                   {"aria-valuemax", 100},
                   {"aria-valuenow", rounded}});
    b.element("span", {{"class", "startup-progress-fill"}, {"style", width}}, "");
    b.close("div");
    b.element("p", {{"class", "startup-overlay-hint"}},
              dutch("Even geduld — je mail en agenda worden opgehaald.").text);
    b.close("div");
    b.close("div");
}

} // namespace

void startupOverlays(HtmlBuilder& b, const frame::UiState& state) {
    // The import is checked first, so when both are set the hand-off overlay is not drawn.
    if (state.mailboxImport)
        import(b, *state.mailboxImport);
    else if (state.oauthHandoff)
        handoff(b, *state.oauthHandoff);
}

std::string startupOverlaysHtml(const frame::UiState& state) {
    HtmlBuilder b(1024);
    startupOverlays(b, state);
    return b.take();
}

} // namespace parvel::session::ui
