#pragma once
// Compiles the phrase patterns, which are written in the ECMAScript flavour, into house regular
// expressions with the same meaning:
// - `\s` also matches the Unicode spaces (no-break space, thin space, line separators, BOM), as
//   it does there, so "15&nbsp;mei" is a date;
// - `$` outside a class means the very end of the subject, never "before a final line break".
// Everything else (ASCII `\b`/`\w`/`\d`, "." stopping at line breaks) is the house default.

#include "core/regex.hpp"

#include <string>
#include <string_view>

namespace parvel::reminders {

std::string translateTextPattern(std::string_view pattern);

inline core::Regex textPattern(std::string_view pattern,
                               core::RegexFlag flags = core::RegexFlag::None) {
    return core::Regex(translateTextPattern(pattern), flags);
}

} // namespace parvel::reminders
