/*
 * Appends the demo footer to a mail's HTML and plain-text bodies. The HTML footer carries a marker
 * attribute and the text footer carries a fixed phrase. applySentFooter checks for both first, so
 * running it twice adds the footer only once. When the text body is blank, the plain text is
 * derived from the HTML by dropping tags and turning &nbsp; into blanks.
 */
#include "mail/sent_footer.hpp"

#include "core/text.hpp"

namespace parvel::mail {
namespace {

constexpr std::string_view kFooterMarker = "data-parvel-sent-footer";
constexpr std::string_view kFooterPhrase = "Verzonden met Parvel";

// The data-parvel-sent-footer attribute here is what the marker check in applySentFooter finds on
// a second pass.
std::string footerHtml() {
    return std::string(R"(<table data-parvel-sent-footer="1" role="presentation" cellpadding="0" )"
                       R"(cellspacing="0" border="0" width="100%" )"
                       R"(style="margin-top:14px;border-collapse:collapse;"><tr><td )"
                       R"(style="padding-top:12px;border-top:1px solid #e2e8f0;)"
                       R"(font-family:Calibri,Segoe UI,Arial,sans-serif;font-size:9pt;)"
                       R"(line-height:1.5;color:#64748b;">Verzonden met <a href=")") +
           std::string(kProductWebSite) +
           R"(" style="color:#0f766e;text-decoration:underline;" target="_blank" )"
           R"(rel="noopener noreferrer">Parvel</a></td></tr></table>)";
}

// The HTML's text for a mail without a plain-text body: tags dropped, &nbsp; as a blank.
std::string textOfHtml(std::string_view html) {
    // A '>' outside a tag is kept as text; everything between '<' and the next '>' is dropped.
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            out.push_back(c);
    }
    std::string spaced;
    constexpr std::string_view kNbsp = "&nbsp;";
    // Example: "a&nbsp;b" becomes "a b". Other entities such as &amp; stay as written.
    for (std::size_t i = 0; i < out.size();) {
        if (std::string_view(out).substr(i, kNbsp.size()) == kNbsp) {
            spaced.push_back(' ');
            i += kNbsp.size();
        } else {
            spaced.push_back(out[i++]);
        }
    }
    return std::string(core::trimmed(spaced));
}

} // namespace

MailBodies applySentFooter(std::string_view html, std::string_view text) {
    // A marker in the HTML or the phrase in the text is enough to return both bodies untouched.
    if (html.find(kFooterMarker) != std::string_view::npos ||
        text.find(kFooterPhrase) != std::string_view::npos)
        return {std::string(html), std::string(text)};

    MailBodies out;
    out.html = std::string(core::trimmedEnd(html)) + footerHtml();
    std::string base(core::trimmed(text));
    if (base.empty())
        base = textOfHtml(html);
    const std::string footerText = "— Verzonden met Parvel";
    // With no text and no HTML text, the plain body is the footer line alone; otherwise one blank
    // line separates them.
    out.text = base.empty() ? footerText : base + "\n\n" + footerText;
    return out;
}

} // namespace parvel::mail
