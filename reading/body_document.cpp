#include "reading/body_document.hpp"

#include "core/html_tree.hpp"
#include "reading/tracker_stripping.hpp"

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

// A refresh would navigate the mail's frame to another page (and load it): never wanted.
void removeHttpEquivMeta(core::HtmlNode& root) {
    for (core::HtmlNode* e : core::elementsIn(root, "meta"))
        if (e->hasAttribute("http-equiv") && core::isAttached(*e, root))
            e->remove();
}

} // namespace

std::string_view bodyDocumentStyle(Theme theme) {
    return theme == Theme::Dark ? kDarkStyle : kLightStyle;
}

namespace {

// Room for the body's markup, which comes out about as long as it went in.
std::size_t expectedBodySize(std::string_view html) {
    return html.size() + html.size() / 4 + 64;
}

void appendBodyHtml(std::string_view html, const BodyDocumentOptions& options, std::string& out) {
    // One parse serves both steps: stripping works on the whole-document parse, the link step
    // then runs on its body.
    if (options.blockTrackers == TrackerBlocking::On) {
        core::HtmlDocument document = parseForStripping(removeOnePixelImages(html));
        stripTrackersInTree(*document.body);
        removeHttpEquivMeta(*document.body);
        rewriteLinksInTree(*document.body, html, options.unresolvedCid);
        core::appendSerializedChildren(*document.body, out);
        return;
    }
    auto root = core::parseHtmlFragment(html);
    removeHttpEquivMeta(*root);
    rewriteLinksInTree(*root, html, options.unresolvedCid);
    core::appendSerializedChildren(*root, out);
}

} // namespace

std::string buildBodyHtml(std::string_view html, const BodyDocumentOptions& options) {
    std::string out;
    out.reserve(expectedBodySize(html));
    appendBodyHtml(html, options, out);
    return out;
}

std::string buildBodyDocument(std::string_view html, const BodyDocumentOptions& options) {
    const std::string_view style = bodyDocumentStyle(options.theme);
    std::string out;
    // The body is written straight into the document: no second copy of a large mail.
    out.reserve(expectedBodySize(html) + style.size() + 512);
    // The frame shares the app's origin so the page can size it; the sandbox keeps scripts off,
    // and this policy is the second wall should anything slip past the sandbox.
    out.append("<!DOCTYPE html><html><head><meta charset=\"utf-8\" />"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
               "object-src 'none'; base-uri 'none'; form-action 'none'\" />"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"
               "<style>");
    out.append(style);
    out.append("</style></head><body>");
    appendBodyHtml(html, options, out);
    out.append("</body></html>");
    return out;
}

} // namespace parvel::reading
