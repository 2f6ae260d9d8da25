#pragma once
// Content ids as mail bodies and attachment headers write them ("<Logo@01D9>", "cid:logo@01d9").

#include <string>
#include <string_view>

namespace parvel::reading {

// Trims, drops a leading "cid:" (any case), one leading "<" and one trailing ">", trims again
// and lower-cases, so every spelling of one id compares equal.
std::string normalizeContentId(std::string_view contentId);

} // namespace parvel::reading
