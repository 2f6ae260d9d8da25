#pragma once
// The two bodies of an outgoing mail, made from what the user typed: plain text with the
// signature text once, and HTML as nested layout tables with inline styles (so every mail
// program shows it the same), the signature's own HTML and, for forwards, the quoted mail.
// Every typed character reaches the HTML escaped; the light markup ("**", "_", "- ", links in
// brackets) travels as typed.

#include "compose/signature.hpp"
#include "mail/records.hpp"
#include "mail/sent_footer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parvel::compose {

inline constexpr std::string_view kBodyStyle =
    "font-family:Calibri,Segoe UI,Arial,sans-serif;font-size:12pt;line-height:1.5;color:#222222";
inline constexpr std::string_view kForwardMarkerNl = "---------- Doorgestuurd bericht ----------";
inline constexpr std::string_view kForwardMarkerEn = "---------- Forwarded message ----------";
inline constexpr std::string_view kEarlierMessagesHeading =
    "---------- Eerdere berichten ----------";

using mail::MailBodies; // html, text

enum class MailLocale { Dutch, English };

struct SplitText {
    std::string intro;
    std::string quoted; // from the marker on; empty when the text has none
};
// Splits at the first forward marker. The heading of the earlier-messages block counts as the
// start of the quoted part too, so the heading stays with its entries, after the signature.
SplitText splitAtForwardMarker(std::string_view text);

MailBodies buildOutgoingBodies(std::string_view text, const std::optional<Signature>& signature,
                               std::string_view displayName);

// The forwarded mail quoted below the bodies (for providers that do not attach it themselves).
MailBodies appendForwardedMail(const MailBodies& bodies, const mail::Mail& forwarded,
                               MailLocale locale);

// A text as layout-table rows of escaped lines; empty for blank text.
std::string textBlock(std::string_view text);
// The layout table every body is wrapped in; empty for empty content.
std::string tableWrapper(std::string_view content);

// "15 december 2026 om 10:30" / "15 December 2026 at 10:30", in the local time zone.
std::string longLocalDateTime(std::string_view isoTime, MailLocale locale);

} // namespace parvel::compose
