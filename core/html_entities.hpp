#pragma once
// The named character references of HTML ("amp;", "nbsp", …), as the tokenizer needs them.

#include <string_view>

namespace parvel::core {

// The UTF-8 text a reference name stands for (`name` without the '&', with its ';' when it has
// one), or an empty view when there is no reference of that name.
std::string_view htmlEntityText(std::string_view name);

// The longest name among the references that may appear without a ';'.
inline constexpr std::size_t kLongestLegacyEntityName = 6;

} // namespace parvel::core
