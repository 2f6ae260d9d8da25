#pragma once
// Addresses inside CSS (style attributes and style elements) that would make the view load
// something: url(…), @import "…", and quoted absolute addresses (image-set("…")).

#include <functional>
#include <string>
#include <string_view>

namespace parvel::reading {

using AddressTest = std::function<bool(std::string_view address)>;

// Removes every url(…) whose address passes `drop`.
std::string removeCssUrls(std::string_view css, const AddressTest& drop);
// Also removes @import rules and quoted absolute addresses that pass `drop`.
std::string removeCssAddresses(std::string_view css, const AddressTest& drop);

} // namespace parvel::reading
