#pragma once
// The clean-up of a finished mail text before it goes into the composer: the body above the
// quoted part gets the writing rules, the closing block only its spacing, and the quote stays
// as it was.

#include <string>
#include <string_view>

namespace parvel::assistant {

// A blank text, or one that is only a quote, comes back unchanged.
std::string cleanFinishedText(std::string_view text);

} // namespace parvel::assistant
