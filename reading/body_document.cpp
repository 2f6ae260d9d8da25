#include "reading/body_document.hpp"

#include "core/html_builder.hpp"
#include "core/html_tree.hpp"
#include "reading/active_content.hpp"
#include "reading/round_trip.hpp"
#include "reading/tracker_stripping.hpp"
#include "reading/url_parts.hpp"

#include <optional>
#include <vector>

namespace parvel::reading {
namespace {

constexpr std::string_view kLightStyle =
    "html{color-scheme:light;margin:0;height:auto;min-height:0;overflow:hidden}"
    "body{margin:0;padding:12px 14px;box-sizing:border-box;min-height:0;height:auto;"
    "overflow-x:hidden;overflow-y:visible;-webkit-overflow-scrolling:touch;"
    "background:transparent;color:#111827;overflow-wrap:anywhere;"
    "font:16px/1.65 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,Helvetica,Arial,"
    "sans-serif}"
    "img{max-width:100%;height:auto;vertical-align:middle}"
    "table{max-width:100%;border-collapse:collapse}"
    "td,th{vertical-align:top}";

// Dark does not recolour the mail: the app's surface shows through, text inherits, links are
// light; newsletters with their own colours keep them.
constexpr std::string_view kDarkStyle =
    "html{color-scheme:dark;margin:0;height:auto;min-height:0;overflow:hidden}"
    "body{margin:0;padding:12px 14px;box-sizing:border-box;min-height:0;height:auto;"
    "overflow-x:hidden;overflow-y:visible;-webkit-overflow-scrolling:touch;"
    "background:transparent !important;color:inherit;overflow-wrap:anywhere;"
    "font:16px/1.65 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,Helvetica,Arial,"
    "sans-serif}"
    "a{color:#93c5fd}"
    "hr{border-color:#334155}"
    "img{max-width:100%;height:auto;vertical-align:middle}"
    "table{max-width:100%;border-collapse:collapse}"
    "td,th{vertical-align:top}";

} // namespace

std::string_view bodyDocumentStyle(Theme theme) {
    return theme == Theme::Dark ? kDarkStyle : kLightStyle;
}

namespace {

// Room for the body's markup, which comes out about as long as it went in.
std::size_t expectedBodySize(std::string_view html) {
    return html.size() + html.size() / 4 + 64;
}

// Rounds of judging the browser's own reading of our output before a mail is shown as text.
// Real mail reads back the same at once; hostile markup settles within one or two rounds.
constexpr int kRoundTripRounds = 3;

// Every rule that decides what the body may hold, on the tree below `root`.
void judge(core::HtmlNode& root, std::string_view raw, const std::optional<std::string>& base,
           const BodyDocumentOptions& options) {
    if (options.blockTrackers == TrackerBlocking::On)
        stripTrackersInTree(root);
    removeActiveContent(root, base);
    rewriteLinksInTree(root, raw, options.unresolvedCid);
    removeDeadLinks(root);
}

// The body's own background (colour, image) as inline style: the document's style table
// outranks presentational attributes, but not the element's own style. Declarations the mail
// wrote in its style come last and win. Its text colour (`text`) stays an attribute, which the
// document's colour outranks as in any browser: "#000000" from a mail program must not turn
// into black text on the dark theme's surface.
void keepBodyLookInStyle(core::HtmlNode& body) {
    std::string look;
    auto move = [&](std::string_view attribute, std::string_view property, bool asUrl) {
        const std::string* value = body.attribute(attribute);
        if (!value)
            return;
        const std::string v = trimmedOfControls(*value);
        // Only values that cannot leave their declaration.
        if (!v.empty() && v.find_first_of(";{}()\\\"'<>") == std::string::npos) {
            look.append(property).append(":");
            look.append(asUrl ? "url(\"" + v + "\")" : v).append(";");
        }
        body.removeAttribute(attribute);
    };
    move("bgcolor", "background-color", false);
    move("background", "background-image", true);
    if (look.empty())
        return;
    const std::string* style = body.attribute("style");
    body.setAttribute("style", style ? look + *style : look);
}

struct JudgedBody {
    core::HtmlDocument document;
    std::string markup; // the body's children, serialised
};

// Parses the mail as a document (a mail is one; its body element carries part of its design),
// carries the head's style sheets along, and judges until the browser's reading of the output
// is the tree that was judged.
JudgedBody judgedBody(std::string_view html, const BodyDocumentOptions& options) {
    const bool blocking = options.blockTrackers == TrackerBlocking::On;
    JudgedBody out{parseForStripping(blocking ? removeOnePixelImages(html) : std::string(html)),
                   {}};
    core::HtmlNode& body = *out.document.body;
    // The body element is judged like any other, so the tree to judge is the one above it.
    core::HtmlNode& root = *out.document.root;
    out.document.head->remove();
    out.document.head = nullptr;
    const std::optional<std::string> base = mailBase(root, html);
    judge(root, html, base, options);
    for (int round = 0;; ++round) {
        out.markup.clear();
        out.markup.reserve(expectedBodySize(html));
        core::appendSerializedChildren(body, out.markup);
        auto reparsed = core::parseHtmlFragment(out.markup);
        if (sameHtmlContent(*reparsed, body))
            break;
        if (round + 1 == kRoundTripRounds) {
            out.markup = textOnlyMarkup(body);
            break;
        }
        // Judge what the browser would build instead.
        while (!body.children().empty())
            body.children().back()->remove();
        while (!reparsed->children().empty())
            body.appendChild(reparsed->children().front()->detach());
        judge(body, html, base, options);
    }
    keepBodyLookInStyle(body);
    return out;
}

void appendBodyTag(const core::HtmlNode& body, std::string& out) {
    out.append("<body");
    for (const auto& a : body.attributes()) {
        // Names come from the parser; one a browser would not read as a name is left out.
        if (a.name.empty() || a.name.find_first_of(" \t\n\f\r\"'<>/=") != std::string::npos)
            continue;
        out.append(" ").append(a.name).append("=\"").append(core::escapeHtml(a.value));
        out.append("\"");
    }
    out.append(">");
}

} // namespace

std::string buildBodyHtml(std::string_view html, const BodyDocumentOptions& options) {
    return judgedBody(html, options).markup;
}

std::string buildBodyDocument(std::string_view html, const BodyDocumentOptions& options) {
    const std::string_view style = bodyDocumentStyle(options.theme);
    JudgedBody body = judgedBody(html, options);
    std::string out;
    out.reserve(body.markup.size() + style.size() + 1024);
    // The frame shares the app's origin so the page can size it; the sandbox keeps scripts off,
    // and this policy is the second wall should anything slip past the sandbox.
    out.append("<!DOCTYPE html><html><head><meta charset=\"utf-8\" />"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"");
    out.append(bodyContentPolicy(options.blockTrackers));
    out.append("\" />"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"
               "<style>");
    out.append(style);
    out.append("</style></head>");
    appendBodyTag(*body.document.body, out);
    out.append(body.markup);
    out.append("</body></html>");
    return out;
}

std::string_view bodyContentPolicy(TrackerBlocking blocking) {
    // Nothing runs, nothing is framed or embedded, no form goes anywhere, nothing connects.
    // Images may come from the network and from the app's own origin, whose only addresses left
    // in a body are the object addresses (the pipeline drops every other relative load); style
    // sheets from the network only when trackers are not blocked, as their content cannot be
    // judged.
    if (blocking == TrackerBlocking::On)
        return "default-src 'none'; script-src 'none'; object-src 'none'; frame-src 'none'; "
               "child-src 'none'; worker-src 'none'; connect-src 'none'; manifest-src 'none'; "
               "base-uri 'none'; form-action 'none'; img-src 'self' data: http: https:; "
               "style-src 'unsafe-inline'; font-src data: http: https:; media-src http: https:";
    return "default-src 'none'; script-src 'none'; object-src 'none'; frame-src 'none'; "
           "child-src 'none'; worker-src 'none'; connect-src 'none'; manifest-src 'none'; "
           "base-uri 'none'; form-action 'none'; img-src 'self' data: http: https:; "
           "style-src 'unsafe-inline' http: https:; font-src data: http: https:; "
           "media-src http: https:";
}

} // namespace parvel::reading
