/*
 * Builds the text and HTML bodies of an outgoing mail. splitAtForwardMarker separates the typed
 * intro from the quoted part, and buildOutgoingBodies places the signature between them; in the
 * text body this happens only when the intro does not already carry it. appendForwardedMail adds a
 * forward header and the original mail to existing bodies. The HTML ends as one tableWrapper
 * table, because appendForwardedMail first unwraps the previous cell with wrapperCell and then
 * wraps again.
 */
#include "compose/outgoing_bodies.hpp"

#include "compose/html_to_text.hpp"
#include "core/html_builder.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/text_folding.hpp"

#include <glib.h>

#include <array>

namespace parvel::compose {
namespace {

std::string withoutTrailingSpace(std::string_view text) {
    return std::string(core::trimmedEnd(text));
}

// Lower case with every run of white space as one space: how "already carries the signature"
// is judged, so a re-wrapped or re-cased signature still counts.
std::string comparable(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : core::lowerCasedText(core::trimmedText(text))) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string textIntroWithSignature(const std::string& intro, const std::string& signatureText) {
    // With signature "Groet,\nAn" and an intro ending in "groet,  an", the intro is returned
    // unchanged.
    if (signatureText.empty() ||
        comparable(intro).find(comparable(signatureText)) != std::string::npos)
        return intro;
    if (core::trimmedText(intro).empty())
        return signatureText;
    // "Hoi  \n" with signature S gives "Hoi\n\nS".
    return withoutTrailingSpace(intro) + "\n\n" + signatureText;
}

std::string wrapperCell(std::string_view html) {
    // The search finds the leftmost <td and the capture is greedy, so the outer cell of a
    // tableWrapper table is unwrapped with its nested tables intact; input that does not end in
    // these closing tags is returned whole, trimmed.
    static const core::Regex cell(R"(<td[^>]*>([\s\S]*)<\/td>\s*<\/tr>\s*<\/table>\s*$)",
                                  core::RegexFlag::CaseInsensitive);
    if (auto m = cell.search(html))
        return std::string(core::trimmedText(m->str(1)));
    return std::string(core::trimmedText(html));
}

std::string forwardHeaderHtml(const mail::Mail& forwarded, const std::string& sender,
                              const std::string& date) {
    using core::escapeHtml;
    // Every inserted value is escaped here; the text body built in appendForwardedMail uses the
    // same values unescaped.
    return "<div style=\"margin:20px 0 10px;padding-top:12px;border-top:1px solid "
           "#e2e8f0;color:#64748b;font-size:11pt;line-height:1.45\">" +
           escapeHtml(kForwardMarkerNl) + "<br><b>Van:</b> " + escapeHtml(sender) + " &lt;" +
           escapeHtml(forwarded.from.email) + "&gt;<br><b>Datum:</b> " + escapeHtml(date) +
           "<br><b>Onderwerp:</b> " + escapeHtml(forwarded.subject) + "</div>";
}

} // namespace

SplitText splitAtForwardMarker(std::string_view text) {
    // The English marker is searched only when the Dutch one is absent. npos is the largest size,
    // so std::min keeps whichever position was found; with both found, the earlier one splits.
    auto at = text.find(kForwardMarkerNl);
    if (at == std::string_view::npos)
        at = text.find(kForwardMarkerEn);
    at = std::min(at, text.find(kEarlierMessagesHeading));
    // Without any marker or heading, the whole text is the intro and the quoted part is empty.
    if (at == std::string_view::npos)
        return {std::string(text), {}};
    return {std::string(text.substr(0, at)), std::string(text.substr(at))};
}

std::string tableWrapper(std::string_view content) {
    // Empty content gives "", so empty pieces never produce an empty table.
    if (content.empty())
        return {};
    return "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
           "width=\"100%\" style=\"" +
           std::string(kBodyStyle) + "\"><tr><td style=\"" + std::string(kBodyStyle) + "\">" +
           std::string(content) + "</td></tr></table>";
}

std::string textBlock(std::string_view text) {
    const auto trimmed = core::trimmedText(text);
    if (trimmed.empty())
        return {};
    std::string rows;
    // An extra eighth is reserved for the added markup.
    rows.reserve(trimmed.size() + trimmed.size() / 8);
    std::size_t start = 0;
    // The <= test makes the final line after the last newline get processed; the input is trimmed,
    // so the loop ends when start becomes size + 1.
    while (start <= trimmed.size()) {
        const auto end = std::min(trimmed.find('\n', start), trimmed.size());
        auto line = trimmed.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A blank line becomes "<div><br></div>" so it keeps its height: "a\n\nb" gives three
        // divs, the middle one with <br>.
        if (line.empty()) {
            rows += "<div><br></div>";
        } else {
            rows += "<div>";
            rows += core::escapeHtml(line);
            rows += "</div>";
        }
        start = end + 1;
    }
    return tableWrapper(rows);
}

MailBodies buildOutgoingBodies(std::string_view text, const std::optional<Signature>& signature,
                               std::string_view displayName) {
    const auto split = splitAtForwardMarker(text);
    const std::string signatureText =
        signature ? compose::signatureText(*signature, displayName) : std::string();
    const std::string textIntro = textIntroWithSignature(split.intro, signatureText);

    MailBodies bodies;
    bodies.text =
        split.quoted.empty() ? textIntro : withoutTrailingSpace(textIntro) + "\n\n" + split.quoted;

    std::string pieces = textBlock(split.intro);
    // The HTML signature is added whenever a signature is set, without the containment check the
    // text body uses.
    if (signature)
        pieces += buildSignatureHtml(*signature, displayName);
    pieces += textBlock(split.quoted);
    // When the intro, signature and quoted part are all empty, the HTML body is "<p></p>".
    bodies.html = pieces.empty() ? "<p></p>" : tableWrapper(pieces);
    return bodies;
}

MailBodies appendForwardedMail(const MailBodies& bodies, const mail::Mail& forwarded,
                               MailLocale locale) {
    std::string readable(core::trimmedText(forwarded.bodyText));
    // Without a text body, readable text is derived from the forwarded mail's HTML.
    if (readable.empty())
        readable = htmlToText(forwarded.bodyHtml);
    const std::string date = longLocalDateTime(forwarded.receivedAt, locale);
    const std::string name(core::trimmedText(forwarded.from.name.value_or("")));
    // The sender's trimmed name, or the address when the name is missing or blank.
    const std::string sender = name.empty() ? forwarded.from.email : name;

    MailBodies out;
    out.text = withoutTrailingSpace(withoutTrailingSpace(bodies.text) + "\n\n" +
                                    std::string(kForwardMarkerNl) + "\nVan: " + sender + " <" +
                                    forwarded.from.email + ">\nDatum: " + date +
                                    "\nOnderwerp: " + forwarded.subject + "\n\n" + readable);

    std::string content = wrapperCell(bodies.html);
    content += forwardHeaderHtml(forwarded, sender, date);
    content += "<div class=\"parvel-forward-original\">";
    // Non-blank original HTML is inserted as it is; otherwise the readable text is escaped inside
    // a pre-wrap div that keeps its line breaks.
    if (!core::trimmedText(forwarded.bodyHtml).empty())
        content += forwarded.bodyHtml;
    else
        content += "<div style=\"white-space:pre-wrap\">" + core::escapeHtml(readable) + "</div>";
    content += "</div>";
    out.html = tableWrapper(content);
    return out;
}

std::string longLocalDateTime(std::string_view isoTime, MailLocale locale) {
    static constexpr std::array<const char*, 12> dutch = {
        "januari", "februari", "maart",     "april",   "mei",      "juni",
        "juli",    "augustus", "september", "oktober", "november", "december"};
    static constexpr std::array<const char*, 12> english = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    const std::string iso(isoTime);
    GDateTime* utc = g_date_time_new_from_iso8601(iso.c_str(), nullptr);
    // Text GLib cannot parse is returned unchanged.
    if (!utc)
        return iso;
    GDateTime* local = g_date_time_to_local(utc);
    g_date_time_unref(utc);
    const auto& months = locale == MailLocale::English ? english : dutch;
    char buffer[96];
    // The month index is month minus one because GLib numbers months 1 to 12; the pattern is
    // "<day> <month> <year> om HH:MM", with "at" for English.
    std::snprintf(buffer, sizeof buffer, "%d %s %d %s %02d:%02d",
                  g_date_time_get_day_of_month(local),
                  months[static_cast<std::size_t>(g_date_time_get_month(local) - 1)],
                  g_date_time_get_year(local), locale == MailLocale::English ? "at" : "om",
                  g_date_time_get_hour(local), g_date_time_get_minute(local));
    g_date_time_unref(local);
    return buffer;
}

} // namespace parvel::compose
