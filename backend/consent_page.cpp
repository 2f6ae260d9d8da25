/*
 * Builds the HTML of the simulated provider consent page and of a plain problem page, both using
 * the one inline stylesheet kStyle. The consent page posts a form to /auth/<provider>/consent
 * carrying the hidden state, the mailbox address and name, and a decision of allow or cancel. When
 * no Parvel user is signed in, the form also asks for the Parvel e-mail and password. Every value
 * that comes from the request or the user passes through escapeHtml; only the fixed provider texts
 * are inserted as they are.
 */
#include "backend/consent_page.hpp"

#include "core/html_builder.hpp"

namespace parvel::backend {
namespace {

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;background:#f1f3f4;margin:0;display:flex;"
    "justify-content:center;padding:48px 16px}"
    ".card{background:#fff;border-radius:12px;box-shadow:0 1px 4px #0002;max-width:420px;"
    "width:100%;padding:32px}"
    ".brand{font-size:22px;font-weight:600;margin-bottom:4px}"
    ".sim{background:#fff4e5;border:1px solid #f5c26b;border-radius:8px;padding:10px 12px;"
    "font-size:13px;margin:16px 0}"
    "label{display:block;font-size:13px;margin-top:12px;color:#444}"
    "input{width:100%;box-sizing:border-box;padding:9px;border:1px solid #ccc;border-radius:6px;"
    "font-size:14px}"
    ".error{color:#b00020;font-size:13px;margin-top:12px}"
    ".actions{display:flex;gap:8px;justify-content:flex-end;margin-top:24px}"
    "button{padding:9px 18px;border-radius:6px;border:1px solid #ccc;background:#fff;"
    "font-size:14px;cursor:pointer}"
    "button.allow{background:#1a73e8;border-color:#1a73e8;color:#fff}";

// Every provider other than Outlook is shown as Google, and mailboxNameOf below follows the same
// rule.
std::string partyOf(session::MailProviderKind provider) {
    return provider == session::MailProviderKind::Outlook ? "Microsoft" : "Google";
}

std::string mailboxNameOf(session::MailProviderKind provider) {
    return provider == session::MailProviderKind::Outlook ? "Outlook" : "Gmail";
}

// Zero months means only new mail; any other value is written out, e.g. 6 gives "de mail van de
// laatste 6 maanden".
std::string historyText(int months) {
    if (months == 0)
        return "geen historische mail, alleen nieuwe mail vanaf nu";
    return "de mail van de laatste " + std::to_string(months) + " maanden";
}

} // namespace

std::string renderConsentPage(const ConsentPage& page) {
    const auto party = partyOf(page.provider);
    const auto mailbox = mailboxNameOf(page.provider);
    std::string html = "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>Inloggen bij " +
                       party + " (lokale simulatie)</title><style>" + kStyle +
                       "</style></head><body><main class=\"card\">";
    html += "<div class=\"brand\">Inloggen bij " + party + "</div>";
    html += "<div>om Parvel toegang te geven tot je " + mailbox + "-mailbox</div>";
    html += "<p class=\"sim\"><strong>Lokale simulatie.</strong> Dit is niet de echte "
            "inlogpagina van " +
            party +
            ": er wordt geen verbinding gemaakt en er verlaat "
            "niets deze computer. De stand-in-backend vult de mailbox met voorbeeldmail.</p>";
    // The history text is escaped even though it is built here, so the same rule holds for every
    // dynamic piece of the page.
    html += "<p>Parvel krijgt toegang tot: " + core::escapeHtml(historyText(page.months)) +
            ", nieuwe mail, labels en agenda.</p>";
    // The form posts to the provider's own consent path, built from providerName, e.g. Outlook
    // posts to /auth/<name of Outlook>/consent.
    html += "<form method=\"post\" action=\"/auth/" +
            std::string(session::providerName(page.provider)) + "/consent\">";
    // The state goes back to the server unchanged so the post can be matched to the flow that
    // opened this page.
    html += "<input type=\"hidden\" name=\"state\" value=\"" + core::escapeHtml(page.state) + "\">";
    // A signed-in user only sees their name; otherwise the Parvel credential fields are required
    // inputs of the same form.
    if (page.signedInAs) {
        html += "<p>Ingelogd bij Parvel als <strong>" + core::escapeHtml(*page.signedInAs) +
                "</strong>.</p>";
    } else {
        html += "<p>Log eerst in bij Parvel om de mailbox aan je account te koppelen.</p>"
                "<label>Parvel-e-mailadres<input name=\"email\" type=\"email\" "
                "autocomplete=\"username\" required></label>"
                "<label>Parvel-wachtwoord<input name=\"password\" type=\"password\" "
                "autocomplete=\"current-password\" required></label>";
    }
    // The mailbox field is prefilled but required, so the browser will not submit it empty.
    html += "<label>" + mailbox + "-adres<input name=\"mailbox\" type=\"email\" value=\"" +
            core::escapeHtml(page.suggestedMailbox) + "\" required></label>";
    html += "<label>Naam<input name=\"name\" value=\"" + core::escapeHtml(page.suggestedName) +
            "\"></label>";
    if (page.error)
        html += "<p class=\"error\">" + core::escapeHtml(*page.error) + "</p>";
    // Both buttons default to submitting the form and send the same field name, so the server
    // reads "decision" as either cancel or allow.
    html += "<div class=\"actions\"><button name=\"decision\" value=\"cancel\">Annuleren</button>"
            "<button class=\"allow\" name=\"decision\" value=\"allow\">Toestaan</button></div>";
    html += "</form></main></body></html>";
    return html;
}

// Title and text are both escaped, and the title appears twice: once in the tab title and once as
// the heading.
std::string renderProblemPage(const std::string& title, const std::string& text) {
    return "<!doctype html><html lang=\"nl\"><head><meta charset=\"utf-8\"><title>" +
           core::escapeHtml(title) + "</title><style>" + kStyle +
           "</style></head><body><main class=\"card\"><div class=\"brand\">" +
           core::escapeHtml(title) + "</div><p>" + core::escapeHtml(text) +
           "</p></main></body></html>";
}

} // namespace parvel::backend
