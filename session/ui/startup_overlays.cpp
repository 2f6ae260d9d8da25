#include "session/ui/startup_overlays.hpp"

#include "core/html_builder.hpp"
#include "frame/locale/translate.hpp"
#include "session/records.hpp"

#include <algorithm>
#include <cmath>

namespace parvel::session::ui {
namespace {

using core::HtmlBuilder;

bool isOutlook(const std::string& provider) {
    return parseProviderName(provider) == MailProviderKind::Outlook;
}

void brand(HtmlBuilder& b) {
    b.voidElement("img", {{"class", "startup-overlay-logo"},
                          {"src", "/parvel-logo-full-trimmed.png"},
                          {"alt", "Parvel"},
                          {"width", 180},
                          {"height", 48}});
}

void handoff(HtmlBuilder& b, const frame::OauthHandoff& h) {
    const std::string party = isOutlook(h.provider) ? "Microsoft" : "Google";
    b.open("div", {{"class", "startup-overlay"}, {"role", "status"}, {"aria-live", "polite"}});
    b.open("div", {{"class", "startup-overlay-card"}});
    brand(b);
    b.element("h2", {{"class", "startup-overlay-title"}}, "Account koppelen");
    b.open("p", {{"class", "startup-overlay-text"}});
    b.text("Je wordt doorgestuurd naar ");
    b.element("strong", {}, party);
    b.text(" om veilig in te loggen. Als er om een code of tweede factor wordt gevraagd, gebeurt "
           "dat bij " +
           party + " — daarna kom je terug in Parvel.");
    b.close("p");
    b.open("div", {{"class", "startup-shimmer"}, {"aria-hidden", "true"}});
    b.element("span", {{"class", "startup-shimmer-bar"}}, "");
    b.close("div");
    b.element("p", {{"class", "startup-overlay-hint"}},
              "Even geduld — dit kan een minuut duren bij MFA.");
    b.close("div");
    b.close("div");
}

void import(HtmlBuilder& b, const frame::MailboxImport& m) {
    const double progress = std::clamp(std::isfinite(m.progress) ? m.progress : 0.0, 0.0, 100.0);
    const auto rounded = static_cast<long long>(std::floor(progress + 0.5));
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
    b.element("h2", {{"class", "startup-overlay-title"}, {"id", "mailbox-import-title"}},
              std::string(isOutlook(m.provider) ? "Outlook" : "Gmail") + " wordt ingeladen");
    b.element("p", {{"class", "startup-import-phase"}}, m.phase);
    if (m.stats && !m.stats->empty())
        b.element("p", {{"class", "startup-import-stats"}}, *m.stats);
    b.open("div", {{"class", "startup-progress"},
                   {"role", "progressbar"},
                   {"aria-label", "Voortgang mailbox-import"},
                   {"aria-valuemin", 0},
                   {"aria-valuemax", 100},
                   {"aria-valuenow", rounded}});
    b.element("span", {{"class", "startup-progress-fill"}, {"style", width}}, "");
    b.close("div");
    b.element("p", {{"class", "startup-overlay-hint"}},
              "Even geduld — je mail en agenda worden opgehaald.");
    b.close("div");
    b.close("div");
}

} // namespace

std::string startupOverlaysHtml(const frame::UiState& state) {
    HtmlBuilder b(1024);
    if (state.mailboxImport)
        import(b, *state.mailboxImport);
    else if (state.oauthHandoff)
        handoff(b, *state.oauthHandoff);
    return b.take();
}

} // namespace parvel::session::ui
