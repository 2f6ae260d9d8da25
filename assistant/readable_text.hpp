#pragma once
// The readable text of a mail, for prompts and summaries: the body as plain text without
// addresses, image references, forwarded header blocks, invitation lines and separator lines.
// Quoted history and signatures stay.

#include "mail/records.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace parvel::assistant {

inline constexpr std::size_t kReadableTextMaximum = 2500;

// At most `maximum` characters (code points); a longer text is cut and ends in "…".
std::string readableText(const mail::Mail& mail, std::size_t maximum = kReadableTextMaximum);

// The HTML body reduced to lines of text: script and style left out, a line break for "br" and
// after every paragraph and "div", a space for every other element, white space collapsed.
std::string htmlBodyText(std::string_view html);

} // namespace parvel::assistant
