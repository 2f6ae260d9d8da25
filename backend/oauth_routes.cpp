// The simulated OAuth hand-off: /auth/{provider}/start, its consent form and the hand-off code.
#include "backend/backend_context.hpp"

#include "backend/consent_page.hpp"
#include "core/text.hpp"

#include <libsoup/soup.h>

#include <charconv>

namespace parvel::backend {
namespace {

// The largest months value monthsFrom accepts; 0 through 120 pass, 121 is refused.
constexpr int kMaxMonths = 120;

std::map<std::string, std::string> parseForm(std::string_view body) {
    std::map<std::string, std::string> out;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const auto pair = body.substr(0, amp);
        const auto eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        // Plus signs become spaces before percent-decoding, so an encoded "%2B" still decodes to a
        // literal plus.
        for (auto* text : {&name, &value})
            for (auto& c : *text)
                if (c == '+')
                    c = ' ';
        auto decodedName = percentDecoded(name);
        auto decodedValue = percentDecoded(value);
        // A pair whose name or value fails to decode is dropped without failing the form, and
        // emplace keeps the first value when a name repeats.
        if (decodedName && decodedValue)
            out.emplace(*decodedName, *decodedValue);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    }
    return out;
}

std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// An exact string comparison after trimming the configured entry; case and default ports are not
// normalised, so callers pass an origin already trimmed.
bool allowedOrigin(const BackendOptions& options, const std::string& origin) {
    for (const auto& allowed : options.appOrigins)
        if (withoutTrailingSlash(allowed) == origin)
            return true;
    return false;
}

// "http://127.0.0.1:5175/inbox?x" → "http://127.0.0.1:5175".
std::optional<std::string> originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::nullopt;
    const auto end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// Only configured origins are ever used: the request may choose among them, never add one.
std::string returnOriginFor(const BackendContext& ctx, const Exchange& ex) {
    // An explicit return_to must match a configured origin or the request fails with 400, while a
    // Referer that does not match is silently ignored in favour of the first configured origin.
    if (auto asked = ex.query("return_to")) {
        const auto origin = withoutTrailingSlash(*asked);
        if (!allowedOrigin(ctx.options, origin))
            throw HttpError(400, "Onbekend terugkeeradres; alleen de ingestelde "
                                 "interface-adressen zijn toegestaan.");
        return origin;
    }
    if (auto referer = ex.header("Referer"))
        if (auto origin = originOf(*referer); origin && allowedOrigin(ctx.options, *origin))
            return *origin;
    return withoutTrailingSlash(ctx.options.appOrigins.front());
}

// A missing months parameter counts as 0, and the whole text must parse as an integer in 0..120:
// "6" gives 6, while "", "6x", "-1" and "121" all throw a 400.
int monthsFrom(const Exchange& ex) {
    const auto text = ex.query("months").value_or("0");
    int months = -1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), months);
    if (ec != std::errc{} || ptr != text.data() + text.size() || months < 0 || months > kMaxMonths)
        throw HttpError(400, "Ongeldig aantal maanden: " + text);
    return months;
}

void replyPage(Exchange& ex, int status, const std::string& title, const std::string& text) {
    ex.replyHtml(status, renderProblemPage(title, text));
}

// An unknown name gives 404 and a known but disabled provider 503; any kind other than Gmail is
// checked against the outlook switch and labelled Outlook.
session::MailProviderKind providerOrPage(Exchange& ex, const BackendContext& ctx,
                                         const std::string& name) {
    const auto provider = session::parseProviderName(name);
    if (!provider)
        throw HttpError(404, "Onbekende provider: " + name);
    const bool enabled =
        *provider == session::MailProviderKind::Gmail ? ctx.providers.gmail : ctx.providers.outlook;
    if (!enabled) {
        const std::string label =
            *provider == session::MailProviderKind::Gmail ? "Gmail" : "Outlook";
        throw HttpError(503, label + "-koppeling is op deze server nog niet geconfigureerd.");
    }
    (void)ex;
    return *provider;
}

// Answers after the configured delay, so the app's hand-off overlay gets seen.
void replyHtmlAfter(BackendContext& ctx, Exchange& ex, const std::string& html) {
    if (ctx.options.consentDelay.count() <= 0) {
        ex.replyHtml(200, html, ctx.options.appOrigins);
        return;
    }
    // The reply is set first and the message then paused, so libsoup holds the finished page until
    // the callback unpauses it; the extra reference keeps the message alive after the handler
    // returns and is dropped right after unpausing.
    ex.replyHtml(200, html, ctx.options.appOrigins);
    auto* message = static_cast<SoupServerMessage*>(g_object_ref(ex.message()));
    soup_server_message_pause(message);
    ctx.scheduler.after(ctx.options.consentDelay, [message] {
        soup_server_message_unpause(message);
        g_object_unref(message);
    });
}

