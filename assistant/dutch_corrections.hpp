#pragma once
// The Dutch corrections and the removal of spoken fillers. Both work on the masked text of
// ProtectedText, so addresses, names, numbers and quotes are out of their reach, and only on
// the Dutch parts of it: the caller masks the rest first.
//
// Each rule fixes one kind of error and leaves correct Dutch as it is: a rule whose pattern
// also matches correct Dutch ("ik vind dat", "laat het me weten", "wat is er gebeurd vandaag")
// carries the condition that tells the two apart, and a rule that cannot tell them apart
// leaves the text alone.

#include <string>
#include <string_view>

namespace parvel::assistant {

// "uh", "ehm", "zeg maar", "ofzo": removed with the commas and spaces after them.
std::string removeFillers(std::string_view text);

// The ordered correction rules, every rule over the whole text.
std::string applyDutchCorrections(std::string_view text);

} // namespace parvel::assistant
