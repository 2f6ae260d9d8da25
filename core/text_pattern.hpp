#pragma once
// Compiles text-rule patterns, which are written in the ECMAScript flavour, into house regular
// expressions with the same meaning:
// - `\s` also matches the Unicode spaces (no-break space, thin space, line separators, BOM), as
//   it does there, so "15&nbsp;mei" is a date;
// - `$` outside a class means the very end of the subject, never "before a final line break".
// Everything else (ASCII `\b`/`\w`/`\d`, "." stopping at line breaks) is the house default.

#include "core/regex.hpp"

#include <string>
#include <string_view>

namespace parvel::core {

std::string translateTextPattern(std::string_view pattern);

inline Regex textPattern(std::string_view pattern, RegexFlag flags = RegexFlag::None) {
    return Regex(translateTextPattern(pattern), flags);
}

} // namespace parvel::core