void showConsent(BackendContext& ctx, Exchange& ex, const std::string& state,
                 const ConsentFlow& flow, std::optional<std::string> error, int status) {
    ConsentPage page;
    page.provider = flow.provider;
    page.state = state;
    page.months = flow.months;
    page.error = std::move(error);
    // Prefills only when the flow already knows its user and that account still exists; otherwise
    // signedInAs stays unset.
    if (flow.userId) {
        if (auto user = ctx.accounts.findById(*flow.userId)) {
            page.signedInAs = user->user.email;
            page.suggestedMailbox = user->user.email;
            page.suggestedName = user->user.displayName.value_or("");
        }
    }
    // Only a first showing waits for the delay; re-renders after a failed sign-in (401) or bad
    // mailbox (400) reply at once.
    if (status == 200)
        replyHtmlAfter(ctx, ex, renderConsentPage(page));
    else
        ex.replyHtml(status, renderConsentPage(page), ctx.options.appOrigins);
}

void start(BackendContext& ctx, Exchange& ex, const PathParams& p) {
    ConsentFlow flow;
    // Errors here become an HTML problem page with the error's status, and they occur before any
    // hand-off code is redeemed, so a rejected request spends no code.
    try {
        flow.provider = providerOrPage(ex, ctx, p.at("provider"));
        flow.months = monthsFrom(ex);
        flow.returnOrigin = returnOriginFor(ctx, ex);
    } catch (const HttpError& e) {
        replyPage(ex, e.status(), "Koppelen niet mogelijk", e.what());
        return;
    }
    // An unknown or expired code is still spent and leaves userId empty, falling back to the
    // header or cookie.
    if (auto code = ex.query("code"))
        flow.userId = ctx.oauth.redeemCode(*code, ctx.scheduler.now());
    if (!flow.userId)
        if (auto user = ctx.authenticate(ex, TokenSources::HeaderOrCookie))
            flow.userId = user->record.id;
    flow.expires = ctx.scheduler.now() + OAuthFlows::kFlowLifetime;
    const auto state = ctx.oauth.startFlow(flow);
    showConsent(ctx, ex, state, flow, std::nullopt, 200);
}

void consent(BackendContext& ctx, Exchange& ex, const PathParams& p) {
    const auto form = parseForm(ex.body());
    auto field = [&](const char* name) {
        auto it = form.find(name);
        return it == form.end() ? std::string{} : it->second;
    };
    const auto state = field("state");
    // peekFlow leaves the flow in place, so a failed sign-in or invalid mailbox re-renders the
    // form with the same state; the flow is taken only on decline or success.
    auto flow = ctx.oauth.peekFlow(state, ctx.scheduler.now());
    const auto provider = session::parseProviderName(p.at("provider"));
    // A path provider other than the one the flow started with is treated like an unknown state.
    if (!flow || !provider || flow->provider != *provider) {
        replyPage(ex, 400, "Koppeling verlopen",
                  "Deze koppelpoging is verlopen of onbekend. Start opnieuw vanuit Parvel.");
        return;
    }
    // Any decision other than exactly "allow", a missing one included, ends the flow and returns
    // to the origin's root.
    if (field("decision") != "allow") {
        ctx.oauth.takeFlow(state, ctx.scheduler.now());
        ex.redirect(flow->returnOrigin + "/");
        return;
    }
    if (!flow->userId) {
        auto user = ctx.accounts.verifyLogin(field("email"), field("password"));
        if (!user) {
            showConsent(ctx, ex, state, *flow, "E-mailadres of wachtwoord klopt niet.", 401);
            return;
        }
        // Only this local copy gains the user id; peekFlow returned a copy, so the stored flow is
        // unchanged.
        flow->userId = user->id;
    }
    const std::string mailbox(core::trimmed(field("mailbox")));
    // The trimmed mailbox must be 3 to 320 characters and contain '@': "a@b" passes, "ab" does
    // not.
    if (mailbox.size() < 3 || mailbox.size() > 320 || mailbox.find('@') == std::string::npos) {
        showConsent(ctx, ex, state, *flow, "Vul een geldig mailadres in.", 400);
        return;
    }
    // The state is taken only after every check has passed, so a successful consent spends it.
    ctx.oauth.takeFlow(state, ctx.scheduler.now());
    std::string name(core::trimmed(field("name")));
    const auto [record, linked] = ctx.connections.link(
        *flow->userId, flow->provider, mailbox,
        name.empty() ? std::nullopt : std::optional<std::string>{name}, flow->months);
    (void)linked;
    // The import starts for the returned record whether the link was new or not.
    ctx.imports.start(record);
    ex.redirect(flow->returnOrigin +
                "/?mail_connected=1&provider=" + session::providerName(flow->provider) +
                "&connectionId=" + percentEncoded(record.id()));
}

} // namespace

// Handlers capture ctx by reference, so it must outlive the router. The hand-off code endpoint
// requires an authenticated user and reports the lifetime in seconds: 60000 / 1000 = 60.
void addOAuthRoutes(Router& router, BackendContext& ctx) {
    router.add("POST", "/auth/handoff-code", [&ctx](Exchange& ex, const PathParams&) {
        const auto user = ctx.requireUser(ex);
        ex.replyJson(
            200, nlohmann::json{{"code", ctx.oauth.issueCode(user.record.id, ctx.scheduler.now())},
                                {"expiresInSeconds", OAuthFlows::kCodeLifetime.count() / 1000}});
    });
    router.add("GET", "/auth/{provider}/start",
               [&ctx](Exchange& ex, const PathParams& p) { start(ctx, ex, p); });
    router.add("POST", "/auth/{provider}/consent",
               [&ctx](Exchange& ex, const PathParams& p) { consent(ctx, ex, p); });
}

} // namespace parvel::backend
